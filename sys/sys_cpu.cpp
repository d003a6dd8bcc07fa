// Processor identification: CPUID leaves 0 and 1 and the model-name table.
#include "sys/sys_cpu.h"

#include "core/str.h"

#include <cpuid.h>
#include <cstring>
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
