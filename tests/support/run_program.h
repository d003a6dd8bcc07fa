// Runs the built `dozive` executable as a child process, for tests of the
// whole program: start-up order, command lines, exit codes.
#pragma once

#include <string>
#include <vector>

struct programResult_t {
    int exitCode;        // -1 when the child did not exit normally
    std::string output;  // standard output and standard error, interleaved
};

// Runs dozive with the arguments in the given working folder (empty: the
// home folder). The working folder is the install folder: it gets a
// "base/dozive_default.cfg" when it has none. `home` sets XDG_DATA_HOME and XDG_CONFIG_HOME so nothing of
// the user's own files is read or written. `input` is fed to standard input.
programResult_t RunDozive(const std::vector<std::string> &args, const std::string &home,
                          const std::string &workingDir = "", const std::string &input = "",
                          int timeoutSeconds = 60);

// What else a run does: send `signal` once the output holds `signalAfter`
// (at once when it is empty), and limit the size of every file the program
// writes (RLIMIT_FSIZE, SIGXFSZ ignored), which makes writes past it fail as
// on a full disk.
struct programOptions_t {
    int signal = 0;
    std::string signalAfter;
    long fileSizeLimit = -1;
};
programResult_t RunDoziveWith(const std::vector<std::string> &args, const std::string &home,
                              const std::string &input, const programOptions_t &options,
                              int timeoutSeconds = 60);

// The path of the built executable.
std::string DozivePath();
// While it lives, the programs started get no exit-time leak check: once a
// window has drawn textures, Mesa's software driver leaves the loader a
// block LeakSanitizer falls over at its unload. The in-process tests check
// the program's own memory.
class ChildLeakCheckOff {
public:
    ChildLeakCheckOff();
    ~ChildLeakCheckOff();
    ChildLeakCheckOff(const ChildLeakCheckOff &) = delete;
    ChildLeakCheckOff &operator=(const ChildLeakCheckOff &) = delete;

private:
    bool had_ = false;
    std::string saved_;
};

// How many times `part` stands in `text` (overlapping places counted).
size_t CountOf(const std::string &text, const std::string &part);
// Copies the test user interface (dozive_uix86_64.so) into a game folder
// that has none. Every run gets it in its working folder's "base" and, unless
// its arguments set vm_ui or make a dedicated server, the command-line
// settings that load it natively.
void RunDozive_InstallTestUI(const std::string &baseFolder);

// The program running beside the test: console lines go to its standard
// input, its output collects as it comes.
class RunningDozive {
public:
    RunningDozive(const std::vector<std::string> &args, const std::string &home, const std::string &workingDir);
    ~RunningDozive();
    RunningDozive(const RunningDozive &) = delete;
    RunningDozive &operator=(const RunningDozive &) = delete;

    bool started() const { return pid_ > 0; }
    // The process id while it runs (for /proc/<pid>/...).
    int pid() const { return pid_; }
    // Writes text (console lines end with "\n") to the program's input.
    void send(const std::string &line);
    // Collects output for that long.
    void readFor(int milliseconds);
    // Collects output until it holds `text` after offset `from`; false at the time-out or the program's end.
    bool waitFor(const std::string &text, int timeoutMs = 10000, size_t from = 0);
    const std::string &output() const { return output_; }
    // "quit", then the exit code (killed after the time-out: -1).
    int stop(int timeoutSeconds = 20);

private:
    int pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int exitCode_ = -1;
    std::string output_;
};
