// The quick-sprite batcher on the real OpenGL driver: 20,000 small textured
// quads a frame (a field of sprites 500 units ahead), drawn through the
// batcher (one vertex-array draw per 250 quads), against the baseline of the
// same run: the same quads drawn one by one in immediate mode. Both end with
// glFinish, so the rasteriser's work is inside the time. Needs a display and
// Mesa's software rasteriser, for example
//   LP_NUM_THREADS=8 xvfb-run -a -s "-screen 0 1280x1024x24" build/release/bench/sprite_batch_bench
#include "bench/bench_ratio.h"
#include "bench/renderer/bench_renderer.h"

#include "renderer/image/tr_image.h"
#include "renderer/shader/tr_shader.h"
#include "renderer/tess/tr_quicksprite.h"
#include "renderer/tess/tr_tess.h"
#include "renderer/tr_local.h"

#include <vector>

namespace {

constexpr int QUADS = 20000;

stageTexture_t bundle;

struct quad_t {
    float corners[4][4];
    uint8_t colour[4];
};
std::vector<quad_t> quads;

bool RendererReady(benchmark::State &state) {
    return BenchRendererReady(state, "sprite_batch_bench", nullptr);
}

// Quads of 6 x 12 units in rows across the view, each its own grey.
void BuildQuads() {
    if (!quads.empty()) {
        return;
    }
    bundle = stageTexture_t{};
    bundle.image[0] = R_WhiteImage();
    bundle.numImageAnimations = 1;
    for (int n = 0; n < QUADS; ++n) {
        const float x = -480 + float(n % 160) * 6, y = -360 + float(n / 160) * 5.76f;
        quad_t q{{{x + 6, y, -500, 0}, {x + 6, y + 12, -500, 0}, {x, y + 12, -500, 0}, {x, y, -500, 0}},
                 {uint8_t(n * 7), uint8_t(n * 13), uint8_t(n * 3), 200}};
        quads.push_back(q);
    }
}

void SetUpView() {
    backEnd.projection2D = false;
    BenchEyeSpaceView();
    dgl.glLoadIdentity();
    dgl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void BM_SpriteBatcherQuads(benchmark::State &state) {
    if (!RendererReady(state)) {
        return;
    }
    BuildQuads();
    R_CopyBackEndSettings();
    for (auto _ : state) {
        SetUpView();
        spriteBatch.Begin(&bundle, 0x65, 0);
        for (const quad_t &q : quads) {
            spriteBatch.AddQuad(q.corners, q.colour);
        }
        spriteBatch.End();
        dgl.glFinish();
    }
    state.counters["quads/s"] = benchmark::Counter(double(state.iterations()) * QUADS, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SpriteBatcherQuads)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImmediateModeQuads(benchmark::State &state) {
    if (!RendererReady(state)) {
        return;
    }
    BuildQuads();
    R_CopyBackEndSettings();
    static const float st[4][2] = {{1, 1}, {1, 0}, {0, 0}, {0, 1}};
    for (auto _ : state) {
        SetUpView();
        RB_BindStageImage(&bundle);
        GL_State(0x65);
        dgl.glDisable(GL_CULL_FACE);
        dgl.glBegin(GL_QUADS);
        for (const quad_t &q : quads) {
            dgl.glColor4ubv(q.colour);
            for (int c = 0; c < 4; ++c) {
                dgl.glTexCoord2fv(st[c]);
                dgl.glVertex3fv(q.corners[c]);
            }
        }
        dgl.glEnd();
        dgl.glFinish();
    }
    state.counters["quads/s"] = benchmark::Counter(double(state.iterations()) * QUADS, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ImmediateModeQuads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
    return BenchMainWithRatios(argc, argv, {{"BM_SpriteBatcherQuads/real_time", "BM_ImmediateModeQuads/real_time"}});
}
