// The world sectors against a brute-force oracle: entities in a box, traces
// with the pass and owner rules and contents at a point, over a few hundred
// random boxes, capsules and turned brush models linked into the test room.
#include "server/sv_local.h"

#include "core/cmd.h"
#include "core/cvar.h"
#include "vm/vm.h"
#include "modules/test/test_game_exports.h"
#include "tests/support/console_capture.h"
#include "tests/support/server_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

// Asks the server's box, trace and point queries the same questions as plain loops over the entity
// table, so an entity the sector tree loses or repeats shows up as a mismatch. SetUp starts the
// map and widens the table; tests that need a crowd then call populate, which links entities from
// 100 up. The loops read the linked flag and absolute bounds stored in the table, so a moved
// entity must be linked again before a comparison. Random draws come from one generator with a
// fixed seed, so their order decides the scene.
class WorldSectors : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        startMap();
        // The whole entity table of the test game, so there is room for many.
        Trap(G_LOCATE_GAME_DATA, VM_Call(gvm, TGM_ENTITY, 0), MAX_GENTITIES, sizeof(sharedGameEntity_t),
             reinterpret_cast<intptr_t>(SV_GameClientNum(0)), sizeof(sharedGameClient_t));
        CM_WorldBounds(worldMins, worldMaxs);
    }
    static intptr_t Trap(intptr_t n, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5) {
        return ServerTest_GameTrap(n, a1, a2, a3, a4, a5);
    }

    // Draws from lo up to but not including hi, while pick includes both ends, so pick(0, 3) == 0
    // holds one time in four. An added draw shifts the later ones in the same test.
    float random(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

    // Entities 100.. with random places, sizes, kinds and owners.
    void populate(int count) {
        for (int n = 100; n < 100 + count; ++n) {
            sharedGameEntity_t *ent = SV_GentityNum(n);
            memset(ent, 0, sizeof *ent);
            ent->s.entityNumber = n;
            // About a quarter get an owner, which may be the entity itself or one not filled in
            // yet, since just the number is stored. The rest need ENTITYNUM_NONE written out,
            // because the zero from memset would name entity 0 as owner.
            ent->ownerNum = pick(0, 3) == 0 ? pick(100, 100 + count - 1) : ENTITYNUM_NONE;
            for (int i = 0; i < 3; ++i) {
                ent->currentOrigin[i] = random(worldMins[i], worldMaxs[i]);
            }
            // Of ten equally likely kinds, 0 is a brush model, 1 to 4 are bodies with 4 a capsule,
            // 5 to 7 are solid, and 8 and 9 are triggers. The random traces' masks leave triggers
            // out, yet box queries must find them.
            const int kind = pick(0, 9);
            if (kind == 0) {
                ent->bmodel = 1;  // the door model, maybe turned
                ent->s.modelindex = 1;
                CM_GetModelBounds(CM_InlineModel(1), ent->mins, ent->maxs);
                ent->contents = CONTENTS_SOLID;
                if (pick(0, 1)) {
                    ent->currentAngles[1] = random(0, 360);
                }
            } else {
                for (int i = 0; i < 3; ++i) {
                    ent->mins[i] = -random(1, 40);
                    ent->maxs[i] = random(1, 40);
                }
                ent->contents = kind < 5 ? CONTENTS_BODY : (kind < 8 ? CONTENTS_SOLID : CONTENTS_TRIGGER);
                if (kind == 4) {
                    ent->svFlags = SVF_CAPSULE;
                }
            }
            SV_LinkEntityToWorld(ent);
        }
        last = 100 + count;
    }

    // Boxes that merely touch count as overlapping, and a point passed as both mins and maxs
    // works. Contents and owners play no part, and the numbers come out in ascending order.
    std::vector<int32_t> bruteInBox(const float *mins, const float *maxs) {
        std::vector<int32_t> out;
        for (int32_t n = 0; n < sv.numEntities; ++n) {
            const sharedGameEntity_t *e = SV_GentityNum(n);
            if (e->linked && !(mins[0] > e->absmax[0] || mins[1] > e->absmax[1] || mins[2] > e->absmax[2] ||
                               maxs[0] < e->absmin[0] || maxs[1] < e->absmin[1] || maxs[2] < e->absmin[2])) {
                out.push_back(n);
            }
        }
        return out;
    }

    // Without the early return, a trace with no pass entity would skip the unowned entities,
    // because their ownerNum equals ENTITYNUM_NONE too. Ownership counts in both directions but
    // goes one step, not along a chain.
    static bool skipped(int32_t n, int32_t pass) {
        if (pass == ENTITYNUM_NONE) {
            return false;
        }
        return n == pass || SV_GentityNum(n)->ownerNum == pass || SV_GentityNum(pass)->ownerNum == n;
    }

    // The trace the sectors must give: the world, then every linked entity.
    struct oracle_t {
        float fraction;
        bool allSolid;
        std::vector<int32_t> nearest;  // entities (or the world) at that fraction
    };
    // Traces each candidate over the full path and keeps the smallest fraction, so the scan order
    // does not matter. Ties are collected in nearest, since a sector walk may meet equal hits in
    // another order.
    oracle_t bruteTrace(const float *start, const float *mins, const float *maxs, const float *end, int32_t pass,
                        int32_t mask, int32_t capsule) {
        collisionTrace_t world;
        CM_TraceBox(&world, start, end, mins, maxs, 0, mask, capsule);
        oracle_t o{world.fraction, world.allSolid != 0, {}};
        if (world.fraction < 1.0f) {
            o.nearest.push_back(ENTITYNUM_WORLD);
        }
        // When the world blocks the start nothing can be nearer, so entities also at 0 are left
        // out and the world stays the sole name in nearest.
        if (world.fraction == 0.0f) {
            return o;
        }
        for (int32_t n = 0; n < sv.numEntities; ++n) {
            const sharedGameEntity_t *e = SV_GentityNum(n);
            if (!e->linked || skipped(n, pass) || !(e->contents & mask)) {
                continue;
            }
            static const vec3_t zero = {0, 0, 0};
            collisionTrace_t t;
            CM_TraceBoxTransformed(&t, start, end, mins, maxs, SV_ClipHandleForEntity(e), mask, e->currentOrigin,
                                   e->bmodel ? e->currentAngles : zero, capsule);
            if (t.allSolid) {
                o.allSolid = true;
            }
            // A strictly nearer hit throws away the earlier names, the world included: with the
            // world at 0.6, an entity at 0.4 leaves {n}, and a second one at 0.4 is added beside
            // it.
            if (t.fraction < o.fraction) {
                o.fraction = t.fraction;
                o.nearest = {n};
            } else if (t.fraction == o.fraction && t.fraction < 1.0f) {
                o.nearest.push_back(n);
            }
        }
        return o;
    }

    std::mt19937 rng{20261219};
    vec3_t worldMins, worldMaxs;
    int last = 0;
};

TEST_F(WorldSectors, EntitiesInABoxMatchABruteForceScan) {
    populate(400);
    // Move some, unlink some: the sectors must follow.
    for (int n = 100; n < last; n += 7) {
        SV_GentityNum(n)->currentOrigin[0] = random(worldMins[0], worldMaxs[0]);
        SV_LinkEntityToWorld(SV_GentityNum(n));
    }
    for (int n = 103; n < last; n += 11) {
        // Some of these were also moved above, such as 114 (100 + 2 * 7 and 103 + 11), and must
        // leave their new place, not the old one.
        SV_UnlinkEntity(SV_GentityNum(n));
    }
    for (int query = 0; query < 300; ++query) {
        vec3_t mins, maxs;
        for (int i = 0; i < 3; ++i) {
            const float a = random(worldMins[i] - 50, worldMaxs[i] + 50);
            const float size = random(0, query % 10 == 0 ? 600 : 120);
            mins[i] = a;
            maxs[i] = a + size;
        }
        int32_t list[MAX_GENTITIES];
        const int32_t count = SV_EntitiesInBox(mins, maxs, list, MAX_GENTITIES);
        std::vector<int32_t> got(list, list + count);
        // The sectors give their own order, so sort to match the scan. Duplicates survive sorting,
        // so an entity reported twice still fails.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, bruteInBox(mins, maxs)) << "query " << query;
    }
    // The whole world finds every linked entity exactly once.
    int32_t list[MAX_GENTITIES];
    const int32_t all = SV_EntitiesInBox(worldMins, worldMaxs, list, MAX_GENTITIES);
    EXPECT_EQ(size_t(all), bruteInBox(worldMins, worldMaxs).size());
    // A short list stops at its maximum.
    PrintCapture quiet;
    EXPECT_EQ(SV_EntitiesInBox(worldMins, worldMaxs, list, 5), 5);
}

TEST_F(WorldSectors, TracesMatchABruteForceScanWithPassAndOwnerRules) {
    populate(300);
    int hits = 0;
    for (int query = 0; query < 400; ++query) {
        vec3_t start, end, mins, maxs;
        for (int i = 0; i < 3; ++i) {
            // The margin of 20 exceeds the largest half size of 16, so the moving box starts
            // within the world bounds; the end may fall outside.
            start[i] = random(worldMins[i] + 20, worldMaxs[i] - 20);
            end[i] = start[i] + random(-300, 300);
            const float half = query % 3 == 0 ? 0.0f : random(1, 16);
            mins[i] = -half;
            maxs[i] = half;
        }
        // The periods 2, 3, 5 and 7 used for pass, point traces, mask and capsule share no factor,
        // so each combination turns up within 210 queries.
        const int32_t pass = query % 2 ? pick(100, last - 1) : ENTITYNUM_NONE;
        const int32_t mask = query % 5 == 0 ? CONTENTS_SOLID : (CONTENTS_SOLID | CONTENTS_BODY);
        const int32_t capsule = query % 7 == 0;
        collisionTrace_t got;
        SV_TraceBox(&got, start, mins, maxs, end, pass, mask, capsule);
        const oracle_t want = bruteTrace(start, mins, maxs, end, pass, mask, capsule);
        ASSERT_EQ(got.fraction, want.fraction) << "query " << query;
        if (want.fraction < 1.0f && !want.allSolid) {
            EXPECT_NE(std::find(want.nearest.begin(), want.nearest.end(), got.entityNum), want.nearest.end())
                << "query " << query << " hit " << got.entityNum;
            hits += got.entityNum != ENTITYNUM_WORLD;
        }
        if (want.fraction == 1.0f) {
            EXPECT_EQ(got.entityNum, ENTITYNUM_NONE);
        }
    }
    EXPECT_GT(hits, 20) << "the random scene should put entities in the way";
}

TEST_F(WorldSectors, ATraceSkipsItsPassEntityWhatItOwnsAndItsOwner) {
    // Four boxes in a row along x; the trace runs through all of them.
    const int32_t pass = 200, owned = 201, owner = 202, other = 203;
    // With a half size of 8 the near faces are at x = -208, -158, -108 and -58, so from -240 the
    // trace reaches 200, 201, 202 and 203 in that order.
    const float xs[4] = {-200, -150, -100, -50};
    for (int k = 0; k < 4; ++k) {
        sharedGameEntity_t *e = SV_GentityNum(200 + k);
        memset(e, 0, sizeof *e);
        e->currentOrigin[0] = xs[k];
        e->currentOrigin[2] = 64;
        for (int i = 0; i < 3; ++i) {
            e->mins[i] = -8;
            e->maxs[i] = 8;
        }
        e->contents = CONTENTS_BODY;
        e->ownerNum = ENTITYNUM_NONE;
        SV_LinkEntityToWorld(e);
    }
    SV_GentityNum(owned)->ownerNum = pass;
    SV_GentityNum(pass)->ownerNum = owner;
    const vec3_t start = {-240, 0, 64}, end = {200, 0, 64};
    // Ownership is not followed along the chain: with 202 as pass entity, the 200 it owns is
    // skipped, but 201, owned by 200, still stops the trace.
    const struct {
        int32_t pass;
        int32_t expected;
    } cases[] = {
        {ENTITYNUM_NONE, pass},
        {pass, other},    // skips itself, what it owns and its owner
        {owned, owner},   // the owned entity skips its owner (the pass entity) only
        {owner, owned},   // the owner skips what it owns (the pass entity)
    };
    for (const auto &c : cases) {
        collisionTrace_t t;
        SV_TraceBox(&t, start, nullptr, nullptr, end, c.pass, CONTENTS_BODY, 0);
        EXPECT_EQ(t.entityNum, c.expected) << "pass " << c.pass;
    }
    collisionTrace_t t;
    SV_TraceBox(&t, start, nullptr, nullptr, end, pass, CONTENTS_SOLID, 0);
    EXPECT_NE(t.entityNum, other) << "a body is not in a solid-only mask";
}

TEST_F(WorldSectors, AShorterTableHidesEntitiesLinkedBeyondIt) {
    populate(10);
    int32_t list[MAX_GENTITIES];
    const int32_t before = SV_EntitiesInBox(worldMins, worldMaxs, list, MAX_GENTITIES);
    // Hands over the same table with a count of 100 and links nothing again, so 100 to 109 were
    // linked but now lie past the end.
    Trap(G_LOCATE_GAME_DATA, VM_Call(gvm, TGM_ENTITY, 0), 100, sizeof(sharedGameEntity_t),
         reinterpret_cast<intptr_t>(SV_GameClientNum(0)), sizeof(sharedGameClient_t));
    const int32_t after = SV_EntitiesInBox(worldMins, worldMaxs, list, MAX_GENTITIES);
    EXPECT_EQ(before - after, 10);
    for (int32_t i = 0; i < after; ++i) {
        EXPECT_LT(list[i], 100);
    }
    collisionTrace_t t;
    const vec3_t a = {-250, -120, 10}, b = {250, 120, 250};
    // A mask of -1 accepts any contents, so the mask cannot be what hides 100 to 109.
    SV_TraceBox(&t, a, nullptr, nullptr, b, ENTITYNUM_NONE, -1, 0);
    EXPECT_TRUE(t.entityNum < 100 || t.entityNum >= ENTITYNUM_WORLD);
}

TEST_F(WorldSectors, ContentsAtAPointMatchABruteForceScan) {
    populate(300);
    for (int query = 0; query < 300; ++query) {
        vec3_t p;
        for (int i = 0; i < 3; ++i) {
            p[i] = random(worldMins[i], worldMaxs[i]);
        }
        const int32_t pass = query % 2 ? pick(100, last - 1) : ENTITYNUM_NONE;
        int32_t want = CM_ContentsAtPoint(p, 0);
        for (int32_t n : bruteInBox(p, p)) {
            // Unlike a trace, this leaves out the pass entity alone; its owner and what it owns
            // still count.
            if (n == pass) {
                continue;
            }
            const sharedGameEntity_t *e = SV_GentityNum(n);
            static const vec3_t zero = {0, 0, 0};
            want |= CM_ContentsAtPointTransformed(p, SV_ClipHandleForEntity(e), e->currentOrigin,
                                                  e->bmodel ? e->currentAngles : zero);
        }
        EXPECT_EQ(SV_ContentsAtPoint(p, pass), want) << "query " << query;
    }
}

TEST_F(WorldSectors, LinkingFillsClustersAndAreasAndTheListingCountsEveryEntity) {
    // The door stands between the two areas of the test room.
    const serverEntity_t &door = sv.svEntities[65];
    EXPECT_EQ(std::min(door.areanum, door.areanum2), 0);
    EXPECT_EQ(std::max(door.areanum, door.areanum2), 1);
    EXPECT_EQ(door.numClusters, 2);
    const serverEntity_t &item = sv.svEntities[66];  // (100 50 24): area 1 only
    EXPECT_EQ(item.areanum, 1);
    EXPECT_EQ(item.areanum2, -1);
    ASSERT_EQ(item.numClusters, 1);
    EXPECT_EQ(item.clusternums[0], 1);

    populate(50);
    int32_t linked = 0;
    for (int32_t n = 0; n < sv.numEntities; ++n) {
        linked += SV_GentityNum(n)->linked;
    }
    PrintCapture capture;
    Cmd_RunLine("sectorlist");
    const std::string text = capture.take();
    int32_t listed = 0;
    size_t at = 0;
    while ((at = text.find(": ", at)) != std::string::npos) {
        // Reads the number after the colon and space, so a line such as "sector 30: 4" adds 4.
        // Moving on by 2 keeps find from matching the same place again.
        listed += atoi(text.c_str() + at + 2);
        at += 2;
    }
    EXPECT_EQ(listed, linked) << text;
    // Numbered from 0, the nodes are 1 + 2 + 4 + 8 + 16 = 31, so 30 is the last.
    EXPECT_NE(text.find("sector 30:"), std::string::npos) << "a tree of depth 4 has 31 nodes";
}

}  // namespace
