// Collision shader scripts from outside text: the text is indexed as a joined
// shader text, its first definition is made into a record (which follows
// damage shaders through the same text), and the whole text is also parsed
// as one definition.
#include <cstdint>
#include <string>

#include "tests/support/service_start.h"
#include "core/cmd.h"
#include "core/common_local.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "core/zone.h"
#include "world/cm_local.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Services_StartForMaps();
    const std::string text(reinterpret_cast<const char *>(data), size);
    CM_IndexShaderBuffer(text.c_str(), int32_t(text.size()));

    // The first word of the text names the first definition.
    std::string name;
    for (char c : text) {
        if (static_cast<unsigned char>(c) <= ' ') {
            if (!name.empty()) {
                break;
            }
            continue;
        }
        name.push_back(c);
    }
    if (!name.empty() && name.size() < 64) {
        CM_FindOrCreateShader(name.c_str());
    }
    cmShader_t record{};
    CM_ParseShaderProperties(&record, text.c_str());

    CM_ShutdownShaderTable();
    CM_FreeShaderText();
    Hunk_Clear();
    return 0;
}
