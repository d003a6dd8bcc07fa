// File-system reads against in-memory and stdio baselines:
//   small files opened and read from a 5000-entry archive vs the same bytes
//   looked up in a std::unordered_map and copied;
//   whole-file reads (FS_ReadFile) of a loose 64 KB file vs fopen/fread.
#include "core/cmd.h"
#include "core/cvar.h"
#include "fs/files.h"
#include "core/hunk.h"
#include "core/zone.h"
#include "tests/support/service_start.h"

#include <benchmark/benchmark.h>
#include <minizip/zip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Root() builds a scratch folder on first use, starts the file services on it and keeps the
// archive's names and contents in memory. Each benchmark calls it before its timed loop, so the
// setup is not measured. The archive and map loops walk the same names in the same order, so they
// differ only in how the bytes are found and copied.
constexpr int kEntries = 5000;

struct benchRoot_t {
    std::string root;
    std::vector<std::string> names;
    std::unordered_map<std::string, std::string> contents;
    std::string loosePath;
};

// Sizes run from 64 to 511 bytes, which keeps every entry within the readers' 1024-byte buffers.
// For i = 13, 481 % 448 = 33 gives 97 bytes, starting at 'n'.
std::string Content(int i) {
    std::string s(size_t(64 + (i * 37) % 448), '\0');
    for (size_t k = 0; k < s.size(); ++k) {
        s[k] = char('a' + (i + k) % 26);
    }
    return s;
}

// Fills names and contents in step with the archive, so every name has its bytes in the map.
void WriteArchive(const std::string &path, benchRoot_t &root) {
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zip) {
        abort();
    }
    for (int i = 0; i < kEntries; ++i) {
        char name[64];
        snprintf(name, sizeof(name), "scripts/file%04d.txt", i);
        const std::string data = Content(i);
        zip_fileinfo info{};
        zipOpenNewFileInZip(zip, name, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                            Z_DEFAULT_COMPRESSION);
        zipWriteInFileInZip(zip, data.data(), unsigned(data.size()));
        zipCloseFileInZip(zip);
        root.names.emplace_back(name);
        root.contents.emplace(name, data);
    }
    zipClose(zip, nullptr);
}

// Global because an atexit handler takes no arguments.
std::string benchFolder;

void RemoveBenchFolder() {
    // With an error code, a failed removal is ignored instead of throwing during exit.
    std::error_code ec;
    std::filesystem::remove_all(benchFolder, ec);
}

benchRoot_t &Root() {
    static benchRoot_t root = [] {
        benchRoot_t r;
        // A writable array, since mkdtemp replaces the X's in place.
        char pattern[] = "/tmp/dozive-fsbench-XXXXXX";
        if (!mkdtemp(pattern)) {
            abort();
        }
        r.root = pattern;
        benchFolder = r.root;
        atexit(RemoveBenchFolder);
        std::filesystem::create_directories(r.root + "/base");
        WriteArchive(r.root + "/base/pak0.dzk", r);
        r.loosePath = r.root + "/base/loose.dat";
        FILE *f = fopen(r.loosePath.c_str(), "wb");
        const std::string big(65536, 'x');
        fwrite(big.data(), 1, big.size(), f);
        fclose(f);

        // Comes after both files are written and closed.
        Services_StartWithRoot(r.root.c_str(), false);
        return r;
    }();
    return root;
}

void BM_ArchiveOpenRead(benchmark::State &state) {
    benchRoot_t &root = Root();
    char buffer[1024];
    size_t i = 0;
    for (auto _ : state) {
        fileHandle_t f = 0;
        const int32_t length = FS_FOpenFileRead(root.names[i].c_str(), &f, 0, 0);
        benchmark::DoNotOptimize(FS_Read(buffer, length, f));
        FS_CloseFile(f);
        // 7919 shares no factor with 5000, so the walk (0, 2919, 838, ...) visits every entry once
        // before repeating.
        i = (i + 7919) % root.names.size();
    }
}
BENCHMARK(BM_ArchiveOpenRead);

void BM_UnorderedMapRead(benchmark::State &state) {
    benchRoot_t &root = Root();
    char buffer[1024];
    size_t i = 0;
    for (auto _ : state) {
        // The find needs no end check, as names and keys were added together.
        const std::string &data = root.contents.find(root.names[i])->second;
        memcpy(buffer, data.data(), data.size());
        benchmark::DoNotOptimize(buffer);
        i = (i + 7919) % root.names.size();
    }
}
BENCHMARK(BM_UnorderedMapRead);

void BM_ReadFileWhole(benchmark::State &state) {
    // Called only for its setup; the result is not needed.
    Root();
    for (auto _ : state) {
        void *buffer = nullptr;
        benchmark::DoNotOptimize(FS_ReadFile("loose.dat", &buffer));
        FS_FreeFile(buffer);
    }
}
BENCHMARK(BM_ReadFileWhole);

void BM_FreadWhole(benchmark::State &state) {
    benchRoot_t &root = Root();
    for (auto _ : state) {
        FILE *f = fopen(root.loosePath.c_str(), "rb");
        fseek(f, 0, SEEK_END);
        const long length = ftell(f);
        fseek(f, 0, SEEK_SET);
        // Allocated and freed on every pass, with one extra byte for the terminator at index
        // 65536.
        char *buffer = static_cast<char *>(malloc(size_t(length) + 1));
        benchmark::DoNotOptimize(fread(buffer, 1, size_t(length), f));
        buffer[length] = '\0';
        fclose(f);
        free(buffer);
    }
}
BENCHMARK(BM_FreadWhole);

}  // namespace

BENCHMARK_MAIN();
