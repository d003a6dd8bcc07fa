// The MD3 and MD4 file checks on arbitrary bytes (the first byte picks the
// format). Invariant: a file the check accepts can be walked as the drawing
// code walks it (every surface, triangle, texture coordinate and vertex of
// every frame; for MD4 every level, vertex and weight) without a read
// outside the file and with every index in range.
#include "renderer/model/tr_model.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// The low bit of the first input byte selects MD4 or MD3, and the remaining bytes form the file.
// Only a file its check accepts is walked, since the walkers trust its counts and offsets. Every
// read goes through At, which traps when the value would not lie wholly inside the file, so a
// check that accepts too much stops the program.
void Fuzz_Check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

template <typename T>
T At(const std::vector<uint8_t> &file, int64_t offset) {
    // Offsets are 64-bit so that sums and products of the file's 32-bit fields do not wrap before
    // this test.
    Fuzz_Check(offset >= 0 && offset + int64_t(sizeof(T)) <= int64_t(file.size()));
    T v;
    memcpy(&v, file.data() + offset, sizeof(T));
    return v;
}

void WalkMD3(const std::vector<uint8_t> &file) {
    const auto h = At<md3Header_t>(file, 0);
    // Frames are 56 bytes each, so reading the last one covers the array's far end: with 3 frames
    // it lies 112 bytes in.
    At<md3Frame_t>(file, h.ofsFrames + int64_t(h.numFrames - 1) * 56);
    if (h.numTags > 0) {
        // Tags are stored for every frame: 2 frames of 3 tags make the last index 5, 560 bytes
        // past ofsTags.
        At<md3Tag_t>(file, h.ofsTags + (int64_t(h.numFrames) * h.numTags - 1) * 112);
    }
    int64_t at = h.ofsSurfaces;
    for (int s = 0; s < h.numSurfaces; ++s) {
        const auto surf = At<md3Surface_t>(file, at);
        for (int t = 0; t < surf.numTriangles; ++t) {
            const auto tri = At<md3Triangle_t>(file, at + surf.ofsTriangles + int64_t(t) * 12);
            for (int32_t i : tri.indexes) {
                Fuzz_Check(i >= 0 && i < surf.numVerts);
                At<md3St_t>(file, at + surf.ofsSt + int64_t(i) * 8);
                // This reads the vertex in the last frame: with 4 frames of 10 vertices, index 2
                // lies (3 * 10 + 2) * 8 = 256 bytes in.
                At<md3XyzNormal_t>(file, at + surf.ofsXyzNormals + (int64_t(surf.numFrames - 1) * surf.numVerts + i) * 8);
            }
        }
        at += surf.ofsEnd;
    }
}

void WalkMD4(const std::vector<uint8_t> &file) {
    const auto h = At<md4Header_t>(file, 0);
    // A frame grows with the bone count: 3 frames of 2 bones take 3 * 152 = 456 bytes, and the
    // final float starts at 452.
    At<float>(file, h.ofsFrames + int64_t(h.numFrames) * (56 + 48 * int64_t(h.numBones)) - 4);
    int64_t lodAt = h.ofsLODs;
    for (int l = 0; l < h.numLODs; ++l) {
        const auto lod = At<md4Lod_t>(file, lodAt);
        int64_t at = lodAt + lod.ofsSurfaces;
        for (int s = 0; s < lod.numSurfaces; ++s) {
            const auto surf = At<md4Surface_t>(file, at);
            int64_t v = at + surf.ofsVerts;
            for (int i = 0; i < surf.numVerts; ++i) {
                const int32_t weights = At<int32_t>(file, v + 20);
                for (int w = 0; w < weights; ++w) {
                    const int32_t bone = At<int32_t>(file, v + 24 + int64_t(w) * 20);
                    Fuzz_Check(bone >= 0 && bone < h.numBones);
                    At<float>(file, v + 24 + int64_t(w) * 20 + 16);
                }
                // Vertices vary in size, so each must be walked to find the next: one with 2
                // weights takes 64 bytes.
                v += 24 + int64_t(weights) * 20;
            }
            for (int t = 0; t < surf.numTriangles; ++t) {
                for (int k = 0; k < 3; ++k) {
                    const int32_t i = At<int32_t>(file, at + surf.ofsTriangles + int64_t(t) * 12 + k * 4);
                    Fuzz_Check(i >= 0 && i < surf.numVerts);
                }
            }
            at += surf.ofsEnd;
        }
        lodAt += lod.ofsEnd;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > (1 << 20)) {
        return 0;
    }
    const std::vector<uint8_t> file(data + 1, data + size);
    const int32_t length = int32_t(file.size());
    if (data[0] & 1) {
        // Both checks return a false value for a file they accept.
        if (!R_CheckMD4(file.data(), length)) {
            WalkMD4(file);
        }
    } else if (!R_CheckMD3(file.data(), length)) {
        WalkMD3(file);
    }
    return 0;
}
