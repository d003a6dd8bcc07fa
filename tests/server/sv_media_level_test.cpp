// The media level through the server's map start: a map of a new name begins
// a level (so the purges at the end of a level load drop what the new level
// did not use), the same map again keeps it.
#include "renderer/tr_public.h"
#include "tests/support/server_root.h"

namespace {

class MediaLevelMapStart : public ServerTest {};

}  // namespace

TEST_F(MediaLevelMapStart, ANewMapNameBeginsALevelAndARestartOfTheSameMapKeepsIt) {
    startMap("testroom");
    const int32_t first = RE_RegisterMedia_GetLevel();
    startMap("subroom");
    EXPECT_EQ(RE_RegisterMedia_GetLevel(), first + 1);
    startMap("subroom");
    EXPECT_EQ(RE_RegisterMedia_GetLevel(), first + 1) << "the same map again";
    startMap("SUBROOM");
    EXPECT_EQ(RE_RegisterMedia_GetLevel(), first + 1) << "map names are the same in any case";
    startMap("testroom");
    EXPECT_EQ(RE_RegisterMedia_GetLevel(), first + 2);
}
