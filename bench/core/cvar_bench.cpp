// Cvar and command lookup with 1000 registered names, against a
// std::unordered_map of the same names in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/print.h"
#include "core/zone.h"
#include "tests/support/service_start.h"

namespace {

constexpr int NAME_COUNT = 1000;

void NoOp() {}
void DiscardPrint(const char *) {}

struct benchNames_t {
    std::vector<std::string> names;      // cvar names, mixed case as typed
    std::vector<std::string> commands;   // command lines "cmdNNN"
    std::unordered_map<std::string, int> map;  // the baseline, keyed by lower case
    std::vector<consoleVar_t *> vars;
};

benchNames_t &Names() {
    static benchNames_t state = [] {
        benchNames_t s;
        Services_StartCore();
        for (int i = 0; i < NAME_COUNT; ++i) {
            std::string name = "bench_Var" + std::to_string(i);
            s.vars.push_back(Cvar_Get(name.c_str(), "0", 0));
            std::string lower = name;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return char(tolower(c)); });
            s.map.emplace(lower, i);
            s.names.push_back(name);
            const std::string cmd = "bench_cmd" + std::to_string(i);
            Cmd_AddCommand(cmd.c_str(), NoOp);
            s.commands.push_back(cmd);
        }
        return s;
    }();
    return state;
}

void BM_CvarGetExisting(benchmark::State &state) {
    benchNames_t &s = Names();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Cvar_Get(s.names[i].c_str(), "0", 0));
        i = (i + 1) % s.names.size();
    }
}
BENCHMARK(BM_CvarGetExisting);

void BM_CvarSetChanging(benchmark::State &state) {
    benchNames_t &s = Names();
    size_t i = 0;
    int flip = 0;
    static const char *const texts[2] = {"1", "2"};
    for (auto _ : state) {
        benchmark::DoNotOptimize(Cvar_SetAsUser(s.names[i].c_str(), texts[flip]));
        if (++i == s.names.size()) {
            i = 0;
            flip ^= 1;
        }
    }
}
BENCHMARK(BM_CvarSetChanging);

// The baseline: the same names found in a hash map, after the lower-casing a
// case-insensitive lookup needs.
void BM_UnorderedMapFind(benchmark::State &state) {
    benchNames_t &s = Names();
    size_t i = 0;
    std::string key;
    for (auto _ : state) {
        key = s.names[i];
        std::transform(key.begin(), key.end(), key.begin(),
                       [](unsigned char c) { return char(tolower(c)); });
        benchmark::DoNotOptimize(s.map.find(key));
        i = (i + 1) % s.names.size();
    }
}
BENCHMARK(BM_UnorderedMapFind);

// Command lookup as a typed line runs it; the recently run command moves to
// the front, so a spread of names measures the list walk.
void BM_CommandLookupSpread(benchmark::State &state) {
    benchNames_t &s = Names();
    size_t i = 0;
    for (auto _ : state) {
        Cmd_RunLine(s.commands[i].c_str());
        i = (i + 397) % s.commands.size();
    }
}
BENCHMARK(BM_CommandLookupSpread);

// The same command again and again: the case the move to the front serves.
void BM_CommandLookupRepeated(benchmark::State &state) {
    benchNames_t &s = Names();
    for (auto _ : state) {
        Cmd_RunLine(s.commands[17].c_str());
    }
}
BENCHMARK(BM_CommandLookupRepeated);

void BM_UnorderedMapCommandFind(benchmark::State &state) {
    benchNames_t &s = Names();
    static std::unordered_map<std::string, void (*)()> table = [&] {
        std::unordered_map<std::string, void (*)()> t;
        for (const auto &c : s.commands) {
            t.emplace(c, NoOp);
        }
        return t;
    }();
    size_t i = 0;
    for (auto _ : state) {
        auto it = table.find(s.commands[i]);
        benchmark::DoNotOptimize(it);
        it->second();
        i = (i + 397) % s.commands.size();
    }
}
BENCHMARK(BM_UnorderedMapCommandFind);

}  // namespace

int main(int argc, char **argv) {
    static char sink[256];
    Com_StartPrintCapture(sink, sizeof(sink), DiscardPrint);  // keeps "Cvar_Set2" noise away
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
