// The skeletal model of the renderer's pixel tests: a red 24-unit box
// ("models/skel/red") on one bone "root", whose frames 1 and 2 move it 24
// and 48 units along +y, with its faces wound clockwise towards the eye as
// the renderer keeps them (the writer's boxes are wound the other way); and
// the green default gore image. Files under base/ of `root`.
#pragma once

#include "tests/renderer/image_files.h"
#include "tools/model_writer.h"

#include <utility>
#include <vector>

template <typename Root>
void WriteSkeletalBox(const Root &root) {
    std::vector<uint8_t> red(8 * 8 * 4, 255), green(8 * 8 * 4, 255);
    for (size_t i = 0; i < red.size(); i += 4) {
        red[i] = 230, red[i + 1] = red[i + 2] = 20;
        green[i + 1] = 230, green[i] = green[i + 2] = 20;
    }
    root.write("base/models/skel/red.tga", imagefiles::Tga(2, 8, 8, 32, 0x20, red));
    root.write("base/models/characters/gore/bullet_j.tga", imagefiles::Tga(2, 8, 8, 32, 0x20, green));
    skeletalDesc_t desc;
    desc.animName = "models/skel/box";
    desc.frames = 3;
    desc.bones = {{"root", -1, {0, 0, 0}, 0}};
    desc.poses = {{0, 1, {0, 0, 0}, {0, 24, 0}}, {0, 2, {0, 0, 0}, {0, 48, 0}}};
    skeletalSurfaceDesc_t body{"body", "models/skel/red", -1, 0, {}, {}};
    Model_AddSkinnedBox(body, {-12, -12, -12}, {12, 12, 12}, {{0, 1.0f}});
    for (auto &t : body.triangles) {
        std::swap(t[1], t[2]);
    }
    desc.surfaces = {body};
    root.write("base/models/skel/box.vkm", Model_WriteMDXM(desc, "models/skel/box.vkm"));
    root.write("base/models/skel/box.vka", Model_WriteMDXA(desc, desc.animName));
}
