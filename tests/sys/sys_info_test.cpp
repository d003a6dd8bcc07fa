// System start-up facts and the vector rounding.
#include "core/cvar.h"
#include "sys/sys.h"
#include "sys/sys_cpu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <sys/utsname.h>

// Each row rounds a value and its negation together. The ties 0.5 and 2.5 go down to the even 0
// and 2, while 1.5 goes up to 2. 0.49999997 is the float just below one half: adding 0.5 and
// truncating would give 1, because the sum itself rounds up to 1.
TEST(RoundVector, NearestIntegerWithTiesToEven) {
    struct {
        float in;
        float out;
    } cases[] = {{0.5f, 0.0f}, {1.5f, 2.0f}, {2.5f, 2.0f}, {-0.5f, -0.0f}, {-1.5f, -2.0f},
                 {2.4f, 2.0f}, {-2.6f, -3.0f}, {1e9f, 1e9f}, {0.49999997f, 0.0f}};
    for (const auto &c : cases) {
        vec3_t v = {c.in, -c.in, c.in};
        Sys_RoundVector(v);
        EXPECT_EQ(v[0], c.out) << c.in;
        EXPECT_EQ(v[1], -c.out) << -c.in;
        // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign bit is compared separately; -0.5 has
        // to give -0.0.
        EXPECT_TRUE(std::signbit(v[0]) == std::signbit(c.out)) << "sign of " << c.in;
    }
}

TEST(StartupSystemInfo, PublishesTheMachine) {
    // As a configuration file run before the system start-up would.
    Cvar_SetForced("com_blindlyLoadDLLs", "1");
    Sys_StartupSystemInfo();
    EXPECT_STREQ(Cvar_TextOf("com_blindlyLoadDLLs"), "0") << "only the command line may set it";
    EXPECT_NE(Cvar_Find("com_blindlyLoadDLLs")->flags & CVAR_INIT, 0);
    utsname names;
    ASSERT_EQ(uname(&names), 0);
    const std::string arch = Cvar_TextOf("arch");
    // With position 0, rfind can match only at the start, so arch must begin with the system name
    // and a space.
    EXPECT_EQ(arch.rfind(std::string(names.sysname) + " ", 0), 0u) << arch;
    EXPECT_NE(arch.find(names.machine), std::string::npos) << arch;
    EXPECT_STRNE(Cvar_TextOf("username"), "");
    EXPECT_STREQ(Cvar_TextOf("username"), Sys_UserName());
    EXPECT_EQ(Cvar_IntOf("sys_memory"), Sys_PhysicalMemoryMB());
    EXPECT_GT(Cvar_IntOf("sys_memory"), 1);
    EXPECT_GT(Cvar_IntOf("sys_cpuspeed"), 0);
    EXPECT_EQ(Cvar_IntOf("sys_cpuspeed") % 10, 0) << "rounded to tens of MHz";
    EXPECT_STREQ(Cvar_TextOf("win_wndproc"), "0") << "no address is published";
    // Identifies the processor again, so the published name is held against a second reading.
    processorInfo_t processor;
    CPU_Identify(&processor);
    EXPECT_STREQ(Cvar_TextOf("sys_cpustring"), processor.modelName);
    // Every bit of the feature word survives, bit 31 included.
    EXPECT_EQ(std::to_string(CPU_FeatureWord(1)), Cvar_TextOf("sys_cpuid"));
}
