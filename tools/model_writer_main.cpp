// dozive_modelwriter: writes an MD3 or MD4 model, or a skeletal mesh (".vkm")
// or animation (".vka"), by the output's extension, from a text description.
//
//   dozive_modelwriter DESCRIPTION OUTPUT
//
// One statement per line ('#' starts a comment). MD3 and MD4:
//   frames N                          the frame count (default 1)
//   bones N                           MD4: the bone count (default 1)
//   surface NAME SHADER [BONE]        starts a surface (MD4: hung on that bone)
//   box X0 Y0 Z0 X1 Y1 Z1             adds an axial box to the surface
//   sphere X Y Z R [SEGMENTS]         adds a sphere
//   triangle X Y Z S T  X Y Z S T  X Y Z S T
//                                     adds one triangle with its texture coordinates
//   offset FRAME DX DY DZ             moves the surface in that frame (MD4: its bone)
//   tag NAME X Y Z [YAW]              a tag in every frame (YAW in degrees about +z)
//   tagframe NAME FRAME X Y Z [YAW]   the tag in one frame
//
// Skeletal mesh and animation (one description serves both files; parents
// are named before their children, "-" for none):
//   animation NAME                    the animation file the mesh names, without ".vka"
//   frames N                          the frame count (default 1)
//   lods N                            levels of detail, each a copy of the first (default 1)
//   bone NAME PARENT X Y Z [FLAGS]    a bone turning about the point X Y Z
//   pose BONE FRAME PITCH YAW ROLL [DX DY DZ]
//                                     the bone's turn (and move) in that frame
//   surface NAME PARENT SHADER [FLAGS]
//                                     starts a surface (flags 1 tag, 2 off, 0x100 no descendants)
//   box BONE X0 Y0 Z0 X1 Y1 Z1 [BONE2 WEIGHT2]
//                                     adds a box hung on BONE (WEIGHT2 of it on BONE2)
//   tag NAME PARENT BONE X Y Z        a tag surface on BONE whose frame is the identity at X Y Z
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tools/model_writer.h"

namespace {

// Through a temporary name, so a failed write leaves no half file.
bool WriteFile(const std::string &output, const std::string &bytes) {
    const std::string temporary = output + ".tmp";
    std::ofstream out(temporary, std::ios::binary);
    if (!out.write(bytes.data(), std::streamsize(bytes.size())) || !(out.close(), out) ||
        std::rename(temporary.c_str(), output.c_str()) != 0) {
        std::cerr << "dozive_modelwriter: cannot write " << output << "\n";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::cerr << "usage: dozive_modelwriter DESCRIPTION OUTPUT\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "dozive_modelwriter: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    const std::string output = argv[2];
    const auto endsWith = [&output](const char *extension) {
        const size_t n = strlen(extension);
        return output.size() > n && output.compare(output.size() - n, n, extension) == 0;
    };
    if (endsWith(".vkm") || endsWith(".vka")) {
        skeletalDesc_t skeletal;
        std::string error;
        if (!Model_ParseSkeletalDescription(text.str(), &skeletal, &error)) {
            std::cerr << "dozive_modelwriter: " << error << "\n";
            return 1;
        }
        const bool mesh = endsWith(".vkm");
        const std::string bytes = mesh ? Model_WriteMDXM(skeletal, output) : Model_WriteMDXA(skeletal, output);
        if (!WriteFile(output, bytes)) {
            return 1;
        }
        std::cout << output << ": " << skeletal.surfaces.size() << " surfaces, " << skeletal.bones.size()
                  << " bones, " << skeletal.frames << " frames\n";
        return 0;
    }
    modelDesc_t desc;
    std::string error;
    if (!Model_ParseDescription(text.str(), &desc, &error)) {
        std::cerr << "dozive_modelwriter: " << error << "\n";
        return 1;
    }
    const bool md4 = output.size() > 4 && output.compare(output.size() - 4, 4, ".md4") == 0;
    const std::string bytes = md4 ? Model_WriteMD4(desc, output) : Model_WriteMD3(desc, output);
    if (!WriteFile(output, bytes)) {
        return 1;
    }
    std::cout << output << ": " << desc.surfaces.size() << " surfaces, " << desc.frames << " frames, "
              << desc.tags.size() << " tags\n";
    return 0;
}
