// The software rasteriser on the automap's 512 x 512 target: filled polygons
// (the active-edge walk) against a plain scanline fill that intersects every
// edge with every row, and antialiased lines (Wu's 16-bit accumulator)
// against a plain floating-point Wu line, on the same shapes in the same run.
// Rates are items per second; the ratios are our time over the reference's.
#include <benchmark/benchmark.h>

#include "bench/bench_ratio.h"
#include "world/cm_raster.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

// Draws fixed sets of random polygons and lines into one shared pixel buffer, once with the
// rasteriser and once with a simple reference. The shapes are built before main runs, so their
// cost is never timed. The rasteriser reaches the buffer through rasterTarget, which Target() must
// set first, while the references write to pixels directly. Nothing clears the buffer between
// passes, so each blend starts from what earlier ones left.
constexpr int32_t kSize = 512;
constexpr int kShapes = 256;

std::vector<uint32_t> pixels(size_t(kSize) * kSize, 0xff404040u);

void Target() {
    rasterTarget.pixels = pixels.data();
    Raster_SetTarget(kSize, kSize, kSize);
}

// Star-shaped polygons of 5 to 12 vertices, some reaching past the edges.
std::vector<std::vector<int32_t>> Polygons() {
    // The fixed seed gives the same polygons in every benchmark of a run.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> centre(-20.0f, kSize + 20.0f), radius(10.0f, 90.0f);
    std::uniform_int_distribution<int> count(5, 12);
    std::vector<std::vector<int32_t>> out;
    for (int i = 0; i < kShapes; ++i) {
        const float cx = centre(rng), cy = centre(rng);
        const int n = count(rng);
        std::vector<int32_t> v;
        for (int k = 0; k < n; ++k) {
            // Angles grow evenly while each radius is drawn anew, so outlines may be concave. With
            // n = 8, k = 2 is a quarter turn and lands at about (cx, cy + r).
            const float a = 6.2831853f * float(k) / float(n);
            const float r = radius(rng);
            v.push_back(int32_t(cx + r * std::cos(a)));
            v.push_back(int32_t(cy + r * std::sin(a)));
        }
        out.push_back(v);
    }
    return out;
}

struct segment_t {
    int32_t x0, y0, x1, y1;
};

// Lines of every slope inside the target.
std::vector<segment_t> Lines() {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int32_t> p(0, kSize - 1);
    std::vector<segment_t> out;
    for (int i = 0; i < kShapes * 4; ++i) {
        // A braced list is evaluated left to right, so the four draws fill x0, y0, x1, y1 in that
        // order.
        out.push_back({p(rng), p(rng), p(rng), p(rng)});
    }
    return out;
}

const std::vector<std::vector<int32_t>> kPolygons = Polygons();
const std::vector<segment_t> kLines = Lines();

// The reference fill: every row meets every edge (half-open in y), the
// crossings are sorted and filled pairwise, blended like the rasteriser's spans.
void ScanlineFill(const std::vector<int32_t> &v, uint32_t colour) {
    const int32_t n = int32_t(v.size() / 2);
    // These starting values leave the row loop empty when there are no vertices.
    int32_t top = kSize, bottom = -1;
    for (int32_t i = 0; i < n; ++i) {
        top = std::min(top, v[2 * i + 1]);
        bottom = std::max(bottom, v[2 * i + 1]);
    }
    top = std::max(top, 0);
    bottom = std::min(bottom, kSize - 1);
    const int32_t a = int32_t(colour >> 24);
    std::vector<float> xs;
    for (int32_t y = top; y <= bottom; ++y) {
        xs.clear();
        for (int32_t i = 0; i < n; ++i) {
            const float x0 = float(v[2 * i]), y0 = float(v[2 * i + 1]);
            const float x1 = float(v[2 * ((i + 1) % n)]), y1 = float(v[2 * ((i + 1) % n) + 1]);
            // An edge from y 10 to 20 owns rows 10 to 19, and one going on to 30 starts at 20, so
            // their shared vertex counts once. A horizontal edge fails both tests, which also
            // keeps the division below from meeting zero.
            if ((y0 <= float(y) && float(y) < y1) || (y1 <= float(y) && float(y) < y0)) {
                xs.push_back(x0 + (float(y) - y0) * (x1 - x0) / (y1 - y0));
            }
        }
        // Crossings arrive in edge order; only once sorted does each pair bound an inside stretch.
        std::sort(xs.begin(), xs.end());
        uint32_t *row = pixels.data() + size_t(y) * kSize;
        for (size_t k = 0; k + 1 < xs.size(); k += 2) {
            // The left crossing's pixel is left out and the right one's kept: 10.0 and 14.5 fill
            // 11 to 14, and a span starting at 14.5 goes on at 15 without blending a pixel twice.
            const int32_t from = std::max(0, int32_t(xs[k]) + 1), to = std::min(kSize - 1, int32_t(xs[k + 1]));
            for (int32_t x = from; x <= to; ++x) {
                row[x] = Raster_Lerp(colour, row[x], a, 256 - a);
            }
        }
    }
}

// The reference antialiased line: Wu's method with a float intercept.
void FloatWuLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour) {
    // Swapping the axes of steep lines keeps the gradient within -1 to 1, so one step in x never
    // skips a row; plot swaps back.
    const bool steep = std::abs(y1 - y0) > std::abs(x1 - x0);
    if (steep) {
        std::swap(x0, y0);
        std::swap(x1, y1);
    }
    if (x0 > x1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    // After the steep swap, equal x values mean both ends are the same point, and the loop then
    // draws a single step.
    const float gradient = x1 == x0 ? 0.0f : float(y1 - y0) / float(x1 - x0);
    float y = float(y0);
    const auto plot = [&](int32_t px, int32_t py, float coverage) {
        if (steep) {
            std::swap(px, py);
        }
        // Needed even for lines inside the target: at y = 511 the second pixel of the pair falls
        // on row 512.
        if (px < 0 || py < 0 || px >= kSize || py >= kSize) {
            return;
        }
        uint32_t &p = pixels[size_t(py) * kSize + px];
        const int32_t w = int32_t(coverage * 256.0f);
        p = Raster_Lerp(colour, p, w, 256 - w);
    };
    for (int32_t x = x0; x <= x1; ++x, y += gradient) {
        // The two pixels share the full weight: y = 3.25 gives row 3 a coverage of 0.75 (192 of
        // 256) and row 4 the other 0.25 (64).
        const int32_t base = int32_t(std::floor(y));
        const float fraction = y - float(base);
        plot(x, base, 1.0f - fraction);
        plot(x, base + 1, fraction);
    }
}

void BM_PolygonFill(benchmark::State &state) {
    Target();
    for (auto _ : state) {
        for (const auto &p : kPolygons) {
            Raster_Polygon(int32_t(p.size() / 2), p.data(), 0, 0x80c08040u);
        }
        benchmark::DoNotOptimize(pixels.data());
    }
    // One iteration draws the whole set, so it counts as 256 items.
    state.SetItemsProcessed(int64_t(state.iterations()) * kShapes);
}

void BM_PolygonFillScanlineReference(benchmark::State &state) {
    for (auto _ : state) {
        for (const auto &p : kPolygons) {
            ScanlineFill(p, 0x80c08040u);
        }
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kShapes);
}

void BM_SmoothLine(benchmark::State &state) {
    Target();
    for (auto _ : state) {
        for (const segment_t &s : kLines) {
            Raster_SmoothLine(s.x0, s.y0, s.x1, s.y1, 0xc0ffffffu);
        }
        benchmark::DoNotOptimize(pixels.data());
    }
    // The line set holds 256 * 4 = 1024 segments, all drawn in each iteration.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kLines.size()));
}

void BM_SmoothLineFloatReference(benchmark::State &state) {
    for (auto _ : state) {
        for (const segment_t &s : kLines) {
            FloatWuLine(s.x0, s.y0, s.x1, s.y1, 0xc0ffffffu);
        }
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kLines.size()));
}

}  // namespace

BENCHMARK(BM_PolygonFill);
BENCHMARK(BM_PolygonFillScanlineReference);
BENCHMARK(BM_SmoothLine);
BENCHMARK(BM_SmoothLineFloatReference);

// The pair names must match the registered function names exactly, ours first and the reference
// second.
int main(int argc, char **argv) {
    return BenchMainWithRatios(argc, argv,
                               {{"BM_PolygonFill", "BM_PolygonFillScanlineReference"},
                                {"BM_SmoothLine", "BM_SmoothLineFloatReference"}});
}
