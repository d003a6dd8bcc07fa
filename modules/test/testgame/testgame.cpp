// The test server game: spawns the map's entities through the entity-text
// reader, binds brush models, links everything, moves one entity each frame
// and each client by its user commands, answers "say" with a chat command,
// and reports what it sees as "TGM key=value" lines. Terrain entities become
// landscapes, and on a map with one clients walk on its ground. A random
// map's mission is built on its landscape, and the buildings it hands back
// through the spawn export are reported ("TGM misc_bsp ...").
//
// Switches (cvars): tm_quiet 1 leaves out the lines of every frame and user
// command (the sample game plays with it); tm_deny 1 refuses client connects; tm_gametype NAME
// starts the game-type module gt_NAME. With bot_enable set it starts the bot
// library at init and stops it at shutdown; the console command "tgm_addbot"
// takes a bot client slot, and every bot frame drives each bot through the
// elementary actions and reports the input record it gets back. The skeletal
// switches (tm_skeletal, tm_anim, tm_bonepose, tm_bone, tm_bolt) are in
// testgame_skeletal.cpp.
#include "modules/botlib_shared.h"
#include "modules/game_shared.h"
#include "modules/module_abi.h"
#include "modules/test/test_game_exports.h"
#include "modules/test/testgame/testgame_skeletal.h"
#include "modules/test/testgame/testgame_terrain.h"
#include "modules/test/testgame/testgame_rmg.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kMaxClients = 64;
constexpr int kFirstLevelEntity = kMaxClients;  // clients own entities 0..63

sharedGameEntity_t entities[MAX_GENTITIES];
sharedGameClient_t clients[kMaxClients];
int entityCount;  // one past the highest used
int mover = -1;   // the entity moved every frame
int frames;
char denial[] = "denied by test game";
int isBot[kMaxClients];

// Bot system call numbers this module uses.
enum {
    TB_SETUP = 200,
    TB_SHUTDOWN = 201,
    TB_SET_VARIABLE = 202,
    TB_LOAD_MAP = 206,
    TB_READ_COMMAND = 210,
    TB_USER_COMMAND = 211,
    TB_EA_MOVE_FORWARD = 414,
    TB_EA_JUMP = 419,
    TB_EA_MOVE = 421,
    TB_EA_GET_INPUT = 424,
    TB_EA_RESET = 425,
};

DZ_TEST_MODULE_BASICS("TGM", G_PRINT)

int CvarInt(const char *name) {
    return int(Call(G_CVAR_INTEGER_VALUE, name));
}

void CvarText(const char *name, char *buffer, int size) {
    Call(G_CVAR_VARIABLE_STRING_BUFFER, name, buffer, size);
}

void CopyText(char *out, const char *text, size_t size) {
    const size_t n = strnlen(text, size - 1);
    memcpy(out, text, n);
    out[n] = '\0';
}

void Locate() {
    Call(G_LOCATE_GAME_DATA, entities, entityCount, sizeof(sharedGameEntity_t), clients, sizeof(sharedGameClient_t));
}

void Link(sharedGameEntity_t *ent) {
    Call(G_LINKENTITY, ent);
}

// One "{ key value ... }" block of the entity text; false at its end.
bool SpawnOne(bool world) {
    char token[1024];
    if (!Call(G_GET_ENTITY_TOKEN, token, sizeof token) || strcmp(token, "{") != 0) {
        return false;
    }
    TGM_TerrainEntityStart();
    char classname[64] = "";
    char model[64] = "";
    float origin[3] = {0, 0, 0};
    for (;;) {
        char key[1024];
        Call(G_GET_ENTITY_TOKEN, key, sizeof key);
        if (!strcmp(key, "}") || !key[0]) {
            break;
        }
        Call(G_GET_ENTITY_TOKEN, token, sizeof token);
        TGM_TerrainKey(key, token);
        if (!strcmp(key, "classname")) {
            CopyText(classname, token, sizeof classname);
        } else if (!strcmp(key, "model")) {
            CopyText(model, token, sizeof model);
        } else if (!strcmp(key, "origin")) {
            sscanf(token, "%f %f %f", &origin[0], &origin[1], &origin[2]);
        }
    }
    if (world) {
        Report("spawn=0 class=%s", classname);
        return true;
    }
    if (entityCount >= MAX_GENTITIES - 2) {
        return true;
    }
    const int number = entityCount < kFirstLevelEntity ? kFirstLevelEntity : entityCount;
    entityCount = number + 1;
    Locate();
    sharedGameEntity_t *ent = &entities[number];
    memset(ent, 0, sizeof *ent);
    ent->s.entityNumber = number;
    ent->ownerNum = ENTITYNUM_NONE;
    memcpy(ent->currentOrigin, origin, sizeof origin);
    memcpy(ent->s.origin, origin, sizeof origin);
    if (model[0] == '*' || model[0] == '#') {
        Call(G_SET_BRUSH_MODEL, ent, model);
    } else {
        for (int i = 0; i < 3; ++i) {
            ent->mins[i] = -8;
            ent->maxs[i] = 8;
        }
        ent->contents = 1;
        if (mover < 0 && strcmp(classname, "info_player_start") != 0) {
            mover = number;
        }
    }
    if (strcmp(classname, "info_null") != 0) {  // a point entity nothing sees
        Link(ent);
    }
    Report("spawn=%d class=%s model=%s linked=%d", number, classname, model, ent->linked);
    TGM_TerrainEntityDone(sys, classname);  // once linked, traces meet the entity's brush
    return true;
}

void Init(int time, int restart) {
    memset(entities, 0, sizeof entities);
    memset(clients, 0, sizeof clients);
    memset(isBot, 0, sizeof isBot);
    entityCount = kFirstLevelEntity;
    mover = -1;
    frames = 0;
    for (int i = 0; i < MAX_GENTITIES; ++i) {
        entities[i].s.entityNumber = i;
        entities[i].ownerNum = ENTITYNUM_NONE;
    }
    Report("export=0 time=%d restart=%d", time, restart);
    TGM_TerrainReset();
    Locate();
    if (SpawnOne(true)) {
        while (SpawnOne(false)) {
        }
    }
    Locate();
    char gametype[64];
    CvarText("tm_gametype", gametype, sizeof gametype);
    if (gametype[0]) {
        Call(G_GT_INIT, gametype, 0);
    }
    Report("entities=%d mover=%d", entityCount, mover);
    if (CvarInt("bot_enable")) {
        char number[16];
        snprintf(number, sizeof number, "%d", kMaxClients);
        Call(TB_SET_VARIABLE, "maxclients", number);
        Call(TB_SET_VARIABLE, "maxentities", "1024");
        const int setup = int(Call(TB_SETUP));
        char map[64];
        CvarText("mapname", map, sizeof map);
        const int load = int(Call(TB_LOAD_MAP, map));
        Report("botlib setup=%d loadmap=%d", setup, load);
    }
}

void ClientBegin(int client);

// A new bot: a client slot from the server, then connected and in the world.
void AddBot() {
    const int client = int(Call(G_BOT_ALLOCATE_CLIENT));
    Report("addbot client=%d", client);
    if (client < 0 || client >= kMaxClients) {
        return;
    }
    isBot[client] = 1;
    char info[128];
    snprintf(info, sizeof info, "\\name\\TestBot%d", client);
    Call(G_SET_USERINFO, client, info);
    ClientBegin(client);
}

// Each bot jumps and runs forward too fast; the library clamps the speed, and
// the record it hands back becomes the bot's user command.
void BotFrame(int time) {
    for (int client = 0; client < kMaxClients; ++client) {
        if (!isBot[client]) {
            continue;
        }
        const float dir[3] = {1, 0, 0};
        Call(TB_EA_JUMP, client);
        Call(TB_EA_MOVE_FORWARD, client);
        Call(TB_EA_MOVE, client, dir, DZ_FloatToArg(1000.0f));
        botInput_t input;
        memset(&input, 0, sizeof input);
        Call(TB_EA_GET_INPUT, client, DZ_FloatToArg(float(time) / 1000.0f), &input);
        Call(TB_EA_RESET, client);
        int commands = 0;
        char command[256];
        while (Call(TB_READ_COMMAND, client, command, sizeof command)) {
            ++commands;
        }
        userCommand_t cmd;
        memset(&cmd, 0, sizeof cmd);
        cmd.cmdTime = time;
        cmd.moveForward = int8_t(input.speed * 127.0f / BOT_MAX_SPEED);
        Call(TB_USER_COMMAND, client, &cmd);
        Report("export=12 time=%d bot=%d flags=0x%x speed=%g commands=%d", time, client, input.actionflags,
               double(input.speed), commands);
    }
}

void RunFrame(int time) {
    ++frames;
    if (mover >= 0) {
        sharedGameEntity_t *ent = &entities[mover];
        ent->currentOrigin[0] += 1.0f;
        ent->s.pos.trBase[0] = ent->currentOrigin[0];
        Link(ent);
    }
    if (!CvarInt("tm_quiet")) {
        Report("export=8 time=%d frame=%d mover_x=%g", time, frames,
               mover >= 0 ? double(entities[mover].currentOrigin[0]) : 0.0);
    }
    TestGame_Skeletal(sys, time);
}

void ClientBegin(int client) {
    sharedGameEntity_t *ent = &entities[client];
    memset(ent, 0, sizeof *ent);
    ent->s.entityNumber = client;
    ent->s.clientNum = client;
    ent->ownerNum = ENTITYNUM_NONE;
    ent->contents = 0x100;  // body
    for (int i = 0; i < 3; ++i) {
        ent->mins[i] = -15;
        ent->maxs[i] = 15;
    }
    ent->currentOrigin[2] = 40;
    TGM_TerrainGround(sys, client, ent->currentOrigin, true);
    clients[client].ps.clientNum = client;
    if (isBot[client]) {
        ent->svFlags |= SVF_BOT;
    }
    Link(ent);
    Report("export=3 client=%d", client);
}

void ClientThink(int client) {
    userCommand_t cmd;
    Call(G_GET_USERCMD, client, &cmd);
    sharedGameEntity_t *ent = &entities[client];
    ent->currentOrigin[0] += float(cmd.moveForward) / 16.0f;
    ent->currentOrigin[1] -= float(cmd.moveRight) / 16.0f;
    TGM_TerrainGround(sys, client, ent->currentOrigin, false);
    memcpy(clients[client].ps.origin, ent->currentOrigin, sizeof ent->currentOrigin);
    clients[client].ps.commandTime = cmd.cmdTime;
    Link(ent);
    if (!CvarInt("tm_quiet")) {
        Report("export=7 client=%d time=%d x=%g y=%g", client, cmd.cmdTime, double(ent->currentOrigin[0]),
               double(ent->currentOrigin[1]));
    }
}

void ClientCommand(int client) {
    char word[64];
    Call(G_ARGV, 0, word, sizeof word);
    Report("export=6 client=%d command=%s", client, word);
    if (!strcmp(word, "say")) {
        char text[900];
        Call(G_ARGV, 1, text, sizeof text);
        char line[1024];
        snprintf(line, sizeof line, "chat \"%d: %s\"", client, text);
        Call(G_SEND_SERVER_COMMAND, -1, line);
    }
}

// Sub-commands of export 14 that the test game-type uses.
intptr_t GametypeCommand(int sub, intptr_t a, intptr_t b, intptr_t c) {
    Report("export=14 sub=%d a=%ld", sub, long(a));
    switch (sub) {
        case 2: {  // client name: a is the client, b the exchange block
            char *block = reinterpret_cast<char *>(b);
            snprintf(block, 4096, "NameOfClientNumber%ld", long(a));
            (void)c;
            return 0;
        }
        case 3:  // a text: its length
            return intptr_t(strlen(reinterpret_cast<const char *>(a)));
        case 13: {  // two vectors out (game-type trap 130)
            float *first = reinterpret_cast<float *>(b);
            float *second = reinterpret_cast<float *>(c);
            for (int i = 0; i < 3; ++i) {
                first[i] = float(a + i);
                second[i] = float(-(a + i));
            }
            return 0;
        }
        default:
            return 0;
    }
}

}  // namespace

DZ_TEST_MODULE_ENTRY()

extern "C" __attribute__((visibility("default"))) intptr_t vmMain(
    int command, intptr_t arg0, intptr_t arg1, intptr_t arg2, intptr_t arg3, intptr_t arg4, intptr_t arg5,
    intptr_t arg6, intptr_t arg7, intptr_t arg8, intptr_t arg9, intptr_t arg10, intptr_t arg11,
    intptr_t arg12, intptr_t arg13, intptr_t arg14, intptr_t arg15) {
    switch (command) {
        case GAME_INIT:
            Init(int(arg0), int(arg2));
            return 0;
        case GAME_SHUTDOWN:
            Report("export=1 restart=%d", int(arg0));
            if (CvarInt("bot_enable")) {
                Report("botlib shutdown=%d", int(Call(TB_SHUTDOWN)));
            }
            return 0;
        case GAME_CLIENT_CONNECT:
            Report("export=2 client=%d first=%d bot=%d", int(arg0), int(arg1), int(arg2));
            if (arg0 >= 0 && arg0 < kMaxClients) {
                isBot[arg0] = arg2 ? 1 : 0;
            }
            return CvarInt("tm_deny") ? reinterpret_cast<intptr_t>(denial) : 0;
        case GAME_CLIENT_BEGIN:
            ClientBegin(int(arg0));
            return 0;
        case GAME_CLIENT_USERINFO_CHANGED:
        case GAME_CLIENT_DISCONNECT:
            Report("export=%d client=%d", command, int(arg0));
            return 0;
        case GAME_CLIENT_COMMAND:
            ClientCommand(int(arg0));
            return 0;
        case GAME_CLIENT_THINK:
            ClientThink(int(arg0));
            return 0;
        case GAME_RUN_FRAME:
            RunFrame(int(arg0));
            return 0;
        case GAME_BOT_FRAME:
            BotFrame(int(arg0));
            return 0;
        case GAME_AFTER_RENDERER_START:
        case GAME_BEFORE_RENDERER_STOP:
            Report("export=%d", command);
            return 0;
        case GAME_CONSOLE_COMMAND: {
            char word[64];
            Call(G_ARGV, 0, word, sizeof word);
            if (!strcmp(word, "tgm_report")) {
                Report("export=11 entities=%d frames=%d", entityCount, frames);
                return 1;
            }
            if (!strcmp(word, "tgm_addbot")) {
                AddBot();
                return 1;
            }
            return 0;
        }
        case GAME_GAMETYPE_COMMAND:
            return GametypeCommand(int(arg0), arg1, arg2, arg3);
        case GAME_SPAWN_ENTITIES:
            return TGM_RmgSpawnEntities(sys);
        case TGM_SYSCALL:
            return sys(arg0, arg1, arg2, arg3, arg4, arg5, arg6, arg7, arg8, arg9, arg10, arg11, arg12, arg13,
                       arg14, arg15, intptr_t(0));
        case TGM_ENTITY:
            return reinterpret_cast<intptr_t>(&entities[arg0 & (MAX_GENTITIES - 1)]);
        default:
            return -1;
    }
}
