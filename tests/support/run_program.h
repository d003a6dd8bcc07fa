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
