// Processor identification: CPUID leaves 0 and 1 and the model-name table,
// and the counter rate that start-up publishes.
//
// The rate is read from what the processor or the system states before it
// is measured: a measurement busy-waits, and start-up waits with it. When it
// must be measured, it is timed against the nanosecond clock over a few
// milliseconds; a millisecond clock would need a hundred for the same
// precision.
#include "sys/sys_cpu.h"

#include "core/str.h"

#include <cerrno>
#include <cpuid.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <x86intrin.h>

// One row of the model-name table; -1 matches any model or brand.
struct cpuModelRow_t {
    int32_t vendor;
    int family;
    int model;
    int brand;
    const char *name;
};

static const cpuModelRow_t cpuModelTable[] = {
    {CPU_VENDOR_INTEL, 5, 1, -1, "Pentium 60/66 / Overdrive 60/66"},
    {CPU_VENDOR_INTEL, 5, 2, -1, "Pentium 75-200 / Overdrive 75-133"},
    {CPU_VENDOR_INTEL, 5, 3, -1, "Pentium Overdrive for 486"},
    {CPU_VENDOR_INTEL, 5, 4, -1, "Pentium MMX"},
    {CPU_VENDOR_INTEL, 6, 1, -1, "Pentium Pro"},
    {CPU_VENDOR_INTEL, 6, 3, -1, "Pentium II / Pentium II Overdrive (model 3)"},
    {CPU_VENDOR_INTEL, 6, 5, -1, "Pentium II / Xeon / Celeron (model 5)"},
    {CPU_VENDOR_INTEL, 6, 6, -1, "Celeron (model 6)"},
    {CPU_VENDOR_INTEL, 6, 7, -1, "Pentium III / Xeon (model 7)"},
    {CPU_VENDOR_INTEL, 6, 8, 1, "Celeron (model 8)"},
    {CPU_VENDOR_INTEL, 6, 8, 2, "Pentium III (model 8)"},
    {CPU_VENDOR_INTEL, 6, 8, 3, "Xeon (model 8)"},
    {CPU_VENDOR_INTEL, 6, 10, -1, "Xeon (model A)"},
    {CPU_VENDOR_INTEL, 15, -1, -1, "Pentium IV"},
    {CPU_VENDOR_AMD, 5, 0, -1, "AMD-K5 (model 0)"},
    {CPU_VENDOR_AMD, 5, 1, -1, "AMD-K5 (model 1)"},
    {CPU_VENDOR_AMD, 5, 2, -1, "AMD-K5 (model 2)"},
    {CPU_VENDOR_AMD, 5, 3, -1, "AMD-K5 (model 3)"},
    {CPU_VENDOR_AMD, 5, 6, -1, "AMD-K6 (model 6)"},
    {CPU_VENDOR_AMD, 5, 7, -1, "AMD-K6 (model 7)"},
    {CPU_VENDOR_AMD, 5, 8, -1, "AMD-K6 2 (model 8)"},
    {CPU_VENDOR_AMD, 5, 9, -1, "AMD-K6 III (model 9)"},
    {CPU_VENDOR_AMD, 6, 1, -1, "Athlon (model 1)"},
    {CPU_VENDOR_AMD, 6, 2, -1, "Athlon (model 2)"},
    {CPU_VENDOR_AMD, 6, 3, -1, "Duron (model 3)"},
    {CPU_VENDOR_AMD, 6, 4, -1, "Athlon (model 4)"},
    {CPU_VENDOR_CYRIX, 5, -1, -1, "Cx86MX"},
};

static const char *const cpuUnknownName = "Unknown";

const char *CPU_ModelName(int32_t vendor, int family, int model, int brand) {
    for (const cpuModelRow_t &row : cpuModelTable) {
        if (row.vendor == vendor && row.family == family && (row.model < 0 || row.model == model) &&
            (row.brand < 0 || row.brand == brand)) {
            return row.name;
        }
    }
    return cpuUnknownName;
}

int32_t CPU_VendorFromText(const char *vendorText) {
    static const struct {
        const char *text;
        int32_t vendor;
    } vendors[] = {
        {"GenuineIntel", CPU_VENDOR_INTEL},
        {"AuthenticAMD", CPU_VENDOR_AMD},
        {"CyrixInstead", CPU_VENDOR_CYRIX},
    };
    for (const auto &v : vendors) {
        if (vendorText && memcmp(vendorText, v.text, 12) == 0) {
            return v.vendor;
        }
    }
    return CPU_VENDOR_OTHER;
}

void CPU_IdentifyFromWords(processorInfo_t *info, bool hasCpuid, uint32_t highestLeaf,
                           const char *vendorText, uint32_t signature, uint32_t leaf1Ebx) {
    info->vendor = CPU_VENDOR_NONE;
    Util_strncpyz(info->modelName, cpuUnknownName, sizeof(info->modelName));
    if (!hasCpuid) {
        return;
    }
    info->vendor = CPU_VendorFromText(vendorText);
    if (highestLeaf < 1) {
        return;
    }
    const int family = int((signature >> 8) & 0xF);
    const int model = int((signature >> 4) & 0xF);
    const int brand = int(leaf1Ebx & 0xFF);
    Util_strncpyz(info->modelName, CPU_ModelName(info->vendor, family, model, brand),
                  sizeof(info->modelName));
}

void CPU_Identify(processorInfo_t *info) {
    const bool hasCpuid = CPU_HasCpuid();
    uint32_t highestLeaf = 0;
    char vendorText[13] = {};
    uint32_t signature = 0;
    uint32_t leaf1Ebx = 0;
    if (hasCpuid) {
        uint32_t a, b, c, d;
        __cpuid(0, a, b, c, d);
        highestLeaf = a;
        // The vendor text reads EBX, EDX, ECX.
        memcpy(vendorText, &b, 4);
        memcpy(vendorText + 4, &d, 4);
        memcpy(vendorText + 8, &c, 4);
        if (highestLeaf >= 1) {
            __cpuid(1, a, b, c, d);
            signature = a;
            leaf1Ebx = b;
        }
    }
    CPU_IdentifyFromWords(info, hasCpuid, highestLeaf, vendorText, signature, leaf1Ebx);
}

static int32_t cpuLastEax;
static int32_t cpuLastEbx;

int32_t CPU_FeatureWord(int32_t leaf) {
    uint32_t a, b, c, d;
    __cpuid_count(uint32_t(leaf), 0, a, b, c, d);
    cpuLastEax = int32_t(a);
    cpuLastEbx = int32_t(b);
    return int32_t(d);
}

void CPU_LastWords(int32_t *eax, int32_t *ebx) {
    if (eax) {
        *eax = cpuLastEax;
    }
    if (ebx) {
        *ebx = cpuLastEbx;
    }
}

bool CPU_HasCpuid() {
    constexpr unsigned long long idBit = 1ull << 21;
    const unsigned long long original = __readeflags();
    __writeeflags(original ^ idBit);
    const unsigned long long toggled = __readeflags();
    __writeeflags(original);
    return ((original ^ toggled) & idBit) != 0;
}

// [SECTION] Counter rate

int32_t CPU_RoundMHz(int64_t mhz) {
    return int32_t(10 * ((mhz + 5) / 10));
}

int32_t CPU_MHzFromTscLeaf(uint32_t eax, uint32_t ebx, uint32_t ecx) {
    if (eax == 0 || ebx == 0 || ecx == 0) {
        return 0;
    }
    const uint64_t hz = uint64_t(ecx) * ebx / eax;
    return int32_t(hz / 1000000);
}

int32_t CPU_MHzFromFrequencyText(const char *text) {
    if (!text) {
        return 0;
    }
    errno = 0;
    char *end = nullptr;
    const long long khz = strtoll(text, &end, 10);
    if (errno != 0 || end == text || khz <= 0 || khz > 100000000LL) {
        return 0;
    }
    while (*end == '\n' || *end == ' ') {
        ++end;
    }
    return *end ? 0 : int32_t(khz / 1000);
}

static int32_t CPU_MHzFromFile(const char *path) {
    FILE *f = fopen(path, "r");
    if (!f) {
        return 0;
    }
    char text[32] = {};
    const size_t got = fread(text, 1, sizeof(text) - 1, f);
    fclose(f);
    text[got] = '\0';
    return CPU_MHzFromFrequencyText(text);
}

int32_t CPU_StatedMHz() {
    if (CPU_HasCpuid()) {
        uint32_t a, b, c, d;
        __cpuid(0, a, b, c, d);
        const uint32_t highest = a;
        if (highest >= 0x15) {
            __cpuid_count(0x15, 0, a, b, c, d);
            if (const int32_t mhz = CPU_MHzFromTscLeaf(a, b, c)) {
                return mhz;
            }
        }
        if (highest >= 0x16) {
            // The base frequency, which the counter runs at where leaf 0x15 is silent.
            __cpuid_count(0x16, 0, a, b, c, d);
            if (a & 0xFFFF) {
                return int32_t(a & 0xFFFF);
            }
        }
        __cpuid(1, a, b, c, d);
        if (c & (1u << 31)) {
            // Under a hypervisor: its timing leaf gives the counter in kHz.
            __cpuid(0x40000000, a, b, c, d);
            if (a >= 0x40000010 && a < 0x40010000) {
                __cpuid(0x40000010, a, b, c, d);
                if (a) {
                    return int32_t(a / 1000);
                }
            }
        }
    }
    return CPU_MHzFromFile("/sys/devices/system/cpu/cpu0/cpufreq/base_frequency");
}

namespace {

// One reading of the nanosecond clock with the counter at that moment: the
// pair whose two counter reads lie closest together of a few tries.
struct cpuClockPair_t {
    uint64_t cycles;
    int64_t ns;
};

cpuClockPair_t CPU_ReadClockPair() {
    cpuClockPair_t best = {0, 0};
    uint64_t bestSpan = ~uint64_t(0);
    for (int attempt = 0; attempt < 5; ++attempt) {
        timespec ts;
        const uint64_t before = __rdtsc();
        clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
        const uint64_t after = __rdtsc();
        if (after - before < bestSpan) {
            bestSpan = after - before;
            best.cycles = before + (after - before) / 2;
            best.ns = int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
        }
    }
    return best;
}

}  // namespace

// Whether the counter runs at one rate in every power state (CPUID
// 0x80000007 EDX bit 8), so that it keeps counting while this thread sleeps.
static bool CPU_HasInvariantCounter() {
    if (!CPU_HasCpuid()) {
        return false;
    }
    uint32_t a, b, c, d;
    __cpuid(0x80000000, a, b, c, d);
    if (a < 0x80000007) {
        return false;
    }
    __cpuid(0x80000007, a, b, c, d);
    return (d & (1u << 8)) != 0;
}

int32_t CPU_MeasureMHz(int32_t windowMicroseconds) {
    const int64_t window = int64_t(windowMicroseconds > 0 ? windowMicroseconds : 1) * 1000;
    const cpuClockPair_t start = CPU_ReadClockPair();
    if (CPU_HasInvariantCounter()) {
        // Sleeping costs no processor time, so on a busy machine the wait is
        // not stretched by losing the processor halfway through a spin.
        const timespec pause = {time_t(window / 1000000000), long(window % 1000000000)};
        nanosleep(&pause, nullptr);
    }
    cpuClockPair_t end = start;
    do {
        end = CPU_ReadClockPair();
    } while (end.ns - start.ns < window);
    // cycles per microsecond
    const int64_t mhz = int64_t((end.cycles - start.cycles) * 1000 / uint64_t(end.ns - start.ns));
    return int32_t(mhz);
}

int32_t CPU_SpeedMHz() {
    int32_t mhz = CPU_StatedMHz();
    if (mhz <= 0) {
        mhz = CPU_MeasureMHz(2000);
    }
    return CPU_RoundMHz(mhz);
}
