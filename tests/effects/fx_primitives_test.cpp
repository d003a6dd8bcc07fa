// Live primitives: spawning from templates against a direct evaluation,
// draw groups, channels, motion with collisions against a collision map,
// attachment, emitters, lights, flashes and the limits on live counts.
#include "tests/effects/fx_fixture.h"

#include "tools/map_writer.h"
#include "world/cm_public.h"

#include <cmath>

namespace {

// Checks what spawned effect primitives become and how they then age, move and draw. Most tests
// follow one of two routes: register effect text and play it, or fill a block of spawn values and
// call a create function directly. They then step the frame time and compare the live primitive,
// or what the fixture recorded as sent to the renderer, with numbers worked out by hand. The live
// groups, the recorder, the cvars and the random state are shared, so cases that run in a loop
// clear the groups in between. The floor fixture further down adds a real collision map for the
// tests that need contact.
class PrimitivesTest : public EffectsTest {
protected:
    // The only primitive of the only group, or null.
    template <typename T>
    static T *Only() {
        // The cast gives null when the head is of another type, so one null check in a test covers
        // both an empty scene and a wrong kind. The number of live primitives is not checked here;
        // tests that depend on it ask FX_ActiveCount as well.
        CFxDrawGroup *group = FX_FirstActiveGroup();
        return group && group->head ? dynamic_cast<T *>(group->head) : nullptr;
    }
    static effectId_t One(const std::string &name, const std::string &text) {
        const effectId_t id = Register(name, text);
        // An id of 0 means the text did not register. The check is not fatal, so the caller still
        // gets the id and the test runs on.
        EXPECT_NE(id, 0);
        return id;
    }
    static void Play(effectId_t id, float x, float y, float z) {
        const vec3_t origin = {x, y, z};
        // No axis is handed over, so such plays use the default one: forward +z, right +x, up +y.
        // The expected positions and velocities in the tests below depend on that mapping.
        fxScheduler.PlayEffectAt(id, origin, -1, -1);
    }
};

// Played at (1, 2, 3), the keys "origin 10 20 30" put 10 along forward (+z), 20 along right (+x)
// and 30 along up (+y), which gives (21, 32, 13). With cheapOrgCalc the offset is added in world
// axes and the mapping is bypassed.
TEST_F(PrimitivesTest, OffsetsGoAlongTheAxisOrTheWorld) {
    struct {
        const char *keys;
        float x, y, z;
    } cases[] = {
        {"", 0, 0, 0},
        {"\torigin 0 0 10\n", 0, 10, 0},  // x along forward (+z), y along right (+x), z along up (+y)
        {"\torigin 10 20 30\n", 20, 30, 10},
        {"\torigin 0 0 10\n\tspawnFlags cheapOrgCalc\n", 0, 0, 10},
    };
    int n = 0;
    for (const auto &c : cases) {
        // Without this the particle of the previous case would still be alive, and Only could
        // return that one instead.
        FX_ClearAll(true);
        Play(One("offset" + std::to_string(n++), std::string("particle\n{\n\tlife 100\n") + c.keys + "}\n"), 1, 2,
             3);
        const CFxParticle *p = Only<CFxParticle>();
        ASSERT_NE(p, nullptr) << c.keys;
        EXPECT_FLOAT_EQ(p->origin[0], 1 + c.x) << c.keys;
        EXPECT_FLOAT_EQ(p->origin[1], 2 + c.y) << c.keys;
        EXPECT_FLOAT_EQ(p->origin[2], 3 + c.z) << c.keys;
    }
}

// Worked draws: life 100 to 200 gives 125, gravity -100 to -200 gives -125, particle size 4 to 8
// gives 5, light size 100 to 300 gives 150 and cylinder length 20 to 60 gives 30. A key with a
// single value has nothing to draw and comes out unchanged.
TEST_F(PrimitivesTest, EachKindTakesItsDrawnValues) {
    // With every table value 0.25 each range draw is min + 0.25 (max - min).
    SetTable(0.25f);
    const effectId_t id = One("kinds",
                              "particle\n{\n\tlife 100 200\n\tvelocity 0 0 0 40 80 120\n\tspawnFlags absoluteVel\n"
                              "\tgravity -100 -200\n\tshaders gfx/a\n"
                              "\trgb\n\t{\n\t\tstart 0 0 0 1 1 1\n\t\tend 1 0.5 0\n\t}\n"
                              "\tsize\n\t{\n\t\tstart 4 8\n\t\tend 12\n\t}\n}\n"
                              "line\n{\n\tlife 50\n\torigin2 0 0 0 100 0 0\n\tspawnFlags cheapOrg2Calc\n"
                              "\tshaders gfx/b\n}\n"
                              "light\n{\n\tlife 50\n\trgb\n\t{\n\t\tstart 2 3 4\n\t}\n"
                              "\tsize\n\t{\n\t\tstart 100 300\n\t}\n}\n"
                              "cylinder\n{\n\tlife 50\n\tshaders gfx/c\n\tlength\n\t{\n\t\tstart 20 60\n\t}\n"
                              "\tsize2\n\t{\n\t\tstart 3\n\t}\n}\n");
    Play(id, 10, 20, 30);
    ASSERT_EQ(FX_ActiveCount(), 4);
    int seen = 0;
    // The primitives use different shaders and so do not share one group; the walk has to go
    // through the groups as well as the members.
    for (CFxDrawGroup *g = FX_FirstActiveGroup(); g; g = g->next) {
        for (CFxPrimitive *p = g->head; p; p = p->next) {
            ++seen;
            // Lines and cylinders also cast to CFxParticle, so the cast alone would catch them
            // here. The render type tells the plain sprite from its derived kinds.
            if (auto *particle = dynamic_cast<CFxParticle *>(p); particle && p->render.reType == RT_SPRITE) {
                EXPECT_FLOAT_EQ(particle->velocity[0], 10.0f);
                EXPECT_FLOAT_EQ(particle->velocity[1], 20.0f);
                EXPECT_FLOAT_EQ(particle->velocity[2], 30.0f);
                EXPECT_FLOAT_EQ(particle->acceleration[2], -125.0f);
                EXPECT_FLOAT_EQ(particle->rgbStart[0], 0.25f);
                EXPECT_FLOAT_EQ(particle->rgbEnd[1], 0.5f);
                EXPECT_FLOAT_EQ(particle->sizeStart, 5.0f);
                EXPECT_EQ(p->endTime - p->startTime, 125);
                EXPECT_EQ(p->render.overrideShader, fxRec.shaders["gfx/a"]);
            } else if (auto *line = dynamic_cast<CFxLine *>(p); line && p->render.reType == RT_LINE) {
                // The second point's x is drawn between 0 and 100 and becomes 25. cheapOrg2Calc
                // adds it in world axes to the play's origin of 10.
                EXPECT_FLOAT_EQ(line->secondPoint[0], 10 + 25.0f);
                EXPECT_FLOAT_EQ(line->secondPoint[1], 20.0f);
                EXPECT_FLOAT_EQ(line->render.texCoordShift[0], 1.0f);
            } else if (auto *light = dynamic_cast<CFxLight *>(p)) {
                EXPECT_FLOAT_EQ(light->sizeStart, 150.0f);
                EXPECT_FLOAT_EQ(light->rgbStart[2], 4.0f);
            } else if (auto *cylinder = dynamic_cast<CFxCylinder *>(p)) {
                EXPECT_FLOAT_EQ(cylinder->lengthStart, 30.0f);
                EXPECT_FLOAT_EQ(cylinder->size2Start, 3.0f);
                EXPECT_FLOAT_EQ(cylinder->render.axis[0][2], 1.0f);  // the play's forward
            } else {
                ADD_FAILURE() << "unexpected kind " << p->render.reType;
            }
        }
    }
    EXPECT_EQ(seen, 4);
}

// With the flag, one fraction f serves the three channels and both ends: start is f times (1, 2,
// 4) and end is f times 8. The table is filled with neighbouring values that differ, so separate
// table draws per channel would break these ratios.
TEST_F(PrimitivesTest, ComponentInterpolationDrawsOneFractionForAllColours) {
    util_randomTable.cursor = 0;
    for (int i = 0; i < RANDOM_TABLE_SIZE; ++i) {
        util_randomTable.values[i] = float(i % 7) / 7.0f;  // independent draws differ
    }
    // The seed is saved before the effect is registered and played, then put back to repeat the
    // draw. This works only while the colour fraction is the first number taken from the shared
    // generator; an earlier draw anywhere in the spawn would shift the sequence and fail the test.
    const uint32_t seed = Util_RandomSeed();
    Play(One("together", "particle\n{\n\tlife 100\n\tspawnFlags rgbComponentInterpolation\n"
                         "\trgb\n\t{\n\t\tstart 0 0 0 1 2 4\n\t\tend 0 0 0 8 8 8\n\t}\n}\n"),
         0, 0, 0);
    Util_SetRandomSeed(seed);
    const float f = Util_RandomFloatRange(0.0f, 1.0f);
    const CFxParticle *p = Only<CFxParticle>();
    ASSERT_NE(p, nullptr);
    EXPECT_FLOAT_EQ(p->rgbStart[0], f);
    EXPECT_FLOAT_EQ(p->rgbStart[1], 2 * f);
    EXPECT_FLOAT_EQ(p->rgbStart[2], 4 * f);
    EXPECT_FLOAT_EQ(p->rgbEnd[0], 8 * f);
}

TEST_F(PrimitivesTest, ALateSpawnHasAlreadyMoved) {
    const effectId_t id = One("late", "particle\n{\n\tlife 1000\n\tdelay 500\n\tvelocity 0 0 100\n"
                                      "\tspawnFlags absoluteVel\n}\n");
    Play(id, 0, 0, 0);
    Frame(fxHost.time + 1000);  // 500 ms late
    const CFxParticle *p = Only<CFxParticle>();
    ASSERT_NE(p, nullptr);
    // 500 ms late: (0.125 + 0.5) x 100 above the spawn point.
    EXPECT_FLOAT_EQ(p->origin[2], 62.5f);
}

// Of the four primitives only the particle is made for an attached play. The play sets the
// record's valid field to 1, and the particle then takes its place from the record: origin (0, 0,
// 50) plus 10 along direction +x gives (10, 0, 50).
TEST_F(PrimitivesTest, AttachedPlaysMakeOnlyTheAttachedKinds) {
    fxReferenceRecord_t record{};
    record.direction[0] = 1.0f;
    record.origin[2] = 50.0f;
    const effectId_t id = One("attached", "line\n{\n\tlife 100\n}\ncylinder\n{\n\tlife 100\n}\n"
                                          "light\n{\n\tlife 100\n}\n"
                                          "particle\n{\n\tlife 100\n\torigin 10 0 0\n}\n");
    // The record travels as a plain integer address and is read again in later frames, so it has
    // to outlive the attached particle. Here it stays on the stack until the groups are cleared.
    fxScheduler.PlayEffectAttached(id, reinterpret_cast<intptr_t>(&record), -1, -1);
    ASSERT_EQ(FX_ActiveCount(), 1);
    EXPECT_EQ(record.valid, 1);
    Frame(fxHost.time + 16);
    const CFxParticle *p = Only<CFxParticle>();
    ASSERT_NE(p, nullptr);
    EXPECT_FLOAT_EQ(p->origin[0], 10.0f);  // the offset along the record's direction
    EXPECT_FLOAT_EQ(p->origin[2], 50.0f);
    // The module lets the record go: the particle dies and says so.
    record.valid = 0;
    Frame(fxHost.time + 16);
    EXPECT_EQ(FX_ActiveCount(), 0);
    // The second half covers the opposite direction: the effects side ends the attachment.
    // Clearing the groups has to reset valid to 0, or the owner of the record would believe it was
    // still in use.
    record.valid = 1;
    fxScheduler.PlayEffectAttached(id, reinterpret_cast<intptr_t>(&record), -1, -1);
    FX_ClearAll(false);
    EXPECT_EQ(record.valid, 0);
}

TEST_F(PrimitivesTest, GroupsSplitByShaderAndDepthHack) {
    Play(One("two", "particle\n{\n\tlife 100\n\tshaders gfx/a\n}\n"
                    "particle\n{\n\tlife 100\n\tshaders gfx/a\n\tflags depthHack\n}\n"
                    "particle\n{\n\tlife 100\n\tshaders gfx/a\n}\n"),
         50, 0, 0);
    // The first and third particles share a group; the second has the same shader but needs
    // depthHack, and so gets its own.
    EXPECT_EQ(FX_ActiveGroupCount(), 2);
    FX_RunFrame();
    // Each group: its entity (a mini-entity group with the first primitive's
    // shader), its members, then the close.
    ASSERT_EQ(fxRec.entities.size(), 2u);
    for (const renderEntity_t &e : fxRec.entities) {
        EXPECT_EQ(e.reType, RT_ENT_CHAIN);
        EXPECT_EQ(e.overrideShader, fxRec.shaders["gfx/a"]);
    }
    // The order of the two groups is left open, so the flags are combined instead of expecting the
    // depth hack on a particular entity.
    EXPECT_EQ((fxRec.entities[0].renderFlags | fxRec.entities[1].renderFlags) & RF_DEPTHHACK, RF_DEPTHHACK);
    ASSERT_EQ(fxRec.minis.size(), 5u);
    // A close has type -1. With the pair first the types run sprite, sprite, -1, sprite, -1; with
    // the single first they run sprite, -1, sprite, sprite, -1. In both orders entries 1, 2 and 4
    // hold one sprite and two closes, so the sum is RT_SPRITE - 2.
    EXPECT_EQ(fxRec.minis[2].reType + fxRec.minis[4].reType + fxRec.minis[1].reType, RT_SPRITE - 2);
    EXPECT_EQ(FX_DrawnCount(), 3);
}

// Each new shader value takes a draw group of its own until none is left. The next new key is
// refused with null, while shader 7 already has a group and can still take a second member, hence
// the total of one more than the group limit.
TEST_F(PrimitivesTest, AFullPoolRefusesNewKeysOnly) {
    fxSpawnValues_t v = FX_DefaultSpawnValues();
    v.life = 1000;
    for (int key = 1; key <= FX_MAX_DRAW_GROUPS; ++key) {
        v.shader = key;
        ASSERT_NE(FX_CreateParticle(v), nullptr) << key;
    }
    v.shader = FX_MAX_DRAW_GROUPS + 1;
    EXPECT_EQ(FX_CreateParticle(v), nullptr);
    v.shader = 7;
    EXPECT_NE(FX_CreateParticle(v), nullptr);
    EXPECT_EQ(FX_ActiveCount(), FX_MAX_DRAW_GROUPS + 1);
}

TEST_F(PrimitivesTest, LifeEndsAfterTheKillTimeAndTheEmptyGroupGoesAFrameLater) {
    fxSpawnValues_t v = FX_DefaultSpawnValues();
    v.life = 1;
    v.shader = 3;
    ASSERT_NE(FX_CreateParticle(v), nullptr);
    const int32_t t0 = fxHost.time;
    Frame(t0 + 1);  // kill time equals the host time: updated once more
    EXPECT_EQ(FX_ActiveCount(), 1);
    EXPECT_EQ(FX_DrawnCount(), 1);
    // The particle's kill time is t0 + 1. This is the first frame whose time is past it, and so
    // the first that removes the particle.
    Frame(t0 + 2);
    EXPECT_EQ(FX_ActiveCount(), 0);
    EXPECT_EQ(FX_ActiveGroupCount(), 1) << "an emptied group stays until the next frame";
    Frame(t0 + 3);
    EXPECT_EQ(FX_ActiveGroupCount(), 0);
}

// Both halves set the same frame time and make the same call; only fx_freeze differs. The second
// half shows that the arguments were good and that the freeze alone held back the line.
TEST_F(PrimitivesTest, NothingIsCreatedWhileFrozen) {
    Cvar_SetForced("fx_freeze", "1");
    FX_SetFrameTime(fxHost.time + 16);
    const vec3_t a = {0, 0, 0}, b = {10, 0, 0}, white = {1, 1, 1};
    FX_CreateLineDirect(a, b, 1, 1, 0, 1, 1, 0, white, white, 0, 100, 1, 0);
    EXPECT_EQ(FX_ActiveCount(), 0);
    Cvar_SetForced("fx_freeze", "0");
    FX_SetFrameTime(fxHost.time + 16);
    FX_CreateLineDirect(a, b, 1, 1, 0, 1, 1, 0, white, white, 0, 100, 1, 0);
    const CFxLine *line = Only<CFxLine>();
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->materialImpact, 0);
    EXPECT_EQ(line->extra, -1);
    EXPECT_FLOAT_EQ(line->secondPoint[0], 10.0f);
}

// The parameter is a percentage of the life: 50 of 1000 ms is 500 ms. At 750 ms nonlinear is 250
// of 500 ms into its fall, so 0.5, while clamp has been at zero since 500 ms. Linear with clamp
// averages the two: (0.75 + 0.5) / 2 = 0.625 at the quarter, then (0.25 + 0) / 2 = 0.125.
TEST_F(PrimitivesTest, ChannelsFollowTheirModes) {
    // life 1000 from t0; checked at t0 + 250 (a quarter) and t0 + 750.
    struct {
        const char *flags;
        float parm;
        float quarter, threeQuarters;  // alpha at those times, start 1 end 0
    } cases[] = {
        {"", 0, 1.0f, 1.0f},                   // no mode: the start value
        {"linear", 0, 0.75f, 0.25f},
        {"nonlinear", 50, 1.0f, 0.5f},         // flat until half the life, then linear to the end
        {"clamp", 50, 0.5f, 0.0f},             // from the start down to zero at half the life
        {"linear clamp", 50, 0.625f, 0.125f},  // the mean of both
    };
    for (const auto &c : cases) {
        fxSpawnValues_t v = FX_DefaultSpawnValues();
        v.life = 1000;
        v.alphaStart = 1.0f;
        v.alphaEnd = 0.0f;
        v.alphaParm = c.parm;
        // FX_USE_ALPHA keeps the channel in the alpha byte, where the test reads it. Without the
        // flag it would dim the colour bytes, as the next test shows.
        v.flags = uint32_t(CPrimitiveTemplate::ReadInterpolationFlags(c.flags)) | FX_USE_ALPHA;
        v.shader = 1;
        CFxParticle *p = FX_CreateParticle(v);
        ASSERT_NE(p, nullptr);
        const int32_t t0 = fxHost.time;
        FX_SetFrameTime(t0 + 250);
        p->UpdateAlpha();
        // A difference of one step is allowed for rounding: 0.75 x 255 is 191.25, truncated to
        // 191, and 190 to 192 pass.
        EXPECT_NEAR(p->render.colourRGBA[3], std::trunc(c.quarter * 255), 1) << c.flags;
        FX_SetFrameTime(t0 + 750);
        p->UpdateAlpha();
        EXPECT_NEAR(p->render.colourRGBA[3], std::trunc(c.threeQuarters * 255), 1) << c.flags;
        FX_ClearAll(false);
    }
}

// Alpha 0.5 becomes 127 and scales the colour in integer steps: red 255 x 127 / 256 is 126, and
// green, stored as 128, gives 63. The alpha byte itself stays at 255, because the fade has already
// gone into the colour.
TEST_F(PrimitivesTest, WithoutUseAlphaTheColourIsDimmed) {
    fxSpawnValues_t v = FX_DefaultSpawnValues();
    v.life = 1000;
    v.alphaStart = 0.5f;
    v.rgbStart[0] = 1.0f;
    v.rgbStart[1] = 0.5f;
    v.rgbStart[2] = 0.0f;
    CFxParticle *p = FX_CreateParticle(v);
    ASSERT_NE(p, nullptr);
    p->UpdateRgb();
    p->UpdateAlpha();
    EXPECT_EQ(p->render.colourRGBA[0], 255 * 127 / 256);
    EXPECT_EQ(p->render.colourRGBA[1], 128 * 127 / 256);
    EXPECT_EQ(p->render.colourRGBA[3], 255);
}

// A floor of the collision map: a solid slab whose top is z = 0.
class FloorTest : public PrimitivesTest {
protected:
    void SetUp() override {
        PrimitivesTest::SetUp();
        mapDesc_t d;
        d.shaders.push_back({"textures/solid", 0, CONTENTS_SOLID});
        d.brushes.push_back(MapBox(-512, -512, -64, 512, 512, 0));
        const mapBuilt_t map = MapWrite(d);
        CM_LoadMapFromMemory("maps/fxfloor.bsp", map.bytes.data(), int32_t(map.bytes.size()), 0, nullptr);
        Cvar_SetForced("RMG", "0");
        // Arguments and trace results pass through the shared buffer. The lambda captures nothing
        // and reaches the buffer through the global recorder.
        fxRec.module = [](int32_t command, intptr_t) -> intptr_t {
            int32_t *b = fxRec.sharedBuffer;
            if (command == CG_POINT_CONTENTS) {
                vec3_t point;
                // The buffer is made of 32-bit integers that carry float bits, so the vectors are
                // copied bytewise; assigning element by element would convert the integers to
                // floats by value.
                memcpy(point, b + CG_SHARED_POINT, sizeof point);
                return CM_ContentsAtPoint(point, 0);
            }
            if (command == CG_TRACE) {
                vec3_t start, mins, maxs, end;
                memcpy(start, b + CG_SHARED_TRACE_START, sizeof start);
                memcpy(mins, b + CG_SHARED_TRACE_MINS, sizeof mins);
                memcpy(maxs, b + CG_SHARED_TRACE_MAXS, sizeof maxs);
                memcpy(end, b + CG_SHARED_TRACE_END, sizeof end);
                collisionTrace_t trace;
                CM_TraceBox(&trace, start, end, mins, maxs, 0, b[CG_SHARED_TRACE_MASK], 0);
                // The result is written from the start of the same buffer that brought the
                // arguments. They must all be read before this copy, since it may overwrite them.
                memcpy(b, &trace, sizeof trace);
            }
            // A trace answers through the buffer and only the contents query through the return
            // value. Commands not handled above also get 0.
            return 0;
        };
    }
};

// At the floor the speed is multiplied by the bounce of 0.5. Height goes with the square of speed,
// so the first rebound reaches a quarter of the 99 unit drop: 24.75 above the rest height of 1, or
// 25.75.
TEST_F(FloorTest, ADroppedParticleBouncesToItsHeightAndComesToRest) {
    fxSpawnValues_t v = FX_DefaultSpawnValues();
    v.life = 100000;
    v.origin[2] = 100.0f;
    v.acceleration[2] = -800.0f;
    v.bounce = 0.5f;
    v.flags = FX_USE_PHYSICS;
    CFxParticle *p = FX_CreateParticle(v);
    ASSERT_NE(p, nullptr);
    int32_t t = fxHost.time;
    bool hit = false;
    float peak = 0.0f;
    // The loop stops when the particle loses its physics flag, which is how coming to rest shows.
    // At 5 ms a frame, 2000 frames are 10 seconds, well inside the life of 100 seconds, so the
    // pointer stays valid throughout.
    for (int frame = 0; frame < 2000 && (p->flags & FX_USE_PHYSICS); ++frame) {
        Frame(t += 5);
        // Gravity only pulls down, so the first upward velocity can only come from a hit.
        if (!hit && p->velocity[2] > 0.0f) {
            hit = true;
            EXPECT_FLOAT_EQ(p->bounce, 0.25f) << "the bounce halves at each hit";
        }
        // The top of the first rebound is the first frame after the hit with no upward speed left.
        // The test on peak keeps later, lower rebounds from replacing it.
        if (hit && peak == 0.0f && p->velocity[2] <= 0.0f) {
            peak = p->origin[2];
        }
    }
    ASSERT_TRUE(hit);
    // The speed at the floor times 0.5 rises a quarter of the drop; the
    // particle rests one unit off the surface.
    EXPECT_NEAR(peak, 1.0f + 0.25f * 99.0f, 1.0f);
    EXPECT_FALSE(p->flags & FX_USE_PHYSICS) << "it came to rest";
    EXPECT_FLOAT_EQ(p->velocity[2], 0.0f);
    // One unit off the surface the trace stopped at (just above the floor).
    EXPECT_NEAR(p->origin[2], 1.0f, 0.25f);
    const float rest = p->origin[2];
    Frame(t += 100);
    EXPECT_FLOAT_EQ(p->origin[2], rest);
}

// The falling particle covers 500 x 0.016 = 8 units in a frame, more than its height of 5, and
// dies on the floor without a decal. The other hangs still at 50 and runs out its 50 ms within the
// 160 ms stepped, so its death effect leaves one decal.
TEST_F(FloorTest, ImpactKillsSkipTheDeathEffectAgeDoesNot) {
    const effectId_t death = Register("deathmark", "decal\n{\n}\n");
    for (bool falls : {true, false}) {
        fxRec.decals.clear();
        fxSpawnValues_t v = FX_DefaultSpawnValues();
        // The long life rules out age as the cause of death in the falling case; otherwise a decal
        // could appear for the wrong reason.
        v.life = falls ? 100000 : 50;
        v.origin[2] = falls ? 5.0f : 50.0f;
        v.velocity[2] = falls ? -500.0f : 0.0f;
        v.flags = FX_USE_PHYSICS | FX_IMPACT_KILLS | FX_DEATH_FX;
        v.deathEffect = death;
        ASSERT_NE(FX_CreateParticle(v), nullptr);
        int32_t t = fxHost.time;
        for (int frame = 0; frame < 10; ++frame) {
            Frame(t += 16);
        }
        EXPECT_EQ(FX_ActiveCount(), 0) << falls;
        EXPECT_EQ(fxRec.decals.size(), falls ? 0u : 1u) << falls;
    }
}

TEST_F(FloorTest, SecondPointsByTraceAndEmptyMedia) {
    Play(One("traced", "line\n{\n\tlife 10\n\tspawnFlags org2fromTrace\n}\n"
                       "decal\n{\n}\n"),
         5, 0, 10);
    const CFxLine *line = Only<CFxLine>();
    ASSERT_NE(line, nullptr);
    // Nothing in the way: 16384 along forward (+z).
    EXPECT_FLOAT_EQ(line->secondPoint[2], 10.0f + 16384.0f);
    // The trace starts at z = 10 and runs upwards, away from the floor, so it ends at its full
    // length with x unchanged.
    EXPECT_FLOAT_EQ(line->secondPoint[0], 5.0f);
    ASSERT_EQ(fxRec.decals.size(), 1u);
    // A decal that names no shaders is still drawn, with shader handle 0.
    EXPECT_EQ(fxRec.decals[0].shader, 0);
}

TEST_F(PrimitivesTest, WindChangesNothingInTheMotion) {
    // Wind is carried by the template but moves nothing: the particle follows
    // velocity and acceleration alone.
    Play(One("windy", "particle\n{\n\tlife 10000\n\twind 500\n\tspawnFlags absoluteVel absoluteAccel "
                      "affectedByWind\n\tvelocity 10 0 0\n\tacceleration 0 20 0\n}\n"),
         0, 0, 0);
    CFxParticle *p = Only<CFxParticle>();
    ASSERT_NE(p, nullptr);
    int32_t t = fxHost.time;
    float x = 0, y = 0, vy = 0;
    for (int frame = 0; frame < 50; ++frame) {
        Frame(t += 20);
        // Velocity is stepped before position, and the order shows in the result: after 50 frames
        // of 20 ms y is 10.2, whereas moving first would give 9.8. The tolerance of 0.001 tells
        // the two apart.
        vy += 20.0f * 0.02f;
        x += 10.0f * 0.02f;
        y += vy * 0.02f;
    }
    EXPECT_NEAR(p->origin[0], x, 1e-3f);
    EXPECT_NEAR(p->origin[1], y, 1e-3f);
    EXPECT_FLOAT_EQ(p->origin[2], 0.0f);
}

// With FX_PLAYER_VIEW the particle lives in screen units and starts at a place within the screen's
// width. At 1000 units a second it moves 16 in a frame, so about 40 frames take it past 639 from
// the left edge; 80 frames are 1.28 seconds, far short of its 10 second life.
TEST_F(PrimitivesTest, ScreenParticlesDieOffTheScreenAndQueueSprites) {
    fxSpawnValues_t v = FX_DefaultSpawnValues();
    v.life = 10000;
    v.flags = FX_PLAYER_VIEW;
    v.velocity[0] = 1000.0f;
    CFxParticle *p = FX_CreateParticle(v);
    ASSERT_NE(p, nullptr);
    EXPECT_GE(p->origin[0], 0.0f);
    EXPECT_LE(p->origin[0], 639.0f);
    FX_RunFrame();
    EXPECT_EQ(fxScheduler.ScreenSpriteCount(), 1);
    int32_t t = fxHost.time;
    for (int frame = 0; frame < 80 && FX_ActiveCount(); ++frame) {
        Frame(t += 16);
    }
    EXPECT_EQ(FX_ActiveCount(), 0) << "it drifted past x = 639";
}

// The tail's far end lies its length behind the origin, against the direction of motion. With no
// velocity there is no direction, and the far end falls on the origin itself.
TEST_F(PrimitivesTest, ATailThatDoesNotMoveHasNoLength) {
    fxSpawnValues_t v = FX_DefaultSpawnValues();
    v.life = 1000;
    v.lengthStart = v.lengthEnd = 30.0f;
    v.origin[0] = 40.0f;
    CFxTail *tail = FX_CreateTail(v);
    ASSERT_NE(tail, nullptr);
    Frame(fxHost.time + 16);
    EXPECT_FLOAT_EQ(tail->render.secondOrigin[0], 40.0f);
    v.velocity[0] = 100.0f;
    CFxTail *moving = FX_CreateTail(v);
    Frame(fxHost.time + 16);
    // The end is compared with the tail's current origin rather than with 40, because the frame
    // has already moved it.
    EXPECT_NEAR(moving->render.secondOrigin[0], moving->origin[0] - 30.0f, 1e-3f);
}

// On a bolt the physics and box flags do not mean collision: together they turn into the forked
// and growing render flags. Spare axis slots carry the rest to the renderer: the bounce value, the
// life of 300 ms and the end time.
TEST_F(PrimitivesTest, ElectricityGrowsUntilItsEndTime) {
    fxSpawnValues_t v = FX_DefaultSpawnValues();
    v.life = 300;
    v.flags = FX_USE_PHYSICS | FX_USE_BBOX;
    v.bounce = 0.7f;
    v.secondPoint[0] = 2000.0f;
    CFxElectricity *bolt = FX_CreateElectricity(v);
    ASSERT_NE(bolt, nullptr);
    EXPECT_FLOAT_EQ(bolt->render.axis[0][2], float(bolt->endTime));
    EXPECT_EQ(bolt->render.renderFlags, RF_FORKED | RF_GROW);
    FX_RunFrame();
    ASSERT_FALSE(fxRec.minis.empty());
    EXPECT_FLOAT_EQ(fxRec.minis[0].axis[0][0], 0.7f);
    EXPECT_FLOAT_EQ(fxRec.minis[0].axis[0][1], 300.0f);
}

TEST_F(PrimitivesTest, EmittersSpinDownAtRestAndEmitAlongTheirPath) {
    const effectId_t mark = Register("emitted", "decal\n{\n}\n");
    fxSpawnValues_t v = FX_DefaultSpawnValues();
    v.life = 10000;
    v.angleDelta[1] = 100.0f;
    v.density = 10.0f;
    v.flags = FX_EMIT_FX;
    v.emitEffect = mark;
    CFxEmitter *e = FX_CreateEmitter(v);
    ASSERT_NE(e, nullptr);
    Frame(fxHost.time + 16);
    EXPECT_FLOAT_EQ(e->angleDelta[1], 70.0f) << "30% of its spin lost at rest";
    EXPECT_EQ(fxRec.decals.size(), 0u) << "no motion, no emission";
    // The resting emitter has to go first, or the count below would cover two emitters.
    FX_ClearAll(false);

    // Moving with density 0 and variance 0: one emission per 12 ms step.
    fxRec.decals.clear();
    v.velocity[0] = 100.0f;
    v.density = v.variance = 0.0f;
    e = FX_CreateEmitter(v);
    ASSERT_NE(e, nullptr);
    const int32_t t0 = fxHost.time;
    Frame(t0 + 48);
    EXPECT_EQ(fxRec.decals.size(), 5u);  // steps at t0, +12, +24, +36 and +48
}

// At one emission per 12 ms, ten minutes would make about 50000 decals in a single frame. The life
// is longer than the pause, so it is the limit on catching up that keeps the number down, not the
// emitter's death.
TEST_F(PrimitivesTest, EmissionAfterALongPauseIsBounded) {
    const effectId_t mark = Register("burst", "decal\n{\n}\n");
    fxSpawnValues_t v = FX_DefaultSpawnValues();
    v.life = 1000000;
    v.velocity[0] = 100.0f;
    v.flags = FX_EMIT_FX;
    v.emitEffect = mark;
    v.density = v.variance = 0.0f;
    ASSERT_NE(FX_CreateEmitter(v), nullptr);
    Frame(fxHost.time + 600000);  // ten minutes away
    EXPECT_LE(fxRec.decals.size(), 18u);
}

// Light colours above 1 must reach the renderer unclamped. The recorded array holds position,
// radius and colour, in that order.
TEST_F(PrimitivesTest, LightsMayOutshineOne) {
    Play(One("bright", "light\n{\n\tlife 100\n\trgb\n\t{\n\t\tstart 2 1.5 3\n\t}\n"
                       "\tsize\n\t{\n\t\tstart 200\n\t}\n}\n"),
         7, 8, 9);
    FX_RunFrame();
    ASSERT_EQ(fxRec.lights.size(), 1u);
    EXPECT_EQ(fxRec.lights[0], (std::array<float, 7>{7, 8, 9, 200, 2, 1.5f, 3}));
}

// Brightness falls with the square of the distance and reaches zero at 900 units, whose square is
// 810000. At 50 ahead the factor is about 0.997; at 50 behind, the facing term is -1 + 1.1 = 0.1,
// which leaves about 0.0997; at 1000 nothing is left.
TEST_F(PrimitivesTest, FlashesTakeTheirBrightnessFromTheirPlace) {
    struct {
        float x;
        float k;  // factor on the colours
    } cases[] = {
        {50, 1.0f * (1 - 50 * 50 / 810000.0f)},
        {1000, 0.0f},
        {-50, (-1.0f + 1.1f) * (1 - 50 * 50 / 810000.0f)},  // behind but near
    };
    for (const auto &c : cases) {
        fxSpawnValues_t v = FX_DefaultSpawnValues();
        v.life = 100;
        v.origin[0] = c.x;
        CFxFlash *f = FX_CreateFlash(v);
        ASSERT_NE(f, nullptr);
        EXPECT_NEAR(f->rgbStart[0], c.k, 1e-4f) << c.x;
        FX_ClearAll(false);
    }
    // A full-view flash sits in front of the viewer.
    fxSpawnValues_t v = FX_DefaultSpawnValues();
    v.life = 100;
    v.origin[0] = 50;
    ASSERT_NE(FX_CreateFlash(v), nullptr);
    FX_RunFrame();
    ASSERT_GE(fxRec.minis.size(), 1u);
    // The flash was created at x = 50 but is drawn at 12, with radius 11: its world place sets
    // only the brightness, not where it is drawn.
    EXPECT_FLOAT_EQ(fxRec.minis[0].origin[0], 12.0f);
    EXPECT_FLOAT_EQ(fxRec.minis[0].radius, 11.0f);
    FX_ClearAll(false);
    // A localized flash behind the viewer keeps its screen place.
    v.origin[0] = -500;
    v.flags = FX_PLAYER_VIEW;
    CFxFlash *behind = FX_CreateFlash(v);
    ASSERT_NE(behind, nullptr);
    EXPECT_EQ(behind->screenX, 0.0f);
    EXPECT_EQ(behind->screenY, 0.0f);
    // One in front lands where the view puts it (the view looks down +x).
    FX_ClearAll(false);
    v.origin[0] = 500;
    v.origin[1] = 0;
    CFxFlash *ahead = FX_CreateFlash(v);
    ASSERT_NE(ahead, nullptr);
    // A point straight ahead of the viewer projects to the middle of the 640 by 480 screen.
    EXPECT_FLOAT_EQ(ahead->screenX, 320.0f);
    EXPECT_FLOAT_EQ(ahead->screenY, 240.0f);
    Frame(fxHost.time + 16);
    EXPECT_EQ(FX_ActiveCount(), 1) << "a localized flash is not held to the screen bounds by its world place";
    EXPECT_EQ(fxScheduler.ScreenSpriteCount(), 1);
}

TEST_F(PrimitivesTest, PolygonsTakeThreeToFivePoints) {
    // Six points are laid out so that the refused call with a count of 6 still stays inside the
    // array.
    const vec3_t points[6] = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {5, 15, 0}, {0, 20, 0}};
    fxSpawnValues_t v = FX_DefaultSpawnValues();
    v.life = 100;
    v.shader = 4;
    const vec3_t rates = {0, 0, 0};
    EXPECT_EQ(FX_CreatePoly(points, nullptr, 2, v, rates, 0), nullptr);
    EXPECT_EQ(FX_CreatePoly(points, nullptr, 6, v, rates, 0), nullptr);
    CFxPoly *poly = FX_CreatePoly(points, nullptr, 4, v, rates, 0);
    ASSERT_NE(poly, nullptr);
    // The origin is the mean of the corners, (0 + 10 + 10 + 0) / 4 = 5, and the vertices are
    // stored relative to it, so the first corner's x becomes -5.
    EXPECT_FLOAT_EQ(poly->origin[0], 5.0f);
    EXPECT_FLOAT_EQ(poly->vertices[0][0], -5.0f);
    camera.origin[0] = -100;  // the polygon lies ahead
    FX_RunFrame();
    EXPECT_EQ(fxRec.polyVertexCounts, std::vector<int32_t>{4});
}

// The two plays ask for 20000 particles. Creation stops at the limit, and the warning appears once
// for the whole run of refusals instead of once per particle.
TEST_F(PrimitivesTest, LiveCountsAreBounded) {
    PrintCapture capture;
    const effectId_t id = One("crowd", "particle\n{\n\tcount 10000\n\tlife 1000\n}\n");
    Play(id, 0, 0, 0);
    Play(id, 0, 0, 0);
    EXPECT_EQ(FX_ActiveCount(), FX_MAX_LIVE_PRIMITIVES);
    size_t lines = 0;
    // Stepping one past each match makes the search move on; without it the same match would be
    // found forever.
    for (size_t at = 0; (at = capture.text().find("live primitives", at)) != std::string::npos; ++at) {
        ++lines;
    }
    EXPECT_EQ(lines, 1u);
}

// The viewer is at the origin, looking along +x, with a near limit of 20. At x = 10 a plain
// particle is hidden but one with the depth hack is not; at x = -10 both are hidden, so the hack
// lifts only the near limit. A culled particle stays alive, which is why it can still be read
// after the frame.
TEST_F(PrimitivesTest, CameraCullingHidesWhatIsBehindOrTooNear) {
    Cvar_SetForced("fx_nearCull", "20");
    fxSpawnValues_t v = FX_DefaultSpawnValues();
    v.life = 1000;
    struct {
        float x;
        uint32_t flags;
        bool culled;
    } cases[] = {
        {-10, 0, true}, {10, 0, true}, {30, 0, false}, {10, FX_DEPTH_HACK, false}, {-10, FX_DEPTH_HACK, true},
    };
    for (const auto &c : cases) {
        v.origin[0] = c.x;
        v.flags = c.flags;
        CFxParticle *p = FX_CreateParticle(v);
        ASSERT_NE(p, nullptr);
        FX_RunFrame();
        EXPECT_EQ(p->culled != 0, c.culled) << c.x << " flags " << c.flags;
        FX_ClearAll(false);
    }
}

}  // namespace

namespace {

// The death effect has one immediate and one delayed decal, so both ways of playing it would show:
// the first in the recorded decals, the second in the scheduled count. The second clear, with
// true, must not try to play the effect either, which would print the invalid ID message.
TEST_F(PrimitivesTest, ClearingLosesDeathEffectsWithTheGroups) {
    const effectId_t death = Register("lostdeath", "decal\n{\n}\ndecal\n{\n\tdelay 100\n}\n");
    fxSpawnValues_t v = FX_DefaultSpawnValues();
    v.life = 1000;
    v.flags = FX_DEATH_FX;
    v.deathEffect = death;
    ASSERT_NE(FX_CreateParticle(v), nullptr);
    PrintCapture capture;
    FX_ClearAll(false);
    EXPECT_EQ(fxRec.decals.size(), 0u);
    EXPECT_EQ(fxScheduler.ScheduledCount(), 0);
    ASSERT_NE(FX_CreateParticle(v), nullptr);
    FX_ClearAll(true);
    EXPECT_EQ(capture.text().find("invalid effect ID"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(PrimitivesTest, DecalsWithoutSizeAreSkipped) {
    PrintCapture capture;
    Play(One("nosize", "decal\n{\n\tsize\n\t{\n\t\tstart 0\n\t}\n}\ndecal\n{\n\tsize\n\t{\n\t\tstart 5\n\t}\n}\n"), 1,
         2, 3);
    ASSERT_EQ(fxRec.decals.size(), 1u);
    EXPECT_FLOAT_EQ(fxRec.decals[0].radius, 5.0f);
    EXPECT_NE(capture.text().find("a decal of radius 0 is skipped"), std::string::npos);
}

TEST_F(PrimitivesTest, SpherePlacementMatchesADirectEvaluation) {
    // The sphere's angles come from the shared generator, the radius and the
    // height from the table.
    SetTable(0.5f);
    // Saving the seed before the play and restoring it afterwards repeats the two angle draws.
    // They must be taken in the same order, the full turn first and then the half turn.
    const uint32_t seed = Util_RandomSeed();
    Play(One("sphere", "particle\n{\n\tlife 100\n\tradius 10 30\n\theight 8\n"
                       "\tspawnFlags orgOnSphere axisFromSphere\n\tvelocity 50 0 0\n}\n"),
         100, 0, 0);
    Util_SetRandomSeed(seed);
    const float a = Util_RandomFloatRange(0.0f, 360.0f) * float(M_PI / 180.0);
    const float b = Util_RandomFloatRange(0.0f, 180.0f) * float(M_PI / 180.0);
    // With the table at 0.5 the radius is 10 + 0.5 x 20 = 20. The height scales only the z part,
    // so the points lie on a flattened sphere, 20 wide and 8 high from its centre.
    const float r = 20.0f, h = 8.0f;
    const float s[3] = {std::sin(a) * r * std::sin(b), std::cos(a) * r * std::sin(b), std::cos(b) * h};
    const CFxParticle *p = Only<CFxParticle>();
    ASSERT_NE(p, nullptr);
    EXPECT_NEAR(p->origin[0], 100 + s[0], 1e-3f);
    EXPECT_NEAR(p->origin[1], s[1], 1e-3f);
    EXPECT_NEAR(p->origin[2], s[2], 1e-3f);
    // The velocity goes along the new forward: out from the centre.
    const float length = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(p->velocity[k], 50 * s[k] / length, 1e-3f) << k;
    }
}

}  // namespace

namespace {

// Velocity 5 6 7 follows the same axes as the origin: 5 along +z, 6 along +x and 7 along +y,
// stored as (6, 7, 5). Kinds that do not move are expected to keep a velocity of zero, even though
// the text gives one.
TEST_F(PrimitivesTest, EveryLiveKindTakesItsPlaceMotionAndColour) {
    // Default axis: forward +z, right +x, up +y; origin x goes along forward.
    struct {
        const char *kind;
        bool moves;     // takes the velocity
        bool coloured;  // keeps the drawn colours as they are
    } kinds[] = {
        {"particle", true, true},     {"orientedparticle", true, true}, {"tail", true, true},
        {"emitter", true, true},      {"line", false, true},            {"electricity", false, true},
        {"cylinder", false, true},    {"light", false, true},           {"flash", false, false},
    };
    for (const auto &k : kinds) {
        FX_ClearAll(true);
        Play(One(std::string("kind") + k.kind, std::string(k.kind) +
                                                   "\n{\n\tlife 100\n\torigin 10 20 30\n\tvelocity 5 6 7\n"
                                                   "\trgb\n\t{\n\t\tstart 0.2 0.4 0.6\n\t}\n}\n"),
             1, 2, 3);
        ASSERT_EQ(FX_ActiveCount(), 1) << k.kind;
        CFxPrimitive *p = FX_FirstActiveGroup()->head;
        EXPECT_FLOAT_EQ(p->origin[0], 1 + 20.0f) << k.kind;
        EXPECT_FLOAT_EQ(p->origin[1], 2 + 30.0f) << k.kind;
        EXPECT_FLOAT_EQ(p->origin[2], 3 + 10.0f) << k.kind;
        const float *rgb = nullptr;
        // A light is tested first and keeps its colours in its own type. The other kinds listed
        // here are read through CFxParticle, so a kind that stopped deriving from it would leave
        // rgb null and fail below.
        if (auto *light = dynamic_cast<CFxLight *>(p)) {
            rgb = light->rgbStart;
        } else if (auto *particle = dynamic_cast<CFxParticle *>(p)) {
            rgb = particle->rgbStart;
            const float expected[3] = {k.moves ? 6.0f : 0.0f, k.moves ? 7.0f : 0.0f, k.moves ? 5.0f : 0.0f};
            for (int c = 0; c < 3; ++c) {
                EXPECT_FLOAT_EQ(particle->velocity[c], expected[c]) << k.kind << " velocity " << c;
            }
        }
        ASSERT_NE(rgb, nullptr) << k.kind;
        if (k.coloured) {
            EXPECT_FLOAT_EQ(rgb[0], 0.2f) << k.kind;
            EXPECT_FLOAT_EQ(rgb[2], 0.6f) << k.kind;
        } else {
            // A flash is as bright as its place before the viewer makes it.
            EXPECT_NEAR(rgb[2] / rgb[0], 3.0f, 1e-4f) << k.kind;
        }
    }
}

}  // namespace

namespace {

TEST_F(PrimitivesTest, ASoundPrimitivePlaysOnlySounds) {
    // The capture starts before registering, so it catches the message whether reading the text or
    // playing the effect prints it.
    PrintCapture capture;
    Play(One("soundless", "sound\n{\n\tname hiss\n\tshaders gfx/notasound\n}\n"), 0, 0, 0);
    EXPECT_NE(capture.text().find("FX: a sound primitive of hiss names no sound"), std::string::npos);
    const CPrimitiveTemplate &t = *fxScheduler.Effect(fxScheduler.FindEffectId("soundless"))->primitives[0];
    // The shader is kept in the template, marked with its own kind. The sound therefore finds
    // media in the list, but none that it can play.
    EXPECT_EQ(t.mediaKinds, std::vector<uint8_t>{FX_MEDIA_SHADER});
}

}  // namespace

namespace {

TEST_F(PrimitivesTest, AModelEmitterDrawsAsAFullEntityScaledBySize) {
    fxSpawnValues_t v = FX_DefaultSpawnValues();
    v.life = 1000;
    v.flags = FX_USE_MODEL;
    v.shader = 77;  // the model
    v.sizeStart = v.sizeEnd = 2.0f;
    ASSERT_NE(FX_CreateEmitter(v), nullptr);
    FX_RunFrame();
    // The group entity, the close of its group, the model outside any group,
    // the group's own close.
    ASSERT_EQ(fxRec.minis.size(), 3u);
    EXPECT_EQ(fxRec.minis[0].reType, -1);
    EXPECT_EQ(fxRec.minis[1].reType, RT_MODEL);
    EXPECT_EQ(fxRec.minis[1].modelHandle, 77);
    EXPECT_EQ(fxRec.minis[1].scaledAxes, 1);
    // The size of 2 goes into the axes, so the entity is also marked as having scaled axes.
    EXPECT_FLOAT_EQ(fxRec.minis[1].axis[0][0], 2.0f);
    EXPECT_FLOAT_EQ(fxRec.minis[1].axis[2][2], 2.0f);
}

TEST_F(PrimitivesTest, PaperEmittersFlutterAlongTheirAxes) {
    fxSpawnValues_t v = FX_DefaultSpawnValues();
    v.life = 1000;
    v.flags = FX_PLAYER_VIEW;  // paper motion for an emitter
    v.velocity[2] = -100.0f;
    v.angles[0] = 10.0f;
    CFxEmitter *e = FX_CreateEmitter(v);
    ASSERT_NE(e, nullptr);
    Frame(fxHost.time + 16);  // the first move sets the render axis
    vec3_t axis[3];
    // The next frame works from the axis left by this one and may replace it, so axis, velocity
    // and angle are copied before it runs.
    Util_CopyAxes(e->render.axis, axis);
    const vec3_t before = {e->velocity[0], e->velocity[1], e->velocity[2]};
    const float angleX = e->angles[0];
    Frame(fxHost.time + 40);
    // c = 20 / 40 = 0.5: velocity = (forward + left)(1.5 - c) 4 + velocity (0.8c + 0.2) 0.92,
    // where the velocity has already had this frame's step.
    for (int k = 0; k < 3; ++k) {
        // With c = 0.5 the push along the two axes has the factor (1.5 - 0.5) x 4 = 4, and the old
        // velocity keeps 0.6 x 0.92 = 0.552 of itself. Of the -100 fall, -55.2 is left before the
        // push is added.
        const float expected = (axis[0][k] + axis[1][k]) * 1.0f * 4.0f + before[k] * 0.6f * 0.92f;
        EXPECT_NEAR(e->velocity[k], expected, 1e-3f) << k;
    }
    EXPECT_NEAR(e->angles[0], angleX * 0.8f * 0.97f, 1e-3f);
}

}  // namespace
