// Mission files from outside text: the course "standard" of the input with a
// fixed instance file, loaded and spawned on a small random landscape.
#include "fuzz/world/rm_fuzz_common.h"

namespace {

const char kInstances[] =
    "instances\n{\n"
    "bsp\n{\nname hut\nfile rmg/hut\nspacing 60\nflatten 40\n}\n"
    "bsp\n{\nname tower\nfile rmg/tower\nspacing 40\nanglevariance 90\n}\n"
    "group\n{\nname camp\nconfine 200\nchild\n{\nname hut\nmincount 1\nmaxcount 3\n}\n}\n"
    "random\n{\nname pick\ninstance\n{\nname hut\n}\ninstance\n{\nname tower\nmultiplier 2\n}\n}\n"
    "void\n{\nname gap\nspacing 80\n}\n"
    "}\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rmgFuzz::Run(std::string(reinterpret_cast<const char *>(data), size), kInstances);
    return 0;
}
