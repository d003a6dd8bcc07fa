/*
 * Checks the MD4 functions against fixed answers, from the raw digest up. The first test compares
 * full digests in hexadecimal, the second the 32-bit fold of a digest, and the third ties the
 * keyed fold to the plain one, so it relies on what the second has shown.
 */
#include "core/md4.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

static std::string Hex(const uint8_t d[16]) {
    std::string s;
    // Room for two digits and the terminating zero that snprintf writes; a smaller buffer would
    // cut off the second digit.
    char b[3];
    for (int i = 0; i < 16; ++i) {
        snprintf(b, sizeof(b), "%02x", d[i]);
        s += b;
    }
    return s;
}

// The test suite of RFC 1320.
TEST(Md4, DigestMatchesReferenceVectors) {
    struct { const char *text; const char *hex; } cases[] = {
        {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
        {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
        {"message digest", "d9130a8164549fe818874806e1c7014b"},
        {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "043f8582f241db351ce627e153e7f0e4"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "e33b4ddc9c38f2199c3e7b164fcc0536"},
    };
    for (const auto &c : cases) {
        uint8_t d[16];
        Com_MD4Digest(c.text, strlen(c.text), d);
        EXPECT_EQ(Hex(d), c.hex) << "text \"" << c.text << "\"";
    }
}

// The fold XORs the digest's four little-endian words.
TEST(Md4, ChecksumFoldsLittleEndianWords) {
    // The words of the empty text's digest are e0cfd631, 31e96ad1, d7593cb7 and c089c0e0, and
    // their XOR is c6f640b7. A null pointer with length 0 must give the same.
    EXPECT_EQ(Com_MD4Checksum("", 0), int32_t(0xc6f640b7u));
    EXPECT_EQ(Com_MD4Checksum("abc", 3), int32_t(0x5da10e2eu));
    EXPECT_EQ(Com_MD4Checksum(nullptr, 0), Com_MD4Checksum("", 0));
}

// The keyed form digests the key's four little-endian bytes, then the data.
TEST(Md4, KeyedChecksumPutsKeyFirst) {
    const uint8_t data[] = {1, 2, 3, 4, 5, 6, 7, 8};
    const int32_t key = 0x11223344;
    const uint8_t joined[] = {0x44, 0x33, 0x22, 0x11, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(Com_MD4ChecksumKeyed(data, sizeof(data), key), Com_MD4Checksum(joined, sizeof(joined)));
    EXPECT_NE(Com_MD4ChecksumKeyed(data, sizeof(data), key),
              Com_MD4ChecksumKeyed(data, sizeof(data), key + 1));
}
