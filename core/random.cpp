// The shared random generator with its table of 1024 floats, the caller-owned
// generator, and the runtime's 15-bit generator.
//
// Every sequence here must come out the same on server and clients (random
// missions, terrain), so the arithmetic is done on uint32_t: wrap-around is
// defined and the results do not depend on the compiler.
#include "core/mathlib.h"

randomTable_t util_randomTable;

// The shared seed until the start-up seeds the table from the clock.
static uint32_t sharedSeed = 0x89ABCDEFu;

// Both 214013 generators step the same way; they differ in the bits they keep.
static inline uint32_t Util_AdvanceShared(uint32_t seed) {
    return seed * 214013u + 2531011u;
}

void Util_SeedRandomTable(uint32_t seed) {
    for (float &value : util_randomTable.values) {
        seed = Util_AdvanceShared(seed);
        value = float(seed >> 17) / 32768.0f;
    }
    sharedSeed = seed;
}

uint32_t Util_RandomSeed() {
    return sharedSeed;
}

void Util_SetRandomSeed(uint32_t seed) {
    sharedSeed = seed;
}

float Util_RandomFloatRange(float min, float max) {
    sharedSeed = Util_AdvanceShared(sharedSeed);
    return min + float(sharedSeed >> 17) * (max - min) / 32768.0f;
}

int Util_RandomIntRange(int min, int max) {
    sharedSeed = Util_AdvanceShared(sharedSeed);
    // The product is taken in 32 bits and shifted arithmetically, as the
    // sequence shared with peers expects; uint32_t keeps the wrap defined.
    const uint32_t product = (uint32_t(max) - uint32_t(min) + 1u) * (sharedSeed >> 17);
    return min + (int32_t(product) >> 15);
}

uint32_t Util_RandomNext(uint32_t *seed) {
    *seed = *seed * 69069u + 1u;
    return *seed;
}

float Util_RandomUnit(uint32_t *seed) {
    return float(Util_RandomNext(seed) & 0xFFFFu) / 65536.0f;
}

float Util_RandomSigned(uint32_t *seed) {
    return 2.0f * (Util_RandomUnit(seed) - 0.5f);
}

// The runtime generator starts where the C library's would without srand.
static uint32_t runtimeSeed = 1;

int Com_Rand() {
    runtimeSeed = Util_AdvanceShared(runtimeSeed);
    return int((runtimeSeed >> 16) & 0x7FFFu);
}

void Com_SeedRand(uint32_t seed) {
    runtimeSeed = seed;
}
