// The real program as a dedicated server: every map start reads the surface
// materials from the game folder, and a game without the file says so and
// still starts.
#include "tests/support/run_program.h"
#include "tests/support/server_root.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Starts the same map twice in one process, so a line printed once per map start is expected twice
// in the output.
programResult_t StartTwice(const TempDir &root) {
    return RunDozive({"+set", "fs_basepath", root.path(), "+set", "fs_homepath", root.file("home"), "+set",
                      "dedicated", "1", "+set", "sv_pure", "0", "+map", "testroom", "+map", "testroom", "+quit"},
                     root.file("home"), root.path());
}

TEST(MaterialProgram, EveryMapStartReadsTheMaterials) {
    TempDir root;
    ServerRoot_Write(root);
    // Describes two materials. The default group is a source of events for the others and is not
    // counted as a definition.
    root.write("base/ext_data/generic.material",
               "default\n{\n    footstep\n    {\n        sound sound/step\n    }\n}\n"
               "rock\n{\n    density 2.5\n}\nCarpet\n{\n}\n");
    const programResult_t r = StartTwice(root);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(CountOf(r.output, "----------- Loading MATERIALS ------------\n"), 2u) << r.output;
    EXPECT_EQ(CountOf(r.output, "2 material definitions loaded.\n------------------------------------------\n"),
              2u)
        << r.output;
    // There are 32 materials and the file describes rock and Carpet, so 30 are warned about at
    // each of the two starts.
    EXPECT_EQ(CountOf(r.output, "Warning: No properties for material "), 2u * 30u);
    EXPECT_EQ(r.output.find("No properties for material rock\n"), std::string::npos);
}

TEST(MaterialProgram, AGameWithoutTheFileSaysSoAndStarts) {
    TempDir root;
    ServerRoot_Write(root);
    const programResult_t r = StartTwice(root);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(CountOf(r.output, "Could not open ext_data/generic.material\n"), 2u) << r.output;
    // A start without the file must not print the closing count, not even a count of zero.
    EXPECT_EQ(r.output.find("material definitions loaded"), std::string::npos);
    EXPECT_NE(r.output.find("TGM export=8 "), std::string::npos) << "the level runs";
}

}  // namespace
