// Material files from outside text: groups, events and keys read into the
// 32 material records, then every record's events registered and queried.
#include <cstdint>
#include <cstring>
#include <string>

#include "tests/support/service_start.h"
#include "world/cm_material.h"

namespace {

int32_t Handle(const char *name) {
    // Adding one keeps the handle nonzero even for an empty name: "" gives 1, "hut" gives 4.
    return int32_t(strlen(name)) + 1;
}
bool Exists(const char *name) {
    // The first character's low bit decides, so the input reaches both answers: 'a' (97) exists,
    // 'b' (98) does not, nor does an empty name.
    return name[0] && (name[0] & 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Services_StartCore();
    // The copy supplies the terminating zero that the raw input lacks.
    const std::string text(reinterpret_cast<const char *>(data), size);
    CM_LoadMaterialsFromText(text.c_str());
    CM_RegisterMaterialMedia({Handle, Handle, Handle, Exists});
    for (int32_t m = -1; m <= CM_MATERIAL_COUNT; ++m) {
        // The numbers -1 and CM_MATERIAL_COUNT borrow record 0's events, so the queries get
        // out-of-range materials without indexing past the array.
        const auto &events = cmMaterials[m < 0 || m >= CM_MATERIAL_COUNT ? 0 : m].events;
        for (const auto &entry : events) {
            const char *name = entry.first.c_str();
            CM_MaterialEventSound(name, m);
            CM_MaterialEventSound(name, m);
            CM_MaterialEventEffect(name, m, 1000);
            CM_MaterialEventDecalScale(name, m);
            CM_MaterialEventDebrisScale(name, m);
        }
    }
    CM_FreeMaterials();
    return 0;
}
