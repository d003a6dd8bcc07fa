// Skins: surface names mapped to shaders, from ".skin" files, from one shader
// name for every surface, or from pairs a game module builds. A skin holds at
// most 32 entries; further lines are read and dropped.
#include "renderer/model/tr_model.h"

#include "core/hunk.h"
#include "core/str.h"
#include "renderer/shader/tr_shader.h"
#include "renderer/tr_backend.h"
#include "renderer/tr_local.h"

#include <cstring>

namespace {

// Keeps a table of skins whose index is the handle callers hold. A registration first goes through
// BeginSkin, which either settles the handle at once or claims a new slot; the caller then fills
// that record through AddEntry. R_CreateDefaultSkin has to run first: it fills slot 0 and starts
// the count at 1, so that 0 can stand for failure and R_SkinForHandle has something to fall back
// on. A record that ends up without entries keeps its slot, and a later registration of that name
// gets 0 from the search.
renderSkin_t *skins[MAX_SKINS];
int32_t skinCount;

const int32_t skinLightmaps[4] = {LIGHTMAP_NONE, LIGHTMAP_NONE, LIGHTMAP_NONE, LIGHTMAP_NONE};
const uint8_t skinStyles[4] = {0, 255, 255, 255};

template <typename T>
T *HunkNew() {
    // The clear gives a new skin numSurfaces 0 and a new entry an empty name; the code below
    // counts on both.
    auto *p = static_cast<T *>(ri.Hunk_Alloc(int32_t(sizeof(T)), h_low));
    memset(p, 0, sizeof(T));
    return p;
}

void AddEntry(renderSkin_t *skin, const char *surfaceName, const char *shaderName) {
    // Tested before the allocation and the shader lookup, so a surplus line costs neither hunk
    // memory nor a shader.
    if (skin->numSurfaces >= MAX_SKIN_SURFACES) {
        return;
    }
    auto *entry = HunkNew<skinSurfaceEntry_t>();
    Util_strncpyz(entry->name, surfaceName, int(sizeof(entry->name)));
    entry->shader = R_FindOrLoadShader(shaderName, skinLightmaps, skinStyles, 1);
    skin->surfaces[skin->numSurfaces++] = entry;
}

// Steps shared by both registrations: the name checks, the search, the
// table-full warning and the new record. Sets *handle and returns null when
// the registration ends there.
renderSkin_t *BeginSkin(const char *name, const char *emptyMessage, int32_t *handle) {
    *handle = 0;
    if (!name || !name[0]) {
        R_Printf(PRINT_ALL, "%s", emptyMessage);
        return nullptr;
    }
    if (strlen(name) >= MAX_SHADER_PATH) {
        R_Printf(PRINT_ALL, "Skin name exceeds MAX_SHADER_PATH\n");
        return nullptr;
    }
    // Starts at 1, so the default skin cannot be found by its name. The comparison ignores case,
    // and a skin without entries answers 0 even though its slot is taken.
    for (int32_t i = 1; i < skinCount; ++i) {
        if (!Util_CompareNoCase(skins[i]->name, name)) {
            *handle = skins[i]->numSurfaces ? i : 0;
            return nullptr;
        }
    }
    if (skinCount >= MAX_SKINS) {
        R_Printf(PRINT_WARNING, "WARNING: RE_RegisterSkin( '%s' ) MAX_SKINS hit\n", name);
        return nullptr;
    }
    auto *skin = HunkNew<renderSkin_t>();
    *handle = skinCount;
    skins[skinCount++] = skin;
    Util_strncpyz(skin->name, name, int(sizeof(skin->name)));
    // The wait comes before the caller loads shaders and adds entries to the record.
    R_WaitRenderThread();
    return skin;
}

}  // namespace

void R_CreateDefaultSkin() {
    skinCount = 1;
    auto *skin = HunkNew<renderSkin_t>();
    Util_strncpyz(skin->name, "<default skin>", int(sizeof(skin->name)));
    auto *entry = HunkNew<skinSurfaceEntry_t>();
    // The entry's name stays empty from the clear in HunkNew.
    entry->shader = trShaders.defaultShader;
    skin->surfaces[0] = entry;
    skin->numSurfaces = 1;
    skins[0] = skin;
}

int32_t R_SkinCount() {
    return skinCount;
}

renderSkin_t *R_SkinForHandle(int32_t handle) {
    // Handle 0, negative handles and those past the count all give the default skin, so skins[0]
    // must have been set.
    return handle >= 1 && handle < skinCount ? skins[handle] : skins[0];
}

// Returns a static buffer that the next call overwrites, so callers copy the token before asking
// for another. *text moves just past the token, and a comma that ends a bare token is left for the
// caller to skip. An empty token means the end of the text, an empty quoted string, a bare token
// over 1023 characters, or a comma met first.
const char *R_ParseSkinToken(const char **text) {
    static char token[1024];
    token[0] = '\0';
    if (!text || !*text) {
        return token;
    }
    const char *p = *text;
    for (;;) {
        // Without the unsigned cast, bytes above 127 would count as blanks where char is signed.
        while (*p && static_cast<unsigned char>(*p) < '!') {
            ++p;
        }
        if (p[0] == '/' && p[1] == '/') {
            while (*p && *p != '\n') {
                ++p;
            }
            continue;
        }
        if (p[0] == '/' && p[1] == '*') {
            const char *close = strstr(p + 2, "*/");
            // An unclosed comment swallows the rest of the text.
            p = close ? close + 2 : p + strlen(p);
            continue;
        }
        break;
    }
    if (!*p) {
        *text = p;
        return token;
    }
    size_t length = 0;
    // Inside quotes, blanks and commas belong to the token. An overlong quoted token is cut at
    // 1023 characters, while an overlong bare one is dropped whole below.
    if (*p == '"') {
        ++p;
        while (*p && *p != '"') {
            if (length < sizeof(token) - 1) {
                token[length++] = *p;
            }
            ++p;
        }
        if (*p == '"') {
            ++p;
        }
        token[length] = '\0';
        *text = p;
        return token;
    }
    bool tooLong = false;
    while (static_cast<unsigned char>(*p) >= '!' && *p != ',') {
        if (length < sizeof(token) - 1) {
            token[length++] = *p;
        } else {
            tooLong = true;
        }
        ++p;
    }
    token[tooLong ? 0 : length] = '\0';
    *text = p;
    return token;
}

int32_t RE_RegisterSkin(const char *name) {
    int32_t handle = 0;
    renderSkin_t *skin = BeginSkin(name, "Empty name passed to RE_RegisterSkin\n", &handle);
    if (!skin) {
        return handle;
    }
    const size_t length = strlen(name);
    // The length test keeps the pointer from landing before the string. The suffix is matched with
    // case; any other name becomes one entry with an empty surface name and the skin's name as its
    // shader.
    if (length < 5 || strcmp(name + length - 5, ".skin")) {
        AddEntry(skin, "", name);
        return handle;
    }
    void *buffer = nullptr;
    // The record stays in the table without entries, so asking again for this name returns 0
    // without another read.
    if (ri.FS_ReadFile(name, &buffer) < 0 || !buffer) {
        return 0;
    }
    const char *text = static_cast<const char *>(buffer);
    for (;;) {
        char surface[128];
        // For "Torso,models/a" this reads "Torso", which is lowered to "torso"; the comma is
        // skipped and "models/a" becomes the shader.
        Util_strncpyz(surface, R_ParseSkinToken(&text), int(sizeof(surface)));
        if (!surface[0]) {
            break;
        }
        for (char *c = surface; *c; ++c) {
            if (*c >= 'A' && *c <= 'Z') {
                *c = char(*c - 'A' + 'a');
            }
        }
        if (*text == ',') {
            ++text;
        }
        if (strstr(surface, "tag_")) {
            continue;  // a tag line names no shader
        }
        char shader[MAX_SHADER_PATH];
        Util_strncpyz(shader, R_ParseSkinToken(&text), int(sizeof(shader)));
        AddEntry(skin, surface, shader);
    }
    ri.FS_FreeFile(buffer);
    return skin->numSurfaces ? handle : 0;
}

int32_t RE_RegisterSkinVariation(const char *name, int32_t pairCount, const char *pairs) {
    int32_t handle = 0;
    renderSkin_t *skin = BeginSkin(name, "Empty name passed to RE_RegisterSkinVariation\n", &handle);
    if (!skin) {
        return handle;
    }
    const char *text = pairs;
    // Surface names keep their case here, unlike those from a file. The loop ends early when the
    // parser sets text to null or a surface name comes back empty.
    for (int32_t i = 0; i < pairCount && text; ++i) {
        char surface[64];
        Util_strncpyz(surface, Util_ParseTokenEx(&text, false), int(sizeof(surface)));
        char shader[256];
        Util_strncpyz(shader, Util_ParseTokenEx(&text, false), int(sizeof(shader)));
        if (!surface[0]) {
            break;
        }
        AddEntry(skin, surface, shader);
    }
    return skin->numSurfaces ? handle : 0;
}

void R_ListSkins_f() {
    R_Printf(PRINT_ALL, "------------------\n");
    for (int32_t i = 0; i < skinCount; ++i) {
        const renderSkin_t *skin = skins[i];
        R_Printf(PRINT_ALL, "%3i:%s\n", i, skin->name);
        for (int32_t j = 0; j < skin->numSurfaces; ++j) {
            R_Printf(PRINT_ALL, "       %s = %s\n", skin->surfaces[j]->name, skin->surfaces[j]->shader->name);
        }
    }
    R_Printf(PRINT_ALL, "------------------\n");
}
