// Processor identification through CPUID: vendor, model name from a fixed
// table, the standard feature bits published in `sys_cpuid`, and the clock
// rate published in `sys_cpuspeed`.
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

// The time-stamp counter's rate in MHz, rounded to tens: as the processor
// (CPUID leaves 0x15 and 0x16), the hypervisor (leaf 0x40000010) or the
// system (cpufreq "base_frequency") states it, else measured. Never 0.
int32_t CPU_SpeedMHz();
// The stated rate in MHz (unrounded), 0 when nothing states it.
int32_t CPU_StatedMHz();
// Leaf 0x15 words: counter Hz = ecx * ebx / eax, in MHz; 0 when a word is 0.
int32_t CPU_MHzFromTscLeaf(uint32_t eax, uint32_t ebx, uint32_t ecx);
// A cpufreq file's text (kHz) in MHz; 0 unless it is a positive number.
int32_t CPU_MHzFromFrequencyText(const char *text);
// The counter's rate in MHz (unrounded) over about windowMicroseconds of the
// nanosecond clock; each end is read between two counter reads, so the
// error is a few counter ticks either way.
int32_t CPU_MeasureMHz(int32_t windowMicroseconds);
// m MHz to the nearest ten, halves up: 10 * ((m + 5) / 10).
int32_t CPU_RoundMHz(int64_t mhz);
