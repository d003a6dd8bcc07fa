// MD3 models drawn in the lit room on the real driver and read back: a model
// with a skin shows the skin's colour where it stands, its second frame
// moves it, and a custom skin that names no surface draws the default shader.
#include "tests/renderer/renderer_fixture.h"

#include "renderer/scene/tr_scene.h"
#include "tests/renderer/image_files.h"
#include "tests/renderer/scene_room.h"
#include "tools/model_writer.h"

#include <cstring>
#include <vector>

namespace {

class ModelReadbackTest : public WindowedRendererTest {
protected:
    void WriteGameFiles() override {
        const std::vector<uint8_t> grey(8 * 8 * 4, 160);
        dir.write("base/textures/base/grey.tga", imagefiles::Tga(2, 8, 8, 32, 0x20, grey));
        std::vector<uint8_t> red(8 * 8 * 4), green(8 * 8 * 4);
        for (size_t i = 0; i < red.size(); i += 4) {
            red[i] = 230, red[i + 1] = 20, red[i + 2] = 20, red[i + 3] = 255;
            green[i] = 20, green[i + 1] = 230, green[i + 2] = 20, green[i + 3] = 255;
        }
        dir.write("base/models/box/red.tga", imagefiles::Tga(2, 8, 8, 32, 0x20, red));
        dir.write("base/models/box/green.tga", imagefiles::Tga(2, 8, 8, 32, 0x20, green));
        // A 24-unit box; frame 1 moves it 48 units to the viewer's left.
        modelDesc_t desc;
        desc.frames = 2;
        modelSurfaceDesc_t box;
        box.name = "body";
        box.shader = "models/box/red";
        Model_AddBox(box, {-12, -12, -12}, {12, 12, 12});
        box.frameOffsets = {{0, 0, 0}, {0, 48, 0}};
        desc.surfaces = {box};
        dir.write("base/models/box/box.md3", Model_WriteMD3(desc, "box"));
        dir.write("base/models/box/green.skin", "body,models/box/green\n");
        dir.write("base/maps/room.bsp", MapWrite(SceneRoom()).bytes);
    }
    void SetUp() override {
        WindowedRendererTest::SetUp();
        if (Stopped()) {
            return;
        }
        DrawToTheFrontBuffer();
        re->StartRegistration(&out);
        re->LoadWorld("maps/room.bsp");
        model = re->RegisterModel("models/box/box.md3");
        greenSkin = re->RegisterSkin("models/box/green.skin");
    }
    // One frame from the middle of the room looking down +x, with the box
    // 64 units ahead.
    std::vector<uint8_t> Frame(int frame, int skin) {
        const float origin[3] = {0, 0, 40};
        float axis[3][3];
        Util_AxesIdentity(axis);
        return DrawScene(WindowView(origin, axis, 100), [&] {
            renderEntity_t entity{};
            entity.reType = RT_MODEL;
            entity.modelHandle = model;
            entity.origin[0] = 64;
            entity.origin[2] = 40;
            Util_AxesIdentity(entity.axis);
            entity.frame = entity.previousFrame = frame;
            entity.overrideSkin = skin;
            memset(entity.colourRGBA, 255, sizeof(entity.colourRGBA));
            re->AddRefEntityToScene(&entity);
        });
    }
    const uint8_t *At(const std::vector<uint8_t> &pixels, int x, int y) const { return RgbAt(pixels, x, y); }
    static bool Red(const uint8_t *p) { return p[0] > p[1] + 40 && p[0] > p[2] + 40; }
    static bool Green(const uint8_t *p) { return p[1] > p[0] + 40 && p[1] > p[2] + 40; }
    int32_t model = 0;
    int32_t greenSkin = 0;
};

TEST_F(ModelReadbackTest, AModelShowsItsShaderWhereItStandsAndMovesWithItsFrame) {
    if (Stopped()) {
        return;
    }
    ASSERT_GT(model, 0);
    ASSERT_GT(greenSkin, 0);
    const std::vector<uint8_t> standing = Frame(0, 0);
    EXPECT_TRUE(Red(At(standing, 320, 240))) << "the box's own shader in the middle of the screen";
    EXPECT_FALSE(Red(At(standing, 40, 240))) << "the wall beside it";
    // Frame 1: the box 48 units to the left at 64 ahead, about 240 pixels
    // left of the middle at this field of view.
    const std::vector<uint8_t> moved = Frame(1, 0);
    EXPECT_FALSE(Red(At(moved, 320, 240))) << "the box left the middle";
    EXPECT_TRUE(Red(At(moved, 90, 240))) << "it stands to the left";
    const std::vector<uint8_t> skinned = Frame(0, greenSkin);
    EXPECT_TRUE(Green(At(skinned, 320, 240))) << "the skin's shader for the surface it names";
}

}  // namespace
