// Processor identification: the name table, vendor codes, and the real CPUID.
#include "sys/sys_cpu.h"

#include <gtest/gtest.h>

#include <cpuid.h>
#include <cstring>
#include <ctime>
#include <x86intrin.h>

namespace {

// A leaf 1 signature with the family in bits 8-11 and the model in bits 4-7.
constexpr uint32_t Signature(int family, int model, int stepping = 3) {
    // Signature(6, 8) is 0x600 | 0x80 | 3 = 0x683. A model above 15 would spill into the family
    // bits.
    return uint32_t(family << 8) | uint32_t(model << 4) | uint32_t(stepping);
}

}  // namespace

// The same signature is tried with different vendors and brands, because the name depends on all
// three. Family 5 model 4 is named for Intel but not for AMD, and family 6 model 8 changes its
// name with the low byte of ebx.
TEST(CpuIdentify, NameTableFromWords) {
    struct {
        const char *vendorText;
        uint32_t signature;
        uint32_t ebx;
        int32_t vendor;
        const char *name;
    } cases[] = {
        {"GenuineIntel", Signature(5, 4), 0, CPU_VENDOR_INTEL, "Pentium MMX"},
        {"GenuineIntel", Signature(6, 8), 1, CPU_VENDOR_INTEL, "Celeron (model 8)"},
        {"GenuineIntel", Signature(6, 8), 0x1234502, CPU_VENDOR_INTEL, "Pentium III (model 8)"},  // brand: low byte
        {"GenuineIntel", Signature(6, 8), 3, CPU_VENDOR_INTEL, "Xeon (model 8)"},
        {"GenuineIntel", Signature(6, 8), 4, CPU_VENDOR_INTEL, "Unknown"},
        {"GenuineIntel", Signature(6, 10), 0, CPU_VENDOR_INTEL, "Xeon (model A)"},
        {"GenuineIntel", Signature(15, 2), 0, CPU_VENDOR_INTEL, "Pentium IV"},
        {"GenuineIntel", Signature(15, 13) | 0x0FF00000u, 0, CPU_VENDOR_INTEL, "Pentium IV"},  // extended bits ignored
        {"GenuineIntel", Signature(6, 2), 0, CPU_VENDOR_INTEL, "Unknown"},
        {"AuthenticAMD", Signature(5, 8), 0, CPU_VENDOR_AMD, "AMD-K6 2 (model 8)"},
        {"AuthenticAMD", Signature(6, 3), 0, CPU_VENDOR_AMD, "Duron (model 3)"},
        {"AuthenticAMD", Signature(6, 1), 0, CPU_VENDOR_AMD, "Athlon (model 1)"},
        {"AuthenticAMD", Signature(5, 4), 0, CPU_VENDOR_AMD, "Unknown"},
        {"AuthenticAMD", Signature(15, 1), 0, CPU_VENDOR_AMD, "Unknown"},  // Pentium IV is Intel's row
        {"CyrixInstead", Signature(5, 9), 0, CPU_VENDOR_CYRIX, "Cx86MX"},
        {"CyrixInstead", Signature(6, 0), 0, CPU_VENDOR_CYRIX, "Unknown"},
        {"GenuineTMx86", Signature(5, 4), 0, CPU_VENDOR_OTHER, "Unknown"},
    };
    // The vendor must be right even where the model is not listed, so both results are checked for
    // every row.
    for (const auto &c : cases) {
        processorInfo_t info;
        CPU_IdentifyFromWords(&info, true, 1, c.vendorText, c.signature, c.ebx);
        EXPECT_EQ(info.vendor, c.vendor) << c.vendorText << " " << std::hex << c.signature;
        EXPECT_STREQ(info.modelName, c.name) << c.vendorText << " " << std::hex << c.signature;
    }
}

// Both calls pass a signature the table knows, so the name Unknown shows that the signature was
// not used. The first call also states a highest leaf of 5, which must not count when CPUID is
// absent.
TEST(CpuIdentify, StopsWithoutCpuidOrLeafOne) {
    processorInfo_t info;
    CPU_IdentifyFromWords(&info, false, 5, "GenuineIntel", Signature(5, 4), 0);
    EXPECT_EQ(info.vendor, CPU_VENDOR_NONE);
    EXPECT_STREQ(info.modelName, "Unknown");
    CPU_IdentifyFromWords(&info, true, 0, "GenuineIntel", Signature(5, 4), 0);
    EXPECT_EQ(info.vendor, CPU_VENDOR_INTEL) << "the vendor comes from leaf 0 alone";
    EXPECT_STREQ(info.modelName, "Unknown");
}

// The machine running the tests: the vendor code agrees with its vendor text.
TEST(CpuIdentify, RealProcessor) {
    ASSERT_TRUE(CPU_HasCpuid()) << "every x86-64 processor has CPUID";
    uint32_t a, b, c, d;
    __cpuid(0, a, b, c, d);
    char vendor[12];
    // Leaf 0 spells the vendor in the order EBX, EDX, ECX, for example Genu, ineI, ntel. The
    // twelve bytes have no NUL after them, so the text must not be read as a C string.
    memcpy(vendor, &b, 4);
    memcpy(vendor + 4, &d, 4);
    memcpy(vendor + 8, &c, 4);
    processorInfo_t info;
    CPU_Identify(&info);
    EXPECT_EQ(info.vendor, CPU_VendorFromText(vendor));
    EXPECT_GT(strlen(info.modelName), 0u);

    // Reuses the four variables, so the vendor had to be copied out before this. From here on they
    // hold leaf 1.
    __cpuid(1, a, b, c, d);
    EXPECT_EQ(uint32_t(CPU_FeatureWord(1)), d) << "the standard feature bits of leaf 1";
    EXPECT_NE(d & (1u << 25), 0u) << "SSE, present on every x86-64 processor";
    int32_t eax = 0, ebx = 0;
    CPU_LastWords(&eax, &ebx);
    EXPECT_EQ(uint32_t(eax), a);
    EXPECT_EQ(uint32_t(ebx) & 0xFF, b & 0xFF) << "brand byte (the APIC id above it varies by core)";
}

// The rate is the crystal frequency times ebx / eax: 24000000 * 216 / 2 is 2592000000 Hz, or 2592
// MHz. A zero in any of the three words gives 0. The row of largest values needs the product in 64
// unsigned bits before the division.
TEST(CpuSpeed, StatedRatesFromWordsAndText) {
    struct {
        uint32_t eax, ebx, ecx;
        int32_t mhz;
    } leaves[] = {
        {2, 216, 24000000, 2592},   // 24 MHz crystal times 108
        {1, 100, 38400000, 3840},
        {0, 216, 24000000, 0},      // no ratio stated
        {2, 0, 24000000, 0},
        {2, 216, 0, 0},             // crystal not stated
        {1, 0xFFFFFFFF, 0xFFFFFFFF, int32_t(uint64_t(0xFFFFFFFF) * 0xFFFFFFFF / 1000000)},
    };
    for (const auto &c : leaves) {
        EXPECT_EQ(CPU_MHzFromTscLeaf(c.eax, c.ebx, c.ecx), c.mhz) << c.eax << " " << c.ebx << " " << c.ecx;
    }
    // The texts are in kHz, and the division cuts off: 3599999 gives 3599. A final newline is
    // optional, but other trailing text, a negative or overflowing number, an empty text and null
    // all give 0.
    struct {
        const char *text;
        int32_t mhz;
    } texts[] = {{"2700000\n", 2700}, {"3599999", 3599}, {"", 0}, {"0\n", 0}, {"-2700000\n", 0},
                 {"2700000 kHz\n", 0}, {"99999999999999999999\n", 0}, {nullptr, 0}};
    for (const auto &c : texts) {
        EXPECT_EQ(CPU_MHzFromFrequencyText(c.text), c.mhz) << (c.text ? c.text : "(null)");
    }
    // The two values lie on either side of the midpoint between tens.
    EXPECT_EQ(CPU_RoundMHz(2695), 2700);
    EXPECT_EQ(CPU_RoundMHz(2694), 2690);
}

TEST(CpuSpeed, ShortMeasurementAgreesWithALongOne) {
    // A 50 ms reference against the nanosecond clock; the 2 ms measurement
    // must land within half a percent of it.
    timespec t0, t1;
    // The raw clock is not slewed by time synchronisation, which could otherwise shift the
    // reference.
    clock_gettime(CLOCK_MONOTONIC_RAW, &t0);
    const uint64_t c0 = __rdtsc();
    // Spins instead of sleeping and leaves the last reading in t1, so the division below uses the
    // time that really passed, not an assumed 50 ms.
    do {
        clock_gettime(CLOCK_MONOTONIC_RAW, &t1);
    } while ((t1.tv_sec - t0.tv_sec) * 1000000000LL + (t1.tv_nsec - t0.tv_nsec) < 50000000LL);
    const uint64_t c1 = __rdtsc();
    const double ns = double((t1.tv_sec - t0.tv_sec) * 1000000000LL + (t1.tv_nsec - t0.tv_nsec));
    // Cycles per nanosecond times 1000 is MHz: 120000000 cycles in 50000000 ns make 2400.
    const double reference = double(c1 - c0) * 1000.0 / ns;
    const int32_t measured = CPU_MeasureMHz(2000);
    EXPECT_NEAR(double(measured), reference, reference * 0.005);
    const int32_t published = CPU_SpeedMHz();
    EXPECT_EQ(published % 10, 0);
    // The published speed is held against the reference only when the processor states no rate.
    // Rounding to tens can move it by up to 5 MHz, hence the added 5.
    if (CPU_StatedMHz() == 0) {
        EXPECT_NEAR(double(published), reference, reference * 0.005 + 5);
    }
}
