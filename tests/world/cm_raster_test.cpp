// The software rasteriser: every primitive drawn onto a patterned target and
// compared pixel by pixel with a reference that decides each pixel on its own
// (which shape covers it and how many times), for tables of shapes inside,
// across and outside the target.
#include "world/cm_raster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

constexpr int32_t W = 64, H = 48;

// A target whose pixels all differ (so a blend onto the wrong pixel shows),
// with alphas that vary too.
class RasterTest : public ::testing::Test {
protected:
    // The target points straight into this vector's storage, so it must not be reallocated while a
    // target is set. The copy keeps the untouched picture for comparison.
    std::vector<uint32_t> pixels, before;
    // Also called by the tests themselves before each shape, to restore the pattern and the clip
    // rectangle. Resizing to the same size keeps the storage in place.
    void SetUp() override {
        pixels.resize(size_t(W) * H);
        for (int32_t y = 0; y < H; ++y) {
            for (int32_t x = 0; x < W; ++x) {
                pixels[size_t(y) * W + x] = Pattern(x, y);
            }
        }
        before = pixels;
        rasterTarget.pixels = pixels.data();
        ASSERT_TRUE(Raster_SetTarget(W, H, W));
    }
    void TearDown() override {
        // Tests that call this in a loop are followed by the framework's own call, so freeing an
        // already freed target has to be harmless.
        Raster_FreeTarget();
    }
    static uint32_t Pattern(int32_t x, int32_t y) {
        // Each sum stays below 256, so no channel carries into the next, and alpha runs from 64 to
        // 213, never fully opaque. Pixel (1, 2) is 0x4346251d.
        return uint32_t(0x10 + (x * 7 + y * 3) % 200) | uint32_t((0x20 + (x * 5) % 180) << 8) |
               uint32_t((0x30 + (y * 11) % 190) << 16) | uint32_t((0x40 + (x + y) % 150) << 24);
    }
    uint32_t At(int32_t x, int32_t y) const {
        return pixels[size_t(y) * W + x];
    }
    uint32_t Before(int32_t x, int32_t y) const {
        return before[size_t(y) * W + x];
    }
    // Compares every pixel with expect(x, y, old pixel); reports the first few misses.
    void ExpectEveryPixel(const std::function<uint32_t(int32_t, int32_t, uint32_t)> &expect, const char *what) {
        int misses = 0;
        for (int32_t y = 0; y < H; ++y) {
            for (int32_t x = 0; x < W; ++x) {
                const uint32_t want = expect(x, y, Before(x, y));
                // The counter rises only on a mismatch, because the comparison comes first. Five
                // misses are printed, but the total goes on counting for the check at the end.
                if (At(x, y) != want && ++misses <= 5) {
                    ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") is " << std::hex << At(x, y)
                                  << ", expected " << want;
                }
            }
        }
        EXPECT_EQ(misses, 0) << what;
    }
};

// Blends the colour onto a pixel the given number of times, weighted by its alpha out of 256.
// Alpha 255 therefore still leaves 1/256 of the old pixel, which is why plain opaque writes are
// expected separately. Zero times returns the pixel unchanged.
uint32_t BlendTimes(uint32_t colour, uint32_t pixel, int times) {
    const int32_t a = int32_t(colour >> 24);
    for (int i = 0; i < times; ++i) {
        pixel = Raster_Lerp(colour, pixel, a, 256 - a);
    }
    return pixel;
}

TEST(RasterLerpTest, WeighsEachChannelAndKeepsTheSecondAlpha) {
    // Half of 255 is 127.5 and the fraction is dropped, giving 0x7f. The first colour's alpha 0xff
    // has no say in the result; 0x12 stays.
    EXPECT_EQ(Raster_Lerp(0xff000000u, 0x12ffffffu, 128, 128), 0x127f7f7fu);
    // The weights add up to 256, not 255, so a weight of 256 copies the channels exactly.
    EXPECT_EQ(Raster_Lerp(0x00ff0000u, 0x00000000u, 256, 0), 0x00ff0000u);
    // The lowest channel is (0x30 * 64 + 0x60 * 192) / 256 = 84, or 0x54.
    EXPECT_EQ(Raster_Lerp(0xaa102030u, 0xbb405060u, 64, 192), 0xbb344454u);
}

TEST_F(RasterTest, SetTargetRefusesSizesThatMakeNoImage) {
    EXPECT_FALSE(Raster_SetTarget(0, 10, 10));
    EXPECT_FALSE(Raster_SetTarget(10, -1, 10));
    // The third argument is the row length in pixels, and 9 cannot hold a row of 10.
    EXPECT_FALSE(Raster_SetTarget(10, 10, 9));
    ASSERT_TRUE(Raster_SetTarget(W, H, W));
    rasterTarget.clipMaxX = 3;
    ASSERT_TRUE(Raster_SetTarget(W, H, W));
    EXPECT_EQ(rasterTarget.clipMaxX, W - 1) << "the clip rectangle is reset even when the size is the same";
    // The table holds the pixel offset at which a row starts, here 47 * 64 = 3008.
    EXPECT_EQ(rasterTarget.rowTable[H - 1], (H - 1) * W);
}

TEST_F(RasterTest, ClipLineCutsToTheRectangle) {
    // A 512-wide target first, then this one.
    std::vector<uint32_t> big(512 * 512);
    rasterTarget.pixels = big.data();
    ASSERT_TRUE(Raster_SetTarget(512, 512, 512));
    int32_t x0 = -10, y0 = 5, x1 = 10, y1 = 5;
    ASSERT_TRUE(Raster_ClipLine(&x0, &y0, &x1, &y1));
    EXPECT_EQ(x0, 0);
    EXPECT_EQ(y0, 5);
    EXPECT_EQ(x1, 10);
    rasterTarget.pixels = pixels.data();
    ASSERT_TRUE(Raster_SetTarget(W, H, W));

    // The hard case to reject is (-30, 20) to (10, -30): one end is left of the target and the
    // other above it, so no single side rules the line out. At x = 0 the line is at y = -17.5,
    // already outside.
    struct {
        int32_t x0, y0, x1, y1;
        bool kept;
    } cases[] = {
        {5, 5, 20, 30, true},       // inside
        {-20, -20, -1, 40, false},  // wholly left
        {70, 0, 90, 47, false},     // wholly right
        {-10, 60, 80, 60, false},   // wholly below
        {-10, 10, 100, 10, true},   // across both sides
        {20, -5, 20, 100, true},    // across top and bottom
        {-16, -16, 80, 80, true},   // a diagonal through two corners
        {-10, 50, 10, 30, true},    // both ends outside, on different edges
        {-30, 20, 10, -30, false},  // both ends outside, missing the corner
        {70, 20, 70, 20, false},    // a point outside
        {6, 7, 6, 7, true},         // a point inside
    };
    for (const auto &c : cases) {
        // The clipper moves the ends in place, so it works on copies and the originals remain for
        // the checks below.
        int32_t a = c.x0, b = c.y0, d = c.x1, e = c.y1;
        const bool kept = Raster_ClipLine(&a, &b, &d, &e);
        ASSERT_EQ(kept, c.kept) << c.x0 << "," << c.y0 << " - " << c.x1 << "," << c.y1;
        if (!kept) {
            continue;
        }
        for (auto [px, py] : {std::pair{a, b}, std::pair{d, e}}) {
            EXPECT_TRUE(px >= 0 && px < W && py >= 0 && py < H) << px << "," << py;
            if (c.x0 != c.x1 || c.y0 != c.y1) {
                // The cut ends lie on the original line, within rounding.
                const double cross = double(px - c.x0) * (c.y1 - c.y0) - double(py - c.y0) * (c.x1 - c.x0);
                EXPECT_LE(std::abs(cross) / std::hypot(double(c.x1 - c.x0), double(c.y1 - c.y0)), 1.0)
                    << px << "," << py;
            }
        }
        const bool inside = c.x0 >= 0 && c.x0 < W && c.y0 >= 0 && c.y0 < H;
        if (inside) {
            EXPECT_EQ(a, c.x0);
            EXPECT_EQ(b, c.y0) << "an end inside stays where it is";
        }
    }
    int32_t a = -10, b = 10, d = 100, e = 10;
    ASSERT_TRUE(Raster_ClipLine(&a, &b, &d, &e));
    // The right edge is inclusive: the line is cut to 63, the last column, and not to 64.
    EXPECT_EQ(a, 0);
    EXPECT_EQ(d, W - 1);
}

// Bresenham decided per pixel: on an x-major line the pixel at offset i along
// x sits at minor offset floor((2 i s + l) / 2l), rounding halves away from the start.
int BresenhamHits(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x, int32_t y) {
    const int32_t dx = x1 - x0, dy = y1 - y0;
    const int32_t l = std::max(std::abs(dx), std::abs(dy)), s = std::min(std::abs(dx), std::abs(dy));
    const bool xMajor = std::abs(dx) >= std::abs(dy);
    // Offsets are measured from the start and turned positive along the line's direction, so one
    // formula serves all eight octants.
    const int32_t major = xMajor ? (x - x0) * (dx < 0 ? -1 : 1) : (y - y0) * (dy < 0 ? -1 : 1);
    const int32_t minor = xMajor ? (y - y0) * (dy < 0 ? -1 : 1) : (x - x0) * (dx < 0 ? -1 : 1);
    if (major < 0 || major > l) {
        return 0;
    }
    // A line of one point has l = 0 and would divide by zero; its only pixel has minor offset 0.
    const int32_t want = l ? (2 * major * s + l) / (2 * l) : 0;
    return minor == want ? 1 : 0;
}

TEST_F(RasterTest, BlendLineMatchesBresenhamPerPixel) {
    struct {
        int32_t x0, y0, x1, y1;
        uint32_t colour;
    } lines[] = {
        {3, 4, 40, 11, 0x80ff0000u},   {40, 11, 3, 4, 0x80ff0000u},    {10, 2, 14, 45, 0x4000ff00u},
        {14, 45, 10, 2, 0xc00000ffu},  {5, 40, 45, 0, 0x60808080u},    {2, 2, 2, 2, 0x80ffffffu},  // a point
        {0, 20, 63, 20, 0x7f102030u},  {30, 0, 30, 47, 0xfe405060u},   {8, 8, 28, 28, 0xff00ff00u},  // opaque diagonal
        {60, 3, 6, 44, 0xff123456u},
    };
    for (const auto &line : lines) {
        SetUp();
        Raster_BlendLine(line.x0, line.y0, line.x1, line.y1, line.colour);
        ExpectEveryPixel(
            [&](int32_t x, int32_t y, uint32_t old) {
                return BlendTimes(line.colour, old, BresenhamHits(line.x0, line.y0, line.x1, line.y1, x, y));
            },
            "blended line");
        TearDown();
    }
}

TEST_F(RasterTest, OpaqueStraightLinesWriteTheColourAlphaIncluded) {
    Raster_BlendLine(20, 5, 4, 5, 0xff112233u);
    Raster_BlendLine(30, 40, 30, 9, 0xff445566u);
    Raster_BlendLine(2, 30, 12, 30, 0xfe778899u);
    // The three lines do not cross, so the order of the tests in this lambda does not matter and
    // no pixel needs two results.
    ExpectEveryPixel(
        [](int32_t x, int32_t y, uint32_t old) -> uint32_t {
            if (y == 5 && x >= 4 && x <= 20) {
                return 0xff112233u;
            }
            if (x == 30 && y >= 9 && y <= 40) {
                return 0xff445566u;
            }
            if (y == 30 && x >= 2 && x <= 12) {
                return BlendTimes(0xfe778899u, old, 1);  // alpha 254: blended, the pixel's alpha kept
            }
            return old;
        },
        "straight lines");
    EXPECT_EQ(At(7, 30) >> 24, Before(7, 30) >> 24);
}

// Wu's line decided per pixel: the pixel's step along the major axis gives
// the accumulated fraction, which gives the pixel pair and its weights.
uint32_t SmoothReference(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour, int32_t x, int32_t y,
                         uint32_t old) {
    // The line is always taken from top to bottom, so only x can run backwards and a line drawn
    // from either end gives the same pixels.
    if (y0 > y1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    const auto blend = [&](uint32_t pixel, uint32_t c) {
        const int32_t a = int32_t(colour >> 24);
        return Raster_Lerp(c, pixel, a, 256 - a);
    };
    // Coverage comes first, then alpha: the colour is mixed into the pixel by its share of the
    // pair, and that mix is blended with the line's own alpha. At weight 128 and alpha 128 about a
    // quarter of the colour arrives.
    const auto mix = [&](uint32_t pixel, int32_t weight) {
        return blend(pixel, Raster_Lerp(pixel, colour, 256 - weight, weight));
    };
    // The ends are blended once at full coverage, whatever the slope. This also settles a line of
    // a single point.
    if ((x == x0 && y == y0) || (x == x1 && y == y1)) {
        return blend(old, colour);
    }
    const int32_t sx = x1 < x0 ? -1 : 1;
    const int32_t dx = std::abs(x1 - x0), dy = y1 - y0;
    // Level, upright and exactly diagonal lines pass through pixel centres, so they need no pairs.
    // The ends are already dealt with, hence the range from 1 to one before the last.
    if (!dx || !dy || dx == dy) {
        const int32_t stepX = dx ? sx : 0, stepY = dy ? 1 : 0;
        const int32_t n = dx ? (x - x0) * sx : y - y0;
        const bool on = n >= 1 && n < std::max(dx, dy) && x == x0 + stepX * n && y == y0 + stepY * n;
        return on ? blend(old, colour) : old;
    }
    const bool yMajor = dy > dx;
    const int32_t major = yMajor ? dy : dx, minor = yMajor ? dx : dy;
    // The minor step per major pixel as a 16-bit fraction. The major side is strictly longer here,
    // so it stays below 65536: 7 over 37 gives 12398.
    const uint32_t adjust = uint32_t((uint64_t(minor) << 16) / uint64_t(major));
    const int32_t n = yMajor ? y - y0 : (x - x0) * sx;
    if (n < 1 || n > major - 1) {
        return old;
    }
    // Multiplying replaces adding the fraction pixel by pixel; whole parts are steps already taken
    // and the top 8 fraction bits are the weight. With 12398 and n = 6 the total is 74388: one
    // step and w = 34, so the main pixel gets 222 and its neighbour 34.
    const uint64_t total = uint64_t(adjust) * uint64_t(n);
    const int32_t steps = int32_t(total >> 16);
    const int32_t w = int32_t((total & 0xffff) >> 8);
    const int32_t mainMinor = yMajor ? x0 + sx * steps : y0 + steps;
    const int32_t pixelMinor = yMajor ? x : y;
    // The neighbour lies further along the minor direction, which can be to the left when y is the
    // major axis but is always downwards otherwise.
    const int32_t next = yMajor ? mainMinor + sx : mainMinor + 1;
    if (pixelMinor == mainMinor) {
        return mix(old, 256 - w);
    }
    if (pixelMinor == next) {
        return mix(old, w);
    }
    return old;
}

TEST_F(RasterTest, SmoothLineMatchesWuPerPixel) {
    struct {
        int32_t x0, y0, x1, y1;
    } lines[] = {
        {3, 4, 40, 11},  {40, 11, 3, 4},  {10, 2, 14, 45}, {14, 45, 10, 2}, {50, 5, 8, 30},
        {8, 30, 50, 5},  {5, 40, 45, 0},  {0, 20, 63, 20}, {30, 0, 30, 47}, {8, 8, 28, 28},
        {28, 8, 8, 28},  {6, 6, 6, 6},    {1, 1, 62, 2},
    };
    // The first colour is opaque and the second about half transparent. Both go through the same
    // blend, so an opaque smooth line keeps 1/256 of the old pixel too.
    for (uint32_t colour : {0xffc08040u, 0x80ff00ffu}) {
        for (const auto &line : lines) {
            SetUp();
            Raster_SmoothLine(line.x0, line.y0, line.x1, line.y1, colour);
            ExpectEveryPixel(
                [&](int32_t x, int32_t y, uint32_t old) {
                    return SmoothReference(line.x0, line.y0, line.x1, line.y1, colour, x, y, old);
                },
                "smooth line");
            TearDown();
        }
    }
}

TEST_F(RasterTest, RectOutlinesClipAndBlendTheirCornersTwice) {
    struct {
        int32_t x, y, w, h;
    } rects[] = {
        {10, 10, 3, 3},     // the wall square: corners twice, centre untouched
        {-5, 20, 20, 10},   // across the left edge
        {50, 40, 30, 30},   // across the right and bottom edges
        {70, 5, 4, 4},      // wholly outside
        {5, 5, 1, 6},       // one column: both sides on the same pixels
        {5, 5, 0, 6},       // empty
    };
    const uint32_t colour = 0x800000c0u;
    for (const auto &r : rects) {
        SetUp();
        Raster_RectOutline(r.x, r.y, r.w, r.h, colour);
        ExpectEveryPixel(
            [&](int32_t x, int32_t y, uint32_t old) {
                if (r.w < 1 || r.h < 1) {
                    return old;
                }
                // The far edges are inclusive and taken from the rectangle before clipping. A side
                // that falls outside the target must vanish, not be drawn along the target's
                // border.
                const int32_t right = r.x + r.w - 1, bottom = r.y + r.h - 1;
                const bool inX = x >= r.x && x <= right, inY = y >= r.y && y <= bottom;
                // The sides are four full-length lines, so corners belong to two of them. With a
                // width of 1 the left and right sides coincide: inner pixels are blended twice and
                // the two ends three times.
                const int times = (inX && y == r.y) + (inX && y == bottom) + (inY && x == r.x) + (inY && x == right);
                return BlendTimes(colour, old, times);
            },
            "rectangle outline");
        TearDown();
    }
}

// The circle's quadrant as a path of pixels from (0, r) to (r, 0): each step
// goes right, down or diagonally to whichever neighbour has the smallest
// |x^2 + y^2 - r^2| (right only while the diagonal lies inside the circle,
// down only while it lies outside; a tie goes right, or else diagonally).
std::vector<std::pair<int32_t, int32_t>> QuadrantPath(int32_t r) {
    const auto error = [r](int64_t x, int64_t y) { return std::llabs(x * x + y * y - int64_t(r) * r); };
    std::vector<std::pair<int32_t, int32_t>> path;
    int32_t x = 0, y = r;
    // The path ends when a step takes y below 0, so row 0 is still included.
    while (y >= 0) {
        path.push_back({x, y});
        const int64_t diagonalSigned = int64_t(x + 1) * (x + 1) + int64_t(y - 1) * (y - 1) - int64_t(r) * r;
        const int64_t diagonal = std::llabs(diagonalSigned);
        if (diagonalSigned < 0 && error(x + 1, y) <= diagonal) {
            ++x;
        } else if (diagonalSigned > 0 && error(x, y - 1) < diagonal) {
            --y;
        } else {
            ++x;
            --y;
        }
    }
    return path;
}

TEST_F(RasterTest, CirclesFillAndOutlineTheirRows) {
    struct {
        int32_t cx, cy, r;
        uint32_t outline, fill;
    } circles[] = {
        {20, 20, 3, 0xff0000c0u, 0},             // the marker: ring only
        {20, 20, 3, 0, 0xff00c000u},             // fill only (outline alpha 0)
        {30, 24, 10, 0xffffffffu, 0x80102030u},  // both
        {2, 3, 7, 0xff808080u, 0x60ff0000u},     // across the top-left corner
        {60, 45, 9, 0xff00ff00u, 0xc0000000u},   // across the bottom-right corner
        {100, 10, 5, 0xffffffffu, 0xffffffffu},  // wholly outside
        {30, 30, 1, 0xff123456u, 0x80654321u},
        {30, 30, 0, 0xff123456u, 0xff654321u},   // radius 0: nothing
        {32, 24, 21, 0xffabcdefu, 0x40fedcbau},
    };
    for (const auto &c : circles) {
        SetUp();
        Raster_Circle(c.cx, c.cy, c.r, c.outline, c.fill);
        // The fill spans reach the path's last x on each row; the outline is the path mirrored.
        std::vector<int32_t> half(size_t(std::max(c.r, 0)) + 1, -1);
        std::vector<std::pair<int32_t, int32_t>> path = c.r >= 1 ? QuadrantPath(c.r) : decltype(path){};
        for (auto [px, py] : path) {
            half[size_t(py)] = std::max(half[size_t(py)], px);
        }
        ExpectEveryPixel(
            [&](int32_t x, int32_t y, uint32_t old) {
                if (c.r < 1) {
                    return old;
                }
                const int32_t dx = std::abs(x - c.cx), dy = std::abs(y - c.cy);
                uint32_t pixel = old;
                // The row is compared with the radius before it indexes the table, which has only
                // r + 1 entries.
                if ((c.fill >> 24) && dy <= c.r && dx <= half[size_t(dy)]) {
                    // Opaque spans are plain writes.
                    pixel = (c.fill >> 24) == 255 ? c.fill : BlendTimes(c.fill, pixel, 1);
                }
                // Applied after the fill, so the ring replaces the fill beneath it. The outlines
                // in the table have alpha 255 or 0, so the expected result is a plain write.
                if ((c.outline >> 24) && std::find(path.begin(), path.end(), std::pair{dx, dy}) != path.end()) {
                    pixel = c.outline;
                }
                return pixel;
            },
            "circle");
        TearDown();
    }
}

TEST_F(RasterTest, MarkerRingHasSixteenPixelsAndLeavesItsInside) {
    Raster_Circle(20, 20, 3, 0xff0000c0u, 0);
    int ring = 0;
    for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x) {
            // Adds 1 for a changed pixel. The pattern has no alpha of 0xff, so a written ring
            // pixel always differs from the old one.
            ring += At(x, y) != Before(x, y);
        }
    }
    // Mirroring the five path pixels gives 2 for (0, 3), 4 each for (1, 3), (2, 2) and (3, 1), and
    // 2 for (3, 0).
    EXPECT_EQ(ring, 16);
    EXPECT_EQ(At(20, 20), Before(20, 20));
    EXPECT_EQ(At(21, 21), Before(21, 21));
    EXPECT_EQ(At(23, 20), 0xff0000c0u);
}

// A polygon's rows decided one at a time: the edges that cross the row (the
// top end in, the bottom end out, except on the polygon's last row), their x
// in 13-bit fixed point, paired in x order into spans.
bool PolygonCovers(const std::vector<int32_t> &v, int32_t x, int32_t y) {
    const int32_t n = int32_t(v.size() / 2);
    int32_t top = v[1], bottom = v[1];
    for (int32_t i = 0; i < n; ++i) {
        top = std::min(top, v[2 * i + 1]);
        bottom = std::max(bottom, v[2 * i + 1]);
    }
    // A polygon of no height has only level edges, which give no crossings, so it fills nothing.
    if (top == bottom || y < top || y > bottom) {
        return false;
    }
    std::vector<int64_t> xs;
    for (int32_t i = 0; i < n; ++i) {
        int64_t xa = v[2 * i], ya = v[2 * i + 1];
        int64_t xb = v[2 * ((i + 1) % n)], yb = v[2 * ((i + 1) % n) + 1];
        if (ya == yb) {
            continue;
        }
        if (ya > yb) {
            std::swap(xa, xb);
            std::swap(ya, yb);
        }
        // Counting only one end of an edge makes a vertex between a descending pair count once,
        // which keeps the crossings even. The last row swaps the ends, since otherwise no edge
        // would reach it.
        const bool crosses = y < bottom ? (ya <= y && y < yb) : (ya < y && y <= yb);
        if (crosses) {
            // The slope is cut to a whole number of 1/8192 pixels before it is multiplied by the
            // row. Multiplying first would be more exact but could land on another pixel than the
            // stepped slope.
            const int64_t slope = ((xb - xa) * 8192) / (yb - ya);
            xs.push_back(slope * (y - ya) + xa * 8192);
        }
    }
    std::sort(xs.begin(), xs.end());
    for (size_t i = 0; i + 1 < xs.size(); i += 2) {
        // The span begins one pixel right of its left edge. The lower limit of -1 turns into
        // column 0 after the addition, and the end is held to the last column.
        const int64_t start = std::max<int64_t>(xs[i] >> 13, -1) + 1;
        const int64_t end = std::min<int64_t>(xs[i + 1] >> 13, W - 1);
        // The comparison is strict, so a span of one pixel is dropped: row 5 of the same triangle
        // starts and ends at 32 and stays empty.
        if (start < end && x >= start && x <= end) {
            return true;
        }
    }
    return false;
}

TEST_F(RasterTest, PolygonFillMatchesItsRowsPerPixel) {
    const std::vector<std::vector<int32_t>> polygons = {
        {10, 10, 30, 10, 30, 25, 10, 25},                 // rectangle
        {32, 4, 58, 40, 6, 30},                           // triangle
        {20, 20, 15, 15, 30, 20, 15, 25},                 // the player arrow's shape
        {5, 5, 40, 8, 20, 20, 45, 35, 3, 40},             // not convex
        {-20, -10, 30, 5, 10, 60},                        // across the left, top and bottom
        {40, 10, 90, 20, 50, 44},                         // across the right
        {70, 5, 90, 5, 80, 20},                           // wholly outside
        {10, 40, 50, 40, 30, 40},                         // level: nothing
        {8, 30, 12, 2, 16, 30, 20, 2, 24, 30, 28, 2, 32, 30, 36, 2, 40, 30},  // zigzag
    };
    const uint32_t fill = 0x9000c0ffu;
    for (const auto &p : polygons) {
        SetUp();
        Raster_Polygon(int32_t(p.size() / 2), p.data(), 0, fill);
        // A covered pixel is blended exactly once, so spans that overlap or are drawn twice show
        // up as a wrong colour.
        ExpectEveryPixel(
            [&](int32_t x, int32_t y, uint32_t old) { return PolygonCovers(p, x, y) ? BlendTimes(fill, old, 1) : old; },
            "polygon fill");
        TearDown();
    }
}

TEST_F(RasterTest, PolygonOutlineIsItsClippedSmoothEdges) {
    const std::vector<int32_t> p = {20, 20, 15, 15, 30, 20, 15, 25};
    Raster_Polygon(4, p.data(), 0xffffffffu, 0);
    // Copied because the next SetUp repaints the pattern over the picture to be compared.
    std::vector<uint32_t> drawn = pixels;
    SetUp();
    for (int i = 0; i < 4; ++i) {
        // Edges are drawn in vertex order, the last one closing the shape. The order matters, as
        // shared vertices are blended by both of their edges.
        Raster_SmoothLine(p[2 * i], p[2 * i + 1], p[2 * ((i + 1) % 4)], p[2 * ((i + 1) % 4) + 1], 0xffffffffu);
    }
    EXPECT_EQ(drawn, pixels);
    EXPECT_NE(At(30, 20), Before(30, 20)) << "the tip is drawn";

    // Vertices past 256 or below 1 draw nothing.
    SetUp();
    // All 257 vertices are the point (10, 10), so an outline that was drawn after all would still
    // leave a mark there.
    std::vector<int32_t> many(2 * 257, 10);
    Raster_Polygon(257, many.data(), 0xffffffffu, 0xffffffffu);
    Raster_Polygon(0, many.data(), 0xffffffffu, 0xffffffffu);
    EXPECT_EQ(pixels, before);
}

TEST(RasterSortTest, ShellSortOrdersAnyElementSize) {
    // Covers the empty array and the single element as well as sizes that need many passes.
    for (int count : {0, 1, 2, 9, 10, 40, 200, 1000}) {
        std::vector<int32_t> values(static_cast<size_t>(count));
        uint32_t seed = 12345u + uint32_t(count);
        for (auto &v : values) {
            // Unsigned arithmetic wraps around, so the sequence is the same on every run. Values
            // lie between 0 and 99, so the longer arrays are bound to hold duplicates.
            seed = seed * 1103515245u + 12345u;
            v = int32_t(seed >> 16) % 100;
        }
        std::vector<int32_t> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        // The comparison answers 1 only when the first element belongs after the second, and 0
        // otherwise, equal elements included. It is not the three-way result that qsort expects.
        Raster_ShellSort(values.data(), count, sizeof(int32_t), [](const void *a, const void *b) {
            return *static_cast<const int32_t *>(a) > *static_cast<const int32_t *>(b) ? 1 : 0;
        });
        EXPECT_EQ(values, sorted) << count;
    }
    struct wide_t {
        int32_t key;
        char payload[96];
    };
    std::vector<wide_t> wide(50);
    for (int i = 0; i < 50; ++i) {
        // 37 and 50 share no factor, so the keys are the numbers 0 to 49 once each in mixed order,
        // and after sorting key i must stand at index i.
        wide[size_t(i)].key = (i * 37) % 50;
        snprintf(wide[size_t(i)].payload, sizeof(wide[size_t(i)].payload), "%d", wide[size_t(i)].key);
    }
    Raster_ShellSort(wide.data(), 50, sizeof(wide_t), [](const void *a, const void *b) {
        return static_cast<const wide_t *>(a)->key > static_cast<const wide_t *>(b)->key ? 1 : 0;
    });
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(wide[size_t(i)].key, i);
        EXPECT_EQ(atoi(wide[size_t(i)].payload), i) << "elements move whole";
    }
}

TEST_F(RasterTest, BlitsBlendPerPixelInsideTheClip) {
    constexpr int32_t SW = 20, SH = 16;
    std::vector<uint32_t> source(size_t(SW) * SH);
    for (int32_t y = 0; y < SH; ++y) {
        for (int32_t x = 0; x < SW; ++x) {
            // Alpha rises along the diagonals and wraps at 256: x + y = 20 gives 260, stored as 4.
            // The blits thus meet transparent, faint and strong pixels.
            source[size_t(y) * SW + x] = uint32_t((x * 12) & 0xff) | uint32_t((y * 15) << 8) | 0x00330000u |
                                         uint32_t(((x + y) * 13) & 0xff) << 24;
        }
    }
    struct {
        int32_t x, y, w, h, sx, sy;
    } blits[] = {
        {5, 6, 12, 8, 2, 3},     // inside
        {-4, -3, 12, 10, 1, 2},  // across the top-left corner: the source moves with it
        {55, 40, 15, 12, 0, 0},  // across the bottom-right corner
        {64, 10, 5, 5, 0, 0},    // wholly right of the clip
        {10, -20, 5, 5, 0, 0},   // wholly above
        {10, 10, 0, 5, 0, 0},    // empty
    };
    // In a stamp the source supplies only the weight, through its alpha; the colour comes from
    // this value, whose own alpha is not used.
    const uint32_t stamp = 0xff0000c0u;
    for (bool stamping : {false, true}) {
        for (const auto &b : blits) {
            SetUp();
            if (stamping) {
                Raster_StampMask(b.x, b.y, b.w, b.h, source.data(), b.sx, b.sy, SW, stamp);
            } else {
                Raster_BlendBlit(b.x, b.y, b.w, b.h, source.data(), b.sx, b.sy, SW);
            }
            ExpectEveryPixel(
                [&](int32_t x, int32_t y, uint32_t old) {
                    if (x < b.x || x >= b.x + b.w || y < b.y || y >= b.y + b.h) {
                        return old;
                    }
                    // The source position follows from the rectangle before clipping. For the blit
                    // at (-4, -3) from (1, 2), target pixel (0, 0) reads source pixel (5, 5).
                    const uint32_t s = source[size_t(b.sy + y - b.y) * SW + size_t(b.sx + x - b.x)];
                    const int32_t a = int32_t(s >> 24);
                    return Raster_Lerp(stamping ? stamp : s, old, a, 256 - a);
                },
                stamping ? "stamp" : "blit");
            TearDown();
        }
    }
}

TEST_F(RasterTest, ClipBlitReportsWhatRemains) {
    int32_t x = -3, y = 45, w = 10, h = 10, sx = 1, sy = 2;
    // Three columns are cut on the left, so the source x moves from 1 to 4 and 7 columns remain.
    // Only rows 45 to 47 fit, but a cut at the bottom leaves the source y alone.
    ASSERT_TRUE(Raster_ClipBlit(&x, &y, &w, &h, &sx, &sy));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(w, 7);
    EXPECT_EQ(sx, 4);
    EXPECT_EQ(h, 3);
    EXPECT_EQ(sy, 2);
    // The other values are still those the first call left behind; column 70 alone is enough to
    // leave nothing.
    x = 70;
    w = 5;
    EXPECT_FALSE(Raster_ClipBlit(&x, &y, &w, &h, &sx, &sy));
}

TEST_F(RasterTest, SetAlphaRowsTouchesOnlyAlphaOfItsRows) {
    // Both row limits are inclusive. The next two calls reach past the top and the bottom, and
    // only row 0 and the last row may change.
    Raster_SetAlphaRows(0x12, 3, 5);
    Raster_SetAlphaRows(0x34, -10, 0);
    Raster_SetAlphaRows(0x56, H - 1, H + 10);
    ExpectEveryPixel(
        [](int32_t, int32_t y, uint32_t old) {
            const uint32_t colour = old & 0x00ffffffu;
            if (y >= 3 && y <= 5) {
                return colour | 0x12000000u;
            }
            if (y == 0) {
                return colour | 0x34000000u;
            }
            if (y == H - 1) {
                return colour | 0x56000000u;
            }
            return old;
        },
        "alpha rows");
}

}  // namespace
