/*
 * Drives the parental lock against a store of small files in a temporary configuration directory.
 * The fixture chooses the directory, machine id and locale first; a test then starts the lock,
 * changes cvars or stored values, and often calls Com_ParentalLockInit again to stand for a
 * restart. Results are read back from the lock cvars, the store functions or the files themselves.
 * Cvars belong to the process and outlive a test, while the directory does not.
 */
#include "core/parental_lock.h"

#include "core/cvar.h"
#include "sys/sys_registry.h"
#include "tests/support/console_capture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace {

const char KEY[] = "Software\\Tolmec Software\\Zorv";

}  // namespace

class ParentalLockTest : public ::testing::Test {
protected:
    // Writes two different machine ids but selects only the first, so a test can later switch to
    // the second and leave the stored files untouched.
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
        config.write("machine-a", "0123456789abcdef0123456789abcdef\n");
        config.write("machine-b", "fedcba9876543210fedcba9876543210\n");
        ParentalStore_SetMachineIdPath(config.file("machine-a").c_str());
        Com_ParentalLockSetLocaleOverride("en_GB.UTF-8");
        Console_StartOnce();
    }
    void TearDown() override { Com_ParentalLockSetLocaleOverride(nullptr); }

    // Sets a lock cvar the way the user interface does: forced, then synced.
    static void SetLock(const char *name, const char *value) {
        Cvar_SetForced(name, value);
        // The bit is OR-ed in, so other pending change flags stay set for whoever handles them.
        cvarChangedFlags |= CVAR_LOCKHOOK;
        Com_ParentalLockSync(nullptr);
    }

    // Googletest builds a new fixture object for each test, so no test sees store files left by
    // another.
    TempDir config;
};

TEST_F(ParentalLockTest, FirstRunEndsUnlockedWithAnEmptyPasswordStored) {
    Com_ParentalLockInit();
    EXPECT_EQ(Cvar_IntOf("lock_blood"), 0);
    EXPECT_EQ(Cvar_IntOf("lock_deaths"), 0);
    EXPECT_EQ(Cvar_IntOf("lock_sever"), 0);
    // Starts with other text, so the empty result proves that the call wrote the buffer.
    char password[32] = "junk";
    EXPECT_TRUE(Com_ParentalLockGetPassword(password));
    EXPECT_STREQ(password, "");
    struct stat st;
    ASSERT_EQ(stat(config.file("Tolmec Software/Zorv/QUILLET").c_str(), &st), 0);
    // The mask drops the file type bits; 0600 lets only the owner read and write the password.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ParentalLockTest, LeftoverTemporaryFileDoesNotWidenTheStoredMode) {
    // An interrupted earlier write left its temporary file readable by all.
    config.write("Tolmec Software/Zorv/QUILLET.tmp", "binary 00\n");
    // An explicit chmod gives 0644 whatever the umask was at creation.
    ASSERT_EQ(chmod(config.file("Tolmec Software/Zorv/QUILLET.tmp").c_str(), 0644), 0);
    Com_ParentalLockInit();
    struct stat st;
    ASSERT_EQ(stat(config.file("Tolmec Software/Zorv/QUILLET").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ParentalLockTest, LocksAndPasswordSurviveARestart) {
    Com_ParentalLockInit();
    SetLock("lock_password", "secret");
    SetLock("lock_blood", "1");
    SetLock("lock_sever", "1");
    // The store now holds them, bound to this machine.
    ParentalStore_Construct();
    unsigned char block[5] = {};
    EXPECT_TRUE(ParentalStore_ReadBlock(block, 5));
    // Bytes 1, 2 and 3 carry blood, deaths and sever in that order; only deaths was left unset.
    EXPECT_EQ(block[1], 1);
    EXPECT_EQ(block[2], 0);
    EXPECT_EQ(block[3], 1);
    Com_ParentalLockInit();
    EXPECT_EQ(Cvar_IntOf("lock_blood"), 1);
    EXPECT_EQ(Cvar_IntOf("lock_deaths"), 0);
    EXPECT_EQ(Cvar_IntOf("lock_sever"), 1);
    EXPECT_STREQ(Cvar_TextOf("lock_password"), "secret");
}

TEST_F(ParentalLockTest, StoreFromAnotherMachineFailsAndResets) {
    Com_ParentalLockInit();
    SetLock("lock_password", "secret");
    SetLock("lock_deaths", "1");
    ParentalStore_SetMachineIdPath(config.file("machine-b").c_str());
    Com_ParentalLockInit();
    EXPECT_EQ(Cvar_IntOf("lock_deaths"), 0);
    EXPECT_STREQ(Cvar_TextOf("lock_password"), "");
}

TEST_F(ParentalLockTest, ForeignFlagValueReadsAsLocked) {
    Com_ParentalLockInit();
    SetLock("lock_password", "pw");
    const uint32_t bogus = 12345;
    ASSERT_TRUE(Sys_RegistryWrite(KEY, "VORNE", REG_DWORD, &bogus, 4));
    Com_ParentalLockInit();
    // 12345 is neither 0 nor 1, yet the cvar reads exactly 1, and the other flag and the password
    // are unaffected.
    EXPECT_EQ(Cvar_IntOf("lock_deaths"), 1);
    EXPECT_EQ(Cvar_IntOf("lock_blood"), 0);
    EXPECT_STREQ(Cvar_TextOf("lock_password"), "pw");
}

TEST_F(ParentalLockTest, DamagedOrShortPasswordValuesFail) {
    struct {
        const char *name;
        std::string file;
    } cases[] = {
        {"short", "binary 00010203\n"},
        {"truncated", "binary 0001020304"},
        {"not hex", "binary zz01020304\n"},
        {"wrong type", "dword 01000000\n"},
        {"too long", "binary " + std::string(80, 'a') + "\n"},
        {"bad check", "binary 00112233445566\n"},
    };
    for (const auto &c : cases) {
        Com_ParentalLockInit();
        config.write("Tolmec Software/Zorv/QUILLET", c.file);
        // Filled beforehand, so the empty string shows that a failed read also clears the caller's
        // buffer.
        char password[32] = "x";
        EXPECT_FALSE(ParentalStore_GetPassword(password)) << c.name;
        EXPECT_STREQ(password, "") << c.name;
    }
}

TEST_F(ParentalLockTest, LongPasswordKeepsThirtyOneCharacters) {
    Com_ParentalLockInit();
    // Of 40 characters 31 remain, which with the terminator fill the 32-byte buffer.
    Com_ParentalLockSetPassword(std::string(40, 'p').c_str());
    char password[32];
    ASSERT_TRUE(Com_ParentalLockGetPassword(password));
    EXPECT_EQ(std::string(password), std::string(31, 'p'));
}

TEST_F(ParentalLockTest, GermanLocaleClearsTheLocks) {
    struct {
        const char *locale;
        bool german;
    } cases[] = {{"de_DE.UTF-8", true}, {"en_US.UTF-8", false}, {"de_AT", false}, {"C", false}};
    for (const auto &c : cases) {
        // Each case stores its lock under a non-German locale, then switches; only the second
        // start sees the locale under test.
        Com_ParentalLockSetLocaleOverride("en_GB");
        Com_ParentalLockInit();
        SetLock("lock_password", "pw");
        SetLock("lock_blood", "1");
        Com_ParentalLockSetLocaleOverride(c.locale);
        // Zeroed so that the 1 from the German case cannot carry over into later cases.
        Cvar_SetForced("non_multilingual", "0");
        Com_ParentalLockInit();
        EXPECT_EQ(Cvar_IntOf("lock_blood"), c.german ? 0 : 1) << c.locale;
        EXPECT_EQ(Cvar_IntOf("non_multilingual"), c.german ? 1 : 0) << c.locale;
    }
}

TEST_F(ParentalLockTest, UnreadableMachineIdStillWorksConsistently) {
    // No file has this name. Both starts must bind the store alike without an id, or the second
    // would reject it like one from another machine.
    ParentalStore_SetMachineIdPath(config.file("missing").c_str());
    Com_ParentalLockInit();
    SetLock("lock_password", "pw");
    SetLock("lock_sever", "1");
    Com_ParentalLockInit();
    EXPECT_EQ(Cvar_IntOf("lock_sever"), 1);
    EXPECT_STREQ(Cvar_TextOf("lock_password"), "pw");
}
