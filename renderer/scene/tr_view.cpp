// One view of a scene: the camera and world orientations, the frustum and
// projection, the culls and transforms the surface producers share, the
// entity surfaces, the walk that collects every surface of the view into the
// draw-surface lists, and the one portal or mirror view drawn through a
// portal surface.
//
// [SECTION] matrices and transforms
// [SECTION] orientation, frustum and projection
// [SECTION] culls
// [SECTION] entity surfaces
// [SECTION] portals and mirrors
// [SECTION] the view
// [SECTION] debug drawing
#include "renderer/scene/tr_scene.h"

#include "renderer/scene/tr_scene_world.h"
#include "renderer/shader/tr_shader.h"
#include "core/cvar.h"
#include "core/mathlib.h"
#include "core/print.h"
#include "renderer/tr_local.h"

#include <cmath>
#include <cstring>

namespace {

// Looking down +x with +z up becomes OpenGL's looking down -z with +y up.
const float flipMatrix[16] = {0, 0, -1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};

// Caps the far plane in R_BuildProjection, after scaling by the square root of three: 6000 allows
// about 10392 units.
float distanceCull = 6000.0f;

// The axes of the last entity orientation built on this thread (the front end
// and the back end each build their own).
thread_local float lastEntityAxis[3][3];

// The surface record entity shapes are drawn through: the back end reads the
// current entity for everything else.
int32_t entitySurface = SF_ENTITY_TYPE;

}  // namespace

// [SECTION] matrices and transforms

void R_MatrixMultiply(const float *a, const float *b, float *out) {
    // Multiplies row i of a by column j of b. With OpenGL's column-major layout this means a is
    // applied to a point first and b second. The result is written while the inputs are still
    // being read, so out must not be a or b.
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            out[i * 4 + j] = a[i * 4 + 0] * b[0 * 4 + j] + a[i * 4 + 1] * b[1 * 4 + j] + a[i * 4 + 2] * b[2 * 4 + j] +
                             a[i * 4 + 3] * b[3 * 4 + j];
        }
    }
}

// Works in whatever frame trScene.orientation holds, so R_EntityOrientation or R_ViewerOrientation
// must have set it first. Scaled axes scale the point as well.
void R_EntityPointToWorld(const float local[3], float world[3]) {
    const entityOrientation_t &o = trScene.orientation;
    for (int i = 0; i < 3; ++i) {
        world[i] = local[0] * o.axis[0][i] + local[1] * o.axis[1][i] + local[2] * o.axis[2][i] + o.origin[i];
    }
}

// Leaves out the origin, since a direction does not move with the entity. The result has unit
// length only if the axes do.
void R_EntityNormalToWorld(const float local[3], float world[3]) {
    const entityOrientation_t &o = trScene.orientation;
    for (int i = 0; i < 3; ++i) {
        world[i] = local[0] * o.axis[0][i] + local[1] * o.axis[1][i] + local[2] * o.axis[2][i];
    }
}

// Dotting with each axis undoes the rotation only when the axes are perpendicular and of unit
// length; scaled axes scale the result.
void R_WorldVectorToLocal(const float world[3], float local[3]) {
    const entityOrientation_t &o = trScene.orientation;
    for (int i = 0; i < 3; ++i) {
        local[i] = Util_VectorDot(world, o.axis[i]);
    }
}

// Negates the parts along the first two axes: with identity axes (1, 2, 3) becomes (-1, -2, 3). It
// reads the axes kept by the last RT_MODEL call of R_EntityOrientation on this thread, so that
// call must come first.
void R_LocalVectorToWorldFlipped(const float local[3], float world[3]) {
    const float (*axis)[3] = lastEntityAxis;
    for (int i = 0; i < 3; ++i) {
        world[i] = -(local[0] * axis[0][i] + local[1] * axis[1][i]) + local[2] * axis[2][i];
    }
}

void R_ModelToClip(const float point[3], const float *modelMatrix, const float *projectionMatrix, float eye[4],
                   float clip[4]) {
    // The point is taken with w = 1, which is why the fourth matrix column is added unscaled. The
    // eye-space result is an output too.
    for (int i = 0; i < 4; ++i) {
        eye[i] = point[0] * modelMatrix[0 * 4 + i] + point[1] * modelMatrix[1 * 4 + i] +
                 point[2] * modelMatrix[2 * 4 + i] + modelMatrix[3 * 4 + i];
    }
    for (int i = 0; i < 4; ++i) {
        clip[i] = eye[0] * projectionMatrix[0 * 4 + i] + eye[1] * projectionMatrix[1 * 4 + i] +
                  eye[2] * projectionMatrix[2 * 4 + i] + eye[3] * projectionMatrix[3 * 4 + i];
    }
}

void R_ClipToScreen(const float clip[4], const viewParams_t &view, float normalized[4], float window[2]) {
    // Divides by clip w, which must not be zero. Depth goes to 0..1 while x and y stay in -1..1.
    // The window position is rounded to a whole pixel and is relative to the viewport's corner: x
    // = 0 in a viewport 640 wide gives 320.
    normalized[0] = clip[0] / clip[3];
    normalized[1] = clip[1] / clip[3];
    normalized[2] = (clip[2] + clip[3]) / (2 * clip[3]);
    normalized[3] = 1;
    window[0] = floorf(0.5f + (1.0f + normalized[0]) * float(view.viewportWidth) * 0.5f);
    window[1] = floorf(0.5f + (1.0f + normalized[1]) * float(view.viewportHeight) * 0.5f);
}

// [SECTION] orientation, frustum and projection

void R_EntityOrientation(const renderEntityState_t *entity, const viewParams_t *view,
                         entityOrientation_t *orientation) {
    // Only RT_MODEL entities have a frame of their own; the rest are drawn with the view's world
    // orientation. This path leaves lastEntityAxis as it was.
    if (entity->e.reType != RT_MODEL) {
        *orientation = view->world;
        return;
    }
    const renderEntity_t &e = entity->e;
    Util_VectorAssign(e.origin, orientation->origin);
    memcpy(orientation->axis, e.axis, sizeof(orientation->axis));
    memcpy(lastEntityAxis, e.axis, sizeof(lastEntityAxis));
    float glMatrix[16];
    // Lays the axes out as matrix columns with the origin as the fourth, giving the
    // entity-to-world matrix. Multiplying by the world's model matrix then takes local points
    // straight to eye space.
    for (int i = 0; i < 3; ++i) {
        glMatrix[i * 4 + 0] = e.axis[i][0];
        glMatrix[i * 4 + 1] = e.axis[i][1];
        glMatrix[i * 4 + 2] = e.axis[i][2];
        glMatrix[i * 4 + 3] = 0;
    }
    glMatrix[12] = e.origin[0];
    glMatrix[13] = e.origin[1];
    glMatrix[14] = e.origin[2];
    glMatrix[15] = 1;
    R_MatrixMultiply(glMatrix, view->world.modelMatrix, orientation->modelMatrix);

    vec3_t delta;
    Util_VectorSub(view->orientation.origin, e.origin, delta);
    float axisLength = 1.0f;
    // Divides out the length of the first axis, so the scale must be the same on all three. With
    // axes of length 2 and the viewer 10 units along one, the dot product is 20 and the result 10.
    // A zero-length axis gives 0 instead of a division by zero.
    if (e.scaledAxes) {
        const float length = Util_VectorLength(e.axis[0]);
        axisLength = length > 0 ? 1.0f / length : 0.0f;
    }
    for (int i = 0; i < 3; ++i) {
        orientation->viewOrigin[i] = Util_VectorDot(delta, e.axis[i]) * axisLength;
    }
}

void R_ViewerOrientation() {
    viewParams_t &v = tr.viewParms;
    entityOrientation_t &world = v.world;
    // Clears the whole record, which also puts the world's origin at zero. The camera in
    // v.orientation is only read, so it must be set before this call.
    world = entityOrientation_t{};
    Util_AxesIdentity(world.axis);
    Util_VectorAssign(v.orientation.origin, world.viewOrigin);

    float viewer[16];
    const float *origin = v.orientation.origin;
    // Each camera axis fills one row of the rotation, and the last column moves the camera to the
    // origin. With identity axes and the camera at x = 100, a point at x = 110 comes out 10 ahead,
    // and flipMatrix turns that into z = -10.
    for (int row = 0; row < 3; ++row) {
        const float *axis = v.orientation.axis[row];
        viewer[0 + row] = axis[0];
        viewer[4 + row] = axis[1];
        viewer[8 + row] = axis[2];
        viewer[12 + row] = -Util_VectorDot(origin, axis);
    }
    viewer[3] = viewer[7] = viewer[11] = 0;
    viewer[15] = 1;
    R_MatrixMultiply(viewer, flipMatrix, world.modelMatrix);
    // World space becomes the current frame, so transforms and culls made before the first entity
    // work on world coordinates.
    trScene.orientation = world;
}

namespace {

void R_SetPlaneSigns(cmPlane_t &plane) {
    plane.signBits = Util_SignBitsForNormal(plane.normal);
}

}  // namespace

void R_BuildFrustum() {
    viewParams_t &v = tr.viewParms;
    const float (*axis)[3] = v.orientation.axis;
    // Half the field of view, in radians, since each side plane leans that far from the view
    // direction.
    const float ax = v.fovX * 0.5f * float(M_PI) / 180.0f;
    const float ay = v.fovY * 0.5f * float(M_PI) / 180.0f;
    const float xs = sinf(ax), xc = cosf(ax);
    const float ys = sinf(ay), yc = cosf(ay);
    for (int i = 0; i < 3; ++i) {
        // The normals point into the view. At 90 degrees sine and cosine are both 0.707, so a
        // point straight ahead lies on the positive side of all four planes, and one at exactly 45
        // degrees sideways lies on one of them. These are the side planes; no near or far plane is
        // built here.
        v.frustum[0].normal[i] = axis[0][i] * xs + axis[1][i] * xc;
        v.frustum[1].normal[i] = axis[0][i] * xs - axis[1][i] * xc;
        v.frustum[2].normal[i] = axis[0][i] * ys + axis[2][i] * yc;
        v.frustum[3].normal[i] = axis[0][i] * ys - axis[2][i] * yc;
    }
    for (cmPlane_t &plane : v.frustum) {
        plane.type = 3;
        // Every side plane passes through the eye, so the camera origin gives its distance.
        plane.dist = Util_VectorDot(v.orientation.origin, plane.normal);
        R_SetPlaneSigns(plane);
    }
}

// Takes effect at the next R_BuildProjection and holds for later views until it is set again. The
// value is stored without a range check.
void R_SetDistanceCull(float distance) {
    distanceCull = distance;
}

float R_DistanceCull() {
    return distanceCull;
}

// Reads the visBounds of the current view, so it must run after the world and terrain walks that
// R_DrawView makes between resetting the box and calling this.
void R_BuildProjection() {
    viewParams_t &v = tr.viewParms;
    if (tr.scene.renderFlags & RDF_NOWORLDMODEL) {
        v.zFar = 2048;
    } else {
        float farthest = 0;
        for (int i = 0; i < 8; ++i) {
            // The low three bits of i choose minimum or maximum per axis: i = 5 takes the maximum
            // x, the minimum y and the maximum z.
            const vec3_t corner = {v.visBounds[i & 1][0], v.visBounds[(i >> 1) & 1][1], v.visBounds[(i >> 2) & 1][2]};
            const float d = Util_VectorDistanceSquared(corner, v.orientation.origin);
            if (d > farthest) {
                farthest = d;
            }
        }
        const float limit = distanceCull * 1.7320508f;
        v.zFar = sqrtf(farthest);
        // Written as a negated comparison so that a distance that is not a number also falls back
        // to the limit, as does one that is too large.
        if (!(v.zFar <= limit)) {
            v.zFar = limit;
        }
    }
    tr.pc.zFar = v.zFar;
    const float zNear = r_znear->value;
    const float zFar = v.zFar;
    // Dividing by 360 rather than 180 halves the angle: a field of view of 90 gives tan 45 = 1, so
    // the half height equals zNear. The angles come from tr.scene while R_BuildFrustum uses
    // tr.viewParms, so the two must agree for culling to match what is drawn.
    const float ymax = zNear * tanf(tr.scene.fovY * float(M_PI) / 360.0f);
    const float ymin = -ymax;
    const float xmax = zNear * tanf(tr.scene.fovX * float(M_PI) / 360.0f);
    const float xmin = -xmax;
    const float width = xmax - xmin;
    const float height = ymax - ymin;
    const float depth = zFar - zNear;
    float *m = v.projectionMatrix;
    m[0] = 2 * zNear / width;
    m[4] = 0;
    m[8] = (xmax + xmin) / width;
    m[12] = 0;
    m[1] = 0;
    m[5] = 2 * zNear / height;
    m[9] = (ymax + ymin) / height;
    m[13] = 0;
    m[2] = 0;
    m[6] = 0;
    // With m[14] this maps eye z = -zNear to -1 and z = -zFar to +1 after the divide. zFar must
    // differ from zNear, or depth is zero.
    m[10] = -(zFar + zNear) / depth;
    m[14] = -2 * zFar * zNear / depth;
    m[3] = 0;
    m[7] = 0;
    // Makes clip w the distance in front of the eye, which is what gives perspective when x and y
    // are divided by it.
    m[11] = -1;
    m[15] = 0;
}

// [SECTION] culls

int32_t R_CullWorldSphere(const float point[3], float radius) {
    // With culling off the answer is "clip", not "in": nothing is dropped, and callers still treat
    // the shape as possibly crossing an edge.
    if (r_nocull->integer) {
        return CULL_CLIP;
    }
    bool clipped = false;
    for (const cmPlane_t &plane : tr.viewParms.frustum) {
        // Signed distance, positive inside the view. For radius 10, a distance of -12 is out,
        // anything from -10 to 10 is clipped, and 11 is fully inside this plane.
        const float d = Util_VectorDot(point, plane.normal) - plane.dist;
        if (d < -radius) {
            return CULL_OUT;
        }
        if (d <= radius) {
            clipped = true;
        }
    }
    return clipped ? CULL_CLIP : CULL_IN;
}

int32_t R_CullLocalSphere(const float *point, float radius) {
    const vec3_t zero = {0, 0, 0};
    vec3_t world;
    // A null point stands for the entity's own origin. Only the centre is transformed, so for a
    // scaled entity the caller must pass the radius in world units.
    R_EntityPointToWorld(point ? point : zero, world);
    return R_CullWorldSphere(world, radius);
}

int32_t R_CullBoxInEntity(const float bounds[2][3]) {
    if (r_nocull->integer) {
        return CULL_CLIP;
    }
    vec3_t corners[8];
    // All eight corners are moved to world space because a turned box is no longer aligned with
    // the axes. The bits of i pick the minimum or maximum per axis.
    for (int i = 0; i < 8; ++i) {
        const vec3_t local = {bounds[i & 1][0], bounds[(i >> 1) & 1][1], bounds[(i >> 2) & 1][2]};
        R_EntityPointToWorld(local, corners[i]);
    }
    bool anyClip = false;
    for (const cmPlane_t &plane : tr.viewParms.frustum) {
        bool front = false;
        bool back = false;
        for (const vec3_t &corner : corners) {
            const float d = Util_VectorDot(corner, plane.normal) - plane.dist;
            if (d > 0) {
                front = true;
            } else {
                back = true;
            }
        }
        // Out only when all corners are on or behind the same plane. A large box can lie outside
        // the view yet behind no single plane; it is reported as clipped, which costs drawing time
        // but loses nothing visible.
        if (!front) {
            return CULL_OUT;
        }
        if (back) {
            anyClip = true;
        }
    }
    return anyClip ? CULL_CLIP : CULL_IN;
}

// [SECTION] entity surfaces

int32_t R_FogIndexForSprite(const renderEntityState_t *entity) {
    if (tr.scene.renderFlags & RDF_NOWORLDMODEL) {
        return 0;
    }
    const int32_t fogCount = R_WorldFogCount();
    if (fogCount < 1) {
        return 0;
    }
    // The vision fog's index is one past the world's last fog, and it overrides any box test, as
    // it does in R_AddDrawSurface.
    if (tr.visionGlobalFog) {
        return fogCount;
    }
    const int32_t global = R_WorldGlobalFogIndex();
    // Two fogs, one of them global, means the empty fog and the global one, so there is no box
    // left to test.
    if (fogCount == 2 && global > 0) {
        return global;
    }
    const renderEntity_t &e = entity->e;
    // Starts after the empty fog 0, and the first overlapping box wins, so the order of the fogs
    // decides where boxes overlap.
    for (int32_t i = 1; i < fogCount; ++i) {
        float fog[2][3];
        R_WorldFogBounds(i, fog);
        int axis = 0;
        // The axis counter reaches 3 only if the sprite's cube overlaps the box on all three axes.
        // At 95 with radius 10 it spans 85 to 105 and so enters a fog from 100 to 200; merely
        // touching does not count.
        while (axis < 3 && e.origin[axis] - e.radius < fog[1][axis] && e.origin[axis] + e.radius > fog[0][axis]) {
            ++axis;
        }
        if (axis == 3) {
            return i;
        }
    }
    return 0;
}

void R_AddEntitySurfaces() {
    if (!r_drawentities->integer) {
        return;
    }
    const bool portalView = tr.viewParms.isPortal != 0;
    for (int32_t i = 0; i < tr.scene.numEntities; ++i) {
        renderEntityState_t *ent = &tr.scene.entities[i];
        // Set before any surface is added, because R_AddDrawSurface puts currentEntityNum into the
        // sort key. The key keeps ten bits of it, so entity numbers must stay below 1024.
        trScene.currentEntity = ent;
        trScene.currentEntityNum = i;
        trScene.shiftedEntityNum = i << QSORT_ENTITYNUM_SHIFT;
        ent->needDlights = 0;
        const renderEntity_t &e = ent->e;
        if ((e.renderFlags & RF_FIRST_PERSON) && portalView) {
            continue;
        }
        switch (e.reType) {
            case RT_MODEL:
                // Must come before the model's surfaces are added, since the culls and point
                // transforms read trScene.orientation.
                R_EntityOrientation(ent, &tr.viewParms, &trScene.orientation);
                if (!R_AddModelEntitySurfaces(ent, portalView)) {
                    R_AddDrawSurface(&entitySurface, trShaders.defaultShader, 0, 0, 0);
                }
                break;
            case RT_SPRITE:
            case RT_ORIENTED_QUAD:
            case RT_BEAM:
            case RT_ELECTRICITY:
            case RT_LINE:
            case RT_ORIENTEDLINE:
            case RT_CYLINDER:
                // Third-person entities show only in portal and mirror views, the reverse of the
                // first-person test above. That is how a player can appear in a mirror but not in
                // their own view.
                if ((e.renderFlags & RF_THIRD_PERSON) && !portalView) {
                    break;
                }
                R_AddDrawSurface(&entitySurface, R_GetShaderByHandle(e.overrideShader), R_FogIndexForSprite(ent), 0, 0);
                break;
            case RT_ENT_CHAIN:
                R_AddDrawSurface(&entitySurface, R_GetShaderByHandle(e.overrideShader), R_FogIndexForSprite(ent), 0, 0);
                break;
            // Draws nothing itself; R_ComputePortalViews looks these entities up to find where a
            // portal surface leads.
            case RT_PORTALSURFACE:
                break;
            default:
                R_Error(ERR_DROP, "R_AddEntitySurfaces: Bad reType");
        }
    }
    // Back to the world, so surfaces added later do not carry the last entity's number in their
    // keys.
    trScene.currentEntity = nullptr;
    trScene.currentEntityNum = REFENTITYNUM_WORLD;
    trScene.shiftedEntityNum = REFENTITYNUM_WORLD << QSORT_ENTITYNUM_SHIFT;
}

// [SECTION] portals and mirrors

namespace {

void R_PlaneThroughPoints(const float *a, const float *b, const float *c, cmPlane_t *plane) {
    vec3_t ab, ac;
    Util_VectorSub(b, a, ab);
    Util_VectorSub(c, a, ac);
    // The order ac, ab makes the normal face the side from which the points run clockwise:
    // (0,0,0), (1,0,0), (0,1,0) gives (0,0,-1). Swapping the operands would turn the plane around
    // and reverse the facing test for polys.
    Util_VectorCross(ac, ab, plane->normal);
    Util_NormalizeInPlace(plane->normal);
    plane->dist = Util_VectorDot(a, plane->normal);
    plane->type = Util_PlaneTypeForNormal(plane->normal);
    plane->signBits = Util_SignBitsForNormal(plane->normal);
}

// A frame in world space. Portals use a pair of them, one on the surface and one at the camera,
// and whatever is measured in the first is rebuilt in the second.
struct portalOrientation_t {
    float origin[3];
    float axis[3][3];
};

void R_ReflectPoint(const float in[3], const portalOrientation_t &surface, const portalOrientation_t &camera,
                    float out[3]) {
    vec3_t local;
    // Measures the point along the surface's axes and lays the same amounts along the camera's.
    // For a mirror at x = 0 facing +x, a viewer at (50, 7, 0) lands at (-50, 7, 0). Both sets of
    // axes must be perpendicular and of unit length.
    Util_VectorSub(in, surface.origin, local);
    Util_VectorAssign(camera.origin, out);
    for (int i = 0; i < 3; ++i) {
        Util_VectorAddScaled(out, Util_VectorDot(local, surface.axis[i]), camera.axis[i], out);
    }
}

void R_ReflectVector(const float in[3], const portalOrientation_t &surface, const portalOrientation_t &camera,
                     float out[3]) {
    Util_VectorClear(out);
    for (int i = 0; i < 3; ++i) {
        Util_VectorAddScaled(out, Util_VectorDot(in, surface.axis[i]), camera.axis[i], out);
    }
}

// The surface and camera orientations of a portal surface in world space;
// false when no portal entity lies on the surface's plane.
bool R_ComputePortalViews(const drawSurface_t *drawSurf, int32_t entityNum, portalOrientation_t *surface,
                          portalOrientation_t *camera, float pvsOrigin[3], int32_t *isMirror) {
    cmPlane_t original;
    R_SurfacePlane(drawSurf->surface, &original);
    cmPlane_t plane = original;
    // A surface on an entity has its plane in the entity's space, so it is moved to world space
    // before portal entities are compared with it. This also changes the current entity and
    // trScene.orientation.
    if (entityNum != REFENTITYNUM_WORLD && entityNum < tr.scene.numEntities) {
        trScene.currentEntity = &tr.scene.entities[entityNum];
        R_EntityOrientation(trScene.currentEntity, &tr.viewParms, &trScene.orientation);
        R_EntityNormalToWorld(original.normal, plane.normal);
        // Moving a plane shifts its distance by the origin's part along the normal: a local plane
        // at x = 10 on an unrotated entity at x = 100 ends up at 110.
        plane.dist = original.dist + Util_VectorDot(plane.normal, trScene.orientation.origin);
    }
    Util_VectorAssign(plane.normal, surface->axis[0]);
    // Any perpendicular will do for a mirror, because the camera takes over the same second and
    // third axes.
    Util_AnyPerpendicular(surface->axis[1], surface->axis[0]);
    Util_VectorCross(surface->axis[0], surface->axis[1], surface->axis[2]);

    for (int32_t i = 0; i < tr.scene.numEntities; ++i) {
        const renderEntity_t &e = tr.scene.entities[i].e;
        if (e.reType != RT_PORTALSURFACE) {
            continue;
        }
        const float d = Util_VectorDot(e.origin, plane.normal) - plane.dist;
        // A portal entity belongs to the surface when it is within 64 units of its plane on either
        // side. Only the distance to the plane counts, and the first match in the scene's list is
        // used.
        if (d > 64 || d < -64) {
            continue;
        }
        Util_VectorAssign(e.secondOrigin, pvsOrigin);
        // An entity whose two origins are equal marks a mirror; otherwise the second origin is
        // where the remote camera stands.
        if (Util_VectorEqual(e.origin, e.secondOrigin)) {
            // The plane's point nearest the world origin serves as both origins, since any point
            // on the plane gives the same reflection. Negating just the normal axis flips depth
            // and leaves the rest, which is what mirrors the image.
            Util_VectorScaled(plane.normal, plane.dist, surface->origin);
            Util_VectorAssign(surface->origin, camera->origin);
            Util_VectorNegate(surface->axis[0], camera->axis[0]);
            Util_VectorAssign(surface->axis[1], camera->axis[1]);
            Util_VectorAssign(surface->axis[2], camera->axis[2]);
            *isMirror = 1;
            return true;
        }
        // Drops the entity's origin onto the plane, so the view offset is measured from the
        // surface itself.
        Util_VectorAddScaled(e.origin, -d, plane.normal, surface->origin);
        Util_VectorAssign(e.secondOrigin, camera->origin);
        // Negating two axes is a half turn, not a reflection: looking into the surface, against
        // its normal, becomes looking out along the entity's first axis.
        Util_VectorNegate(e.axis[0], camera->axis[0]);
        Util_VectorNegate(e.axis[1], camera->axis[1]);
        Util_VectorAssign(e.axis[2], camera->axis[2]);
        float degrees = 0;
        bool rotate = false;
        // A nonzero previousFrame animates the roll. With frame set it is degrees per second: 40
        // at time 2500 ms gives 100 degrees. With frame zero it sways 4 degrees either side of
        // skinIndex, about once every 2.1 seconds.
        if (e.previousFrame) {
            rotate = true;
            degrees = e.frame ? float(tr.scene.time) / 1000.0f * float(e.frame)
                              : float(e.skinIndex) + sinf(float(tr.scene.time) * 0.003f) * 4.0f;
        } else if (e.skinIndex) {
            rotate = true;
            degrees = float(e.skinIndex);
        }
        if (rotate) {
            vec3_t turned;
            // Goes through a temporary so the axis is not overwritten while it is being read. The
            // third axis is then rebuilt from the other two to keep the frame square.
            Util_RotateAboutAxis(turned, camera->axis[0], camera->axis[1], degrees);
            Util_VectorAssign(turned, camera->axis[1]);
            Util_VectorCross(camera->axis[0], camera->axis[1], camera->axis[2]);
        }
        *isMirror = 0;
        return true;
    }
    return false;
}

// The corner points of a surface the off-screen test projects; 0 when the
// surface kind has none the front end can read.
int32_t R_SurfacePoints(const int32_t *surface, const float *(*points)[64]) {
    if (*surface == SF_POLY_TYPE) {
        const scenePoly_t *poly = reinterpret_cast<const scenePoly_t *>(surface);
        const int32_t n = poly->numVerts < 64 ? poly->numVerts : 64;
        for (int32_t i = 0; i < n; ++i) {
            (*points)[i] = poly->verts[i].xyz;
        }
        return n;
    }
    return R_WorldSurfacePoints(surface, points);
}

// True when the surface cannot be seen: every point outside one clip plane,
// every point behind the surface's plane, or a portal farther than its range.
bool R_PortalOffScreen(const drawSurface_t *drawSurf, int32_t entityNum, const renderShader_t *shader,
                       bool mirror) {
    // With the render thread active the test is skipped and the surface counts as visible, so the
    // portal view is drawn even if it would have been rejected.
    if (glConfig.renderThreadActive) {
        return false;
    }
    const float *points[64];
    const int32_t count = R_SurfacePoints(drawSurf->surface, &points);
    // Without points nothing can be ruled out, so the surface counts as visible.
    if (count < 1) {
        return false;
    }
    // A local copy keeps trScene.orientation unchanged. Points, plane and viewOrigin all have to
    // be in the same space, so an entity's surface swaps in that entity's orientation.
    entityOrientation_t orientation = tr.viewParms.world;
    if (entityNum != REFENTITYNUM_WORLD && entityNum < tr.scene.numEntities) {
        R_EntityOrientation(&tr.scene.entities[entityNum], &tr.viewParms, &orientation);
    }
    cmPlane_t plane;
    R_SurfacePlane(drawSurf->surface, &plane);
    unsigned andBits = 0xFFFFFFFFu;
    bool facing = false;
    float nearest = 1e30f;
    for (int32_t i = 0; i < count; ++i) {
        float eye[4], clip[4];
        R_ModelToClip(points[i], orientation.modelMatrix, tr.viewParms.projectionMatrix, eye, clip);
        unsigned bits = 0;
        for (int j = 0; j < 3; ++j) {
            // Each axis gets two bits, one for each side: x beyond +w sets bit 0 and x beyond -w
            // sets bit 1.
            if (clip[j] >= clip[3]) {
                bits |= 1u << (j * 2);
            } else if (clip[j] <= -clip[3]) {
                bits |= 1u << (j * 2 + 1);
            }
        }
        // A bit survives only if every point is outside that same clip plane. One point off the
        // left and one off the right give 2 & 1 = 0, so a surface spanning the screen is kept.
        andBits &= bits;
        vec3_t toViewer;
        Util_VectorSub(orientation.viewOrigin, points[i], toViewer);
        if (Util_VectorDot(toViewer, plane.normal) > 0) {
            facing = true;
        }
        const float distance = Util_VectorLength(toViewer);
        if (distance < nearest) {
            nearest = distance;
        }
    }
    if (andBits || !facing) {
        return true;
    }
    // Distance is taken to the nearest vertex, not the nearest spot on the surface. Mirrors have
    // no range limit.
    return !mirror && shader && nearest > shader->portalRange;
}

}  // namespace

bool R_RenderPortalView(const drawSurface_t *drawSurf, int32_t entityNum) {
    // Stops portals seen through portals: the nested R_DrawView sorts its surfaces and gets here
    // again, and this test ends the recursion after one level.
    if (tr.viewParms.isPortal) {
        R_Printf(PRINT_DEVELOPER, "WARNING: recursive mirror/portal found\n");
        return false;
    }
    if (r_noportals->integer || r_fastsky->integer == 1) {
        return false;
    }
    portalOrientation_t surface{}, camera{};
    // Starts as a copy so the viewport and field of view carry over; only the camera, portal
    // fields and visibility origin change.
    viewParams_t newParms = tr.viewParms;
    int32_t isMirror = 0;
    if (!R_ComputePortalViews(drawSurf, entityNum, &surface, &camera, newParms.pvsOrigin, &isMirror)) {
        return false;
    }
    renderShader_t *shader = nullptr;
    R_SplitSortKey(drawSurf->sort, nullptr, &shader, nullptr, nullptr);
    if (R_PortalOffScreen(drawSurf, entityNum, shader, isMirror != 0)) {
        return false;
    }
    // R_DrawView overwrites tr.viewParms. It is restored afterwards because the caller still has
    // to queue the outer view's surfaces, which therefore follow the portal view's.
    const viewParams_t oldParms = tr.viewParms;
    newParms.isPortal = 1;
    newParms.isMirror = isMirror;
    R_ReflectPoint(oldParms.orientation.origin, surface, camera, newParms.orientation.origin);
    for (int i = 0; i < 3; ++i) {
        R_ReflectVector(oldParms.orientation.axis[i], surface, camera, newParms.orientation.axis[i]);
    }
    // The plane passes through the camera origin and faces the way the camera looks out: the
    // surface normal for a mirror, the entity's first axis for a portal.
    Util_VectorNegate(camera.axis[0], newParms.portalPlane.normal);
    newParms.portalPlane.dist = Util_VectorDot(camera.origin, newParms.portalPlane.normal);
    R_DrawView(&newParms);
    tr.viewParms = oldParms;
    return true;
}

void R_SurfacePlane(const int32_t *surface, cmPlane_t *plane) {
    if (R_WorldSurfacePlane(surface, plane)) {
        return;
    }
    if (*surface == SF_POLY_TYPE) {
        const scenePoly_t *poly = reinterpret_cast<const scenePoly_t *>(surface);
        if (poly->numVerts >= 3) {
            R_PlaneThroughPoints(poly->verts[0].xyz, poly->verts[1].xyz, poly->verts[2].xyz, plane);
            return;
        }
    }
    *plane = cmPlane_t{};
    // Other kinds, and polys with fewer than three points, get a plane through the origin facing
    // +x, so the normal still has unit length.
    plane->normal[0] = 1;
}

// [SECTION] the view

void R_DrawView(const viewParams_t *parms) {
    if (parms->viewportWidth <= 0 || parms->viewportHeight <= 0) {
        return;
    }
    ++trScene.viewCount;
    tr.viewParms = *parms;
    tr.viewParms.frameNum = tr.frameCount;
    tr.viewParms.sceneNum = tr.frameSceneNum;
    // Emptied for each view, so the far plane is not stretched by what an earlier view saw.
    Util_BoundsReset(tr.viewParms.visBounds[0], tr.viewParms.visBounds[1]);
    sceneCounts_t &counts = R_SceneCounts();
    // The counters are not reset here, so these starting values mark which entries belong to this
    // view.
    const int32_t first[2] = {counts.drawSurfs[0], counts.drawSurfs[1]};

    // The order matters: the frustum is needed by the walks, and the projection needs the bounds
    // they leave. Entities come last and therefore do not push the far plane out.
    R_ViewerOrientation();
    R_BuildFrustum();
    trScene.currentEntity = nullptr;
    trScene.currentEntityNum = REFENTITYNUM_WORLD;
    trScene.shiftedEntityNum = REFENTITYNUM_WORLD << QSORT_ENTITYNUM_SHIFT;
    R_AddWorldSurfacesForView();
    R_AddScenePolys();
    R_AddTerrainSurfacesForView();
    R_BuildProjection();
    R_AddEntitySurfaces();

    for (int list = 0; list < 2; ++list) {
        // A range that wrapped past the end of the array is cut at the end.
        const int32_t start = first[list] & DRAWSURF_MASK;
        // The counters keep running past the array size while the index wraps. If the range starts
        // 100 entries before the end and 150 were added, 100 are sorted and queued.
        int32_t count = counts.drawSurfs[list] - first[list];
        if (count > MAX_DRAWSURFS - start) {
            count = MAX_DRAWSURFS - start;
        }
        R_SortAndQueueDrawSurfaces(tr.scene.drawSurfs[list] + start, count, list);
    }

    if (r_debugSurface->integer) {
        // The debug drawing issues GL calls directly from here, so the render thread must be
        // finished with the context first.
        R_WaitRenderThread();
        GL_Bind(R_WhiteImage());
        GL_SetCullMode(CT_FRONT_SIDED);
        if (ri.CM_DrawDebugSurface) {
            ri.CM_DrawDebugSurface(R_DrawDebugPolygon);
        }
    }
}

// [SECTION] debug drawing

void R_DrawDebugPolygon(int32_t colourBits, int32_t pointCount, float *points) {
    GL_State(0x122u);
    // The low three bits switch red, green and blue: 5 gives red and blue together.
    dgl.glColor3f(float(colourBits & 1), float((colourBits >> 1) & 1), float((colourBits >> 2) & 1));
    dgl.glBegin(GL_POLYGON);
    for (int32_t i = 0; i < pointCount; ++i) {
        dgl.glVertex3fv(points + 3 * i);
    }
    dgl.glEnd();

    GL_State(0x1122u);
    // Forces the second, white pass to the nearest depth so the scene does not hide it. The full
    // range is restored at the end, or everything drawn afterwards would land at depth 0.
    dgl.glDepthRange(0, 0);
    dgl.glColor3f(1, 1, 1);
    dgl.glBegin(GL_POLYGON);
    for (int32_t i = 0; i < pointCount; ++i) {
        dgl.glVertex3fv(points + 3 * i);
    }
    dgl.glEnd();
    dgl.glDepthRange(0, 1);
}
