// Reading shader scripts: every definition of a 2 MB script folder's worth of
// text parsed into the scratch records, against the plain tokenizer pass over
// the same text in the same run.
#include "bench/bench_ratio.h"
#include "core/str.h"
#include "renderer/shader/tr_shader_parse.h"
#include "tests/support/service_start.h"
// The renderer over the recording driver, built into this program directly.
#include "tests/support/recording_renderer.h"

#include <string>
#include <vector>

namespace {

void StartRenderer() {
    Services_StartForMaps();
    RecordingRenderer_Restart();
}

// About 2 MB of definitions of the kinds a game's scripts hold.
const std::string &ScriptText(std::vector<size_t> *starts) {
    static std::string text;
    static std::vector<size_t> offsets;
    if (text.empty()) {
        for (int i = 0; text.size() < (2u << 20); ++i) {
            offsets.push_back(text.size());
            text += "textures/bench/s" + std::to_string(i) +
                    "\n{\n\tqer_editorimage textures/bench/s.tga\n\tsurfaceparm nonsolid\n\tcull none\n"
                    "\tdeformVertexes wave 100 sin 0 2 0 0.5\n\t{\n\t\tmap $whiteimage\n\t\tblendfunc GL_ONE GL_ONE\n"
                    "\t\trgbGen wave sin 0.5 0.5 0 1\n\t\ttcMod scroll 0.1 0.2\n\t\ttcMod scale 2 2\n\t}\n"
                    "\t{\n\t\tmap $lightmap\n\t\tblendfunc filter\n\t\ttcGen lightmap\n\t}\n}\n";
        }
    }
    *starts = offsets;
    return text;
}

void BM_ParseShaderScripts(benchmark::State &state) {
    Services_Once(StartRenderer);
    std::vector<size_t> starts;
    const std::string &text = ScriptText(&starts);
    for (auto _ : state) {
        int ok = 0;
        for (size_t start : starts) {
            const char *cursor = text.c_str() + start;
            R_ClearScratchShader(Util_ParseNextToken(&cursor));
            ok += R_ParseShaderText(&cursor) ? 1 : 0;
        }
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ParseShaderScripts)->Unit(benchmark::kMillisecond);

void BM_PlainTokenizerPass(benchmark::State &state) {
    std::vector<size_t> starts;
    const std::string &text = ScriptText(&starts);
    for (auto _ : state) {
        size_t tokens = 0;
        const char *cursor = text.c_str();
        while (cursor) {
            const char *token = Util_ParseNextToken(&cursor);
            tokens += token[0] != '\0';
        }
        benchmark::DoNotOptimize(tokens);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_PlainTokenizerPass)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    return BenchMainWithRatios(argc, argv, {{"BM_ParseShaderScripts", "BM_PlainTokenizerPass"}});
}
