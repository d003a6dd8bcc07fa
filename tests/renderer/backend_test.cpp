// The command list, its frames and the back end's execution over the
// recording driver.
#include "tests/renderer/backend_fixture.h"

#include "core/print.h"

#include <cstring>
#include <string>
#include <vector>

// A single record may take up to MAX_RENDER_COMMANDS - 4 bytes. A larger size can fit no list and
// is a fatal error, while a legal size that does not fit in what is left of the current list gives
// null, which callers must expect.
TEST_F(BackEndTest, CommandBufferRefusesBadSizesAndFullLists) {
    try {
        // MAX_RENDER_COMMANDS is 262144, so this asks for 262141 bytes, one more than the largest
        // legal record.
        R_GetCommandBuffer(MAX_RENDER_COMMANDS - 3);
        ADD_FAILURE() << "no error";
    } catch (const rendererError_t &e) {
        EXPECT_EQ(e.level, ERR_FATAL);
        EXPECT_EQ(e.text, "R_GetCommandBuffer: bad size 262141");
    }
    ASSERT_EQ(List().used, 0);
    EXPECT_NE(R_GetCommandBuffer(MAX_RENDER_COMMANDS - 4), nullptr) << "an empty list takes 262140 bytes";
    EXPECT_EQ(List().used, MAX_RENDER_COMMANDS - 4);
    EXPECT_EQ(R_GetCommandBuffer(4), nullptr) << "no room left: null, no error";
    // The swap gives a list with nothing in it, so the next request is measured from zero again.
    R_SwapSmpFrame();
    ASSERT_NE(R_GetCommandBuffer(1000), nullptr);
    // The size is legal by itself, but 1000 + 261144 = 262144 passes the limit of 262140. The
    // refusal must also leave the used count at 1000, or the reader would walk into bytes nobody
    // wrote.
    EXPECT_EQ(R_GetCommandBuffer(MAX_RENDER_COMMANDS - 1000), nullptr);
    EXPECT_EQ(List().used, 1000);
}

// The calls differ in how they treat colour: a stretched picture queues a colour record only when
// given one, a glyph picture queues one even for null, and the rotated pictures take none. The ids
// are checked first, because the pointer walk after them relies on exactly that order.
TEST_F(BackEndTest, PicturesQueueTheirRecords) {
    const float red[4] = {1, 0, 0, 0.5f};
    RE_DrawStretchedPic(1, 2, 3, 4, 0.1f, 0.2f, 0.3f, 0.4f, nullptr, white());
    EXPECT_EQ(QueuedIds(), (std::vector<int32_t>{RCMD_PIC})) << "no colour record without a colour";
    RE_DrawStretchedPic(1, 2, 3, 4, 0, 0, 1, 1, red, white());
    RE_DrawGlyphPic(1, 2, 3, 4, 0, 0, 1, 1, nullptr, white());
    RE_DrawRotatedPic(1, 2, 3, 4, 0, 0, 1, 1, 45, white());
    // Handle 999 is not registered. The handle is resolved when the picture is queued, so the
    // record already holds the default shader's pointer.
    RE_DrawRotatedPicCentered(1, 2, 3, 4, 0, 0, 1, 1, 90, 999);
    RE_SetDrawColor(nullptr);
    EXPECT_EQ(QueuedIds(), (std::vector<int32_t>{RCMD_PIC, RCMD_COLOR, RCMD_PIC, RCMD_COLOR, RCMD_GLYPH_PIC,
                                                 RCMD_ROTATED_PIC, RCMD_CENTERED_PIC, RCMD_COLOR}));
    const uint8_t *p = List().cmds;
    const auto &first = *reinterpret_cast<const stretchPicCommand_t *>(p);
    EXPECT_EQ(first.shader, R_GetPictureShader(white()));
    EXPECT_STREQ(first.shader->name, "*white");
    EXPECT_EQ(std::vector<float>({first.x, first.y, first.w, first.h, first.s1, first.t1, first.s2, first.t2}),
              std::vector<float>({1, 2, 3, 4, 0.1f, 0.2f, 0.3f, 0.4f}));
    // Records lie at R_CommandSize steps, not at plain sizeof steps, so each move of the pointer
    // has to go through it, as QueuedIds does.
    p += R_CommandSize(sizeof(stretchPicCommand_t));
    const auto &colour = *reinterpret_cast<const setColorCommand_t *>(p);
    EXPECT_EQ(std::vector<float>(colour.colour, colour.colour + 4), std::vector<float>(red, red + 4));
    // Skips the red colour and the second picture to reach the colour that the glyph call queued.
    p += R_CommandSize(sizeof(setColorCommand_t)) + R_CommandSize(sizeof(stretchPicCommand_t));
    const auto &glyphColour = *reinterpret_cast<const setColorCommand_t *>(p);
    // Null stands for opaque white here, so the glyph does not inherit the half-transparent red
    // set before it.
    EXPECT_EQ(std::vector<float>(glyphColour.colour, glyphColour.colour + 4), std::vector<float>({1, 1, 1, 1}));
    // A glyph picture uses the same record type as a stretched one, so this skips the white
    // colour, the glyph and the rotated picture.
    p += R_CommandSize(sizeof(setColorCommand_t)) + R_CommandSize(sizeof(stretchPicCommand_t)) +
         R_CommandSize(sizeof(rotatedPicCommand_t));
    const auto &centred = *reinterpret_cast<const rotatedPicCommand_t *>(p);
    EXPECT_EQ(centred.angle, 90);
    EXPECT_STREQ(centred.shader->name, "<default>") << "an unknown handle draws the default shader";
}

// Each queuing call has to cope with absent frame buffers by itself. List() must not be used after
// the stop, since it reads through the frame buffer pointer; that is why the test looks only at
// the returned null and the driver's calls.
TEST_F(BackEndTest, QueuingBeforeTheFrameBuffersExistDoesNothing) {
    // TearDown stops the back end a second time. By then R_Registered() is false, so the render
    // thread steps are skipped.
    StopBackEnd();
    recordingGl.calls.clear();  // the stop's own texture deletions
    RE_SetDrawColor(nullptr);
    RE_DrawStretchedPic(0, 0, 1, 1, 0, 0, 1, 1, nullptr, 0);
    RE_SetVisionMode(1, 0, 1, 2);
    EXPECT_EQ(R_GetCommandBuffer(16), nullptr);
    RE_BeginFrame(0);
    RE_FinishFrame(nullptr, nullptr);
    EXPECT_TRUE(recordingGl.calls.empty());
}

// An immediate call sets the front end's fog and lightmap flags and queues nothing; a call that is
// not immediate queues a record and leaves the flags alone. Both store the mode and the two values
// in tr.
TEST_F(BackEndTest, VisionModeFlagsAndQueuing) {
    struct {
        int32_t mode, immediate;
        bool globalFog, whiteLightmap, queued;
    } const cases[] = {
        {2, 1, true, false, false},
        {1, 1, true, true, false},
        {3, 1, false, false, false},
        {1, 0, false, false, true},
        {2, 0, false, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.immediate);
        // QueuedIds reads from the start of the list, so each row needs an empty one or it would
        // see the record of the row before.
        R_SwapSmpFrame();
        // The flags are cleared by hand so that a true value can come only from this row's call.
        // Mode 3 and the queued rows expect them to stay false.
        tr.visionGlobalFog = tr.visionWhiteLightmap = false;
        RE_SetVisionMode(c.mode, c.immediate, 7, 9);
        EXPECT_EQ(tr.visionMode, c.mode);
        EXPECT_EQ(tr.visionValue1, 7);
        EXPECT_EQ(tr.visionValue2, 9);
        EXPECT_EQ(tr.visionGlobalFog, c.globalFog);
        EXPECT_EQ(tr.visionWhiteLightmap, c.whiteLightmap);
        EXPECT_EQ(QueuedIds(), c.queued ? std::vector<int32_t>{RCMD_VISION} : std::vector<int32_t>{});
        if (c.queued) {
            const auto &cmd = *reinterpret_cast<const visionCommand_t *>(List().cmds);
            EXPECT_EQ(cmd.mode, c.mode);
            EXPECT_EQ(cmd.value1, 7);
            EXPECT_EQ(cmd.value2, 9);
        }
    }
}

// Without stereo, r_drawBuffer names the buffer, whatever its letter case. With stereo, the frame
// number decides, 1 for left and 2 for right, and the cvar has no say: GL_FRONT with frame 2 still
// gives GL_BACK_RIGHT.
TEST_F(BackEndTest, BeginFrameChoosesTheDrawBufferAndRefusesStereoMismatches) {
    struct {
        int32_t stereo, stereoFrame;
        const char *drawBuffer;
        int32_t buffer;  // 0: a fatal error
        const char *error;
    } const cases[] = {
        {0, 0, "GL_BACK", GL_BACK, nullptr},
        {0, 0, "gl_front", GL_FRONT, nullptr},
        {1, 1, "GL_BACK", GL_BACK_LEFT, nullptr},
        {1, 2, "GL_FRONT", GL_BACK_RIGHT, nullptr},
        {0, 1, "GL_BACK", 0, "RE_BeginFrame: Stereo is disabled, but stereoFrame was 1"},
        {1, 0, "GL_BACK", 0, "RE_BeginFrame: Stereo is enabled, but stereoFrame was 0"},
        {1, 3, "GL_BACK", 0, "RE_BeginFrame: Stereo is enabled, but stereoFrame was 3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.stereo << " " << c.stereoFrame << " " << c.drawBuffer);
        R_SwapSmpFrame();
        glConfig.stereo = c.stereo;
        Cvar_SetForced("r_drawBuffer", c.drawBuffer);
        try {
            RE_BeginFrame(c.stereoFrame);
            ASSERT_EQ(QueuedIds(), std::vector<int32_t>{RCMD_DRAW_BUFFER});
            EXPECT_EQ(reinterpret_cast<const drawBufferCommand_t *>(List().cmds)->buffer, c.buffer);
            // Reached only when nothing was thrown, so a row that names an error fails here if the
            // call went through.
            EXPECT_EQ(c.error, nullptr);
        } catch (const rendererError_t &e) {
            EXPECT_EQ(e.level, ERR_FATAL);
            // A row without an error compares against the empty string, so an unexpected error
            // fails and shows its text.
            EXPECT_EQ(e.text, c.error ? c.error : "");
        }
    }
    Cvar_SetForced("r_drawBuffer", "GL_BACK");
}

TEST_F(BackEndTest, BeginFrameChecksTheDriverErrorUnlessIgnored) {
    Cvar_SetForced("r_ignoreGLErrors", "0");
    // GL_OUT_OF_MEMORY is 0x505, the hexadecimal figure expected in the message.
    recordingGl.nextError = GL_OUT_OF_MEMORY;
    try {
        RE_BeginFrame(0);
        ADD_FAILURE() << "no error";
    } catch (const rendererError_t &e) {
        EXPECT_EQ(e.text, "RE_BeginFrame() - glGetError() failed (0x505)!\n");
    }
    Cvar_SetForced("r_ignoreGLErrors", "1");
}

// With two stencil bits the frame start warns and sets the cvar back to 0. It also clears the
// modified flag, and enables nothing in the driver.
TEST_F(BackEndTest, OverdrawNeedsFourStencilBits) {
    glConfig.stencilBits = 2;
    Cvar_SetForced("r_measureOverdraw", "1");
    RE_BeginFrame(0);
    EXPECT_EQ(Printed(), "Warning: not enough stencil bits to measure overdraw: 2\n");
    EXPECT_EQ(r_measureOverdraw->integer, 0);
    EXPECT_EQ(r_measureOverdraw->modified, 0);
    EXPECT_EQ(recordingGl.count("glEnable"), 0);
}

// Follows one frame from queuing to swap: RE_FinishFrame runs the list with r_smp off before it
// returns, so the driver's calls can be counted straight after it.
TEST_F(BackEndTest, AFrameRunsItsListAndTheNextStartsEmpty) {
    RE_BeginFrame(0);
    const float colour[4] = {0.25f, 0.5f, 0.75f, 1};
    RE_DrawStretchedPic(64, 64, 64, 64, 0, 0, 1, 1, colour, white());
    // Without a colour of its own this picture keeps the one set before it, so the two can share a
    // batch and the colour checked at the end is still the first picture's.
    RE_DrawStretchedPic(0, 0, 8, 8, 0, 0, 1, 1, nullptr, white());
    RE_FinishFrame(nullptr, nullptr);
    EXPECT_EQ(List().used, 0);
    EXPECT_EQ(recordingGl.count("glDrawBuffer"), 1);
    EXPECT_EQ(recordingGl.count("glDrawElements"), 1) << "two pictures of one shader are one batch";
    EXPECT_EQ(recordingGl.count("glOrtho"), 1);
    EXPECT_EQ(recordingGl.count("glFinish"), 1) << "the swap finishes when no scene did";
    // Colour parts are scaled by 255 and cut, not rounded: 0.25 gives 63.75 and so 63, 0.5 gives
    // 127.5 and so 127.
    EXPECT_EQ(backEnd.colour2D[0], 63);
    EXPECT_EQ(backEnd.colour2D[1], 127);
    EXPECT_EQ(backEnd.colour2D[2], 191);
    EXPECT_EQ(backEnd.colour2D[3], 255);
}

// Pictures that no longer fit are dropped without an error, but the swap record must still get in,
// or the frame would not end.
TEST_F(BackEndTest, AFullListStillSubmitsItsSwap) {
    RE_BeginFrame(0);
    int queued = 0;
    for (;;) {
        // A dropped picture leaves the used count as it was, which is the only sign of it that the
        // caller can see.
        const int32_t before = List().used;
        RE_DrawStretchedPic(0, 0, 1, 1, 0, 0, 1, 1, nullptr, white());
        if (List().used == before) {
            break;
        }
        ++queued;
    }
    ASSERT_GT(queued, 1000);
    RE_DrawStretchedPic(0, 0, 1, 1, 0, 0, 1, 1, nullptr, white());  // dropped
    RE_FinishFrame(nullptr, nullptr);
    // Four vertices a quad and 1000 a batch, rounded up: 250 quads give 1999 / 1000 = 1 batch, 251
    // give 2003 / 1000 = 2.
    EXPECT_EQ(recordingGl.count("glDrawElements"), (queued * 4 + 999) / 1000) << "batches of 250 quads";
    EXPECT_EQ(recordingGl.count("glFinish"), 1) << "the swap ran";
    EXPECT_EQ(List().used, 0);
    recordingGl.calls.clear();
    RE_BeginFrame(0);
    RE_DrawStretchedPic(0, 0, 1, 1, 0, 0, 1, 1, nullptr, white());
    RE_FinishFrame(nullptr, nullptr);
    EXPECT_EQ(recordingGl.count("glDrawElements"), 1) << "the next frame is whole";
}

// A record as large as the list leaves no room for the frame's swap; the
// list still goes, so that the frames after it draw whole.
TEST_F(BackEndTest, AFirstRecordAsLargeAsTheListDoesNotStopLaterFrames) {
    // This is the largest legal record, and it leaves the list without room even for four more
    // bytes.
    void *record = R_GetCommandBuffer(MAX_RENDER_COMMANDS - 4);
    ASSERT_NE(record, nullptr);
    // The list will be executed, so the record needs a readable id at its start; leftover bytes
    // there could be taken for any command.
    memset(record, 0, MAX_RENDER_COMMANDS - 4);  // an end record
    // The records of this frame find no room and are dropped. What matters is that finishing it
    // empties the list all the same.
    RE_BeginFrame(0);
    RE_DrawStretchedPic(0, 0, 1, 1, 0, 0, 1, 1, nullptr, white());
    RE_FinishFrame(nullptr, nullptr);
    EXPECT_EQ(List().used, 0);
    recordingGl.calls.clear();
    // Two frames are run, since one good frame alone would not show that the list is emptied again
    // after it.
    for (int frame = 0; frame < 2; ++frame) {
        RE_BeginFrame(0);
        RE_DrawStretchedPic(0, 0, 1, 1, 0, 0, 1, 1, nullptr, white());
        RE_FinishFrame(nullptr, nullptr);
    }
    EXPECT_EQ(recordingGl.count("glDrawBuffer"), 2);
    EXPECT_EQ(recordingGl.count("glDrawElements"), 2);
    EXPECT_EQ(recordingGl.count("glFinish"), 2) << "both swapped";
}

// With r_skipBackEnd set the list is thrown away at the end of each frame. If it were merely left
// unrun, the records of successive frames would pile up until the list was full.
TEST_F(BackEndTest, SkippingTheBackEndEmptiesListsWithoutRunningThem) {
    Cvar_SetForced("r_skipBackEnd", "1");
    for (int frame = 0; frame < 3; ++frame) {
        RE_BeginFrame(0);
        RE_DrawStretchedPic(0, 0, 1, 1, 0, 0, 1, 1, nullptr, white());
        RE_FinishFrame(nullptr, nullptr);
        EXPECT_EQ(List().used, 0);
    }
    Cvar_SetForced("r_skipBackEnd", "0");
    EXPECT_EQ(recordingGl.count("glDrawElements"), 0);
    EXPECT_EQ(recordingGl.count("glDrawBuffer"), 0);
}

// Each setter compares its argument with the cached state and calls the driver only on a change.
// The cache is right only while state changes go through these functions. StartBackEnd applies the
// initial state before it clears the recording, so the counts here start at zero.
TEST_F(BackEndTest, StateCacheSkipsRedundantCalls) {
    GL_State(GLS_2D);
    const size_t afterFirst = recordingGl.calls.size();
    EXPECT_GT(afterFirst, 0u);
    GL_State(GLS_2D);
    EXPECT_EQ(recordingGl.calls.size(), afterFirst) << "the same word twice";

    GL_Bind(R_WhiteImage());
    GL_Bind(R_WhiteImage());
    // Two binds leave one entry, because the second finds the image already bound.
    EXPECT_EQ(recordingGl.boundTextures, std::vector<unsigned>{GLuint(R_WhiteImage()->glTextureNumber)});
    GL_SetCullMode(CT_BACK_SIDED);
    GL_SetCullMode(CT_BACK_SIDED);
    EXPECT_EQ(recordingGl.count("glCullFace"), 1);
    GL_TexEnv(GL_REPLACE);
    GL_TexEnv(GL_REPLACE);
    EXPECT_EQ(recordingGl.count("glTexEnvf"), 1);
    GL_SelectTexture(0);
    EXPECT_EQ(recordingGl.count("glActiveTextureARB"), 0) << "unit 0 is current";

    // Only what differs changes: depth mask alone.
    recordingGl.calls.clear();
    // The new word differs from the cached one in a single bit, so the blend and depth test
    // settings must not be sent again.
    GL_State(GLS_2D | GLS_DEPTHMASK_TRUE);
    EXPECT_EQ(recordingGl.calls, std::vector<std::string>{"glDepthMask"});
}

// The low four bits of the state word choose the source blend and the next four the destination.
// Blending needs a listed value in both: 0x5 alone lacks a destination, 0x60 alone lacks a source,
// and 0xA and 0x90 are not in the lists. These errors are ERR_DROP, not fatal.
TEST_F(BackEndTest, StateCacheRefusesInvalidValues) {
    struct {
        void (*call)();
        const char *error;
    } const cases[] = {
        {[] { GL_State(GLS_DEPTHTEST_DISABLE | 0x5); }, "GL_State: invalid dst blend state bits\n"},
        {[] { GL_State(0x60); }, "GL_State: invalid src blend state bits\n"},
        {[] { GL_State(0xA | 0x60); }, "GL_State: invalid src blend state bits\n"},
        {[] { GL_State(0x5 | 0x90); }, "GL_State: invalid dst blend state bits\n"},
        {[] { GL_TexEnv(0x1234); }, "GL_TexEnv: invalid env '4660' passed\n"},
        {[] { GL_SelectTexture(2); }, "GL_SelectTexture: unit = 2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error);
        try {
            c.call();
            ADD_FAILURE() << "no error";
        } catch (const rendererError_t &e) {
            EXPECT_EQ(e.level, ERR_DROP);
            EXPECT_EQ(e.text, c.error);
        }
    }
}

// A null image is not an error: a texture is still bound, so drawing can go on with something
// visible.
TEST_F(BackEndTest, BindingNothingWarnsAndBindsTheDefaultImage) {
    GL_Bind(nullptr);
    EXPECT_EQ(Printed(), "^3GL_Bind: NULL image\n");
    EXPECT_EQ(recordingGl.boundTextures, std::vector<unsigned>{GLuint(R_DefaultImage()->glTextureNumber)});
}

// The first word switches the alpha test on. The second holds a value that matches no known test,
// so neither the function nor the enable changes. The lone glDisable at the end shows that the
// test was still on until then.
TEST_F(BackEndTest, UnlistedAlphaTestLeavesTheAlphaTestAsItWas) {
    GL_State(GLS_DEFAULT | 0x40000000u);
    recordingGl.calls.clear();
    GL_State(GLS_DEFAULT | 0x30000000u);
    EXPECT_EQ(recordingGl.calls, std::vector<std::string>{});
    GL_State(GLS_DEFAULT);
    EXPECT_EQ(recordingGl.calls, std::vector<std::string>{"glDisable"});
}

// The last argument marks the pixels as changed. A new size makes a full upload and is remembered
// in the scratch image; later changed frames of that size replace the texels in place, which
// spares the driver a new allocation.
TEST_F(BackEndTest, StretchRawUploadsOnceThenReplacesOnlyWhenDirty) {
    std::vector<uint8_t> pixels(256 * 128 * 4, 200);
    Draw_StretchRaw(0, 0, 640, 480, 256, 128, pixels.data(), 3, 1);
    EXPECT_EQ(recordingGl.count("glTexImage2D"), 1);
    EXPECT_EQ(recordingGl.count("glTexSubImage2D"), 0);
    EXPECT_EQ(R_ScratchImage(3)->storedWidth, 256);
    EXPECT_EQ(R_ScratchImage(3)->storedHeight, 128);
    Draw_StretchRaw(0, 0, 640, 480, 256, 128, pixels.data(), 3, 0);
    EXPECT_EQ(recordingGl.count("glTexSubImage2D"), 0) << "not dirty";
    Draw_StretchRaw(0, 0, 640, 480, 256, 128, pixels.data(), 3, 1);
    EXPECT_EQ(recordingGl.count("glTexImage2D"), 1);
    EXPECT_EQ(recordingGl.count("glTexSubImage2D"), 1);
    EXPECT_EQ(recordingGl.count("glEnd"), 3) << "each call draws its quad";
}

TEST_F(BackEndTest, RawFramesOfBadSizesAreRefusedWithAWarning) {
    // 4096 x 4 x 4 = 65536 bytes, which is also 128 x 128 x 4, so the buffer is large enough for
    // the largest rows of the table.
    std::vector<uint8_t> pixels(4096 * 4 * 4, 0);
    struct {
        int32_t columns, rows, client;
        const char *warning;
    } const cases[] = {
        {100, 128, 0, "^3Draw_StretchRaw: size not a power of 2: 100 by 128\n"},
        {128, 0, 0, "^3Draw_StretchRaw: size not a power of 2: 128 by 0\n"},
        {-256, 128, 0, "^3Draw_StretchRaw: size not a power of 2: -256 by 128\n"},
        {4096, 4, 0, "^3Draw_StretchRaw: size 4096 by 4 is over the texture limit 2048\n"},
        {128, 128, 32, "^3Draw_StretchRaw: no scratch image 32\n"},
        {128, 128, -1, "^3Draw_StretchRaw: no scratch image -1\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.warning);
        Draw_StretchRaw(0, 0, 64, 64, c.columns, c.rows, pixels.data(), c.client, 1);
        EXPECT_EQ(Printed(), c.warning);
    }
    // The upload without drawing makes the same size check but warns under its own name.
    RE_UploadCinematicFrame(0, 0, 48, 64, pixels.data(), 0, 1);
    EXPECT_EQ(Printed(), "^3RE_UploadCinematicFrame: size not a power of 2: 48 by 64\n");
    EXPECT_EQ(recordingGl.count("glTexImage2D"), 0);
    EXPECT_EQ(recordingGl.count("glEnd"), 0);
}

// A second list is drawn over the first in the same frame, so clearing colour for it would wipe
// out what list 0 drew. Depth is cleared for both.
TEST_F(BackEndTest, DrawSurfacesOfListOneClearDepthButNotColour) {
    Cvar_SetForced("r_fastsky", "1");
    for (int32_t listIndex : {0, 1}) {
        SCOPED_TRACE(listIndex);
        recordingGl.clearMasks.clear();
        // A count of zero is enough, as the clear belongs to starting the view and does not depend
        // on any surface.
        R_QueueDrawSurfaces(backEndFrames[0]->drawSurfs[listIndex], 0, listIndex);
        R_SubmitCommandList(false);
        const unsigned expected = listIndex == 0 ? GL_DEPTH_BUFFER_BIT | GL_COLOR_BUFFER_BIT : GL_DEPTH_BUFFER_BIT;
        EXPECT_EQ(recordingGl.clearMasks, std::vector<unsigned>{expected});
    }
    Cvar_SetForced("r_fastsky", "0");
}

TEST_F(BackEndTest, HyperspaceClearsToTheTimeGrey) {
    tr.scene.renderFlags = RDF_HYPERSPACE;
    tr.scene.time = 300;
    // Five surfaces are announced but not filled in by the test. The hyperspace path has to finish
    // before it reads them, which the surface count of 0 confirms.
    R_QueueDrawSurfaces(backEndFrames[0]->drawSurfs[0], 5, 0);
    R_SubmitCommandList(false);
    EXPECT_TRUE(backEnd.isHyperspace);
    // Depth and colour are cleared by two separate calls, in this order, unlike the joined mask of
    // an ordinary view.
    EXPECT_EQ(recordingGl.clearMasks, (std::vector<unsigned>{GL_DEPTH_BUFFER_BIT, GL_COLOR_BUFFER_BIT}));
    EXPECT_EQ(backEnd.pc.surfaces, 0) << "no surfaces in hyperspace";
}

TEST_F(BackEndTest, FreshLightAmplificationRegeneratesTheNoiseForTwoSeconds) {
    // At 100 ms a frame, 20 frames make the two seconds during which each frame uploads new noise.
    tr.scene.frameTime = 100;
    int uploads = 0;
    // Each frame: the scene, then its vision overlay.
    const auto frame = [] (int32_t mode, float value1, float value2) {
        // The scene goes first, even without surfaces, because the overlay depends on its frame
        // time and render flags.
        R_QueueDrawSurfaces(backEndFrames[0]->drawSurfs[0], 0, 0);
        RE_SetVisionMode(mode, 0, value1, value2);
        R_SubmitCommandList(false);
    };
    for (int n = 0; n < 20; ++n) {
        frame(1, 100, 0);
        ++uploads;
        ASSERT_EQ(recordingGl.count("glTexImage2D"), uploads) << "frame " << n;
    }
    // The time is a sum of 20 float steps of 0.1, so it may fall just short of 2.
    EXPECT_GE(backEnd.visionNoiseTime, 1.99f);
    for (int n = 0; n < 60; ++n) {
        frame(1, 100, 0);
    }
    // Only an upper bound is checked: at least one of the 60 frames must have reused the noise.
    EXPECT_LT(recordingGl.count("glTexImage2D"), uploads + 60) << "after two seconds the noise is mostly reused";
    EXPECT_EQ(recordingGl.count("glEnd"), 80) << "every frame draws the overlay";
    EXPECT_EQ(glState.glStateBits, uint32_t(GLS_VISION));
    // Thermal vision after it starts its own noise at once.
    const int before = recordingGl.count("glTexImage2D");
    // The light amplification has long settled, so an upload here means that the change of mode
    // began a new period.
    frame(2, 0, 50);
    EXPECT_EQ(recordingGl.count("glTexImage2D"), before + 1);
    // A scene without the world draws no overlay.
    tr.scene.renderFlags = RDF_NOWORLDMODEL;
    frame(2, 0, 50);
    // 80 overlays of light amplification and one of thermal vision; the last frame adds none.
    EXPECT_EQ(recordingGl.count("glEnd"), 81);
}

// At level 5 the far plane distance is printed, and printing also resets the counters, so a second
// call without a frame between shows zero.
TEST_F(BackEndTest, FrameCountersPrintByLevelAndClear) {
    Cvar_SetForced("r_speeds", "5");
    tr.pc.zFar = 4096;
    R_PrintFrameCounters();
    EXPECT_EQ(Printed(), "zFar: 4096\n");
    R_PrintFrameCounters();
    EXPECT_EQ(Printed(), "zFar: 0\n") << "the counters were cleared";
    Cvar_SetForced("r_speeds", "0");
}

namespace {

// One frame drawing a picture with the given image.
void DrawImageFrame(textureImage_t *image) {
    // The queued record keeps a pointer to this shader, so it is static and outlives the call.
    // Each call overwrites it, so a frame must have run before the next one is built.
    static rbShader_t picture;
    picture = rbShader_t{};
    picture.image = image;
    picture.stateBits = GLS_2D;
    RE_BeginFrame(0);
    // The record is written by hand because RE_DrawStretchedPic takes a registered handle, and
    // this shader has none.
    auto *cmd = static_cast<stretchPicCommand_t *>(R_GetCommandBuffer(R_CommandSize(sizeof(stretchPicCommand_t))));
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_NE(cmd, nullptr);
    *cmd = stretchPicCommand_t{RCMD_PIC, &picture, 0, 0, 64, 64, 0, 0, 1, 1};
    RE_FinishFrame(nullptr, nullptr);
}

textureImage_t *BigImage(const char *name, int32_t width, int32_t height) {
    const std::vector<uint8_t> pixels(size_t(width) * height * 4, 200);
    return R_CreateImage(name, pixels.data(), width, height, 0, 0, 0, GL_CLAMP);
}

}  // namespace

// The texel figures count the images a frame bound: the speeds line of a
// frame reports the frame before it, the limits overlay the frame it ends.
TEST_F(BackEndTest, TexelFiguresCountTheImagesAFrameBinds) {
    textureImage_t *image = BigImage("*test/big", 2048, 1024);  // 2097152 texels
    ASSERT_NE(image, nullptr);
    // The megabyte figure depends on the colour depth: at 32 bits a texel counts four bytes, so
    // 2097152 texels give 8.00.
    glConfig.colourBits = 32;
    DrawImageFrame(image);
    // Drops the text printed so far, so that the search below sees the next frame's line alone.
    Printed();
    Cvar_SetForced("r_speeds", "1");
    DrawImageFrame(R_WhiteImage());
    // 2097152 / 1000000 = 2.10, the big image of the frame before, although this frame draws
    // *white.
    EXPECT_NE(Printed().find(" 2.10 mtex "), std::string::npos);
    Cvar_SetForced("r_speeds", "7");
    // The sum printed here still belongs to the *white frame. It takes the next call to show this
    // image's 8.00.
    DrawImageFrame(image);
    EXPECT_EQ(Printed().rfind("approx Tex MB 0.00 + ", 0), 0u) << "the frame before drew only *white";
    DrawImageFrame(image);
    EXPECT_EQ(Printed().rfind("approx Tex MB 8.00 + ", 0), 0u);
    Cvar_SetForced("r_speeds", "0");

    // The overlay turns blue past 20 (texels x 6.4 / 2^20): 2048 x 2048 gives 25.6.
    textureImage_t *huge = BigImage("*test/huge", 2048, 2048);
    Cvar_SetForced("r_showlimits", "1");
    recordingGl.calls.clear();
    DrawImageFrame(R_WhiteImage());
    EXPECT_EQ(recordingGl.count("glColor4fv"), 0) << "nothing over the limits";
    DrawImageFrame(huge);
    EXPECT_EQ(recordingGl.count("glColor4fv"), 1) << "the overlay";
    Cvar_SetForced("r_showlimits", "0");
}

// A change of r_textureMode or r_gamma applies at the next frame's start.
TEST_F(BackEndTest, TextureModeAndGammaApplyAtTheNextFrame) {
    // A frame with the old settings runs first, so the changes must be noticed by a later frame
    // and not just at startup.
    RE_BeginFrame(0);
    RE_FinishFrame(nullptr, nullptr);
    Cvar_SetForced("r_textureMode", "GL_NEAREST");
    Cvar_SetForced("r_gamma", "2");
    RE_BeginFrame(0);
    RE_FinishFrame(nullptr, nullptr);
    EXPECT_EQ(trImages.textureMinFilter, GL_NEAREST);
    EXPECT_EQ(trImages.textureMagFilter, GL_NEAREST);
    // 255 x 0.501 is 127.75, so cutting instead of rounding would give 127.
    EXPECT_EQ(trImages.gammaTable[64], 128) << "255 x (64/255)^(1/2), rounded";
    Cvar_SetForced("r_textureMode", "GL_LINEAR_MIPMAP_NEAREST");
    Cvar_SetForced("r_gamma", "1");
    RE_BeginFrame(0);
    RE_FinishFrame(nullptr, nullptr);
    EXPECT_EQ(trImages.textureMinFilter, GL_LINEAR_MIPMAP_NEAREST);
    // A gamma of 1 maps each entry to itself, so the table must have been rebuilt and not left at
    // 128.
    EXPECT_EQ(trImages.gammaTable[64], 64);
}

// [SECTION] media levels

TEST(MediaLevel, ANewMapNameBeginsALevelAndTheSameNameKeepsIt) {
    // The level is kept for the whole process and other code may have advanced it already, so the
    // checks count from its present value.
    const int32_t start = RE_RegisterMedia_GetLevel();
    R_AdvanceMediaLevel("maps/alpha");
    EXPECT_EQ(RE_RegisterMedia_GetLevel(), start + 1);
    R_AdvanceMediaLevel("MAPS/Alpha");
    EXPECT_EQ(RE_RegisterMedia_GetLevel(), start + 1) << "names differing in case are the same map";
    // The empty name counts as a change like any other, but repeating it does not. It replaces the
    // stored map name, which is why maps/alpha begins a new level afterwards.
    R_AdvanceMediaLevel("");  // the renderer's shutdown
    EXPECT_EQ(RE_RegisterMedia_GetLevel(), start + 2);
    R_AdvanceMediaLevel("");
    EXPECT_EQ(RE_RegisterMedia_GetLevel(), start + 2);
    R_AdvanceMediaLevel("maps/alpha");
    EXPECT_EQ(RE_RegisterMedia_GetLevel(), start + 3) << "the same map after a shutdown";
    // A name longer than 63 characters is stored cut and still matches itself.
    const std::string longName(100, 'x');
    // Comparing the full 100 characters with the stored 63 would find a difference each time and
    // begin a level on both calls; the level must rise by one only.
    R_AdvanceMediaLevel(longName.c_str());
    R_AdvanceMediaLevel(longName.c_str());
    EXPECT_EQ(RE_RegisterMedia_GetLevel(), start + 4);
}
