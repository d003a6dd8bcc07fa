// MD4 over nettle. The 32-bit fold XORs the four little-endian words of the
// digest, so the result is the same on every host byte order.
#include "core/md4.h"

#include <nettle/md4.h>

// Equal words cancel in the XOR, so a digest made of one word repeated four times would fold to 0.
static int32_t Com_FoldDigest(const uint8_t digest[MD4_DIGEST_SIZE]) {
    uint32_t folded = 0;
    for (int word = 0; word < 4; ++word) {
        const uint8_t *b = digest + 4 * word;
        // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would
        // shift into the sign bit. Bytes 01 02 03 04 give 0x04030201.
        folded ^= uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) |
                  (uint32_t(b[3]) << 24);
    }
    return int32_t(folded);
}

void Com_MD4Digest(const void *data, size_t length, uint8_t digest[16]) {
    md4_ctx ctx;
    md4_init(&ctx);
    // Skipped input still leaves a valid context, so the result is the digest of the empty
    // message.
    if (data && length) {
        md4_update(&ctx, length, static_cast<const uint8_t *>(data));
    }
    md4_digest(&ctx, MD4_DIGEST_SIZE, digest);
}

int32_t Com_MD4Checksum(const void *data, size_t length) {
    uint8_t digest[MD4_DIGEST_SIZE];
    Com_MD4Digest(data, length, digest);
    return Com_FoldDigest(digest);
}

int32_t Com_MD4ChecksumKeyed(const void *data, size_t length, int32_t key) {
    const uint32_t k = uint32_t(key);
    // Lowest byte first: key 0x01020304 is hashed as 04 03 02 01.
    const uint8_t keyBytes[4] = {uint8_t(k), uint8_t(k >> 8), uint8_t(k >> 16), uint8_t(k >> 24)};
    md4_ctx ctx;
    md4_init(&ctx);
    md4_update(&ctx, sizeof(keyBytes), keyBytes);
    if (data && length) {
        md4_update(&ctx, length, static_cast<const uint8_t *>(data));
    }
    uint8_t digest[MD4_DIGEST_SIZE];
    md4_digest(&ctx, MD4_DIGEST_SIZE, digest);
    return Com_FoldDigest(digest);
}
