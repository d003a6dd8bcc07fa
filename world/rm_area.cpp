// Random mission areas: placement, confinement, the symmetric fold and the
// pushing apart of overlapping circles.
#include "world/rm_area.h"

#include <cmath>

#include "core/mathlib.h"
#include "world/cm_terrain.h"
#include "world/rm_text.h"

namespace {

// Places circular areas on the landscape and keeps them apart. Creation and RMG_MoveArea both send
// an area through RMG_PlaceArea, which folds it to its half, confines it and sets its angle; the
// move loop then pushes each active area it overlaps through the same steps. The manager owns the
// areas and points to the landscape that supplies the random draws, so RMG_AreaManagerInit has to
// run first. An area that gives up is only made inactive and keeps its place in the list.
float Length2(float x, float y) {
    return std::sqrt(x * x + y * y);
}

// (x, y) scaled to unit length; zero stays zero.
void Unit2(float &x, float &y) {
    const float length = Length2(x, y);
    if (length > 0) {
        x /= length;
        y /= length;
    }
}

// Keeps the area off the diagonal the mirror folds along and on its own half.
// False when a locked area sits on the diagonal and gives up.
bool RMG_FoldArea(rmgAreaManager_t *manager, rmgArea_t *area) {
    cmLandscape_t *land = manager->landscape;
    vec3_t d = {land->maxs[0] - land->mins[0], land->maxs[1] - land->mins[1], land->maxs[2] - land->mins[2]};
    const float length = Util_VectorLength(d);
    if (length > 0) {
        for (float &v : d) {
            v /= length;
        }
    }
    d[2] = 0;
    float relX = area->position[0] - land->mins[0];
    float relY = area->position[1] - land->mins[1];
    const float along = d[0] * relX + d[1] * relY;
    float offX = area->position[0] - (land->mins[0] + d[0] * along);
    float offY = area->position[1] - (land->mins[1] + d[1] * along);
    const float dist = Length2(offX, offY);
    Unit2(offX, offY);
    // lineRadius can differ from radius only for areas made with a line count, and those are
    // locked. An area that gets past the locked test below therefore has the two equal.
    if (dist < area->lineRadius) {
        if (area->locked) {
            area->active = 0;
            return false;
        }
        const int32_t top = RMG_ToInt(area->radius);
        const int32_t a = CM_TerrainRandomInt(land, 10, top);
        const int32_t b = CM_TerrainRandomInt(land, 10, top);
        CM_TerrainRandomInt(land, 10, top);  // drawn and not used; both sides draw it
        // The push goes outward on the side the area is already on. With radius 100, distance 40
        // and two draws of 20 it moves 100 - 40 + 20 = 80 units.
        relX += (area->radius - dist + float(a)) * offX;
        relY += (area->radius - dist + float(b)) * offY;
        area->position[0] = land->mins[0] + relX;
        area->position[1] = land->mins[1] + relY;
    }
    // Negating both coordinates turns the comparison round: with symmetric 1, (100, 300) has y
    // above x and becomes (-100, -300), where y is below x. The confinement centre and look-at
    // point flip too, or the later steps would pull and turn the area towards the other half.
    const bool flip = area->symmetric == 1 ? area->position[1] > area->position[0]
                                           : area->position[1] < area->position[0];
    if (flip) {
        for (float *v : {area->position, area->confineOrigin, area->lookAtPoint}) {
            v[0] = -v[0];
            v[1] = -v[1];
        }
    }
    return true;
}

// Steps of a move before the pushes; false when the area gave up.
bool RMG_PlaceArea(rmgAreaManager_t *manager, rmgArea_t *area, const vec3_t target) {
    // Pushes count as well as callers' moves. This bounds the push loop in RMG_MoveArea, since an
    // area past the limit turns inactive and is skipped as a target.
    if (++area->tries > RMG_AREA_MAX_TRIES) {
        area->active = 0;
        return false;
    }
    Util_VectorAssign(target, area->position);
    if (area->symmetric && !RMG_FoldArea(manager, area)) {
        return false;
    }
    // Comes after the fold because the fold may have flipped confineOrigin. With confineRadius
    // 1000 and radius 200, a centre 900 away reaches 1100 and is pulled back to 800, where the
    // circle just touches the boundary from inside.
    if (area->confineRadius != 0 && area->tries < RMG_AREA_CONFINE_TRIES) {
        float dx = area->position[0] - area->confineOrigin[0];
        float dy = area->position[1] - area->confineOrigin[1];
        if (Length2(dx, dy) + area->radius > area->confineRadius) {
            Unit2(dx, dy);
            const float reach = area->confineRadius - area->radius;
            area->position[0] = area->confineOrigin[0] + dx * reach;
            area->position[1] = area->confineOrigin[1] + dy * reach;
            area->position[2] = area->confineOrigin[2];
        }
    }
    // The rectangle is applied last, so it wins over confinement. With a maximum of 4096 and
    // radius 200, a centre at 4000 would reach 4200; a draw of 50 puts it at 4096 - 200 - 50 =
    // 3846.
    for (int axis = 0; axis < 2; ++axis) {
        float &p = area->position[axis];
        if (p + area->radius > manager->maxs[axis]) {
            p = manager->maxs[axis] - area->radius - float(CM_TerrainRandomInt(manager->landscape, 10, 200));
        } else if (p - area->radius < manager->mins[axis]) {
            p = manager->mins[axis] + area->radius + float(CM_TerrainRandomInt(manager->landscape, 10, 200));
        }
    }
    if (area->lookAt) {
        area->angle = std::atan2(area->lookAtPoint[1] - area->position[1], area->lookAtPoint[0] - area->position[0]);
    }
    return true;
}

// The area's own part of creation: appended, then moved into place.
rmgArea_t *RMG_NewArea(rmgAreaManager_t *manager, const vec3_t position, float radius, int32_t lineCount,
                       float padding, float confineRadius, const vec3_t confineOrigin, const vec3_t lookAtPoint,
                       bool flatten, bool active, bool locked, int32_t symmetric) {
    auto owned = std::make_unique<rmgArea_t>();
    rmgArea_t *area = owned.get();
    area->padding = padding;
    area->radius = radius;
    area->confineRadius = confineRadius;
    Util_VectorAssign(confineOrigin, area->confineOrigin);
    Util_VectorAssign(lookAtPoint, area->lookAtPoint);
    area->flatten = flatten ? 1 : 0;
    area->symmetric = symmetric;
    area->lineRadius = radius;
    area->locked = (locked || lineCount != 0) ? 1 : 0;
    // The list holds unique_ptrs, so the raw pointer stays valid when later additions make the
    // vector grow.
    manager->areas.push_back(std::move(owned));
    area->active = active ? 1 : 0;
    if (lineCount != 0) {
        area->lineRadius = float(lineCount) * radius;
    }
    RMG_MoveArea(manager, area, position);
    return area;
}

}  // namespace

// Clearing the list destroys the areas, so pointers handed out earlier are dead after this.
void RMG_AreaManagerInit(rmgAreaManager_t *manager, cmLandscape_t *land, const vec3_t mins, const vec3_t maxs) {
    manager->areas.clear();
    manager->landscape = land;
    Util_VectorAssign(mins, manager->mins);
    Util_VectorAssign(maxs, manager->maxs);
    manager->width = maxs[0] - mins[0];
    manager->height = maxs[1] - mins[1];
}

rmgArea_t *RMG_CreateArea(rmgAreaManager_t *manager, const vec3_t position, float radius, int32_t lineCount,
                          float padding, float confineRadius, const vec3_t confineOrigin, const vec3_t lookAtPoint,
                          bool flatten, bool active, bool locked, int32_t symmetric) {
    rmgArea_t *area = RMG_NewArea(manager, position, radius, lineCount, padding, confineRadius, confineOrigin,
                                  lookAtPoint, flatten, active, locked, symmetric);
    // Without a direction there is no line, and the division by length below could be by zero.
    // rmgGroupInstance_t::SetArea takes this path, as it passes the same x and y for both points.
    if (position[0] == lookAtPoint[0] && position[1] == lookAtPoint[1]) {
        return area;
    }
    // The line runs across the direction to the look-at point.
    vec3_t d = {lookAtPoint[0] - position[0], lookAtPoint[1] - position[1], lookAtPoint[2] - position[2]};
    const float length = Util_VectorLength(d);
    for (float &v : d) {
        v /= length;
    }
    const vec3_t s = {d[1], -d[0], 0};
    const vec3_t none = {0, 0, 0};
    for (int32_t i = 0; i < lineCount - 1; ++i) {
        // Looking along +x gives s = (0, -1, 0), so the line runs along y. With radius 100 and a
        // line count of 3 the loop adds four areas, at 100 and 300 units to each side.
        const float reach = float(2 * i + 1) * radius;
        for (float sign : {1.0f, -1.0f}) {
            const vec3_t at = {position[0] + sign * s[0] * reach, position[1] + sign * s[1] * reach,
                               position[2] + sign * s[2] * reach};
            RMG_NewArea(manager, at, radius, 0, padding, 0, none, none, false, active, true, symmetric);
        }
    }
    return area;
}

rmgArea_t *RMG_GetArea(rmgAreaManager_t *manager, int32_t index) {
    if (index < 0 || size_t(index) >= manager->areas.size()) {
        return nullptr;
    }
    return manager->areas[size_t(index)].get();
}

void RMG_MoveArea(rmgAreaManager_t *manager, rmgArea_t *area, const vec3_t target) {
    if (!RMG_PlaceArea(manager, area, target)) {
        return;
    }
    // One frame per area whose pushes are under way: the area and the index
    // of the next area it looks at. A push finishes (with everything it
    // pushes in turn) before its pusher looks at the next index.
    struct pushFrame_t {
        rmgArea_t *area;
        size_t next;
    };
    std::vector<pushFrame_t> stack;
    stack.push_back({area, 0});
    while (!stack.empty()) {
        pushFrame_t &frame = stack.back();
        rmgArea_t *a = frame.area;
        rmgArea_t *pushed = nullptr;
        vec3_t to;
        while (frame.next < manager->areas.size()) {
            rmgArea_t *b = manager->areas[frame.next++].get();
            if (b == a || !b->active || (a->locked && b->locked)) {
                continue;
            }
            // Positions are read afresh for each pair, because a deeper push may have moved a
            // itself since its frame was opened.
            float dx = b->position[0] - a->position[0];
            float dy = b->position[1] - a->position[1];
            float dist = Length2(dx, dy);
            const float need = b->radius + a->radius + (a->padding > b->padding ? a->padding : b->padding);
            // Two centres on the same spot give no direction to push in, so b is nudged by up to
            // 49.5 units on each axis first.
            if (dist == 0) {
                b->position[0] += float(CM_TerrainRandomInt(manager->landscape, 0, 99)) * 0.5f;
                b->position[1] += float(CM_TerrainRandomInt(manager->landscape, 0, 99)) * 0.5f;
                dx = b->position[0] - a->position[0];
                dy = b->position[1] - a->position[1];
                dist = Length2(dx, dy);
            }
            if (dist >= need) {
                continue;
            }
            Util_VectorAssign(b->position, to);
            // A locked b is not shifted here but still gets its own frame, which then pushes the
            // unlocked a away. For an unlocked b with radii 100 and 150 and paddings 20 and 50,
            // need is 300; at distance 240 its target lies 61 units further out, at 301.
            if (!b->locked) {
                Unit2(dx, dy);
                to[0] += dx * (need - dist + 1);
                to[1] += dy * (need - dist + 1);
            }
            if (RMG_PlaceArea(manager, b, to)) {
                pushed = b;
                break;
            }
        }
        if (pushed) {
            stack.push_back({pushed, 0});  // `frame` is not used past this point
        } else {
            stack.pop_back();
        }
    }
}
