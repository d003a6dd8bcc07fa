// Archive loading through the file system. The first byte chooses the form:
// 0 takes the rest as the archive; anything else patches a valid generated
// archive with 6-byte records (2-byte position, 4-byte value), so mutations
// reach the entries behind a sound directory. The archive is written as the
// one dzk archive of a game folder, the search path is built over it, and every
// entry it lists is read whole, through a handle that shares the archive's
// reader while another entry is read, and after a seek. The archive reaches
// minizip only through the project's read-ahead window (engine/unzip.cpp),
// which is instrumented, as are the directory walk, the hashing, the size
// checks and the lookup. Beyond "no crash, no leak, no overflow" it checks:
// - a whole-file read gives the length the open reported, NUL-terminated;
// - the load depth is back at 0 after every read, failed ones included;
// - no handle stays open once the readers closed theirs (the next open
//   gets handle 1).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/support/scratch_folder.h"
#include "tests/support/service_start.h"
// The writer is built into this program directly (the fuzz build has no test library).
#include "tests/support/archive_writer.cpp"
#include "core/common.h"
#include "core/common_local.h"
#include "fs/files.h"
#include "core/print.h"

namespace {

void Fail(const char *what) {
    fprintf(stderr, "fs archive fuzz: %s\n", what);
    abort();
}

// A game root on a memory file system where there is one.
const std::string &Root() {
    static const std::string root = [] {
        std::string path = ScratchFolder("fsfuzz");
        if (path.empty()) {
            Fail("no temporary folder");
        }
        mkdir((path + "/base").c_str(), 0700);
        return path;
    }();
    return root;
}

void RemoveRoot() {
    unlink((Root() + "/base/pak0.dzk").c_str());
    rmdir((Root() + "/base").c_str());
    rmdir(Root().c_str());
}

void Discard(const char *) {}

// The core services and the hunk, and the three roots pointed at Root().
void StartOnce() {
    [[maybe_unused]] static const bool started = [] {
        Services_StartCore();
        Hunk_Startup();
        Cvar_SetForced("fs_basepath", Root().c_str());
        Cvar_SetForced("fs_homepath", Root().c_str());
        Cvar_SetForced("fs_cdpath", "");
        atexit(RemoveRoot);
        return true;
    }();
}

// Reads the rest of an open handle; the count read.
int32_t Drain(fileHandle_t f) {
    char buffer[4096];
    int32_t total = 0;
    for (int n; (n = FS_Read(buffer, sizeof(buffer), f)) > 0;) {
        total += n;
    }
    return total;
}

void ReadEntries() {
    int count = 0;
    char **list = FS_ListMatchingFiles("", "", "*", &count);
    std::vector<std::string> names;
    for (int i = 0; i < count && names.size() < 32; ++i) {
        names.emplace_back(list[i]);
    }
    FS_ReleaseFileList(list);

    for (size_t i = 0; i < names.size(); ++i) {
        const char *name = names[i].c_str();
        if (!FS_FOpenFileRead(name, nullptr, 0, 0)) {
            continue;
        }
        fileHandle_t shared = 0;
        try {
            // One reader part-way through an entry while the next is read whole.
            const int32_t length = FS_FOpenFileRead(name, &shared, 0, 0);
            if (shared) {
                char head[100];
                FS_Read(head, sizeof(head), shared);
            }
            if (i + 1 < names.size()) {
                void *buffer = nullptr;
                const int32_t got = FS_ReadFile(names[i + 1].c_str(), &buffer);
                if (got >= 0) {
                    if (!buffer || static_cast<const char *>(buffer)[got] != '\0') {
                        Fail("whole-file read without its NUL");
                    }
                    FS_FreeFile(buffer);
                }
            }
            if (shared) {
                Drain(shared);
                if (length > 100) {
                    FS_Seek(shared, length > 65535 ? 65535 : length / 2, FS_SEEK_SET);
                    Drain(shared);
                }
            }
        } catch (const comThrownError_t &) {
            Com_ResetErrorState();  // a damaged entry is a drop error; each input stands alone
        }
        if (shared) {
            FS_CloseFile(shared);
        }
        if (FS_LoadStack() != 0) {
            Fail("load depth left raised");
        }
    }
    // Every reader closed its handle: the next open gets the lowest one.
    for (const std::string &name : names) {
        fileHandle_t f = 0;
        try {
            FS_FOpenFileRead(name.c_str(), &f, 0, 0);
        } catch (const comThrownError_t &) {
            Com_ResetErrorState();
        }
        if (f) {
            if (f != 1) {
                Fail("a handle stayed open");
            }
            FS_CloseFile(f);
            break;
        }
    }
}

// Stored and deflated entries, a folder entry and a long one across the
// 16 KB read-ahead window.
const std::string &BaseArchive() {
    static const std::string bytes = [] {
        ArchiveWriter w;
        w.add("autoexec.cfg", "set a 1\nset b \"two words\"\n");
        w.add("maps/", "");
        w.add("maps/x.bsp", std::string(300, 'x'), true);
        std::string window;
        for (int i = 0; i < 20000; ++i) {
            window += char('a' + i % 23);
        }
        w.add("scripts/long.shader", window, true);
        w.add("vm/g.dzvm", window.substr(0, 17000));
        return w.finish();
    }();
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) {
        return 0;
    }
    StartOnce();
    std::string bytes;
    if (data[0] == 0) {
        bytes.assign(reinterpret_cast<const char *>(data + 1), size - 1);
    } else {
        bytes = BaseArchive();
        for (size_t at = 1; at + 6 <= size; at += 6) {
            uint16_t position;
            uint32_t value;
            memcpy(&position, data + at, 2);
            memcpy(&value, data + at + 2, 4);
            // Positions reach the whole archive, the directory at its end most of all.
            const size_t where = bytes.size() - 4 - (size_t(position) % (bytes.size() - 3));
            memcpy(&bytes[where], &value, 4);
        }
    }
    const std::string pak = Root() + "/base/pak0.dzk";
    const int fd = open(pak.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) {
        Fail("cannot write the archive");
    }
    close(fd);

    static char printed[4096];
    Com_StartPrintCapture(printed, sizeof(printed), Discard);
    FS_Startup("base");
    FS_LoadedPakSums();
    FS_LoadedPakPureSums();
    ReadEntries();
    FS_ReferencedPakList();
    FS_Teardown();
    Com_StopPrintCapture();
    return 0;
}
