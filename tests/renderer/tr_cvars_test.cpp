/*
 * Holds the renderer's cvar table, its video modes and its console commands to fixed expectations,
 * and covers the start that opens no window. The tests work on live globals: they force cvars or
 * fill fields of the renderer's state, call the registration or a command, then read back values
 * and printed text. Printed() hands over only what was printed since its last call, so exact
 * comparisons depend on the order of the steps. Because cvars and globals outlive a test, those
 * that change them mostly put them back at the end.
 */
#include "tests/renderer/renderer_fixture.h"

#include <cmath>
#include <cstring>
#include <set>

#include "core/str.h"
#include "core/hunk.h"
#include "renderer/shader/tr_shader.h"
#include "tests/support/console_capture.h"
#include "tests/support/game_roots.h"
#include "tests/support/temp_dir.h"

// The registration table against the configuration surface: 127 cvars, each
// once, with the flags of its group.
TEST_F(RendererTest, EveryCvarIsRegisteredOnceWithItsGroupsFlags) {
    // The set catches a repeated name, since insert reports false in second for a name it already
    // holds.
    std::set<std::string> names;
    for (const rendererCvar_t &c : rendererCvars) {
        EXPECT_TRUE(names.insert(c.name).second) << c.name << " twice";
        const consoleVar_t *var = Cvar_Find(c.name);
        ASSERT_NE(var, nullptr) << c.name;
        // A live cvar may carry flags beyond those of its row, so the row's bits are masked out
        // before comparing.
        EXPECT_EQ(var->flags & c.flags, c.flags) << c.name;
    }
    EXPECT_EQ(names.size(), 127u);

    // Short names keep the sample rows readable. The samples are compared with the table's rows
    // and not with the live cvars, so a value forced elsewhere can't upset them.
    const int32_t A = CVAR_ARCHIVE, L = CVAR_LATCH, C = CVAR_CHEAT, RANGE = CVAR_RANGE;
    const struct {
        const char *name;
        const char *defaultText;
        int32_t flags;
        float min, max;
    } samples[] = {
        {"r_glDriver", "opengl32", A | L, 0, 0},
        {"r_tf_solid_compressed", "GL_COMPRESSED_RGBA_DXT5", A | L, 0, 0},
        {"r_customwidth", "1600", A | L, 0, 0},
        {"r_picmip", "2", A | L | RANGE, 0, 4},
        {"r_mode", "3", A | L | RANGE, -1, 10},
        {"r_mapOverBrightBits", "1", L | RANGE, 0, 1},
        {"r_vertexLight", "0", A | L | C, 0, 0},
        {"r_lodCurveError", "250", A | C, 0, 0},
        {"r_textureMode", "GL_LINEAR_MIPMAP_NEAREST", A, 0, 0},
        {"r_ssCheap", "0", A | RANGE, 0, 0.4f},
        {"r_smp", "0", CVAR_ROM, 0, 0},
        {"r_debuglight", "0", CVAR_TEMP, 0, 0},
        {"r_drawBuffer", "GL_BACK", C, 0, 0},
        {"r_maxpolys", "800", 0, 0, 0},
        {"r_maxpolyverts", "4000", 0, 0, 0},
        {"r_vesk2animsmooth", ".6", 0, 0, 0},
        {"RMG", "0", 0, 0, 0},
    };
    for (const auto &s : samples) {
        const rendererCvar_t *row = nullptr;
        for (const rendererCvar_t &c : rendererCvars) {
            if (!strcmp(c.name, s.name)) {
                row = &c;
            }
        }
        // Stops the test when no row has the name, because the lines below read through the
        // pointer.
        ASSERT_NE(row, nullptr) << s.name;
        EXPECT_STREQ(row->defaultText, s.defaultText) << s.name;
        EXPECT_EQ(row->flags, s.flags) << s.name;
        EXPECT_EQ(row->rangeMin, s.min) << s.name;
        EXPECT_EQ(row->rangeMax, s.max) << s.name;
    }
    // Landmarks of the registration order.
    EXPECT_STREQ(rendererCvars[0].name, "r_glDriver");
    EXPECT_STREQ(rendererCvars[6].name, "r_ext_texture_filter_anisotropic");
    EXPECT_STREQ(rendererCvars[18].name, "r_colorMipLevels");
    EXPECT_STREQ(rendererCvars[125].name, "r_modelpoolmegs");
    EXPECT_STREQ(rendererCvars[126].name, "RMG");
}

// A value can fail both checks in turn. For r_znear, 0.0001 is first cut to the integer 0, which
// then lies below the minimum and is raised to 0.001, so two warnings are expected for it.
// r_picmip shows that the cut drops the fraction: 3.5 becomes 3, not 4.
TEST_F(RendererTest, RangeChecksForceIntegralAndBoundedValues) {
    Cvar_SetForced("r_picmip", "3.5");
    Cvar_SetForced("r_znear", "0.0001");
    Cvar_SetForced("r_displayRefresh", "300");
    R_RegisterCvarsAndCommands();
    EXPECT_EQ(r_picmip->value, 3.0f);
    EXPECT_FLOAT_EQ(r_znear->value, 0.001f) << "first the integer 0, then the range minimum";
    EXPECT_EQ(r_displayRefresh->integer, 200);
    const std::string printed = Printed();
    // Each warning is searched for within the text, so other output of the registration doesn't
    // matter.
    for (const char *line : {"^3WARNING: cvar 'r_picmip' must be integral (3.500000)\n",
                             "^3WARNING: cvar 'r_znear' must be integral (0.000100)\n",
                             "^3WARNING: cvar 'r_znear' out of range (0.000000 < 0.001000)\n",
                             "^3WARNING: cvar 'r_displayRefresh' out of range (300.000000 > 200.000000)\n"}) {
        EXPECT_NE(printed.find(line), std::string::npos) << line << printed;
    }
    Cvar_SetForced("r_picmip", "2");
    Cvar_SetForced("r_znear", "4");
    Cvar_SetForced("r_displayRefresh", "0");
}

// Mode -1 takes its size and aspect from the three r_custom cvars, while a listed mode's aspect is
// its width over its height. A mode outside the list returns 0.
TEST_F(RendererTest, VideoModesAndTheCustomMode) {
    Cvar_SetForced("r_customwidth", "1000");
    Cvar_SetForced("r_customheight", "500");
    Cvar_SetForced("r_customaspect", "1.5");
    const struct {
        int32_t mode;
        int result;
        int32_t width, height;
        float aspect;
    } cases[] = {
        {-1, 1, 1000, 500, 1.5f}, {0, 1, 320, 240, 320.0f / 240}, {3, 1, 640, 480, 640.0f / 480},
        {11, 1, 856, 480, 856.0f / 480}, {-2, 0, 7, 7, 7}, {12, 0, 7, 7, 7},
    };
    for (const auto &c : cases) {
        // The 7s are marks: for modes -2 and 12 they must still be there afterwards, which shows
        // that a failed lookup writes none of its outputs.
        int32_t width = 7, height = 7;
        float aspect = 7;
        EXPECT_EQ(R_LookupVideoMode(&width, &height, &aspect, c.mode), c.result) << c.mode;
        EXPECT_EQ(width, c.width) << c.mode;
        EXPECT_EQ(height, c.height) << c.mode;
        EXPECT_FLOAT_EQ(aspect, c.aspect) << c.mode;
    }
    // Mode 11 is valid for the lookup above, yet the cvar can't select it, as its row in the table
    // allows -1 to 10.
    Cvar_SetForced("r_mode", "11");
    EXPECT_EQ(Cvar_Get("r_mode", "3", 0)->integer, 10) << "the cvar's own range stops at 10";
    Cvar_SetForced("r_mode", "3");

    R_PrintModeTable_f();
    const std::string printed = Printed();
    // rfind with position 0 can match only at the start, so this tests that the text begins with
    // the line.
    EXPECT_EQ(printed.rfind("\nMode  0: 320x240\n", 0), 0u) << printed;
    EXPECT_NE(printed.find("Mode 11: 856x480 (wide)\n\n"), std::string::npos) << printed;
}

// Removal has to be complete for a renderer restart to work: a command left behind would be
// registered a second time and print "already defined". Two rounds show that the pair can be
// repeated, and ending on the registration leaves the commands in place.
TEST_F(RendererTest, CommandsComeAndGoOnceEach) {
    const char *built[] = {"modelist", "gfxinfo", "r_fogDistance", "r_fogColor"};
    for (const char *name : built) {
        EXPECT_TRUE(Cmd_Exists(name)) << name;
    }
    PrintCapture capture;
    for (int round = 0; round < 2; ++round) {
        R_RemoveCommands();
        for (const char *name : built) {
            EXPECT_FALSE(Cmd_Exists(name)) << name;
        }
        R_RegisterCvarsAndCommands();
    }
    EXPECT_EQ(capture.text().find("already defined"), std::string::npos) << capture.text();
}

TEST_F(RendererTest, TheDedicatedStartMakesEveryCvarButNoCommandAndNoWindow) {
    // The fixture has already registered the commands, so they must go first, or the check that
    // none exists would find those.
    R_RemoveCommands();
    // The dedicated start runs after the server's hunk clear, over its game folder.
    Services_StartHunk();
    TempDir root;
    GameRoots_StartOver(root.file("base"));
    Cvar_SetForced("dedicated", "1");
    R_InitDedicated();
    EXPECT_EQ(R_ShaderCount(), 2) << "only \"<default>\" and \"<infrared>\"";
    for (const rendererCvar_t &c : rendererCvars) {
        EXPECT_NE(Cvar_Find(c.name), nullptr) << c.name;
    }
    for (const rendererCommand_t &c : rendererCommands) {
        EXPECT_FALSE(Cmd_Exists(c.name)) << c.name;
    }
    ASSERT_NE(R_CollisionScratch(), nullptr);
    // The scratch arena holds 256 KiB, and a cursor equal to its start means that nothing has been
    // taken from it.
    EXPECT_EQ(R_CollisionScratch()->size, 262144);
    EXPECT_EQ(R_CollisionScratch()->cursor, R_CollisionScratch()->start);
    EXPECT_FALSE(DGL_Loaded());
    EXPECT_EQ(glConfig.videoWidth, 0);
    R_InitDedicated();  // every map start: the arena is kept
    EXPECT_EQ(R_CollisionScratch()->size, 262144);
    EXPECT_EQ(R_ShaderCount(), 2) << "the shaders start over";
    Cvar_SetForced("dedicated", "0");
    R_ClearShaders();
    SetUp();  // back to the test imports for TearDown
}

namespace {

// Serves as the world's global fog. It has static storage, so the pointer in tr stays valid while
// the commands write through it.
worldFog_t testFog;

void RunCommand(const char *line) {
    Cmd_RunLine(line);
}

// Only its address counts: a non-null dglLockArraysEXT is how the display report recognises
// compiled vertex arrays.
void NoLockArrays(GLint, GLsizei) {}

}  // namespace

// The commands check in a fixed order: cheats, then a loaded world, then a global fog, then the
// number of arguments. Each step here lifts one obstacle to reach the next message.
TEST_F(RendererTest, FogCommandsNeedCheatsAndAWorldWithAGlobalFog) {
    Cvar_SetForced("sv_cheats", "0");
    RunCommand("r_fogDistance 100");
    EXPECT_EQ(Printed(), "r_fogdistance is cheat protected.\n");
    RunCommand("r_fogColor 1 1 1");
    EXPECT_EQ(Printed(), "r_fogcolor is cheat protected.\n");

    Cvar_SetForced("sv_cheats", "1");
    tr.worldLoaded = false;
    RunCommand("r_fogDistance");
    EXPECT_EQ(Printed(), "^3R_FogDistance_f: World is not initialized\n");
    tr.worldLoaded = true;
    tr.globalFog = nullptr;
    RunCommand("r_fogColor");
    EXPECT_EQ(Printed(), "^3R_FogColor_f: World does not have a global fog\n");

    testFog = worldFog_t{};
    tr.globalFog = &testFog;
    tr.identityLight = 0.5f;
    // The distance is raised from 0.5 to 1, and the texture scale follows from the raised value: 1
    // / (1 * 8). Setting a distance prints nothing, which the exact comparison after the later
    // query also proves.
    RunCommand("r_fogDistance 0.5");
    EXPECT_FLOAT_EQ(testFog.depthForOpaque, 1.0f) << "at least 1";
    EXPECT_FLOAT_EQ(testFog.tcScale, 1.0f / 8);
    RunCommand("r_fogDistance 250");
    RunCommand("r_fogDistance");
    EXPECT_EQ(Printed(), "R_FogDistance_f: Current Distance: 250\n");
    RunCommand("r_fogDistance 1 2");
    EXPECT_EQ(Printed(), "R_FogDistance_f: Invalid number of arguments to set distance\n");

    // Colours are stored scaled by identityLight, here 0.5, so 1, 0.5 and 0 become 0.5, 0.25 and
    // 0.
    RunCommand("r_fogColor 1 0.5 0");
    EXPECT_FLOAT_EQ(testFog.colour[0], 0.5f);
    EXPECT_FLOAT_EQ(testFog.colour[1], 0.25f);
    EXPECT_FLOAT_EQ(testFog.colour[2], 0.0f);
    // Looking at the packed colour byte by byte checks its order in memory: the fourth byte is the
    // opaque alpha.
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&testFog.colourInt);
    EXPECT_EQ(bytes[3], 255);
    RunCommand("r_fogColor 1 2");
    EXPECT_EQ(Printed(), "R_FogColor_f: Invalid number of arguments to set color\n");
    tr.worldLoaded = false;
    tr.globalFog = nullptr;
    Cvar_SetForced("sv_cheats", "0");
}

TEST_F(RendererTest, DisplayInfoReportsTheRecordAndTheChoices) {
    Util_strncpyz(glConfig.vendorName, "V", sizeof(glConfig.vendorName));
    glConfig.videoWidth = 640;
    glConfig.videoHeight = 480;
    glConfig.colourBits = 32;
    glConfig.depthBits = 24;
    glConfig.stencilBits = 8;
    // This hardware kind is what brings out the "HACK: ragePro approximations" line expected
    // below.
    glConfig.hardwareKind = GLHW_RAGEPRO;
    Cvar_SetForced("r_fullscreen", "0");
    // With r_primitives at 0 the path depends on the extension: glDrawElements with compiled
    // vertex arrays, glArrayElement without. The values -1 and 3 name a path outright.
    const struct {
        const char *primitives;
        bool lockArrays;
        const char *line;
    } cases[] = {
        {"0", true, "rendering primitives: single glDrawElements\n"},
        {"0", false, "rendering primitives: multiple glArrayElement\n"},
        {"-1", false, "rendering primitives: none\n"},
        {"3", false, "rendering primitives: multiple glColor4ubv + glTexCoord2fv + glVertex3fv\n"},
    };
    for (const auto &c : cases) {
        Cvar_SetForced("r_primitives", c.primitives);
        dglLockArraysEXT = c.lockArrays ? NoLockArrays : nullptr;
        R_PrintDisplayInfo_f();
        const std::string printed = Printed();
        EXPECT_NE(printed.find(c.line), std::string::npos) << c.line << printed;
        EXPECT_EQ(printed.rfind("\nGL_VENDOR: V\n", 0), 0u) << printed;
        EXPECT_NE(printed.find("\nPIXELFORMAT: color(32-bits) Z(24-bit) stencil(8-bits)\n"), std::string::npos);
        EXPECT_NE(printed.find("MODE: 3, 640 x 480 windowed hz:N/A\n"), std::string::npos) << printed;
        EXPECT_NE(printed.find("GAMMA: software w/ 0 overbright bits\n"), std::string::npos);
        EXPECT_NE(printed.find("HACK: ragePro approximations\n"), std::string::npos);
        EXPECT_NE(printed.find(c.lockArrays ? "compiled vertex arrays: enabled\n"
                                            : "compiled vertex arrays: disabled\n"),
                  std::string::npos);
    }
    // Clears the stub's pointer so that later tests don't take the extension as present.
    dglLockArraysEXT = nullptr;
    Cvar_SetForced("r_primitives", "0");
    Cvar_SetForced("r_fullscreen", "1");
}
