// What the bytecode fuzz targets share: module memory that one input's runs
// allocate and the end of the input frees, and images of raw code.
#pragma once

#include "vm/vm_interp.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

inline std::vector<void *> &VM_FuzzBlocks() {
    static std::vector<void *> blocks;
    return blocks;
}

// The allocator for the module: zeroed, kept until VM_FuzzFreeAll.
inline void *VM_FuzzAlloc(int32_t size) {
    void *p = calloc(1, static_cast<size_t>(size));
    if (!p) abort();
    VM_FuzzBlocks().push_back(p);
    return p;
}

inline void VM_FuzzFreeAll() {
    for (void *p : VM_FuzzBlocks()) free(p);
    VM_FuzzBlocks().clear();
}

inline void VM_FuzzPutWord(std::vector<uint8_t> &out, int32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i)));
    }
}

// A header for raw code: the instruction count the code really holds (a cut
// last instruction is dropped). The first 64 code bytes double as
// initialised data, 256 bytes of bss follow.
inline std::vector<uint8_t> VM_FuzzImageFromCode(const uint8_t *code, size_t size) {
    int32_t count = 0;
    size_t offset = 0;
    while (offset < size) {
        const size_t step = 1 + static_cast<size_t>(VM_OperandBytes(code[offset]));
        if (step > size - offset) break;
        offset += step;
        ++count;
    }
    std::vector<uint8_t> image;
    VM_FuzzPutWord(image, VM_IMAGE_MAGIC);
    VM_FuzzPutWord(image, count);
    VM_FuzzPutWord(image, VM_HEADER_BYTES);
    VM_FuzzPutWord(image, static_cast<int32_t>(offset));
    VM_FuzzPutWord(image, static_cast<int32_t>(VM_HEADER_BYTES + offset));
    VM_FuzzPutWord(image, 64);
    VM_FuzzPutWord(image, 0);
    VM_FuzzPutWord(image, 256);
    image.insert(image.end(), code, code + offset);
    image.resize(image.size() + 64);
    return image;
}
