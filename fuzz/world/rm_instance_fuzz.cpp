// Instance files from outside text: a fixed mission that places the
// instances "hut", "tower", "camp", "pick" and "gap" (on nodes, in
// rectangles, with defenses along paths), with the input as the instance
// file, loaded and spawned on a small random landscape.
#include "fuzz/world/rm_fuzz_common.h"

namespace {

const char kMission[] =
    "mission\n{\npadding 10\nsymmetric 1\n"
    "standard\n{\n"
    "nodes\n{\nx_cells 3\ny_cells 3\nstart\n{\nmin_depth 0\nmax_depth 0\nmax_paths 8\n}\n"
    "mid\n{\nmin_depth 1\nmax_depth 3\nmax_paths 8\n}\n}\n"
    "paths\n{\npoints 4\n}\n"
    "instances\n{\n"
    "hut\n{\norigin\n{\nnode start\n}\ndefenses\n{\ninstance tower\nmaxcount 2\n}\n}\n"
    "camp\n{\norigin\n{\nnode mid\n}\nfilter blue_camp\nteamfilter blue\n}\n"
    "tower\n{\norigin\n{\nleft .2\nright .8\n}\n}\n"
    "pick\n{\norigin\n{\nnode start\n}\n}\n"
    "gap\n{\n}\n"
    "}\n}\n}\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rmgFuzz::Run(kMission, std::string(reinterpret_cast<const char *>(data), size));
    return 0;
}
