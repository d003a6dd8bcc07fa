// Snapshots: the rate control, which entities a client gets, the delta
// frame choice, and a client decoding a moving scene under packet loss.
#include "tests/server/sv_net_fixture.h"

#include "core/str.h"
#include "sys/sys_net.h"

#include <arpa/inet.h>

namespace {

// Checks when the server sends a client's snapshots, which entities go into them and which older
// frame they are encoded against, then runs these together over a lossy link. The early tests call
// the server functions directly on hand-filled clients, frames and entities, so each rule can be
// checked by its numbers. The last test joins a scripted client, moves entities through server
// frames and compares each newly decoded snapshot with the server's own stored frame. All of them
// share the global server state, so cvars, client slots and local addresses changed by a test have
// to be put back.
class SnapshotTest : public ServerNetTest {
protected:
    // RateTimes and DistanceCullBounds change these cvars. Without the reset a later test would
    // run with a rate cap or with distance culling.
    void TearDown() override {
        Cvar_SetForced("sv_maxRate", "0");
        Cvar_SetForced("RMG", "0");
        ServerNetTest::TearDown();
    }

    // Entity numbers a client at the player start would get.
    std::vector<int> collect(int clientNum, float x = -128, float y = 0, float z = 40) {
        clientSnapshotFrame_t frame{};
        frame.ps.clientNum = clientNum;
        // A new counter value keeps the marks left by an earlier collection from matching.
        // Otherwise a second call, such as the one for client 4 after client 3, would take the
        // entities as already added.
        ++sv.snapshotCounter;
        static snapshotEntityList_t list;
        // The list is static and keeps its last contents, so the count must be cleared before each
        // collection.
        list.count = 0;
        const vec3_t origin = {x, y, z};
        SV_CollectVisibleEntities(origin, &frame, &list, 0);
        SV_QsortEntityStates(&list);
        return std::vector<int>(list.numbers, list.numbers + list.count);
    }

    static bool has(const std::vector<int> &list, int n) {
        return std::find(list.begin(), list.end(), n) != list.end();
    }
};

// The time is (bytes + 48) * 1000 / rate in whole milliseconds: 1448 * 1000 / 5000 = 289.6 gives
// 289, and 148 * 1000 / 5000 = 29.6 gives 29. A sv_maxRate below the client's own rate takes its
// place, so 2500 gives 148000 / 2500 = 59.
TEST_F(SnapshotTest, RateTimes) {
    serverClient_t cl{};
    cl.rate = 5000;
    EXPECT_EQ(SV_RateMsec(&cl, 1400), 289);
    EXPECT_EQ(SV_RateMsec(&cl, 100), 29);
    EXPECT_EQ(SV_RateMsec(&cl, 9000), (1500 + 48) * 1000 / 5000) << "counted up to 1500 bytes";
    Cvar_SetForced("sv_maxRate", "500");
    EXPECT_EQ(SV_RateMsec(&cl, 100), 148) << "sv_maxRate is at least 1000";
    // The call above also writes the raised minimum back into the cvar, so the stored 500 has
    // become 1000.
    EXPECT_STREQ(Cvar_TextOf("sv_maxRate"), "1000");
    Cvar_SetForced("sv_maxRate", "2500");
    EXPECT_EQ(SV_RateMsec(&cl, 100), 59);
}

// The wait is the larger of the snapshot interval and the rate time. At rate 5000, 100 bytes need
// 29 ms, so the 50 ms interval holds; 1400 bytes need 289 ms, so the rate holds and the client is
// marked as delayed. A wait of -1 puts the next time just before the current one, so the client is
// due again at the next frame.
TEST_F(SnapshotTest, NextSnapshotTimeFollowsRateAndAddress) {
    startNetMap();
    struct {
        uint8_t ip[4];
        int state;
        int bytes;
        int wait;
        int delayed;
    } const cases[] = {
        {{93, 184, 216, 34}, CS_ACTIVE, 100, 50, 0},     // below the interval: the interval
        {{93, 184, 216, 34}, CS_ACTIVE, 1400, 289, 1},   // the link is the limit
        {{192, 168, 1, 5}, CS_ACTIVE, 1400, -1, 0},      // local network: every frame
        {{93, 184, 216, 34}, CS_CONNECTED, 100, 1000, 0},  // connecting: once a second
    };
    const uint8_t local[1][4] = {{192, 168, 1, 2}};  // this machine's network
    NET_SetLocalAddresses(local, 1);
    for (const auto &c : cases) {
        serverClient_t *cl = client(0, c.state, NA_IP);
        memcpy(cl->netchan.remoteAddress.ip, c.ip, 4);
        cl->rate = 5000;
        cl->snapshotMsec = 50;
        cl->rateDelayed = 0;
        std::vector<uint8_t> bytes(size_t(c.bytes), 0);
        bitMessage_t msg;
        // The buffer has exactly one byte more than the message length set below, which is the
        // room the end operation needs.
        MSG_InitBuffer(&msg, bytes.data(), int32_t(bytes.size()));
        msg.length = c.bytes - 1;  // the end operation makes it whole
        PrintCapture quiet;
        SV_SendMessageToClient(&msg, cl);
        EXPECT_EQ(cl->nextSnapshotTime - svs.time, c.wait) << int(c.ip[0]) << " " << c.bytes;
        EXPECT_EQ(cl->rateDelayed, c.delayed) << c.bytes;
        // Every case uses slot 0, so it is freed before the next one sets it up again.
        cl->state = CS_FREE;
    }
    // The address list outlives the test, so it is emptied again for the tests that follow.
    NET_SetLocalAddresses(nullptr, 0);
}

TEST_F(SnapshotTest, EntityFilters) {
    startNetMap();
    placeEntity(200, -100, 40, 40);                             // plainly in view
    placeEntity(201, -100, 40, 40, SVF_NOCLIENT);
    // The client number is set after placeEntity has linked the entity. That is early enough, as
    // the filters read it at collection, but it could not be set before, since placeEntity clears
    // the whole struct.
    placeEntity(202, -100, 40, 40, SVF_SINGLECLIENT)->singleClient = 3;
    placeEntity(203, -100, 40, 40, SVF_NOTSINGLECLIENT)->singleClient = 3;
    placeEntity(204, 9000, 9000, 9000, SVF_BROADCAST);          // outside the world
    placeEntity(205, 9000, 9000, 9000)->clientMask[0] = 1u << 4;  // client 4 only, by mask
    placeEntity(206, 9000, 9000, 9000);                         // nowhere: nobody
    placeEntity(207, -100, 40, 40)->s.eFlags = 0x4000;
    // The wrong number goes in after placement, because placeEntity writes the right one.
    // Collection must correct it in the entity itself, not just in the list, which the check on
    // 208 below shows.
    sharedGameEntity_t *wrong = placeEntity(208, -100, 40, 40);
    wrong->s.entityNumber = 5;  // fixed up to its index
    struct {
        int entity;
        bool forClient3;
        bool forClient4;
    } const cases[] = {
        {200, true, true},   {201, false, false}, {202, true, false}, {203, false, true},
        {204, true, true},   {205, false, true},  {206, false, false}, {207, false, false},
        {208, true, true},
    };
    PrintCapture quiet;
    const std::vector<int> three = collect(3);
    const std::vector<int> four = collect(4);
    for (const auto &c : cases) {
        EXPECT_EQ(has(three, c.entity), c.forClient3) << c.entity;
        EXPECT_EQ(has(four, c.entity), c.forClient4) << c.entity;
    }
    EXPECT_EQ(wrong->s.entityNumber, 208);
    EXPECT_TRUE(std::is_sorted(three.begin(), three.end()));
    // An entity already in this snapshot (marked with the counter) is not added twice.
    sv.svEntities[200].snapshotCounter = sv.snapshotCounter + 1;
    clientSnapshotFrame_t frame{};
    frame.ps.clientNum = 3;
    // This brings the counter up to the value entity 200 was marked with, so collection takes it
    // as already added although it is in plain view.
    ++sv.snapshotCounter;
    static snapshotEntityList_t list;
    list.count = 0;
    const vec3_t origin = {-128, 0, 40};
    SV_CollectVisibleEntities(origin, &frame, &list, 0);
    EXPECT_FALSE(has(std::vector<int>(list.numbers, list.numbers + list.count), 200));
    EXPECT_GT(frame.areaBytes, 0);
}

TEST_F(SnapshotTest, DuplicatedEntityIsADropError) {
    // Static storage lets the lambda below use the list without a capture. The two 9s are kept
    // apart by the 4, so the duplicate becomes adjacent only through the sort.
    static snapshotEntityList_t list;
    list.count = 3;
    list.numbers[0] = 9;
    list.numbers[1] = 4;
    list.numbers[2] = 9;
    EXPECT_EQ(dropText([] { SV_QsortEntityStates(&list); }), "SV_QsortEntityStates: duplicated entity");
}

TEST_F(SnapshotTest, DistanceCullBounds) {
    sharedGameEntity_t ent{};
    // Extent 60 by 80: a diagonal of 100.
    auto at = [&](float centre) {
        ent.absmin[0] = centre - 30;
        ent.absmax[0] = centre + 30;
        ent.absmin[1] = -40;
        ent.absmax[1] = 40;
        ent.absmin[2] = ent.absmax[2] = 0;
        const vec3_t origin = {0, 0, 0};
        return SV_DistanceCullPasses(&ent, origin, 5000);
    };
    EXPECT_EQ(at(5099), 1);
    EXPECT_EQ(at(5100), 0);
    EXPECT_EQ(at(-5099), 1);

    // In random-mission mode the distance decides, not the visibility.
    startNetMap();
    Cvar_SetForced("RMG", "1");
    placeEntity(210, -100, 40, 40);
    placeEntity(211, 8000, 40, 40);
    PrintCapture quiet;
    const std::vector<int> got = collect(3);
    EXPECT_TRUE(has(got, 210));
    EXPECT_FALSE(has(got, 211));
}

// A base frame is usable when it is at most 28 messages old, its entities are still in the shared
// ring and the client is active. Each refusal returns null, which means a full snapshot.
TEST_F(SnapshotTest, DeltaFrameChoice) {
    startNetMap();
    serverClient_t *cl = client(0, CS_ACTIVE, NA_IP, "delta");
    cl->netchan.outgoingSequence = 100;
    svs.nextSnapshotEntities = 5000;
    // Every frame gets an entity index that is still in the ring, so the first two cases depend on
    // age alone.
    for (clientSnapshotFrame_t &f : cl->frames) {
        f.firstEntity = 4000;
    }
    // Starting from -1 shows that the call writes the count itself, both the 28 and the 0.
    int32_t count = -1;
    PrintCapture quiet;
    cl->deltaMessage = 72;
    EXPECT_EQ(SV_ChooseDeltaFrame(cl, &count), &cl->frames[72 & 31]);
    EXPECT_EQ(count, 28) << "28 messages back is still used";
    cl->deltaMessage = 71;
    EXPECT_EQ(SV_ChooseDeltaFrame(cl, &count), nullptr) << "29 back is too old";
    EXPECT_EQ(count, 0);
    cl->deltaMessage = 90;
    // An index a full ring length behind the next one to be written counts as overwritten; one
    // entry later, as set below, is still good.
    cl->frames[90 & 31].firstEntity = svs.nextSnapshotEntities - svs.numSnapshotEntities;
    EXPECT_EQ(SV_ChooseDeltaFrame(cl, &count), nullptr) << "its entities were overwritten";
    cl->frames[90 & 31].firstEntity += 1;
    EXPECT_NE(SV_ChooseDeltaFrame(cl, &count), nullptr);
    // The delta message stays at 90, which was just accepted, so the state alone causes the
    // refusal.
    cl->state = CS_PRIMED;
    EXPECT_EQ(SV_ChooseDeltaFrame(cl, &count), nullptr) << "only active clients get deltas";
    cl->state = CS_ACTIVE;
    cl->deltaMessage = -1;
    EXPECT_EQ(SV_ChooseDeltaFrame(cl, &count), nullptr);
}

// The server's frame of message `sequence` for client 0, as entity states.
std::vector<netEntityState_t> ServerFrameEntities(int32_t sequence) {
    // The frames form a ring indexed by the low bits of the sequence, so the result is right only
    // until a later message reuses the slot. The test therefore asks for a message as soon as it
    // is decoded.
    const clientSnapshotFrame_t &f = svs.clients[0].frames[sequence & (PACKET_BACKUP - 1)];
    std::vector<netEntityState_t> out;
    for (int32_t i = 0; i < f.numEntities; ++i) {
        // firstEntity counts on without wrapping, so the modulo is taken for each entity; a frame
        // may run past the end of the ring and go on at its start.
        out.push_back(svs.snapshotEntities[(f.firstEntity + i) % svs.numSnapshotEntities]);
    }
    return out;
}

TEST_F(SnapshotTest, ClientDecodesAMovingSceneUnderLoss) {
    startNetMap();
    // A fixed seed makes the same packets get lost in each run. The server's packets are dropped
    // by the fixture's own generator in pump().
    std::mt19937 lossRng(99);
    std::uniform_real_distribution<double> draw(0.0, 1.0);
    TestClient tc([&](const std::vector<uint8_t> &d) {
        // A fifth of the client's packets are lost too (never the connect steps).
        if (draw(lossRng) < 0.2 && svs.clients[0].state == CS_ACTIVE) {
            return;
        }
        DeliverToServer(LoopbackFrom(), d);
    });
    join(tc);
    ASSERT_EQ(svs.clients[0].state, CS_ACTIVE);

    constexpr int kFirst = 300;
    constexpr int kCount = 40;
    int checked = 0;
    int deltas = 0;
    int lastChecked = -1;
    int said = 0;
    // The step limit makes a stalled client fail the count after the loop instead of running
    // forever.
    for (int step = 0; checked < 200 && step < 2000; ++step) {
        // Moves, adds and removals: entity i is present in a stretch of steps
        // that depends on i, and moves every step it is.
        for (int i = 0; i < kCount; ++i) {
            const int n = kFirst + i;
            // Each entity is absent for one stretch in three. Entity 0 has stretches of 5 steps:
            // absent in steps 0 to 4, present in 5 to 14, absent again in 15 to 19. The offset and
            // the varying length keep the entities from changing together.
            const bool present = ((step + i * 7) / (5 + i % 11)) % 3 != 0;
            sharedGameEntity_t *ent = SV_GentityNum(n);
            if (!present) {
                if (ent->linked) {
                    SV_UnlinkEntity(ent);
                }
                continue;
            }
            const float x = -200.0f + float((step * 3 + i * 11) % 150) + 0.25f * float(i);
            if (!ent->linked) {
                // A returning entity is built anew from a cleared struct, so nothing from its
                // earlier stretch remains. Every fourth one is broadcast and so does not depend on
                // visibility.
                placeEntity(n, x, float(-100 + i * 5), 40, i % 4 == 0 ? SVF_BROADCAST : 0);
            }
            ent->s.origin[0] = x;
            ent->s.pos.trBase[1] = float(step) * 0.5f;
            ent->s.frame = step % 7;
            SV_LinkEntityToWorld(ent);
        }
        // Reliable commands go out on the same lossy link.
        if (step % 7 == 3 && said < 20) {
            // The twentieth line is queued at step 3 + 19 * 7 = 136. A step checks at most one
            // snapshot, so 200 checks cannot be reached before all lines are queued.
            SV_QueueServerCommand(&svs.clients[0], "print \"line %d\n\"", said++);
        }
        frame(50);
        pump(tc, 0.2);
        // When the newest snapshot was lost, the client still holds the one before it, which must
        // not be counted again.
        if (tc.current.valid && tc.current.messageNum != lastChecked) {
            lastChecked = tc.current.messageNum;
            const std::vector<netEntityState_t> expected = ServerFrameEntities(tc.current.messageNum);
            ASSERT_EQ(tc.current.entities.size(), expected.size()) << "message " << tc.current.messageNum;
            for (size_t k = 0; k < expected.size(); ++k) {
                ASSERT_EQ(memcmp(&tc.current.entities[k], &expected[k], sizeof(netEntityState_t)), 0)
                    << "message " << tc.current.messageNum << " entity " << expected[k].entityNumber;
            }
            deltas += tc.current.deltaNum > 0 ? 1 : 0;
            ++checked;
        }
        PrintCapture quiet;
        // This packet acknowledges what the client has received, which gives the server its next
        // delta base. When it is lost, the base stays at an older message.
        tc.sendPacket(1);
    }
    EXPECT_EQ(checked, 200);
    EXPECT_EQ(tc.error, "");
    EXPECT_EQ(tc.invalidSnapshots, 0);
    EXPECT_GT(deltas, 100) << "most snapshots are deltas";
    EXPECT_LT(deltas, checked) << "losses force full snapshots now and then";
    // Every command arrived once and in order, though a fifth of the messages were lost.
    ASSERT_EQ(said, 20);
    std::vector<std::string> lines;
    for (const std::string &c : tc.serverCommands) {
        // The 11 characters are the length of the compared prefix; this leaves out other commands
        // the server sent.
        if (!c.compare(0, 11, "print \"line")) {
            lines.push_back(c);
        }
    }
    // A command delivered twice would make the count too high and a lost one too low; the loop
    // below then checks the order.
    ASSERT_EQ(lines.size(), 20u);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(lines[size_t(i)], Util_TempFormat("print \"line %d\n\"", i));
    }
}

}  // namespace
