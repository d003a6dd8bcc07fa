// Image files written by an independent writer, Python's imaging library
// (scripts/setup installs it), with the pixels that library reads back from
// them: what a file of that format holds by the format's own definition.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/temp_dir.h"

namespace pilfiles {

// The first Python on the path, or the system's, that has the library;
// empty when none has.
inline const std::string &Python() {
    static const std::string found = [] {
        for (const char *candidate : {"python3", "/usr/bin/python3"}) {
            const std::string probe = std::string(candidate) + " -c 'import PIL' >/dev/null 2>&1";
            if (system(probe.c_str()) == 0) {
                return std::string(candidate);
            }
        }
        return std::string();
    }();
    return found;
}

// Runs a Python program with the library imported as Image, in dir; false
// (after a test failure) when it cannot run.
inline bool Run(const TempDir &dir, const std::string &program) {
    if (Python().empty()) {
        ADD_FAILURE() << "no python3 with PIL (Debian's python3-pil, which scripts/setup installs)";
        return false;
    }
    {
        std::ofstream out(dir.file("make.py"));
        out << "import struct, random\nfrom PIL import Image\nrandom.seed(7)\n" << program;
    }
    const std::string command = "cd '" + dir.path() + "' && " + Python() + " make.py";
    if (system(command.c_str()) != 0) {
        ADD_FAILURE() << "the Python program failed: " << program;
        return false;
    }
    return true;
}

// The Python helper every case uses: saves `image` as `name` with the given
// options and writes what the library reads back from that file, as RGBA
// rows top first, to name + ".rgba".
inline const char *kSaveAndDecode = R"(
def save(image, name, **options):
    image.save(name, **options)
    expected(name, name)

def expected(decoded_from, name):
    back = Image.open(decoded_from).convert('RGBA')
    open(name + '.rgba', 'wb').write(back.tobytes())

def noise(mode, size, palette=False):
    image = Image.new(mode, size)
    bands = len(mode) if mode != 'P' else 1
    image.putdata([tuple(random.randrange(256) for _ in range(bands)) if bands > 1 else random.randrange(256)
                   for _ in range(size[0] * size[1])])
    if palette:
        image.putpalette([random.randrange(256) for _ in range(768)])
    return image
)";

}  // namespace pilfiles
