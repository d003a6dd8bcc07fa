/*
 * Starts the built program with pipes on its standard streams and collects what it prints.
 * StartDozive prepares the folders, the arguments and the child's environment for both ways of
 * running: RunDozive feeds the input, reads to the end and returns a result, while RunningDozive
 * keeps the pipes open between calls. Both take the end of the output as the sign that the program
 * is finished, and only then collect its exit status. Deadlines use the steady clock, so a change
 * of the system time does not move them.
 */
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
#include <filesystem>

std::string DozivePath() {
    return std::string(DOZIVE_TEST_BINARY_DIR) + "/dozive";
}

// The option is appended because the sanitizer lets a later setting override an earlier one:
// "halt_on_error=1" becomes "halt_on_error=1:detect_leaks=0". It changes this process's own
// environment, which the children inherit when they are started.
ChildLeakCheckOff::ChildLeakCheckOff() {
    const char *asan = getenv("ASAN_OPTIONS");
    had_ = asan != nullptr;
    saved_ = asan ? asan : "";
    setenv("ASAN_OPTIONS", (saved_ + (saved_.empty() ? "" : ":") + "detect_leaks=0").c_str(), 1);
}

// had_ tells a variable that was set but empty from one that was not set, so each state comes back
// as it was.
ChildLeakCheckOff::~ChildLeakCheckOff() {
    if (had_) {
        setenv("ASAN_OPTIONS", saved_.c_str(), 1);
    } else {
        unsetenv("ASAN_OPTIONS");
    }
}

size_t CountOf(const std::string &text, const std::string &part) {
    size_t n = 0;
    // The search goes on one character after each hit, not after its end, so "aa" is found twice
    // in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

void RunDozive_InstallTestUI(const std::string &baseFolder) {
    const std::string target = baseFolder + "/dozive_uix86_64.so";
    // A file already there is kept, whatever it holds, so a test can put in its own module
    // beforehand.
    if (access(target.c_str(), F_OK) == 0) {
        return;
    }
    std::error_code ignored;
    std::filesystem::create_directories(baseFolder, ignored);
    const std::string source = std::string(DOZIVE_TEST_BINARY_DIR) + "/modules/dozive_uix86_64.so";
    FILE *in = fopen(source.c_str(), "rb");
    // The target is opened only once the source is open. Otherwise a missing source would leave an
    // empty target, and the check above would take it for an installed module in the next run.
    FILE *out = in ? fopen(target.c_str(), "wb") : nullptr;
    char block[65536];
    size_t n = 0;
    while (out && (n = fread(block, 1, sizeof block, in)) > 0) {
        fwrite(block, 1, n, out);
    }
    if (out) {
        fclose(out);
    }
    if (in) {
        fclose(in);
    }
}

namespace {

// Starts the program with its standard input and output on pipes: the pid,
// the write end of its input and the read end of its output; pid -1 on failure.
pid_t StartDozive(const std::vector<std::string> &args, const std::string &home, const std::string &workingDir,
                  const programOptions_t &options, int *inWrite, int *outRead) {
    // In each pair index 0 is the read end and index 1 the write end. The parent keeps inPipe[1]
    // and outPipe[0], the child the other two.
    int outPipe[2];
    int inPipe[2];
    if (pipe(outPipe) != 0 || pipe(inPipe) != 0) {
        return -1;
    }
    const std::string exe = DozivePath();
    // Without a folder of its own the program runs in the home folder, which
    // then needs the base game's default configuration.
    std::string cwd = workingDir.empty() ? home : workingDir;
    if (!cwd.empty()) {
        const std::string base = cwd + "/base";
        // The result is not looked at because the folder often exists from an earlier run.
        mkdir(base.c_str(), 0755);
        const std::string cfg = base + "/dozive_default.cfg";
        if (access(cfg.c_str(), F_OK) != 0) {
            FILE *f = fopen(cfg.c_str(), "w");
            if (f) {
                fputs("// test defaults\n", f);
                fclose(f);
            }
        }
        RunDozive_InstallTestUI(base);
    }
    // A client starts its user interface: the test one, loaded without the
    // native-module question (the command line is the only place for that).
    // A dedicated server has none, and its runs stay as they are.
    std::vector<std::string> allArgs = args;
    bool choosesUI = false;
    // Arguments {"+set", "dedicated", "1"} count as a choice and get nothing added; "dedicated"
    // followed by "0", or standing last without a value, does not.
    for (size_t i = 0; i < args.size(); ++i) {
        choosesUI = choosesUI || args[i] == "vm_ui" ||
                    (args[i] == "dedicated" && i + 1 < args.size() && args[i + 1] != "0");
    }
    if (!choosesUI) {
        allArgs.insert(allArgs.end(), {"+set", "vm_ui", "0", "+set", "com_blindlyLoadDLLs", "1"});
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // Both output streams go to the same pipe, which keeps their texts in the order they were
        // written.
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(outPipe[1], 2);
        // After dup2 the originals must go. A child that kept inPipe[1] would hold its own input
        // open and never see its end.
        close(inPipe[0]);
        close(inPipe[1]);
        close(outPipe[0]);
        close(outPipe[1]);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
            // _exit skips the exit handlers and the stdio buffers copied from the parent by fork,
            // which exit would run and flush a second time.
            _exit(127);
        }
        if (options.fileSizeLimit >= 0) {
            // An ignored signal stays ignored across execv, so a write past the limit returns an
            // error instead of killing the program.
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{rlim_t(options.fileSizeLimit), rlim_t(options.fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        // This runs after the fork, so the test's own environment stays unchanged.
        if (!home.empty()) {
            setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
            setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
            setenv("HOME", home.c_str(), 1);
        }
        // The pointers refer to the strings in exe and allArgs, which live until execv has
        // replaced the process; the list must end with a null pointer.
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(exe.c_str()));
        for (const std::string &a : allArgs) {
            argv.push_back(const_cast<char *>(a.c_str()));
        }
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        // Reached only when execv fails. The caller then sees a normal exit with code 127, not a
        // start failure.
        _exit(127);
    }
    // The parent gives up the child's ends. If it kept outPipe[1], reading would never reach the
    // end of the output, even after the child had gone.
    close(inPipe[0]);
    close(outPipe[1]);
    *inWrite = inPipe[1];
    *outRead = outPipe[0];
    return pid;
}

programResult_t RunDozive(const std::vector<std::string> &args, const std::string &home,
                          const std::string &workingDir, const std::string &input,
                          const programOptions_t &options, int timeoutSeconds) {
    int inWrite = -1;
    int outRead = -1;
    const pid_t pid = StartDozive(args, home, workingDir, options, &inWrite, &outRead);
    if (pid < 0) {
        return {-1, "pipe failed"};
    }
    if (!input.empty()) {
        ssize_t ignored = write(inWrite, input.data(), input.size());
        (void)ignored;
    }
    // Closing gives the program the end of its input, also when there was no text to send.
    close(inWrite);

    programResult_t result{-1, ""};
    // With no signal to send this starts out true, which turns off both places that send one.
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
            // The exit code stays -1 after the kill, since WIFEXITED is false for a signalled
            // child.
            kill(pid, SIGKILL);
            result.output += "\n[timed out]\n";
            break;
        }
        pollfd pfd{outRead, POLLIN, 0};
        const int ready = poll(&pfd, 1, int(left));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // Nothing arrived in time or the poll failed; the deadline test at the top of the loop
        // decides whether to go on.
        if (ready <= 0) {
            continue;
        }
        const ssize_t n = read(outRead, buffer, sizeof(buffer));
        if (n <= 0) {
            break;
        }
        result.output.append(buffer, size_t(n));
        // The whole output is searched, not just the new block, so a text split between two reads
        // is still found.
        if (!signalled && result.output.find(options.signalAfter) != std::string::npos) {
            kill(pid, options.signal);
            signalled = true;
        }
    }
    close(outRead);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    }
    return result;
}

}  // namespace

programResult_t RunDozive(const std::vector<std::string> &args, const std::string &home,
                          const std::string &workingDir, const std::string &input, int timeoutSeconds) {
    // The options argument selects the overload above; its default values send no signal and set
    // no size limit.
    return RunDozive(args, home, workingDir, input, programOptions_t{}, timeoutSeconds);
}

programResult_t RunDoziveWith(const std::vector<std::string> &args, const std::string &home,
                              const std::string &input, const programOptions_t &options,
                              int timeoutSeconds) {
    return RunDozive(args, home, "", input, options, timeoutSeconds);
}

RunningDozive::RunningDozive(const std::vector<std::string> &args, const std::string &home,
                             const std::string &workingDir) {
    // When the pipes cannot be made, pid_ and both descriptors stay -1, so started() is false and
    // the other methods do nothing.
    pid_ = StartDozive(args, home, workingDir, programOptions_t{}, &in_, &out_);
}

RunningDozive::~RunningDozive() {
    // A no-op after an explicit stop; otherwise the program gets five seconds before it is killed.
    stop(5);
}

void RunningDozive::send(const std::string &line) {
    if (in_ >= 0) {
        ssize_t ignored = write(in_, line.data(), line.size());
        (void)ignored;
    }
}

void RunningDozive::readFor(int milliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    char buffer[4096];
    while (out_ >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) {
            return;
        }
        pollfd pfd{out_, POLLIN, 0};
        if (poll(&pfd, 1, int(left)) <= 0) {
            continue;
        }
        const ssize_t n = read(out_, buffer, sizeof buffer);
        // The end of the output sets out_ to -1, which waitFor and stop read as the end of the
        // program.
        if (n <= 0) {
            close(out_);
            out_ = -1;
            return;
        }
        output_.append(buffer, size_t(n));
    }
}

bool RunningDozive::waitFor(const std::string &text, int timeoutMs, size_t from) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The search comes before the deadline test, so text already collected succeeds at once and
    // text from the last slice still counts. Passing the earlier output().size() as from skips
    // older matches.
    while (output_.find(text, from) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline || out_ < 0) {
            return false;
        }
        readFor(50);
    }
    return true;
}

int RunningDozive::stop(int timeoutSeconds) {
    if (pid_ <= 0) {
        return exitCode_;
    }
    send("quit\n");
    if (in_ >= 0) {
        close(in_);
        in_ = -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    // Output is read while waiting, so the program cannot block on a full pipe during its
    // shutdown.
    while (out_ >= 0 && std::chrono::steady_clock::now() < deadline) {
        readFor(100);
    }
    if (out_ >= 0) {
        kill(pid_, SIGKILL);
        close(out_);
        out_ = -1;
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Marks the process as collected: later calls return the stored exit code and cannot signal a
    // process id that has been reused.
    pid_ = -1;
    return exitCode_;
}
