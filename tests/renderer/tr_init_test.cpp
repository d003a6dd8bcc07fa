/*
 * Checks the renderer's version handshake, light style storage, GL error check and first GL state
 * setup. The first two tests go through R_GetRendererInterface, while the last two load a
 * recording GL driver that notes call names and hands out a planted error. Renderer errors arrive
 * as thrown rendererError_t values, whose level and text are read in catch blocks. The state lives
 * in globals such as ri, recordingGl and glState, so a case sets what it depends on before the
 * call.
 */
#include "tests/renderer/renderer_fixture.h"

#include <vector>

TEST_F(RendererTest, OnlyInterfaceVersion8Binds) {
    rendererImports_t imports{};
    R_FillHostImports(&imports);
    imports.Print = Test_RendererPrint;
    imports.Error = Test_RendererError;
    EXPECT_EQ(R_GetRendererInterface(7, &imports), nullptr);
    EXPECT_EQ(Printed(), "Mismatched REF_API_VERSION: expected 8, got 7\n");
    // A refused version still overwrites ri, because the copy does not depend on the version check
    // passing.
    EXPECT_EQ(ri.Print, Test_RendererPrint) << "the imports stay copied";

    const rendererExports_t *table = R_GetRendererInterface(8, &imports);
    ASSERT_NE(table, nullptr);
    EXPECT_NE(table->Shutdown, nullptr);
    EXPECT_NE(table->StartRegistration, nullptr);
    EXPECT_NE(table->FinishRegistration, nullptr);
    EXPECT_NE(table->GetLightStyle, nullptr);
    EXPECT_NE(table->SetLightStyle, nullptr);
}

TEST_F(RendererTest, LightStylesRoundTripAndRefuseBadIndexes) {
    const rendererExports_t *re = R_GetRendererInterface(8, &ri);
    ASSERT_NE(re, nullptr);
    const uint8_t bytes[4] = {1, 2, 3, 4};
    int32_t packed;
    // Copying bytes instead of shifting keeps the memory order the same on either endianness, so
    // the memcmp below holds.
    memcpy(&packed, bytes, 4);
    re->SetLightStyle(63, packed);
    uint8_t out[4] = {};
    re->GetLightStyle(63, out);
    EXPECT_EQ(memcmp(out, bytes, 4), 0);

    // These are the first index below and the first above the valid range 0 to 63.
    for (int32_t style : {-1, 64}) {
        try {
            re->SetLightStyle(style, 0);
            ADD_FAILURE() << style;
        } catch (const rendererError_t &e) {
            EXPECT_EQ(e.level, 1) << "a module's bad style is a drop error";
            EXPECT_EQ(e.text, "RE_SetLightStyle: " + std::to_string(style) + " is out of range");
        }
        try {
            re->GetLightStyle(style, out);
            ADD_FAILURE() << style;
        } catch (const rendererError_t &e) {
            EXPECT_EQ(e.level, 1);
            EXPECT_EQ(e.text, "RE_GetLightStyle: " + std::to_string(style) + " is out of range");
        }
    }
}

TEST_F(RendererTest, GLErrorsAreFatalUnlessIgnored) {
    LoadRecordingDriver();
    const struct {
        const char *ignore;
        unsigned error;
        // Unnamed codes are printed in decimal: 0x1234 is 4660.
        const char *expected;  // null: no error raised
    } cases[] = {
        {"1", 0x502, nullptr},
        {"0", 0, nullptr},
        {"0", 0x500, "GL_CheckErrors: GL_INVALID_ENUM"},
        {"0", 0x505, "GL_CheckErrors: GL_OUT_OF_MEMORY"},
        {"0", 0x1234, "GL_CheckErrors: 4660"},
    };
    for (const auto &c : cases) {
        Cvar_SetForced("r_ignoreGLErrors", c.ignore);
        recordingGl.nextError = c.error;
        try {
            GL_CheckErrors();
            // Reached when GL_CheckErrors returned normally, so the case must be one that expects
            // no error.
            EXPECT_EQ(c.expected, nullptr) << "no error raised for 0x" << std::hex << c.error;
        } catch (const rendererError_t &e) {
            // Has to stop the test here, since the next line would compare the text with a null
            // pointer.
            ASSERT_NE(c.expected, nullptr) << e.text;
            EXPECT_EQ(e.text, c.expected);
            EXPECT_EQ(e.level, 0);
        }
    }
    Cvar_SetForced("r_ignoreGLErrors", "1");
}

TEST_F(RendererTest, InitialStateSetsBothTextureUnits) {
    recordingGl.extensions = "GL_ARB_multitexture";
    LoadRecordingDriver();
    for (bool multitexture : {false, true}) {
        // A null pointer selects the single-texture path, so the same setup runs once without and
        // once with the second unit.
        dglActiveTextureARB = nullptr;
        if (multitexture) {
            dglActiveTextureARB = reinterpret_cast<void (*)(GLenum)>(RecordingGl_Lookup("glActiveTextureARB"));
        }
        recordingGl.calls.clear();
        // Cleared so that the 0x10100 checked below must come from this call.
        glState.glStateBits = 0;
        GL_ApplyInitialState();
        std::vector<std::string> expected = {"glClearDepth", "glCullFace", "glColor4f"};
        if (multitexture) {
            // The extra calls sit before the common ones: switch unit, set it up, disable it,
            // switch back, leaving unit 0 current.
            for (const char *call : {"glActiveTextureARB", "glTexEnvf", "glDisable", "glActiveTextureARB"}) {
                expected.emplace_back(call);
            }
        }
        for (const char *call : {"glEnable", "glTexEnvf", "glShadeModel", "glDepthFunc", "glEnableClientState",
                                 "glPolygonMode", "glDepthMask", "glDisable", "glEnable", "glDisable",
                                 "glDisable"}) {
            expected.emplace_back(call);
        }
        EXPECT_EQ(recordingGl.calls, expected) << "multitexture " << multitexture;
        EXPECT_EQ(glState.glStateBits, 0x10100u);
        EXPECT_EQ(glState.currentTextureUnit, 0);
    }
    dglActiveTextureARB = nullptr;
}
