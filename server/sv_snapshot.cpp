// Snapshots: which entities each client sees, the per-client frames against
// which later snapshots are delta-coded, the snapshot message and the rate
// control that spaces them.
//
// [SECTION] collect   SV_CollectVisibleEntities and the sort
// [SECTION] write     the entity delta walk and the snapshot message
// [SECTION] send      rate control, SV_SendMessageToClient, SV_SendAllClientMessages
#include "server/sv_local.h"

#include "core/cvar.h"
#include "core/mathlib.h"
#include "net/msg.h"
#include "core/print.h"
#include "sys/sys_net.h"

#include <algorithm>
#include <cstring>

namespace {

// Once per server frame SV_SendAllClientMessages walks the client slots and, for each one that is
// due, either sends the next waiting fragment or builds a new snapshot. Building collects the
// visible entity numbers, sorts them and copies their states into svs.snapshotEntities, a ring
// shared by all clients; the client's frame keeps only the start and count. The message is then
// delta-coded against an older frame of the same client, if its entities are still in the ring.
// Build, write and send find the current frame through netchan.outgoingSequence, so that must not
// change until SV_SendMessageToClient has filled in the frame. The size sent and the client's rate
// decide when the next snapshot is due.
constexpr int SVC_NOP = 1;
constexpr int SVC_SNAPSHOT = 7;
constexpr int32_t EF_NOT_SENT = 0x4000;
constexpr int32_t SNAPFLAG_RATE_DELAYED = 1;
constexpr int32_t SNAPFLAG_NOT_ACTIVE = 2;
constexpr int32_t DELTA_LIMIT = 29;
constexpr int32_t RATE_BYTES_CAP = 1500;
constexpr int32_t PACKET_HEADER_BYTES = 48;

}  // namespace

// [SECTION] collect

namespace {

// The row holds one bit per cluster, low bit first: cluster 19 is bit 3 of byte 2. A negative
// cluster is rejected before it can index the row.
bool SV_ClusterVisible(const uint8_t *row, int32_t cluster) {
    return cluster >= 0 && (row[cluster >> 3] & (1 << (cluster & 7)));
}

// The visibility test of an entity that is neither broadcast nor the client's own.
bool SV_EntityInView(const serverEntity_t *svEnt, int32_t originArea, const uint8_t *row) {
    // An entity can lie in two areas, as one in a doorway does, and a link to either is enough.
    if (!CM_AreasLinked(originArea, svEnt->areanum) && !CM_AreasLinked(originArea, svEnt->areanum2)) {
        return false;
    }
    if (!svEnt->numClusters) {
        return false;
    }
    // -1: the entity touches more clusters than the list holds, and lastCluster closes the run.
    const int32_t listed = svEnt->numClusters < 0 ? MAX_ENT_CLUSTERS : svEnt->numClusters;
    for (int32_t i = 0; i < listed; ++i) {
        if (SV_ClusterVisible(row, svEnt->clusternums[i])) {
            return true;
        }
    }
    if (svEnt->numClusters < 0 && svEnt->lastCluster >= 0) {
        // The run starts at the last listed cluster and tests every number up to lastCluster,
        // whether or not the entity touches it. With 40 listed last and lastCluster 45, clusters
        // 40 to 45 are tested.
        for (int32_t c = svEnt->clusternums[listed - 1]; c <= svEnt->lastCluster; ++c) {
            if (SV_ClusterVisible(row, c)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

// Measures from the origin to the centre of the entity's box and takes off the box's full
// diagonal, so that large entities stay visible from further away. A 20 by 40 by 40 box has a
// diagonal of 60: with a cull distance of 1000 it passes at 1050 (990 is less than 1000) and fails
// at 1060, as the comparison is strict.
int32_t SV_DistanceCullPasses(const sharedGameEntity_t *ent, const vec3_t origin, int32_t cullDistance) {
    vec3_t centre;
    vec3_t diagonal;
    for (int i = 0; i < 3; ++i) {
        centre[i] = (ent->absmin[i] + ent->absmax[i]) * 0.5f;
        diagonal[i] = ent->absmax[i] - ent->absmin[i];
    }
    vec3_t offset;
    for (int i = 0; i < 3; ++i) {
        offset[i] = centre[i] - origin[i];
    }
    const float distance = sqrtf(offset[0] * offset[0] + offset[1] * offset[1] + offset[2] * offset[2]);
    const float size = sqrtf(diagonal[0] * diagonal[0] + diagonal[1] * diagonal[1] + diagonal[2] * diagonal[2]);
    return distance - size < float(cullDistance) ? 1 : 0;
}

// Appends to the list the entities seen from one origin, and calls itself for the far side of each
// portal in view. The caller must have raised sv.snapshotCounter and emptied the list; the numbers
// come out unsorted once a portal has been followed.
void SV_CollectVisibleEntities(const vec3_t origin, clientSnapshotFrame_t *frame, snapshotEntityList_t *list,
                               int32_t portal) {
    (void)portal;
    if (sv.state == SS_DEAD || !sv.gentities) {
        return;
    }
    const int32_t leaf = CM_LeafForPoint(origin);
    const int32_t area = CM_LeafArea(leaf);
    const int32_t cluster = CM_LeafCluster(leaf);
    frame->areaBytes = CM_WriteAreaMask(frame->areaBits, area);
    const uint8_t *row = CM_ClusterVisData(cluster);
    const bool distanceMode = Cvar_IntOf("RMG") != 0;
    const int32_t cullDistance = Cvar_IntOf("RMG_distancecull");
    const int32_t clientNum = frame->ps.clientNum;

    for (int32_t e = 0; e < sv.numEntities; ++e) {
        sharedGameEntity_t *ent = SV_GentityNum(e);
        if (!ent->linked || (ent->s.eFlags & EF_NOT_SENT)) {
            continue;
        }
        // SV_WriteEntityDeltas merges the lists by this number and picks the baseline with it, so
        // it has to equal the entity's index before the state is copied.
        if (ent->s.entityNumber != e) {
            Com_DevPrint("FIXING ENT->S.NUMBER!!!\n");
            ent->s.entityNumber = e;
        }
        if (ent->svFlags & SVF_NOCLIENT) {
            continue;
        }
        if ((ent->svFlags & SVF_SINGLECLIENT) && ent->singleClient != clientNum) {
            continue;
        }
        if ((ent->svFlags & SVF_NOTSINGLECLIENT) && ent->singleClient == clientNum) {
            continue;
        }
        serverEntity_t *svEnt = SV_SvEntityForGentity(ent);
        // A stamp equal to the current counter means the entity is already in this snapshot,
        // perhaps through another view. Rejected entities are not stamped, so a portal's view can
        // still add them.
        if (svEnt->snapshotCounter == sv.snapshotCounter) {
            continue;
        }
        // The mask is two words of 32 bits: client 37 is bit 5 of word 1. Numbers outside 0 to 63
        // have no bit and must not index it.
        const bool masked = clientNum >= 0 && clientNum < 64 &&
                            (ent->clientMask[clientNum >> 5] & (1u << (clientNum & 31)));
        // These entities skip the visibility test below, and with it the portal check: a portal
        // added this way is sent, but its far side is not collected.
        bool add = (ent->svFlags & SVF_BROADCAST) || e == clientNum || masked;
        bool portalView = false;
        if (!add) {
            if (distanceMode) {
                add = SV_DistanceCullPasses(ent, origin, cullDistance) != 0;
            } else {
                add = SV_EntityInView(svEnt, area, row);
                if (add && (ent->svFlags & SVF_PORTAL)) {
                    const float dx = ent->s.origin[0] - origin[0];
                    const float dy = ent->s.origin[1] - origin[1];
                    const float dz = ent->s.origin[2] - origin[2];
                    const float reach = float(ent->s.generic1);
                    // A generic1 of zero means no distance limit. Otherwise squares are compared,
                    // which saves the root: a reach of 512 admits squared distances up to 262144.
                    portalView = !ent->s.generic1 || dx * dx + dy * dy + dz * dz <= reach * reach;
                }
            }
        }
        if (!add) {
            continue;
        }
        // The stamp must come before the recursion below, or two portals in view of each other
        // would call back and forth without end. It is set even when the list is full, so the
        // recursion still ends then; the entities beyond the limit are left out.
        svEnt->snapshotCounter = sv.snapshotCounter;
        if (list->count < MAX_SNAPSHOT_ENTITIES) {
            list->numbers[list->count++] = e;
        }
        if (portalView) {
            SV_CollectVisibleEntities(ent->s.origin2, frame, list, 1);
        }
    }
}

// The delta walk needs strictly ascending numbers in both frames. A duplicate would break its
// pairing of old and new, so it raises an error instead of being sent.
void SV_QsortEntityStates(snapshotEntityList_t *list) {
    std::sort(list->numbers, list->numbers + list->count);
    for (int32_t i = 1; i < list->count; ++i) {
        if (list->numbers[i] == list->numbers[i - 1]) {
            Com_RaiseError(ERR_DROP, "SV_QsortEntityStates: duplicated entity");
        }
    }
}

// [SECTION] write

namespace {

const netEntityState_t *SV_FrameEntity(const clientSnapshotFrame_t *frame, int32_t index) {
    return &svs.snapshotEntities[(frame->firstEntity + index) % svs.numSnapshotEntities];
}

}  // namespace

// Merges two ascending lists. With old entities 3, 5, 9 and new ones 3, 7, 9, it codes 3 against
// its old state, removes 5, codes 7 against its baseline, and codes 9 against its old state.
// Without an old frame every entity is coded from its baseline.
void SV_WriteEntityDeltas(const clientSnapshotFrame_t *from, const clientSnapshotFrame_t *to, bitMessage_t *msg) {
    // Stands in for the number of a list that has run out, so it must be larger than any entity
    // number; what remains in the other list then sorts first.
    constexpr int32_t EXHAUSTED = 9999;
    const int32_t oldCount = from ? from->numEntities : 0;
    int32_t oldIndex = 0;
    int32_t newIndex = 0;
    while (oldIndex < oldCount || newIndex < to->numEntities) {
        const netEntityState_t *newEnt = newIndex < to->numEntities ? SV_FrameEntity(to, newIndex) : nullptr;
        const netEntityState_t *oldEnt = oldIndex < oldCount ? SV_FrameEntity(from, oldIndex) : nullptr;
        const int32_t newNum = newEnt ? newEnt->entityNumber : EXHAUSTED;
        const int32_t oldNum = oldEnt ? oldEnt->entityNumber : EXHAUSTED;
        if (newNum == oldNum) {
            MSG_WriteDeltaEntity(msg, oldEnt, newEnt, 0);
            ++oldIndex;
            ++newIndex;
        } else if (newNum < oldNum) {
            MSG_WriteDeltaEntity(msg, &sv.svEntities[newNum].baseline, newEnt, 1);
            ++newIndex;
        } else {
            MSG_WriteDeltaEntity(msg, oldEnt, nullptr, 1);
            ++oldIndex;
        }
    }
    // The highest entity number closes the list, so no real entity may be sent under it.
    MSG_WriteBits(msg, MAX_GENTITIES - 1, GENTITYNUM_BITS);
}

// Returns the frame to delta from, or null for a full snapshot, with deltaCount 0. The count is
// how many messages back the frame lies: sequence 120 with deltaMessage 117 gives 3, and 29 or
// more is refused.
const clientSnapshotFrame_t *SV_ChooseDeltaFrame(const serverClient_t *client, int32_t *deltaCount) {
    *deltaCount = 0;
    if (client->deltaMessage <= 0 || client->state != CS_ACTIVE) {
        return nullptr;
    }
    const int32_t count = client->netchan.outgoingSequence - client->deltaMessage;
    if (count >= DELTA_LIMIT) {
        Com_DevPrint("%s: Delta request from out of date packet.\n", client->name);
        return nullptr;
    }
    const clientSnapshotFrame_t *old = &client->frames[client->deltaMessage & (PACKET_BACKUP - 1)];
    // The ring keeps the last numSnapshotEntities states. With 5000 written and room for 2048, a
    // frame that starts at 2952 or lower is refused. The current frame is already stored by now,
    // so the states it overwrote are counted.
    if (old->firstEntity <= svs.nextSnapshotEntities - svs.numSnapshotEntities) {
        Com_DevPrint("%s: Delta request from out of date entities.\n", client->name);
        return nullptr;
    }
    *deltaCount = count;
    return old;
}

namespace {

void SV_BuildClientFrame(serverClient_t *client) {
    // Raising the counter makes every entity's old stamp stale at once, with no need to clear
    // them.
    ++sv.snapshotCounter;
    clientSnapshotFrame_t *frame = &client->frames[client->netchan.outgoingSequence & (PACKET_BACKUP - 1)];
    memset(frame->areaBits, 0, sizeof frame->areaBits);
    frame->areaBytes = 0;
    frame->numEntities = 0;
    frame->firstEntity = svs.nextSnapshotEntities;
    // The frame is left with no entities but a valid firstEntity, so a message can still be
    // written from it.
    if (!client->gentity || client->state == CS_ZOMBIE || !sv.gameClients) {
        return;
    }
    const int32_t number = int32_t(client - svs.clients);
    frame->ps = *SV_GameClientNum(number);
    const int32_t self = frame->ps.clientNum;
    if (self < 0 || self >= MAX_GENTITIES) {
        Com_RaiseError(ERR_DROP, "SV_SvEntityForGentity: bad gEnt");
    }
    // The client's own entity is stamped beforehand so that the walk passes over it; the client
    // gets its own state through the player state.
    sv.svEntities[self].snapshotCounter = sv.snapshotCounter;
    vec3_t origin;
    origin[0] = frame->ps.viewOrigin[0];
    origin[1] = frame->ps.viewOrigin[1];
    origin[2] = frame->ps.viewOrigin[2] + float(frame->ps.viewheight);

    static snapshotEntityList_t list;
    list.count = 0;
    SV_CollectVisibleEntities(origin, frame, &list, 0);
    SV_QsortEntityStates(&list);
    // The message carries the area bits inverted: 0x05 goes out as 0xFA. This has to wait until
    // all portal views have been collected.
    for (uint8_t &b : frame->areaBits) {
        b = uint8_t(~b);
    }
    frame->numEntities = 0;
    frame->firstEntity = svs.nextSnapshotEntities;
    for (int32_t i = 0; i < list.count; ++i) {
        const sharedGameEntity_t *ent = SV_GentityNum(list.numbers[i]);
        svs.snapshotEntities[svs.nextSnapshotEntities % svs.numSnapshotEntities] = ent->s;
        // SV_RunFrame restarts the server before the counter gets this far; this check stops a
        // wrap within a single frame, which would give negative ring indices.
        if (svs.nextSnapshotEntities >= 0x7ffffffd) {
            Com_RaiseError(ERR_FATAL, "svs.nextSnapshotEntities wrapped");
        }
        ++svs.nextSnapshotEntities;
        ++frame->numEntities;
    }
}

}  // namespace

void SV_BuildAndSendSnapshot(serverClient_t *client) {
    SV_BuildClientFrame(client);
    // A bot's frame is built, but nothing is written or sent for it.
    if (client->gentity && (client->gentity->svFlags & SVF_BOT)) {
        return;
    }
    static uint8_t buffer[MAX_MSGLEN];
    bitMessage_t msg;
    MSG_InitBuffer(&msg, buffer, sizeof buffer);
    msg.overflowAllowed = 1;
    MSG_WriteInt32(&msg, client->lastClientCommand);
    SV_WritePendingCommands(client, &msg);

    const clientSnapshotFrame_t *frame = &client->frames[client->netchan.outgoingSequence & (PACKET_BACKUP - 1)];
    int32_t deltaCount = 0;
    const clientSnapshotFrame_t *old = SV_ChooseDeltaFrame(client, &deltaCount);
    MSG_WriteUInt8(&msg, SVC_SNAPSHOT);
    MSG_WriteInt32(&msg, svs.time);
    MSG_WriteUInt8(&msg, deltaCount);
    int32_t flags = svs.snapFlagServerBit;
    if (client->rateDelayed) {
        flags |= SNAPFLAG_RATE_DELAYED;
    }
    if (client->state != CS_ACTIVE) {
        flags |= SNAPFLAG_NOT_ACTIVE;
    }
    MSG_WriteUInt8(&msg, flags);
    MSG_WriteUInt8(&msg, frame->areaBytes);
    MSG_WriteBlock(&msg, frame->areaBits, frame->areaBytes);
    MSG_WritePlayerStateDelta(&msg, old ? &old->ps : nullptr, &frame->ps);
    SV_WriteEntityDeltas(old, frame, &msg);
    for (int32_t i = Cvar_IntOf("sv_padPackets"); i > 0; --i) {
        MSG_WriteUInt8(&msg, SVC_NOP);
    }
    SV_WriteDownloadBlocks(client, &msg);
    // An overflowed message is emptied but still sent, so the frame is timed and the next snapshot
    // scheduled as usual.
    if (msg.hasOverflowed) {
        Com_PrintMessage("WARNING: msg overflowed for %s\n", client->name);
        MSG_ResetBuffer(&msg);
    }
    SV_SendMessageToClient(&msg, client);
}

// [SECTION] send

int32_t SV_RateMsec(const serverClient_t *client, int32_t bytes) {
    if (bytes > RATE_BYTES_CAP) {
        bytes = RATE_BYTES_CAP;
    }
    int32_t rate = client->rate;
    consoleVar_t *maxRate = Cvar_Find("sv_maxRate");
    if (maxRate && maxRate->integer) {
        if (maxRate->integer < 1000) {
            Cvar_SetForced("sv_maxRate", "1000");
        }
        if (maxRate->integer < rate) {
            rate = maxRate->integer;
        }
    }
    if (rate <= 0) {
        rate = 1;
    }
    return (bytes + PACKET_HEADER_BYTES) * 1000 / rate;
}

void SV_SendMessageToClient(bitMessage_t *msg, serverClient_t *client) {
    clientSnapshotFrame_t &frame = client->frames[client->netchan.outgoingSequence & (PACKET_BACKUP - 1)];
    frame.messageSize = msg->length;
    frame.messageSent = svs.time;
    // Marks the frame as not yet acknowledged; SV_ComputePings counts only values above zero.
    frame.messageAcked = -1;
    SV_Netchan_Send(client, msg);
    const netAddress_t address = client->netchan.remoteAddress;
    if (address.type == NA_LOOPBACK || Sys_IsLocalNetworkAddress(address)) {
        // A time already past makes the client due again on the next call, with no rate limit.
        client->nextSnapshotTime = svs.time - 1;
        return;
    }
    int32_t wait = SV_RateMsec(client, msg->length);
    // The client waits for the longer of its snapshot interval and the rate's time. With an
    // interval of 50 ms, a rate time of 61 ms wins and sets rateDelayed, which the next snapshot
    // reports in its flags.
    if (wait < client->snapshotMsec) {
        wait = client->snapshotMsec;
        client->rateDelayed = 0;
    } else {
        client->rateDelayed = 1;
    }
    client->nextSnapshotTime = svs.time + wait;
    // Clients that are not yet in the game get at most one message a second, unless a download
    // needs the faster pace.
    if (client->state != CS_ACTIVE && !client->download) {
        if (client->nextSnapshotTime < svs.time + 1000) {
            client->nextSnapshotTime = svs.time + 1000;
        }
    }
}

void SV_SendAllClientMessages() {
    for (int32_t i = 0; i < svs.clientCount; ++i) {
        serverClient_t *client = &svs.clients[i];
        if (client->state == CS_FREE || svs.time < client->nextSnapshotTime) {
            continue;
        }
        // The rest of a fragmented message goes out before a new snapshot is built. The wait is
        // worked out from the bytes still unsent, before the send changes them.
        if (client->netchan.unsentFragments) {
            client->nextSnapshotTime =
                svs.time + SV_RateMsec(client, client->netchan.unsentLength - client->netchan.unsentFragmentStart);
            SV_Netchan_SendNextFragment(client);
            continue;
        }
        SV_BuildAndSendSnapshot(client);
    }
}
