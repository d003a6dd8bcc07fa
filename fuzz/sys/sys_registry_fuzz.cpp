// The settings store's value files from arbitrary bytes: the input is the
// file of one value, read at several capacities and through the typed reads.
// Beyond "no crash, no leak, no overflow" it checks:
// - a read that succeeds stays within its capacity and names a known type;
// - a read that fails for want of room reports the value's full length;
// - a value that reads is written back and reads again as the same bytes;
// - the typed reads agree with the plain read and terminate their text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "sys/sys_registry.h"
#include "tests/support/scratch_folder.h"

namespace {

constexpr const char *kKey = "Software\\Tolmec Software\\Fuzz";

void Fail(const char *what) {
    fprintf(stderr, "settings store fuzz: %s\n", what);
    abort();
}

const std::string &Folder() {
    static const std::string folder = [] {
        const std::string root = ScratchFolder("regfuzz");
        if (root.empty()) {
            Fail("no temporary folder");
        }
        setenv("XDG_CONFIG_HOME", root.c_str(), 1);
        mkdir((root + "/Tolmec Software").c_str(), 0700);
        mkdir((root + "/Tolmec Software/Fuzz").c_str(), 0700);
        atexit([] {
            const std::string r = getenv("XDG_CONFIG_HOME");
            unlink((r + "/Tolmec Software/Fuzz/value").c_str());
            rmdir((r + "/Tolmec Software/Fuzz").c_str());
            rmdir((r + "/Tolmec Software").c_str());
            rmdir(r.c_str());
        });
        return root + "/Tolmec Software/Fuzz";
    }();
    return folder;
}

struct readResult_t {
    bool ok;
    registryType_t type;
    uint32_t size;
    std::vector<unsigned char> bytes;
};

readResult_t Read(uint32_t capacity) {
    readResult_t r{false, REG_NONE, 0, std::vector<unsigned char>(capacity + 1, 0xa5)};
    r.ok = Sys_RegistryRead(kKey, "value", &r.type, r.bytes.data(), capacity, &r.size);
    if (r.bytes[capacity] != 0xa5) {
        Fail("read past its capacity");
    }
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string path = Folder() + "/value";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, data, size) != ssize_t(size)) {
        Fail("cannot write the value file");
    }
    close(fd);

    const readResult_t whole = Read(4096);
    for (const uint32_t capacity : {0u, 1u, 4u, 16u}) {
        const readResult_t r = Read(capacity);
        if (r.ok && (!whole.ok || r.size > capacity || r.size != whole.size ||
                     memcmp(r.bytes.data(), whole.bytes.data(), r.size) != 0)) {
            Fail("reads at two capacities disagree");
        }
        if (!r.ok && whole.ok && whole.size <= capacity) {
            Fail("a value that fits did not read");
        }
        if (!r.ok && whole.ok && r.size != whole.size) {
            Fail("a value without room did not report its length");
        }
    }
    if (whole.ok && whole.type != REG_SZ && whole.type != REG_BINARY && whole.type != REG_DWORD) {
        Fail("unknown type read");
    }

    uint32_t dword = 0;
    const bool isDword = Sys_RegistryReadDword(kKey, "value", &dword);
    if (isDword != (whole.ok && whole.type == REG_DWORD && whole.size == 4)) {
        Fail("the dword read disagrees");
    }
    char text[32];
    const bool isText = Sys_RegistryReadText(kKey, "value", text, sizeof(text));
    if (!memchr(text, '\0', sizeof(text))) {
        Fail("text read without its terminator");
    }
    if (isText != (whole.ok && whole.type == REG_SZ && whole.size < sizeof(text))) {
        Fail("the text read disagrees");
    }

    if (whole.ok) {
        if (!Sys_RegistryWrite(kKey, "value", whole.type, whole.bytes.data(), whole.size)) {
            Fail("a value that read could not be written back");
        }
        const readResult_t again = Read(4096);
        if (!again.ok || again.type != whole.type || again.size != whole.size ||
            memcmp(again.bytes.data(), whole.bytes.data(), whole.size) != 0) {
            Fail("a written value read back different");
        }
    }
    return 0;
}
