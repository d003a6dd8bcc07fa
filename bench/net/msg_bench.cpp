// Delta coding of a snapshot's 256 entity states per frame, against zlib at
// level 9 and libdeflate at level 12 over the same field stream.
//
// Each frame moves a subset of the entities (a third of them walk, a few turn
// or animate, one in sixteen fires an event), the others stay as they were.
// Our side writes MSG_WriteDeltaEntity for all 256 against the previous frame
// and reads them back. The baseline stream is the same information in its
// plainest form: for each entity, its 54 words XOR the previous frame's, which
// zlib level 9 and libdeflate level 12 compress as a whole frame. The
// counters give states per second, bytes per frame, and our bytes as a ratio
// of zlib's; the program ends with the ratios of time and of size.
#include "net/msg.h"

#include "bench/bench_ratio.h"

#include <benchmark/benchmark.h>
#include <zlib.h>
#if BENCH_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr int ENTITIES = 256;
constexpr int FRAMES = 64;

struct Scene {
    // frames[f][e]: entity e in frame f; frame 0 is the baseline.
    std::vector<std::vector<netEntityState_t>> frames;
};

const Scene &BenchScene() {
    static Scene scene = [] {
        Scene s;
        std::mt19937 rng(1234);
        auto uniform = [&](float lo, float hi) {
            return lo + (hi - lo) * float(rng() % 10000) / 10000.0f;
        };
        std::vector<netEntityState_t> current(ENTITIES);
        for (int e = 0; e < ENTITIES; ++e) {
            netEntityState_t &st = current[size_t(e)];
            memset(&st, 0, sizeof(st));
            st.entityNumber = e;
            st.eType = int32_t(rng() % 12);
            st.pos.trType = 1;
            st.pos.trBase[0] = float(int(rng() % 4000) - 2000);
            st.pos.trBase[1] = float(int(rng() % 4000) - 2000);
            st.pos.trBase[2] = float(int(rng() % 400));
            st.origin[0] = st.pos.trBase[0];
            st.origin[1] = st.pos.trBase[1];
            st.origin[2] = st.pos.trBase[2];
            st.apos.trBase[1] = uniform(0, 360);
            st.modelindex = int32_t(rng() % 200);
            st.legsAnim = int32_t(rng() % 4000);
            st.torsoAnim = int32_t(rng() % 4000);
            st.groundEntityNum = ENTITYNUM_NONE - 1;
            st.solid = int32_t(rng() % 0xFFFFFF);
        }
        s.frames.push_back(current);
        for (int f = 1; f < FRAMES; ++f) {
            for (int e = 0; e < ENTITIES; ++e) {
                netEntityState_t &st = current[size_t(e)];
                if (e % 3 == f % 3) {  // walking: position, time, velocity
                    st.pos.trTime = f * 50;
                    st.pos.trBase[0] += uniform(-12, 12);
                    st.pos.trBase[1] += uniform(-12, 12);
                    st.pos.trDelta[0] = uniform(-320, 320);
                    st.pos.trDelta[1] = uniform(-320, 320);
                }
                if (e % 7 == f % 7) {  // turning and animating
                    st.apos.trBase[1] = uniform(0, 360);
                    st.legsAnim = (st.legsAnim + 1) & 4095;
                    st.torsoTimer = int32_t(rng() % 4096);
                }
                if (e % 16 == f % 16) {  // an event
                    st.event = int32_t(rng() % 1024);
                    st.eventParm = float(rng() % 64);
                }
            }
            s.frames.push_back(current);
        }
        return s;
    }();
    return scene;
}

// Writes frame f against frame f-1 (frame 0 against nothing, all 256 forced).
void WriteFrame(bitMessage_t *msg, const Scene &scene, int f) {
    const auto &now = scene.frames[size_t(f)];
    for (int e = 0; e < ENTITIES; ++e) {
        const netEntityState_t *from = f > 0 ? &scene.frames[size_t(f - 1)][size_t(e)] : nullptr;
        MSG_WriteDeltaEntity(msg, from, &now[size_t(e)], 0);
    }
    MSG_WriteBits(msg, ENTITYNUM_NONE, GENTITYNUM_BITS);
}

// The baseline's input: each entity's words XOR the previous frame's.
std::vector<uint8_t> XorFrame(const Scene &scene, int f) {
    std::vector<uint8_t> out(size_t(ENTITIES) * sizeof(netEntityState_t));
    for (int e = 0; e < ENTITIES; ++e) {
        const uint8_t *a = reinterpret_cast<const uint8_t *>(&scene.frames[size_t(f)][size_t(e)]);
        const uint8_t *b = reinterpret_cast<const uint8_t *>(&scene.frames[size_t(f - 1)][size_t(e)]);
        for (size_t i = 0; i < sizeof(netEntityState_t); ++i) {
            out[size_t(e) * sizeof(netEntityState_t) + i] = a[i] ^ b[i];
        }
    }
    return out;
}

double Zlib9BytesPerFrame() {
    static const double bytes = [] {
        const Scene &scene = BenchScene();
        double total = 0;
        for (int f = 1; f < FRAMES; ++f) {
            const std::vector<uint8_t> in = XorFrame(scene, f);
            uLongf outLength = compressBound(uLong(in.size()));
            std::vector<uint8_t> out(outLength);
            compress2(out.data(), &outLength, in.data(), uLong(in.size()), 9);
            total += double(outLength);
        }
        return total / (FRAMES - 1);
    }();
    return bytes;
}

#if BENCH_HAVE_LIBDEFLATE
// libdeflate's zlib format, so both peers carry the same header and checksum.
double Libdeflate12BytesPerFrame() {
    static const double bytes = [] {
        const Scene &scene = BenchScene();
        libdeflate_compressor *compressor = libdeflate_alloc_compressor(12);
        double total = 0;
        for (int f = 1; f < FRAMES; ++f) {
            const std::vector<uint8_t> in = XorFrame(scene, f);
            std::vector<uint8_t> out(libdeflate_zlib_compress_bound(compressor, in.size()));
            total += double(libdeflate_zlib_compress(compressor, in.data(), in.size(), out.data(), out.size()));
        }
        libdeflate_free_compressor(compressor);
        return total / (FRAMES - 1);
    }();
    return bytes;
}
#endif

double OurBytesPerFrame() {
    static const double bytes = [] {
        const Scene &scene = BenchScene();
        static uint8_t buffer[MAX_MSGLEN];
        double total = 0;
        for (int f = 1; f < FRAMES; ++f) {
            bitMessage_t msg;
            MSG_InitBuffer(&msg, buffer, MAX_MSGLEN);
            WriteFrame(&msg, scene, f);
            total += msg.length;
        }
        return total / (FRAMES - 1);
    }();
    return bytes;
}

void SizeCounters(benchmark::State &state) {
    state.counters["states/s"] = benchmark::Counter(double(state.iterations()) * ENTITIES,
                                                    benchmark::Counter::kIsRate);
    state.counters["bytes/frame"] = OurBytesPerFrame();
    state.counters["zlib9_bytes/frame"] = Zlib9BytesPerFrame();
    state.counters["size_vs_zlib9"] = OurBytesPerFrame() / Zlib9BytesPerFrame();
}

void BM_DeltaEncode256(benchmark::State &state) {
    const Scene &scene = BenchScene();
    static uint8_t buffer[MAX_MSGLEN];
    int f = 1;
    for (auto _ : state) {
        bitMessage_t msg;
        MSG_InitBuffer(&msg, buffer, MAX_MSGLEN);
        WriteFrame(&msg, scene, f);
        benchmark::DoNotOptimize(msg.length);
        f = f + 1 < FRAMES ? f + 1 : 1;
    }
    SizeCounters(state);
}
BENCHMARK(BM_DeltaEncode256);

void BM_DeltaDecode256(benchmark::State &state) {
    const Scene &scene = BenchScene();
    std::vector<std::vector<uint8_t>> encoded(FRAMES);
    static uint8_t buffer[MAX_MSGLEN];
    for (int f = 1; f < FRAMES; ++f) {
        bitMessage_t msg;
        MSG_InitBuffer(&msg, buffer, MAX_MSGLEN);
        WriteFrame(&msg, scene, f);
        encoded[size_t(f)].assign(buffer, buffer + msg.length);
    }
    std::vector<netEntityState_t> decoded(ENTITIES);
    int f = 1;
    for (auto _ : state) {
        std::vector<uint8_t> &bytes = encoded[size_t(f)];
        bitMessage_t msg;
        MSG_InitBuffer(&msg, bytes.data(), int(bytes.size()));
        msg.length = int(bytes.size());
        const auto &previous = scene.frames[size_t(f - 1)];
        // The reader's side of a snapshot: numbers in ascending order, the
        // unchanged entities copied from the previous frame.
        int next = 0;
        for (;;) {
            const int number = MSG_ReadBitValue(&msg, GENTITYNUM_BITS);
            if (number == ENTITYNUM_NONE || msg.readPos > msg.length) {
                break;
            }
            for (; next < number; ++next) {
                decoded[size_t(next)] = previous[size_t(next)];
            }
            MSG_ParseDeltaEntity(&msg, &previous[size_t(number)], &decoded[size_t(number)], number);
            next = number + 1;
        }
        for (; next < ENTITIES; ++next) {
            decoded[size_t(next)] = previous[size_t(next)];
        }
        benchmark::DoNotOptimize(decoded.data());
        f = f + 1 < FRAMES ? f + 1 : 1;
    }
    SizeCounters(state);
}
BENCHMARK(BM_DeltaDecode256);

// The XOR field streams of every frame, and each compressed by zlib level 9.
struct fieldStreams_t {
    std::vector<std::vector<uint8_t>> raw;
    std::vector<std::vector<uint8_t>> zlib9;
};

const fieldStreams_t &FieldStreams() {
    static const fieldStreams_t streams = [] {
        fieldStreams_t s;
        const Scene &scene = BenchScene();
        s.raw.resize(FRAMES);
        s.zlib9.resize(FRAMES);
        for (int f = 1; f < FRAMES; ++f) {
            s.raw[size_t(f)] = XorFrame(scene, f);
            uLongf length = compressBound(uLong(s.raw[size_t(f)].size()));
            s.zlib9[size_t(f)].resize(length);
            compress2(s.zlib9[size_t(f)].data(), &length, s.raw[size_t(f)].data(), uLong(s.raw[size_t(f)].size()), 9);
            s.zlib9[size_t(f)].resize(length);
        }
        return s;
    }();
    return streams;
}

void PeerCounters(benchmark::State &state, double bytesPerFrame) {
    state.counters["states/s"] = benchmark::Counter(double(state.iterations()) * ENTITIES,
                                                    benchmark::Counter::kIsRate);
    state.counters["bytes/frame"] = bytesPerFrame;
}

// The baseline: zlib level 9 over the XOR field stream of the same frames.
void BM_Zlib9FieldStream256(benchmark::State &state) {
    const fieldStreams_t &streams = FieldStreams();
    std::vector<uint8_t> out(compressBound(uLong(streams.raw[1].size())));
    int f = 1;
    for (auto _ : state) {
        uLongf outLength = uLongf(out.size());
        compress2(out.data(), &outLength, streams.raw[size_t(f)].data(), uLong(streams.raw[size_t(f)].size()), 9);
        benchmark::DoNotOptimize(outLength);
        f = f + 1 < FRAMES ? f + 1 : 1;
    }
    PeerCounters(state, Zlib9BytesPerFrame());
}
BENCHMARK(BM_Zlib9FieldStream256);

// The reader's side for zlib: inflating a frame back to its field stream.
void BM_Zlib9Inflate256(benchmark::State &state) {
    const fieldStreams_t &streams = FieldStreams();
    std::vector<uint8_t> out(streams.raw[1].size());
    int f = 1;
    for (auto _ : state) {
        uLongf outLength = uLongf(out.size());
        uncompress(out.data(), &outLength, streams.zlib9[size_t(f)].data(), uLong(streams.zlib9[size_t(f)].size()));
        benchmark::DoNotOptimize(outLength);
        f = f + 1 < FRAMES ? f + 1 : 1;
    }
    PeerCounters(state, Zlib9BytesPerFrame());
}
BENCHMARK(BM_Zlib9Inflate256);

#if BENCH_HAVE_LIBDEFLATE
void BM_Libdeflate12FieldStream256(benchmark::State &state) {
    const fieldStreams_t &streams = FieldStreams();
    libdeflate_compressor *compressor = libdeflate_alloc_compressor(12);
    std::vector<uint8_t> out(libdeflate_zlib_compress_bound(compressor, streams.raw[1].size()));
    int f = 1;
    for (auto _ : state) {
        const size_t length = libdeflate_zlib_compress(compressor, streams.raw[size_t(f)].data(),
                                                       streams.raw[size_t(f)].size(), out.data(), out.size());
        benchmark::DoNotOptimize(length);
        f = f + 1 < FRAMES ? f + 1 : 1;
    }
    libdeflate_free_compressor(compressor);
    PeerCounters(state, Libdeflate12BytesPerFrame());
}
BENCHMARK(BM_Libdeflate12FieldStream256);

void BM_Libdeflate12Decompress256(benchmark::State &state) {
    const fieldStreams_t &streams = FieldStreams();
    libdeflate_compressor *compressor = libdeflate_alloc_compressor(12);
    std::vector<std::vector<uint8_t>> packed(FRAMES);
    for (int f = 1; f < FRAMES; ++f) {
        packed[size_t(f)].resize(libdeflate_zlib_compress_bound(compressor, streams.raw[size_t(f)].size()));
        packed[size_t(f)].resize(libdeflate_zlib_compress(compressor, streams.raw[size_t(f)].data(),
                                                          streams.raw[size_t(f)].size(), packed[size_t(f)].data(),
                                                          packed[size_t(f)].size()));
    }
    libdeflate_free_compressor(compressor);
    libdeflate_decompressor *decompressor = libdeflate_alloc_decompressor();
    std::vector<uint8_t> out(streams.raw[1].size());
    int f = 1;
    for (auto _ : state) {
        size_t got = 0;
        const libdeflate_result result = libdeflate_zlib_decompress(
            decompressor, packed[size_t(f)].data(), packed[size_t(f)].size(), out.data(), out.size(), &got);
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(got);
        f = f + 1 < FRAMES ? f + 1 : 1;
    }
    libdeflate_free_decompressor(decompressor);
    PeerCounters(state, Libdeflate12BytesPerFrame());
}
BENCHMARK(BM_Libdeflate12Decompress256);
#endif

}  // namespace

int main(int argc, char **argv) {
    // Sizes first: bytes per frame, and ours over each peer's (below 1, ours is smaller).
    printf("bytes per frame: ours %.1f, zlib level 9 %.1f", OurBytesPerFrame(), Zlib9BytesPerFrame());
#if BENCH_HAVE_LIBDEFLATE
    printf(", libdeflate level 12 %.1f\n", Libdeflate12BytesPerFrame());
    printf("size ratio ours / zlib9 = %.3f, ours / libdeflate12 = %.3f\n", OurBytesPerFrame() / Zlib9BytesPerFrame(),
           OurBytesPerFrame() / Libdeflate12BytesPerFrame());
#else
    printf("\nsize ratio ours / zlib9 = %.3f (libdeflate was not found at configure time)\n",
           OurBytesPerFrame() / Zlib9BytesPerFrame());
#endif
    // Why the sizes differ: the shared primed code is tuned for game traffic,
    // so a byte of a float's mantissa (near uniform) costs more than 8 bits.
    {
        static uint8_t buffer[64];
        double bits = 0;
        for (int v = 0; v < 256; ++v) {
            bitMessage_t msg;
            MSG_InitBuffer(&msg, buffer, int(sizeof(buffer)));
            MSG_WriteBits(&msg, v, 8);
            bits += msg.bitPos;
        }
        printf("the primed code spends %.2f bits on a uniformly random byte\n", bits / 256);
        // What the full-word floats (changed, not 0, not a small whole number)
        // cost beyond 32 bits each: what a rule sending them uncoded would save.
        const Scene &scene = BenchScene();
        double extraBits = 0;
        for (int f = 1; f < FRAMES; ++f) {
            for (int e = 0; e < ENTITIES; ++e) {
                const auto *from = reinterpret_cast<const uint8_t *>(&scene.frames[size_t(f - 1)][size_t(e)]);
                const auto *to = reinterpret_cast<const uint8_t *>(&scene.frames[size_t(f)][size_t(e)]);
                for (const netField_t &field : entityStateFields) {
                    float a, b;
                    memcpy(&a, from + field.offset, 4);
                    memcpy(&b, to + field.offset, 4);
                    const bool smallWhole = b >= -4096.0f && b <= 4095.0f && float(int32_t(b)) == b;
                    if (field.bits != 0 || memcmp(&a, &b, 4) == 0 || b == 0.0f || smallWhole) {
                        continue;
                    }
                    bitMessage_t msg;
                    MSG_InitBuffer(&msg, buffer, int(sizeof(buffer)));
                    int32_t word;
                    memcpy(&word, &b, 4);
                    MSG_WriteBits(&msg, word, 32);
                    extraBits += msg.bitPos - 32;
                }
            }
        }
        const double saved = extraBits / 8 / (FRAMES - 1);
        printf("full-word floats cost %.1f bytes a frame beyond 32 bits each; sent uncoded, ours would be %.1f "
               "(%.3f of zlib9's) - a change to the coder's rules, so a protocol version decision\n",
               saved, OurBytesPerFrame() - saved, (OurBytesPerFrame() - saved) / Zlib9BytesPerFrame());
    }
    // Times: our time per frame over the peer's (below 1, ours is faster).
    return BenchMainWithRatios(argc, argv,
                               {{"BM_DeltaEncode256", "BM_Zlib9FieldStream256"},
                                {"BM_DeltaEncode256", "BM_Libdeflate12FieldStream256"},
                                {"BM_DeltaDecode256", "BM_Zlib9Inflate256"},
                                {"BM_DeltaDecode256", "BM_Libdeflate12Decompress256"}});
}
