#include "sys/sys_registry.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *kKey = "Software\\Tolmec Software\\Zorv";

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char *old = getenv("XDG_CONFIG_HOME");
        saved_ = old ? old : "";
        hadOld_ = old != nullptr;
        setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    }
    void TearDown() override {
        if (hadOld_) {
            setenv("XDG_CONFIG_HOME", saved_.c_str(), 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
    }
    std::string valuePath(const char *name) { return dir.path() + "/Tolmec Software/Zorv/" + name; }

    TempDir dir;
    std::string saved_;
    bool hadOld_ = false;
};

}  // namespace

TEST_F(RegistryTest, ValuesReadBackAsWritten) {
    const unsigned char bytes[] = {0x00, 0x7f, 0x80, 0xff};
    ASSERT_TRUE(Sys_RegistryWrite(kKey, "bin", REG_BINARY, bytes, sizeof(bytes)));
    registryType_t type = REG_NONE;
    unsigned char out[8] = {};
    uint32_t size = 0;
    ASSERT_TRUE(Sys_RegistryRead(kKey, "bin", &type, out, sizeof(out), &size));
    EXPECT_EQ(type, REG_BINARY);
    ASSERT_EQ(size, 4u);
    EXPECT_EQ(memcmp(out, bytes, 4), 0);
    // Too little room: refused, with the length the value needs.
    EXPECT_FALSE(Sys_RegistryRead(kKey, "bin", &type, out, 3, &size));
    EXPECT_EQ(size, 4u);
    struct stat st {};
    ASSERT_EQ(stat(valuePath("bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A value file that is damaged, or not in the form the store writes, reads
// as missing; so does one that is not a regular file.
TEST_F(RegistryTest, DamagedValueFilesReadAsMissing) {
    ASSERT_TRUE(Sys_RegistryWrite(kKey, "ok", REG_DWORD, "\x01\x02\x03\x04", 4));
    uint32_t value = 0;
    ASSERT_TRUE(Sys_RegistryReadDword(kKey, "ok", &value));
    EXPECT_EQ(value, 0x04030201u);
    const struct {
        const char *what;
        const char *line;
    } damaged[] = {
        {"empty", ""},
        {"no line end", "dword 01020304"},
        {"unknown type", "qword 01020304\n"},
        {"odd digit count", "dword 0102030\n"},
        {"not hex", "dword 0102030g\n"},
        {"a sign", "dword -1020304\n"},
        {"a blank inside", "dword 01 20304\n"},
        {"a 0x prefix", "dword 0x020304\n"},
        {"no blank", "dword\n"},
    };
    for (const auto &d : damaged) {
        dir.write("Tolmec Software/Zorv/v", d.line);
        value = 0;
        EXPECT_FALSE(Sys_RegistryReadDword(kKey, "v", &value)) << d.what;
        EXPECT_EQ(value, 0u) << d.what;
    }
    ASSERT_EQ(mkfifo(valuePath("pipe").c_str(), 0600), 0);
    alarm(30);  // a read that waits on the FIFO ends the test
    EXPECT_FALSE(Sys_RegistryReadDword(kKey, "pipe", &value));
    alarm(0);
}

// Rewriting a stored value as it stands leaves its file alone; a changed value,
// or the same value in a file others may read, is written anew (and private).
TEST_F(RegistryTest, TheSameValueIsNotWrittenAgain) {
    const uint32_t code = 0x9f40d9bf;
    ASSERT_TRUE(Sys_RegistryWrite(kKey, "flag", REG_DWORD, &code, sizeof(code)));
    struct stat first {};
    ASSERT_EQ(stat(valuePath("flag").c_str(), &first), 0);
    ASSERT_TRUE(Sys_RegistryWrite(kKey, "flag", REG_DWORD, &code, sizeof(code)));
    struct stat again {};
    ASSERT_EQ(stat(valuePath("flag").c_str(), &again), 0);
    EXPECT_EQ(again.st_ino, first.st_ino) << "an unchanged value keeps its file";

    ASSERT_EQ(chmod(valuePath("flag").c_str(), 0644), 0);
    ASSERT_TRUE(Sys_RegistryWrite(kKey, "flag", REG_DWORD, &code, sizeof(code)));
    ASSERT_EQ(stat(valuePath("flag").c_str(), &again), 0);
    EXPECT_NE(again.st_ino, first.st_ino) << "a readable file is replaced";
    EXPECT_EQ(again.st_mode & 0777, 0600u);

    // Same bytes under another type, then another value: both written.
    ASSERT_TRUE(Sys_RegistryWrite(kKey, "flag", REG_BINARY, &code, sizeof(code)));
    registryType_t type = REG_NONE;
    uint32_t out = 0;
    uint32_t size = 0;
    ASSERT_TRUE(Sys_RegistryRead(kKey, "flag", &type, &out, sizeof(out), &size));
    EXPECT_EQ(type, REG_BINARY);
    const uint32_t other = 0x72ed015c;
    ASSERT_TRUE(Sys_RegistryWrite(kKey, "flag", REG_DWORD, &other, sizeof(other)));
    uint32_t read = 0;
    ASSERT_TRUE(Sys_RegistryReadDword(kKey, "flag", &read));
    EXPECT_EQ(read, other);
}

// Held writes (start-up): readable at once, on disk only at the flush, where
// the last value written wins, an unchanged value keeps its file, and a value
// that cannot be stored is reported rather than lost silently.
TEST_F(RegistryTest, HeldWritesReachTheDiskTogetherAtTheFlush) {
    const uint32_t kept = 0x11111111;
    ASSERT_TRUE(Sys_RegistryWrite(kKey, "kept", REG_DWORD, &kept, sizeof(kept)));
    struct stat before {};
    ASSERT_EQ(stat(valuePath("kept").c_str(), &before), 0);

    Sys_RegistryHoldWrites();
    const uint32_t first = 1, last = 2;
    ASSERT_TRUE(Sys_RegistryWrite(kKey, "new", REG_DWORD, &first, sizeof(first)));
    ASSERT_TRUE(Sys_RegistryWrite(kKey, "new", REG_DWORD, &last, sizeof(last)));
    ASSERT_TRUE(Sys_RegistryWrite(kKey, "kept", REG_DWORD, &kept, sizeof(kept)));
    ASSERT_TRUE(Sys_RegistryWrite("Software\\Tolmec Software\\Other", "text", REG_SZ, "abc", 3));
    uint32_t read = 0;
    ASSERT_TRUE(Sys_RegistryReadDword(kKey, "new", &read));
    EXPECT_EQ(read, last);
    struct stat st {};
    EXPECT_NE(stat(valuePath("new").c_str(), &st), 0) << "nothing reaches the disk while held";
    // A value whose file cannot be made: a file stands where its folder goes
    // ("Tolmec Software" exists already, from the first value).
    FILE *blocker = fopen((dir.path() + "/Tolmec Software/Blocked").c_str(), "w");
    ASSERT_NE(blocker, nullptr);
    fclose(blocker);
    ASSERT_TRUE(Sys_RegistryWrite("Software\\Tolmec Software\\Blocked", "v", REG_DWORD, &first, sizeof(first)));

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Sys_RegistryFlushWrites();
    const std::string printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("could not store the setting"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Blocked/v"), std::string::npos) << printed;

    ASSERT_TRUE(Sys_RegistryReadDword(kKey, "new", &read));
    EXPECT_EQ(read, last);
    ASSERT_EQ(stat(valuePath("new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(stat((valuePath("new") + ".tmp").c_str(), &st), 0) << "no temporary file is left";
    char text[8] = {};
    ASSERT_TRUE(Sys_RegistryReadText("Software\\Tolmec Software\\Other", "text", text, sizeof(text)));
    EXPECT_STREQ(text, "abc");
    struct stat after {};
    ASSERT_EQ(stat(valuePath("kept").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "an unchanged value keeps its file";

    // After the flush writes go straight to disk again.
    ASSERT_TRUE(Sys_RegistryWrite(kKey, "later", REG_DWORD, &first, sizeof(first)));
    EXPECT_EQ(stat(valuePath("later").c_str(), &st), 0);
}
