// Parse speed of the text parser on a generated 10 MB data file, against a
// plain tokenizer pass over the same bytes (split at blanks, copy each token)
// in the same run. The ratio of the two throughputs is what to compare
// between runs (goal: within 3 times); the parser's own tokenizer alone is
// shown as well.
#include "bench/plain_tokenizer.h"
#include "core/text_parser.h"

#include "bench/bench_ratio.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

// Groups in the shape of the data files: a name, a dozen pairs, a bracketed
// list, two subgroups, comments; names repeat across groups as keys do.
const std::string &DataFile() {
    static const std::string text = [] {
        static const char *keys[] = {"origin", "angles", "model", "shader", "health",
                                     "speed", "wait", "target", "targetname", "spawnflags",
                                     "sound", "light"};
        std::string out;
        out.reserve(10 * 1024 * 1024 + 4096);
        char line[256];
        for (int g = 0; out.size() < size_t(10) * 1024 * 1024; ++g) {
            snprintf(line, sizeof line, "// entity %d\nentity_%06d\n{\n", g, g);
            out += line;
            for (int k = 0; k < 12; ++k) {
                snprintf(line, sizeof line, "\t%s\t\t%d %d %d\n", keys[k], g, k * 17, g % 97);
                out += line;
            }
            out += "\tdescription\n\t[\n";
            for (int l = 0; l < 5; ++l) {
                snprintf(line, sizeof line, "\t\tline %d of the text for entity %d\n", l, g);
                out += line;
            }
            out += "\t]\n";
            for (int s = 0; s < 2; ++s) {
                snprintf(line, sizeof line, "\tpart%d\n\t{\n", s);
                out += line;
                for (int k = 0; k < 4; ++k) {
                    snprintf(line, sizeof line, "\t\t%s\t\t/* value */ %d\n", keys[(k + s) % 12],
                             k + g);
                    out += line;
                }
                out += "\t}\n";
            }
            out += "}\n";
        }
        return out;
    }();
    return text;
}


// The parser's tokenizer alone, word by word.
void BM_ReadTokenPass(benchmark::State &state) {
    const std::string &text = DataFile();
    for (auto _ : state) {
        const char *cursor = text.c_str();
        size_t tokens = 0;
        while (cursor) {
            TP_ReadToken(&cursor, true, false);
            ++tokens;
        }
        benchmark::DoNotOptimize(tokens);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ReadTokenPass)->Unit(benchmark::kMillisecond);

// The baseline: split at bytes up to ' ' and copy each token into a buffer.
void BM_PlainTokenizerBaseline(benchmark::State &state) {
    const std::string &text = DataFile();
    for (auto _ : state) {
        benchmark::DoNotOptimize(PlainTokenizerPass(text));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_PlainTokenizerBaseline)->Unit(benchmark::kMillisecond);

void BM_ParseDataFile(benchmark::State &state) {
    const std::string &text = DataFile();
    textParser_t parser;
    TextParser_Construct(&parser);
    for (auto _ : state) {
        const char *cursor = text.c_str();
        const bool ok = TextParser_Parse(&parser, &cursor, true, false);
        benchmark::DoNotOptimize(ok);
        if (!ok) {
            state.SkipWithError("parse failed");
            break;
        }
    }
    TextParser_Destruct(&parser);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ParseDataFile)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    return BenchMainWithRatios(argc, argv, {{"BM_ParseDataFile", "BM_PlainTokenizerBaseline"},
                                            {"BM_ReadTokenPass", "BM_PlainTokenizerBaseline"}});
}
