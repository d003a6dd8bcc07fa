// What the whole program plays, heard through SDL's disk audio driver: the
// output file is the 22050 Hz 16-bit stereo stream a listener would hear.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/sound/tone_analysis.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace heard {

constexpr double RATE = 22050;

// Points SDL's audio at a file below `dir` while it lives.
class DiskAudio {
public:
    explicit DiskAudio(const TempDir &dir) : file_(dir.file("heard.raw")) {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", file_.c_str(), 1);
    }
    ~DiskAudio() {
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
    }
    DiskAudio(const DiskAudio &) = delete;
    DiskAudio &operator=(const DiskAudio &) = delete;

private:
    std::string file_;
};

// Runs the client with the commands (each "+name args..." a word list) and
// returns what it played.
inline spectrum::stereo_t Hear(const TempDir &home, const std::vector<std::string> &commands, std::string *output) {
    const DiskAudio audio(home);
    const ChildLeakCheckOff leakCheckOff;  // Mesa's loader block; sound's own memory is checked in-process
    std::vector<std::string> args = {"+set", "fs_basepath", home.path(), "+set", "r_fullscreen", "0"};
    args.insert(args.end(), commands.begin(), commands.end());
    const programResult_t r = RunDozive(args, home.path());
    *output = r.output;
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return spectrum::FromRaw(home.read("heard.raw"));
}

inline bool HaveDisplay() {
    return getenv("DISPLAY") != nullptr;
}


// The heard signal in 50 ms blocks, one letter each: '.' for silence, else
// 'i' or 'l' by which of the two tones is stronger (an intro's and a loop's).
inline std::string ToneBlocks(const std::vector<double> &x, double introHz, double loopHz) {
    const size_t block = size_t(0.05 * RATE);
    std::string blocks;
    for (size_t from = 0; from + block <= x.size(); from += block) {
        if (spectrum::Rms(x, from, block) < 1000) {
            blocks += '.';
            continue;
        }
        const double intro = spectrum::PowerAt(x, from, block, introHz, RATE);
        const double loop = spectrum::PowerAt(x, from, block, loopHz, RATE);
        blocks += intro > loop ? 'i' : 'l';
    }
    return blocks;
}

}  // namespace heard
