// A skeletal model in the whole program: the test client game draws the
// model writer's box where cgt_skelpos puts it, traces a ray at it and marks
// it with gore; the program's screenshots show the box and the mark.
#include "tests/renderer/room_program.h"
#include "tests/renderer/skeletal_box.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool Red(const uint8_t *p) {
    return p[0] > p[1] + 40 && p[0] > p[2] + 40;
}

// How many pixels are red in `after` but not in `before`, and their centre.
int NewlyRed(const image_t &before, const image_t &after, double *cx, double *cy) {
    int count = 0;
    double sx = 0, sy = 0;
    for (int y = 0; y < after.height; ++y) {
        for (int x = 0; x < after.width; ++x) {
            const bool now = Red(after.at(x, y)) && !Red(before.at(x, y));
            count += now;
            sx += now ? x : 0;
            sy += now ? y : 0;
        }
    }
    *cx = count ? sx / count : -1;
    *cy = count ? sy / count : -1;
    return count;
}

class SkeletalRoomProgram : public RoomProgramTest {
protected:
    void WriteFiles() override { WriteSkeletalBox(root); }
};

}  // namespace

TEST_F(SkeletalRoomProgram, AModelStandsInTheRoomAnswersRaysAndTakesAGoreMark) {
    const image_t plain = Shot("skelplain");
    // The box at (64 0 28): its middle at (320, 300) on the screen, 60
    // pixels each way.
    client->send("set cgt_skelpos \"64 0 28\"\nset cgt_skeletal models/skel/box.vkm\n");
    ASSERT_TRUE(client->waitFor("CGT skeletal handle=", 20000)) << client->output();
    const image_t standing = Shot("skelstanding");
    double cx, cy;
    EXPECT_GT(NewlyRed(plain, standing, &cx, &cy), 5000);
    EXPECT_NEAR(cx, 320, 20);
    EXPECT_NEAR(cy, 300, 20);

    // A ray along x beside the faces' diagonals: in through the near face
    // 52 units on, out through the far one.
    size_t from = client->output().size();
    client->send("set cgt_skelray \"0 3 30 128 3 30\"\n");
    ASSERT_TRUE(client->waitFor("CGT skelray hits=", 20000, from)) << client->output();
    client->readFor(300);
    const std::string out = client->output().substr(from);
    EXPECT_NE(out.find("CGT skelray hits=2"), std::string::npos) << out;
    const size_t first = out.find("CGT skelhit ");
    ASSERT_NE(first, std::string::npos) << out;
    int surface = -1, triangle = -1, location = -1, material = -1, back = -1;
    float distance = 0, x = 0, y = 0, z = 0;
    ASSERT_EQ(sscanf(out.c_str() + first,
                     "CGT skelhit surface=%d triangle=%d location=%d material=%d distance=%f point=%f,%f,%f back=%d",
                     &surface, &triangle, &location, &material, &distance, &x, &y, &z, &back),
              9)
        << out;
    EXPECT_EQ(surface, 0);
    EXPECT_GE(triangle, 0);
    EXPECT_EQ(location, 0) << "the shader names no hit-location image";
    EXPECT_NEAR(distance, 52, 0.1);
    EXPECT_NEAR(x, 52, 0.1);
    EXPECT_EQ(back, 1) << "the near face's normal points away from the eye with this winding";

    // A gore mark on the near face turns it green.
    from = client->output().size();
    client->send("set cgt_skelgore \"52 0 28 1 0 0 8\"\n");
    ASSERT_TRUE(client->waitFor("CGT skelgore size=8", 20000, from)) << client->output();
    const image_t marked = Shot("skelmarked");
    const uint8_t *p = marked.at(320, 300);
    EXPECT_GT(p[1], p[0] + 40) << "green where the mark is";
    const uint8_t *wall = marked.at(40, 300), *wallBefore = standing.at(40, 300);
    EXPECT_LT(std::abs(int(wall[1]) - int(wallBefore[1])), 10) << "the wall beside it is as it was";
}
