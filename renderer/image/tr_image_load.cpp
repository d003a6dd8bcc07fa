// The image file readers: TGA, BMP, PCX and JPEG, the extension search, data
// images, the JPEG writer, the vertical flip and the Lanczos resampler.
//
// Limits of the readers: every size, count, run and offset is checked against
// the file's length before it is read; images are 1 to IMAGE_MAX_SIDE pixels
// on a side (PCX to 1024) and their byte counts are computed in 64 bits.
// JPEG errors come back through libjpeg's error manager to a clean failure.
//
// [SECTION] helpers  [SECTION] TGA  [SECTION] BMP  [SECTION] PCX
// [SECTION] JPEG  [SECTION] lookup  [SECTION] utilities
#include "renderer/image/tr_image_load.h"

#include "fs/files.h"
#include "core/print.h"
#include "core/str.h"
#include "core/zone.h"
#include "renderer/image/png.h"

#include <csetjmp>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>

// [SECTION] helpers

namespace {

// Builds the value byte by byte, so neither the alignment of p nor the byte order of the machine
// matters: the bytes 34 12 (hex) give 0x1234. There is no length check here; the caller must have
// proved that both bytes lie inside the file.
uint32_t Little16(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}

// Reads four bytes, p[0] to p[3], under the same precondition as Little16. Fields that the format
// defines as signed, such as the BMP height, are cast to int32_t by the caller.
uint32_t Little32(const uint8_t *p) {
    return Little16(p) | Little16(p + 2) << 16;
}

bool SetError(char *error, int size, const char *fmt, ...) DZ_PRINTF(3, 4);
// The result is always false, so that a decoder can report and fail in a single return statement.
// vsnprintf cuts a long text to the buffer and still ends it with a zero byte.
bool SetError(char *error, int size, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vsnprintf(error, size_t(size), fmt, args);
    va_end(args);
    return false;
}

// The product is formed in 64 bits but then narrowed to int32_t, so width and height must have
// been range-checked before the call. The block belongs to the zone and is given back with Z_Free.
uint8_t *AllocPixels(int32_t width, int32_t height, int32_t bpp) {
    return static_cast<uint8_t *>(Z_Malloc(int32_t(int64_t(width) * height * bpp), TAG_TEMP_WORKSPACE, false));
}

// Takes 64 bits so that a decoder can test a side before narrowing it. Zero and negative sides are
// refused as well, which keeps the later row arithmetic and allocations above zero.
bool SideInRange(int64_t side, int64_t max = IMAGE_MAX_SIDE) {
    return side >= 1 && side <= max;
}

// A whole file read through the file system, released when it goes out of scope.
struct fileBytes_t {
    void *buffer = nullptr;
    int32_t length = -1;
    explicit fileBytes_t(const char *name) { length = FS_ReadFile(name, &buffer); }
    ~fileBytes_t() { release(); }
    // Clears the pointer after freeing, so an early release followed by the destructor frees the
    // buffer once.
    void release() {
        if (buffer) {
            FS_FreeFile(buffer);
            buffer = nullptr;
        }
    }
    // An empty file that still came back with a buffer is not missing. The decoders therefore have
    // to check the length themselves before they touch the first byte.
    bool missing() const { return !buffer || length < 0; }
    const uint8_t *data() const { return static_cast<const uint8_t *>(buffer); }
    // A copy would hold the same buffer and free it a second time, so copying is ruled out.
    fileBytes_t(const fileBytes_t &) = delete;
    fileBytes_t &operator=(const fileBytes_t &) = delete;
};

}  // namespace

// [SECTION] TGA

namespace {

constexpr int TGA_HEADER = 18;

// Writes one file pixel as RGBA; false for a pixel size with no reading.
inline bool TgaPixel(const uint8_t *in, int bits, uint8_t *out) {
    switch (bits) {
    case 8:
        out[0] = out[1] = out[2] = in[0];
        out[3] = 255;
        return true;
    case 24:
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        out[3] = 255;
        return true;
    case 32:
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        out[3] = in[3];
        return true;
    default:
        return false;
    }
}

}  // namespace

// Checks the whole header first and allocates only once the size is known to be good, so that just
// the failures after AllocPixels have a block to free. On success *pixels is a w x h RGBA block,
// top row first, which the caller releases with Z_Free. On failure *pixels is null and width and
// height are left alone.
bool R_DecodeTGA(const uint8_t *data, int32_t length, uint8_t **pixels, int32_t *width, int32_t *height,
                 char *error, int errorSize) {
    *pixels = nullptr;
    if (length < TGA_HEADER) {
        return SetError(error, errorSize, "LoadTGA: file is shorter than its header\n");
    }
    const int idLength = data[0], colourMapType = data[1], imageType = data[2];
    const uint32_t mapFirst = Little16(data + 3), mapLength = Little16(data + 5);
    const int mapEntrySize = data[7];
    const int32_t w = int32_t(Little16(data + 12)), h = int32_t(Little16(data + 14));
    const int bits = data[16], descriptor = data[17];
    if (colourMapType != 0) {
        return SetError(error, errorSize, "LoadTGA: colourmaps not supported\n");
    }
    if (imageType != 2 && imageType != 3 && imageType != 10) {
        return SetError(error, errorSize,
                        "LoadTGA: Only type 2 (RGB), 3 (gray), and 10 (RLE-RGB) images supported\n");
    }
    if (mapFirst != 0) {
        return SetError(error, errorSize, "LoadTGA: colourmaps not supported\n");
    }
    if (mapLength != 0 && mapLength != 256) {
        return SetError(error, errorSize, "LoadTGA: ColourMapLength must be either 0 or 256\n");
    }
    if (mapEntrySize != 0 && mapEntrySize != 24) {
        return SetError(error, errorSize, "LoadTGA: ColourMapEntrySize must be either 0 or 24\n");
    }
    // Type 3 is let through here whatever its depth; the depth test after the size check refuses
    // what TgaPixel cannot read.
    if (bits != 8 && bits != 24 && bits != 32 && imageType != 3) {
        return SetError(error, errorSize, "LoadTGA: Only type 2 (RGB), 3 (gray), and 10 (RGB) TGA images supported\n");
    }
    if (imageType == 10) {
        // The run decoder below fills rows from the bottom up only, so a run-length file that asks
        // for another origin is refused instead of being drawn upside down.
        if (descriptor & 0x30) {
            return SetError(error, errorSize, "LoadTGA: RLE-RGB Images (type 10) must be in bottom-to-top format\n");
        }
        if (bits != 24 && bits != 32) {
            return SetError(error, errorSize, "LoadTGA: RLE-RGB Images (type 10) must be 24 or 32 bit\n");
        }
    }
    if (!SideInRange(w) || !SideInRange(h)) {
        return SetError(error, errorSize, "LoadTGA: image size %dx%d is outside 1..%d\n", w, h, IMAGE_MAX_SIDE);
    }
    if (bits != 8 && bits != 24 && bits != 32) {
        return SetError(error, errorSize, "LoadTGA: Image can only have 8, 24 or 32 planes for RGB/greyscale\n");
    }
    const int bpp = bits / 8;
    // The pixels follow the header and an ID field of up to 255 bytes. That field alone can reach
    // past a short file, hence the test against end before anything is read or subtracted.
    const uint8_t *in = data + TGA_HEADER + idLength;
    const uint8_t *end = data + length;
    if (in > end) {
        return SetError(error, errorSize, "LoadTGA: image data runs past the end of the file\n");
    }
    uint8_t *out = AllocPixels(w, h, 4);
    if (imageType != 10) {
        // One check covers the whole raw image, so the pixel loop needs none of its own. The cast
        // makes the product 64-bit before it is compared.
        if (uint64_t(end - in) < uint64_t(w) * h * bpp) {
            Z_Free(out);
            return SetError(error, errorSize, "LoadTGA: image data runs past the end of the file\n");
        }
        // In effect bit 0x20 alone decides the row order. Bit 0x10 changes nothing: columns are
        // stored from left to right either way.
        const bool topFirst = (descriptor & 0x30) == 0x20 || (descriptor & 0x30) == 0x30;
        for (int32_t r = 0; r < h; ++r) {
            // The output starts with the top row. In a bottom-first file with h = 4, file row 0
            // lands in output row 3 and file row 3 in output row 0.
            uint8_t *row = out + size_t(topFirst ? r : h - 1 - r) * w * 4;
            for (int32_t x = 0; x < w; ++x, in += bpp) {
                TgaPixel(in, bits, row + x * 4);
            }
        }
    } else {
        // Runs fill rows from the left, bottom row first; the top row ends the decoding.
        int32_t x = 0, r = 0;
        while (r < h) {
            if (in >= end) {
                Z_Free(out);
                return SetError(error, errorSize, "LoadTGA: image data runs past the end of the file\n");
            }
            const int header = *in++;
            // The low seven bits hold the count less one, so a packet covers 1 to 128 pixels.
            // Header 0x82 means one pixel repeated three times; 0x02 means three separate pixels
            // follow.
            const int count = (header & 0x7F) + 1;
            const bool repeated = (header & 0x80) != 0;
            // Tests the packet's full payload before reading it: one pixel for a repeat, count
            // pixels otherwise. The copy loop relies on this and does not look at end again.
            if (end - in < (repeated ? 1 : count) * bpp) {
                Z_Free(out);
                return SetError(error, errorSize, "LoadTGA: image data runs past the end of the file\n");
            }
            // A packet may run on from one row into the next, so x and r are advanced per pixel.
            // The test on r drops whatever a last packet holds beyond the top row, which would
            // otherwise be written in front of the block.
            for (int i = 0; i < count && r < h; ++i) {
                TgaPixel(in, bits, out + (size_t(h - 1 - r) * w + x) * 4);
                if (!repeated) {
                    in += bpp;
                }
                if (++x == w) {
                    x = 0;
                    ++r;
                }
            }
            // A repeated pixel is read count times from the same place, so the input moves past it
            // only once, after the loop.
            if (repeated) {
                in += bpp;
            }
        }
    }
    *pixels = out;
    *width = w;
    *height = h;
    return true;
}

// A missing file is silent and a damaged one prints a message; in both cases *pixels stays null,
// which is the only sign of failure. Width and height are not written then, so callers should set
// them beforehand.
void LoadTGA(const char *name, uint8_t **pixels, int32_t *width, int32_t *height) {
    *pixels = nullptr;
    fileBytes_t file(name);
    if (file.missing()) {
        return;
    }
    // Damage is one message and no pixels, as for every reader: a bad file
    // under a name the start-up loads must not end the program.
    char error[256];
    if (!R_DecodeTGA(file.data(), file.length, pixels, width, height, error, sizeof(error))) {
        // The decoder's messages end in a newline, so the file name appears on a line of its own.
        Com_PrintMessage("^3%s( File: \"%s\" )\n", error, name);
    }
}

// Returns the raw palette indexes, one byte per pixel and in the row order of the file; the colour
// map itself is skipped. The result is 0 only when the file cannot be read. A file that is refused
// prints a message and still returns 1, so the caller has to test *indexes as well.
int LoadTGAPalletteImage(const char *name, uint8_t **indexes, int32_t *width, int32_t *height) {
    *indexes = nullptr;
    fileBytes_t file(name);
    if (file.missing()) {
        return 0;
    }
    const uint8_t *data = file.data();
    const int32_t length = file.length;
    const char *error = nullptr;
    if (length < TGA_HEADER) {
        error = "LoadTGAPalletteImage: file is shorter than its header\n";
    } else if (data[2] != 1) {
        error = "LoadTGAPalletteImage: Only type 1 (uncompressed pallettised) TGA images supported\n";
    } else if (data[1] == 0) {
        error = "LoadTGAPalletteImage: colormaps ONLY supported\n";
    }
    // These reads happen even when an error is already set, so the length is tested again to stay
    // inside a file shorter than the header.
    const int32_t w = length >= TGA_HEADER ? int32_t(Little16(data + 12)) : 0;
    const int32_t h = length >= TGA_HEADER ? int32_t(Little16(data + 14)) : 0;
    if (!error && (!SideInRange(w) || !SideInRange(h))) {
        error = "LoadTGAPalletteImage: image size is outside 1..4096\n";
    }
    if (!error) {
        // The indexes start after the header, the ID field and the colour map, whose entry size is
        // given in bits. Without an ID field and with 256 entries of 24 bits that is 18 + 0 + 768
        // = 786.
        const uint64_t skip = TGA_HEADER + uint64_t(data[0]) + uint64_t(Little16(data + 5)) * data[7] / 8;
        if (uint64_t(length) < skip + uint64_t(w) * h) {
            error = "LoadTGAPalletteImage: image data runs past the end of the file\n";
        } else {
            *indexes = AllocPixels(w, h, 1);
            memcpy(*indexes, data + skip, size_t(w) * h);
            *width = w;
            *height = h;
        }
    }
    if (error) {
        Com_PrintMessage("^3%s( File: \"%s\" )\n", error, name);
    }
    return 1;
}

// [SECTION] BMP

// A BMP as the format defines it: the pixel data at the header's offset, the
// 12-byte core header or a 40-byte or longer info header (its later fields,
// masks and colour space, are not needed for uncompressed pixels), rows
// padded to 4 bytes, bottom row first unless the height is negative.
bool R_DecodeBMP(const uint8_t *data, int32_t length, const char *name, uint8_t **pixels, int32_t *width,
                 int32_t *height, char *error, int errorSize) {
    *pixels = nullptr;
    if (length < 2 || data[0] != 'B' || data[1] != 'M') {
        return SetError(error, errorSize, "LoadBMP: only Windows-style BMP files supported (%s)\n", name);
    }
    // 26 bytes are the 14-byte file header and the 12-byte core header, the least that either
    // branch below reads. The longer header has its own length test.
    if (length < 26) {
        return SetError(error, errorSize, "LoadBMP: file is shorter than its header (%s)\n", name);
    }
    const int32_t fileSize = int32_t(Little32(data + 2));
    // The size field has to match the real length exactly, so a truncated file, or one with bytes
    // appended, is refused here.
    if (fileSize != length) {
        return SetError(error, errorSize, "LoadBMP: header size does not match file size (%d vs. %d) (%s)\n",
                        fileSize, length, name);
    }
    const uint32_t dataOffset = Little32(data + 10);
    const uint32_t headerSize = Little32(data + 14);
    int64_t w, hField;
    int bits;
    uint32_t compression = 0, coloursUsed = 0;
    int paletteEntrySize = 4;
    if (headerSize == 12) {  // the core header: 16-bit sizes, 3-byte palette entries
        w = int16_t(Little16(data + 18));
        hField = int16_t(Little16(data + 20));
        bits = int(Little16(data + 24));
        paletteEntrySize = 3;
    } else if (headerSize >= 40 && uint64_t(length) >= 14 + uint64_t(headerSize)) {
        w = int32_t(Little32(data + 18));
        hField = int32_t(Little32(data + 22));
        bits = int(Little16(data + 28));
        compression = Little32(data + 30);
        coloursUsed = Little32(data + 46);
    } else {
        return SetError(error, errorSize, "LoadBMP: unknown header size %u (%s)\n", headerSize, name);
    }
    // hField is 64 bits wide, so negating even the lowest 32-bit height does not overflow. The
    // range test further down then refuses it.
    const int64_t h = hField < 0 ? -hField : hField;
    const bool topDown = hField < 0;
    if (compression != 0) {
        return SetError(error, errorSize, "LoadBMP: only uncompressed BMP files supported (%s)\n", name);
    }
    if (bits < 8) {
        return SetError(error, errorSize, "LoadBMP: monochrome and 4-bit BMP files not supported (%s)\n", name);
    }
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        return SetError(error, errorSize, "LoadBMP: illegal pixel_size '%d' in file '%s'\n", bits, name);
    }
    if (!SideInRange(w) || !SideInRange(h)) {
        return SetError(error, errorSize, "LoadBMP: image size %dx%d is outside 1..%d (%s)\n", int(w), int(h),
                        IMAGE_MAX_SIDE, name);
    }
    // Rows are padded to a multiple of four bytes. Three pixels of 24 bits are 72 bits: (72 + 31)
    // / 32 * 4 = 12 bytes, of which 9 are used.
    const uint64_t rowBytes = (uint64_t(w) * uint64_t(bits) + 31) / 32 * 4;
    // The offset is tested first so that the subtraction cannot wrap below zero. Together the two
    // tests cover every row the loop reads.
    if (dataOffset > uint64_t(length) || uint64_t(length) - dataOffset < rowBytes * uint64_t(h)) {
        return SetError(error, errorSize, "LoadBMP: image data runs past the end of the file (%s)\n", name);
    }
    // The palette stands between the headers and the pixel data.
    const uint64_t paletteStart = 14 + uint64_t(headerSize);
    uint64_t paletteCount = 0;
    if (bits == 8) {
        // A count of zero, or one of 256 or more, stands for a full palette of 256 entries.
        paletteCount = coloursUsed && coloursUsed < 256 ? coloursUsed : 256;
        // Limits the palette to the entries that fit between the headers and the pixels. With a
        // 40-byte header and pixels at 1078 there is room for (1078 - 54) / 4 = 256. If the pixels
        // start at or before the palette, the room is zero and every index is drawn black.
        const uint64_t room = dataOffset > paletteStart ? (dataOffset - paletteStart) / paletteEntrySize : 0;
        paletteCount = paletteCount < room ? paletteCount : room;
    }
    const uint8_t *palette = data + paletteStart;
    const int bpp = bits / 8;
    uint8_t *out = AllocPixels(int32_t(w), int32_t(h), 4);
    for (int64_t r = 0; r < h; ++r) {
        const uint8_t *in = data + dataOffset + uint64_t(r) * rowBytes;
        // Both row orders end up top row first: a negative height copies rows straight down, a
        // positive one fills from the last output row upwards.
        uint8_t *p = out + size_t(topDown ? r : h - 1 - r) * size_t(w) * 4;
        for (int64_t x = 0; x < w; ++x, p += 4, in += bpp) {
            switch (bits) {
            case 8: {
                if (in[0] < paletteCount) {
                    const uint8_t *e = palette + size_t(in[0]) * paletteEntrySize;
                    p[0] = e[2];
                    p[1] = e[1];
                    p[2] = e[0];
                } else {
                    p[0] = p[1] = p[2] = 0;  // an index past the palette
                }
                p[3] = 255;
                break;
            }
            case 16: {
                // Five bits per channel, red highest, with the top bit ignored. Each value is
                // moved to the top of its byte and the low three bits stay zero, so 0x7FFF becomes
                // 248, 248, 248 and not 255.
                const uint32_t v = Little16(in);
                p[0] = uint8_t((v >> 7) & 0xF8);
                p[1] = uint8_t((v >> 2) & 0xF8);
                p[2] = uint8_t((v << 3) & 0xF8);
                p[3] = 255;
                break;
            }
            default:
                p[0] = in[2];
                p[1] = in[1];
                p[2] = in[0];
                // Only a 32-bit file supplies alpha, and its fourth byte is taken as it stands; a
                // file that leaves it at zero gives a fully transparent image.
                p[3] = bits == 32 ? in[3] : 255;
                break;
            }
        }
    }
    *pixels = out;
    *width = int32_t(w);
    *height = int32_t(h);
    return true;
}

void LoadBMP(const char *name, uint8_t **pixels, int32_t *width, int32_t *height) {
    *pixels = nullptr;
    fileBytes_t file(name);
    if (file.missing()) {
        return;
    }
    char error[512];
    if (!R_DecodeBMP(file.data(), file.length, name, pixels, width, height, error, sizeof(error))) {
        // The name is already part of the decoder's message, unlike with LoadTGA, so it is not
        // added again.
        Com_PrintMessage("^3%s", error);
    }
}

// [SECTION] PCX

bool R_DecodePCX(const uint8_t *data, int32_t length, uint8_t **indexes, uint8_t **palette, int32_t *width,
                 int32_t *height, char *error, int errorSize) {
    *indexes = nullptr;
    *palette = nullptr;
    // The empty text is a signal. A failure that leaves it empty means a malformed file, while one
    // with text means an unsupported header; R_LoadPcxImage chooses its message by this.
    error[0] = '\0';
    if (length < 128) {
        return false;  // no header: malformed
    }
    const int xmax = int(Little16(data + 8)), ymax = int(Little16(data + 10));
    // One plane of 8-bit indexes; each line holds bytesPerLine bytes (an even
    // count, so a line of odd width carries a pad byte), of which the first
    // width are the pixels.
    const int planes = data[65];
    const int32_t bytesPerLine = int32_t(Little16(data + 66));
    if (data[0] != 0x0A || data[1] != 5 || data[2] != 1 || data[3] != 8 || xmax >= 1024 || ymax >= 1024 ||
        planes != 1 || bytesPerLine < xmax + 1) {
        // The text carries the sizes only; the caller puts the file name in front of it.
        return SetError(error, errorSize, "(%i x %i) (%i x %i)", xmax + 1, ymax + 1, xmax, ymax);
    }
    const int32_t w = xmax + 1, h = ymax + 1;
    // The palette is the file's last 768 bytes; the runs may not reach into it.
    if (length < 128 + 768) {
        return false;
    }
    const uint8_t *in = data + 128;
    const uint8_t *end = data + length - 768;
    // Counts stream bytes, pad bytes included, and not pixels. The loop runs on this count,
    // because the padding is part of the run-length data and has to be consumed.
    const size_t total = size_t(bytesPerLine) * size_t(h);
    uint8_t *out = AllocPixels(w, h, 1);
    size_t at = 0;
    // The byte of the stream at line y, column x goes to the pixels when x
    // is inside the width.
    auto put = [&](uint8_t value) {
        const size_t x = at % size_t(bytesPerLine);
        if (x < size_t(w)) {
            out[at / size_t(bytesPerLine) * size_t(w) + x] = value;
        }
        ++at;
    };
    while (at < total) {
        if (in >= end) {
            Z_Free(out);
            return false;
        }
        int run = 1;
        uint8_t value = *in++;
        // A byte with both top bits set is a run: its low six bits are the length and the next
        // byte is the value, so C5 10 (hex) gives five pixels of 0x10. C0 is a run of zero, which
        // writes nothing but still uses up its two bytes, so the loop always gets nearer to the
        // end of the input.
        if (value >= 0xC0) {
            run = value & 0x3F;
            if (in >= end) {
                Z_Free(out);
                return false;
            }
            value = *in++;
        }
        // A run may carry into the next row; past the last row it is cut.
        for (; run > 0 && at < total; --run) {
            put(value);
        }
    }
    *palette = static_cast<uint8_t *>(Z_Malloc(768, TAG_TEMP_WORKSPACE, false));
    // The palette block is made only after the pixels have decoded, so the failure paths above
    // have just one block to free.
    memcpy(*palette, data + length - 768, 768);
    *indexes = out;
    *width = w;
    *height = h;
    return true;
}

// On success the caller owns the index block, and the 768-byte palette too if it asked for one. A
// null palette pointer is allowed, and the palette is then freed here.
void R_LoadPcxImage(const char *name, uint8_t **indexes, uint8_t **palette, int32_t *width, int32_t *height) {
    *indexes = nullptr;
    if (palette) {
        *palette = nullptr;
    }
    fileBytes_t file(name);
    if (file.missing()) {
        return;
    }
    char error[128];
    uint8_t *pal = nullptr;
    if (!R_DecodePCX(file.data(), file.length, indexes, &pal, width, height, error, sizeof(error))) {
        if (error[0]) {
            Com_PrintMessage("Bad pcx file %s %s\n", name, error);
        } else {
            Com_DevPrint("PCX file %s was malformed", name);
        }
        return;
    }
    if (palette) {
        *palette = pal;
    } else {
        Z_Free(pal);
    }
}

// [SECTION] JPEG

namespace {

// libjpeg's error manager with its exit replaced by a jump back to the caller.
struct jpegError_t {
    // Must stay the first member: libjpeg knows only this part, and Jpeg_ErrorExit casts the
    // pointer to it back to the whole structure.
    jpeg_error_mgr manager;
    jmp_buf escape;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg expects this handler not to return. The text is formatted before the jump, since the
// caller reads it only afterwards.
void Jpeg_ErrorExit(j_common_ptr info) {
    jpegError_t *error = reinterpret_cast<jpegError_t *>(info->err);
    (*info->err->format_message)(info, error->message);
    longjmp(error->escape, 1);
}

// Warnings about damaged data go to the developer console, not to stderr.
void Jpeg_OutputMessage(j_common_ptr info) {
    char text[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, text);
    Com_DevPrint("JPEG: %s\n", text);
}

void Jpeg_SetErrorManager(jpegError_t *error) {
    // Fills in the default handlers, so it has to come before the two replacements.
    jpeg_std_error(&error->manager);
    error->manager.error_exit = Jpeg_ErrorExit;
    error->manager.output_message = Jpeg_OutputMessage;
    // R_DecodeJPEG takes a message that is still empty to mean that the decoder was never run.
    error->message[0] = '\0';
}

// The decode proper; kept free of objects with destructors, since an error
// leaves it by longjmp. The output block is handed out through *out as soon
// as it exists so that the caller can free it on that path.
bool Jpeg_Decode(jpeg_decompress_struct *info, jpegError_t *error, const uint8_t *data, int32_t length,
                 uint8_t *volatile *out, int32_t *width, int32_t *height) {
    // Returns 0 when the jump point is set and 1 when Jpeg_ErrorExit comes back to it. The jump
    // point is valid only while this function is running, so library calls that can fail on bad
    // data belong below this line.
    if (setjmp(error->escape)) {
        return false;
    }
    jpeg_mem_src(info, data, static_cast<unsigned long>(length));
    jpeg_read_header(info, TRUE);
    // libjpeg-turbo writes (R, G, B, 255) itself, also for greyscale files.
    info->out_color_space = JCS_EXT_RGBA;
    // Works out the output size without starting the decoder, so an oversized image is refused
    // before any pixel memory is taken.
    jpeg_calc_output_dimensions(info);
    if (info->output_width < 1 || info->output_width > uint32_t(IMAGE_MAX_SIDE) || info->output_height < 1 ||
        info->output_height > uint32_t(IMAGE_MAX_SIDE)) {
        snprintf(error->message, sizeof(error->message), "image size %ux%u is outside 1..%d", info->output_width,
                 info->output_height, IMAGE_MAX_SIDE);
        return false;
    }
    // Greyscale and three-component files pass. Four-component files such as CMYK are turned away
    // here with a clear message.
    if (info->num_components != 1 && info->num_components != 3) {
        snprintf(error->message, sizeof(error->message), "%d colour components are not supported",
                 info->num_components);
        return false;
    }
    jpeg_start_decompress(info);
    const uint32_t w = info->output_width, h = info->output_height;
    *out = AllocPixels(int32_t(w), int32_t(h), 4);
    // output_scanline is advanced by jpeg_read_scanlines itself, which is why the loop has no
    // counter of its own. The row pointer aims straight into the output block, so no copy follows.
    while (info->output_scanline < h) {
        JSAMPROW rows[1] = {*out + size_t(info->output_scanline) * w * 4};
        jpeg_read_scanlines(info, rows, 1);
    }
    jpeg_finish_decompress(info);
    *width = int32_t(w);
    *height = int32_t(h);
    return true;
}

}  // namespace

bool R_DecodeJPEG(const uint8_t *data, int32_t length, uint8_t **pixels, int32_t *width, int32_t *height,
                  char *error, int errorSize) {
    *pixels = nullptr;
    jpeg_decompress_struct info;
    jpegError_t manager;
    Jpeg_SetErrorManager(&manager);
    // The error manager has to be attached before jpeg_create_decompress, which may already report
    // through it.
    info.err = &manager.manager;
    jpeg_create_decompress(&info);
    // The pointer itself is volatile, so the value stored before a longjmp is the one read
    // afterwards; otherwise the block could be lost on the error path.
    uint8_t *volatile out = nullptr;
    // A length of zero skips the decoder altogether, leaving the message empty, and "empty file"
    // is reported instead.
    const bool ok = length > 0 && Jpeg_Decode(&info, &manager, data, length, &out, width, height);
    // Runs after success and failure alike, because it frees the library's own working memory. The
    // pixel block comes from the zone and is not touched by it.
    jpeg_destroy_decompress(&info);
    if (!ok) {
        if (out) {
            Z_Free(out);
        }
        snprintf(error, size_t(errorSize), "%s", manager.message[0] ? manager.message : "empty file");
        return false;
    }
    *pixels = out;
    return true;
}

void R_LoadJpegImage(const char *name, uint8_t **pixels, int32_t *width, int32_t *height) {
    *pixels = nullptr;
    fileBytes_t file(name);
    if (file.missing()) {
        return;
    }
    char error[JMSG_LENGTH_MAX + 64];
    if (!R_DecodeJPEG(file.data(), file.length, pixels, width, height, error, sizeof(error))) {
        Com_PrintMessage("R_LoadJpegImage: %s: %s\n", name, error);
    }
}

namespace {

bool Jpeg_Encode(jpeg_compress_struct *info, jpegError_t *error, int quality, int32_t width, int32_t height,
                 const uint8_t *pixels, unsigned char **out, unsigned long *outLength) {
    if (setjmp(error->escape)) {
        return false;
    }
    // The library allocates and enlarges the output buffer itself and reports its address and
    // length through these pointers.
    jpeg_mem_dest(info, out, outLength);
    info->image_width = JDIMENSION(width);
    info->image_height = JDIMENSION(height);
    info->input_components = 4;  // R, G, B and an alpha that is not coded
    info->in_color_space = JCS_EXT_RGBX;
    // Picks its defaults from in_color_space, so the input description must be set before it, and
    // the quality after it or it would be overwritten.
    jpeg_set_defaults(info);
    jpeg_set_quality(info, quality < 1 ? 1 : quality > 100 ? 100 : quality, TRUE);
    jpeg_start_compress(info, TRUE);
    while (info->next_scanline < info->image_height) {
        // The last row of the buffer is written first.
        JSAMPROW rows[1] = {const_cast<uint8_t *>(pixels) + size_t(height - 1 - int32_t(info->next_scanline)) *
                                                                size_t(width) * 4};
        jpeg_write_scanlines(info, rows, 1);
    }
    jpeg_finish_compress(info);
    return true;
}

}  // namespace

// Takes RGBA rows with the bottom row first and produces a file with the top row first. On success
// *out is a block from malloc, not from the zone, and must be released with free.
bool R_EncodeJpeg(int quality, int32_t width, int32_t height, const uint8_t *pixels, uint8_t **out,
                  unsigned long *outLength) {
    *out = nullptr;
    *outLength = 0;
    // 65500 is libjpeg's own limit for a side. A size outside the range returns false without a
    // message, whereas an encoder error prints one.
    if (width < 1 || height < 1 || width > 65500 || height > 65500) {
        return false;
    }
    jpeg_compress_struct info;
    jpegError_t manager;
    Jpeg_SetErrorManager(&manager);
    info.err = &manager.manager;
    jpeg_create_compress(&info);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    const bool ok = Jpeg_Encode(&info, &manager, quality, width, height, pixels, &buffer, &size);
    jpeg_destroy_compress(&info);
    if (!ok) {
        free(buffer);
        Com_PrintMessage("R_SaveJpegFile: %s\n", manager.message);
        return false;
    }
    *out = buffer;
    *outLength = size;
    return true;
}

// Nothing is written when the encoding fails, so an existing file of that name is left as it was.
void R_SaveJpegFile(const char *fileName, int quality, int32_t width, int32_t height, const uint8_t *pixels) {
    uint8_t *bytes = nullptr;
    unsigned long length = 0;
    if (R_EncodeJpeg(quality, width, height, pixels, &bytes, &length)) {
        FS_WriteFile(fileName, bytes, int(length));
        free(bytes);
    }
}

// [SECTION] lookup

namespace {

// True when the name has no '.' at all (its cut at the first '.' is itself).
bool HasNoExtension(const char *name) {
    // Looks at the whole path, not just its last part: a dot in a directory name also counts as an
    // extension and turns off the extension search.
    return !strchr(name, '.');
}

}  // namespace

namespace {

// The reader for a name with an extension; a missing .tga falls back to the
// .jpg of the same name unless the caller tried that already.
void R_LoadImageByExtension(const char *name, uint8_t **pixels, int32_t *width, int32_t *height, bool *damaged,
                            bool jpegFallback);

}  // namespace

// Tries the readers until one gives pixels; *pixels is null and both sides are 0 if none does. The
// damaged flag may be null and is only ever set to true here, so the caller must clear it first.
// On success the caller owns a zone block of RGBA pixels.
void R_LoadImageFile(const char *name, uint8_t **pixels, int32_t *width, int32_t *height, bool *damaged) {
    *pixels = nullptr;
    *width = *height = 0;
    const int length = int(strlen(name));
    // Five characters is the shortest name with an extension that can be read, such as "a.tga".
    if (length < 5) {
        return;
    }
    if (HasNoExtension(name)) {
        // A name that leaves no room for an extension names no file (the
        // cut copy would still have none, and be tried again forever).
        if (length + 4 >= MAX_QPATH) {
            return;
        }
        // The order is the priority: if both a .jpg and a .tga exist, the .jpg wins. The .tga is
        // used if the .jpg is missing or fails to decode.
        for (const char *extension : {".jpg", ".tga", ".png"}) {
            char path[MAX_QPATH];
            Util_strncpyz(path, name, sizeof(path));
            Util_AddDefaultExtension(path, sizeof(path), extension);
            // The .jpg came first: a missing .tga does not read it again.
            R_LoadImageByExtension(path, pixels, width, height, damaged, false);
            if (*pixels) {
                return;
            }
        }
        return;
    }
    R_LoadImageByExtension(name, pixels, width, height, damaged, true);
}

namespace {

void R_LoadImageByExtension(const char *name, uint8_t **pixels, int32_t *width, int32_t *height, bool *damaged,
                            bool jpegFallback) {
    *pixels = nullptr;
    *width = *height = 0;
    const int length = int(strlen(name));
    if (length < 5) {
        return;
    }
    // Only the last four characters are compared, regardless of case, so "x.TGA" is read but
    // "x.jpeg" has no reader.
    const char *extension = name + length - 4;
    if (!Util_CompareNoCase(extension, ".png")) {
        int32_t bpp = 0;
        if (!PNG_LoadRGBA(name, pixels, width, height, &bpp)) {
            *pixels = nullptr;
        }
    } else if (!Util_CompareNoCase(extension, ".tga")) {
        LoadTGA(name, pixels, width, height);
        // Also reached when the .tga exists but was refused, so a good .jpg can stand in for a
        // damaged .tga.
        if (!*pixels && jpegFallback) {
            char alternate[MAX_QPATH];
            Util_strncpyz(alternate, name, sizeof(alternate));
            const int cut = int(strlen(alternate));
            if (cut >= 3) {
                // Overwrites the last three characters in place, which keeps the length and the
                // closing zero byte: "wall.tga" becomes "wall.jpg".
                memcpy(alternate + cut - 3, "jpg", 3);
            }
            R_LoadJpegImage(alternate, pixels, width, height);
        }
    } else if (!Util_CompareNoCase(extension, ".pcx")) {
        uint8_t *indexes = nullptr, *palette = nullptr;
        int32_t w = 0, h = 0;
        R_LoadPcxImage(name, &indexes, &palette, &w, &h);
        // The indexes are the sign of success; the palette is then present too, because
        // R_LoadPcxImage was given a place for it. Both are freed once the pixels have been
        // expanded to opaque RGBA.
        if (indexes) {
            uint8_t *out = AllocPixels(w, h, 4);
            for (size_t i = 0; i < size_t(w) * h; ++i) {
                const uint8_t *e = palette + indexes[i] * 3;
                out[i * 4 + 0] = e[0];
                out[i * 4 + 1] = e[1];
                out[i * 4 + 2] = e[2];
                out[i * 4 + 3] = 255;
            }
            Z_Free(indexes);
            Z_Free(palette);
            *pixels = out;
            *width = w;
            *height = h;
        }
    } else if (!Util_CompareNoCase(extension, ".bmp")) {
        LoadBMP(name, pixels, width, height);
    } else if (!Util_CompareNoCase(extension, ".jpg")) {
        R_LoadJpegImage(name, pixels, width, height);
    } else {
        return;  // no reader: nothing of this name counts as damaged
    }
    if (!*pixels) {
        *width = *height = 0;
        // Separates a file that is present but gave no pixels from one that does not exist: a
        // length of zero or more counts as present.
        if (damaged && FS_ReadFile(name, nullptr) >= 0) {
            *damaged = true;
        }
    }
}

}  // namespace

// Hands back the raw indexes of a PNG, not colours. Names shorter than 5 or longer than 63
// characters fail without a message; a failed read prints one. In each case *bytes is null and
// both sides are 0.
void R_LoadDataImage(const char *name, uint8_t **bytes, int32_t *width, int32_t *height) {
    *bytes = nullptr;
    *width = *height = 0;
    const int length = int(strlen(name));
    if (length < 5 || length > 63) {
        return;
    }
    char path[MAX_QPATH];
    Util_strncpyz(path, name, sizeof(path));
    Util_AddDefaultExtension(path, sizeof(path), ".png");
    if (!PNG_LoadIndexed(path, bytes, width, height) || !*bytes) {
        *bytes = nullptr;
        *width = *height = 0;
        Com_PrintMessage("Couldn't read %s -- dataimage load failed\n", name);
    }
}

// [SECTION] utilities

void R_FlipImageVertically(uint8_t *pixels, int32_t width, int32_t height, int32_t bytesPerPixel) {
    // A single row is its own mirror image, so there is nothing to do below a height of 2.
    if (width < 1 || height < 2 || bytesPerPixel < 1) {
        return;
    }
    const size_t rowBytes = size_t(width) * size_t(bytesPerPixel);
    // Takes a temporary copy as large as the whole image, and the rows go back in one piece after
    // they have been reversed.
    uint8_t *copy = static_cast<uint8_t *>(Z_Malloc(int32_t(rowBytes * size_t(height)), TAG_TEMP_IMAGE, false));
    for (int32_t y = 0; y < height; ++y) {
        memcpy(copy + size_t(height - 1 - y) * rowBytes, pixels + size_t(y) * rowBytes, rowBytes);
    }
    memcpy(pixels, copy, rowBytes * size_t(height));
    Z_Free(copy);
}

// The three-lobed Lanczos window, sinc(x) * sinc(x / 3). The constants are pi / 3, pi and pi
// squared / 3. For x = 0.5 it gives 0.5 * 1 / 0.8225, about 0.608. Zero is handled apart because
// the formula would divide by zero there.
float R_LanczosKernel(float x) {
    if (x == 0.0f) {
        return 1.0f;
    }
    const float a = fabsf(x);
    if (a >= 3.0f) {
        return 0.0f;
    }
    return sinf(1.0471976f * a) * sinf(3.1415927f * a) / (3.2898684f * x * x);
}

// Gives the inclusive range of source samples that one output sample may draw on. The range is not
// clipped to the image, so first can be negative and last can lie past the end;
// Lanczos_Contributions folds those back.
void R_LanczosSupport(int32_t sourceCount, int32_t destCount, int32_t index, int32_t *first, int32_t *last,
                      float *kernelScale) {
    const float scale = float(destCount) / float(sourceCount);
    float support = 3.0f;
    *kernelScale = 1.0f;
    // When shrinking, the kernel is widened so that every source sample is taken into account.
    // From 256 to 64 the scale is 0.25 and the support 12, so output 10 has its centre at 40 and
    // reads 28 to 52. When enlarging, the support stays at 3.
    if (scale < 1.0f) {
        support = ceilf(3.0f / scale);
        *kernelScale = scale;
    }
    const float centre = float(index) * (1.0f / scale);
    *first = int32_t(ceilf(centre - support));
    *last = int32_t(floorf(centre + support));
}

namespace {

struct contribution_t {
    int32_t source;
    float weight;
};

// Per output sample, its source samples and normalised weights (RESAMPLE zone).
struct contributions_t {
    // The samples of output i are list[start[i]] up to, but not including, list[start[i + 1]]; the
    // end entry makes this hold for the last output as well.
    std::vector<int32_t> start;  // index into list per output, plus an end entry
    contribution_t *list = nullptr;
    ~contributions_t() {
        if (list) {
            Z_Free(list);
        }
    }
};

// Here n is the number of source samples and m the number of outputs. The same table serves every
// row or every column, so the kernel is evaluated once per axis and not once per pixel.
void Lanczos_Contributions(int32_t n, int32_t m, contributions_t *out) {
    int32_t first = 0, last = 0;
    float kernelScale = 1.0f;
    R_LanczosSupport(n, m, 0, &first, &last, &kernelScale);
    // Output 0 has its centre exactly on a sample, which gives the widest possible range, 2 *
    // support + 1: 25 when going from 256 to 64, 7 when enlarging. This is therefore enough room
    // for each output.
    const int32_t perSample = last - first + 1;
    out->list = static_cast<contribution_t *>(
        Z_Malloc(int32_t(sizeof(contribution_t)) * perSample * m, TAG_RESAMPLE, false));
    out->start.assign(size_t(m) + 1, 0);
    const float scale = float(m) / float(n);
    int32_t count = 0;
    for (int32_t i = 0; i < m; ++i) {
        out->start[size_t(i)] = count;
        R_LanczosSupport(n, m, i, &first, &last, &kernelScale);
        const float centre = float(i) * (1.0f / scale);
        float sum = 0.0f;
        const int32_t begin = count;
        // The second condition keeps an output within its share of the list, even if rounding were
        // to make its range one sample longer.
        for (int32_t j = first; j <= last && count - begin < perSample; ++j) {
            const float weight = kernelScale * R_LanczosKernel(kernelScale * (centre - float(j)));
            if (weight == 0.0f) {
                continue;
            }
            // Mirror at the edges; a source shorter than the support is then clamped into range.
            int32_t source = j < 0 ? -j : j >= n ? 2 * n - j - 1 : j;
            // With n = 4, j = -1 reads sample 1 and j = 4 reads sample 3. With n = 2, j = -3
            // mirrors to 3, which is still outside and is clamped to 1.
            source = source < 0 ? 0 : source >= n ? n - 1 : source;
            out->list[count++] = {source, weight};
            sum += weight;
        }
        // Dividing by the sum makes the weights add up to 1, so an area of one colour keeps its
        // brightness. A zero sum is left alone to avoid a division by zero.
        if (sum != 0.0f) {
            for (int32_t k = begin; k < count; ++k) {
                out->list[k].weight /= sum;
            }
        }
    }
    out->start[size_t(m)] = count;
}

// The kernel has negative lobes, so a sum near a hard edge can fall below 0 or rise above 255. It
// is clamped before the conversion, since converting an out-of-range float to uint8_t is
// undefined.
inline uint8_t Lanczos_Channel(float value) {
    const float rounded = value + 0.5f;
    return rounded <= 0.0f ? 0 : rounded >= 255.0f ? 255 : uint8_t(rounded);
}

}  // namespace

// Resamples in two passes, first across and then down, which needs far fewer multiplications than
// a two-dimensional kernel. Channels are filtered independently, alpha included, with no weighting
// of colour by alpha. The caller provides dest with destWidth * destHeight * bytesPerPixel bytes.
// If any size is below 1, dest is left unwritten.
void R_ResampleImageLanczos(const uint8_t *source, int32_t sourceWidth, int32_t sourceHeight, uint8_t *dest,
                            int32_t destWidth, int32_t destHeight, int32_t bytesPerPixel) {
    if (sourceWidth < 1 || sourceHeight < 1 || destWidth < 1 || destHeight < 1 || bytesPerPixel < 1) {
        return;
    }
    const int32_t bpp = bytesPerPixel;
    contributions_t across, down;
    Lanczos_Contributions(sourceWidth, destWidth, &across);
    Lanczos_Contributions(sourceHeight, destHeight, &down);
    // Holds the result of the first pass: already at the new width, still at the source height,
    // and rounded to bytes.
    uint8_t *work = static_cast<uint8_t *>(
        Z_Malloc(int32_t(int64_t(destWidth) * sourceHeight * bpp), TAG_RESAMPLE, false));
    for (int32_t y = 0; y < sourceHeight; ++y) {
        const uint8_t *row = source + size_t(y) * sourceWidth * bpp;
        uint8_t *out = work + size_t(y) * destWidth * bpp;
        for (int32_t x = 0; x < destWidth; ++x) {
            for (int32_t c = 0; c < bpp; ++c) {
                float sum = 0.0f;
                for (int32_t k = across.start[size_t(x)]; k < across.start[size_t(x) + 1]; ++k) {
                    sum += across.list[k].weight * float(row[across.list[k].source * bpp + c]);
                }
                out[x * bpp + c] = Lanczos_Channel(sum);
            }
        }
    }
    // dest is first written here, after the source has been read completely; this pass reads only
    // the work buffer.
    for (int32_t y = 0; y < destHeight; ++y) {
        uint8_t *out = dest + size_t(y) * destWidth * bpp;
        // Goes through bytes instead of pixels: moving down a column never mixes channels, so one
        // loop serves any bytesPerPixel.
        for (int32_t x = 0; x < destWidth * bpp; ++x) {
            float sum = 0.0f;
            for (int32_t k = down.start[size_t(y)]; k < down.start[size_t(y) + 1]; ++k) {
                sum += down.list[k].weight * float(work[size_t(down.list[k].source) * destWidth * bpp + x]);
            }
            out[x] = Lanczos_Channel(sum);
        }
    }
    Z_Free(work);
}
