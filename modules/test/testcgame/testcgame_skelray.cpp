// The model cgt_skeletal made is drawn in every rendered frame:
//   cgt_skelpos "x y z"       where it stands (default the origin), unturned;
//   cgt_skelray "x y z x2 y2 z2"
//                             a ray test from the first point to the second
//                             when the value changes: "CGT skelray hits=N"
//                             then one "CGT skelhit surface=S triangle=T
//                             location=L material=M distance=D point=x,y,z
//                             back=B" line for each hit, nearest first;
//   cgt_skelgore "x y z dx dy dz size [shader [life]]"
//                             a gore mark at the point, shot along the
//                             direction, when the value changes:
//                             "CGT skelgore size=S".
#include "modules/test/testcgame/testcgame_skelray.h"

#include "modules/cgame_shared.h"
#include "modules/render_shared.h"
#include "modules/test/test_game_exports.h"
#include "modules/test/testcgame/testcgame_skeletal.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr int TRAP_GORE = 177;
constexpr int TRAP_RAY = 189;
constexpr int MAX_HITS = 16;

// The host's hit record (64 bytes).
struct hitRecord_t {
    float distance;
    int32_t entityNum, slot, triangle, surface;
    float point[3], normal[3];
    int32_t back, material, location;
    float weights[2];
};
static_assert(sizeof(hitRecord_t) == 64, "hit record");

// The host's gore request (136 bytes).
struct goreRequest_t {
    float angles[3], position[3];
    int32_t time, entityNum;
    float direction[3], hitPoint[3], scale[3];
    float size[2];
    float rotation;
    int32_t growthTime;
    float initialSize;
    int32_t markFront, markBack, unused1, lifeTime;
    uint8_t unused2[28];
    int32_t shader;
};
static_assert(sizeof(goreRequest_t) == 136, "gore request");

char lastRay[128];
char lastGore[128];

DZ_TEST_MODULE_BASICS("CGT", CG_PRINT)

// The cvar's text; true when it changed since `last` (which takes it).
bool Changed(const char *name, char *last, char *text) {
    Call(CG_CVAR_VARIABLESTRINGBUFFER, name, text, 128);
    if (!strcmp(text, last)) {
        return false;
    }
    snprintf(last, 128, "%s", text);
    return true;
}

void Trace(int32_t list, const float position[3], int serverTime, const char *text) {
    float start[3], end[3];
    if (sscanf(text, "%f %f %f %f %f %f", &start[0], &start[1], &start[2], &end[0], &end[1], &end[2]) != 6) {
        return;
    }
    hitRecord_t hits[MAX_HITS];
    memset(hits, 0, sizeof hits);
    hits[0].entityNum = -1;
    const float angles[3] = {0, 0, 0}, scale[3] = {0, 0, 0};
    Call(TRAP_RAY, hits, list, angles, position, serverTime, 0, start, end, scale, 0, 0);
    int n = 0;
    while (n < MAX_HITS && hits[n].entityNum != -1) {
        ++n;
    }
    Report("skelray hits=%d", n);
    for (int i = 0; i < n; ++i) {
        const hitRecord_t &h = hits[i];
        Report("skelhit surface=%d triangle=%d location=%d material=%d distance=%.3f point=%.3f,%.3f,%.3f back=%d",
               h.surface, h.triangle, h.location, h.material, double(h.distance), double(h.point[0]),
               double(h.point[1]), double(h.point[2]), h.back);
    }
}

void Gore(int32_t list, const float position[3], int serverTime, const char *text) {
    goreRequest_t r;
    memset(&r, 0, sizeof r);
    float size = 0;
    if (sscanf(text, "%f %f %f %f %f %f %f %d %d", &r.hitPoint[0], &r.hitPoint[1], &r.hitPoint[2], &r.direction[0],
               &r.direction[1], &r.direction[2], &size, &r.shader, &r.lifeTime) < 7) {
        return;
    }
    memcpy(r.position, position, sizeof r.position);
    r.time = serverTime;
    r.size[0] = r.size[1] = size;
    r.growthTime = -1;
    r.initialSize = 1;
    r.markFront = r.markBack = 1;
    Call(TRAP_GORE, list, &r);
    Report("skelgore size=%g", double(size));
}

}  // namespace

void TestCGame_SkeletalScene(dzSyscall_t host, int serverTime) {
    sys = host;
    const int32_t list = TestCGame_SkeletalHandle();
    if (!list) {
        return;
    }
    char text[128];
    float position[3] = {0, 0, 0};
    Call(CG_CVAR_VARIABLESTRINGBUFFER, "cgt_skelpos", text, 128);
    sscanf(text, "%f %f %f", &position[0], &position[1], &position[2]);
    if (Changed("cgt_skelray", lastRay, text)) {
        Trace(list, position, serverTime, text);
    }
    if (Changed("cgt_skelgore", lastGore, text)) {
        Gore(list, position, serverTime, text);
    }
    renderEntity_t e;
    memset(&e, 0, sizeof e);
    e.reType = RT_MODEL;
    e.axis[0][0] = e.axis[1][1] = e.axis[2][2] = 1;
    memcpy(e.origin, position, sizeof e.origin);
    e.radius = 64;
    e.modelListHandle = uint32_t(list);
    memset(e.colourRGBA, 255, 4);
    Call(CG_R_ADDREFENTITYTOSCENE, &e);
}
