// MD4 digests folded to 32 bits: the archive checksums of the file system.
#pragma once

#include <cstddef>
#include <cstdint>

// MD4 of the bytes, folded to 32 bits as the XOR of the digest's four
// little-endian words. A null buffer counts as empty.
int32_t Com_MD4Checksum(const void *data, size_t length);

// The same digest over the key's four little-endian bytes followed by the data,
// so the result changes with the key (the pure checksum of an archive).
int32_t Com_MD4ChecksumKeyed(const void *data, size_t length, int32_t key);

// The raw 16-byte digest of the bytes (for tests and other checksums).
void Com_MD4Digest(const void *data, size_t length, uint8_t digest[16]);
