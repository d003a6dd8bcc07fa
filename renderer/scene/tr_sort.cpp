// Draw surfaces: the 32-bit sort key that packs everything the back end
// batches by, the add operation every surface producer calls, the in-place
// quicksort of a view's range and its hand-over to the command list.
//
// Equal keys are ordered by surface address, so the order is a total one:
// the sorted list is the same whatever order the producers added in.
//
// [SECTION] keys
// [SECTION] adding
// [SECTION] sorting
// [SECTION] queuing
#include "renderer/scene/tr_scene.h"

#include "renderer/scene/tr_scene_world.h"
#include "renderer/shader/tr_shader.h"
#include "core/cvar.h"
#include "core/mathlib.h"
#include "core/print.h"
#include "renderer/tr_local.h"

#include <cstdint>
#include <utility>

// [SECTION] keys

uint32_t R_ComposeSortKey(int32_t sortPosition, bool translucent, int32_t entityNum, int32_t fogIndex,
                          int32_t dlightBits) {
    return (translucent ? QSORT_TRANSLUCENT_BIT : 0u) | ((uint32_t(sortPosition) & 0x7FFu) << QSORT_SHADERNUM_SHIFT) |
           ((uint32_t(entityNum) & 0x3FFu) << QSORT_ENTITYNUM_SHIFT) |
           ((uint32_t(fogIndex) & 0x1Fu) << QSORT_FOGNUM_SHIFT) | (uint32_t(dlightBits) & 0x3u);
}

void R_SplitSortKey(uint32_t sort, int32_t *entityNum, renderShader_t **shader, int32_t *fogIndex,
                    int32_t *dlightBits) {
    if (shader) {
        *shader = R_ShaderInSortOrder(int32_t((sort >> QSORT_SHADERNUM_SHIFT) & 0x7FFu));
    }
    if (entityNum) {
        *entityNum = int32_t((sort >> QSORT_ENTITYNUM_SHIFT) & 0x3FFu);
    }
    if (fogIndex) {
        *fogIndex = int32_t((sort >> QSORT_FOGNUM_SHIFT) & 0x1Fu);
    }
    if (dlightBits) {
        *dlightBits = int32_t(sort & 0x3u);
    }
}

// [SECTION] adding

void R_AddDrawSurface(int32_t *surface, const renderShader_t *shader, int32_t fogIndex, int32_t dlightBits,
                      int32_t listIndex) {
    backEndFrame_t *frame = backEndFrames[tr.smpFrame];
    if (!frame || !shader) {
        return;
    }
    sceneCounts_t &counts = R_SceneCounts();
    const int32_t list = listIndex & 1;
    // The index wraps instead of overflowing: no bounds check on the add.
    drawSurface_t &entry = frame->drawSurfs[list][counts.drawSurfs[list] & DRAWSURF_MASK];
    if (tr.visionGlobalFog && shader != trShaders.infraredShader) {
        fogIndex = R_WorldFogCount();
    }
    entry.sort = R_ComposeSortKey(shader->sortPosition, (uint32_t(shader->contentFlags) & CONTENTS_TRANSLUCENT) != 0,
                                  trScene.currentEntityNum, fogIndex, dlightBits);
    entry.surface = surface;
    ++counts.drawSurfs[list];
}

// [SECTION] sorting

namespace {

// Key, then surface address, as one 128-bit number: one comparison without
// a branch on the tie.
inline unsigned __int128 R_SurfaceOrder(const drawSurface_t &s) {
    return (static_cast<unsigned __int128>(s.sort) << 64) | reinterpret_cast<uintptr_t>(s.surface);
}

inline bool R_SurfaceGreater(const drawSurface_t &a, const drawSurface_t &b) {
    return R_SurfaceOrder(a) > R_SurfaceOrder(b);
}

constexpr int32_t SHORT_SORT_SIZE = 8;
constexpr int32_t SORT_STACK_SIZE = 30;

// Finishes a short partition by moving its greatest entry to the end.
void R_ShortSort(drawSurface_t *lo, drawSurface_t *hi) {
    while (hi > lo) {
        drawSurface_t *max = lo;
        for (drawSurface_t *p = lo + 1; p <= hi; ++p) {
            if (R_SurfaceGreater(*p, *max)) {
                max = p;
            }
        }
        std::swap(*max, *hi);
        --hi;
    }
}

}  // namespace

void R_QuickSortDrawSurfaces(drawSurface_t *surfaces, int32_t count) {
    if (count < 2) {
        return;
    }
    // The larger side goes on the stack and the smaller is taken at once, so
    // the stack never holds more than log2(count) partitions.
    drawSurface_t *loStack[SORT_STACK_SIZE];
    drawSurface_t *hiStack[SORT_STACK_SIZE];
    int32_t stack = 0;
    drawSurface_t *lo = surfaces;
    drawSurface_t *hi = surfaces + count - 1;
    for (;;) {
        const int64_t size = hi - lo + 1;
        if (size <= SHORT_SORT_SIZE) {
            R_ShortSort(lo, hi);
        } else {
            std::swap(*lo, lo[size / 2]);
            // The pivot stays at lo until the partition ends; its key is kept
            // in locals so the loops do not reload it after every swap.
            const drawSurface_t pivot = *lo;
            drawSurface_t *loGuy = lo;
            drawSurface_t *hiGuy = hi + 1;
            for (;;) {
                do {
                    ++loGuy;
                } while (loGuy <= hi && !R_SurfaceGreater(*loGuy, pivot));
                do {
                    --hiGuy;
                } while (hiGuy > lo && !R_SurfaceGreater(pivot, *hiGuy));
                if (hiGuy < loGuy) {
                    break;
                }
                std::swap(*loGuy, *hiGuy);
            }
            std::swap(*lo, *hiGuy);
            // [lo, hiGuy - 1] holds the entries before the pivot, [loGuy, hi]
            // those after it; anything between equals the pivot.
            drawSurface_t *leftHi = hiGuy - 1;
            drawSurface_t *rightLo = loGuy;
            const bool leftLarger = (leftHi - lo) >= (hi - rightLo);
            drawSurface_t *bigLo = leftLarger ? lo : rightLo;
            drawSurface_t *bigHi = leftLarger ? leftHi : hi;
            drawSurface_t *smallLo = leftLarger ? rightLo : lo;
            drawSurface_t *smallHi = leftLarger ? hi : leftHi;
            if (bigLo < bigHi) {
                loStack[stack] = bigLo;
                hiStack[stack] = bigHi;
                ++stack;
            }
            if (smallLo < smallHi) {
                lo = smallLo;
                hi = smallHi;
                continue;
            }
        }
        if (--stack < 0) {
            return;
        }
        lo = loStack[stack];
        hi = hiStack[stack];
    }
}

// [SECTION] queuing

void R_SortAndQueueDrawSurfaces(drawSurface_t *surfaces, int32_t count, int32_t listIndex) {
    if (count < 1) {
        return;
    }
    if (count > MAX_DRAWSURFS) {
        count = MAX_DRAWSURFS;
    }
    R_QuickSortDrawSurfaces(surfaces, count);
    // Portal and mirror surfaces sort first; at most one view is drawn through them.
    for (int32_t i = 0; i < count; ++i) {
        renderShader_t *shader = nullptr;
        int32_t entityNum = 0;
        R_SplitSortKey(surfaces[i].sort, &entityNum, &shader, nullptr, nullptr);
        if (!shader || shader->sort > float(SS_PORTAL)) {
            break;
        }
        if (shader->sort == float(SS_BAD)) {
            R_Error(ERR_DROP, "Shader '%s'with sort == SS_BAD", shader->name);
        }
        if (R_RenderPortalView(&surfaces[i], entityNum)) {
            if (r_portalOnly->integer) {
                return;
            }
            break;
        }
    }
    R_QueueDrawSurfaces(surfaces, count, listIndex);
}
