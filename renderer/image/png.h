// The PNG reader and writer: the subset of PNG the renderer and the terrain
// automap need, over zlib. Reads 8-bit grey, indexed (as raw indexes), RGB and
// RGBA images, non-interlaced; writes RGB or RGBA (and 8-bit grey, for height
// and density images) with one IDAT chunk.
#pragma once

#include "core/image_services.h"
#include "core/shared.h"

#include <cstdint>

// The last error of a load or save (module-wide, reset at the start of each).
enum pngError_t : int32_t {
    PNG_ERROR_OK = 0,
    PNG_ERROR_DECOMPRESS = 1,
    PNG_ERROR_COMPRESS = 2,
    PNG_ERROR_NOMEMORY = 3,       // never set: the zone allocator ends the process instead
    PNG_ERROR_NOSIG = 4,
    PNG_ERROR_TOO_SMALL = 5,
    PNG_ERROR_WNP2 = 6,
    PNG_ERROR_HNP2 = 7,
    PNG_ERROR_NOT_TC = 8,
    PNG_ERROR_INV_FIL = 9,
    PNG_ERROR_FAILED_CRC = 10,
    PNG_ERROR_CREATE_FAIL = 11,
    PNG_ERROR_WRITE = 12,
    PNG_ERROR_NOT_PALETTE = 13,
    PNG_ERROR_NOT8BIT = 14,
    PNG_ERROR_TOO_LARGE = 15,
    PNG_ERROR_COUNT
};

// The decode record of one load (owned by the caller).
struct pngImage_t {
    uint8_t *pixels;        // zone TEMP_WORKSPACE, allocated by the IHDR chunk; null before
    uint32_t width;
    uint32_t height;
    int32_t bytesPerPixel;  // 1 for grey and indexed, 3 for RGB, 4 for RGBA
    uint8_t rgbaMode;       // true-colour rules (PNG_LoadRGBA) when set, indexed rules when clear
    uint8_t interlaced;     // Adam7 (from IHDR)
};

// The widest image a load accepts; the height is limited only by the pixel cap.
constexpr uint32_t PNG_MAX_WIDTH = 4096;
// The largest decoded pixel buffer a load allocates (4096 x 4096 RGBA).
constexpr uint64_t PNG_MAX_PIXEL_BYTES = 4096ull * 4096ull * 4ull;
// The longest row PNG_Save takes (one scanline of 16,388 bytes with its filter byte).
constexpr int PNG_MAX_ROW_BYTES = 16387;
// The zlib level of PNG_Save.
constexpr int PNG_SAVE_LEVEL = 3;
// The rights holder written into every saved file's "Copyright" text chunk.
constexpr char PNG_RIGHTS_HOLDER[] = "Tolmec Software for Zorv";
static_assert(sizeof(PNG_RIGHTS_HOLDER) == 25, "the rights-holder line is 24 characters");

// RGBA pixels (4 bytes each, top row first) of a grey-free RGB or RGBA file
// with power-of-two sides; 3-byte pixels get alpha 255. Every out pointer may
// be null; a null pixels pointer only asks whether the file exists. False
// silently for a missing file, after "Error parsing %s: %s\n" for a bad one.
// The pixels are a zone block of tag TEMP_WORKSPACE the caller frees.
bool PNG_LoadRGBA(const char *name, uint8_t **pixels, int32_t *width, int32_t *height, int32_t *bytesPerPixel);
// One byte per pixel (grey level or palette index, no palette applied), top
// row first, of a grey or indexed file of any size from 2 x 2. As PNG_LoadRGBA otherwise.
bool PNG_LoadIndexed(const char *name, uint8_t **pixels, int32_t *width, int32_t *height);
// PNG_Save (core/image_services.h) writes rows given bottom row first
// (OpenGL's read-back order) as a PNG with the top row first. bytesPerPixel is
// 3 or 4, or 1 for an 8-bit grey image. False with the error set; prints nothing.

// The chunk walk over a whole file in memory: fills the record (set pixels to
// null and rgbaMode first). False with the error set and the pixels freed.
bool PNG_ReadChunks(const uint8_t *data, int32_t length, pngImage_t *image);
// The PNG file PNG_Save writes, built in a zone block of tag TEMP_WORKSPACE
// (*out, *outLength). False with the error set and nothing allocated.
bool PNG_Encode(const uint8_t *pixels, int32_t width, int32_t height, int32_t bytesPerPixel, uint8_t **out,
                int32_t *outLength);

// The error of the last load or save, and the text of any code.
int32_t PNG_LastError();
const char *PNG_ErrorMessage(int32_t code);

// The scanline filters (types 0 to 4; any other type leaves the bytes alone).
// prior is the row above, or null for the first row.
void PNG_UnfilterRow(uint8_t *row, const uint8_t *prior, int32_t rowBytes, int32_t bpp, int32_t filter);
void PNG_FilterRow(uint8_t *out, const uint8_t *row, const uint8_t *prior, int32_t rowBytes, int32_t bpp,
                   int32_t filter);
