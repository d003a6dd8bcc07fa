// A small software rasteriser over one 32-bit image in memory: clipped and
// blended lines, antialiased lines, rectangle outlines, circles, polygons and
// blits. The terrain automap draws its map with it.
//
// A colour is one 32-bit word: bits 0-7, 8-15 and 16-23 are the colour
// channels (red, green, blue when the image is handed on as RGBA bytes) and
// bits 24-31 alpha; a pixel is stored as that word in little-endian order.
//
// There is one global target. The single-pixel calls do no bounds checks;
// every drawing call clips to the target's clip rectangle first (the two line
// primitives excepted: their callers clip with Raster_ClipLine).
// Main thread only.
#pragma once

#include <cstdint>

struct rasterTarget_t {
    uint32_t *pixels;   // not owned; set before Raster_SetTarget
    int32_t width, height;
    int32_t pitch;      // pixels from one row to the next
    int32_t *rowTable;  // height entries, entry y = y * pitch (owned)
    int32_t clipMinX, clipMaxX, clipMinY, clipMaxY;  // inclusive
};

extern rasterTarget_t rasterTarget;

// The most vertices Raster_Polygon draws; a longer polygon draws nothing.
constexpr int32_t RASTER_MAX_POLYGON_VERTICES = 256;

// Stores the size and builds the row table when width, height or pitch
// changed; always resets the clip rectangle to the whole image. False (and
// no target) when a side is below 1, the pitch is below the width or the row
// table cannot be allocated.
bool Raster_SetTarget(int32_t width, int32_t height, int32_t pitch);
// Frees the row table and clears the stored size (the owner's shutdown).
void Raster_FreeTarget();

// The alpha byte of every pixel of rows first to last (inclusive, held to the image).
void Raster_SetAlphaRows(uint8_t alpha, int32_t first, int32_t last);

inline uint32_t Raster_GetPixel(int32_t x, int32_t y) {
    return rasterTarget.pixels[rasterTarget.rowTable[y] + x];
}
inline void Raster_PutPixel(int32_t x, int32_t y, uint32_t colour) {
    rasterTarget.pixels[rasterTarget.rowTable[y] + x] = colour;
}

// Per colour channel (a * p + b * q) >> 8, each channel kept to its byte;
// the alpha is b's.
inline uint32_t Raster_Lerp(uint32_t a, uint32_t b, int32_t p, int32_t q) {
    if (p >= 0 && q >= 0 && p + q <= 256) {
        // No channel's sum reaches 2^16, so red and blue share one multiply
        // in separate 16-bit lanes.
        const uint32_t up = uint32_t(p), uq = uint32_t(q);
        const uint32_t redBlue = (((a & 0x00ff00ffu) * up + (b & 0x00ff00ffu) * uq) >> 8) & 0x00ff00ffu;
        const uint32_t green = (((a & 0x0000ff00u) * up + (b & 0x0000ff00u) * uq) >> 8) & 0x0000ff00u;
        return (b & 0xff000000u) | redBlue | green;
    }
    uint32_t out = b & 0xff000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        const int32_t ca = int32_t((a >> shift) & 0xff);
        const int32_t cb = int32_t((b >> shift) & 0xff);
        out |= (uint32_t((ca * p + cb * q) >> 8) & 0xffu) << shift;
    }
    return out;
}

// The pixel covered by the colour as far as its alpha says; the pixel keeps its alpha.
void Raster_BlendPixel(int32_t x, int32_t y, uint32_t colour);

// Cohen-Sutherland clipping of a segment to the clip rectangle; false when
// nothing of it remains.
bool Raster_ClipLine(int32_t *x0, int32_t *y0, int32_t *x1, int32_t *y1);
// Bresenham line, both ends included. An opaque horizontal or vertical line
// is written as it is (its alpha included); otherwise each pixel's colour is
// blended and the pixel keeps its alpha. Unclipped.
void Raster_BlendLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour);
// Antialiased line (Wu's method), both ends included. Unclipped.
void Raster_SmoothLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour);

// Outline of the width x height rectangle from (x, y): four clipped blended lines.
void Raster_RectOutline(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour);
// Filled (fill alpha above 0) and/or outlined (outline alpha above 0) circle.
void Raster_Circle(int32_t centreX, int32_t centreY, int32_t radius, uint32_t outline, uint32_t fill);
// Filled and/or outlined polygon; vertices are (x, y) pairs.
void Raster_Polygon(int32_t count, const int32_t *vertices, uint32_t outline, uint32_t fill);

// In-place Shell sort (gaps 1, 4, 13, 40, ...); compare > 0 means a before b is out of order.
void Raster_ShellSort(void *base, int32_t count, int32_t elementSize, int (*compare)(const void *, const void *));

// Clips a blit rectangle to the clip rectangle, moving the source corner
// with the destination's; false when nothing remains.
bool Raster_ClipBlit(int32_t *x, int32_t *y, int32_t *width, int32_t *height, int32_t *sourceX, int32_t *sourceY);
// The source blended onto the target by its alpha; the target keeps its alpha.
void Raster_BlendBlit(int32_t x, int32_t y, int32_t width, int32_t height, const uint32_t *source, int32_t sourceX,
                      int32_t sourceY, int32_t sourcePitch);
// A solid colour blended onto the target with the source's alpha as coverage;
// the target keeps its alpha.
void Raster_StampMask(int32_t x, int32_t y, int32_t width, int32_t height, const uint32_t *source, int32_t sourceX,
                      int32_t sourceY, int32_t sourcePitch, uint32_t colour);
