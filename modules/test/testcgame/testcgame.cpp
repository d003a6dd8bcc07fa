// The test client game: loads the level's collision map, reads every new
// snapshot, server command and the newest user command each frame, draws a
// few pictures through the renderer system calls, answers the console
// command "cgt_echo", and reports what it sees as "CGT key=value" lines.
// The level's terrain entities become landscapes on the client's side too.
//
// Switches (cvars): cgt_quiet 1 leaves out the lines of every snapshot and
// user command (the sample game plays with it); cgt_frames 1 reports every
// draw-frame export (its arguments); cgt_error 1 raises a module error from the init export;
// cgt_render 1 (the default) renders the world each frame from the player's
// view in the newest snapshot; cgt_view 1 reports that view ("view
// origin=x,y,z leafs=n", n the snapshot entities whose points the view's
// visibility row holds) whenever it moves.
// cgt_effect, cgt_effectpos and cgt_effectms play that effect there every so
// many milliseconds (testcgame_effects.cpp, which also answers the effects
// system's exports).
// cgt_sound, cgt_soundpos ("x y z") and cgt_soundms start that sound there
// every so many milliseconds. The listener is the snapshot's player (its
// origin and view angles), reported as "listener=x y z left=x y z" when it
// changes.
//
// On top of the rendered view, when set:
//   cgt_entity "kind x y z [x2 y2 z2] [radius]"  one render entity of a kind
//              (sprite, quad, beam, rail, lightning, line, orientedline,
//              cylinder) with the shader cgt_entityshader (default "white");
//   cgt_model, cgt_skin, cgt_frame, cgt_modelpos  a model by name;
//   cgt_poly "x y z size"       a white square facing -x, for this frame;
//   cgt_light "x y z intensity r g b"  a dynamic light (cgt_additive 1: additive);
//   cgt_decal "x y z dx dy dz radius r g b"  a decal, added once per value;
//   cgt_probe "x y z"           prints what the light sample answers there,
//                               once per value.
// The skeletal switches (cgt_skeletal, cgt_anim, cgt_bonepose, cgt_bone,
// cgt_bolt) are in testcgame_skeletal.cpp.
#include "modules/cgame_shared.h"
#include "modules/module_abi.h"
#include "modules/render_shared.h"
#include "modules/test/test_game_exports.h"
#include "modules/test/testcgame/testcgame_effects.h"
#include "modules/test/testcgame/testcgame_skeletal.h"
#include "modules/test/testcgame/testcgame_terrain.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

int lastSnapshot;        // the newest snapshot number reported
int lastCommand;         // the newest server command read
int lastUserCommand = -1;
int lastButtons = -1;
int lastForward = -999;
int whiteShader;
int frames;
float lastX[MAX_GENTITIES];  // pos.trBase[0] of each entity in the last snapshot read
bool seen[MAX_GENTITIES];
int32_t sharedBuffer[CG_SHARED_BUFFER_WORDS];
cgSnapshot_t snapshot;
bool haveView;
char lastDecal[256];
char lastProbe[256];
cgSnapshot_t viewSnapshot;  // the newest snapshot read: the view comes from its player
float lastViewOrigin[3];
bool viewReported;
cgGameState_t gameState;

DZ_TEST_MODULE_BASICS("CGT", CG_PRINT)

int CvarInt(const char *name) {
    char text[32];
    Call(CG_CVAR_VARIABLESTRINGBUFFER, name, text, sizeof text);
    int value = 0;
    sscanf(text, "%d", &value);
    return value;
}

const char *Configstring(int index) {
    return gameState.textData + gameState.textOffsets[index];
}

// The value of key in an info string ("\key\value\..."), cut to the buffer.
void InfoValue(const char *info, const char *key, char *out, size_t size) {
    out[0] = '\0';
    const size_t keyLength = strlen(key);
    for (const char *p = info; *p == '\\';) {
        const char *k = p + 1;
        const char *v = strchr(k, '\\');
        if (!v) {
            return;
        }
        const char *end = strchr(v + 1, '\\');
        const size_t valueLength = end ? size_t(end - v - 1) : strlen(v + 1);
        if (size_t(v - k) == keyLength && !strncmp(k, key, keyLength)) {
            const size_t n = valueLength < size - 1 ? valueLength : size - 1;
            memcpy(out, v + 1, n);
            out[n] = '\0';
            return;
        }
        if (!end) {
            return;
        }
        p = end;
    }
}

void Init(int messageNum, int commandSequence, int clientNum) {
    lastCommand = commandSequence;
    lastUserCommand = -1;
    lastButtons = -1;
    lastForward = -999;
    frames = 0;
    memset(seen, 0, sizeof seen);
    Report("export=0 messageNum=%d commandSequence=%d clientNum=%d", messageNum, commandSequence, clientNum);
    if (CvarInt("cgt_error")) {
        Call(CG_ERROR, "testcgame: asked to fail");
    }
    Call(CG_GETGAMESTATE, &gameState);
    char map[64];
    InfoValue(Configstring(0), "mapname", map, sizeof map);
    char path[96];
    snprintf(path, sizeof path, "maps/%s.bsp", map);
    Call(CG_CM_LOADMAP, path, 0);
    Report("map=%s models=%d", map, int(Call(CG_CM_NUMINLINEMODELS)));
    // The level's world for the renderer.
    Call(CG_R_LOADWORLDMAP, path);
    CGT_TerrainRegister(sys);
    Call(CG_CVAR_REGISTER, nullptr, "cgt_render", "1", 0);
    haveView = false;
    viewReported = false;
    lastDecal[0] = lastProbe[0] = '\0';
    whiteShader = int(Call(CG_R_REGISTERSHADER, "white"));
    Call(CG_ADDCOMMAND, "cgt_echo");
    Call(CG_SET_SHARED_BUFFER, sharedBuffer);
    int time = 0;
    Call(CG_GETCURRENTSNAPSHOTNUMBER, &lastSnapshot, &time);
}

void ReadSnapshots() {
    int current = 0;
    int time = 0;
    Call(CG_GETCURRENTSNAPSHOTNUMBER, &current, &time);
    int first = lastSnapshot + 1;
    if (current - first >= 32) {
        first = current - 31;
    }
    for (int n = first; n <= current; ++n) {
        if (!Call(CG_GETSNAPSHOT, n, &snapshot)) {
            continue;
        }
        viewSnapshot = snapshot;
        haveView = true;
        int moving = -1;
        float x = 0;
        for (int i = 0; i < snapshot.entityCount; ++i) {
            const netEntityState_t &e = snapshot.entityStates[i];
            const int number = e.entityNumber & (MAX_GENTITIES - 1);
            if (seen[number] && lastX[number] != e.pos.trBase[0] && moving < 0) {
                moving = number;
                x = e.pos.trBase[0];
            }
            seen[number] = true;
            lastX[number] = e.pos.trBase[0];
        }
        if (!CvarInt("cgt_quiet")) {
            Report("snapshot=%d serverTime=%d entities=%d flags=%d moving=%d x=%g commandSequence=%d", n,
                   snapshot.serverTime, snapshot.entityCount, snapshot.snapshotFlags, moving, double(x),
                   snapshot.commandSequence);
        }
        // The server commands that came with this snapshot, in order.
        while (lastCommand < snapshot.commandSequence) {
            ++lastCommand;
            if (!Call(CG_GETSERVERCOMMAND, lastCommand)) {
                continue;
            }
            char word[256];
            char rest[900];
            Call(CG_ARGV, 0, word, sizeof word);
            Call(CG_ARGS, rest, sizeof rest);
            Report("command=%d text=%s%s%s", lastCommand, word, rest[0] ? " " : "", rest);
        }
    }
    lastSnapshot = current;
}

void ReadUserCommand() {
    const int newest = int(Call(CG_GETCURRENTCMDNUMBER));
    userCommand_t cmd;
    if (newest == lastUserCommand || !Call(CG_GETUSERCMD, newest, &cmd)) {
        return;
    }
    lastUserCommand = newest;
    if (cmd.buttonBits == lastButtons && cmd.moveForward == lastForward) {
        return;
    }
    lastButtons = cmd.buttonBits;
    lastForward = cmd.moveForward;
    if (!CvarInt("cgt_quiet")) {
        Report("usercmd=%d time=%d buttons=%d forward=%d right=%d", newest, cmd.cmdTime, cmd.buttonBits,
               int(cmd.moveForward), int(cmd.moveRight));
    }
}

void Draw() {
    static const float red[4] = {1, 0, 0, 1};
    Call(CG_R_SETCOLOR, red);
    Call(CG_R_DRAWSTRETCHPIC, DZ_FloatToArg(10), DZ_FloatToArg(10), DZ_FloatToArg(64), DZ_FloatToArg(32),
         DZ_FloatToArg(0), DZ_FloatToArg(0), DZ_FloatToArg(1), DZ_FloatToArg(1), nullptr, whiteShader);
    Call(CG_R_SETCOLOR, nullptr);
    Call(CG_R_DRAWSTRETCHPIC, DZ_FloatToArg(80), DZ_FloatToArg(10), DZ_FloatToArg(32), DZ_FloatToArg(32),
         DZ_FloatToArg(0), DZ_FloatToArg(0), DZ_FloatToArg(1), DZ_FloatToArg(1), red, whiteShader);
}

void CvarText(const char *name, char *out, int size) {
    Call(CG_CVAR_VARIABLESTRINGBUFFER, name, out, size);
}

// [scene requests]

int ShaderFromCvar(const char *name, const char *fallback) {
    char text[128];
    CvarText(name, text, sizeof text);
    return int(Call(CG_R_REGISTERSHADER, text[0] ? text : fallback));
}

void IdentityAxes(float axis[3][3]) {
    memset(axis, 0, sizeof(float) * 9);
    axis[0][0] = axis[1][1] = axis[2][2] = 1;
}

void AddEntityRequest() {
    char text[256];
    CvarText("cgt_entity", text, sizeof text);
    char kind[32] = "";
    renderEntity_t e{};
    float radius = 8;
    const int n = sscanf(text, "%31s %f %f %f %f %f %f %f", kind, &e.origin[0], &e.origin[1], &e.origin[2],
                         &e.secondOrigin[0], &e.secondOrigin[1], &e.secondOrigin[2], &radius);
    if (n < 4) {
        return;
    }
    static const struct {
        const char *name;
        int32_t reType;
    } kinds[] = {{"sprite", RT_SPRITE},  {"quad", RT_ORIENTED_QUAD}, {"beam", RT_BEAM},
                 {"rail", RT_LINE},      {"lightning", RT_ELECTRICITY}, {"line", RT_LINE},
                 {"orientedline", RT_ORIENTEDLINE}, {"cylinder", RT_CYLINDER}};
    e.reType = -1;
    for (const auto &k : kinds) {
        if (!strcmp(kind, k.name)) {
            e.reType = k.reType;
        }
    }
    if (e.reType < 0) {
        return;
    }
    IdentityAxes(e.axis);
    e.radius = radius;
    e.lineWidth = radius;
    e.overrideShader = ShaderFromCvar("cgt_entityshader", "white");
    memset(e.colourRGBA, 255, 4);
    Call(CG_R_ADDREFENTITYTOSCENE, &e);
}

void AddModelRequest() {
    char name[128], skin[128], position[128];
    CvarText("cgt_model", name, sizeof name);
    if (!name[0]) {
        return;
    }
    renderEntity_t e{};
    e.reType = RT_MODEL;
    IdentityAxes(e.axis);
    e.modelHandle = int32_t(Call(CG_R_REGISTERMODEL, name));
    CvarText("cgt_skin", skin, sizeof skin);
    if (skin[0]) {
        e.overrideSkin = int32_t(Call(CG_R_REGISTERSKIN, skin));
    }
    e.frame = e.previousFrame = CvarInt("cgt_frame");
    CvarText("cgt_modelpos", position, sizeof position);
    sscanf(position, "%f %f %f", &e.origin[0], &e.origin[1], &e.origin[2]);
    Call(CG_R_ADDREFENTITYTOSCENE, &e);
}

void AddPolyRequest() {
    char text[128];
    CvarText("cgt_poly", text, sizeof text);
    float x, y, z, size;
    if (sscanf(text, "%f %f %f %f", &x, &y, &z, &size) != 4) {
        return;
    }
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    polyVertex_t verts[4];
    for (int i = 0; i < 4; ++i) {
        verts[i] = polyVertex_t{{x, y + corners[i][0] * size, z + corners[i][1] * size},
                                {0.5f + corners[i][0] * 0.5f, 0.5f + corners[i][1] * 0.5f},
                                {255, 255, 255, 255}};
    }
    Call(CG_R_ADDPOLYTOSCENE, whiteShader, 4, verts);
}

void AddLightRequest() {
    char text[128];
    CvarText("cgt_light", text, sizeof text);
    float origin[3], intensity, r, g, b;
    if (sscanf(text, "%f %f %f %f %f %f %f", &origin[0], &origin[1], &origin[2], &intensity, &r, &g, &b) != 7) {
        return;
    }
    Call(CvarInt("cgt_additive") ? CG_R_ADDADDITIVELIGHTTOSCENE : CG_R_ADDLIGHTTOSCENE, origin,
         DZ_FloatToArg(intensity), DZ_FloatToArg(r), DZ_FloatToArg(g), DZ_FloatToArg(b));
}

void AddDecalRequest() {
    char text[256];
    CvarText("cgt_decal", text, sizeof text);
    if (!strcmp(text, lastDecal)) {
        return;
    }
    snprintf(lastDecal, sizeof lastDecal, "%s", text);
    float origin[3], direction[3], radius, r, g, b;
    if (sscanf(text, "%f %f %f %f %f %f %f %f %f %f", &origin[0], &origin[1], &origin[2], &direction[0],
               &direction[1], &direction[2], &radius, &r, &g, &b) != 10) {
        return;
    }
    Call(CG_R_ADDDECALTOSCENE, whiteShader, origin, direction, DZ_FloatToArg(0), DZ_FloatToArg(r), DZ_FloatToArg(g),
         DZ_FloatToArg(b), DZ_FloatToArg(1), 0, DZ_FloatToArg(radius), 0);
    Report("decal=%s", text);
}

void ProbeRequest() {
    char text[256];
    CvarText("cgt_probe", text, sizeof text);
    if (!strcmp(text, lastProbe)) {
        return;
    }
    snprintf(lastProbe, sizeof lastProbe, "%s", text);
    float point[3];
    if (sscanf(text, "%f %f %f", &point[0], &point[1], &point[2]) != 3) {
        return;
    }
    float ambient[3] = {0, 0, 0}, directed[3] = {0, 0, 0}, direction[3] = {0, 0, 0};
    const int found = int(Call(CG_R_LIGHTFORPOINT, point, ambient, directed, direction));
    Report("probe=%g,%g,%g found=%d ambient=%.1f,%.1f,%.1f directed=%.1f,%.1f,%.1f direction=%.3f,%.3f,%.3f",
           double(point[0]), double(point[1]), double(point[2]), found, double(ambient[0]), double(ambient[1]),
           double(ambient[2]), double(directed[0]), double(directed[1]), double(directed[2]), double(direction[0]),
           double(direction[1]), double(direction[2]));
}

// The world from the player's eyes: origin raised by the view height, axes
// from the view angles (pitch, yaw, roll in degrees), a 90-degree field
// across the window.
void RenderView(int serverTime) {
    if (!haveView || !CvarInt("cgt_render")) {
        return;
    }
    // The display configuration's video width and height words lie at byte 11356.
    static uint8_t config[11384];
    Call(CG_GETGLCONFIG, config);
    const netPlayerState_t &ps = viewSnapshot.playerState;
    sceneView_t view;
    memset(&view, 0, sizeof view);
    memcpy(&view.width, config + 11356, 4);
    memcpy(&view.height, config + 11360, 4);
    if (view.width <= 0 || view.height <= 0) {
        return;
    }
    view.fovX = 90;
    view.fovY = float(atan2(double(view.height), double(view.width) / tan(45.0 * M_PI / 180.0)) * 360.0 / M_PI);
    for (int k = 0; k < 3; ++k) {
        view.viewOrigin[k] = ps.origin[k];
    }
    view.viewOrigin[2] += float(ps.viewheight);
    const double pitch = ps.viewangles[0] * M_PI / 180, yaw = ps.viewangles[1] * M_PI / 180,
                 roll = ps.viewangles[2] * M_PI / 180;
    const double sp = sin(pitch), cp = cos(pitch), sy = sin(yaw), cy = cos(yaw), sr = sin(roll), cr = cos(roll);
    const double forward[3] = {cp * cy, cp * sy, -sp};
    const double right[3] = {-sr * sp * cy + cr * sy, -sr * sp * sy - cr * cy, -sr * cp};
    const double up[3] = {cr * sp * cy + sr * sy, cr * sp * sy - sr * cy, cr * cp};
    for (int k = 0; k < 3; ++k) {
        view.viewAxis[0][k] = float(forward[k]);
        view.viewAxis[1][k] = float(-right[k]);  // the second axis points left
        view.viewAxis[2][k] = float(up[k]);
    }
    view.time = serverTime;
    memcpy(view.areaMask, viewSnapshot.areaBits, sizeof view.areaMask);
    Call(CG_R_CLEARSCENE);
    AddEntityRequest();
    AddModelRequest();
    AddPolyRequest();
    AddLightRequest();
    AddDecalRequest();
    CGT_EffectsFrame(sys, serverTime, &view, ps.viewangles);
    Call(CG_R_RENDERSCENE, &view);
    CGT_EffectsScreen(sys, view.width, view.height);
    if (CvarInt("cgt_view") && (!viewReported || memcmp(lastViewOrigin, view.viewOrigin, sizeof lastViewOrigin))) {
        int seen = 0;
        for (int i = 0; i < viewSnapshot.entityCount; ++i) {
            seen += int(Call(CG_R_INPVS, view.viewOrigin, viewSnapshot.entityStates[i].pos.trBase));
        }
        Report("view origin=%g,%g,%g leafs=%d", double(view.viewOrigin[0]), double(view.viewOrigin[1]),
               double(view.viewOrigin[2]), seen);
        memcpy(lastViewOrigin, view.viewOrigin, sizeof lastViewOrigin);
        viewReported = true;
    }
}

// The player's view as the listener: forward, left and up from its angles.
void Listen() {
    const netPlayerState_t &ps = snapshot.playerState;
    const float pitch = ps.viewangles[0] * float(M_PI / 180.0);
    const float yaw = ps.viewangles[1] * float(M_PI / 180.0);
    const float sp = sinf(pitch), cp = cosf(pitch), sy = sinf(yaw), cy = cosf(yaw);
    const float axis[3][3] = {{cp * cy, cp * sy, -sp}, {-sy, cy, 0}, {sp * cy, sp * sy, cp}};
    Call(CG_S_RESPATIALIZE, ps.clientNum, ps.origin, axis, 0);
    static float reported[6] = {1e9f};
    const float now[6] = {ps.origin[0], ps.origin[1], ps.origin[2], axis[1][0], axis[1][1], axis[1][2]};
    if (memcmp(now, reported, sizeof now) != 0) {
        memcpy(reported, now, sizeof now);
        Report("listener=%g %g %g left=%g %g %g", double(now[0]), double(now[1]), double(now[2]), double(now[3]),
               double(now[4]), double(now[5]));
    }
}

void PlaySoundSwitch(int serverTime) {
    static char registered[64];
    static int handle;
    static int lastStart;
    char name[64];
    char position[64];
    CvarText("cgt_sound", name, sizeof name);
    CvarText("cgt_soundpos", position, sizeof position);
    float origin[3];
    if (!name[0] || sscanf(position, "%f %f %f", &origin[0], &origin[1], &origin[2]) != 3) {
        return;
    }
    if (strcmp(name, registered) != 0) {
        snprintf(registered, sizeof registered, "%s", name);
        handle = int(Call(CG_S_REGISTERSOUND, name));
        lastStart = serverTime - 1000000;
        Report("sound=%s handle=%d", name, handle);
    }
    if (serverTime - lastStart < CvarInt("cgt_soundms") && serverTime >= lastStart) {
        return;
    }
    lastStart = serverTime;
    Call(CG_S_STARTSOUND, origin, 1022, 0, handle, -1, 0);  // the world's entity, the distance law
    Report("sound=%s at=%g %g %g time=%d", name, double(origin[0]), double(origin[1]), double(origin[2]),
           serverTime);
}

void DrawFrame(int serverTime, int stereo, int demo) {
    ++frames;
    if (frames == 1 || CvarInt("cgt_frames")) {
        Report("export=3 frame=%d serverTime=%d stereo=%d demo=%d", frames, serverTime, stereo, demo);
    }
    ReadSnapshots();
    ReadUserCommand();
    ProbeRequest();
    RenderView(serverTime);
    PlaySoundSwitch(serverTime);
    TestCGame_Skeletal(sys, serverTime);
    Listen();  // after the starts, so that they are placed before the next mix
    Draw();
}

int ConsoleCommand() {
    char word[64];
    Call(CG_ARGV, 0, word, sizeof word);
    if (strcmp(word, "cgt_echo") != 0) {
        return 0;
    }
    char rest[900];
    Call(CG_ARGS, rest, sizeof rest);
    Report("export=2 echo=%s", rest);
    return 1;
}

}  // namespace

DZ_TEST_MODULE_ENTRY()

extern "C" __attribute__((visibility("default"))) intptr_t vmMain(
    int command, intptr_t arg0, intptr_t arg1, intptr_t arg2, intptr_t arg3, intptr_t arg4, intptr_t arg5,
    intptr_t arg6, intptr_t arg7, intptr_t arg8, intptr_t arg9, intptr_t arg10, intptr_t arg11,
    intptr_t arg12, intptr_t arg13, intptr_t arg14, intptr_t arg15) {
    switch (command) {
        case CG_INIT:
            Init(int(arg0), int(arg1), int(arg2));
            return 0;
        case CG_SHUTDOWN:
            Report("export=1");
            Call(CG_REMOVECOMMAND, "cgt_echo");
            return 0;
        case CG_CONSOLE_COMMAND:
            return ConsoleCommand();
        case CG_DRAW_ACTIVE_FRAME:
            DrawFrame(int(arg0), int(arg1), int(arg2));
            return 0;
        case CG_KEY_EVENT:
            Report("export=6 key=%d down=%d", int(arg0), int(arg1));
            return 0;
        case CG_MOUSE_EVENT:
            Report("export=7 dx=%d dy=%d", int(arg0), int(arg1));
            return 0;
        case CG_MAP_CHANGE:
            Report("export=23");
            return 0;
        case CGT_SYSCALL:
            return sys(arg0, arg1, arg2, arg3, arg4, arg5, arg6, arg7, arg8, arg9, arg10, arg11, arg12, arg13,
                       arg14, arg15, intptr_t(0));
        default:
            return CGT_EffectsExport(sys, command, arg0, sharedBuffer);
    }
}
