// The skeletal animation check on arbitrary bytes. Invariant: an animation
// the check accepts can be evaluated as the skeleton build does it: every
// bone and child inside the file, the walk from bone 0 down the children
// ends, and every frame's pose of every bone unpacks from inside the pool.
#include "skeletal/vesk_files.h"
#include "fuzz/skeletal/vesk_fuzz_walk.h"

#include <cmath>

namespace {

void Walk(const fuzzImage_t &image) {
    const auto *anim = static_cast<const mdxaHeader_t *>(image.data());
    Fuzz_Check(anim->numBones >= 1 && anim->numBones <= VESK_MAX_BONES);
    for (int32_t b = 0; b < anim->numBones; ++b) {
        const mdxaBone_t *bone = V2_AnimBone(anim, b);
        image.Inside(bone, sizeof(*bone) + size_t(bone->numChildren) * 4);
        for (int32_t c = 0; c < bone->numChildren; ++c) {
            Fuzz_Check(V2_BoneChildren(bone)[c] >= 0 && V2_BoneChildren(bone)[c] < anim->numBones);
        }
    }
    std::vector<int32_t> stack{0};
    int32_t visited = 0;
    while (!stack.empty()) {
        Fuzz_Check(++visited <= anim->numBones);
        const mdxaBone_t *bone = V2_AnimBone(anim, stack.back());
        stack.pop_back();
        for (int32_t c = 0; c < bone->numChildren; ++c) {
            stack.push_back(V2_BoneChildren(bone)[c]);
        }
    }
    const auto *base = static_cast<const uint8_t *>(image.data());
    for (int32_t f = 0; f < anim->numFrames; ++f) {
        for (int32_t b = 0; b < anim->numBones; ++b) {
            image.Inside(base + anim->ofsFrames + (int64_t(f) * anim->numBones + b) * 3, 3);
            const int32_t index = V2_FrameBoneIndex(anim, f, b);
            image.Inside(base + anim->ofsCompBonePool + int64_t(index) * VESK_PACKED_BONE_SIZE,
                         VESK_PACKED_BONE_SIZE);
            float m[12];
            V2_FrameBoneMatrix(anim, f, b, m);
            for (const float x : m) {
                Fuzz_Check(std::isfinite(x));
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1 << 20)) {
        return 0;
    }
    const fuzzImage_t image(data, size);
    if (!R_CheckMDXA(image.data(), image.length())) {
        Walk(image);
    }
    return 0;
}
