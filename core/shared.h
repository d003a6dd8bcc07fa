// Basic types and limits shared by every folder.
#pragma once

#include <cstddef>
#include <cstdint>

typedef float vec_t;
typedef vec_t vec2_t[2];
typedef vec_t vec3_t[3];
typedef vec_t vec4_t[4];
typedef vec_t vec5_t[5];

typedef int32_t fileHandle_t;   // 0 is never a valid handle

// Text limits used across the system.
constexpr int MAX_STRING_CHARS = 1024;   // one console line or cvar text
constexpr int MAX_STRING_TOKENS = 1024;  // tokens of one command line
constexpr int MAX_TOKEN_CHARS = 1024;    // one token
constexpr int MAX_INFO_STRING = 1024;
constexpr int BIG_INFO_STRING = 8192;
constexpr int MAX_QPATH = 64;            // game-relative path
constexpr int MAX_OSPATH = 256;          // operating-system path

// The product's identity: the banner and the `version` cvar.
#define DOZIVE_VERSION "DOZIVE V1.00"
#define DOZIVE_PLATFORM "linux-x86_64"
#define DOZIVE_BUILD_DATE "May  3 2002"

#if defined(__GNUC__)
#define DZ_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define DZ_PRINTF(fmt, args)
#endif
