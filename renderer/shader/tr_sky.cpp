// Sky geometry: polygon clipping onto the view-centred cube, the sides'
// grid points and the cloud layer's texture coordinates.
#include "renderer/shader/tr_sky.h"

#include "core/mathlib.h"
#include "core/print.h"
#include "renderer/tess/tr_tess.h"
#include "renderer/tess/tr_tess_inputs.h"
#include "renderer/tr_backend.h"
#include "renderer/tr_local.h"

#include <cmath>
#include <cstring>

// Works out which parts of a cube around the eye the batch's sky triangles uncover, and draws just
// those parts. RB_SkyStageIterator clears skyBounds and hands eye-relative triangles to
// ClipSkyPolygon, whose pieces widen the s/t rectangle of the side they fall on; R_SkySideRange
// then turns a rectangle into grid indexes for the box images and the cloud layer. Both layers
// take their points from R_SkyVertex, which reads skyFarDistance, so that has to be set first. The
// cloud tables must already hold what R_BuildCloudTexCoords computes for the shader's cloud
// height.
const char *const skySideSuffixes[6] = {"rt", "bk", "lf", "ft", "up", "dn"};

skyBounds_t skyBounds;
float skyFarDistance = 1024.0f;
float skyMinTexCoord = 0.0f;
float skyMaxTexCoord = 1.0f;
float cloudTexCoords[6][SKY_GRID][SKY_GRID][2];
float cloudParameters[6][SKY_GRID][SKY_GRID];

namespace {

// The clip planes of the six stages (normals through the eye).
const float skyClipPlanes[6][3] = {{1, 1, 0}, {1, -1, 0}, {0, -1, 1}, {0, 1, 1}, {1, 0, 1}, {-1, 0, 1}};

// 1-based axes, negative for the negated axis: a vector to (s, t, depth) per side.
const int vecToSt[6][3] = {{-2, 3, 1}, {2, 3, -1}, {1, 3, 2}, {-1, 3, -2}, {-2, -1, 3}, {-2, 1, -3}};
// and (s, t, depth) back to a vector.
const int stToVec[6][3] = {{3, -1, 2}, {-3, 1, 2}, {1, 3, 2}, {-1, -3, 2}, {-2, -1, 3}, {2, -1, -3}};

// Distance within which a point counts as lying on a clip plane. The plane normals are sqrt(2)
// long, not unit length, so 0.1 here is about 0.07 world units.
constexpr float ON_EPSILON = 0.1f;

// Axes count from 1 because 0 could not carry a sign: axis -2 gives -v[1], axis 3 gives v[2].
float Component(const float *v, int axis) {
    return axis < 0 ? -v[-axis - 1] : v[axis - 1];
}

// Picks the side from the largest component of the summed points, since the six clips have left
// the piece on one side; a tie for the largest falls through to z. The sum (3, -9, 2) gives side
// 3.
void AddSkyPolygon(int count, const float (*points)[3]) {
    float sum[3] = {0, 0, 0};
    for (int i = 0; i < count; ++i) {
        for (int k = 0; k < 3; ++k) {
            sum[k] += points[i][k];
        }
    }
    const float ax = std::fabs(sum[0]), ay = std::fabs(sum[1]), az = std::fabs(sum[2]);
    int side;
    if (ax > ay && ax > az) {
        side = sum[0] < 0 ? 1 : 0;
    } else if (ay > ax && ay > az) {
        side = sum[1] < 0 ? 3 : 2;
    } else {
        side = sum[2] < 0 ? 5 : 4;
    }
    for (int i = 0; i < count; ++i) {
        const float depth = Component(points[i], vecToSt[side][2]);
        // Points level with or behind the eye have no projection on this side, and dividing by a
        // depth near zero would blow the bounds up.
        if (depth < 0.001f) {
            continue;
        }
        // On side 0 the point (100, 50, -25) has depth 100, s = -50/100 = -0.5 and t = -25/100 =
        // -0.25.
        const float s = Component(points[i], vecToSt[side][0]) / depth;
        const float t = Component(points[i], vecToSt[side][1]) / depth;
        skyBounds.mins[0][side] = std::fmin(skyBounds.mins[0][side], s);
        skyBounds.mins[1][side] = std::fmin(skyBounds.mins[1][side], t);
        skyBounds.maxs[0][side] = std::fmax(skyBounds.maxs[0][side], s);
        skyBounds.maxs[1][side] = std::fmax(skyBounds.maxs[1][side], t);
    }
}

}  // namespace

void R_ClearSkyBounds() {
    for (int side = 0; side < 6; ++side) {
        // Inverted limits let the first point replace both, and a side no polygon reaches keeps
        // mins above maxs, which R_SkySideRange rejects.
        skyBounds.mins[0][side] = skyBounds.mins[1][side] = 9999.0f;
        skyBounds.maxs[0][side] = skyBounds.maxs[1][side] = -9999.0f;
    }
}

// Recurses through the planes and splits a polygon wherever it straddles one, so a single triangle
// can end as pieces on several sides. Stage 6 means that no planes are left.
void ClipSkyPolygon(int count, const float (*points)[3], int stage) {
    if (count > MAX_CLIP_VERTS - 2) {
        R_Error(ERR_DROP, "ClipSkyPolygon: MAX_CLIP_VERTS");
    }
    if (stage == 6) {
        AddSkyPolygon(count, points);
        return;
    }
    enum { FRONT, BACK, ON };
    int sides[MAX_CLIP_VERTS];
    float dists[MAX_CLIP_VERTS];
    bool front = false, back = false;
    const float *normal = skyClipPlanes[stage];
    for (int i = 0; i < count; ++i) {
        const float d = points[i][0] * normal[0] + points[i][1] * normal[1] + points[i][2] * normal[2];
        dists[i] = d;
        if (d > ON_EPSILON) {
            front = true;
            sides[i] = FRONT;
        } else if (d < -ON_EPSILON) {
            back = true;
            sides[i] = BACK;
        } else {
            sides[i] = ON;
        }
    }
    if (!front || !back) {
        ClipSkyPolygon(count, points, stage + 1);
        return;
    }
    // Each list gains at most one point per edge, so a polygon of at most 62
    // points gives lists of at most 124; the next stage refuses a long one.
    float frontPoints[MAX_CLIP_VERTS * 2][3];
    float backPoints[MAX_CLIP_VERTS * 2][3];
    int frontCount = 0, backCount = 0;
    for (int i = 0; i < count; ++i) {
        const int next = (i + 1) % count;
        switch (sides[i]) {
        case FRONT:
            memcpy(frontPoints[frontCount++], points[i], sizeof(float) * 3);
            break;
        case BACK:
            memcpy(backPoints[backCount++], points[i], sizeof(float) * 3);
            break;
        default:
            memcpy(frontPoints[frontCount++], points[i], sizeof(float) * 3);
            memcpy(backPoints[backCount++], points[i], sizeof(float) * 3);
            break;
        }
        // A new point is needed just for an edge from FRONT to BACK or the reverse; an ON end is
        // copied to both lists as it stands.
        if (sides[i] == ON || sides[next] == ON || sides[next] == sides[i]) {
            continue;
        }
        // Distances 3 and -1 give f = 3 / 4 = 0.75. The two have opposite signs and both exceed
        // 0.1 in size, so the divisor cannot be zero.
        const float f = dists[i] / (dists[i] - dists[next]);
        for (int k = 0; k < 3; ++k) {
            const float e = points[i][k] + f * (points[next][k] - points[i][k]);
            frontPoints[frontCount][k] = e;
            backPoints[backCount][k] = e;
        }
        ++frontCount;
        ++backCount;
    }
    ClipSkyPolygon(frontCount, frontPoints, stage + 1);
    ClipSkyPolygon(backCount, backPoints, stage + 1);
}

void R_SkyVertex(float s, float t, int side, float *texCoord, float *point) {
    // The cube's corners lie sqrt(3) times its half size away, so dividing by 1.75 keeps them just
    // inside the far distance: 1024 gives a half size of about 585 and corners at about 1013.
    const float size = skyFarDistance / 1.75f;
    const float b[3] = {s * size, t * size, size};
    for (int k = 0; k < 3; ++k) {
        const int axis = stToVec[side][k];
        point[k] = axis < 0 ? -b[-axis - 1] : b[axis - 1];
    }
    if (texCoord) {
        float u = (s + 1) * 0.5f;
        float v = (t + 1) * 0.5f;
        u = std::fmin(std::fmax(u, skyMinTexCoord), skyMaxTexCoord);
        v = std::fmin(std::fmax(v, skyMinTexCoord), skyMaxTexCoord);
        texCoord[0] = u;
        texCoord[1] = 1.0f - v;
    }
}

void R_BuildCloudTexCoords(float height) {
    // The cube's size does not affect the coordinates, as p shrinks when v grows. The global stays
    // at 1024 afterwards until the sky iterator sets it again.
    skyFarDistance = 1024.0f;
    const float radius = SKY_CLOUD_RADIUS;
    const double r = radius, h = height;
    for (int side = 0; side < 6; ++side) {
        for (int ti = 0; ti < SKY_GRID; ++ti) {
            for (int si = 0; si < SKY_GRID; ++si) {
                float v[3];
                R_SkyVertex(float(si - HALF_SKY_SUBDIVISIONS) / HALF_SKY_SUBDIVISIONS,
                            float(ti - HALF_SKY_SUBDIVISIONS) / HALF_SKY_SUBDIVISIONS, side, nullptr, v);
                const double x = v[0], y = v[1], z = v[2];
                const double planar = x * x + y * y;
                const double length2 = planar + z * z;
                // Where the ray from the eye through the point meets a sphere
                // of the world's cloud radius raised by the cloud height.
                const double p = (2.0 * std::sqrt(z * z * r * r + z * z * h * h + planar * h * h +
                                                  2.0 * r * h * (planar + z * z)) -
                                  2.0 * z * r) /
                                 (2.0 * length2);
                // p is the larger root of |v * p + (0, 0, r)| = r + h, with the eye on top of a
                // sphere of radius r. Straight up it reduces to h / z: a height of 512 and z of
                // about 585 give p = 0.875.
                cloudParameters[side][ti][si] = float(p);
                double w[3] = {x * p, y * p, z * p + r};
                const double wl = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
                for (double &c : w) {
                    c = wl > 0 ? c / wl : 0;
                }
                cloudTexCoords[side][ti][si][0] = Com_ArcCos(float(w[0]));
                cloudTexCoords[side][ti][si][1] = Com_ArcCos(float(w[1]));
            }
        }
    }
}

// Grid lines sit at quarters, so s bounds of -0.3 and 0.6 round out to -0.5 and 0.75 and become
// indexes -2 and 3. Rounding outwards keeps partly covered cells.
bool R_SkySideRange(int side, int *sMin, int *sMax, int *tMin, int *tMax) {
    const float smin = std::floor(skyBounds.mins[0][side] * HALF_SKY_SUBDIVISIONS) / HALF_SKY_SUBDIVISIONS;
    const float tmin = std::floor(skyBounds.mins[1][side] * HALF_SKY_SUBDIVISIONS) / HALF_SKY_SUBDIVISIONS;
    const float smax = std::ceil(skyBounds.maxs[0][side] * HALF_SKY_SUBDIVISIONS) / HALF_SKY_SUBDIVISIONS;
    const float tmax = std::ceil(skyBounds.maxs[1][side] * HALF_SKY_SUBDIVISIONS) / HALF_SKY_SUBDIVISIONS;
    if (smin >= smax || tmin >= tmax) {
        return false;
    }
    const auto clampIndex = [](float v) {
        // Points within the clip tolerance may project slightly past the face edge, and rounding
        // out then gives 5 or -5, for which the cloud tables have no entry.
        const int i = int(std::lround(v * HALF_SKY_SUBDIVISIONS));
        return i < -HALF_SKY_SUBDIVISIONS ? -HALF_SKY_SUBDIVISIONS : (i > HALF_SKY_SUBDIVISIONS ? HALF_SKY_SUBDIVISIONS : i);
    };
    *sMin = clampIndex(smin);
    *sMax = clampIndex(smax);
    *tMin = clampIndex(tmin);
    *tMax = clampIndex(tmax);
    return *sMin < *sMax && *tMin < *tMax;
}

// [SECTION] drawing (back end)
//
// The sky's stage iterator: the batch's sky triangles only mark which parts
// of the view-centred cube show; the box is drawn over those parts, then the
// cloud layer goes through the generic iterator with the shader's stages.

// The side DrawSkySide's points belong to.
int sideBeingDrawn;

namespace {

// Each grid row is one strip with two points per column, so a full side takes 8 strips of 18
// vertexes. The caller sets sideBeingDrawn and translates to the eye, since the points are
// relative to it.
void DrawSkySide(textureImage_t *image, int sMin, int sMax, int tMin, int tMax) {
    GL_Bind(image);
    for (int t = tMin; t < tMax; ++t) {
        dgl.glBegin(GL_TRIANGLE_STRIP);
        for (int s = sMin; s <= sMax; ++s) {
            for (int row : {t, t + 1}) {
                float tc[2], p[3];
                R_SkyVertex(float(s) / HALF_SKY_SUBDIVISIONS, float(row) / HALF_SKY_SUBDIVISIONS, sideBeingDrawn, tc,
                            p);
                dgl.glTexCoord2fv(tc);
                dgl.glVertex3fv(p);
            }
        }
        dgl.glEnd();
    }
}

}  // namespace

void RB_FillCloudLayer(const renderShader_t *shader, int stage) {
    (void)shader;
    for (int side = 0; side < 5; ++side) {  // nothing below the horizon ("dn")
        int sMin, sMax, tMin, tMax;
        if (!R_SkySideRange(side, &sMin, &sMax, &tMin, &tMax)) {
            continue;
        }
        const int first = tess.vertexCount;
        for (int t = tMin; t <= tMax; ++t) {
            for (int s = sMin; s <= sMax; ++s) {
                // Stopping one short keeps the last slot at zero; RB_EndSurface takes a non-zero
                // value there for an overflow.
                if (tess.vertexCount >= SHADER_MAX_VERTEXES - 1) {
                    R_Error(ERR_DROP, "SHADER_MAX_VERTEXES hit in FillCloudySkySide()\n");
                }
                float p[3];
                R_SkyVertex(float(s) / HALF_SKY_SUBDIVISIONS, float(t) / HALF_SKY_SUBDIVISIONS, side, nullptr, p);
                const int si = s + HALF_SKY_SUBDIVISIONS;
                const int ti = t + HALF_SKY_SUBDIVISIONS;
                float *xyz = tess.xyz[tess.vertexCount];
                for (int k = 0; k < 3; ++k) {
                    xyz[k] = rbScene.viewOrigin[k] + p[k];
                }
                tess.texCoords[0][tess.vertexCount][0] = cloudTexCoords[side][ti][si][0];
                tess.texCoords[0][tess.vertexCount][1] = cloudTexCoords[side][ti][si][1];
                ++tess.vertexCount;
            }
        }
        // Later stages append their vertexes again and draw with stage 0's indexes.
        if (stage != 0) {
            continue;
        }
        const int columns = sMax - sMin + 1;
        for (int t = 0; t < tMax - tMin; ++t) {
            for (int s = 0; s < sMax - sMin; ++s) {
                if (tess.indexCount + 6 >= SHADER_MAX_INDEXES) {
                    R_Error(ERR_DROP, "SHADER_MAX_INDEXES hit in FillCloudySkySide()\n");
                }
                // On a full side with first 0, cell t = 1, s = 2 has a = 11 and b = 20, giving
                // triangles 11, 20, 12 and 20, 21, 12.
                const int a = first + t * columns + s;
                const int b = a + columns;
                for (int index : {a, b, a + 1, b, b + 1, a + 1}) {
                    tess.indexes[tess.indexCount++] = index;
                }
            }
        }
    }
}

void RB_SkyStageIterator() {
    renderShader_t *shader = tess.shader;
    if (backEnd.settings.fastsky) {
        return;
    }
    if (rbScene.fogs && rbScene.globalFog > 0 && rbScene.globalFog < rbScene.numFogs &&
        rbScene.fogs[rbScene.globalFog].depthForOpaque > 0) {
        return;  // a global fog hides the sky
    }
    if (backEnd.scene.visionGlobalFog) {
        return;
    }
    R_ClearSkyBounds();
    for (int32_t i = 0; i + 2 < tess.indexCount; i += 3) {
        float p[3][3];
        for (int k = 0; k < 3; ++k) {
            const float *v = tess.xyz[tess.indexes[i + k]];
            for (int c = 0; c < 3; ++c) {
                p[k][c] = v[c] - rbScene.viewOrigin[c];
            }
        }
        ClipSkyPolygon(3, p, 0);
    }
    skyFarDistance = backEnd.view.zFar > 0 ? backEnd.view.zFar : 1024.0f;
    // Depth range 1..1 puts the sky behind everything nearer; 0..0 puts it in front so that it
    // shows over the world. The range goes back to 0..1 at the end, or later surfaces would be
    // drawn at this depth.
    if (backEnd.settings.showsky) {
        dgl.glDepthRange(0, 0);
    } else {
        dgl.glDepthRange(1, 1);
    }
    if (shader->outerBox[0] && shader->outerBox[0] != trImages.defaultImage) {
        const float light = tr.identityLight;
        dgl.glColor3f(light, light, light);
        GL_State(0);
        dgl.glPushMatrix();
        dgl.glTranslatef(rbScene.viewOrigin[0], rbScene.viewOrigin[1], rbScene.viewOrigin[2]);
        skyMinTexCoord = 0;
        skyMaxTexCoord = 1;
        for (int side = 0; side < 6; ++side) {
            int sMin, sMax, tMin, tMax;
            if (shader->outerBox[side] && R_SkySideRange(side, &sMin, &sMax, &tMin, &tMax)) {
                sideBeingDrawn = side;
                DrawSkySide(shader->outerBox[side], sMin, sMax, tMin, tMax);
            }
        }
        dgl.glPopMatrix();
    }
    skyMinTexCoord = 1.0f / 256.0f;
    skyMaxTexCoord = 255.0f / 256.0f;
    // The triangles have done their work as a mask, so the same buffer is emptied for the cloud
    // vertexes. This must follow the clip loop.
    tess.vertexCount = 0;
    tess.indexCount = 0;
    if (shader->cloudHeight != 0) {
        for (int32_t i = 0; i < shader->stageCount; ++i) {
            RB_FillCloudLayer(shader, i);
        }
        RB_StageIteratorGeneric();
    }
    dgl.glDepthRange(0, 1);
    backEnd.skyRenderedThisView = true;
}

void RB_InstallSky() {
    // RB_StartSurface picks the iterator through this pointer; while it is null, sky shaders get
    // the generic one.
    RB_SkyStageIteratorHook = RB_SkyStageIterator;
}
