// The PNG writer against libpng at the same zlib level (time and file size),
// and the PNG and JPEG readers against the bare libraries' decode of the same
// files. Images are 512x512 RGBA: "noisy" is a gradient with random low bits,
// "flat" a single colour.
#include "bench/bench_ratio.h"

#include "core/zone.h"
#include "renderer/image/png.h"
#include "renderer/image/tr_image_load.h"

#include <jpeglib.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// Times encoding and decoding of two generated pictures, once through the renderer's image code
// and once through libpng or libjpeg directly. Pictures and encoded files are function-local
// statics, built on first use and shared, so both sides of a pair work on the same bytes. Buffers
// from PNG_Encode, PNG_ReadChunks and R_DecodeJPEG go back through Z_Free, so StartZone comes
// before those calls. After the benchmarks, main encodes both pictures once more to compare file
// sizes.
constexpr int SIDE = 512;

// The flag keeps Z_Startup to one call per process. Each user calls this itself, since a benchmark
// filter can leave out any of the others and the library may enter one function repeatedly.
void StartZone() {
    static bool started = false;
    if (!started) {
        started = true;
        Z_Startup();
    }
}

// The fixed seed gives the same picture in every run, so file sizes can be compared between runs.
std::vector<uint8_t> Picture(bool noisy) {
    std::vector<uint8_t> p(size_t(SIDE) * SIDE * 4);
    uint32_t seed = 12345;
    for (int y = 0; y < SIDE; ++y) {
        for (int x = 0; x < SIDE; ++x) {
            uint8_t *texel = &p[(size_t(y) * SIDE + x) * 4];
            for (int c = 0; c < 4; ++c) {
                seed = seed * 1103515245u + 12345u;
                // The noise is five bits, 0 to 31, from the upper half of the seed, as the low
                // bits of such a generator repeat quickly. The sum wraps at 256: x = 511, y = 511,
                // c = 3 gives 2555 / 4 = 638, stored as 126 before noise. Flat texels are 90, 91,
                // 92, 93.
                texel[c] = noisy ? uint8_t((x + y * (c + 1)) / 4 + ((seed >> 16) & 31)) : uint8_t(90 + c);
            }
        }
    }
    return p;
}

// Built during the first call, which the benchmarks make before their timed loop; the reference
// stays valid until the process exits.
const std::vector<uint8_t> &Noisy() {
    static const std::vector<uint8_t> p = Picture(true);
    return p;
}
const std::vector<uint8_t> &Flat() {
    static const std::vector<uint8_t> p = Picture(false);
    return p;
}

// libpng writing the same image (rows top first, RGBA) into memory at our level.
void LibpngWrite(png_structp png, png_bytep data, png_size_t length) {
    auto *out = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
// Empty but needed: given a null flush callback, libpng falls back to its own, which treats the io
// pointer as a FILE.
void LibpngFlush(png_structp) {}

// Returns an empty vector when libpng reports an error, which PrintSizeRatios checks for.
std::vector<uint8_t> LibpngEncode(const std::vector<uint8_t> &pixels) {
    std::vector<uint8_t> out;
    // 1048576 pixel bytes plus 4096, so appending does not reallocate while the output stays
    // within that size.
    out.reserve(pixels.size() + 4096);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, so the structures are released at this point.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, LibpngWrite, LibpngFlush);
    png_set_compression_level(png, PNG_SAVE_LEVEL);
    png_set_IHDR(png, info, SIDE, SIDE, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < SIDE; ++y) {
        png_write_row(png, const_cast<png_bytep>(&pixels[size_t(y) * SIDE * 4]));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The rate counts the 1048576 raw pixel bytes per iteration, not the file's, so it compares
// directly with LibpngBench. The file size of the last encode is reported as a counter.
void SaveBench(benchmark::State &state, const std::vector<uint8_t> &pixels) {
    StartZone();
    int32_t size = 0;
    for (auto _ : state) {
        uint8_t *bytes = nullptr;
        PNG_Encode(pixels.data(), SIDE, SIDE, 4, &bytes, &size);
        benchmark::DoNotOptimize(bytes);
        // Freed inside the loop, so the timing includes the release; LibpngBench likewise times
        // the destruction of its vector.
        Z_Free(bytes);
    }
    state.counters["file_bytes"] = double(size);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
}

void LibpngBench(benchmark::State &state, const std::vector<uint8_t> &pixels) {
    size_t size = 0;
    for (auto _ : state) {
        const std::vector<uint8_t> out = LibpngEncode(pixels);
        benchmark::DoNotOptimize(out.data());
        size = out.size();
    }
    state.counters["file_bytes"] = double(size);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
}

void BM_PNG_Save_Noisy(benchmark::State &state) { SaveBench(state, Noisy()); }
void BM_libpng_Save_Noisy(benchmark::State &state) { LibpngBench(state, Noisy()); }
void BM_PNG_Save_Flat(benchmark::State &state) { SaveBench(state, Flat()); }
void BM_libpng_Save_Flat(benchmark::State &state) { LibpngBench(state, Flat()); }
BENCHMARK(BM_PNG_Save_Noisy);
BENCHMARK(BM_libpng_Save_Noisy);
BENCHMARK(BM_PNG_Save_Flat);
BENCHMARK(BM_libpng_Save_Flat);

// Reading: our walk of a libpng-written file against libpng's own decode of it.
struct memoryReader_t {
    const uint8_t *data;
    // at is the read position and never passes size, which keeps the unsigned subtraction in
    // LibpngRead from wrapping.
    size_t at, size;
};
void LibpngRead(png_structp png, png_bytep out, png_size_t length) {
    auto *reader = static_cast<memoryReader_t *>(png_get_io_ptr(png));
    // With size 100 and at 90, a request for 16 bytes fails because only 10 remain. png_error does
    // not return; it jumps to the caller's setjmp.
    if (reader->size - reader->at < length) {
        png_error(png, "short");
    }
    memcpy(out, reader->data + reader->at, length);
    reader->at += length;
}

const std::vector<uint8_t> &NoisyFile() {
    static const std::vector<uint8_t> file = LibpngEncode(Noisy());
    return file;
}

void BM_PNG_Load_Noisy(benchmark::State &state) {
    StartZone();
    const std::vector<uint8_t> &file = NoisyFile();
    for (auto _ : state) {
        pngImage_t image{};
        image.rgbaMode = 1;
        if (!PNG_ReadChunks(file.data(), int32_t(file.size()), &image)) {
            state.SkipWithError("decode failed");
            // SkipWithError only marks the run as failed, so the loop has to be left explicitly.
            break;
        }
        benchmark::DoNotOptimize(image.pixels);
        Z_Free(image.pixels);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * SIDE * SIDE * 4);
}

void BM_libpng_Load_Noisy(benchmark::State &state) {
    const std::vector<uint8_t> &file = NoisyFile();
    // Allocated once outside the loop, so the timing covers libpng's structures and decoding but
    // no pixel allocation.
    std::vector<uint8_t> pixels(size_t(SIDE) * SIDE * 4);
    for (auto _ : state) {
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        memoryReader_t reader{file.data(), 0, file.size()};
        // The jump target belongs to the png structure, so it is set again for each one created.
        if (setjmp(png_jmpbuf(png))) {
            png_destroy_read_struct(&png, &info, nullptr);
            state.SkipWithError("libpng failed");
            break;
        }
        png_set_read_fn(png, &reader, LibpngRead);
        png_read_info(png, info);
        for (int y = 0; y < SIDE; ++y) {
            // No conversions are requested, so rows arrive as the file stores them, 8-bit RGBA,
            // and row y starts at byte y * 2048.
            png_read_row(png, &pixels[size_t(y) * SIDE * 4], nullptr);
        }
        png_read_end(png, nullptr);
        png_destroy_read_struct(&png, &info, nullptr);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * SIDE * SIDE * 4);
}
BENCHMARK(BM_PNG_Load_Noisy);
BENCHMARK(BM_libpng_Load_Noisy);

// JPEG: our reader (error manager, RGBA widening) against bare libjpeg decoding to RGB.
const std::vector<uint8_t> &NoisyJpeg() {
    static const std::vector<uint8_t> file = [] {
        StartZone();
        uint8_t *bytes = nullptr;
        unsigned long length = 0;
        R_EncodeJpeg(90, SIDE, SIDE, Noisy().data(), &bytes, &length);
        // Copied into a vector so that the encoder's buffer can be released at once, here with
        // free and not Z_Free.
        std::vector<uint8_t> out(bytes, bytes + length);
        free(bytes);
        return out;
    }();
    return file;
}

void BM_JPEG_Load_Noisy(benchmark::State &state) {
    StartZone();
    const std::vector<uint8_t> &file = NoisyJpeg();
    char error[256];
    for (auto _ : state) {
        uint8_t *pixels = nullptr;
        int32_t w = 0, h = 0;
        if (!R_DecodeJPEG(file.data(), int32_t(file.size()), &pixels, &w, &h, error, sizeof(error))) {
            state.SkipWithError(error);
            break;
        }
        benchmark::DoNotOptimize(pixels);
        Z_Free(pixels);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * SIDE * SIDE * 4);
}

void BM_libjpeg_Load_Noisy(benchmark::State &state) {
    const std::vector<uint8_t> &file = NoisyJpeg();
    std::vector<uint8_t> pixels(size_t(SIDE) * SIDE * 3);
    for (auto _ : state) {
        jpeg_decompress_struct info;
        jpeg_error_mgr error;
        // The error manager has to be in place before jpeg_create_decompress, which can already
        // report errors. The standard one ends the process on a fatal error.
        info.err = jpeg_std_error(&error);
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, file.data(), file.size());
        jpeg_read_header(&info, TRUE);
        jpeg_start_decompress(&info);
        while (info.output_scanline < info.output_height) {
            // jpeg_read_scanlines advances output_scanline, so the target row is worked out afresh
            // before each call; a row takes 512 * 3 = 1536 bytes.
            JSAMPROW row = &pixels[size_t(info.output_scanline) * SIDE * 3];
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
        jpeg_destroy_decompress(&info);
        benchmark::DoNotOptimize(pixels.data());
    }
    // Counts four bytes per pixel although three are written, so the rate compares with
    // BM_JPEG_Load_Noisy for the same picture.
    state.SetBytesProcessed(int64_t(state.iterations()) * SIDE * SIDE * 4);
}
BENCHMARK(BM_JPEG_Load_Noisy);
BENCHMARK(BM_libjpeg_Load_Noisy);

}  // namespace

// The file sizes against libpng's at the same level: "size ratio" lines,
// below 1 when ours is smaller.
void PrintSizeRatios() {
    StartZone();
    // The pairs hold pointers, which avoids copying the one-megabyte pictures.
    for (const auto &[name, pixels] : {std::pair{"noisy", &Noisy()}, std::pair{"flat", &Flat()}}) {
        uint8_t *bytes = nullptr;
        int32_t ours = 0;
        if (!PNG_Encode(pixels->data(), SIDE, SIDE, 4, &bytes, &ours)) continue;
        Z_Free(bytes);
        const size_t theirs = LibpngEncode(*pixels).size();
        // A failed libpng encode has size 0 and prints no line, which also avoids dividing by
        // zero. For example, 500 against 1000 bytes prints 0.5.
        if (theirs) printf("size ratio PNG_Save_%s / libpng = %.4g (%d against %zu bytes)\n", name,
                           double(ours) / double(theirs), ours, theirs);
    }
}

int main(int argc, char **argv) {
    // The result is kept so that the size lines can be printed before it becomes the exit code.
    const int failed = BenchMainWithRatios(argc, argv,
                               {{"BM_PNG_Save_Noisy", "BM_libpng_Save_Noisy"},
                                {"BM_PNG_Save_Flat", "BM_libpng_Save_Flat"},
                                {"BM_PNG_Load_Noisy", "BM_libpng_Load_Noisy"},
                                {"BM_JPEG_Load_Noisy", "BM_libjpeg_Load_Noisy"}});
    PrintSizeRatios();
    return failed;
}
