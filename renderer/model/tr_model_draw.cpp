// MD3 and MD4 entities in the view: the level of detail by projected size,
// frame repair, culling, lighting, fog, the shader of each surface (custom
// shader, skin, the model's own) and the projected shadow; MD4 surfaces.
#include "renderer/model/tr_model_draw.h"

#include "core/cvar.h"
#include "core/mathlib.h"
#include "renderer/model/tr_model.h"
#include "renderer/scene/tr_scene.h"
#include "renderer/shader/tr_shader.h"
#include "renderer/tess/tr_tess.h"
#include "renderer/tess/tr_tess_inputs.h"
#include "renderer/tr_local.h"

#include <cmath>
#include <cstring>

namespace {

// The frame number is not checked here, so both callers bring it into range first. The frames are
// records of equal size, so plain pointer arithmetic finds one.
const md3Frame_t *Md3Frame(const md3Header_t *md3, int32_t frame) {
    return reinterpret_cast<const md3Frame_t *>(reinterpret_cast<const uint8_t *>(md3) + md3->ofsFrames) + frame;
}

// The const is cast away because the draw list takes the address of the surface's ident as a
// mutable pointer. The walk itself writes nothing.
md3Surface_t *FirstSurface(const md3Header_t *md3) {
    return reinterpret_cast<md3Surface_t *>(const_cast<uint8_t *>(reinterpret_cast<const uint8_t *>(md3)) +
                                            md3->ofsSurfaces);
}

// Surfaces vary in length, so each is reached through the ofsEnd of the one before. The result
// after the last surface is not a surface and must not be read, which is why loops count to
// numSurfaces.
md3Surface_t *NextSurface(md3Surface_t *surface) {
    return reinterpret_cast<md3Surface_t *>(reinterpret_cast<uint8_t *>(surface) + surface->ofsEnd);
}

// Takes the larger distance from zero on each axis, which gives a sphere around the model's origin
// that holds the whole box. Bounds of (-3,-4,0) to (1,2,12) give 3, 4 and 12, so the radius is 13.
float BoundsRadius(const float bounds[2][3]) {
    float sum = 0;
    for (int k = 0; k < 3; ++k) {
        const float e = std::fmax(std::fabs(bounds[0][k]), std::fabs(bounds[1][k]));
        sum += e * e;
    }
    return std::sqrt(sum);
}

// The shader of one surface of an entity's model.
const renderShader_t *SurfaceShader(const renderEntityState_t *entity, const md3Surface_t *surface) {
    // The order is the precedence: a custom shader beats a skin, and a skin beats the model's own
    // shaders.
    if (entity->e.overrideShader) {
        return R_GetShaderByHandle(entity->e.overrideShader);
    }
    if (entity->e.overrideSkin > 0 && entity->e.overrideSkin < R_SkinCount()) {
        const renderSkin_t *skin = R_SkinForHandle(entity->e.overrideSkin);
        for (int32_t j = 0; j < skin->numSurfaces; ++j) {
            // The comparison is case-sensitive and exact. It works on the names as R_LoadMD3 left
            // them, lower-cased and without the level-of-detail suffix, so one skin entry serves
            // every level.
            if (!strcmp(skin->surfaces[j]->name, surface->name)) {
                const renderShader_t *shader = skin->surfaces[j]->shader;
                if (shader->defaultShader) {
                    R_Printf(PRINT_DEVELOPER, "WARNING: shader %s in skin %s not found\n", shader->name, skin->name);
                }
                return shader;
            }
        }
        R_Printf(PRINT_DEVELOPER, "WARNING: no shader for surface %s in skin %s\n", surface->name, skin->name);
        // A skin that lacks the surface gives the default shader. It does not fall back to the
        // shaders named in the model.
        return trShaders.defaultShader;
    }
    if (surface->numShaders > 0) {
        const auto *shaders = reinterpret_cast<const md3Shader_t *>(reinterpret_cast<const uint8_t *>(surface) +
                                                                    surface->ofsShaders);
        // Any skin number is folded into the surface's shader list. With 3 shaders, 5 gives 2,
        // while -1 leaves a remainder of -1 and becomes 2 after the correction below.
        int32_t n = entity->e.skinIndex % surface->numShaders;
        if (n < 0) {
            n += surface->numShaders;
        }
        return R_GetShaderByHandle(shaders[n].shaderIndex);
    }
    return trShaders.defaultShader;
}

}  // namespace

float R_ProjectedRadius(float radius, const float location[3]) {
    const viewParams_t &view = tr.viewParms;
    const float *forward = view.orientation.axis[0];
    // Depth along the view direction, not straight-line distance, so a sphere at the edge of the
    // view measures the same as one in the middle at equal depth.
    const float dist = Util_VectorDot(forward, location) - Util_VectorDot(forward, view.orientation.origin);
    if (dist <= 0) {
        return 0;
    }
    const float *m = view.projectionMatrix;
    const float r = std::fabs(radius);
    // Projects the point (0, r, -dist, 1) and keeps only its y and w. With a plain perspective
    // matrix whose m[5] is 1 and m[11] is -1, a radius of 16 at depth 64 gives 16 / 64 = 0.25.
    const float y = m[5] * r + m[9] * -dist + m[13];
    const float w = m[7] * r + m[11] * -dist + m[15];
    if (w == 0) {
        return 0;
    }
    const float projected = y / w;
    return projected > 1 ? 1 : projected;
}

int32_t R_SelectMd3Lod(const renderEntityState_t *entity, const renderModel_t *model) {
    if (model->numLods < 2) {
        return 0;
    }
    const md3Header_t *md3 = model->md3[0];
    int32_t frame = entity->e.frame;
    // Works on a local copy and leaves the entity alone. R_AddMD3Surfaces has already corrected
    // the frame, but other callers need not have.
    if (frame < 0 || frame >= md3->numFrames) {
        frame = 0;
    }
    const float radius = BoundsRadius(Md3Frame(md3, frame)->bounds);
    const float projected = R_ProjectedRadius(radius, entity->e.origin);
    float flod = 0;
    // A projected size of 0 means the origin is at or behind the eye. flod then stays 0, which
    // picks the finest level before the bias.
    if (projected != 0) {
        const float scale = std::fmin(float(Cvar_ValueOf("r_lodscale")), 20.0f);
        flod = 1.0f - projected * scale;
    }
    // The smaller the model on screen, the higher the level. With 3 levels and a scale of 1, a
    // size of 0.25 gives 0.75 x 3 = 2.25, so level 2. A scale of 5 gives -0.75, which rounds to -1
    // and is held to 0.
    int32_t lod = int32_t(std::nearbyint(flod * float(model->numLods)));
    lod = lod < 0 ? 0 : (lod > model->numLods - 1 ? model->numLods - 1 : lod);
    // The bias is added to a level already in range, so it shifts the result by whole levels even
    // for very near or far models. The second clamp keeps the sum a valid index into md3.
    lod += Cvar_IntOf("r_lodbias");
    return lod < 0 ? 0 : (lod > model->numLods - 1 ? model->numLods - 1 : lod);
}

void R_AddMD3Surfaces(renderEntityState_t *entity, const renderModel_t *model) {
    // Such an entity is left out of the direct view but appears in portal views, and it can still
    // cast the projected shadow below.
    const bool personal = (entity->e.renderFlags & RF_THIRD_PERSON) && !tr.viewParms.isPortal;
    const md3Header_t *first = model->md3[0];
    if (!first) {
        return;
    }
    if (entity->e.renderFlags & RF_WRAP_FRAMES) {
        // The remainder keeps the sign of the frame, so with 10 frames -1 stays -1 and the next
        // step turns it into 9. The reader refuses files without frames, so the divisor is at
        // least 1.
        entity->e.frame %= first->numFrames;
        entity->e.previousFrame %= first->numFrames;
        entity->e.frame += entity->e.frame < 0 ? first->numFrames : 0;
        entity->e.previousFrame += entity->e.previousFrame < 0 ? first->numFrames : 0;
    }
    if (entity->e.frame < 0 || entity->e.frame >= first->numFrames || entity->e.previousFrame < 0 ||
        entity->e.previousFrame >= first->numFrames) {
        R_Printf(PRINT_DEVELOPER, "R_AddMD3Surfaces: no such frame %d to %d for '%s'\n", entity->e.previousFrame,
                 entity->e.frame, model->name);
        // Both frames are reset together, since blending a valid frame with an unrelated one would
        // distort the model. The entity itself is changed, so everything that reads it later sees
        // the corrected numbers.
        entity->e.frame = 0;
        entity->e.previousFrame = 0;
    }
    const int32_t lod = R_SelectMd3Lod(entity, model);
    const md3Header_t *md3 = model->md3[lod] ? model->md3[lod] : first;

    // The frames' spheres first, then the box spanning both frames.
    const md3Frame_t *now = Md3Frame(md3, entity->e.frame);
    const md3Frame_t *before = Md3Frame(md3, entity->e.previousFrame);
    // The radius and bounds in the file know nothing of the entity's scale, so an entity with
    // scaled axes skips both culling tests.
    if (!entity->e.scaledAxes) {
        const int32_t nowCull = R_CullLocalSphere(now->localOrigin, now->radius);
        int32_t result = nowCull;
        if (now != before) {
            const int32_t beforeCull = R_CullLocalSphere(before->localOrigin, before->radius);
            // Two equal answers stand, and two different ones count as clipped, because the
            // blended pose may lie anywhere between them. Only a clipped result goes on to the
            // costlier box test.
            result = nowCull == beforeCull ? nowCull : CULL_CLIP;
        }
        if (result == CULL_OUT) {
            return;
        }
        if (result == CULL_CLIP) {
            float bounds[2][3];
            for (int k = 0; k < 3; ++k) {
                bounds[0][k] = std::fmin(now->bounds[0][k], before->bounds[0][k]);
                bounds[1][k] = std::fmax(now->bounds[1][k], before->bounds[1][k]);
            }
            if (R_CullBoxInEntity(bounds) == CULL_OUT) {
                return;
            }
        }
    }
    const int32_t shadows = Cvar_IntOf("cg_shadows");
    // An entity missing from this view is lit only when cg_shadows is above 1.
    if (!personal || shadows > 1) {
        R_LightEntity(entity);
    }
    float centre[3], mins[3], maxs[3];
    for (int k = 0; k < 3; ++k) {
        centre[k] = entity->e.origin[k] + now->localOrigin[k];
        mins[k] = centre[k] - now->radius;
        maxs[k] = centre[k] + now->radius;
    }
    // One fog index, found from a box around the current frame's sphere, serves all surfaces of
    // the entity. It also decides whether the projected shadow is added.
    const int32_t fog = R_FogIndexForBounds(mins, maxs);

    md3Surface_t *surface = FirstSurface(md3);
    for (int32_t i = 0; i < md3->numSurfaces; ++i, surface = NextSurface(surface)) {
        const renderShader_t *shader = SurfaceShader(entity, surface);
        if (shadows == 3 && fog == 0 && (entity->e.renderFlags & RF_SHADOW_PLANE) && shader->sort == float(SS_OPAQUE) &&
            trShaders.projectionShadowShader) {
            // The same surface goes in a second time with the shadow shader. This does not depend
            // on `personal`, so an entity hidden from the view still drops its shadow.
            R_AddDrawSurface(&surface->ident, trShaders.projectionShadowShader, 0, 0, 0);
        }
        if (!personal) {
            // What is stored is the address of ident, the first field, so the pointer gives both
            // the surface type and the start of the record.
            R_AddDrawSurface(&surface->ident, shader, fog, 0, 0);
        }
    }
}

void R_AddMd4Surfaces(renderEntityState_t *entity, const renderModel_t *model) {
    (void)entity;
    md4Header_t *md4 = model->md4;
    if (!md4) {
        return;
    }
    // Surfaces come from the first level of detail in the file, and their offsets count from that
    // level's start, not from the header.
    auto *lod = reinterpret_cast<md4Lod_t *>(reinterpret_cast<uint8_t *>(md4) + md4->ofsLODs);
    auto *surface = reinterpret_cast<md4Surface_t *>(reinterpret_cast<uint8_t *>(lod) + lod->ofsSurfaces);
    for (int32_t i = 0; i < lod->numSurfaces; ++i) {
        R_AddDrawSurface(&surface->ident, R_GetShaderByHandle(surface->shaderIndex), 0, 0, 0);
        surface = reinterpret_cast<md4Surface_t *>(reinterpret_cast<uint8_t *>(surface) + surface->ofsEnd);
    }
}

// [SECTION] MD4 skinning (back end)

void RB_SkinMd4Surface(void *surfaceRecord) {
    const auto *surface = static_cast<const md4Surface_t *>(surfaceRecord);
    const auto *base = static_cast<const uint8_t *>(surfaceRecord);
    // ofsHeader is negative: a surface 200 bytes into the image holds -200. R_CheckMD4 refuses a
    // surface for which this does not lead exactly to the start.
    const auto *header = reinterpret_cast<const md4Header_t *>(base + surface->ofsHeader);
    const renderEntity_t &e = rbScene.currentEntity->e;
    // The reader held the bones to the working set; frames past the count
    // are held to the last one, so nothing outside the image is read.
    const int32_t numFrames = header->numFrames > 0 ? header->numFrames : 1;
    const int32_t frame = Util_ClampInt(0, numFrames - 1, e.frame);
    const int32_t oldFrame = Util_ClampInt(0, numFrames - 1, e.previousFrame);
    // With equal frames the weight is forced to 0, so the bone loop copies the current frame
    // without blending.
    const float backLerp = e.frame == e.previousFrame ? 0.0f : e.previousWeight;
    const float frontLerp = 1.0f - backLerp;
    const int32_t numBones = header->numBones < MD4_MAX_BONES ? header->numBones : MD4_MAX_BONES;
    // The stride uses the file's own bone count, as the frames are laid out by it. With 2 bones a
    // frame takes 56 + 96 = 152 bytes, so the matrices of frame 3 start at 3 x 152 + 56 = 512.
    const int64_t frameSize = MD4_FRAME_HEADER + int64_t(MD4_BONE_SIZE) * header->numBones;
    const auto *frames = reinterpret_cast<const uint8_t *>(header) + header->ofsFrames;
    const auto *nowBones = reinterpret_cast<const float *>(frames + frameSize * frame + MD4_FRAME_HEADER);
    const auto *oldBones = reinterpret_cast<const float *>(frames + frameSize * oldFrame + MD4_FRAME_HEADER);

    // Each thread has its own working set, so skinning on several threads does not mix poses. It
    // is refilled for every surface.
    static thread_local float bones[MD4_MAX_BONES][12];
    for (int32_t b = 0; b < numBones; ++b) {
        for (int k = 0; k < 12; ++k) {
            // Matrices are blended element by element. A previous weight of 0.25 takes three
            // quarters of the current frame and one quarter of the old one.
            bones[b][k] = backLerp == 0.0f ? nowBones[b * 12 + k]
                                           : frontLerp * nowBones[b * 12 + k] + backLerp * oldBones[b * 12 + k];
        }
    }

    // Room is made before `first` is read, because `first` has to describe the batch that the
    // vertexes really go into.
    RB_CheckOverflow(surface->numVerts, surface->numTriangles * 3);
    const int32_t first = tess.vertexCount;
    const auto *triangles = reinterpret_cast<const int32_t *>(base + surface->ofsTriangles);
    for (int32_t i = 0; i < surface->numTriangles * 3; ++i) {
        // Indexes in the file count from the surface's own first vertex. If the batch already
        // holds 100 vertexes, triangle 0, 1, 2 becomes 100, 101, 102.
        tess.indexes[tess.indexCount++] = first + triangles[i];
    }
    const uint8_t *v = base + surface->ofsVerts;
    for (int32_t i = 0; i < surface->numVerts; ++i) {
        float normal[3], st[2];
        int32_t weights;
        memcpy(normal, v, sizeof(normal));
        memcpy(st, v + 12, sizeof(st));
        // Each vertex is a 24-byte head followed by this many 20-byte weights, so a vertex can
        // only be found by walking past those before it.
        memcpy(&weights, v + 20, sizeof(weights));
        float *xyz = tess.xyz[first + i];
        float *outNormal = tess.normal[first + i];
        for (int k = 0; k < 3; ++k) {
            // The sums below start from zero. A vertex without weights therefore ends up at the
            // model's origin with a zero normal.
            xyz[k] = 0;
            outNormal[k] = 0;
        }
        for (int32_t w = 0; w < weights; ++w) {
            md4Weight_t weight;
            memcpy(&weight, v + 24 + w * int32_t(sizeof(md4Weight_t)), sizeof(weight));
            const int32_t bone = weight.boneIndex < numBones ? weight.boneIndex : 0;
            const float *m = bones[bone];
            for (int k = 0; k < 3; ++k) {
                const float *row = m + k * 4;
                // Each weight has its own offset in its bone's space, and the fourth column adds
                // the bone's position. Two weights of 0.5 put the vertex midway between the two
                // results.
                xyz[k] += weight.boneWeight *
                          (row[0] * weight.offset[0] + row[1] * weight.offset[1] + row[2] * weight.offset[2] + row[3]);
                // The normal is a direction, so the bone's position is left out. The sum is not
                // brought back to unit length.
                outNormal[k] += weight.boneWeight * (row[0] * normal[0] + row[1] * normal[1] + row[2] * normal[2]);
            }
        }
        tess.texCoords[0][first + i][0] = st[0];
        tess.texCoords[0][first + i][1] = st[1];
        v += 24 + weights * int32_t(sizeof(md4Weight_t));
    }
    // Raised only after the loop, which addresses its vertexes as first + i.
    tess.vertexCount += surface->numVerts;
}

void RB_InstallMd4Skinning() {
    // Until this has run, the table does not lead to the MD4 skinning. The function finds the
    // surface through the ident address that R_AddMd4Surfaces queued.
    RB_SurfaceTable[SF_MD4] = RB_SkinMd4Surface;
}
