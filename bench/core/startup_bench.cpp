// Start-up of a dedicated server: `dozive +set dedicated 1 +quit`, timed
// from the fork to "--- Common Initialization Complete ---" and to its exit,
// over 20 runs in a fresh game root, with the median of each.
//
// The steps that cost most come from the program's own output: every line is
// stamped as it arrives through the pipe (the console flushes each print),
// and the time between a line and the one before it is the cost of the step
// that ran in between. The lines with the largest median gaps are printed.
//
//   build/release/bench/startup_bench [runs] [path-to-dozive]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef DOZIVE_PROGRAM
#define DOZIVE_PROGRAM "dozive"
#endif
#ifndef DOZIVE_SOURCE_DIR
#define DOZIVE_SOURCE_DIR "."
#endif

namespace {

constexpr double kGoalMs = 50.0;
const char *const kCompleteLine = "--- Common Initialization Complete ---";

double NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

struct runResult_t {
    double completeMs = -1;
    double exitMs = -1;
    int status = -1;
    std::vector<std::pair<std::string, double>> lines;  // line, ms since fork
};

runResult_t RunOnce(const char *program, const char *root) {
    runResult_t result;
    int out[2];
    if (pipe(out) != 0) {
        perror("pipe");
        exit(2);
    }
    const double start = NowMs();
    const pid_t child = fork();
    if (child < 0) {
        perror("fork");
        exit(2);
    }
    if (child == 0) {
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        close(out[1]);
        if (chdir(root) != 0) {
            _exit(126);
        }
        setenv("HOME", root, 1);
        setenv("XDG_DATA_HOME", root, 1);
        setenv("XDG_CONFIG_HOME", root, 1);
        execl(program, program, "+set", "dedicated", "1", "+quit", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(out[0], buffer, sizeof(buffer));
        if (got <= 0) {
            break;
        }
        const double at = NowMs() - start;
        pending.append(buffer, size_t(got));
        size_t newline;
        while ((newline = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            if (result.completeMs < 0 && line.find(kCompleteLine) != std::string::npos) {
                result.completeMs = at;
            }
            result.lines.emplace_back(std::move(line), at);
        }
    }
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    result.exitMs = NowMs() - start;
    result.status = status;
    return result;
}

double Median(std::vector<double> v) {
    if (v.empty()) {
        return -1;
    }
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char **argv) {
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    const char *program = argc > 2 ? argv[2] : DOZIVE_PROGRAM;
    char root[] = "/tmp/dozive_startup_XXXXXX";
    if (!mkdtemp(root)) {
        perror("mkdtemp");
        return 2;
    }

    // The game root holds the shipped default configuration and nothing else.
    const std::string copy = std::string("mkdir -p ") + root + "/base && cp " DOZIVE_SOURCE_DIR
                             "/base/dozive_default.cfg " + root + "/base/";
    if (system(copy.c_str()) != 0) {
        fprintf(stderr, "could not set up the game root %s\n", root);
        return 2;
    }

    std::vector<double> complete, exits;
    // Gap before each line, by the line's place and text, over all runs.
    std::map<std::pair<size_t, std::string>, std::vector<double>> gaps;
    // The first start in the empty root creates the settings store and warms
    // the page cache; it is shown on its own and not counted.
    const runResult_t first = RunOnce(program, root);
    for (int r = 0; r < runs; ++r) {
        const runResult_t run = RunOnce(program, root);
        if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0 || run.completeMs < 0) {
            fprintf(stderr, "run %d: exit status %d, %s\n", r, run.status,
                    run.completeMs < 0 ? "no completion line" : "completion line seen");
            for (const auto &line : run.lines) {
                fprintf(stderr, "  %s\n", line.first.c_str());
            }
            return 1;
        }
        complete.push_back(run.completeMs);
        exits.push_back(run.exitMs);
        double previous = 0;
        for (size_t i = 0; i < run.lines.size(); ++i) {
            const std::string after = i > 0 ? "\"" + run.lines[i - 1].first + "\"" : "the fork";
            gaps[{i, "after " + after + ", before \"" + run.lines[i].first + "\""}].push_back(
                run.lines[i].second - previous);
            previous = run.lines[i].second;
        }
    }
    std::string command = "rm -rf ";
    command += root;
    if (system(command.c_str()) != 0) {
        fprintf(stderr, "could not remove %s\n", root);
    }

    // Starts in a brand-new game root and home each time: the first start a
    // user sees, which creates the settings store.
    std::vector<double> freshComplete;
    for (int r = 0; r < runs; ++r) {
        char fresh[] = "/tmp/dozive_startup_XXXXXX";
        if (!mkdtemp(fresh)) {
            perror("mkdtemp");
            return 2;
        }
        const std::string setUp = std::string("mkdir -p ") + fresh + "/base && cp " DOZIVE_SOURCE_DIR
                                  "/base/dozive_default.cfg " + fresh + "/base/";
        if (system(setUp.c_str()) != 0) {
            fprintf(stderr, "could not set up the game root %s\n", fresh);
            return 2;
        }
        const runResult_t run = RunOnce(program, fresh);
        if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0 || run.completeMs < 0) {
            fprintf(stderr, "brand-new run %d: exit status %d\n", r, run.status);
            return 1;
        }
        freshComplete.push_back(run.completeMs);
        if (system((std::string("rm -rf ") + fresh).c_str()) != 0) {
            fprintf(stderr, "could not remove %s\n", fresh);
        }
    }

    std::vector<std::pair<double, std::string>> costly;
    for (const auto &[key, values] : gaps) {
        costly.emplace_back(Median(values), key.second);
    }
    std::sort(costly.rbegin(), costly.rend());

    const double medianComplete = Median(complete);
    printf("dedicated start-up over %d runs: %s +set dedicated 1 +quit\n", runs, program);
    printf("  to \"%s\": median %.1f ms (min %.1f, max %.1f)\n", kCompleteLine, medianComplete,
           *std::min_element(complete.begin(), complete.end()),
           *std::max_element(complete.begin(), complete.end()));
    printf("  to exit: median %.1f ms\n", Median(exits));
    printf("  the first start in the empty root (not counted): %.1f ms to the line, %.1f ms to exit\n",
           first.completeMs, first.exitMs);
    printf("  goal %.0f ms: %s (ratio to goal %.2f)\n", kGoalMs, medianComplete < kGoalMs ? "met" : "missed",
           medianComplete / kGoalMs);
    const double medianFresh = Median(freshComplete);
    printf("  in a brand-new home, over %d runs: median %.1f ms (min %.1f, max %.1f); goal %.0f ms: %s "
           "(ratio to goal %.2f)\n",
           runs, medianFresh, *std::min_element(freshComplete.begin(), freshComplete.end()),
           *std::max_element(freshComplete.begin(), freshComplete.end()), kGoalMs,
           medianFresh < kGoalMs ? "met" : "missed", medianFresh / kGoalMs);
    printf("the steps that cost most (median ms between two output lines):\n");
    for (size_t i = 0; i < costly.size() && i < 6; ++i) {
        printf("  %7.2f ms  %s\n", costly[i].first, costly[i].second.c_str());
    }
    return 0;
}
