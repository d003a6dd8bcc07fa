// What the skeletal fuzz targets share: a file image on a 4-byte boundary
// (the readers take the image as records) and a check that a pointer the
// accessors give lies inside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

inline void Fuzz_Check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

class fuzzImage_t {
public:
    fuzzImage_t(const uint8_t *data, size_t size) : words_((size + 3) / 4 + 1, 0), size_(size) {
        memcpy(words_.data(), data, size);
    }
    const void *data() const { return words_.data(); }
    int32_t length() const { return int32_t(size_); }
    // [p, p + bytes) inside the image.
    void Inside(const void *p, size_t bytes) const {
        const auto *base = reinterpret_cast<const uint8_t *>(words_.data());
        const auto *at = static_cast<const uint8_t *>(p);
        Fuzz_Check(at >= base && at + bytes <= base + size_);
    }

private:
    std::vector<uint32_t> words_;
    size_t size_;
};
