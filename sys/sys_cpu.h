// Processor identification through CPUID: vendor, model name from a fixed
// table, and the standard feature bits published in `sys_cpuid`.
#pragma once

#include "core/shared.h"

enum cpuVendor_t : int32_t {
    CPU_VENDOR_NONE = -1,  // before identification, or without CPUID
    CPU_VENDOR_INTEL = 0,  // "GenuineIntel"
    CPU_VENDOR_AMD = 1,    // "AuthenticAMD"
    CPU_VENDOR_CYRIX = 2,  // "CyrixInstead"
    CPU_VENDOR_OTHER = 3,
};

struct processorInfo_t {
    int32_t vendor;      // cpuVendor_t
    char modelName[64];  // "Unknown" unless the table names the processor
};

// Identifies the processor this program runs on.
void CPU_Identify(processorInfo_t *info);
// The identification from given CPUID words: the highest standard leaf and
// vendor text of leaf 0 (12 characters, EBX EDX ECX order), the leaf 1
// signature (EAX) and EBX. hasCpuid false stops at vendor -1, "Unknown".
void CPU_IdentifyFromWords(processorInfo_t *info, bool hasCpuid, uint32_t highestLeaf,
                           const char *vendorText, uint32_t signature, uint32_t leaf1Ebx);
// The vendor code of a 12-character vendor text.
int32_t CPU_VendorFromText(const char *vendorText);
// The model name for vendor, family (signature bits 8-11), model (bits 4-7)
// and brand (low byte of leaf 1 EBX); "Unknown" when the table has none.
const char *CPU_ModelName(int32_t vendor, int family, int model, int brand);

// Runs CPUID for the leaf and returns its EDX word; the EAX and EBX words of
// the same call are kept for CPU_LastWords.
int32_t CPU_FeatureWord(int32_t leaf);
void CPU_LastWords(int32_t *eax, int32_t *ebx);
// Whether the ID bit (21) of the flags register can be toggled, i.e. the
// CPUID instruction exists.
bool CPU_HasCpuid();
