// The skeletal mesh check on arbitrary bytes. Invariant: a mesh the check
// accepts can be walked through the accessors as bolts, surface walks and
// the renderer walk it (every hierarchy entry and child, every surface of
// every level of detail with its vertexes, weights, texture coordinates,
// triangles and bone references) without leaving the file, and a walk of
// the hierarchy from any surface ends.
#include "skeletal/vesk_files.h"
#include "fuzz/skeletal/vesk_fuzz_walk.h"

namespace {

void Walk(const fuzzImage_t &image) {
    const auto *mesh = static_cast<const mdxmHeader_t *>(image.data());
    for (int32_t s = 0; s < mesh->numSurfaces; ++s) {
        const mdxmHierarchyEntry_t *entry = V2_MeshSurfaceEntry(mesh, s);
        image.Inside(entry, sizeof(*entry) + size_t(entry->numChildren) * 4);
        Fuzz_Check(memchr(entry->name, 0, 64) != nullptr);
        for (int32_t c = 0; c < entry->numChildren; ++c) {
            Fuzz_Check(V2_EntryChildren(entry)[c] >= 0 && V2_EntryChildren(entry)[c] < mesh->numSurfaces);
        }
        // Down from s: at most every surface once.
        std::vector<int32_t> stack{s};
        int32_t visited = 0;
        while (!stack.empty()) {
            Fuzz_Check(++visited <= mesh->numSurfaces);
            const mdxmHierarchyEntry_t *at = V2_MeshSurfaceEntry(mesh, stack.back());
            stack.pop_back();
            for (int32_t c = 0; c < at->numChildren; ++c) {
                stack.push_back(V2_EntryChildren(at)[c]);
            }
        }
    }
    for (int32_t lod = 0; lod < mesh->numLODs; ++lod) {
        for (int32_t s = 0; s < mesh->numSurfaces; ++s) {
            const mdxmSurface_t *surf = V2_MeshLodSurface(mesh, lod, s);
            image.Inside(surf, sizeof(*surf));
            image.Inside(V2_SurfaceVertexes(surf), size_t(surf->numVerts) * sizeof(mdxmVertex_t));
            image.Inside(V2_SurfaceTexCoords(surf), size_t(surf->numVerts) * 8);
            image.Inside(V2_SurfaceTriangles(surf), size_t(surf->numTriangles) * 12);
            image.Inside(V2_SurfaceBoneReferences(surf), size_t(surf->numBoneReferences) * 4);
            for (int32_t v = 0; v < surf->numVerts; ++v) {
                int32_t slots[4];
                float weights[4];
                const int32_t n = V2_VertexWeights(&V2_SurfaceVertexes(surf)[v], slots, weights);
                for (int32_t w = 0; w < n; ++w) {
                    Fuzz_Check(slots[w] < surf->numBoneReferences);
                    Fuzz_Check(V2_SurfaceBoneReferences(surf)[slots[w]] >= 0);
                }
            }
            for (int32_t t = 0; t < surf->numTriangles; ++t) {
                for (const int32_t i : V2_SurfaceTriangles(surf)[t].indexes) {
                    Fuzz_Check(i >= 0 && i < surf->numVerts);
                }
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
    if (!R_CheckMDXM(image.data(), image.length())) {
        Walk(image);
    }
    return 0;
}
