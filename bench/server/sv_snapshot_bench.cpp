// A server frame's snapshots: 32 clients in a field with 256 entities, each
// client acknowledging its previous snapshot, so every one is a delta. The
// moving scene changes every entity every frame; the idle one changes
// nothing. Reported per client: the build-and-send time, and the bytes of a
// snapshot message (with the kbit/s at 20 snapshots a second). The baseline
// writes the same 256 entity deltas straight into a message, without the
// visibility pass, the sort, the ring or the channel.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "bench/bench_ratio.h"
#include "tests/support/service_start.h"
#include "tools/map_writer.h"
#include "server/sv_local.h"

namespace {

// Times how long a server frame takes to build and send delta snapshots, and how large they are.
// SetUpServer fills the global server state once, and the benchmarks then share it and leave it
// changed for the next one. The moving run alters the entities and calls SendAll in each pass, the
// idle run calls SendAll alone, and the baseline makes the same alterations but encodes them
// directly. Report turns the summed sizes into counters, and main pairs the moving run with the
// baseline.
constexpr int kClients = 32;
constexpr int kMoving = 256;
// Entities 0 to 31 belong to the clients, so the moving ones are 32 to 287.
constexpr int kFirstEntity = kClients;
sharedGameEntity_t entities[MAX_GENTITIES];
netPlayerState_t players[kClients];

// The library may call a benchmark function several times while it settles on an iteration count,
// so the static flag keeps the world and channels from being built twice.
void SetUpServer() {
    static bool ready = false;
    if (ready) {
        return;
    }
    ready = true;
    Services_StartForMaps();
    Cvar_Get("sv_maxRate", "0", 0);
    Cvar_Get("sv_padPackets", "0", 0);
    Cvar_Get("RMG", "0", 0);
    Cvar_Get("RMG_distancecull", "5000", 0);
    Cvar_Get("dedicated", "1", 0);
    mapDesc_t d;
    d.shaders.push_back({"textures/solid", 0, CONTENTS_SOLID});
    // A floor with its top at z 0 and a ceiling from 1024, with one area filling the room between
    // them.
    d.brushes.push_back(MapBox(-2048, -2048, -16, 2048, 2048, 0));
    d.brushes.push_back(MapBox(-2048, -2048, 1024, 2048, 2048, 1040));
    d.areas = {{{-2048, -2048, 0}, {2048, 2048, 1024}}};
    d.visibility = {{true}};
    const mapBuilt_t map = MapWrite(d);
    CM_LoadMapFromMemory("maps/field.bsp", map.bytes.data(), int32_t(map.bytes.size()), 0, nullptr);

    sv.state = SS_GAME;
    sv.gentities = entities;
    sv.gentitySize = sizeof(sharedGameEntity_t);
    sv.numEntities = kFirstEntity + kMoving;
    sv.gameClients = players;
    sv.gameClientSize = sizeof(netPlayerState_t);
    SV_ResetWorldSectors();
    svs.clientCount = kClients;
    svs.clients = static_cast<serverClient_t *>(calloc(kClients, sizeof(serverClient_t)));
    // A client can see at most 288 entities, so a frame needs at most 32 * 288 = 9216 entries;
    // 65536 hold seven such frames, which keeps the previous snapshot available as a delta base.
    svs.numSnapshotEntities = kClients * 2048;
    svs.snapshotEntities = static_cast<netEntityState_t *>(calloc(size_t(svs.numSnapshotEntities),
                                                                  sizeof(netEntityState_t)));
    svs.time = 1000;
    for (int i = 0; i < kClients; ++i) {
        serverClient_t &cl = svs.clients[i];
        netAddress_t to{};
        to.type = NA_IP;
        to.ip[0] = 93;  // not on this machine's network: the rate rule applies
        to.ip[3] = uint8_t(i);
        to.port = 9;
        Netchan_OpenChannel(&cl.netchan, NS_SERVER, to, i);
        cl.state = CS_ACTIVE;
        cl.gentity = &entities[i];
        cl.rate = 25000;
        // 50 ms is 20 snapshots a second, matching both the clock step in SendAll and the rate
        // assumed in Report.
        cl.snapshotMsec = 50;
        cl.deltaMessage = -1;
        snprintf(cl.name, sizeof cl.name, "client%d", i);
        players[i].clientNum = i;
        players[i].viewOrigin[0] = float(i * 40 - 640);
        players[i].viewOrigin[2] = 40;
        players[i].viewheight = 26;
    }
    // The fixed seed gives the same scene on each run of a build, so results can be compared.
    std::mt19937 rng(256);
    std::uniform_real_distribution<float> at(-1800, 1800);
    for (int n = 0; n < kFirstEntity + kMoving; ++n) {
        sharedGameEntity_t &e = entities[n];
        e.s.entityNumber = n;
        e.ownerNum = ENTITYNUM_NONE;
        e.s.modelindex = n % 17;
        e.currentOrigin[0] = e.s.origin[0] = at(rng);
        e.currentOrigin[1] = e.s.origin[1] = at(rng);
        e.currentOrigin[2] = e.s.origin[2] = 40;
        for (int i = 0; i < 3; ++i) {
            e.mins[i] = -16;
            e.maxs[i] = 16;
        }
        // Linking comes last because it works from the origin and box set above.
        SV_LinkEntityToWorld(&e);
    }
}

// Changes only fields of the transmitted state and does not relink, so the entities stay where
// they were linked. In frame 10, entity 32 gets an x offset of 35, a time of 500 and an angle of
// 102. The offset repeats after 64 frames, but the time differs in each one.
void MoveEntities(int frame) {
    for (int n = kFirstEntity; n < kFirstEntity + kMoving; ++n) {
        sharedGameEntity_t &e = entities[n];
        e.s.pos.trBase[0] = e.s.origin[0] + float(frame % 64) * 3.5f;
        e.s.pos.trTime = frame * 50;
        e.s.apos.trBase[1] = float((frame * 7 + n) % 360);
    }
}

// One server frame's snapshots; the bytes of each message go to `bytes`.
void SendAll(double *bytes) {
    for (int i = 0; i < kClients; ++i) {
        serverClient_t &cl = svs.clients[i];
        cl.deltaMessage = cl.netchan.outgoingSequence - 1;  // acknowledged at once
        cl.frames[cl.deltaMessage & (PACKET_BACKUP - 1)].messageAcked = svs.time;
        SV_BuildAndSendSnapshot(&cl);
        *bytes += cl.frames[(cl.netchan.outgoingSequence - 1) & (PACKET_BACKUP - 1)].messageSize;
        // A message too big for one packet leaves fragments waiting. Sending them here counts
        // their cost in this frame and leaves the channel clear for the next.
        while (cl.netchan.unsentFragments) {
            Netchan_TransmitNextFragment(&cl.netchan);
        }
    }
    svs.time += 50;
}

// Items are single client snapshots, 32 to a pass. An average of 500 bytes gives 500 * 8 * 20 /
// 1000 = 80 kbit/s; with no messages the average is 0.
void Report(benchmark::State &state, double bytes, int64_t messages) {
    state.SetItemsProcessed(messages);
    const double perSnapshot = messages ? bytes / double(messages) : 0;
    state.counters["bytes/snapshot"] = perSnapshot;
    state.counters["kbit/s@20"] = perSnapshot * 8 * 20 / 1000;
}

void BM_SnapshotMovingScene(benchmark::State &state) {
    SetUpServer();
    double bytes = 0;
    int frame = 0;
    SendAll(&bytes);  // the first, full snapshots
    // Drops the untimed sends from the total, so the average covers the timed passes only.
    bytes = 0;
    int64_t messages = 0;
    for (auto _ : state) {
        MoveEntities(++frame);
        SendAll(&bytes);
        messages += kClients;
    }
    Report(state, bytes, messages);
}

void BM_SnapshotIdleScene(benchmark::State &state) {
    SetUpServer();
    double bytes = 0;
    // The first send carries whatever an earlier benchmark changed; after the second, the delta
    // base already matches the unchanged scene.
    SendAll(&bytes);
    SendAll(&bytes);
    bytes = 0;
    int64_t messages = 0;
    for (auto _ : state) {
        SendAll(&bytes);
        messages += kClients;
    }
    Report(state, bytes, messages);
}

// The baseline: the moving scene's entity deltas written straight into a message per client.
void BM_BaselineDeltaWrite(benchmark::State &state) {
    SetUpServer();
    static uint8_t buffer[MAX_MSGLEN];
    static netEntityState_t previous[kMoving];
    int frame = 0;
    int64_t messages = 0;
    for (auto _ : state) {
        MoveEntities(++frame);
        for (int i = 0; i < kClients; ++i) {
            bitMessage_t msg;
            MSG_InitBuffer(&msg, buffer, sizeof buffer);
            for (int n = 0; n < kMoving; ++n) {
                MSG_WriteDeltaEntity(&msg, &previous[n], &entities[kFirstEntity + n].s, 0);
            }
            benchmark::DoNotOptimize(msg.length);
        }
        // Copied only after all clients have written. Doing it inside the client loop would leave
        // the second client with no differences to encode.
        for (int n = 0; n < kMoving; ++n) {
            previous[n] = entities[kFirstEntity + n].s;
        }
        messages += kClients;
    }
    state.SetItemsProcessed(messages);
}

BENCHMARK(BM_SnapshotMovingScene)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_SnapshotIdleScene)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_BaselineDeltaWrite)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

}  // namespace

int main(int argc, char **argv) {
    // MinTime adds "/min_time:0.500" to the registered names, so these strings must change along
    // with the 0.5 above.
    return BenchMainWithRatios(argc, argv,
                               {{"BM_SnapshotMovingScene/min_time:0.500", "BM_BaselineDeltaWrite/min_time:0.500"}});
}
