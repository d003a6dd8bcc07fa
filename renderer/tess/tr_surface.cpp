// Surface tessellation by surface type: the surface table and the function
// of each type, the quad builders the sprite and text code share, and the
// entity shapes (sprites, oriented quads, beams, electric bolts, lines,
// cylinders, mini-entity groups, the axis marker).
//
// [SECTION] quads
// [SECTION] world surfaces
// [SECTION] models and polygons
// [SECTION] entity shapes
// [SECTION] electric bolts
// [SECTION] the table
//
// Limits are the tesselator's: a batch holds at most 999 vertexes and 5999
// indexes, and a surface that cannot fit an empty batch is a drop error.
// Electric bolts bound their branching: branches nest at most
// ELECTRIC_MAX_BRANCH_DEPTH deep and all the branches of one bolt draw at
// most ELECTRIC_MAX_SEGMENTS segments; the trunk is always drawn whole.
#include "renderer/tess/tr_tess.h"

#include "core/mathlib.h"
#include "core/print.h"
#include "renderer/image/tr_image.h"
#include "renderer/model/tr_model.h"
#include "renderer/tess/tr_tess_inputs.h"
#include "renderer/tr_local.h"

#include <cmath>
#include <cstring>

// Turns surfaces and entities into triangles in the shared batch `tess`, reached through a table
// indexed by surface type. Most builders make room, take the current vertex count as their base,
// write vertexes and rebased indexes, and raise both counts last. Grids split themselves over
// several batches, while beams, the axis marker and display lists go straight to GL. Entity shapes
// depend on rbScene.currentEntity, which supplies their colour and parameters. Electric bolts
// carry their random state from segment to segment through the entity and through file-level
// fractal values, so the order of their calls shapes the result.
constexpr int ELECTRIC_MAX_BRANCH_DEPTH = 3;
// One counted segment is one depth 3 call of RB_TessFractalLine, which is 27 quads, so a full
// budget of 256 stands for 6912 quads on top of the trunk.
constexpr int ELECTRIC_MAX_SEGMENTS = 256;

// [SECTION] quads

void RB_AddQuadWithTexCoords(const vec3_t origin, const vec3_t left, const vec3_t up, const uint8_t colour[4],
                             float s1, float t1, float s2, float t2) {
    // Room is made before vertexCount is read, because making room can end the batch and change
    // the counts that serve as base here.
    RB_CheckOverflow(4, 6);
    const int32_t v = tess.vertexCount;
    int32_t *idx = tess.indexes + tess.indexCount;
    // The triangles are 0,1,3 and 3,1,2, sharing the diagonal between corners 1 and 3. Corners run
    // left-up, right-up, right-down, left-down, so negating `left` or `up` alone reverses the
    // winding.
    idx[0] = v;
    idx[1] = v + 1;
    idx[2] = v + 3;
    idx[3] = v + 3;
    idx[4] = v + 1;
    idx[5] = v + 2;

    for (int k = 0; k < 3; ++k) {
        tess.xyz[v][k] = origin[k] + left[k] + up[k];
        tess.xyz[v + 1][k] = origin[k] - left[k] + up[k];
        tess.xyz[v + 2][k] = origin[k] - left[k] - up[k];
        tess.xyz[v + 3][k] = origin[k] + left[k] - up[k];
    }
    const float st[4][2] = {{s1, t1}, {s2, t1}, {s2, t2}, {s1, t2}};
    for (int q = 0; q < 4; ++q) {
        // The normal points back at the viewer whatever way the quad itself is turned.
        Util_VectorNegate(rbScene.viewAxis[0], tess.normal[v + q]);
        // Both of the first two coordinate sets get the same values, so a stage reading either one
        // sees the quad's own mapping.
        for (int set = 0; set < 2; ++set) {
            tess.texCoords[set][v + q][0] = st[q][0];
            tess.texCoords[set][v + q][1] = st[q][1];
        }
        memcpy(tess.vertexColors[v + q], colour, 4);
    }
    // The counts rise only after the data is written; until then the base v and the index pointer
    // refer to free slots.
    tess.vertexCount += 4;
    tess.indexCount += 6;
}

void RB_AddQuad(const vec3_t origin, const vec3_t left, const vec3_t up, const uint8_t colour[4]) {
    RB_AddQuadWithTexCoords(origin, left, up, colour, 0, 0, 1, 1);
}

// [SECTION] world surfaces

namespace {

void RB_TessBad(void *) {
    R_Printf(PRINT_ALL, "Bad surface tesselated.\n");
}

// Keeps a type's slot callable, so dispatch through the table needs no null test for types that
// draw nothing here.
void RB_TessNothing(void *) {}

// The light-style colour of a style; styles past the table light nothing.
const uint8_t *StyleColour(uint8_t style) {
    static const uint8_t black[4] = {0, 0, 0, 0};
    // The style is a byte from the shader and is checked before it indexes tr.lightStyles, so a
    // number past the end reads black and not foreign memory.
    if (style >= MAX_LIGHT_STYLES) {
        return black;
    }
    return reinterpret_cast<const uint8_t *>(&tr.lightStyles[style]);
}

// Vertex colours count only when the first lightmap slot says the surface is lit by vertex and
// neither the fullbright setting nor the white-lightmap vision is on. Otherwise callers write
// white RGB.
bool VertexLit(const renderShader_t *shader) {
    return shader->lightmapNumbers[0] == LIGHTMAP_BY_VERTEX && !backEnd.settings.tess.fullbright &&
           !rbScene.visionWhiteLightmap;
}

// RGB of a vertex lit by the shader's styles: the sum of each style's
// colour times the vertex colour of that style, clamped.
void SumStyles(const renderShader_t *shader, const uint8_t (*colours)[4], int32_t stride, uint8_t out[4]) {
    int32_t sum[3] = {0, 0, 0};
    // The style list ends at the first entry at or above LS_STYLES_END, so later entries are
    // ignored even if they hold a usable style.
    for (int k = 0; k < 4 && shader->styles[k] < LS_STYLES_END; ++k) {
        const uint8_t *style = StyleColour(shader->styles[k]);
        const uint8_t *c = colours[k * stride];
        for (int ch = 0; ch < 3; ++ch) {
            sum[ch] += style[ch] * c[ch];
        }
    }
    for (int ch = 0; ch < 3; ++ch) {
        // The sum is kept in 32 bits and clamped after the shift. A style of 128 on a colour of
        // 200 gives 25600; a second style of 255 on 200 adds 51000, and 76600 >> 8 is 299, stored
        // as 255.
        const int32_t v = sum[ch] >> 8;
        out[ch] = uint8_t(v > 255 ? 255 : v);
    }
}

// The colour of a soup or grid vertex.
void MapVertexColour(const renderShader_t *shader, const mapVertex_t &vertex, uint8_t out[4]) {
    if (VertexLit(shader)) {
        SumStyles(shader, vertex.colour, 1, out);
    } else {
        out[0] = out[1] = out[2] = 255;
    }
    // Alpha comes from the first style's colour in both cases and is not scaled by any light
    // style.
    out[3] = vertex.colour[0][3];
}

// Fills what soups and grids have in common for batch vertex n. The lightmap coordinate sets are
// left to the caller, since the two surface types copy them differently.
void CopyMapVertex(const renderShader_t *shader, const mapVertex_t &vertex, int32_t dlightBits, int32_t n) {
    Util_VectorAssign(vertex.xyz, tess.xyz[n]);
    if (shader->wantsNormals) {
        Util_VectorAssign(vertex.normal, tess.normal[n]);
    }
    tess.texCoords[0][n][0] = vertex.st[0];
    tess.texCoords[0][n][1] = vertex.st[1];
    MapVertexColour(shader, vertex, tess.vertexColors[n]);
    tess.vertexDlightBits[n] = dlightBits;
}

void RB_TessTriangleSoup(void *surface) {
    auto *soup = static_cast<triangleSoupSurface_t *>(surface);
    // The surface holds two sets of light bits, and the low bit of smpFrame picks the one
    // belonging to the frame being drawn.
    const int32_t dlightBits = soup->dlightBits[rbScene.smpFrame & 1];
    tess.dlightBits |= dlightBits;
    RB_CheckOverflow(soup->numVerts, soup->indexCount);
    const renderShader_t *shader = tess.shader;
    const int32_t base = tess.vertexCount;
    for (int32_t i = 0; i < soup->indexCount; ++i) {
        // Stored indexes count from the surface's own first vertex; adding the base makes them
        // valid after whatever the batch already holds.
        tess.indexes[tess.indexCount + i] = soup->indexes[i] + base;
    }
    for (int32_t i = 0; i < soup->numVerts; ++i) {
        const mapVertex_t &vertex = soup->verts[i];
        const int32_t n = base + i;
        CopyMapVertex(shader, vertex, dlightBits, n);
        // Set 0 is the base texture, so lightmap k goes to set k + 1. The loop ends at the first
        // negative lightmap number, and sets beyond it are not written.
        for (int k = 0; k < 4 && shader->lightmapNumbers[k] >= 0; ++k) {
            tess.texCoords[k + 1][n][0] = vertex.lightmap[k][0];
            tess.texCoords[k + 1][n][1] = vertex.lightmap[k][1];
        }
    }
    tess.indexCount += soup->indexCount;
    tess.vertexCount += soup->numVerts;
}

void RB_TessFace(void *surface) {
    auto *face = static_cast<faceSurface_t *>(surface);
    tess.dlightBits |= face->dlightBits;
    const int32_t numPoints = face->numPoints;
    RB_CheckOverflow(numPoints, face->numIndices);
    const renderShader_t *shader = tess.shader;
    const int32_t base = tess.vertexCount;

    // The vertex block after the header: positions (4 floats), four colour
    // arrays, four lightmap-coordinate arrays, then the base coordinates.
    uint8_t *block = reinterpret_cast<uint8_t *>(face);
    // The arrays have no stored offsets, so each pointer depends on the one before and on
    // numPoints. With 4 points the positions take 64 bytes, the colours 64 and the lightmap
    // coordinates 128, which puts the base coordinates 256 bytes past the header. Changing an
    // element size or the order here breaks every array after it.
    const float(*positions)[4] = reinterpret_cast<const float(*)[4]>(block + sizeof(faceSurface_t));
    const uint8_t(*colours)[4] = reinterpret_cast<const uint8_t(*)[4]>(positions + numPoints);
    const float(*lightmaps)[2] = reinterpret_cast<const float(*)[2]>(colours + 4 * numPoints);
    const float(*texCoords)[2] = lightmaps + 4 * numPoints;
    // Unlike the vertex arrays, the indexes are found by an offset counted from the start of the
    // face structure.
    const int32_t *indexes = reinterpret_cast<const int32_t *>(block + face->ofsIndices);

    for (int32_t i = 0; i < face->numIndices; ++i) {
        tess.indexes[tess.indexCount + i] = indexes[i] + base;
    }
    const bool vertexLit = VertexLit(shader);
    const uint8_t firstStyle = shader->styles[0];
    for (int32_t i = 0; i < numPoints; ++i) {
        const int32_t n = base + i;
        tess.vertexDlightBits[n] = face->dlightBits;
        if (shader->wantsNormals) {
            // A face is flat, so all its vertexes share the plane's normal, and the fourth
            // component carries the plane distance along.
            Util_VectorAssign(face->plane.normal, tess.normal[n]);
            tess.normal[n][3] = face->plane.dist;
        }
        memcpy(tess.xyz[n], positions[i], sizeof(float) * 4);
        uint8_t *out = tess.vertexColors[n];
        const uint8_t *first = colours[i];
        if (!vertexLit) {
            out[0] = out[1] = out[2] = 255;
        } else if (firstStyle >= LS_STYLES_END) {
            out[0] = out[1] = out[2] = 0;
        } else if (shader->styles[1] >= LS_STYLES_END) {
            // A lone LS_NORMAL style copies the colour unscaled and does not consult the style
            // table. Going through the multiply would darken it slightly even at full style, as
            // 255 * 255 >> 8 is 254.
            if (firstStyle == LS_NORMAL) {
                memcpy(out, first, 3);
            } else {
                const uint8_t *style = StyleColour(firstStyle);
                for (int ch = 0; ch < 3; ++ch) {
                    // No clamp is needed for a single style, because the product of two bytes
                    // shifted by 8 is at most 254.
                    out[ch] = uint8_t((first[ch] * style[ch]) >> 8);
                }
            }
        } else {
            // `colours + i` is this vertex in the first style's array, and the stride of numPoints
            // steps to the same vertex in the next style's array.
            SumStyles(shader, colours + i, numPoints, out);
        }
        out[3] = first[3];
        for (int k = 0; k < 4 && shader->lightmapNumbers[k] >= 0; ++k) {
            tess.texCoords[k + 1][n][0] = lightmaps[k * numPoints + i][0];
            tess.texCoords[k + 1][n][1] = lightmaps[k * numPoints + i][1];
        }
        tess.texCoords[0][n][0] = texCoords[i][0];
        tess.texCoords[0][n][1] = texCoords[i][1];
    }
    tess.indexCount += face->numIndices;
    tess.vertexCount += numPoints;
}

// The error a grid may show at its distance from the viewer: coarser far away.
float GridAllowedError(const gridSurface_t *grid) {
    if (backEnd.settings.tess.lodCurveError < 0.0f) {
        // A negative setting leaves only inner lines whose stored error is zero or less, at any
        // distance.
        return 0.0f;
    }
    const entityOrientation_t &o = rbScene.orientation;
    float world[3];
    Util_VectorAssign(o.origin, world);
    for (int k = 0; k < 3; ++k) {
        // The grid's LOD origin is in model space, so it is carried through the current
        // orientation before it is compared with the viewer.
        Util_VectorAddScaled(world, grid->lodOrigin[k], o.axis[k], world);
    }
    float delta[3];
    Util_VectorSub(world, rbScene.viewOrigin, delta);
    // Depth along the view direction is used and not true distance, so turning the view can change
    // the detail. Its absolute value treats grids behind the viewer like those in front.
    float d = fabsf(Util_VectorDot(rbScene.viewAxis[0], delta)) - grid->lodRadius;
    // Keeps the divisor positive when the viewer is within the LOD radius; nearer than this the
    // allowance no longer grows.
    if (d < 1.0f) {
        d = 1.0f;
    }
    return backEnd.settings.tess.lodCurveError / d;
}

// The columns (rows) a grid keeps: the first, the inner ones whose error is
// within the allowance, the last.
int32_t GridLodTable(const float *errors, int32_t count, float allowed, int32_t *table) {
    int32_t n = 0;
    table[n++] = 0;
    for (int32_t i = 1; i < count - 1; ++i) {
        if (errors[i] <= allowed) {
            table[n++] = i;
        }
    }
    table[n++] = count - 1;
    return n;
}

void RB_TessGrid(void *surface) {
    auto *grid = static_cast<gridSurface_t *>(surface);
    const int32_t dlightBits = grid->dlightBits[rbScene.smpFrame & 1];
    tess.dlightBits |= dlightBits;
    // The bounds protect the 65-entry tables below, and the minimum of 2 makes sure the kept lines
    // include two distinct ends.
    if (grid->width < 2 || grid->height < 2 || grid->width > 65 || grid->height > 65) {
        return;  // not a grid the patch code makes
    }
    const float allowed = GridAllowedError(grid);
    int32_t widthTable[65], heightTable[65];
    const int32_t lodWidth = GridLodTable(grid->widthLodError, grid->width, allowed, widthTable);
    const int32_t lodHeight = GridLodTable(grid->heightLodError, grid->height, allowed, heightTable);
    const renderShader_t *shader = tess.shader;

    // `used` is the kept row at which the next strip begins. A grid too large for the room left is
    // cut into strips of whole rows, so one grid may span several batches.
    int32_t used = 0;
    while (used < lodHeight - 1) {
        const int32_t vrows = (SHADER_MAX_VERTEXES - tess.vertexCount) / lodWidth;
        const int32_t irows = (SHADER_MAX_INDEXES - tess.indexCount) / (lodWidth * 6);
        if (vrows < 2 || irows < 1) {
            // Without room for two rows of vertexes and one band of indexes the batch is closed
            // and restarted with the same shader and fog. The light bits are added again because
            // they must be present in the new batch too.
            RB_EndSurface();
            RB_StartSurface(tess.shader, tess.fogNum);
            tess.dlightBits |= dlightBits;
            continue;
        }
        // A strip takes the least of what the indexes allow, one row less than the vertexes allow,
        // and the rows left. With 33 kept columns an empty batch allows 30 and 30, so 29 rows go
        // in.
        int32_t rows = irows;
        if (rows > vrows - 1) {
            rows = vrows - 1;
        }
        if (rows > lodHeight - used) {
            rows = lodHeight - used;
        }
        const int32_t base = tess.vertexCount;
        for (int32_t i = 0; i < rows; ++i) {
            // Rows in the grid are full width, so the step uses grid->width while the batch is
            // packed with only lodWidth vertexes per row.
            const mapVertex_t *row = grid->verts + heightTable[used + i] * grid->width;
            for (int32_t j = 0; j < lodWidth; ++j) {
                const mapVertex_t &vertex = row[widthTable[j]];
                const int32_t n = base + i * lodWidth + j;
                CopyMapVertex(shader, vertex, dlightBits, n);
                for (int k = 0; k < 4; ++k) {
                    tess.texCoords[k + 1][n][0] = vertex.lightmap[k][0];
                    tess.texCoords[k + 1][n][1] = vertex.lightmap[k][1];
                }
            }
        }
        int32_t *idx = tess.indexes + tess.indexCount;
        for (int32_t i = 0; i < rows - 1; ++i) {
            for (int32_t j = 0; j < lodWidth - 1; ++j) {
                // `a` is the upper right corner of the cell and `b` the lower left, one packed row
                // further on. The two triangles share the edge between them.
                const int32_t a = base + i * lodWidth + j + 1;
                const int32_t b = a - 1 + lodWidth;
                *idx++ = a - 1;
                *idx++ = b;
                *idx++ = a;
                *idx++ = a;
                *idx++ = b;
                *idx++ = b + 1;
            }
        }
        tess.indexCount = int32_t(idx - tess.indexes);
        tess.vertexCount += rows * lodWidth;
        // The last row of a strip is written again as the first row of the next one, hence the
        // advance of rows - 1; advancing by rows would leave a gap. For 65 kept rows in strips of
        // 29 the starts are 0, 28 and 56, and the last strip has 9 rows.
        used += rows - 1;
    }
}

// [SECTION] models and polygons

void RB_TessPoly(void *surface) {
    auto *poly = static_cast<scenePoly_t *>(surface);
    const int32_t n = poly->numVerts;
    if (n <= 0) {
        return;
    }
    // The polygon becomes a fan around its first vertex, which suits convex outlines. Five
    // vertexes give 0,1,2 then 0,2,3 then 0,3,4; one or two add vertexes but no triangle.
    const int32_t triangles = n >= 3 ? n - 2 : 0;
    RB_CheckOverflow(n, 3 * triangles);
    const int32_t v = tess.vertexCount;
    for (int32_t i = 0; i < n; ++i) {
        const polyVertex_t &pv = poly->verts[i];
        Util_VectorAssign(pv.xyz, tess.xyz[v + i]);
        tess.texCoords[0][v + i][0] = pv.st[0];
        tess.texCoords[0][v + i][1] = pv.st[1];
        memcpy(tess.vertexColors[v + i], pv.modulate, 4);
    }
    int32_t *idx = tess.indexes + tess.indexCount;
    for (int32_t i = 0; i < triangles; ++i) {
        *idx++ = v;
        *idx++ = v + i + 1;
        *idx++ = v + i + 2;
    }
    tess.vertexCount += n;
    tess.indexCount += 3 * triangles;
}

// A packed normal: low byte latitude, high byte longitude, in 1/256 turns.
void DecodeMd3Normal(int16_t packed, float out[3]) {
    // A byte times 4 spans the 1024 steps of the sine table, and adding 256 steps, a quarter turn,
    // reads the cosine. Latitude is measured from the z axis: 0 gives (0, 0, 1), and 64 gives a
    // horizontal normal whose heading is the longitude.
    const int32_t lat = (packed & 255) * 4;
    // The mask after the shift removes the sign bits that a negative packed value brings down.
    const int32_t lng = ((packed >> 8) & 255) * 4;
    const float *sine = waveTables.sine;
    const float sinLat = sine[lat & 1023], cosLat = sine[(lat + 256) & 1023];
    const float sinLng = sine[lng & 1023], cosLng = sine[(lng + 256) & 1023];
    out[0] = cosLng * sinLat;
    out[1] = sinLng * sinLat;
    out[2] = cosLat;
}

// The surface is one block of memory, and its triangle, vertex and coordinate arrays lie at byte
// offsets from its start. Frames follow one another in blocks of numVerts, so a frame's vertexes
// start at frame * numVerts.
void RB_TessMd3(void *surface) {
    const auto *md3 = static_cast<const md3Surface_t *>(surface);
    const uint8_t *base = static_cast<const uint8_t *>(surface);
    const renderEntity_t &e = rbScene.currentEntity->e;
    // The front end repairs frames out of range; the surface is read only
    // inside its own frames whatever reaches it.
    const int32_t numFrames = md3->numFrames > 0 ? md3->numFrames : 1;
    const int32_t frame = Util_ClampInt(0, numFrames - 1, e.frame);
    const int32_t oldFrame = Util_ClampInt(0, numFrames - 1, e.previousFrame);
    // previousWeight is the share of the old frame. Equal frames need no blend, so the weight is
    // forced to 0 to take the short path below.
    const float backLerp = e.frame == e.previousFrame ? 0.0f : e.previousWeight;
    const int32_t numVerts = md3->numVerts;

    RB_CheckOverflow(numVerts, md3->numTriangles * 3);
    const int32_t v = tess.vertexCount;
    const auto *triangles = reinterpret_cast<const md3Triangle_t *>(base + md3->ofsTriangles);
    for (int32_t i = 0; i < md3->numTriangles; ++i) {
        for (int k = 0; k < 3; ++k) {
            tess.indexes[tess.indexCount + i * 3 + k] = v + triangles[i].indexes[k];
        }
    }
    const auto *frames = reinterpret_cast<const md3XyzNormal_t *>(base + md3->ofsXyzNormals);
    // The frame number is widened before the multiply, so the product is formed in size_t.
    const md3XyzNormal_t *now = frames + size_t(frame) * numVerts;
    const md3XyzNormal_t *old = frames + size_t(oldFrame) * numVerts;
    for (int32_t i = 0; i < numVerts; ++i, ++now, ++old) {
        float *xyz = tess.xyz[v + i];
        float *normal = tess.normal[v + i];
        DecodeMd3Normal(now->normal, normal);
        if (backLerp == 0.0f) {
            for (int k = 0; k < 3; ++k) {
                xyz[k] = float(now->xyz[k]) * MD3_XYZ_SCALE;
            }
            // With no blend, the decoded normal is used as it stands and needs no rescaling.
            continue;
        }
        float oldNormal[3];
        DecodeMd3Normal(old->normal, oldNormal);
        const float frontLerp = 1.0f - backLerp;
        for (int k = 0; k < 3; ++k) {
            xyz[k] = float(now->xyz[k]) * MD3_XYZ_SCALE * frontLerp + float(old->xyz[k]) * MD3_XYZ_SCALE * backLerp;
            normal[k] = normal[k] * frontLerp + oldNormal[k] * backLerp;
        }
        // A weighted mean of two unit normals is shorter than one unless they agree, so it is
        // brought back to about unit length.
        const float inv = Util_ApproxInvSqrt(Util_VectorDot(normal, normal));
        Util_VectorScaled(normal, inv, normal);
    }
    const auto *st = reinterpret_cast<const md3St_t *>(base + md3->ofsSt);
    for (int32_t i = 0; i < numVerts; ++i) {
        tess.texCoords[0][v + i][0] = st[i].st[0];
        tess.texCoords[0][v + i][1] = st[i].st[1];
    }
    tess.indexCount += md3->numTriangles * 3;
    tess.vertexCount += numVerts;
}

// Draws at once through GL and leaves the batch untouched. The list number sits 4 bytes into the
// surface and is copied out by memcpy, which needs no alignment or matching type.
void RB_TessDisplayList(void *surface) {
    int32_t list;
    memcpy(&list, static_cast<const uint8_t *>(surface) + 4, sizeof(list));
    dgl.glCallList(GLuint(list));
}

// [SECTION] entity shapes

// left and up of a sprite of radius r turned by the entity's rotation.
void SpriteAxes(const float leftAxis[3], const float upAxis[3], float radius, float rotation, float left[3],
                float up[3]) {
    // The common unturned case skips the trigonometry. Otherwise the pair is rotated in its own
    // plane by degrees: at 90, left becomes -upAxis * radius and up becomes leftAxis * radius.
    if (rotation == 0.0f) {
        Util_VectorScaled(leftAxis, radius, left);
        Util_VectorScaled(upAxis, radius, up);
    } else {
        const float a = rotation * float(M_PI) / 180.0f;
        const float s = sinf(a), c = cosf(a);
        for (int k = 0; k < 3; ++k) {
            left[k] = leftAxis[k] * radius * c - upAxis[k] * radius * s;
            up[k] = leftAxis[k] * radius * s + upAxis[k] * radius * c;
        }
    }
    // A mirrored view flips handedness; reversing left flips the quad's winding along with it.
    if (rbScene.isMirror) {
        Util_VectorNegate(left, left);
    }
}

// Uses the view's own left and up axes, so the sprite lies parallel to the view plane and does not
// turn toward the eye when it is off centre.
void RB_TessSprite(const renderEntity_t &e) {
    float left[3], up[3];
    SpriteAxes(rbScene.viewAxis[1], rbScene.viewAxis[2], e.radius, e.rotation, left, up);
    RB_AddQuad(e.origin, left, up, e.colourRGBA);
}

// Only the entity's forward axis matters: left and up are derived from it, so a spin about that
// axis must be given through `rotation`, not through the other two axes.
void RB_TessOrientedQuad(const renderEntity_t &e) {
    float forward[3], leftAxis[3], upAxis[3];
    Util_NormalizeCopy(e.axis[0], forward);
    Util_MakeOrthonormalPair(forward, leftAxis, upAxis);
    float left[3], up[3];
    SpriteAxes(leftAxis, upAxis, e.radius, e.rotation, left, up);
    RB_AddQuadWithTexCoords(e.origin, left, up, e.colourRGBA, 0, 0, 1, 1);
}

// A red additive tube of six sides from the origin to the second origin,
// drawn at once.
void RB_TessBeam(const renderEntity_t &e) {
    float direction[3], normalised[3];
    Util_VectorSub(e.secondOrigin, e.origin, direction);
    // Coincident points give no direction to build a ring around, so nothing is drawn.
    if (Util_NormalizeCopy(direction, normalised) == 0.0f) {
        return;
    }
    float perpendicular[3];
    Util_AnyPerpendicular(perpendicular, normalised);
    // Sets the tube's radius to 4 units.
    Util_VectorScaled(perpendicular, 4.0f, perpendicular);
    float start[6][3], end[6][3];
    for (int i = 0; i < 6; ++i) {
        float ring[3];
        Util_RotateAboutAxis(ring, normalised, perpendicular, float(i) * 60.0f);
        // The ring stands around the origin, so the beam runs between the
        // entity's two points.
        Util_VectorSum(ring, e.origin, start[i]);
        Util_VectorSum(start[i], direction, end[i]);
    }
    GL_Bind(trImages.whiteImage);
    GL_State(0x22u);
    dgl.glColor3f(1, 0, 0);
    dgl.glBegin(GL_TRIANGLE_STRIP);
    // Runs to 6 with the index wrapped, repeating the first pair of points to close the tube: 14
    // vertexes, 12 triangles.
    for (int i = 0; i <= 6; ++i) {
        dgl.glVertex3fv(start[i % 6]);
        dgl.glVertex3fv(end[i % 6]);
    }
    dgl.glEnd();
}

// Four vertexes in the entity's colour with base coordinates, and two
// triangles given as vertex numbers 0..3 of them; room is made first.
void AddEntityQuad(const float xyz[4][3], const float st[4][2], const int32_t (&triangles)[6]) {
    RB_CheckOverflow(4, 6);
    // The colour is taken from the current entity and not from an argument, so
    // rbScene.currentEntity must be the entity being drawn before any line, cylinder or bolt gets
    // here.
    const uint8_t *colour = rbScene.currentEntity->e.colourRGBA;
    const int32_t v = tess.vertexCount;
    for (int q = 0; q < 4; ++q) {
        Util_VectorAssign(xyz[q], tess.xyz[v + q]);
        tess.texCoords[0][v + q][0] = st[q][0];
        tess.texCoords[0][v + q][1] = st[q][1];
        memcpy(tess.vertexColors[v + q], colour, 4);
    }
    for (int k = 0; k < 6; ++k) {
        tess.indexes[tess.indexCount + k] = v + triangles[k];
    }
    tess.vertexCount += 4;
    tess.indexCount += 6;
}

// `width` is measured from the centre line to each edge, so the quad is twice that wide. The
// entity's texCoordShift gives the texture span: its first value across the line, its second along
// it.
void RB_TessLineQuad(const float start[3], const float end[3], const float up[3], float width) {
    const renderEntity_t &e = rbScene.currentEntity->e;
    float xyz[4][3];
    Util_VectorAddScaled(start, width, up, xyz[0]);
    Util_VectorAddScaled(start, -width, up, xyz[1]);
    Util_VectorAddScaled(end, width, up, xyz[2]);
    Util_VectorAddScaled(end, -width, up, xyz[3]);
    const float s = e.texCoordShift[0], t = e.texCoordShift[1];
    const float st[4][2] = {{0, 0}, {s, 0}, {0, t}, {s, t}};
    static const int32_t triangles[6] = {0, 1, 2, 2, 1, 3};
    AddEntityQuad(xyz, st, triangles);
}

void RB_TessLine(const float start[3], const float end[3], float width) {
    float toStart[3], toEnd[3], up[3];
    Util_VectorSub(start, rbScene.viewOrigin, toStart);
    Util_VectorSub(end, rbScene.viewOrigin, toEnd);
    Util_NormalizeInPlace(toStart);
    Util_NormalizeInPlace(toEnd);
    // The cross product of the two sight lines is perpendicular to the plane holding the eye and
    // the line, so widening along it turns the quad's broad side to the viewer.
    Util_VectorCross(toStart, toEnd, up);
    Util_NormalizeInPlace(up);
    RB_TessLineQuad(start, end, up, width);
}

void RB_TessCylinder(const renderEntity_t &e) {
    float mid[3];
    Util_VectorBlend(e.origin, e.secondOrigin, 0.5f, mid);
    const float d = Util_VectorDistance(mid, rbScene.viewOrigin);
    // Detail falls with the viewer's distance to the midpoint: 32 sides at 0, 16 at 512, and 8
    // from 768 on. The upper limit must not exceed the size of the ring arrays below.
    const int32_t segments = Util_ClampInt(8, 32, int32_t((1.0f - d / 1024.0f) * 32.0f));

    float axis[3], perpendicular[3];
    if (Util_NormalizeCopy(e.axis[0], axis) == 0.0f) {
        return;
    }
    Util_AnyPerpendicular(perpendicular, axis);
    float nearRadius[3], farRadius[3];
    // The entity's `rotation` is used here as the radius at the origin and `radius` as the one at
    // the second origin, so unequal values give a cone.
    Util_VectorScaled(perpendicular, e.rotation, nearRadius);
    Util_VectorScaled(perpendicular, e.radius, farRadius);

    float nearRing[32][3], farRing[32][3];
    for (int32_t i = 0; i < segments; ++i) {
        const float degrees = float(i) * 360.0f / float(segments);
        Util_RotateAboutAxis(nearRing[i], axis, nearRadius, degrees);
        Util_VectorSum(nearRing[i], e.origin, nearRing[i]);
        Util_RotateAboutAxis(farRing[i], axis, farRadius, degrees);
        Util_VectorSum(farRing[i], e.secondOrigin, farRing[i]);
    }
    for (int32_t i = 1; i <= segments; ++i) {
        // The last side joins back to ring point 0, while its texture coordinate s1 still reaches
        // 1, so the texture does not run backwards over the closing side.
        const int32_t j = i % segments;
        const float s0 = float(i - 1) / float(segments), s1 = float(i) / float(segments);
        float xyz[4][3];
        Util_VectorAssign(nearRing[i - 1], xyz[0]);
        Util_VectorAssign(farRing[i - 1], xyz[1]);
        Util_VectorAssign(farRing[j], xyz[2]);
        Util_VectorAssign(nearRing[j], xyz[3]);
        const float st[4][2] = {{s0, 1}, {s0, 0}, {s1, 0}, {s1, 1}};
        static const int32_t triangles[6] = {0, 1, 2, 2, 3, 0};
        // Room is made per side, so a cylinder may continue in a new batch between two sides.
        AddEntityQuad(xyz, st, triangles);
    }
}

// Also the fallback for entity types the shape switch does not know. Draws x red, y green and z
// blue, 16 units long, at once, then puts the line width back to 1.
void RB_DrawAxis() {
    GL_Bind(trImages.whiteImage);
    dgl.glLineWidth(3);
    dgl.glBegin(GL_LINES);
    dgl.glColor3f(1, 0, 0);
    dgl.glVertex3f(0, 0, 0);
    dgl.glVertex3f(16, 0, 0);
    dgl.glColor3f(0, 1, 0);
    dgl.glVertex3f(0, 0, 0);
    dgl.glVertex3f(0, 16, 0);
    dgl.glColor3f(0, 0, 1);
    dgl.glVertex3f(0, 0, 0);
    dgl.glVertex3f(0, 0, 16);
    dgl.glEnd();
    dgl.glLineWidth(1);
}

// [SECTION] electric bolts

// The fractal's parameters are shared by every level of one line: a deeper
// level's draws change what the level above uses for its second half.
struct fractalParams_t {
    float kA, sideA, liftA, kB, sideB, liftB;
};
fractalParams_t fractal;

// The fractal's generator: the runtime generator's 15-bit sequence, on a
// seed of the back end's own, since the render thread must not step the main
// thread's generator.
uint32_t fractalSeed = 1001;

float RuntimeSigned() {
    // Unsigned arithmetic wraps modulo 2^32, which the sequence relies on; the draw is taken from
    // bits 16 to 30.
    fractalSeed = fractalSeed * 214013u + 2531011u;
    const int value = int((fractalSeed >> 16) & 0x7FFFu);
    // Maps the draw to a signed value: 0 gives -1 and COM_RAND_MAX gives 1.
    return 2.0f * (float(value) / float(COM_RAND_MAX) - 0.5f);
}

}  // namespace

// Repeating a seed repeats the same fractal shapes, provided the lines are then drawn in the same
// order and number, since all of them share this one sequence.
void RB_SeedFractalLines(uint32_t seed) {
    fractalSeed = seed;
}

// Replaces the line by a zigzag from a to mA to mB to b and recurses on its three parts, so depth
// d yields 3^d quads: 27 at depth 3. The parameters live in the shared `fractal`, not on the
// stack.
void RB_TessFractalLine(const float a[3], const float b[3], const float up[3], float width, int depth) {
    if (depth < 1) {
        RB_TessLineQuad(a, b, up, width);
        return;
    }
    // kA is the weight of point a, between 0.56 and 0.76, which puts mA about a third of the way
    // along. kB puts mB about two thirds along.
    fractal.kA = RuntimeSigned() * 0.1f + 0.66f;
    fractal.sideA = RuntimeSigned() * 0.025f + 0.07f;
    fractal.liftA = RuntimeSigned() * 0.025f + 0.07f;
    fractal.kB = RuntimeSigned() * 0.1f + 0.33f;
    // Subtracting sideA sends the second bend to the opposite side of the line from the first,
    // with a little jitter. The same holds for the lift.
    fractal.sideB = RuntimeSigned() * 0.02f - fractal.sideA;
    fractal.liftB = RuntimeSigned() * 0.02f - fractal.liftA;

    float dir[3], p[3], q[3];
    Util_VectorSub(b, a, dir);
    // Offsets scale with the line, so each level's bends shrink with its parts. For a line of 100
    // units and a side of 0.07 the bend is 0.07 * 70 = 4.9 units.
    const float length = Util_NormalizeInPlace(dir) * 0.7f;
    Util_MakeOrthonormalPair(dir, p, q);

    float mA[3];
    for (int k = 0; k < 3; ++k) {
        mA[k] = fractal.kA * a[k] + (1.0f - fractal.kA) * b[k] + p[k] * fractal.sideA * length +
                q[k] * fractal.liftA * length;
    }
    RB_TessFractalLine(a, mA, up, width, depth - 1);
    float mB[3];
    for (int k = 0; k < 3; ++k) {
        // Must stay after the first recursive call: at depth 2 or more that call has overwritten
        // kB, sideB and liftB, and mB is meant to use what it left. Computing both points up front
        // would change the shape.
        mB[k] = fractal.kB * a[k] + (1.0f - fractal.kB) * b[k] + p[k] * fractal.sideB * length +
                q[k] * fractal.liftB * length;
    }
    RB_TessFractalLine(mB, mA, up, width, depth - 1);
    RB_TessFractalLine(mB, b, up, width, depth - 1);
}

namespace {

// One bolt (or branch) from start to end; `budget` counts the segments the
// bolt's branches may still draw. Each branch aims about 80 units around the
// midpoint toward the bolt's end, so branches do not shrink: without the
// bounds a long bolt could branch without end.
void ElectricBolt(const float start[3], const float end[3], const float up[3], float width, int depth,
                  int *budget) {
    renderEntity_t &e = rbScene.currentEntity->e;
    float dir[3];
    Util_VectorSub(end, start, dir);
    const float len = Util_NormalizeInPlace(dir);
    // Anything shorter than one 20 unit step draws nothing, which also keeps len away from zero in
    // the divisions below. The entity's seed is then left as it was.
    if (len < 20.0f) {
        return;
    }
    float r[3], u[3];
    Util_MakeOrthonormalPair(dir, r, u);
    const float dev = e.axis[0][0];
    // The entity's frame field serves as the random seed for bolts, so an equal frame value gives
    // an equal course of main points.
    uint32_t seed = uint32_t(e.frame);
    auto centred = [&seed]() { return Util_RandomUnit(&seed) - 0.5f; };

    // The offset is a random walk kept from step to step, which makes the bolt wander instead of
    // jittering around a straight line.
    float offset[3] = {10, 10, 10};
    float prev[3];
    Util_VectorAssign(start, prev);
    const bool fullEnd = (e.renderFlags & (RF_TAPERED | RF_GROW)) == (RF_TAPERED | RF_GROW);
    float i = 20.0f;
    do {
        const float p = i;
        i += 20.0f;
        // The final step jumps to the end. For a length of 50 the first segment ends at 20 / 50 =
        // 0.4 and, as 60 passes the length, the second ends at 1. Tapered growing bolts overshoot
        // by 16 percent.
        const float f = i <= len ? p / len : (fullEnd ? 1.16f : 1.0f);
        float c[9];
        for (float &v : c) {
            // All nine draws are made before use, in a fixed order, so a given seed keeps giving
            // the same path. Changing the order or number of draws changes the bolt.
            v = centred();
        }
        for (int k = 0; k < 3; ++k) {
            offset[k] += c[k] * 6.0f * dir[k] + c[3 + k] * dev * 14.0f * r[k] + c[6 + k] * dev * 14.0f * u[k];
        }
        float point[3];
        for (int k = 0; k < 3; ++k) {
            // The offset fades by 1 - f, so at f = 1 the bolt lands exactly on its end however far
            // it has wandered.
            point[k] = f * end[k] + (1.0f - f) * (start[k] + offset[k]);
        }
        const float segmentWidth = (e.renderFlags & RF_TAPERED) ? (1.0f - f) * width + 0.4f : width;
        RB_TessFractalLine(point, prev, up, segmentWidth, 3);
        if (depth > 0) {
            // Only branches spend the budget; the trunk neither counts against it nor stops when
            // it runs out.
            --*budget;
        }

        const float v = Util_RandomUnit(&seed);
        // The seed lives in the entity: every bolt drawn moves it on.
        e.frame = int32_t(seed);
        // A fork needs a high draw, enough width remaining at this point, the entity's flag, and
        // both bounds still open. Thin stretches near the end therefore do not fork.
        if (v > 0.94f && (1.0f - f) * width > 0.2f && (e.renderFlags & RF_FORKED) &&
            depth < ELECTRIC_MAX_BRANCH_DEPTH && *budget > 0) {
            float target[3];
            // Branches aim at the entity's second origin and not at `end`, so a branch of a branch
            // still heads for the main bolt's target.
            Util_VectorBlend(point, e.secondOrigin, 0.5f, target);
            for (float &t : target) {
                t += (Util_RandomUnit(&seed) - 0.5f) * 160.0f;
            }
            // The branch takes its seed from the entity, so the draws just made are stored before
            // the call. The seed is read back afterwards, or the parent would repeat the branch's
            // numbers.
            e.frame = int32_t(seed);
            ElectricBolt(point, target, up, segmentWidth, depth + 1, budget);
            seed = uint32_t(e.frame);
        }
        Util_VectorAssign(point, prev);
    } while (i <= len && (depth == 0 || *budget > 0));
    e.frame = int32_t(seed);
}

}  // namespace

void RB_TessElectricity(const float start[3], const float end[3], const float up[3], float width) {
    // One budget is shared by the whole tree of branches of this bolt and starts afresh for the
    // next.
    int budget = ELECTRIC_MAX_SEGMENTS;
    ElectricBolt(start, end, up, width, 0, &budget);
}

namespace {

void RB_TessElectricEntity(renderEntity_t &e) {
    float end[3];
    Util_VectorAssign(e.secondOrigin, end);
    if (e.renderFlags & RF_GROW) {
        const float duration = e.axis[0][1];
        const float growEnd = e.axis[0][2];
        // Growth runs from 0 at growEnd - duration to 1 at growEnd. With a duration of 500, an end
        // at 2000 and a time of 1800, f is 1 - 200 / 500 = 0.6. A duration of zero or less shows
        // the full length.
        float f = duration > 0.0f ? 1.0f - (growEnd - float(backEnd.scene.time)) / duration : 1.0f;
        f = Util_ClampFloat(0.0f, 1.0f, f);
        Util_VectorBlend(e.origin, e.secondOrigin, f, end);
        // Stored back because ElectricBolt aims its branches at the entity's second origin, which
        // has to be the end reached so far.
        Util_VectorAssign(end, e.secondOrigin);
    }
    float toStart[3], toEnd[3], right[3];
    Util_VectorSub(e.origin, rbScene.viewOrigin, toStart);
    Util_VectorSub(end, rbScene.viewOrigin, toEnd);
    // The sight lines need not be normalised first, as only the direction of their cross product
    // is kept. It widens the bolt's quads toward the viewer.
    Util_VectorCross(toStart, toEnd, right);
    Util_NormalizeInPlace(right);
    RB_TessElectricity(e.origin, end, right, e.radius);
}

void RB_TessEntityShape(renderEntityState_t *ent, bool inGroup);

void RB_TessEntityGroup(renderEntityState_t *group) {
    const renderEntity_t &e = group->e;
    // The range test subtracts the count from the total instead of adding it to the first index,
    // so large values cannot overflow the sum.
    if (!rbScene.miniEntities || e.groupFirst < 0 || e.groupCount <= 0 ||
        e.groupFirst > rbScene.numMiniEntities - e.groupCount) {
        return;
    }
    // Each mini entity is drawn as the group entity with its first 108
    // bytes replaced; the group entity is current again afterwards, so the
    // batch's entity-dependent values never point at a stale copy.
    static renderEntityState_t copy;
    for (int32_t i = 0; i < e.groupCount; ++i) {
        // The whole copy is renewed for each mini entity, since drawing may alter it: a bolt
        // writes its seed and its end into the entity.
        copy = *group;
        memcpy(&copy.e, &rbScene.miniEntities[e.groupFirst + i], MINI_REF_ENTITY_BYTES);
        // Must be set before drawing, because the line, cylinder and bolt code reads colour and
        // parameters through rbScene.currentEntity.
        rbScene.currentEntity = &copy;
        RB_TessEntityShape(&copy, true);
    }
    rbScene.currentEntity = group;
}

void RB_TessEntityShape(renderEntityState_t *ent, bool inGroup) {
    renderEntity_t &e = ent->e;
    switch (e.reType) {
    case RT_SPRITE: RB_TessSprite(e); break;
    case RT_ORIENTED_QUAD: RB_TessOrientedQuad(e); break;
    case RT_BEAM: RB_TessBeam(e); break;
    case RT_ELECTRICITY: RB_TessElectricEntity(e); break;
    case RT_LINE: RB_TessLine(e.origin, e.secondOrigin, e.radius); break;
    case RT_ORIENTEDLINE: {
        float up[3];
        Util_NormalizeCopy(e.axis[1], up);
        // RB_TessLineQuad takes the distance from centre to edge, so the full line width is halved
        // here. Plain lines pass the radius, which already is that distance.
        RB_TessLineQuad(e.origin, e.secondOrigin, up, e.lineWidth * 0.5f);
        break;
    }
    case RT_CYLINDER: RB_TessCylinder(e); break;
    case RT_ENT_CHAIN:
        // A group inside a group would draw itself again: it is not nested.
        if (!inGroup) {
            RB_TessEntityGroup(ent);
        }
        break;
    default: RB_DrawAxis(); break;
    }
}

void RB_TessEntity(void *) {
    // The surface argument is ignored: an entity surface only says that the current entity should
    // be drawn, and without one nothing happens.
    if (rbScene.currentEntity) {
        RB_TessEntityShape(rbScene.currentEntity, false);
    }
}

}  // namespace

// [SECTION] the table

void (*RB_SurfaceTable[SF_NUM_SURFACE_TYPES])(void *surface) = {
    RB_TessBad,          // SF_BAD
    RB_TessNothing,      // SF_SKIP
    RB_TessFace,         // SF_FACE
    RB_TessGrid,         // SF_GRID
    RB_TessTriangleSoup, // SF_TRIANGLES
    RB_TessPoly,         // SF_POLY
    RB_TessNothing,      // SF_TERRAIN: the terrain code installs its own
    RB_TessMd3,          // SF_MD3
    RB_TessNothing,      // SF_MD4: the MD4 skinning installs its own
    RB_TessNothing,      // SF_SKELETAL: the skeletal skinning installs its own
    RB_TessNothing,      // SF_FLARE: the flare code draws flares
    RB_TessEntity,       // SF_ENTITY
    RB_TessDisplayList,  // SF_DISPLAY_LIST
};
