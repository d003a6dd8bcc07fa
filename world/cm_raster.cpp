// The software rasteriser (see cm_raster.h).
//
// [SECTION] target
// [SECTION] lines
// [SECTION] shapes
// [SECTION] sorting
// [SECTION] blits
#include "world/cm_raster.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

// Draws lines, shapes and blits straight into the pixels of this one shared target. The caller
// sets pixels and then calls Raster_SetTarget, which builds the row table that pixel access
// depends on and opens the clip rectangle to the whole image. Shapes cut their segments with
// Raster_ClipLine and pass what is left to the unclipped line routines, while blits trim their
// rectangle once through Raster_ClipBlit. Nearly all blending ends in Raster_Lerp, with weights
// that add up to 256.
rasterTarget_t rasterTarget;

namespace {

int32_t Alpha(uint32_t colour) {
    return int32_t(colour >> 24);
}

bool InsideClip(int32_t x, int32_t y) {
    const rasterTarget_t &t = rasterTarget;
    return x >= t.clipMinX && x <= t.clipMaxX && y >= t.clipMinY && y <= t.clipMaxY;
}

// A segment clipped, then drawn blended; nothing when it lies outside.
void ClippedBlendLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour) {
    if (Raster_ClipLine(&x0, &y0, &x1, &y1)) {
        Raster_BlendLine(x0, y0, x1, y1, colour);
    }
}

}  // namespace

// [SECTION] target

bool Raster_SetTarget(int32_t width, int32_t height, int32_t pitch) {
    rasterTarget_t &t = rasterTarget;
    if (width < 1 || height < 1 || pitch < width) {
        return false;
    }
    // The table depends only on the size and pitch, so calling this again with the same values
    // costs no allocation.
    if (!t.rowTable || width != t.width || height != t.height || pitch != t.pitch) {
        free(t.rowTable);
        t.rowTable = static_cast<int32_t *>(malloc(sizeof(int32_t) * size_t(height)));
        if (!t.rowTable) {
            // The zeroed size matches no valid request, and the null table forces a rebuild on the
            // next call.
            t.width = t.height = t.pitch = 0;
            return false;
        }
        t.width = width;
        t.height = height;
        t.pitch = pitch;
        for (int32_t y = 0; y < height; ++y) {
            t.rowTable[y] = y * pitch;
        }
    }
    t.clipMinX = 0;
    t.clipMaxX = width - 1;
    t.clipMinY = 0;
    t.clipMaxY = height - 1;
    return true;
}

// Leaves pixels alone, since the target does not own them. The table is set to null so that a
// second call frees nothing and the next Raster_SetTarget builds a new one.
void Raster_FreeTarget() {
    free(rasterTarget.rowTable);
    rasterTarget.rowTable = nullptr;
    rasterTarget.width = rasterTarget.height = rasterTarget.pitch = 0;
}

// Rows are held to the image, not to the clip rectangle. When first lies beyond last after that,
// nothing is written.
void Raster_SetAlphaRows(uint8_t alpha, int32_t first, int32_t last) {
    const rasterTarget_t &t = rasterTarget;
    if (first < 0) {
        first = 0;
    }
    if (last > t.height - 1) {
        last = t.height - 1;
    }
    const uint32_t bits = uint32_t(alpha) << 24;
    for (int32_t y = first; y <= last; ++y) {
        uint32_t *row = t.pixels + t.rowTable[y];
        for (int32_t x = 0; x < t.width; ++x) {
            row[x] = (row[x] & 0x00ffffffu) | bits;
        }
    }
}

// The weights are a and 256 - a, so alpha 0 leaves the pixel unchanged, but alpha 255 still keeps
// 1/256 of it: 255 blended over 0 gives 255 * 255 >> 8 = 254.
void Raster_BlendPixel(int32_t x, int32_t y, uint32_t colour) {
    const int32_t a = Alpha(colour);
    Raster_PutPixel(x, y, Raster_Lerp(colour, Raster_GetPixel(x, y), a, 256 - a));
}

// [SECTION] lines

namespace {

// One bit for each clip edge, so that an AND of two codes shows an edge both ends lie beyond. Rows
// count downwards, so ABOVE means a smaller y.
enum : int32_t { OUT_LEFT = 1, OUT_RIGHT = 2, OUT_BELOW = 4, OUT_ABOVE = 8 };

int32_t OutCode(int32_t x, int32_t y) {
    const rasterTarget_t &t = rasterTarget;
    int32_t code = 0;
    if (x < t.clipMinX) {
        code |= OUT_LEFT;
    } else if (x > t.clipMaxX) {
        code |= OUT_RIGHT;
    }
    if (y < t.clipMinY) {
        code |= OUT_ABOVE;
    } else if (y > t.clipMaxY) {
        code |= OUT_BELOW;
    }
    return code;
}

// The other coordinate where the segment meets the edge: 15-bit fixed point,
// the quotient taken before the product, half a unit added before the shift.
int32_t EdgeCross(int64_t edge, int64_t a0, int64_t a1, int64_t b0, int64_t b1) {
    const int64_t fraction = (int64_t(uint64_t(edge - a0) << 15)) / (a1 - a0);
    return int32_t(b0 + ((fraction * (b1 - b0) + 0x4000) >> 15));
}

}  // namespace

bool Raster_ClipLine(int32_t *x0, int32_t *y0, int32_t *x1, int32_t *y1) {
    const rasterTarget_t &t = rasterTarget;
    int32_t code0 = OutCode(*x0, *y0);
    int32_t code1 = OutCode(*x1, *y1);
    // Each pass puts one end on an edge; rounding can move it across the
    // other axis's edge, but never more than a few times.
    for (int pass = 0; pass < 16; ++pass) {
        // A shared bit puts the whole segment beyond one edge. Past this test the end being moved
        // is beyond an edge the other end is not, so the two differ on that axis and EdgeCross
        // never divides by zero.
        if (code0 & code1) {
            return false;
        }
        if (!code0 && !code1) {
            return true;
        }
        const bool first = code0 != 0;
        const int32_t code = first ? code0 : code1;
        int32_t x, y;
        if (code & (OUT_BELOW | OUT_ABOVE)) {
            y = (code & OUT_BELOW) ? t.clipMaxY : t.clipMinY;
            x = EdgeCross(y, *y0, *y1, *x0, *x1);
        } else {
            x = (code & OUT_RIGHT) ? t.clipMaxX : t.clipMinX;
            y = EdgeCross(x, *x0, *x1, *y0, *y1);
        }
        if (first) {
            *x0 = x;
            *y0 = y;
            code0 = OutCode(x, y);
        } else {
            *x1 = x;
            *y1 = y;
            code1 = OutCode(x, y);
        }
    }
    // A segment that has not settled within the passes is dropped rather than drawn with an end
    // outside the clip.
    return false;
}

void Raster_BlendLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour) {
    const int32_t alpha = Alpha(colour);
    // Only level and upright lines take this path. A slanted line with alpha 255 is still blended
    // below and leaves the pixels' alpha as it was.
    if (alpha == 255 && (x0 == x1 || y0 == y1)) {
        // Opaque runs are plain writes, the colour's alpha included.
        if (y0 == y1) {
            uint32_t *row = rasterTarget.pixels + rasterTarget.rowTable[y0];
            for (int32_t x = std::min(x0, x1), end = std::max(x0, x1); x <= end; ++x) {
                row[x] = colour;
            }
        } else {
            for (int32_t y = std::min(y0, y1), end = std::max(y0, y1); y <= end; ++y) {
                Raster_PutPixel(x0, y, colour);
            }
        }
        return;
    }
    if (y0 == y1) {
        // A horizontal run is Bresenham's own pixels, blended along the row.
        uint32_t *row = rasterTarget.pixels + rasterTarget.rowTable[y0];
        for (int32_t x = std::min(x0, x1), end = std::max(x0, x1); x <= end; ++x) {
            row[x] = Raster_Lerp(colour, row[x], alpha, 256 - alpha);
        }
        return;
    }
    const int32_t dx = x1 - x0, dy = y1 - y0;
    const int32_t stepX = dx < 0 ? -1 : 1, stepY = dy < 0 ? -1 : 1;
    const int32_t adx = std::abs(dx), ady = std::abs(dy);
    const bool xMajor = adx >= ady;
    const int32_t longer = xMajor ? adx : ady, shorter = xMajor ? ady : adx;
    // The sign of error tells when to step on the shorter axis; both terms are doubled to stay in
    // integers. From (0,0) to (4,2) it starts at 2 * 2 - 4 = 0, and the pixels are (0,0), (1,1),
    // (2,1), (3,2), (4,2).
    int32_t error = 2 * shorter - longer;
    int32_t x = x0, y = y0;
    for (int32_t i = 0; i <= longer; ++i) {
        Raster_PutPixel(x, y, Raster_Lerp(colour, Raster_GetPixel(x, y), alpha, 256 - alpha));
        if (error >= 0) {
            if (xMajor) {
                y += stepY;
            } else {
                x += stepX;
            }
            error -= 2 * longer;
        }
        error += 2 * shorter;
        if (xMajor) {
            x += stepX;
        } else {
            y += stepY;
        }
    }
}

namespace {

// The colour mixed into the pixel with the given weight of 256, then blended
// by the colour's own alpha.
void MixPixel(int32_t x, int32_t y, uint32_t colour, int32_t alpha, int32_t weight) {
    uint32_t &pixel = rasterTarget.pixels[rasterTarget.rowTable[y] + x];
    pixel = Raster_Lerp(Raster_Lerp(pixel, colour, 256 - weight, weight), pixel, alpha, 256 - alpha);
}

}  // namespace

void Raster_SmoothLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour) {
    // With the upper end first, y only ever grows and stepX alone carries the direction.
    if (y0 > y1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    Raster_BlendPixel(x0, y0, colour);
    const int32_t stepX = x1 < x0 ? -1 : 1;
    const int32_t dx = std::abs(x1 - x0), dy = y1 - y0;
    if (!dx && !dy) {
        return;  // a point: its one pixel is blended once
    }
    // These lines pass exactly through pixel centres, so nothing needs splitting. The loop covers
    // only the pixels between the ends, which are blended separately.
    if (!dx || !dy || dx == dy) {
        const int32_t sx = dx ? stepX : 0, sy = dy ? 1 : 0;
        for (int32_t n = std::max(dx, dy) - 1, x = x0 + sx, y = y0 + sy; n > 0; --n, x += sx, y += sy) {
            Raster_BlendPixel(x, y, colour);
        }
    } else {
        // Wu's antialiased line: a 16-bit accumulator of the minor axis's
        // fraction; its high byte splits the colour between two pixels.
        uint16_t accumulator = 0;
        const int32_t alpha = Alpha(colour);
        const bool yMajor = dy > dx;
        const int32_t major = yMajor ? dy : dx, minor = yMajor ? dx : dy;
        // The minor step per major step in 1/65536 of a pixel; minor is below major, so it fits 16
        // bits. For dx 2 and dy 8 it is 16384: the first row gives the near column 192 of 256 and
        // its neighbour 64.
        const uint16_t adjust = uint16_t((uint64_t(minor) << 16) / uint64_t(major));
        int32_t x = x0, y = y0;
        if (yMajor) {
            for (int32_t n = major - 1; n > 0; --n) {
                const uint16_t before = accumulator;
                accumulator = uint16_t(accumulator + adjust);
                // A sum no larger than before has wrapped past 65536, which is a whole pixel on
                // the minor axis. With a step of 16384 that happens on every fourth row.
                x += accumulator <= before ? stepX : 0;
                ++y;
                const int32_t w = accumulator >> 8;
                MixPixel(x, y, colour, alpha, 256 - w);
                MixPixel(x + stepX, y, colour, alpha, w);
            }
        } else {
            for (int32_t n = major - 1; n > 0; --n) {
                const uint16_t before = accumulator;
                accumulator = uint16_t(accumulator + adjust);
                y += accumulator <= before ? 1 : 0;
                x += stepX;
                const int32_t w = accumulator >> 8;
                MixPixel(x, y, colour, alpha, 256 - w);
                MixPixel(x, y + 1, colour, alpha, w);
            }
        }
    }
    Raster_BlendPixel(x1, y1, colour);
}

// [SECTION] shapes

void Raster_RectOutline(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour) {
    // Both ends of a side are included, so x 10 with width 4 covers columns 10 to 13.
    if (width < 1 || height < 1) {
        return;
    }
    const int32_t right = x + width - 1, bottom = y + height - 1;
    ClippedBlendLine(x, y, right, y, colour);
    ClippedBlendLine(x, bottom, right, bottom, colour);
    ClippedBlendLine(x, y, x, bottom, colour);
    ClippedBlendLine(right, y, right, bottom, colour);
}

namespace {

// One quadrant of the circle from (0, r), calling span(x, y) each time y is
// about to change and point(x, y) at every step.
template <typename Span, typename Point>
void WalkQuadrant(int32_t radius, Span span, Point point) {
    int32_t x = 0, y = radius, d = 2 - 2 * radius;
    while (y >= 0) {
        point(x, y);
        if (d < 0 && 2 * (d + y) - 1 <= 0) {
            ++x;
            d += 2 * x + 1;
            continue;
        }
        // Steps to the right skip this through the continue above, so span runs once for each y,
        // with the widest x of that row. A translucent fill therefore blends no row twice.
        span(x, y);
        if (d > 0 && 2 * (d - x) - 1 > 0) {
            --y;
            d += 1 - 2 * y;
        } else {
            ++x;
            --y;
            d += 2 * (x - y) + 2;
        }
    }
}

}  // namespace

void Raster_Circle(int32_t centreX, int32_t centreY, int32_t radius, uint32_t outline, uint32_t fill) {
    if (radius < 1) {
        return;
    }
    // The fill goes first so that the outline ends up on top of it.
    if (Alpha(fill)) {
        WalkQuadrant(
            radius,
            [&](int32_t x, int32_t y) {
                ClippedBlendLine(centreX - x, centreY + y, centreX + x, centreY + y, fill);
                // The centre row has no mirror image, and drawing it again would blend it twice.
                if (y > 0) {
                    ClippedBlendLine(centreX - x, centreY - y, centreX + x, centreY - y, fill);
                }
            },
            [](int32_t, int32_t) {});
    }
    if (Alpha(outline)) {
        // The outline is stored as it is, alpha included, not blended. Points that coincide, such
        // as both sides at x 0, may therefore be written twice without changing the result.
        const auto put = [&](int32_t x, int32_t y) {
            if (InsideClip(x, y)) {
                Raster_PutPixel(x, y, outline);
            }
        };
        WalkQuadrant(
            radius, [](int32_t, int32_t) {},
            [&](int32_t x, int32_t y) {
                put(centreX + x, centreY + y);
                put(centreX - x, centreY + y);
                if (y > 0) {
                    put(centreX + x, centreY - y);
                    put(centreX - x, centreY - y);
                }
            });
    }
}

namespace {

constexpr int kEdgeFraction = 13;

struct polygonEdge_t {
    int32_t index;  // edge i runs from vertex i to vertex i + 1 (the last to the first)
    int64_t x;      // 13 fraction bits
    // Change of x from one row to the next, in the same fixed point.
    int64_t slope;
};

// The compare callback receives only the two elements, so the vertices have to reach it through
// this variable.
const int32_t *sortVertices;  // the polygon whose indices are being sorted

// Raster_ShellSort only asks whether the result is above 0, so smaller and equal can both give 0.
int CompareVertexY(const void *a, const void *b) {
    const int32_t ya = sortVertices[2 * *static_cast<const int32_t *>(a) + 1];
    const int32_t yb = sortVertices[2 * *static_cast<const int32_t *>(b) + 1];
    return ya > yb ? 1 : 0;
}

// Scanline fill: vertices are visited from top to bottom, each switching its two edges on or off,
// and every row is filled between pairs of active edges sorted by x. A polygon whose vertices all
// share one row never gets an active edge and fills nothing.
void FillPolygon(int32_t count, const int32_t *v, uint32_t fill) {
    const rasterTarget_t &t = rasterTarget;
    int32_t order[RASTER_MAX_POLYGON_VERTICES];
    for (int32_t i = 0; i < count; ++i) {
        order[i] = i;
    }
    sortVertices = v;
    Raster_ShellSort(order, count, sizeof(int32_t), CompareVertexY);
    sortVertices = nullptr;

    polygonEdge_t active[RASTER_MAX_POLYGON_VERTICES];
    int32_t activeCount = 0;
    // Moves the last edge into the gap, which breaks the x order until the row's insertion sort.
    // An index that is not in the list is ignored.
    const auto removeEdge = [&](int32_t index) {
        for (int32_t i = 0; i < activeCount; ++i) {
            if (active[i].index == index) {
                active[i] = active[--activeCount];
                return;
            }
        }
    };
    const auto addEdge = [&](int32_t index, int32_t row) {
        const int32_t a = index, b = (index + 1) % count;
        const bool aHigh = v[2 * a + 1] < v[2 * b + 1];
        const int64_t xHigh = v[2 * (aHigh ? a : b)], yHigh = v[2 * (aHigh ? a : b) + 1];
        const int64_t xLow = v[2 * (aHigh ? b : a)], yLow = v[2 * (aHigh ? b : a) + 1];
        const int64_t slope =
            yLow == yHigh ? 0 : int64_t(uint64_t(xLow - xHigh) << kEdgeFraction) / (yLow - yHigh);
        // x is worked out for the given row because clipping may begin partway down an edge. From
        // (10,0) to (20,4) the slope is 2.5, so at row 2 x is 10 + 2 * 2.5 = 15.
        active[activeCount++] = {index, slope * (row - yHigh) + int64_t(uint64_t(xHigh) << kEdgeFraction), slope};
    };
    // An edge of the vertex changes with the row: it ends when its other end
    // lies above, starts when it lies below, and a level one never counts.
    const auto updateEdge = [&](int32_t index, int32_t other, int32_t row) {
        const int32_t otherY = v[2 * other + 1];
        if (otherY < row) {
            removeEdge(index);
        } else if (otherY > row) {
            removeEdge(index);  // an edge is in the list at most once
            addEdge(index, row);
        }
    };

    // Starting one row above the clip lets the first pass take in every vertex higher up, with
    // each edge that reaches further down placed directly at that row.
    const int32_t firstRow = std::max(v[2 * order[0] + 1], t.clipMinY - 1);
    const int32_t lastRow = std::min(t.clipMaxY + 1, v[2 * order[count - 1] + 1]);
    int32_t next = 0;
    for (int32_t row = firstRow; row <= lastRow; ++row) {
        // Vertices on the last row are not processed, since that would remove the edges ending
        // there before the row is filled.
        if (row != lastRow) {
            for (; next < count && v[2 * order[next] + 1] <= row; ++next) {
                const int32_t vertex = order[next];
                const int32_t previous = (vertex + count - 1) % count;
                // Edge previous ends at this vertex, so its other end is the vertex of the same
                // number.
                updateEdge(previous, previous, row);
                updateEdge(vertex, (vertex + 1) % count, row);
            }
        }
        // Insertion sort: a row has few edges, and they come nearly in order.
        for (int32_t i = 1; i < activeCount; ++i) {
            const polygonEdge_t held = active[i];
            int32_t j = i;
            for (; j > 0 && active[j - 1].x > held.x; --j) {
                active[j] = active[j - 1];
            }
            active[j] = held;
        }
        // The rows just outside the clip only move the edges on.
        const bool visible = row >= t.clipMinY && row <= t.clipMaxY;
        // Even-odd filling: inside lies between the first and second crossing, then the third and
        // fourth, so overlapping parts may stay empty.
        for (int32_t i = 0; i + 1 < activeCount; i += 2) {
            polygonEdge_t &a = active[i];
            polygonEdge_t &b = active[i + 1];
            // The span begins one pixel after the left crossing and ends on the right one:
            // crossings at 10 and 15 fill 11 to 15. A span that starts at 15 then begins at 16,
            // and the two do not overlap.
            const int32_t start = int32_t(std::max<int64_t>(a.x >> kEdgeFraction, t.clipMinX - 1) + 1);
            const int32_t end = int32_t(std::min<int64_t>(b.x >> kEdgeFraction, t.clipMaxX));
            if (visible && start < end) {
                Raster_BlendLine(start, row, end, row, fill);
            }
            a.x += a.slope;
            b.x += b.slope;
        }
    }
}

}  // namespace

// The upper limit is the size of the fixed arrays in FillPolygon. Each side is clipped in local
// copies, so the caller's vertices stay as they are.
void Raster_Polygon(int32_t count, const int32_t *vertices, uint32_t outline, uint32_t fill) {
    if (count < 1 || count > RASTER_MAX_POLYGON_VERTICES) {
        return;
    }
    if (Alpha(fill)) {
        FillPolygon(count, vertices, fill);
    }
    if (Alpha(outline)) {
        for (int32_t i = 0; i < count; ++i) {
            const int32_t j = (i + 1) % count;
            int32_t x0 = vertices[2 * i], y0 = vertices[2 * i + 1];
            int32_t x1 = vertices[2 * j], y1 = vertices[2 * j + 1];
            if (Raster_ClipLine(&x0, &y0, &x1, &y1)) {
                Raster_SmoothLine(x0, y0, x1, y1, outline);
            }
        }
    }
}

// [SECTION] sorting

void Raster_ShellSort(void *base, int32_t count, int32_t elementSize, int (*compare)(const void *, const void *)) {
    if (count < 2 || elementSize < 1) {
        return;
    }
    auto *bytes = static_cast<unsigned char *>(base);
    unsigned char local[64];
    unsigned char *held = elementSize <= int32_t(sizeof(local)) ? local
                                                               : static_cast<unsigned char *>(malloc(size_t(elementSize)));
    // Without memory for the held element the array is left in its old order.
    if (!held) {
        return;
    }
    int32_t gap = 1;
    // 256 elements start at gap 13 and go on with 4 and 1. Fewer than 45 start at gap 1, a plain
    // insertion sort, which keeps equal elements in order; larger gaps can swap them.
    while (3 * gap + 1 < count / 9) {
        gap = 3 * gap + 1;
    }
    for (; gap > 0; gap /= 3) {
        for (int32_t i = gap; i < count; ++i) {
            // The element is copied out because the shifts below overwrite its slot.
            memcpy(held, bytes + size_t(i) * elementSize, size_t(elementSize));
            int32_t j = i;
            while (j >= gap && compare(bytes + size_t(j - gap) * elementSize, held) > 0) {
                memcpy(bytes + size_t(j) * elementSize, bytes + size_t(j - gap) * elementSize, size_t(elementSize));
                j -= gap;
            }
            memcpy(bytes + size_t(j) * elementSize, held, size_t(elementSize));
        }
    }
    if (held != local) {
        free(held);
    }
}

// [SECTION] blits

bool Raster_ClipBlit(int32_t *x, int32_t *y, int32_t *width, int32_t *height, int32_t *sourceX, int32_t *sourceY) {
    const rasterTarget_t &t = rasterTarget;
    // Cutting the left or top moves the source by the same amount: x -3 with width 10 and clip
    // edge 0 becomes x 0, width 7, sourceX + 3. Cuts at the right or bottom only shrink the size.
    if (*x < t.clipMinX) {
        const int32_t cut = t.clipMinX - *x;
        *x = t.clipMinX;
        *width -= cut;
        *sourceX += cut;
    }
    if (*y < t.clipMinY) {
        const int32_t cut = t.clipMinY - *y;
        *y = t.clipMinY;
        *height -= cut;
        *sourceY += cut;
    }
    *width = std::min(*width, t.clipMaxX - *x + 1);
    *height = std::min(*height, t.clipMaxY - *y + 1);
    return *width >= 1 && *height >= 1;
}

namespace {

// Calls mix(source, target) for each pixel left after clipping. Only the target side is clipped,
// so the caller must name a rectangle that lies within the source. A null source draws nothing.
template <typename Mix>
void Blit(int32_t x, int32_t y, int32_t width, int32_t height, const uint32_t *source, int32_t sourceX,
          int32_t sourceY, int32_t sourcePitch, Mix mix) {
    if (!source || !Raster_ClipBlit(&x, &y, &width, &height, &sourceX, &sourceY)) {
        return;
    }
    for (int32_t j = 0; j < height; ++j) {
        const uint32_t *from = source + int64_t(sourceY + j) * sourcePitch + sourceX;
        uint32_t *to = rasterTarget.pixels + rasterTarget.rowTable[y + j] + x;
        for (int32_t i = 0; i < width; ++i) {
            to[i] = mix(from[i], to[i]);
        }
    }
}

}  // namespace

void Raster_BlendBlit(int32_t x, int32_t y, int32_t width, int32_t height, const uint32_t *source, int32_t sourceX,
                      int32_t sourceY, int32_t sourcePitch) {
    Blit(x, y, width, height, source, sourceX, sourceY, sourcePitch, [](uint32_t s, uint32_t d) {
        const int32_t a = Alpha(s);
        return Raster_Lerp(s, d, a, 256 - a);
    });
}

// Only the source's alpha is used and its colour channels are ignored, so one mask can be stamped
// in different colours.
void Raster_StampMask(int32_t x, int32_t y, int32_t width, int32_t height, const uint32_t *source, int32_t sourceX,
                      int32_t sourceY, int32_t sourcePitch, uint32_t colour) {
    Blit(x, y, width, height, source, sourceX, sourceY, sourcePitch, [colour](uint32_t s, uint32_t d) {
        const int32_t a = Alpha(s);
        return Raster_Lerp(colour, d, a, 256 - a);
    });
}
