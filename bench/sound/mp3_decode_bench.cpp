// MP3 decoding speed in times real time. Ours: the decoder over a whole file
// in memory, 16-bit stereo at full rate. The peer: libmpg123 decoding the
// same bytes from memory to 16-bit in the same run. The files are encoded at
// start-up by lame and twolame (a missing encoder skips its files).
#include "bench/bench_ratio.h"
#include "sound/mp3/mp3_decoder.h"
#include "tests/sound/mp3_signal.h"
#include "tests/sound/wav_file.h"
#include "tests/support/scratch_folder.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#if BENCH_HAVE_MPG123
#include <mpg123.h>
#endif

namespace {

// Times one whole decode of a test file per iteration and reports seconds of audio per second. The
// first call of File() writes a generated signal, runs the encoders and keeps their output in
// memory, so disk and encoding stay out of the timed loops. Both benchmarks take an index into
// files, and an entry with empty bytes is reported as skipped. main pairs the two decoders'
// results for the same index.
struct BenchFile {
    const char *name;
    const char *encoder;
    std::string bytes;
    double seconds = 0;   // of audio
};

BenchFile files[] = {
    {"l3_128_joint", "lame -t --quiet -b 128 -m j", {}},
    {"l3_320_stereo", "lame -t --quiet -b 320 -m s", {}},
    {"l3_vbr2", "lame -t --quiet -V 2", {}},
    {"l2_192_stereo", "twolame --quiet -b 192 -m s", {}},
};
constexpr double SECONDS = 10.0;

const BenchFile &File(int index) {
    static bool made = false;
    if (!made) {
        // Set before the work, so a failed encoder is not tried again on later calls; its entry
        // just stays empty.
        made = true;
        const std::string dir = ScratchFolder("mp3bench");
        const std::string wav = dir + "/signal.wav";
        {
            // The inner block closes the stream, which flushes the WAV to disk before an encoder
            // opens it.
            std::ofstream out(wav, std::ios::binary);
            const std::string data = wavfile::Make(44100, 16, 2, mp3test::TestSignal(44100, 2, SECONDS));
            out.write(data.data(), std::streamsize(data.size()));
        }
        for (BenchFile &f : files) {
            const std::string mp3 = dir + "/" + f.name + ".mp3";
            if (!mp3test::Run(std::string(f.encoder) + " " + mp3test::Quote(wav) + " " + mp3test::Quote(mp3))) continue;
            std::ifstream in(mp3, std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            f.bytes = ss.str();
            f.seconds = SECONDS;
        }
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    return files[index];
}

void SetRealTime(benchmark::State &state, const BenchFile &f) {
    // The rate is seconds times iterations over elapsed time: 10 s of audio decoded 100 times in 2
    // s gives 500.
    state.counters["x_realtime"] =
        benchmark::Counter(f.seconds, benchmark::Counter::kIsIterationInvariantRate);
}

// [SECTION] ours

mp3StreamState_t stream;
uint8_t frameOut[MP3_MAX_FRAME_OUTPUT];

void BM_Mp3Decode(benchmark::State &state) {
    const BenchFile &f = File(int(state.range(0)));
    if (f.bytes.empty()) {
        state.SkipWithError("encoder missing");
        return;
    }
    state.SetLabel(f.name);
    const uint8_t *data = reinterpret_cast<const uint8_t *>(f.bytes.data());
    const int length = int(f.bytes.size());
    mp3CurrentStreamScope scope(&stream);
    for (auto _ : state) {
        mp3Header_t h;
        int bitrate, offset;
        // The header search and the decoder start belong to the timed work, so each iteration
        // begins again at the first frame.
        int bytes = MP3_FindFirstHeader(data, length, &h, &bitrate, &offset);
        if (!MP3_StartDecoder(h, bytes, 0, offset, 0, 24000)) {
            state.SkipWithError("start failed");
            return;
        }
        int pos = offset;
        while (pos < length) {
            mp3FrameResult_t r = MP3_DecodeFrameAt(data + pos, frameOut, data + length);
            // A call that consumes nothing ends the pass; otherwise pos would stand still and the
            // loop would never finish.
            if (r.consumed <= 0) break;
            pos += r.consumed;
        }
        benchmark::DoNotOptimize(frameOut);
    }
    SetRealTime(state, f);
}
// DenseRange includes both ends, so 0 to 3 cover the four entries of files. A new entry needs a
// wider range in both registrations and a pair in main.
BENCHMARK(BM_Mp3Decode)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// [SECTION] libmpg123

#if BENCH_HAVE_MPG123

void BM_Mpg123Decode(benchmark::State &state) {
    const BenchFile &f = File(int(state.range(0)));
    if (f.bytes.empty()) {
        state.SkipWithError("encoder missing");
        return;
    }
    state.SetLabel(f.name);
    static bool initialised = (mpg123_init(), true);
    (void)initialised;
    int err = 0;
    mpg123_handle *mh = mpg123_new(nullptr, &err);
    if (!mh) {
        state.SkipWithError("mpg123_new failed");
        return;
    }
    mpg123_param(mh, MPG123_FLAGS, MPG123_QUIET, 0);
    // Clearing the accepted formats first leaves the one added next as the only possible output.
    mpg123_format_none(mh);
    mpg123_format(mh, 44100, MPG123_STEREO, MPG123_ENC_SIGNED_16);
    std::vector<unsigned char> out(1 << 16);
    for (auto _ : state) {
        mpg123_open_feed(mh);
        mpg123_feed(mh, reinterpret_cast<const unsigned char *>(f.bytes.data()), f.bytes.size());
        size_t done = 0;
        int r;
        do {
            // MPG123_NEW_FORMAT announces the stream's format and does not end the data. Once the
            // fed bytes run out, the read returns MPG123_NEED_MORE and the loop stops.
            r = mpg123_read(mh, out.data(), out.size(), &done);
        } while (r == MPG123_OK || r == MPG123_NEW_FORMAT);
        mpg123_close(mh);
        benchmark::DoNotOptimize(out.data());
    }
    mpg123_delete(mh);
    SetRealTime(state, f);
}
BENCHMARK(BM_Mpg123Decode)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

#endif

}  // namespace

int main(int argc, char **argv) {
    return BenchMainWithRatios(argc, argv,
                               {{"BM_Mp3Decode/0", "BM_Mpg123Decode/0"},
                                {"BM_Mp3Decode/1", "BM_Mpg123Decode/1"},
                                {"BM_Mp3Decode/2", "BM_Mpg123Decode/2"},
                                {"BM_Mp3Decode/3", "BM_Mpg123Decode/3"}});
}
