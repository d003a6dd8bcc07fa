// The image file readers and writers and two pixel-buffer utilities.
// Pixel buffers are RGBA, 4 bytes per pixel, rows from the top down, no row
// padding; data images are 1 byte per pixel. Everything returned is a zone
// block of tag TEMP_WORKSPACE that the caller frees with Z_Free.
#pragma once

#include "core/image_services.h"

#include "core/shared.h"

#include <cstdint>

// The largest side any reader accepts (PCX headers are held to 1023 + 1).
constexpr int32_t IMAGE_MAX_SIDE = 4096;

// The texture loader: a name without extension is tried as .jpg, .tga, .png;
// otherwise the extension picks the reader (a missing .tga falls back to the
// .jpg of the same name). Pixels null and sizes 0 when nothing loads.
// *damaged (when given) tells whether a file was there but did not decode
// (its reader printed why).
void R_LoadImageFile(const char *name, uint8_t **pixels, int32_t *width, int32_t *height,
                     bool *damaged = nullptr);

// The format readers on files; nothing (null, sizes untouched) for a missing
// file. Damage in any format is one printed message and no pixels.
void LoadTGA(const char *name, uint8_t **pixels, int32_t *width, int32_t *height);
void LoadBMP(const char *name, uint8_t **pixels, int32_t *width, int32_t *height);
// 8-bit indexes and the 768-byte palette (both TEMP_WORKSPACE blocks).
void R_LoadPcxImage(const char *name, uint8_t **indexes, uint8_t **palette, int32_t *width, int32_t *height);
void R_LoadJpegImage(const char *name, uint8_t **pixels, int32_t *width, int32_t *height);
// A colour-mapped TGA's indexes in file order, without its palette: 1 when the file exists.
int LoadTGAPalletteImage(const char *name, uint8_t **indexes, int32_t *width, int32_t *height);

// The same readers over a whole file in memory (the fuzz targets' entry).
// False with the message (without the file-name suffix) in error.
bool R_DecodeTGA(const uint8_t *data, int32_t length, uint8_t **pixels, int32_t *width, int32_t *height,
                 char *error, int errorSize);
bool R_DecodeBMP(const uint8_t *data, int32_t length, const char *name, uint8_t **pixels, int32_t *width,
                 int32_t *height, char *error, int errorSize);
// False for a bad header (message in error) or data that ends early (error empty).
bool R_DecodePCX(const uint8_t *data, int32_t length, uint8_t **indexes, uint8_t **palette, int32_t *width,
                 int32_t *height, char *error, int errorSize);
bool R_DecodeJPEG(const uint8_t *data, int32_t length, uint8_t **pixels, int32_t *width, int32_t *height,
                  char *error, int errorSize);

// Writes the RGBA buffer as a baseline JPEG of the given quality (1..100),
// rows from the last to the first, so the file is the buffer flipped.
void R_SaveJpegFile(const char *fileName, int quality, int32_t width, int32_t height, const uint8_t *pixels);
// The JPEG of R_SaveJpegFile in a malloc'd buffer (*out, freed with free()); false on failure.
bool R_EncodeJpeg(int quality, int32_t width, int32_t height, const uint8_t *pixels, uint8_t **out,
                  unsigned long *outLength);

// R_LoadDataImage, R_FlipImageVertically and R_ResampleImageLanczos are
// declared in core/image_services.h.
float R_LanczosKernel(float x);

// The contributions of one output sample along an axis (exposed for tests):
// the first and last integer source positions the kernel covers and its scale.
void R_LanczosSupport(int32_t sourceCount, int32_t destCount, int32_t index, int32_t *first, int32_t *last,
                      float *kernelScale);
