// dozive_modelwriter: writes an MD3 or MD4 model (by the output's extension)
// from a text description.
//
//   dozive_modelwriter DESCRIPTION OUTPUT
//
// One statement per line ('#' starts a comment):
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
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tools/model_writer.h"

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
    modelDesc_t desc;
    std::string error;
    if (!Model_ParseDescription(text.str(), &desc, &error)) {
        std::cerr << "dozive_modelwriter: " << error << "\n";
        return 1;
    }
    const std::string output = argv[2];
    const bool md4 = output.size() > 4 && output.compare(output.size() - 4, 4, ".md4") == 0;
    const std::string bytes = md4 ? Model_WriteMD4(desc, output) : Model_WriteMD3(desc, output);
    const std::string temporary = output + ".tmp";
    std::ofstream out(temporary, std::ios::binary);
    if (!out.write(bytes.data(), std::streamsize(bytes.size())) || !(out.close(), out)) {
        std::cerr << "dozive_modelwriter: cannot write " << output << "\n";
        return 1;
    }
    if (std::rename(temporary.c_str(), output.c_str()) != 0) {
        std::cerr << "dozive_modelwriter: cannot write " << output << "\n";
        return 1;
    }
    std::cout << output << ": " << desc.surfaces.size() << " surfaces, " << desc.frames << " frames, "
              << desc.tags.size() << " tags\n";
    return 0;
}
