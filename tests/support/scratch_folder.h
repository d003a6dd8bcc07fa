// A fresh private folder for programs that write files per input (fuzz
// targets), on the memory file system where there is one. Header-only, so
// programs built without the test support library can use it.
#pragma once

#include <cstdlib>
#include <string>

// "/dev/shm/dozive-<name>-XXXXXX" made, else the same below /tmp; "" when
// neither can be made.
inline std::string ScratchFolder(const char *name) {
    for (const char *parent : {"/dev/shm", "/tmp"}) {
        std::string pattern = std::string(parent) + "/dozive-" + name + "-XXXXXX";
        if (mkdtemp(pattern.data())) {
            return pattern;
        }
    }
    return "";
}
