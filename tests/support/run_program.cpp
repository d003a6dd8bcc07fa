#include "tests/support/run_program.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>

std::string DozivePath() {
    return std::string(DOZIVE_TEST_BINARY_DIR) + "/dozive";
}

static programResult_t RunDozive(const std::vector<std::string> &args, const std::string &home,
                                 const std::string &workingDir, const std::string &input,
                                 const programOptions_t &options, int timeoutSeconds) {
    int outPipe[2];
    int inPipe[2];
    if (pipe(outPipe) != 0 || pipe(inPipe) != 0) {
        return {-1, "pipe failed"};
    }
    const std::string exe = DozivePath();
    // Without a folder of its own the program runs in the home folder, which
    // then needs the base game's default configuration.
    std::string cwd = workingDir.empty() ? home : workingDir;
    if (!cwd.empty()) {
        const std::string base = cwd + "/base";
        mkdir(base.c_str(), 0755);
        const std::string cfg = base + "/dozive_default.cfg";
        if (access(cfg.c_str(), F_OK) != 0) {
            FILE *f = fopen(cfg.c_str(), "w");
            if (f) {
                fputs("// test defaults\n", f);
                fclose(f);
            }
        }
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(outPipe[1], 2);
        close(inPipe[0]);
        close(inPipe[1]);
        close(outPipe[0]);
        close(outPipe[1]);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
            _exit(127);
        }
        if (options.fileSizeLimit >= 0) {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{rlim_t(options.fileSizeLimit), rlim_t(options.fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (!home.empty()) {
            setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
            setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
            setenv("HOME", home.c_str(), 1);
        }
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(exe.c_str()));
        for (const std::string &a : args) {
            argv.push_back(const_cast<char *>(a.c_str()));
        }
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    close(inPipe[0]);
    close(outPipe[1]);
    if (!input.empty()) {
        ssize_t ignored = write(inPipe[1], input.data(), input.size());
        (void)ignored;
    }
    close(inPipe[1]);

    programResult_t result{-1, ""};
    bool signalled = options.signal == 0;
    if (!signalled && options.signalAfter.empty()) {
        kill(pid, options.signal);
        signalled = true;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            kill(pid, SIGKILL);
            result.output += "\n[timed out]\n";
            break;
        }
        pollfd pfd{outPipe[0], POLLIN, 0};
        const int ready = poll(&pfd, 1, int(left));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            continue;
        }
        const ssize_t n = read(outPipe[0], buffer, sizeof(buffer));
        if (n <= 0) {
            break;
        }
        result.output.append(buffer, size_t(n));
        if (!signalled && result.output.find(options.signalAfter) != std::string::npos) {
            kill(pid, options.signal);
            signalled = true;
        }
    }
    close(outPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    }
    return result;
}

programResult_t RunDozive(const std::vector<std::string> &args, const std::string &home,
                          const std::string &workingDir, const std::string &input, int timeoutSeconds) {
    return RunDozive(args, home, workingDir, input, programOptions_t{}, timeoutSeconds);
}

programResult_t RunDoziveWith(const std::vector<std::string> &args, const std::string &home,
                              const std::string &input, const programOptions_t &options,
                              int timeoutSeconds) {
    return RunDozive(args, home, "", input, options, timeoutSeconds);
}
