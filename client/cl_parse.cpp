// The server-to-client message: the game state with its configstrings and
// baselines, snapshots into the snapshot ring, server commands, download
// blocks and the system info the game state carries.
#include "client/cl_local.h"

#include "core/cvar.h"
#include "fs/files.h"
#include "core/print.h"
#include "core/str.h"
#include "vm/vm.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// Decodes what the server sends and applies it to the client's state in cl and clc.
// CL_ParseServerMessage reads the acknowledge and then loops over operation bytes, handing each to
// the routine for a game state, command, download or snapshot. A game state wipes cl and refills
// its configstrings and baselines, so it has to come before the snapshots that build on them. A
// snapshot is decoded against an older one from cl.snapshots, appends its entities to the
// cl.parseEntities ring, and becomes cl.snapshot only if its source was usable. System info from
// configstring 1 passes CL_SystemInfoKeyAllowed before it reaches a cvar.
const char *const serverOpNames[] = {
    "svc_bad",      "svc_nop",      "svc_gamestate", "svc_configstring", "svc_baseline",
    "svc_serverCommand", "svc_download", "svc_snapshot", "svc_mapchange",
};

int32_t CL_ShowNet() {
    return Cvar_IntOf("cl_shownet");
}

void CL_ShowNetText(const bitMessage_t *msg, const char *text) {
    if (CL_ShowNet() >= 2) {
        Com_PrintMessage("%3i:%s\n", msg->readPos - 1, text);
    }
}

void CL_StoreServerCommand(bitMessage_t *msg) {
    const int32_t sequence = MSG_ReadInt32(msg);
    // The text is read before the resend test so that the cursor stands at the next operation
    // either way.
    const char *text = MSG_ReadText(msg);
    if (sequence <= clc.serverCommandSequence) {
        return;  // a resend of a command already stored
    }
    // This number goes back to the server in CL_SendPacket, and the text stored under it becomes
    // part of the key in CL_Netchan_Send, so number and text must change together.
    clc.serverCommandSequence = sequence;
    Util_strncpyz(clc.serverCommands[sequence & (CL_MAX_RELIABLE_COMMANDS - 1)], text, MAX_STRING_CHARS);
}

// Copies a network text into a fixed field, cut to the field.
void CL_ReadVoiceText(bitMessage_t *msg, char *field) {
    Util_strncpyz(field, MSG_ReadText(msg), CL_VOICE_TEXT_CHARS);
}

// The one carried-over or read entity goes to the next parse-entity slot;
// removed entities (number 1023) are read but not kept.
void CL_StoreParseEntity(const netEntityState_t &state, clientSnapshot_t *frame) {
    // The slot is written even for a removed entity, but the counter then stays put and the next
    // entity overwrites it.
    cl.parseEntities[cl.parseEntitiesNum & (CL_MAX_PARSE_ENTITIES - 1)] = state;
    if (state.entityNumber != ENTITYNUM_NONE) {
        cl.parseEntitiesNum++;
        frame->entityCount++;
    }
}

void CL_ReadDeltaEntity(bitMessage_t *msg, int32_t number, const netEntityState_t *from, clientSnapshot_t *frame) {
    netEntityState_t state;
    MSG_ParseDeltaEntity(msg, from, &state, number);
    CL_StoreParseEntity(state, frame);
}

// [SECTION] system info

// Cvars that a server never sets on a client, whatever their flags.
bool CL_SystemInfoKeyDenied(const char *key) {
    // These match as prefixes and without regard to case, so "rcon" also covers "rconPassword".
    static const char *const prefixes[] = {"vm_", "com_", "cl_", "rcon"};
    for (const char *prefix : prefixes) {
        if (!Util_CompareNoCaseN(key, prefix, int(strlen(prefix)))) {
            return true;
        }
    }
    const int length = int(strlen(key));
    // The length of 7 is "fs_" plus "path" without overlap, and it keeps key + length - 4 inside
    // the string. "fs_basepath" is refused here, while "fs_game" goes on to its own rule.
    if (!Util_CompareNoCaseN(key, "fs_", 3) && length >= 7 && !Util_CompareNoCase(key + length - 4, "path")) {
        return true;
    }
    return !Util_CompareNoCase(key, "activeAction") || !Util_CompareNoCase(key, "nextdemo");
}

// One plain folder name: letters, digits, '_', '-' and '.', not a dot name.
bool CL_PlainFolderName(const char *name) {
    if (!name[0] || !strcmp(name, ".") || !strcmp(name, "..") || strlen(name) >= 64) {
        return false;
    }
    for (const char *p = name; *p; ++p) {
        const char c = *p;
        // Slashes, backslashes and colons all fail this test, so the name cannot lead into another
        // folder or drive.
        if (!(Util_IsAlpha(c) || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.')) {
            return false;
        }
    }
    // The first test catches only a name that is exactly "..", this one also refuses "a..b".
    return !strstr(name, "..");
}

// The server's own state that the client follows: read-only here, set only
// when the server is not this process (a local server already holds them).
bool CL_ServerStateMirror(const char *key) {
    static const char *const names[] = {"sv_cheats", "sv_pure", "sv_serverid", "sv_paks", "sv_pakNames",
                                        "sv_referencedPaks", "sv_referencedPakNames"};
    for (const char *name : names) {
        if (!strcmp(key, name)) {
            return true;
        }
    }
    return false;
}

void CL_ApplySystemInfoPair(const char *key, const char *value) {
    if (!CL_SystemInfoKeyAllowed(key, value)) {
        Com_DevPrint("CL_SystemInfoChanged: the server may not set %s\n", key);
        return;
    }
    if (!Util_CompareNoCase(key, "fs_game") || CL_ServerStateMirror(key)) {
        if (!Cvar_IntOf("sv_running")) {
            Cvar_SetForced(key, value);
        }
        return;
    }
    // What arrives here is an existing cvar flagged CVAR_SYSTEMINFO and neither CVAR_INIT nor
    // CVAR_ROM, so it is set without force.
    Cvar_Set2(key, value, false);
}

}  // namespace

// Decides whether the server may set a cvar, with the denied names tested first so that no flag
// can override them.
bool CL_SystemInfoKeyAllowed(const char *key, const char *value) {
    if (CL_SystemInfoKeyDenied(key)) {
        return false;
    }
    if (!Util_CompareNoCase(key, "fs_game")) {
        // An empty value is allowed because it stands for no game folder.
        return !value[0] || CL_PlainFolderName(value);
    }
    const consoleVar_t *var = Cvar_Find(key);
    // The cvar must already exist on the client, so a server cannot create new ones through system
    // info.
    if (!var || !(var->flags & CVAR_SYSTEMINFO)) {
        return false;
    }
    // Must come before the flag test below, which would refuse these names if they are registered
    // as read-only.
    if (CL_ServerStateMirror(key)) {
        return true;
    }
    return !(var->flags & (CVAR_INIT | CVAR_ROM));
}

void CL_AppendConfigstring(gameStateBlock_t *block, int32_t index, const char *text) {
    const int32_t length = int32_t(strlen(text));
    // The extra 1 is the terminating zero, which the copy below includes.
    if (block->textUsed + length + 1 > CL_MAX_GAMESTATE_CHARS) {
        Com_RaiseError(ERR_DROP, "MAX_GAMESTATE_CHARS exceeded");
    }
    // A second text for the same index only moves the offset; the earlier text keeps its space in
    // the pool until the next game state.
    block->textOffsets[index] = block->textUsed;
    memcpy(block->textData + block->textUsed, text, size_t(length) + 1);
    block->textUsed += length + 1;
}

// Never answers null: a bad index gives an empty text, and so does an index the server left unset,
// since its offset is 0.
const char *CL_Configstring(int index) {
    if (index < 0 || index >= CL_MAX_CONFIGSTRINGS) {
        return "";
    }
    return cl.gameState.textData + cl.gameState.textOffsets[index];
}

void CL_SystemInfoChanged() {
    const char *info = CL_Configstring(1);  // 1
    // Taken during demo playback too, unlike everything after the return below. CL_SendPacket
    // writes this id at the head of each message.
    cl.serverId = atoi(Info_ValueForKey(info, "sv_serverid"));
    if (clc.demoPlaying) {  // 2
        return;
    }
    const char *cheats = Info_ValueForKey(info, "sv_cheats");  // 3: the server's word on cheats
    // The server's value decides if it sent one, so "0" resets the cheat cvars and "1" does not.
    // If the key is missing, the local sv_cheats decides instead.
    if (cheats[0] ? !atoi(cheats) : !Cvar_IntOf("sv_cheats")) {
        Cvar_ResetCheatVars();
    }
    char sums[BIG_INFO_STRING], names[BIG_INFO_STRING];  // 4
    // Both lists are copied out first, so neither depends on how long the text from
    // Info_ValueForKey lasts across the next lookup.
    Util_strncpyz(sums, Info_ValueForKey(info, "sv_paks"), sizeof sums);
    Util_strncpyz(names, Info_ValueForKey(info, "sv_pakNames"), sizeof names);
    FS_SetPurePakList(sums, names);
    Util_strncpyz(sums, Info_ValueForKey(info, "sv_referencedPaks"), sizeof sums);
    Util_strncpyz(names, Info_ValueForKey(info, "sv_referencedPakNames"), sizeof names);
    FS_SetReferencedPakList(sums, names);

    bool hadGame = false;  // 5
    const char *cursor = info;
    for (;;) {
        char key[BIG_INFO_STRING], value[BIG_INFO_STRING];
        Info_NextKeyValue(&cursor, key, value);
        if (!key[0]) {
            break;
        }
        // Notes that the key was present, even if its value is refused below. A refused folder
        // name therefore leaves the current fs_game alone instead of clearing it.
        if (!Util_CompareNoCase(key, "fs_game")) {
            hadGame = true;
        }
        CL_ApplySystemInfoPair(key, value);
    }
    // A remote server that names no game folder runs without one, so a folder left from an earlier
    // server has to be cleared.
    if (!hadGame && Cvar_TextOf("fs_game")[0] && !Cvar_IntOf("sv_running")) {  // 6
        Cvar_SetForced("fs_game", "");
    }
    // Read after the loop because a remote server's sv_pure only reaches the cvar there.
    cl.pureServer = Cvar_IntOf("sv_pure");  // 7
}

// [SECTION] message

void CL_ParseServerMessage(bitMessage_t *msg) {
    const int32_t shownet = CL_ShowNet();  // 1
    if (shownet == 1) {
        Com_PrintMessage("%i ", msg->length);
    } else if (shownet >= 2) {
        Com_PrintMessage("------------------\n");
    }
    // Has to precede the first read, since the acknowledge is already part of the bit stream.
    MSG_UseBitStream(msg);  // 2

    int32_t acknowledge = MSG_ReadInt32(msg);  // 3
    // Demo playback is exempt because a recorded acknowledge counts the commands of the recording
    // session, not those of this one.
    if (acknowledge > clc.reliableSequence && !clc.demoPlaying) {
        // Acknowledges a command never sent: the message is bad and read no further.
        Com_DevPrint("CL_ParseServerMessage: reliable acknowledge %i beyond the last command %i\n", acknowledge,
                     clc.reliableSequence);
        return;
    }
    // The ring no longer holds commands this far back. Treating them as all acknowledged keeps
    // CL_SendPacket, which resends from reliableAcknowledge + 1, from sending overwritten slots
    // under old numbers.
    if (acknowledge < clc.reliableSequence - CL_MAX_RELIABLE_COMMANDS) {
        acknowledge = clc.reliableSequence;
    }
    clc.reliableAcknowledge = acknowledge;

    while (msg->readPos <= msg->length) {  // 4
        const int32_t op = MSG_ReadUInt8(msg);
        // The byte just read lay beyond the end, so it is no operation; the loop ends and the
        // error after it is raised.
        if (msg->readPos > msg->length) {
            break;
        }
        if (op == SVC_EOF) {
            CL_ShowNetText(msg, "END OF MESSAGE");
            return;
        }
        if (CL_ShowNet() >= 2) {
            // serverOpNames is indexed by the operation value and ends at SVC_MAPCHANGE, so a new
            // operation needs a name there and a new upper bound here.
            if (op >= 0 && op <= SVC_MAPCHANGE) {
                Com_PrintMessage("%3i:%s\n", msg->readPos - 1, serverOpNames[op]);
            } else {
                Com_PrintMessage("%3i:BAD CMD %i\n", msg->readPos - 1, op);
            }
        }
        switch (op) {  // 5
        case SVC_NOP:
            break;
        case SVC_GAMESTATE:
            cl.snapshotSeen = 0;
            CL_ParseGamestate(msg);
            break;
        case SVC_SERVERCOMMAND:
            CL_StoreServerCommand(msg);
            break;
        case SVC_DOWNLOAD:
            CL_ParseDownload(msg);
            break;
        case SVC_SNAPSHOT:
            cl.snapshotSeen = 1;
            CL_ReadSnapshot(msg);
            break;
        case SVC_MAPCHANGE:
            cl.snapshotSeen = 0;
            if (cgvm) {
                VM_Call(cgvm, CG_MAP_CHANGE);
            }
            break;
        // Configstring and baseline operations also end here, because they are valid only inside a
        // game state, where CL_ParseGamestate reads them.
        default:
            Com_RaiseError(ERR_DROP, "CL_ParseServerMessage: Illegible server message\n");
        }
    }
    Com_RaiseError(ERR_DROP, "CL_ParseServerMessage: read past end of server message");  // 6
}

void CL_ParseGamestate(bitMessage_t *msg) {
    Con_Close();  // 1
    clc.connectPacketCount = 0;
    CL_LeaveVoiceChannel();
    const int32_t timeoutCount = cl.timeoutCount;
    // Clears the snapshots, entity ring, baselines and sent packets at once. A later delta that
    // names a snapshot from before this point finds its slot invalid. Only the timeout count is
    // carried across.
    cl = clientState_t{};
    cl.timeoutCount = timeoutCount;

    // Commands up to this number now count as resends in CL_StoreServerCommand.
    clc.serverCommandSequence = MSG_ReadInt32(msg);  // 2
    // Byte 0 of the pool stays zero, so the offset 0 of an unset configstring reads as an empty
    // text.
    cl.gameState.textUsed = 1;

    for (;;) {  // 3
        const int32_t entry = MSG_ReadUInt8(msg);
        // This ends only the list: the client number, checksum feed and voice fields still follow,
        // and the message has its own end operation after them.
        if (entry == SVC_EOF) {
            break;
        }
        if (entry == SVC_CONFIGSTRING) {
            const int32_t index = MSG_ReadInt16(msg);
            if (index < 0 || index >= CL_MAX_CONFIGSTRINGS) {
                Com_RaiseError(ERR_DROP, "configstring > MAX_CONFIGSTRINGS");
            }
            CL_AppendConfigstring(&cl.gameState, index, MSG_ReadLongText(msg));
        } else if (entry == SVC_BASELINE) {
            const int32_t number = MSG_ReadBitValue(msg, GENTITYNUM_BITS);
            if (number < 0 || number >= MAX_GENTITIES) {
                Com_RaiseError(ERR_DROP, "Baseline number out of range: %i", number);
            }
            // Baselines are deltas from an all-zero state. An entity the server sends none for
            // keeps the zeroes of the wipe, which then serve as its baseline.
            const netEntityState_t none{};
            MSG_ParseDeltaEntity(msg, &none, &cl.baselines[number], number);
        } else {
            Com_RaiseError(ERR_DROP, "CL_ParseGamestate: bad command byte");
        }
    }
    cl.clientNum = MSG_ReadInt32(msg);  // 4
    clc.checksumFeed = MSG_ReadInt32(msg);
    cl.voice.port = MSG_ReadInt32(msg);  // 5
    if (cl.voice.port) {
        // The order of this list is the order on the wire, all three channels and then all three
        // passwords, so it cannot be rearranged.
        for (char *field : {cl.voice.channels[0], cl.voice.channels[1], cl.voice.channels[2],
                            cl.voice.passwords[0], cl.voice.passwords[1], cl.voice.passwords[2]}) {
            CL_ReadVoiceText(msg, field);
        }
    }
    // Tested before the system info is applied, so a truncated message changes no cvars.
    if (msg->readPos > msg->length) {
        Com_RaiseError(ERR_DROP, "CL_ParseGamestate: read past end of server message");
    }
    // Sets the pak lists and fs_game, which must be in place before the file system decides
    // whether to reload.
    CL_SystemInfoChanged();  // 6
    FS_ReloadIfChanged(clc.checksumFeed);
    // The missing-archive check and the level entry run at the next client
    // frame, outside the packet handler.
    cl.levelEntryPending = 1;
    Cvar_SetForced("cl_paused", "0");
}

void CL_ReadSnapshot(bitMessage_t *msg) {
    clientSnapshot_t frame{};  // 1
    frame.commandSequence = clc.serverCommandSequence;
    frame.serverTime = MSG_ReadInt32(msg);
    frame.messageNum = clc.serverMessageSequence;

    const int32_t delta = MSG_ReadUInt8(msg);  // 2
    // Message numbers come from the server or a demo file and may lie
    // anywhere: a delta source before the first number is no source at all.
    const int64_t source = int64_t(frame.messageNum) - delta;
    // The byte counts back from this message: number 100 with delta 3 builds on 97. A delta of 0
    // gives -1, which marks a full snapshot.
    frame.deltaMessage = !delta ? -1 : source < INT32_MIN ? INT32_MIN : int32_t(source);
    frame.snapshotFlags = MSG_ReadUInt8(msg);  // 3

    const clientSnapshot_t *old = nullptr;  // 4
    // A full snapshot needs no source. It also ends the demo's wait, during which CL_SendPacket
    // asks for snapshots without delta.
    if (frame.deltaMessage <= 0) {
        frame.valid = 1;
        clc.demoWaiting = 0;
    } else {
        old = &cl.snapshots[frame.deltaMessage & (CL_PACKET_BACKUP - 1)];
        if (!old->valid) {
            Com_PrintMessage("Delta from invalid frame (not supposed to happen!).\n");
        } else if (old->messageNum != frame.deltaMessage) {
            // The slot is shared by all numbers equal modulo the ring size, so a valid entry may
            // belong to another message.
            Com_PrintMessage("Delta frame too old.\n");
        } else if (int64_t(cl.parseEntitiesNum) - old->parseEntitiesNum > CL_MAX_PARSE_ENTITIES - 128) {
            Com_DevPrint("Delta parseEntitiesNum too old.\n");
        } else {
            frame.valid = 1;
        }
    }

    const int32_t areaBytes = MSG_ReadUInt8(msg);  // 5
    // Checked before the read because the block goes straight into the fixed areaBits field.
    if (areaBytes > CL_MAX_MAP_AREA_BYTES) {
        Com_RaiseError(ERR_DROP, "CL_ReadSnapshot: area mask of %i bytes", areaBytes);
    }
    MSG_ReadBlock(msg, frame.areaBits, areaBytes);

    CL_ShowNetText(msg, "playerstate");  // 6
    MSG_ParsePlayerStateDelta(msg, old ? &old->playerState : nullptr, &frame.playerState);
    CL_ShowNetText(msg, "packet entities");  // 7
    CL_ParsePacketEntities(msg, old, &frame);

    // A snapshot with an unusable source is still decoded in full, so that the cursor reaches the
    // next operation, and only then dropped. cl.snapshot then lags behind serverMessageSequence,
    // which makes CL_SendPacket ask for a full one.
    if (!frame.valid) {  // 8
        return;
    }
    // Marks the messages that never arrived, so a later delta cannot take an old entry in their
    // slots for valid: after 100, the arrival of 103 clears 101 and 102.
    int64_t first = int64_t(cl.snapshot.messageNum) + 1;  // 9
    // A gap longer than the ring would visit slots repeatedly, so the walk starts at most one ring
    // length back.
    if (frame.messageNum - first >= CL_PACKET_BACKUP) {
        first = int64_t(frame.messageNum) - (CL_PACKET_BACKUP - 1);
    }
    for (int64_t n = first; n < frame.messageNum; ++n) {
        cl.snapshots[n & (CL_PACKET_BACKUP - 1)].valid = 0;
    }

    // Searches from the newest sent packet back to the first whose last command the server has
    // already run. With command times 300, 250 and 200 and a player state at 250, the second
    // packet counts; sent at 1000 and answered at 1060, it gives 60. 999 stays if none fits.
    frame.ping = 999;  // 10
    for (int32_t i = 0; i < CL_PACKET_BACKUP; ++i) {
        const sentPacket_t &sent = cl.sentPackets[(clc.netchan.outgoingSequence - 1 - i) & (CL_PACKET_BACKUP - 1)];
        if (sent.lastCommandTime <= frame.playerState.commandTime) {
            frame.ping = cls.realTime - sent.sentAt;
            break;
        }
    }
    cl.snapshot = frame;
    cl.snapshots[frame.messageNum & (CL_PACKET_BACKUP - 1)] = frame;  // 11
    if (CL_ShowNet() >= 3) {
        Com_PrintMessage("   snapshot:%i  delta:%i  ping:%i\n", frame.messageNum, frame.deltaMessage, frame.ping);
    }
    cl.newSnapshots = 1;
}

// Merges the old snapshot's entities with the changes in the message, both in ascending order.
// With 3, 5 and 9 in the old one and 5 and 7 in the message, 3 is carried over, 5 is read against
// its old state, 7 against its baseline, and 9 is carried over at the end.
void CL_ParsePacketEntities(bitMessage_t *msg, const clientSnapshot_t *oldFrame, clientSnapshot_t *newFrame) {
    newFrame->parseEntitiesNum = cl.parseEntitiesNum;  // 1
    newFrame->entityCount = 0;

    int32_t oldIndex = 0;  // 2
    const netEntityState_t *oldState = nullptr;
    // Larger than any number the message can hold, so it marks the end of the old list and stops
    // the carry loops without a null test.
    int32_t oldNumber = 99999;
    auto takeNextOld = [&]() {
        if (oldFrame && oldIndex < oldFrame->entityCount) {
            oldState = &cl.parseEntities[(oldFrame->parseEntitiesNum + oldIndex) & (CL_MAX_PARSE_ENTITIES - 1)];
            oldNumber = oldState->entityNumber;
            ++oldIndex;
        } else {
            oldState = nullptr;
            oldNumber = 99999;
        }
    };
    auto carryOld = [&]() {
        if (CL_ShowNet() == 3) {
            Com_PrintMessage("%3i:  unchanged: %i\n", msg->readPos, oldNumber);
        }
        const netEntityState_t copy = *oldState;  // its slot may be the one written next
        CL_StoreParseEntity(copy, newFrame);
        takeNextOld();
    };
    takeNextOld();

    int32_t lastNumber = -1;
    for (;;) {  // 3
        const int32_t number = MSG_ReadBitValue(msg, GENTITYNUM_BITS);
        // The highest entity number is reserved as the end mark and never names an entity.
        if (number == MAX_GENTITIES - 1) {
            break;
        }
        if (msg->readPos > msg->length) {
            Com_RaiseError(ERR_DROP, "CL_ParsePacketEntities: end of message");
        }
        // A server writes each entity once, in ascending numbers; the client
        // game relies on that order, so any other list is a bad message.
        if (number <= lastNumber) {
            Com_RaiseError(ERR_DROP, "CL_ParsePacketEntities: entity %d after %d", number, lastNumber);
        }
        lastNumber = number;
        while (oldNumber < number) {
            carryOld();
        }
        if (oldNumber == number) {
            if (CL_ShowNet() == 3) {
                Com_PrintMessage("%3i:  delta: %i\n", msg->readPos, number);
            }
            const netEntityState_t from = *oldState;
            CL_ReadDeltaEntity(msg, number, &from, newFrame);
            takeNextOld();
            if (oldNumber == number) {
                Com_RaiseError(ERR_DROP, "ENTITY DUPLICATED:  entity=%d", number);
            }
        } else {
            if (CL_ShowNet() == 3) {
                Com_PrintMessage("%3i:  baseline: %i\n", msg->readPos, number);
            }
            CL_ReadDeltaEntity(msg, number, &cl.baselines[number], newFrame);
        }
    }
    // Old entities above the last number in the message were not mentioned, which means unchanged,
    // so they are carried over too.
    while (oldNumber != 99999) {  // 4
        carryOld();
    }
}

// [SECTION] downloads

void CL_ParseDownload(bitMessage_t *msg) {
    static uint8_t data[NETCHAN_MAX_MESSAGE];
    const int32_t block = MSG_ReadInt16(msg);  // 1
    // Only block 0 carries the total size, and a negative size means that an error text follows in
    // place of data.
    if (block == 0) {
        clc.downloadSize = MSG_ReadInt32(msg);
        Cvar_SetNumber("cl_downloadSize", float(clc.downloadSize));
        if (clc.downloadSize < 0) {
            Com_RaiseError(ERR_DROP, "%s", MSG_ReadText(msg));
        }
    }
    const int32_t length = MSG_ReadInt16(msg);  // 2
    if (length < 0 || length > int32_t(sizeof data)) {
        Com_RaiseError(ERR_DROP, "CL_ParseDownload: bad block length %i", length);
    }
    // The data is read before any of the returns below, so a block that is ignored still leaves
    // the cursor at the next operation.
    MSG_ReadBlock(msg, data, length);
    if (clc.demoPlaying) {
        return;  // a recorded download is not fetched again
    }
    // Blocks are taken strictly in sequence; a repeated or early one is dropped without touching
    // the download.
    if (block != clc.downloadBlock) {  // 3
        Com_DevPrint("CL_ParseDownload: Expected block %d, got %d\n", clc.downloadBlock, block);
        return;
    }
    // Tells the server to stop, since there is no file name here to write under.
    if (!clc.downloadName[0]) {  // 4
        Com_PrintMessage("Server sending download, but no download was requested\n");
        CL_QueueReliableCommand("stopdl");
        return;
    }
    CL_WriteDownloadBlock(block, data, length);  // 4-6
}
