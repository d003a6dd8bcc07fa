// A started sound system over a generated game root and a scripted output:
// the ring is a plain array the test reads, and the play cursor is whatever
// the test sets before each frame update.
#pragma once

#include "core/common_local.h"
#include "core/cvar.h"
#include "core/print.h"
#include "sound/snd_local.h"
#include "tests/sound/wav_file.h"
#include "tests/support/drop_error.h"
#include "tests/support/game_roots.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

class SoundTest : public GameRootsTest {
protected:
    static constexpr int32_t RING_VALUES = 16384;  // 8192 stereo frames
    static constexpr int32_t RING_FRAMES = RING_VALUES / 2;

    void SetUp() override {
        GameRootsTest::SetUp();
        start(true);
        Cvar_Get("developer", "0", 0);
        // A mix-ahead below the shortest frame's makes every mix end
        // 2205 frames past the cursor, whatever the clock says.
        Cvar_Set2("s_mixahead", "0.1", true);
        Cvar_Set2("s_volume", "0.8", true);
        Cvar_Set2("s_musicvolume", "0.25", true);
        Cvar_Set2("s_show", "0", true);
        Cvar_Set2("s_soundpoolmegs", "25", true);
        ring.assign(RING_VALUES, 0);
        cursor = 0;
        S_SetOutputLayer(&fakeOutput);
        S_ClearSoundTable();
        printed([] {
            S_InitSoundSystem();
            S_BeginSoundRegistration();
        });
        snd.musicVolume = 0.25f;
        snd.packedIntegers = false;
        const vec3_t origin = {0, 0, 0};
        const vec3_t axis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        S_SetListener(0, origin, axis);
    }
    void TearDown() override {
        S_StopAllChannels();
        S_ShutdownSoundSystem();
        S_ClearSoundTable();
        S_SetOutputLayer(nullptr);
        GameRootsTest::TearDown();
    }

    // A file below base/.
    void file(const std::string &name, const std::string &bytes) { put("base", "base/" + name, bytes); }
    // A mono 22050 Hz 16-bit sound of these samples, registered.
    int32_t sound(const std::string &name, const std::vector<int16_t> &samples) {
        file(name + ".wav", wavfile::Make(22050, 16, 1, samples));
        return S_RegisterSound(name.c_str());
    }
    // One frame update with the play cursor at `frame` (in stereo frames).
    void frameAt(int32_t frame) {
        cursor = (frame * 2) & (RING_VALUES - 1);
        S_UpdateFrame();
    }
    // The ring's left and right values of a frame (the frame taken modulo the ring).
    int16_t left(int32_t frame) const { return ring[size_t((frame * 2) & (RING_VALUES - 1))]; }
    int16_t right(int32_t frame) const { return ring[size_t((frame * 2 + 1) & (RING_VALUES - 1))]; }

    static std::string dropText(const std::function<void()> &call) { return DropErrorText(call); }

    // What mixing a sample at a volume gives in the ring: (s x volume x
    // gain) / 2^16, gain 204 for s_volume 0.8.
    static int32_t Mixed(int32_t s, int32_t volume, int32_t gain = 204) { return (s * volume * gain) >> 8; }
    static int16_t ToRing(int32_t paint) {
        paint >>= 8;
        return int16_t(paint > 32767 ? 32767 : (paint < -32768 ? -32768 : paint));
    }

    static std::vector<int16_t> ring;
    static int32_t cursor;
    static int32_t paintings;

private:
    static bool FakeOpen(dmaBuffer_t *dma) {
        dma->channels = 2;
        dma->samples = RING_VALUES;
        dma->submissionChunk = 1;
        dma->sampleBits = 16;
        dma->speed = 22050;
        dma->buffer = reinterpret_cast<uint8_t *>(ring.data());
        return true;
    }
    static void FakeClose() {}
    static int32_t FakePosition() { return cursor; }
    static bool FakeBegin(dmaBuffer_t *dma) {
        ++paintings;
        dma->buffer = reinterpret_cast<uint8_t *>(ring.data());
        return true;
    }
    static void FakeEnd() {}
    static constexpr sndOutputLayer_t fakeOutput = {FakeOpen, FakeClose, FakePosition, FakeBegin, FakeEnd};
};

inline std::vector<int16_t> SoundTest::ring;
inline int32_t SoundTest::cursor;
inline int32_t SoundTest::paintings;

// n samples of one value, and a ramp start, start + step, ...
inline std::vector<int16_t> Constant(size_t n, int16_t value) {
    return std::vector<int16_t>(n, value);
}
inline std::vector<int16_t> Ramp(size_t n, int start = 0, int step = 1) {
    std::vector<int16_t> out;
    for (size_t i = 0; i < n; ++i) {
        out.push_back(int16_t(start + int(i) * step));
    }
    return out;
}
