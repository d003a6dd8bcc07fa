// Image services that the collision model and the renderer share: a height or
// density image read as one byte per pixel, and the row flip and resampling
// that turn it into a grid. The renderer's image code provides them; callers
// outside the renderer include only this header.
#pragma once

#include <cstdint>

// A 1-byte-per-pixel PNG data image (".png" added when the name has none);
// null pixels and 0 x 0 when it cannot be read. Free the pixels with Z_Free.
void R_LoadDataImage(const char *name, uint8_t **bytes, int32_t *width, int32_t *height);
// Reverses the row order in place.
void R_FlipImageVertically(uint8_t *pixels, int32_t width, int32_t height, int32_t bytesPerPixel);
// Separable Lanczos-3 resampling of 8-bit channels; weights are normalised
// per output sample, so a constant image stays constant.
void R_ResampleImageLanczos(const uint8_t *source, int32_t sourceWidth, int32_t sourceHeight, uint8_t *dest,
                            int32_t destWidth, int32_t destHeight, int32_t bytesPerPixel);

// An RGBA image (4 bytes a pixel, top row first) of any format the renderer
// reads; a name without extension tries ".jpg", ".tga", ".png". Null pixels
// and 0 x 0 when nothing loads. Free the pixels with Z_Free. *damaged (when
// given) tells a file that was there but did not decode.
void R_LoadImageFile(const char *name, uint8_t **pixels, int32_t *width, int32_t *height, bool *damaged);

// Creates the named image from RGBA pixels, or uploads the registered one of
// that name again (the automap).
struct textureImage_t;
textureImage_t *R_CreateImageExternal(const char *name, const uint8_t *pixels, int32_t width, int32_t height,
                                      int mipmap, int allowPicmip, int allowCompression, int glWrapClampMode);

// Writes pixels given bottom row first as a PNG file through the file system
// (3 or 4 bytes a pixel, or 1 for grey); false when it cannot be coded or written.
bool PNG_Save(const char *name, const uint8_t *pixels, int32_t width, int32_t height, int32_t bytesPerPixel);
