/*
 * Tests how start-up turns the driver's strings into extension pointers, glConfig fields and cvar
 * values. The recordingGl object plays the driver: a test sets its strings, texture units and
 * missing names first, then Start loads it, copies the strings into glConfig and sets up the
 * extensions, in that order. Since glConfig, the cvars and the entry points are global, the tests
 * that loop over cases put them back between rounds. The preset test needs no driver strings and
 * writes the renderer name into glConfig itself.
 */
#include "tests/renderer/renderer_fixture.h"

#include <cstring>
#include <string>

#include "core/str.h"

namespace {

// WGL_3DFX_gamma_control is not among these names, which is why the first test expects it to be
// reported as not found.
const char *const ALL_EXTENSIONS =
    "GL_ARB_multitexture GL_EXT_compiled_vertex_array GL_EXT_texture_env_add "
    "GL_EXT_texture_filter_anisotropic GL_EXT_texture_edge_clamp GL_EXT_point_parameters";

// Turns the extension cvars on, so that a test only has to switch off the one it is about.
class ExtensionsTest : public RendererTest {
protected:
    void SetUp() override {
        RendererTest::SetUp();
        for (const char *name : {"r_allowExtensions", "r_ext_multitexture", "r_ext_compiled_vertex_array",
                                 "r_ext_texture_env_add", "r_ext_texture_filter_anisotropic"}) {
            Cvar_SetForced(name, "1");
        }
    }
    // Loads the driver with the given strings and runs the extension set-up.
    void Start(const std::string &extensions) {
        // Has to be set before the strings are read, because GLimp_ReadDriverStrings copies it
        // into glConfig.
        recordingGl.extensions = extensions;
        LoadRecordingDriver();
        GLimp_ReadDriverStrings();
        GLW_InitExtensions();
    }
};

}  // namespace

TEST_F(ExtensionsTest, EveryAdvertisedExtensionIsTakenUp) {
    // Two units are enough for multitexture; with 4 the check on textureUnitCount shows that the
    // driver's own number is stored.
    recordingGl.textureUnits = 4;
    Start(ALL_EXTENSIONS);
    EXPECT_NE(dglActiveTextureARB, nullptr);
    EXPECT_NE(dglMultiTexCoord2fARB, nullptr);
    EXPECT_NE(dglClientActiveTextureARB, nullptr);
    EXPECT_NE(dglLockArraysEXT, nullptr);
    EXPECT_NE(dglPointParameterfvEXT, nullptr);
    EXPECT_NE(dglSwapIntervalEXT, nullptr) << "asked for directly, not through the list";
    EXPECT_EQ(glConfig.textureUnitCount, 4);
    EXPECT_EQ(glConfig.textureEnvAddAvailable, 1);
    EXPECT_EQ(glConfig.anisotropyAvailable, 1);
    EXPECT_EQ(glConfig.edgeClampAvailable, 1);
    EXPECT_EQ(Cvar_IntOf("r_ext_texture_filter_anisotropic_avail"), 1);
    EXPECT_TRUE(r_swapInterval->modified) << "the next frame end applies the interval";
    const std::string printed = Printed();
    for (const char *line : {"...Using GL_EXT_texture_edge_clamp\n", "...using GL_ARB_multitexture\n",
                             "...using GL_EXT_compiled_vertex_array\n", "...using GL_EXT_point_parameters\n",
                             "...WGL_3DFX_gamma_control not found\n"}) {
        EXPECT_NE(printed.find(line), std::string::npos) << line << printed;
    }
}

TEST_F(ExtensionsTest, MissingOrRefusedExtensionsLeaveTheirEntriesNull) {
    const struct {
        const char *scenario;
        const char *extensions;
        const char *cvar;  // set to 0 first, or null
        int textureUnits;
        bool multitexture;
        bool compiledArrays;
        const char *message;
    } cases[] = {
        {"absent", "", nullptr, 2, false, false, "...GL_ARB_multitexture not found\n"},
        {"one unit", ALL_EXTENSIONS, nullptr, 1, false, true,
         "...not using GL_ARB_multitexture, < 2 texture units\n"},
        {"multitexture off", ALL_EXTENSIONS, "r_ext_multitexture", 2, false, true,
         "...ignoring GL_ARB_multitexture\n"},
        {"arrays off", ALL_EXTENSIONS, "r_ext_compiled_vertex_array", 2, true, false,
         "...ignoring GL_EXT_compiled_vertex_array\n"},
        {"all off", ALL_EXTENSIONS, "r_allowExtensions", 2, false, false,
         "*** IGNORING ALL OTHER OPENGL EXTENSIONS ***\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.scenario);
        for (const char *name : {"r_allowExtensions", "r_ext_multitexture", "r_ext_compiled_vertex_array"}) {
            // Sets only the case's own cvar to 0 and puts the others back to 1, so nothing carries
            // over from the case before. With a null cvar all three become 1 and strcmp is never
            // reached.
            Cvar_SetForced(name, c.cvar && !strcmp(c.cvar, name) ? "0" : "1");
        }
        // Clears what the previous case left behind; otherwise the zeros expected after the loop
        // could fail on values from an earlier round.
        glConfig = displayConfig_t{};
        recordingGl.reset();
        recordingGl.textureUnits = c.textureUnits;
        Start(c.extensions);
        // With a single unit the extension is advertised, yet both pointers are expected to be
        // null, so callers can test either one.
        EXPECT_EQ(dglActiveTextureARB != nullptr, c.multitexture);
        EXPECT_EQ(dglMultiTexCoord2fARB != nullptr, c.multitexture);
        EXPECT_EQ(dglLockArraysEXT != nullptr, c.compiledArrays);
        EXPECT_NE(Printed().find(c.message), std::string::npos) << c.message;
        DGL_Unload();
    }
    // With every other extension ignored, the edge clamp is still tested.
    EXPECT_EQ(glConfig.edgeClampAvailable, 1);
    // These checks see the state left by the last case, "all off", and so depend on it staying at
    // the end of the table.
    EXPECT_EQ(glConfig.textureEnvAddAvailable, 0);
    EXPECT_EQ(glConfig.textureUnitCount, 0);
    EXPECT_EQ(dglSwapIntervalEXT, nullptr);
}

TEST_F(ExtensionsTest, AnAdvertisedEntryPointThatDoesNotResolveIsFatal) {
    for (const char *missing : {"glUnlockArraysEXT", "glPointParameterfvEXT"}) {
        recordingGl.reset();
        // The extension string still names the extension; only the lookup of this one function
        // fails.
        recordingGl.missing.insert(missing);
        try {
            Start(ALL_EXTENSIONS);
            ADD_FAILURE() << missing << ": no error";
        } catch (const rendererError_t &e) {
            EXPECT_EQ(e.level, 0) << missing;
            EXPECT_EQ(e.text, "bad getprocaddress");
        }
        // The exception leaves Start after the load has succeeded, so the driver is still loaded
        // and has to be released before the next round.
        DGL_Unload();
    }
}

TEST_F(ExtensionsTest, TheRiva128NeverUsesCompiledArrays) {
    // Set by hand because Start does not run GLimp_ApplyHardwarePresets, which derives the kind
    // from the renderer name. The extension is then reported as not found although the driver
    // lists it.
    glConfig.hardwareKind = GLHW_RIVA128;
    Start(ALL_EXTENSIONS);
    EXPECT_EQ(dglLockArraysEXT, nullptr);
    EXPECT_NE(Printed().find("...GL_EXT_compiled_vertex_array not found\n"), std::string::npos);
}

// The start-up tests are substring searches; the listed test needs the whole name.
TEST_F(ExtensionsTest, ListedNeedsTheWholeNameWhileStartUpTakesAPrefix) {
    // Start-up is content with the first entry, which merely begins with the wanted name. The
    // listed test stops at that same entry, sees the X behind the name and says no; GL_EXT_bgr
    // fails likewise on the final a of GL_EXT_bgra.
    Start("GL_ARB_multitextureX GL_EXT_bgra GL_ARB_multitexture");
    EXPECT_NE(dglActiveTextureARB, nullptr);
    EXPECT_FALSE(GLimp_ExtensionListed("GL_ARB_multitexture")) << "only the first occurrence is looked at";
    EXPECT_TRUE(GLimp_ExtensionListed("GL_EXT_bgra"));
    EXPECT_FALSE(GLimp_ExtensionListed("GL_EXT_bgr"));
    EXPECT_FALSE(GLimp_ExtensionListed("GL_EXT_missing"));
}

TEST_F(ExtensionsTest, DriverStringsAreCutToTheirFields) {
    // Both strings exceed their fields of 1024 and 8192 bytes, and one byte of each field goes to
    // the terminating zero: 2000 characters become 1023 and 9000 become 8191.
    recordingGl.renderer = std::string(2000, 'r');
    recordingGl.extensions = std::string(9000, 'e');
    LoadRecordingDriver();
    GLimp_ReadDriverStrings();
    EXPECT_EQ(strlen(glConfig.rendererName), 1023u);
    EXPECT_EQ(strlen(glConfig.extensionList), 8191u);
    EXPECT_STREQ(glConfig.vendorName, "Recording Vendor");
}

TEST_F(ExtensionsTest, PresetsAndHardwareKindsFollowTheRendererText) {
    // Preset and hardware kind are found independently: the Savage4 gets a texture mode but kind
    // 0, the RAGE PRO gets kind 3 but no preset. A lastValid equal to the renderer, ignoring case,
    // holds back only the preset, so settings changed since the last start survive.
    const struct {
        const char *renderer;
        const char *lastValid;
        int kind;
        const char *textureMode;
        int picmip;
        int finish;
    } cases[] = {
        {"3Dfx Voodoo Graphics/1 TMU/2 MB", "(uninitialized)", 0, "GL_LINEAR_MIPMAP_NEAREST", 4, 1},
        {"ATI Rage 128 Pro", "(uninitialized)", 0, "GL_LINEAR_MIPMAP_NEAREST", 1, 0},
        {"S3 Savage4", "(uninitialized)", 0, "GL_LINEAR_MIPMAP_LINEAR", 1, 1},
        {"3Dfx Voodoo3", "(uninitialized)", 1, "start", 1, 1},
        {"RAGE PRO", "(uninitialized)", 3, "start", 1, 1},
        {"GLINT Permedia2", "(uninitialized)", 4, "start", 1, 1},
        {"RIVA 128", "(uninitialized)", 2, "start", 1, 1},
        {"llvmpipe", "(uninitialized)", 0, "start", 1, 1},
        // The same renderer as last time: no preset, the kind is still found.
        {"S3 Savage4", "s3 SAVAGE4", 0, "start", 1, 1},
        {"RAGE PRO", "rage pro", 3, "start", 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.renderer);
        glConfig = displayConfig_t{};
        Util_strncpyz(glConfig.rendererName, c.renderer, sizeof(glConfig.rendererName));
        // "start" is not a real texture mode, so finding it afterwards proves that no preset wrote
        // there. Picmip and finish alone could not tell, since the Savage4 row ends with the same
        // 1 and 1 it began with.
        Cvar_SetForced("r_textureMode", "start");
        Cvar_SetForced("r_picmip", "1");
        Cvar_SetForced("r_finish", "1");
        // Fetched before the row's value is forced in; the pointer stays valid, and its text is
        // read again after the call.
        consoleVar_t *last = Cvar_Get("r_lastValidRenderer", "(uninitialized)", CVAR_ARCHIVE);
        Cvar_SetForced("r_lastValidRenderer", c.lastValid);
        GLimp_ApplyHardwarePresets(last);
        EXPECT_EQ(glConfig.hardwareKind, c.kind);
        EXPECT_STREQ(r_textureMode->text, c.textureMode);
        EXPECT_EQ(r_picmip->integer, c.picmip);
        EXPECT_EQ(r_finish->integer, c.finish);
        EXPECT_STREQ(last->text, c.renderer) << "remembered for the next start";
    }
}
