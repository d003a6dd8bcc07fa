// Skeletal models drawn in the lit room on the real driver and read back: a
// model stands where its entity is, its animation moves it between two
// frames, a gore mark changes the pixels of the surface it hits; with and
// without the render thread. The render-thread suite draws many animated
// frames with r_smp 1 (it also runs under ThreadSanitizer).
#include "tests/renderer/renderer_fixture.h"

#include "core/cvar.h"
#include "renderer/scene/tr_scene.h"
#include "renderer/tr_public.h"
#include "skeletal/vesk_gore.h"
#include "skeletal/vesk_public.h"
#include "tests/renderer/image_files.h"
#include "tests/renderer/scene_room.h"
#include "tests/renderer/skeletal_box.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

class SkeletalReadbackTest : public WindowedRendererTest {
protected:
    void WriteGameFiles() override {
        dir.write("base/textures/base/grey.tga", imagefiles::Tga(2, 8, 8, 32, 0x20, std::vector<uint8_t>(256, 160)));
        WriteSkeletalBox(dir);
        dir.write("base/maps/room.bsp", MapWrite(SceneRoom()).bytes);
    }
    void SetUp() override {
        WindowedRendererTest::SetUp();
        if (Stopped()) {
            return;
        }
        DrawToTheFrontBuffer();
        Cvar_SetForced("r_vesk2animsmooth", "0");
    }
    void TearDown() override {
        if (list) {
            V2API_CleanVesk2Models(&list, VESK_MODULE_CGAME);
        }
        Cvar_SetForced("r_vesk2animsmooth", ".6");
        WindowedRendererTest::TearDown();
    }
    // The renderer with or without its thread, the room, and the model
    // looping its three frames at one frame every 50 ms from time 0.
    void Start(bool smp) {
        if (list) {
            V2API_CleanVesk2Models(&list, VESK_MODULE_CGAME);
        }
        if (R_Registered()) {
            re->Shutdown(1);
        }
        Cvar_SetForced("r_smp", smp ? "1" : "0");
        re->StartRegistration(&out);
        ASSERT_EQ(out.renderThreadActive, smp ? 1 : 0);
        re->LoadWorld("maps/room.bsp");
        ASSERT_EQ(V2API_AddModelFromFile(&list, "models/skel/box.vkm", 0, 0, 0, 0, 0, VESK_MODULE_CGAME), 0);
        ASSERT_EQ(V2API_StartBoneAnimation(list, 0, "root", 0, 3, 0x10, 1.0f, 0, -1.0f, 0), 1);
    }
    template <typename F>
    void WithAndWithoutTheThread(F &&check) {
        for (bool smp : {false, true}) {
            SCOPED_TRACE(smp ? "r_smp 1" : "r_smp 0");
            Start(smp);
            if (HasFatalFailure()) {
                return;
            }
            check();
        }
    }
    // A shot down +x at the middle of the model's near face.
    veskGoreRequest_t Shot(float size) const {
        veskGoreRequest_t shot{};
        memcpy(shot.position, position, sizeof(position));
        shot.direction[0] = 1;
        shot.hitPoint[0] = 52;
        shot.hitPoint[2] = 40;
        shot.size[0] = shot.size[1] = size;
        shot.growthTime = -1;
        shot.initialSize = 1;
        shot.markFront = shot.markBack = 1;
        return shot;
    }
    // One frame at `time` from the middle of the room looking down +x, the
    // model 64 units ahead.
    std::vector<uint8_t> Frame(int32_t time, int32_t renderFlags = 0) {
        const float origin[3] = {0, 0, 40};
        float axis[3][3];
        Util_AxesIdentity(axis);
        return DrawScene(WindowView(origin, axis, time), [&] {
            renderEntity_t entity{};
            entity.reType = RT_MODEL;
            entity.modelListHandle = uint32_t(list);
            memcpy(entity.origin, position, sizeof(position));
            Util_AxesIdentity(entity.axis);
            entity.radius = 64;
            entity.renderFlags = renderFlags;
            memset(entity.colourRGBA, 255, sizeof(entity.colourRGBA));
            re->AddRefEntityToScene(&entity);
        });
    }
    static bool Red(const uint8_t *p) { return p[0] > p[1] + 40 && p[0] > p[2] + 40; }
    static bool Green(const uint8_t *p) { return p[1] > p[0] + 40 && p[1] > p[2] + 40; }
    int32_t list = 0;
    const float position[3] = {64, 0, 40};
};

TEST_F(SkeletalReadbackTest, AModelStandsWhereItsEntityIsAndMovesWithItsAnimation) {
    if (Stopped()) {
        return;
    }
    WithAndWithoutTheThread([&] {
        const std::vector<uint8_t> standing = Frame(0);
        EXPECT_TRUE(Red(RgbAt(standing, 320, 240))) << "the box in the middle of the screen";
        EXPECT_FALSE(Red(RgbAt(standing, 40, 240))) << "the wall beside it";
        // 50 ms on: frame 1, the box 24 units to the left at 64 ahead, its
        // middle about 120 pixels left of the screen's.
        const std::vector<uint8_t> moved = Frame(50);
        EXPECT_FALSE(Red(RgbAt(moved, 320, 240))) << "the box left the middle";
        EXPECT_TRUE(Red(RgbAt(moved, 200, 240))) << "it stands to the left";
        EXPECT_FALSE(Red(RgbAt(moved, 440, 240)));
    });
}

TEST_F(SkeletalReadbackTest, AGoreMarkChangesThePixelsOfTheSurfaceItHits) {
    if (Stopped()) {
        return;
    }
    WithAndWithoutTheThread([&] {
        const std::vector<uint8_t> plain = Frame(0);
        ASSERT_TRUE(Red(RgbAt(plain, 320, 240)));
        V2API_AddGoreMark(list, Shot(8), R_CollisionScratch());
        const std::vector<uint8_t> marked = Frame(0);
        EXPECT_TRUE(Green(RgbAt(marked, 320, 240))) << "the gore shader over the hit face";
        // The face has only its corners, so the mark takes the whole face;
        // the wall beside the model is as it was.
        EXPECT_TRUE(std::equal(RgbAt(marked, 40, 240), RgbAt(marked, 40, 240) + 3, RgbAt(plain, 40, 240)));
        V2API_ReleaseSharedSets(list);
        EXPECT_TRUE(Red(RgbAt(Frame(0), 320, 240))) << "released marks are not drawn";
    });
}

TEST_F(SkeletalReadbackTest, SwitchesThatKeepTheModelOutOfTheView) {
    if (Stopped()) {
        return;
    }
    Start(false);
    ASSERT_TRUE(Red(RgbAt(Frame(0), 320, 240)));
    const struct {
        const char *what, *cvar, *value;
        int32_t renderFlags;
    } cases[] = {
        {"r_novesk2", "r_novesk2", "1", 0},
        {"a third-person-only model", "cg_shadows", "3", RF_THIRD_PERSON | RF_SHADOW_PLANE},
        {"a model the server list does not build", "r_noservervesk2", "1", 0},
    };
    for (const auto &c : cases) {
        const std::string saved = Cvar_TextOf(c.cvar);
        Cvar_SetForced(c.cvar, c.value);
        EXPECT_FALSE(Red(RgbAt(Frame(0, c.renderFlags), 320, 240))) << c.what;
        Cvar_SetForced(c.cvar, saved.c_str());
    }
    EXPECT_TRUE(Red(RgbAt(Frame(0), 320, 240))) << "drawn again";
}

class RenderThreadSkeletalTest : public SkeletalReadbackTest {};

TEST_F(RenderThreadSkeletalTest, AnimatedModelsDrawOnTheRenderThreadWhileTheNextFrameIsBuilt) {
    if (Stopped()) {
        return;
    }
    Start(true);
    if (HasFatalFailure()) {
        return;
    }
    veskGoreRequest_t shot = Shot(4);
    shot.lifeTime = 30;
    // Frames handed to the render thread one after the other, no waits: the
    // front end rebuilds the bone caches and adds and purges gore marks
    // while the thread skins the previous frame.
    const float origin[3] = {0, 0, 40};
    float axis[3][3];
    Util_AxesIdentity(axis);
    for (int32_t n = 0; n < 120; ++n) {
        if (n % 3 == 0) {
            V2API_AddGoreMark(list, shot, R_CollisionScratch());
        }
        re->BeginFrame(0);
        re->ResetScene();
        for (int copy = 0; copy < 3; ++copy) {
            renderEntity_t entity{};
            entity.reType = RT_MODEL;
            entity.modelListHandle = uint32_t(list);
            memcpy(entity.origin, position, sizeof(position));
            entity.origin[2] += float(copy * 10 - 10);
            Util_AxesIdentity(entity.axis);
            entity.radius = 64;
            memset(entity.colourRGBA, 255, sizeof(entity.colourRGBA));
            re->AddRefEntityToScene(&entity);
        }
        const sceneView_t view = WindowView(origin, axis, n * 17);
        re->RenderScene(&view);
        re->FinishFrame(nullptr, nullptr);
    }
    R_WaitRenderThread();
    // The last frame shows the box.
    const std::vector<uint8_t> last = Frame(0);
    EXPECT_TRUE(Red(RgbAt(last, 320, 300)) || Green(RgbAt(last, 320, 300)));
}

}  // namespace
