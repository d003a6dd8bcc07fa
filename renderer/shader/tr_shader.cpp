// The shader registry: lookup by name and lightmap set, implicit shaders
// built from images, FinishShader, the built-in shaders, remapping, the
// terrain blend shaders, the script text cache and "shaderlist".
//
// [SECTION] state  [SECTION] names and hashing  [SECTION] script text
// [SECTION] FinishShader  [SECTION] lookup  [SECTION] built-in shaders
// [SECTION] remapping and blending  [SECTION] listing
#include "renderer/shader/tr_shader.h"
#include "renderer/shader/tr_shader_parse.h"

#include "core/cvar.h"
#include "core/hunk.h"
#include "core/print.h"
#include "core/str.h"
#include "core/zone.h"
#include "renderer/tr_local.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// [SECTION] state

const int32_t lightmapsNone[4] = {LIGHTMAP_NONE, LIGHTMAP_NONE, LIGHTMAP_NONE, LIGHTMAP_NONE};
// The addresses of these four sets matter as well as their values. R_ShaderNameWithLightmaps and
// R_FindOrLoadShader recognise a special set by comparing pointers, so callers pass the arrays
// themselves. A copy with equal contents would be named with a _style part per style instead of
// the short suffix.
const int32_t lightmaps2d[4] = {LIGHTMAP_2D, LIGHTMAP_2D, LIGHTMAP_2D, LIGHTMAP_2D};
const int32_t lightmapsVertex[4] = {LIGHTMAP_BY_VERTEX, LIGHTMAP_BY_VERTEX, LIGHTMAP_BY_VERTEX,
                                    LIGHTMAP_BY_VERTEX};
const int32_t lightmapsFullBright[4] = {LIGHTMAP_WHITEIMAGE, LIGHTMAP_WHITEIMAGE, LIGHTMAP_WHITEIMAGE,
                                        LIGHTMAP_WHITEIMAGE};
// One style in use; the first LS_LSNONE ends the list when a name is built from the styles.
const uint8_t stylesDefault[4] = {LS_NORMAL, LS_LSNONE, LS_LSNONE, LS_LSNONE};

// The order is the slot order: R_SetupShaders stores the handle of entry i in
// trShaders.goreShaders[i], so moving a name here changes which shader a slot number gives.
const char *const goreShaderNames[GORE_SHADER_COUNT] = {
    "skingore/armor",
    "models/characters/gore/new_bullet_1",
    "models/characters/gore/knife_slash",
    "models/characters/gore/knife_puncture",
    "models/characters/gore/bullet_hole_shotgun",
    "models/characters/gore/bullet_hole_shotgun2",
    "models/characters/gore/immolation_sensation",
    "models/characters/gore/damage_scorch",
    "models/characters/gore/spurter",
    "models/characters/gore/splatter",
    "models/characters/gore/bloody_glass",
    "models/characters/gore/bloody_glass_b",
    "models/characters/gore/bloody_ick",
    "models/characters/gore/bloody_droop",
    "models/characters/gore/bloody_maul",
    "models/characters/gore/bloody_drops",
    "models/characters/gore/bullet_e",
    "models/characters/gore/bullet_f",
    "models/characters/gore/bullet_g",
    "models/characters/gore/bullet_h",
    "models/characters/gore/bullet_i",
    "models/characters/gore/bullet_j",
    "models/characters/gore/bullet_k",
    "models/characters/gore/bloody_hand",
    "models/characters/gore/powder_burn_dense",
    "models/characters/gore/powder_burn_chunky",
    "models/characters/gore/knife_slash2",
    "models/characters/gore/knife_slash3",
    "models/characters/gore/chunky_splat",
    "models/characters/gore/big_splatter",
    "models/characters/gore/bloody_splotch",
    "models/characters/gore/bleeder",
    "models/characters/gore/pellets",
    "models/characters/gore/knife_soak",
    "models/characters/gore/bleeder_dense",
    "models/characters/gore/bloody_splotch2",
    "models/characters/gore/bloody_drips",
    "models/characters/gore/dripping_down",
    "models/characters/gore/gutshot",
    "models/characters/gore/gore_shrapnel",
};

shaderGlobals_t trShaders;
// Nothing in this unit fills or frees this table; it is read with worldLightmapCount as its bound.
// While the count is 0, a non-negative lightmap index given to R_FindOrLoadShader fails its range
// check and the shader becomes vertex-lit.
textureImage_t **worldLightmaps;
int32_t worldLightmapCount;
// The one shader under construction. The parser, the implicit shaders and the built-in ones all
// fill this record and scratchStages, and FinishShader then copies them to the hunk. Because there
// is a single set, one shader must be finished before the next is begun.
renderShader_t scratchShader;
stageRecord_t scratchStages[MAX_SHADER_STAGES];

namespace {

// Backing store for the modifiers of each scratch stage's first bundle. It is wiped by the next
// ClearScratch, so a permanent stage must own a copy and not point in here.
texCoordMod_t scratchTexMods[MAX_SHADER_STAGES][TR_MAX_TEXMODS];
renderShader_t *shaders[MAX_SHADERS];        // creation order: the handle
renderShader_t *sortedShaders[MAX_SHADERS];  // sort order
int32_t shaderCount;
// Goes up by one at each R_ClearShaders and is not reset there, so whoever keeps a handle or a
// shader pointer can compare the number to learn that the registry has been emptied since.
uint32_t registryGeneration;
renderShader_t *hashTable[SHADER_HASH_SIZE];

char *scriptText;                       // every script file, compacted
const char **scriptIndex[SCRIPT_INDEX_SIZE];  // per bucket, null-terminated

// Fetches a console variable with the default, flags and range of its row in rendererCvars, so
// that asking for it here agrees with that table. A name without a row is requested with "0", no
// flags and no range.
consoleVar_t *ShaderCvar(const char *name) {
    for (const rendererCvar_t &row : rendererCvars) {
        if (!strcmp(row.name, name)) {
            return ri.Cvar_Get(row.name, row.defaultText, row.flags, row.rangeMin, row.rangeMax);
        }
    }
    return ri.Cvar_Get(name, "0", 0, 0, 0);
}

bool OnDedicatedServer() {
    return Cvar_IntOf("dedicated") != 0;
}

void *HunkCopy(const void *source, size_t size) {
    void *copy = ri.Hunk_Alloc(int32_t(size), h_low);
    memcpy(copy, source, size);
    return copy;
}

// Empties the scratch records. The built-in clear starts with the content
// flags of a solid, fogged surface and the fog-adjustment switch at 3; the
// registry's clear starts both at 0.
void ClearScratch(const char *name, const int32_t *lightmapIndexes, const uint8_t *styles, bool builtin) {
    scratchShader = renderShader_t{};
    memset(scratchStages, 0, sizeof(scratchStages));
    memset(scratchTexMods, 0, sizeof(scratchTexMods));
    for (int i = 0; i < MAX_SHADER_STAGES; ++i) {
        // This must follow the memset of the stages, which nulls the pointers. The pointer then
        // travels with its stage when stages are moved, so after a removal or insertion slot i
        // need not use row i.
        scratchStages[i].bundle[0].texMods = scratchTexMods[i];
    }
    Util_strncpyz(scratchShader.name, name, int(sizeof(scratchShader.name)));
    memcpy(scratchShader.lightmapNumbers, lightmapIndexes, sizeof(scratchShader.lightmapNumbers));
    memcpy(scratchShader.styles, styles, sizeof(scratchShader.styles));
    scratchShader.wantsNormals = 1;
    if (builtin) {
        scratchShader.contentFlags = 0x8001;
        scratchShader.fogPassMode = 3;
    }
}

// Closes the gap by moving the later stages down one place, keeping their order. The last slot
// becomes an empty record with a null texMods, unlike the slots ClearScratch prepares.
void RemoveScratchStage(int slot) {
    for (int i = slot; i < MAX_SHADER_STAGES - 1; ++i) {
        scratchStages[i] = scratchStages[i + 1];
    }
    scratchStages[MAX_SHADER_STAGES - 1] = stageRecord_t{};
}

// Opens a slot by moving the stages from it on up one place (the last is lost).
void InsertScratchStage(int slot, const stageRecord_t &stage) {
    // Runs from the top down so that each stage is copied before its slot is overwritten. Opening
    // slot 2 copies 6 to 7, then 5 to 6, and so on until 2 has gone to 3.
    for (int i = MAX_SHADER_STAGES - 1; i > slot; --i) {
        scratchStages[i] = scratchStages[i - 1];
    }
    scratchStages[slot] = stage;
}

}  // namespace

int32_t R_ShaderCount() {
    return shaderCount;
}

uint32_t R_ShaderRegistryGeneration() {
    return registryGeneration;
}

// [SECTION] names and hashing

int32_t R_HashShaderName(const char *name, int32_t size) {
    // Folds case and backslashes and stops at the first dot, so "a\B.tga" and "a/b" land in the
    // same bucket. For "a/b" the sum is 97*119 + 47*120 + 98*121 = 29041; folding in the bits from
    // 10 up (28) gives 29037, and a table of 1024 yields bucket 365. The names themselves must
    // still be compared after a hit.
    int32_t hash = 0;
    for (int i = 0; name[i] && name[i] != '.'; ++i) {
        char c = char(tolower(static_cast<unsigned char>(name[i])));
        if (c == '\\') {
            c = '/';
        }
        // The sum is kept in unsigned arithmetic because a long name may wrap, which signed
        // addition does not define.
        hash = int32_t(uint32_t(hash) + uint32_t(int32_t(c) * (i + 119)));
    }
    hash = hash ^ (hash >> 10) ^ (hash >> 20);
    // The mask works as a remainder only when size is a power of two; it also makes a negative
    // hash a valid index.
    return hash & (size - 1);
}

// Builds a name that tells apart the lightmap variants of one shader: the name without its
// extension, then a suffix for the set. When either the indexes or the styles are null, the bare
// name is the result.
void R_ShaderNameWithLightmaps(char *out, int outSize, const char *name, const int32_t *lightmapIndexes,
                               const uint8_t *styles) {
    Util_StripExtensionCopy(name, out, outSize);
    if (!lightmapIndexes || !styles) {
        return;
    }
    if (lightmapIndexes == lightmapsNone) {
        Util_strcat(out, outSize, "_nolightmap");
        return;
    }
    if (lightmapIndexes == lightmaps2d) {
        Util_strcat(out, outSize, "_2d");
        return;
    }
    if (lightmapIndexes == lightmapsVertex) {
        Util_strcat(out, outSize, "_vertex");
        return;
    }
    if (lightmapIndexes == lightmapsFullBright) {
        Util_strcat(out, outSize, "_fullbright");
        return;
    }
    // One part for each style up to the first LS_LSNONE. Lightmaps 5 and 7 with styles 0 and 3
    // give "_style(0,5)_style(3,7)".
    for (int i = 0; i < 4 && styles[i] != LS_LSNONE; ++i) {
        char part[64];
        switch (lightmapIndexes[i]) {
        case LIGHTMAP_NONE:
            snprintf(part, sizeof(part), "_style(%d,none)", styles[i]);
            break;
        case LIGHTMAP_WHITEIMAGE:
            snprintf(part, sizeof(part), "_style(%d,fb)", styles[i]);
            break;
        case LIGHTMAP_BY_VERTEX:
            snprintf(part, sizeof(part), "_style(%d,vert)", styles[i]);
            break;
        case LIGHTMAP_2D:
            snprintf(part, sizeof(part), "_style(%d,2d)", styles[i]);
            break;
        default:
            snprintf(part, sizeof(part), "_style(%d,%d)", styles[i], lightmapIndexes[i]);
            break;
        }
        Util_strcat(out, outSize, part);
    }
}

// [SECTION] script text

namespace {

// Walks one definition (name token, braced block); null at the end.
const char *NextDefinition(const char **cursor) {
    // The start is taken after the blanks, so a stored pointer begins exactly at the name and a
    // later token read from it returns that name.
    const char *start = Util_ParseSkipBlanks(*cursor, nullptr);
    const char *token = Util_ParseNextToken(cursor);
    // The end shows itself either as a null cursor or as an empty token. Nulling the cursor in
    // both cases lets callers loop on the cursor alone.
    if (!*cursor || !token[0]) {
        *cursor = nullptr;
        return nullptr;
    }
    Util_ParseSkipBlock(cursor);
    return start;
}

// Reads the script files of the folder and of its "test" subfolder, joins them into one compacted
// string on the hunk and indexes the definitions by name hash. The index holds pointers into that
// string, so the text must not move or change afterwards. Files beyond MAX_SHADER_FILES are not
// read.
void R_LoadShaderText(const char *folder) {
    char testFolder[MAX_QPATH];
    snprintf(testFolder, sizeof(testFolder), "%s/test", folder);
    const char *folders[2] = {folder, testFolder};
    char **lists[2] = {nullptr, nullptr};
    int counts[2] = {0, 0};
    for (int f = 0; f < 2; ++f) {
        lists[f] = ri.FS_ListDirectory(folders[f], ".shader", &counts[f]);
        if (!lists[f]) {
            counts[f] = 0;
        }
    }
    if (counts[0] == 0) {
        R_Printf(PRINT_WARNING, "WARNING: no shader files found\n");
    }

    struct shaderFile_t {
        char *text;
        int32_t length;
    };
    static shaderFile_t files[MAX_SHADER_FILES];
    int fileCount = 0;
    int64_t total = 0;
    for (int f = 0; f < 2; ++f) {
        for (int i = 0; i < counts[f] && fileCount < MAX_SHADER_FILES; ++i) {
            char path[MAX_QPATH];
            snprintf(path, sizeof(path), "%s/%s", folders[f], lists[f][i]);
            R_Printf(PRINT_ALL, "...loading '%s'\n", path);
            void *buffer = nullptr;
            const int32_t length = ri.FS_ReadFile(path, &buffer);
            if (length < 0 || !buffer) {
                // The directory lists are released before the error is raised, because a drop
                // error does not come back to the release loop further down.
                for (char **list : lists) {
                    if (list) {
                        ri.FS_ReleaseFileList(list);
                    }
                }
                R_Error(ERR_DROP, "Couldn't load %s", path);
            }
            files[fileCount++] = {static_cast<char *>(buffer), length};
            // The extra byte is for the line break put before each file; the final terminator is
            // added at the allocation. Files of 10 and 20 bytes make a total of 32 and a block of
            // 33.
            total += length + 1;
        }
    }
    for (char **list : lists) {
        if (list) {
            ri.FS_ReleaseFileList(list);
        }
    }

    // The last-listed file goes first; each begins with a line break.
    scriptText = static_cast<char *>(ri.Hunk_Alloc(int32_t(total + 1), h_low));
    scriptText[0] = '\0';
    const char *fileStart[MAX_SHADER_FILES];
    int64_t used = 0;
    for (int i = fileCount - 1; i >= 0; --i) {
        char *at = scriptText + used;
        fileStart[i] = at;
        // The line break separates this file from the one before it, so a last word without a
        // newline cannot run into the first word here.
        at[0] = '\n';
        memcpy(at + 1, files[i].text, size_t(files[i].length));
        at[1 + files[i].length] = '\0';
        ri.FS_FreeFile(files[i].text);
        // Advances by the compacted length, not the length read, so the next file starts on top of
        // this one's terminator and the whole stays a single string.
        used += 1 + Util_CompactText(at + 1);
    }
    scriptText[used] = '\0';

    // The index: every file contributes the definitions walked from its own
    // start until the walk passes the start of the next-listed file, which
    // lies before it; the last-listed file is walked to the end.
    int32_t bucketCounts[SCRIPT_INDEX_SIZE] = {};
    // The walk is run twice with the same path through the text: once to count the definitions of
    // each bucket and once to store them. Both passes must visit the same definitions, since the
    // second writes into arrays sized by the first.
    auto walk = [&](auto visit) {
        for (int i = 0; i < fileCount; ++i) {
            const char *cursor = fileStart[i];
            while (cursor) {
                const char *definitionCursor = cursor;
                const char *start = NextDefinition(&cursor);
                if (!start) {
                    break;
                }
                const char *nameCursor = definitionCursor;
                visit(R_HashShaderName(Util_ParseNextToken(&nameCursor), SCRIPT_INDEX_SIZE), start);
                // The next-listed file starts lower in the text, so this test already holds after
                // one definition. An earlier-listed file therefore adds its first definition, and
                // the last-listed file, which begins the joined text, adds the whole of it. In a
                // bucket those first definitions come ahead, which decides between duplicates, as
                // the lookup takes the first match.
                if (i + 1 < fileCount && cursor && cursor > fileStart[i + 1]) {
                    break;
                }
            }
        }
    };
    walk([&](int32_t bucket, const char *) { ++bucketCounts[bucket]; });
    int32_t filled[SCRIPT_INDEX_SIZE] = {};
    for (int b = 0; b < SCRIPT_INDEX_SIZE; ++b) {
        // One slot more than the count holds the null that ends the bucket. Nothing here writes
        // that null, so the list depends on the hunk handing out cleared memory.
        scriptIndex[b] = static_cast<const char **>(
            ri.Hunk_Alloc(int32_t(sizeof(const char *) * size_t(bucketCounts[b] + 1)), h_low));
    }
    walk([&](int32_t bucket, const char *start) { scriptIndex[bucket][filled[bucket]++] = start; });
}

}  // namespace

// Returns a pointer to the definition's name inside the joined text, or null when no text is
// loaded, the name is empty or nothing matches. The caller steps over the name before parsing the
// body, and must not free the result.
const char *R_FindShaderText(const char *name) {
    if (!scriptText || !name[0]) {
        return nullptr;
    }
    for (const char **entry = scriptIndex[R_HashShaderName(name, SCRIPT_INDEX_SIZE)]; entry && *entry; ++entry) {
        const char *cursor = *entry;
        // A bucket can hold different names with the same hash, so the name is read back from the
        // text and compared without regard to case.
        if (!Util_CompareNoCase(Util_ParseNextToken(&cursor), name)) {
            return *entry;
        }
    }
    // A name missing from the index is searched for from the start of the text, block by block.
    // This makes a failed lookup the slowest case, as it walks every definition.
    const char *cursor = scriptText;
    while (cursor) {
        const char *start = Util_ParseSkipBlanks(cursor, nullptr);
        const char *token = Util_ParseNextToken(&cursor);
        if (!cursor || !token[0]) {
            break;
        }
        if (!Util_CompareNoCase(token, name)) {
            return start;
        }
        Util_ParseSkipBlock(&cursor);
    }
    return nullptr;
}

// [SECTION] FinishShader

namespace {

bool StageBlends(const stageRecord_t &stage) {
    return (stage.stateBits & GLS_BLEND_BITS) != 0;
}

// Light-style expansion of the first lightmap stage.
void ExpandLightStyles() {
    int slot = -1;
    for (int i = 0; i < MAX_SHADER_STAGES && scratchStages[i].active; ++i) {
        if (scratchStages[i].bundle[0].isLightmap) {
            slot = i;
            break;
        }
    }
    if (slot < 0) {
        return;
    }
    // With vertex lighting the lightmap stage is dropped and the stage behind it moves into its
    // slot. That stage was written to blend with the lightmap, so its state bits are replaced
    // outright and it takes its colour from the vertices.
    if (scratchShader.lightmapNumbers[0] == LIGHTMAP_BY_VERTEX) {
        RemoveScratchStage(slot);
        stageRecord_t &moved = scratchStages[slot];
        if (moved.active) {
            moved.rgbGen = CGEN_VERTEX;
            moved.alphaGen = AGEN_SKIP;
            moved.stateBits = GLS_DEPTH_WRITE;
        }
        return;
    }
    int styleCount = 0;
    while (styleCount < 4 && scratchShader.styles[styleCount] < LS_STYLES_END) {
        ++styleCount;
    }
    // The style is set before the stage is copied below; each copy then overwrites it with its
    // own.
    scratchStages[slot].lightmapStyle = scratchShader.styles[0];
    const stageRecord_t lightmapStage = scratchStages[slot];
    bool added = false;
    // The copies stay inside the eight slots: a style with no slot left is dropped.
    for (int k = 1; k < styleCount && slot + k < MAX_SHADER_STAGES; ++k) {
        const int32_t lightmap = scratchShader.lightmapNumbers[k];
        // The lookup lets negative special values through in the later entries, so the index is
        // checked again here before it reaches the lightmap table.
        if (lightmap < 0 || lightmap >= worldLightmapCount || !worldLightmaps) {
            R_Error(ERR_DROP, "FinishShader: light style with no light map for shader %s", scratchShader.name);
        }
        stageRecord_t copy = lightmapStage;
        copy.bundle[0].image[0] = worldLightmaps[lightmap];
        // Adding k relies on the colour and coordinate generators for the four lightmaps being
        // consecutive constants. With three styles and the lightmap in slot 1, the copies for k =
        // 1 and 2 go to slots 2 and 3, and the stage that was in slot 2 ends in slot 4.
        copy.rgbGen = CGEN_LIGHTMAPSTYLE + k;
        copy.bundle[0].tcGen = TCGEN_LIGHTMAP + k;
        copy.stateBits = (copy.stateBits & ~GLS_BLEND_BITS) | 0x22u;
        copy.lightmapStyle = scratchShader.styles[k];
        InsertScratchStage(slot + k, copy);
        added = true;
    }
    if (added && scratchShader.fogPassMode == 3) {
        scratchShader.fogPassMode = 1;
    }
}

// Rates how well a stage can stand for the whole shader; the highest score wins. A plain texture
// with identity colour scores 0, a texture with modifiers and a colour wave -8, and a lightmap
// with lightmap coordinates and identity colour -105. The 1000 for surface sprites puts them below
// the rest.
int ScoreStage(const stageRecord_t &stage) {
    int score = 0;
    if (stage.bundle[0].isLightmap) {
        score -= 100;
    }
    if (stage.bundle[0].tcGen != TCGEN_TEXTURE) {
        score -= 5;
    }
    if (stage.bundle[0].numTexMods) {
        score -= 5;
    }
    if (stage.rgbGen != CGEN_IDENTITY_LIGHTING && stage.rgbGen != CGEN_IDENTITY) {
        score -= 3;
    }
    if (stage.surfaceSprite.kind) {
        score -= 1000;
    }
    return score;
}

// Collapses the stages to one vertex-lit stage (and the surface sprites).
void CollapseForVertexLighting(int *kept, bool *hasLightmapStage) {
    stageRecord_t &first = scratchStages[0];
    // The branch needs a settled sort, so FinishShader replaces SS_BAD before it calls this.
    if (scratchShader.sort == float(SS_OPAQUE)) {
        int bestScore = -999999;
        int best = 0;
        for (int i = 0; i < MAX_SHADER_STAGES && scratchStages[i].active; ++i) {
            const int score = ScoreStage(scratchStages[i]);
            // The strict comparison lets the earlier stage win a tie.
            if (score > bestScore) {
                bestScore = score;
                best = i;
            }
        }
        // Just the texture bundle of the best stage is taken over. The state bits are stage 0's
        // own, with its blending removed, because nothing is left beneath it to blend with.
        first.bundle[0] = scratchStages[best].bundle[0];
        first.stateBits = (first.stateBits & ~GLS_BLEND_BITS) | GLS_DEPTH_WRITE;
        first.alphaGen = AGEN_SKIP;
        first.rgbGen = scratchShader.lightmapNumbers[0] == LIGHTMAP_NONE ? CGEN_LIGHTING_DIFFUSE : CGEN_EXACT_VERTEX;
    } else {
        if (first.bundle[0].isLightmap) {
            first = scratchStages[1];
        }
        if (first.rgbGen == CGEN_ONE_MINUS_ENTITY || scratchStages[1].rgbGen == CGEN_ONE_MINUS_ENTITY) {
            first.rgbGen = CGEN_IDENTITY_LIGHTING;
        }
        const stageRecord_t &second = scratchStages[1];
        // The two waves run against each other, one rising while the other falls, so together they
        // hold a cross-fade. With the second stage gone, the first alone would pulse, so it gets a
        // steady colour instead.
        if (first.rgbGen == CGEN_WAVEFORM && second.rgbGen == CGEN_WAVEFORM &&
            ((first.rgbWave.func == GF_SAWTOOTH && second.rgbWave.func == GF_INVERSE_SAWTOOTH) ||
             (first.rgbWave.func == GF_INVERSE_SAWTOOTH && second.rgbWave.func == GF_SAWTOOTH))) {
            first.rgbGen = CGEN_IDENTITY_LIGHTING;
        }
    }
    // Packs the surface sprite stages behind the surviving stage. The write position never passes
    // the read position, so no stage is overwritten before it has been looked at.
    int out = 1;
    for (int i = 1; i < MAX_SHADER_STAGES; ++i) {
        if (scratchStages[i].active && scratchStages[i].surfaceSprite.kind) {
            scratchStages[out++] = scratchStages[i];
        }
    }
    for (int i = out; i < MAX_SHADER_STAGES; ++i) {
        scratchStages[i] = stageRecord_t{};
    }
    *kept = out;
    *hasLightmapStage = false;
}

// One foldable pair: the blend bits of stage 0 and stage 1, the texture environment that combines
// them, and the blend bits the folded stage then uses against the frame buffer.
struct collapseRow_t {
    uint32_t blend0, blend1;
    int32_t mode;
    uint32_t result;
};
// A pair that is not listed stays as two stages. An unblended stage 0 with 0x13 on stage 1 finds
// the second row: the textures are modulated and the result is drawn with no blending.
const collapseRow_t collapseTable[] = {
    {0, 0x31, GL_ENV_MODULATE, 0},       {0, 0x13, GL_ENV_MODULATE, 0},
    {0x13, 0x13, GL_ENV_MODULATE, 0x13}, {0x31, 0x13, GL_ENV_MODULATE, 0x13},
    {0x13, 0x31, GL_ENV_MODULATE, 0x13}, {0x31, 0x31, GL_ENV_MODULATE, 0x13},
    {0, 0x22, GL_ENV_ADD, 0},            {0x22, 0x22, GL_ENV_ADD, 0x22},
};

// Folds stage 1 into stage 0's second bundle; true when it did.
bool CollapseMultitexture() {
    stageRecord_t &a = scratchStages[0];
    stageRecord_t &b = scratchStages[1];
    if (!dglActiveTextureARB || !a.active || !b.active) {
        return false;
    }
    if (glConfig.driverKind == GLDRV_VOODOO && a.bundle[0].image[0] && b.bundle[0].image[0] &&
        a.bundle[0].image[0]->TMU == b.bundle[0].image[0]->TMU) {
        return false;
    }
    const char *name = scratchShader.name;
    // Beyond the low nine bits the states must agree, because the folded stage is drawn once and
    // can carry just one set of them.
    if ((a.stateBits & ~0x1FFu) != (b.stateBits & ~0x1FFu)) {
        R_Printf(PRINT_DEVELOPER, "Collapse Failed on state bits: %s\n", name);
        return false;
    }
    const collapseRow_t *row = nullptr;
    for (const collapseRow_t &r : collapseTable) {
        if (r.blend0 == (a.stateBits & GLS_BLEND_BITS) && r.blend1 == (b.stateBits & GLS_BLEND_BITS)) {
            row = &r;
            break;
        }
    }
    if (!row) {
        R_Printf(PRINT_DEVELOPER, "Collapse Failed on blend modes: %s\n", name);
        return false;
    }
    if (row->mode == GL_ENV_ADD && !glConfig.textureEnvAddAvailable) {
        R_Printf(PRINT_DEVELOPER, "Collapse Failed on missing GL_ADD: %s\n", name);
        return false;
    }
    if (a.rgbGen != b.rgbGen || a.alphaGen != b.alphaGen) {
        R_Printf(PRINT_DEVELOPER, "Collapse Failed on alpha/rgb gen: %s\n", name);
        return false;
    }
    // The stage colour multiplies the first texture and the second is then added as it is, so a
    // colour other than identity would be missing from the second texture.
    if (row->mode == GL_ENV_ADD && a.rgbGen != CGEN_IDENTITY) {
        R_Printf(PRINT_DEVELOPER, "Collapse Failed on add not having identity: %s\n", name);
        return false;
    }
    if (a.rgbGen == CGEN_WAVEFORM && memcmp(&a.rgbWave, &b.rgbWave, sizeof(a.rgbWave))) {
        R_Printf(PRINT_DEVELOPER, "Collapse Failed on rgb wave: %s\n", name);
        return false;
    }
    if (a.alphaGen == AGEN_WAVEFORM && memcmp(&a.alphaWave, &b.alphaWave, sizeof(a.alphaWave))) {
        R_Printf(PRINT_DEVELOPER, "Collapse Failed on alpha wave: %s\n", name);
        return false;
    }
    const stageTexture_t first = a.bundle[0];
    const stageTexture_t second = b.bundle[0];
    // A leading lightmap is moved to the second bundle, so the first bundle holds the surface's
    // own texture whichever order the stages came in.
    if (first.isLightmap) {
        a.bundle[0] = second;
        a.bundle[1] = first;
    } else {
        a.bundle[0] = first;
        a.bundle[1] = second;
    }
    a.stateBits = (a.stateBits & ~GLS_BLEND_BITS) | row->result;
    // The environment is stored on the shader and not on the stage, so there is room for one
    // folded pair, the first two stages.
    scratchShader.multitextureEnv = row->mode;
    for (int i = 1; i < MAX_SHADER_STAGES - 1; ++i) {
        scratchStages[i] = scratchStages[i + 1];
    }
    scratchStages[MAX_SHADER_STAGES - 1] = stageRecord_t{};
    return true;
}

// Copies the scratch record and its stages to the hunk and enters it in
// both lists and the hash.
renderShader_t *GeneratePermanentShader() {
    if (shaderCount == MAX_SHADERS) {
        R_Printf(PRINT_WARNING, "WARNING: GeneratePermanentShader - MAX_SHADERS hit\n");
        // With the registry full the scratch shader is dropped, and the caller still receives a
        // usable pointer, though to a shader of another name.
        return trShaders.defaultShader;
    }
    auto *shader = static_cast<renderShader_t *>(HunkCopy(&scratchShader, sizeof(scratchShader)));
    // Replaces whatever fogPassMode the scratch record held. The earlier value had its use in
    // FinishShader, where zero or non-zero decides whether blended stages get a fog adjustment.
    if (shader->sort <= float(SS_SEE_THROUGH)) {
        shader->fogPassMode = 1;
    } else if (shader->contentFlags & 0x8) {
        shader->fogPassMode = 2;
    } else {
        shader->fogPassMode = 3;
    }
    // The index is the handle and stays fixed; sortPosition is provisional and changes as other
    // shaders are inserted.
    shader->index = shader->sortPosition = shaderCount;
    shaders[shaderCount] = shader;
    sortedShaders[shaderCount] = shader;
    ++shaderCount;

    memset(shader->stages, 0, sizeof(shader->stages));
    for (int i = 0; i < shader->stageCount && i < MAX_SHADER_STAGES && scratchStages[i].active; ++i) {
        auto *stage = static_cast<stageRecord_t *>(HunkCopy(&scratchStages[i], sizeof(stageRecord_t)));
        for (stageTexture_t &bundle : stage->bundle) {
            // The modifiers still lie in the scratch arrays or belong to another shader, so each
            // permanent bundle gets its own copy. A bundle without modifiers gets null rather than
            // a pointer into scratch memory.
            if (bundle.numTexMods > 0 && bundle.texMods) {
                bundle.texMods = static_cast<texCoordMod_t *>(
                    HunkCopy(bundle.texMods, sizeof(texCoordMod_t) * size_t(bundle.numTexMods)));
            } else {
                bundle.texMods = nullptr;
            }
        }
        shader->stages[i] = stage;
    }

    // Equal sorts keep creation order.
    int position = shader->sortPosition;
    // An insertion step from the end of the list. With sorts 3, 3, 6 and a new 3, the 6 moves from
    // position 2 to 3 and the new shader takes position 2. Shaders behind the insertion point
    // change position, so a sort position must not be remembered across a registration.
    while (position > 0 && sortedShaders[position - 1]->sort > shader->sort) {
        sortedShaders[position] = sortedShaders[position - 1];
        sortedShaders[position]->sortPosition = position;
        --position;
    }
    sortedShaders[position] = shader;
    shader->sortPosition = position;

    const int32_t hash = R_HashShaderName(shader->name, SHADER_HASH_SIZE);
    // New shaders go to the head of the chain, so a search by name alone meets the newest variant
    // first.
    shader->next = hashTable[hash];
    hashTable[hash] = shader;
    return shader;
}

}  // namespace

void R_ClearScratchShader(const char *name) {
    ClearScratch(name, lightmaps2d, stylesDefault, false);
}

// Turns the scratch records into a permanent shader. The order matters: light styles are expanded
// first so that the copies pass through the stage walk; the walk fills in defaults, fog settings
// and the sort; the collapses then work on complete stages; and the stage count is derived last.
// The scratch records are left as they ended up, not cleared.
renderShader_t *FinishShader() {
    renderShader_t &s = scratchShader;
    if (s.isSky) {
        s.sort = SS_ENVIRONMENT;
        trShaders.skyLightValue = s.surfaceLight;
        memcpy(trShaders.skyLightColor, s.lightColor, sizeof(s.lightColor));
    }
    // SS_BAD means that no sort has been chosen yet, so a sort given explicitly is kept.
    if (s.polygonOffset && s.sort == float(SS_BAD)) {
        s.sort = SS_DECAL;
    }

    ExpandLightStyles();

    const bool detailTextures = ShaderCvar("r_detailtextures")->integer != 0;
    int walked = 0;
    int kept = 0;
    bool hasLightmapStage = false;
    for (int i = 0; i < MAX_SHADER_STAGES;) {
        stageRecord_t &stage = scratchStages[i];
        if (!stage.active) {
            break;
        }
        if (!stage.bundle[0].image[0]) {
            R_Printf(PRINT_WARNING, "Shader %s has a stage with no image\n", s.name);
            stage.active = 0;
            ++walked;
            break;
        }
        if (stage.isDetail && !detailTextures) {
            // The next stage slides into slot i, so the loop continues without advancing i or
            // counting the removed stage.
            RemoveScratchStage(i);
            continue;
        }
        stage.index = uint8_t(kept);
        if (stage.bundle[0].tcGen == TCGEN_BAD) {
            stage.bundle[0].tcGen = stage.bundle[0].isLightmap ? TCGEN_LIGHTMAP : TCGEN_TEXTURE;
        }
        if (stage.bundle[0].isLightmap) {
            hasLightmapStage = true;
        }
        const uint32_t blend = stage.stateBits & GLS_BLEND_BITS;
        // Fog adjustment and a blended sort apply only when stage 0 blends as well. A shader with
        // an opaque first stage and a blended second one keeps SS_BAD here and becomes SS_OPAQUE
        // after the loop.
        if (blend && StageBlends(scratchStages[0])) {
            if (s.fogPassMode) {
                if (blend == 0x22 || blend == 0x41) {
                    stage.adjustColorsForFog = 1;
                } else if (blend == 0x62) {
                    stage.adjustColorsForFog = 2;
                } else if (blend == 0x65) {
                    stage.adjustColorsForFog = 3;
                }
            }
            // The first stage to get here sets the sort; later ones find it set already.
            if (s.sort == float(SS_BAD)) {
                s.sort = (stage.stateBits & GLS_DEPTH_WRITE) ? SS_SEE_THROUGH : SS_BLEND0;
            }
        }
        if (blend == 0x22) {
            stage.glFogColor = 1;
        } else if (blend == 0x11 || blend == 0x12) {
            stage.glFogColor = 2;
        } else if (blend == 0) {
            const bool nextIsLightmap = i + 1 < MAX_SHADER_STAGES && scratchStages[i + 1].active &&
                                        scratchStages[i + 1].bundle[0].isLightmap;
            stage.glFogColor = (i != 0 || (stage.bundle[0].isLightmap && nextIsLightmap)) ? 2 : 0;
        } else {
            stage.glFogColor = 0;
        }
        ++kept;
        ++walked;
        ++i;
    }
    if (s.sort == float(SS_BAD)) {
        s.sort = SS_OPAQUE;
    }

    int collapsed = 0;
    // The vertex-light setting is ignored while r_uifullscreen is set. The hardware test that
    // follows collapses regardless of both variables.
    const bool vertexLight = ShaderCvar("r_vertexLight")->integer && !ShaderCvar("r_uifullscreen")->integer;
    if (kept > 1 && (vertexLight || glConfig.hardwareKind == GLHW_PERMEDIA2)) {
        int remaining = kept;
        CollapseForVertexLighting(&remaining, &hasLightmapStage);
        // Counts the stages lost, to be taken from the number walked. Four stages collapsed to one
        // give collapsed = 3 and a final count of 1; two stages folded by multitexturing give 2 -
        // 1 = 1.
        collapsed += kept - remaining;
        kept = remaining;
    }
    if (kept >= 2 && CollapseMultitexture()) {
        ++collapsed;
        --kept;
    }

    // A shader that ends without a lightmap stage does not depend on the lightmap it was asked
    // for, so it is filed under the no-lightmap set with default styles. The hash lookup compares
    // these fields, so a request with that set finds it. Vertex-light collapsing clears the flag
    // and leads here too.
    if (s.lightmapNumbers[0] >= 0 && !hasLightmapStage) {
        memcpy(s.lightmapNumbers, lightmapsNone, sizeof(s.lightmapNumbers));
        memcpy(s.styles, stylesDefault, sizeof(s.styles));
    }
    s.stageCount = walked - collapsed;
    if (s.stageCount < 0) {
        s.stageCount = 0;
    }
    // Without stages the sort becomes SS_FOG, whatever was set above.
    if (s.stageCount == 0) {
        s.sort = SS_FOG;
    }
    return GeneratePermanentShader();
}

// [SECTION] lookup

renderShader_t *R_FindOrLoadShader(const char *name, const int32_t *lightmapIndexes, const uint8_t *styles,
                                   int mipmaps) {
    // A missing name yields the default shader, which R_SetupShaders must have created by then.
    if (!name || !name[0]) {
        return trShaders.defaultShader;
    }
    if (!styles) {
        styles = stylesDefault;
    }
    if (!lightmapIndexes) {
        lightmapIndexes = lightmaps2d;
    }
    // The world loader hands its surfaces' indexes over here: one that names
    // neither a loaded lightmap nor one of the four special sets makes the
    // shader vertex-lit, rather than reach outside the lightmap table.
    if (lightmapIndexes != lightmapsNone && lightmapIndexes != lightmaps2d && lightmapIndexes != lightmapsVertex &&
        lightmapIndexes != lightmapsFullBright) {
        for (int i = 0; i < 4; ++i) {
            if (lightmapIndexes[i] < LIGHTMAP_2D || lightmapIndexes[i] >= worldLightmapCount) {
                lightmapIndexes = lightmapsVertex;
                break;
            }
        }
    }
    char stripped[MAX_SHADER_PATH];
    Util_StripExtensionCopy(name, stripped);
    const int32_t hash = R_HashShaderName(stripped, SHADER_HASH_SIZE);
    for (renderShader_t *sh = hashTable[hash]; sh; sh = sh->next) {
        // A defaulted shader matches any lightmap set and styles, so a name that failed once is
        // not searched for and loaded again for each variant. Other shaders must agree in all four
        // indexes and styles.
        if (!Util_CompareNoCase(sh->name, stripped) &&
            (sh->defaultShader || (!memcmp(sh->lightmapNumbers, lightmapIndexes, sizeof(sh->lightmapNumbers)) &&
                                   !memcmp(sh->styles, styles, sizeof(sh->styles))))) {
            return sh;
        }
    }
    // What follows rewrites the scratch records and shifts the sorted list, so with r_smp on the
    // render thread is waited for first.
    if (r_smp && r_smp->integer) {
        R_WaitRenderThread();
    }
    ClearScratch(stripped, lightmapIndexes, styles, false);

    // A script definition takes precedence over an image of the same name; the implicit shader
    // below is built only when there is none.
    if (const char *definition = R_FindShaderText(stripped)) {
        if (ShaderCvar("r_printShaders")->integer) {
            R_Printf(PRINT_ALL, "*SHADER* %s\n", stripped);
        }
        // The definition is parsed into the scratch records; a failed parse
        // keeps what it read and marks the shader default.
        const char *cursor = definition;
        Util_ParseNextToken(&cursor);  // the name
        if (!R_ParseShaderText(&cursor)) {
            scratchShader.defaultShader = 1;
        }
        return FinishShader();
    }

    // The mipmap choice also decides the wrapping: mipmapped images repeat, the others are clamped
    // at the edges.
    const int32_t wrap = mipmaps ? GL_REPEAT : GL_CLAMP;
    textureImage_t *image = R_FindOrLoadImage(stripped, mipmaps, mipmaps, 1, wrap);
    if (!image) {
        R_Printf(PRINT_DEVELOPER, "Couldn't find image for shader %s\n", stripped);
        // The failure is still registered, with no stages, so the next request for this name ends
        // at the hash lookup.
        scratchShader.defaultShader = 1;
        return FinishShader();
    }
    stageRecord_t &first = scratchStages[0];
    stageRecord_t &second = scratchStages[1];
    first.active = 1;
    first.stateBits = GLS_DEPTH_WRITE;
    switch (lightmapIndexes[0]) {
    case LIGHTMAP_NONE:
        first.bundle[0].image[0] = image;
        first.rgbGen = CGEN_LIGHTING_DIFFUSE;
        break;
    case LIGHTMAP_BY_VERTEX:
        first.bundle[0].image[0] = image;
        first.rgbGen = CGEN_EXACT_VERTEX;
        first.alphaGen = AGEN_SKIP;
        break;
    case LIGHTMAP_2D:
        first.bundle[0].image[0] = image;
        first.rgbGen = CGEN_VERTEX;
        first.alphaGen = AGEN_VERTEX;
        first.stateBits = 0x10065u;
        break;
    case LIGHTMAP_WHITEIMAGE:
        // The white image stands where a lightmap would be, under the real texture. The two stages
        // use different colour generators, so CollapseMultitexture leaves them apart.
        first.bundle[0].image[0] = trImages.whiteImage;
        first.rgbGen = CGEN_IDENTITY_LIGHTING;
        second.active = 1;
        second.bundle[0].image[0] = image;
        second.rgbGen = CGEN_IDENTITY;
        second.stateBits = GLS_DEPTH_WRITE | 0x13u;
        break;
    default:
        // The special values have their own cases and the range check above has dealt with the
        // rest, so the index is inside the lightmap table. With one light style both stages have
        // identity colour and blends 0 and 0x13, so they can fold into one, the lightmap moving to
        // the second bundle.
        first.bundle[0].image[0] = worldLightmaps[lightmapIndexes[0]];
        first.bundle[0].isLightmap = 1;
        first.rgbGen = CGEN_IDENTITY;
        second.active = 1;
        second.bundle[0].image[0] = image;
        second.rgbGen = CGEN_IDENTITY;
        second.stateBits = GLS_DEPTH_WRITE | 0x13u;
        break;
    }
    return FinishShader();
}

namespace {

// Returns 0 for a null name, an overlong one and a shader that defaulted. Handle 0 is itself
// valid: it is "<default>", the first shader made after a clear, so the caller can draw with the
// result without a check.
int32_t RegisterShaderHandle(const char *name, int mipmaps) {
    if (!name) {
        return 0;
    }
    if (strlen(name) >= MAX_SHADER_PATH) {
        R_Printf(PRINT_ALL, "Shader name exceeds MAX_SHADER_PATH\n");
        return 0;
    }
    const renderShader_t *shader = R_FindOrLoadShader(name, lightmaps2d, stylesDefault, mipmaps);
    return shader->defaultShader ? 0 : shader->index;
}

}  // namespace

int32_t RE_RegisterShaderByName(const char *name) {
    return RegisterShaderHandle(name, 1);
}

int32_t RE_RegisterShaderNoMipmaps(const char *name) {
    return RegisterShaderHandle(name, 0);
}

// A handle outside the registry, such as one kept from before R_ClearShaders, gives the default
// shader and a warning, not null.
renderShader_t *R_GetShaderByHandle(int32_t handle) {
    if (handle < 0 || handle >= shaderCount) {
        R_Printf(PRINT_WARNING, "R_GetShaderByHandle: out of range hShader '%d'\n", handle);
        return trShaders.defaultShader;
    }
    return shaders[handle];
}

renderShader_t *R_ShaderInSortOrder(int32_t position) {
    return position >= 0 && position < shaderCount ? sortedShaders[position] : nullptr;
}

// [SECTION] built-in shaders

void R_ClearShaders() {
    ++registryGeneration;
    shaderCount = 0;
    memset(shaders, 0, sizeof(shaders));
    memset(sortedShaders, 0, sizeof(sortedShaders));
    memset(hashTable, 0, sizeof(hashTable));
    memset(scriptIndex, 0, sizeof(scriptIndex));
    scriptText = nullptr;
    trShaders = shaderGlobals_t{};
}

void R_SetupShaders() {
    // A filled registry makes a second call do nothing; R_ClearShaders sets the count to 0 and so
    // allows a new setup.
    if (shaderCount) {
        return;
    }
    R_Printf(PRINT_ALL, "Initializing Shaders\n");
    R_ClearShaders();

    // A dedicated server has no images: the image registry's placeholder stands in.
    textureImage_t *defaultImage = trImages.defaultImage;
    textureImage_t *whiteImage = trImages.whiteImage;
    if (OnDedicatedServer()) {
        defaultImage = whiteImage = R_FindOrLoadImage("*default", 0, 0, 0, GL_REPEAT);
    }

    // This has to be the first shader: it takes index 0, the handle that registration returns on
    // failure, and the lookups further down may already need it as their fallback.
    ClearScratch("<default>", lightmapsNone, stylesDefault, false);
    scratchStages[0].active = 1;
    scratchStages[0].bundle[0].image[0] = defaultImage;
    scratchStages[0].stateBits = GLS_DEPTH_WRITE;
    trShaders.defaultShader = FinishShader();

    ClearScratch("<infrared>", lightmapsNone, stylesDefault, true);
    scratchStages[0].active = 1;
    scratchStages[0].bundle[0].image[0] = whiteImage;
    scratchStages[0].stateBits = 0x165u;
    scratchStages[0].rgbGen = CGEN_HEAT;
    scratchStages[0].alphaGen = AGEN_SKIP;
    trShaders.infraredShader = FinishShader();

    const bool dedicated = OnDedicatedServer();
    if (!dedicated) {
        // There is no clear before this one, so the record keeps the stage and flags of the
        // infrared shader, with a new name and sort. Having that stage matters: a shader with no
        // stages would have its sort changed to SS_FOG by FinishShader.
        Util_strncpyz(scratchShader.name, "<stencil shadow>", int(sizeof(scratchShader.name)));
        scratchShader.sort = SS_STENCIL_SHADOW;
        trShaders.stencilShadowShader = FinishShader();
    }

    // The text must be loaded before the lookups by name below; otherwise they would pass over the
    // scripts and try to build implicit shaders from images.
    R_LoadShaderText("shaders");

    if (!dedicated) {
        for (int i = 0; i < GORE_SHADER_COUNT; ++i) {
            const renderShader_t *gore = R_FindOrLoadShader(goreShaderNames[i], lightmaps2d, stylesDefault, 1);
            trShaders.goreShaders[i] = gore->defaultShader ? 0 : gore->index;
        }
        trShaders.projectionShadowShader = R_FindOrLoadShader("projectionShadow", lightmapsNone, stylesDefault, 1);
        trShaders.flareShader = R_FindOrLoadShader("flareShader", lightmapsNone, stylesDefault, 1);
        trShaders.sunShader = R_FindOrLoadShader("sun", lightmapsNone, stylesDefault, 1);
    }
}

// [SECTION] remapping and blending

namespace {

// Matches by name alone and ignores the lightmap set and styles, so it returns the most recently
// made variant, or null.
renderShader_t *FindInHash(const char *name) {
    char stripped[MAX_SHADER_PATH];
    Util_StripExtensionCopy(name, stripped);
    for (renderShader_t *sh = hashTable[R_HashShaderName(stripped, SHADER_HASH_SIZE)]; sh; sh = sh->next) {
        if (!Util_CompareNoCase(sh->name, stripped)) {
            return sh;
        }
    }
    return nullptr;
}

// Prefers a variant that is already registered and loads one without lightmaps otherwise. An empty
// name gives the default shader, so the result is not null and the caller tests the name itself.
renderShader_t *FindForRemap(const char *name) {
    renderShader_t *shader = FindInHash(name);
    if (!shader) {
        shader = R_FindOrLoadShader(name, lightmapsNone, stylesDefault, 1);
    }
    return shader;
}

// The first bundle of a shader's stage 0, its modifiers duplicated in zone memory.
void CopyStageTexture(stageRecord_t *to, int32_t handle) {
    const renderShader_t *from = R_GetShaderByHandle(handle);
    // A source without a first stage leaves the target untouched, and so inactive after a clear.
    if (!from->stages[0]) {
        return;
    }
    const stageTexture_t &source = from->stages[0]->bundle[0];
    stageTexture_t &bundle = to->bundle[0];
    to->active = from->stages[0]->active;
    memcpy(bundle.image, source.image, sizeof(bundle.image));
    bundle.numImageAnimations = source.numImageAnimations;
    bundle.imageAnimationSpeed = source.imageAnimationSpeed;
    bundle.tcGen = source.tcGen;
    memcpy(bundle.tcGenVectors, source.tcGenVectors, sizeof(bundle.tcGenVectors));
    bundle.numTexMods = source.numTexMods;
    bundle.texMods = nullptr;
    if (source.numTexMods > 0 && source.texMods) {
        const auto bytes = int32_t(sizeof(texCoordMod_t) * size_t(source.numTexMods));
        bundle.texMods = static_cast<texCoordMod_t *>(ri.Z_Malloc(bytes, TAG_TEXMOD, false));
        memcpy(bundle.texMods, source.texMods, size_t(bytes));
    }
}

}  // namespace

// Redirects every registered variant of the old name to one shader. Null names are treated as
// empty ones. When either name is empty or resolves to a defaulted shader, a warning is printed
// and no existing remap is changed.
void R_RemapShader(const char *oldName, const char *newName, const char *timeOffset) {
    if (!oldName) {
        oldName = "";
    }
    if (!newName) {
        newName = "";
    }
    renderShader_t *oldShader = FindForRemap(oldName);
    if (!oldName[0] || oldShader->defaultShader) {
        R_Printf(PRINT_WARNING, "WARNING: R_RemapShader: shader %s not found\n", oldName);
        return;
    }
    renderShader_t *newShader = FindForRemap(newName);
    if (!newName[0] || newShader->defaultShader) {
        R_Printf(PRINT_WARNING, "WARNING: R_RemapShader: new shader %s not found\n", newName);
        return;
    }
    char stripped[MAX_SHADER_PATH];
    Util_StripExtensionCopy(oldName, stripped);
    for (renderShader_t *sh = hashTable[R_HashShaderName(stripped, SHADER_HASH_SIZE)]; sh; sh = sh->next) {
        if (!Util_CompareNoCase(sh->name, stripped)) {
            // An entry that is itself the new shader gets null instead of pointing at itself, so
            // remapping a name to itself takes back that entry's earlier remap.
            sh->remappedShader = sh == newShader ? nullptr : newShader;
        }
    }
    // The offset is stored on the new shader, so it also shows where that shader is used directly.
    // Text that is not a number counts as 0.
    if (timeOffset) {
        newShader->timeOffset = float(atof(timeOffset));
    }
}

// Makes or finds the shader that blends three others and returns its handle. The name serves as
// the key: handles 4, 7 and 2 without sprites give "blend(4,7,2)noSS_vertex". The order is part of
// it, so 7, 4, 2 is another shader. The handles in the name refer to the current registry.
int32_t R_FindBlendedShader(int32_t a, int32_t b, int32_t c, int32_t surfaceSprites) {
    char base[MAX_SHADER_PATH];
    snprintf(base, sizeof(base), "blend(%d,%d,%d)%s", a, b, c, surfaceSprites ? "" : "noSS");
    char name[MAX_SHADER_PATH];
    R_ShaderNameWithLightmaps(name, int(sizeof(name)), base, lightmapsVertex, stylesDefault);
    for (renderShader_t *sh = hashTable[R_HashShaderName(name, SHADER_HASH_SIZE)]; sh; sh = sh->next) {
        if (!Util_CompareNoCase(sh->name, name)) {
            return sh->index;
        }
    }
    ClearScratch(name, lightmapsVertex, stylesDefault, true);
    scratchShader.fogPassMode = 1;
    // The third shader goes into stage 0 as the base, and the first and second follow in stages 1
    // and 2.
    const int32_t handles[3] = {c, a, b};
    const uint32_t states[3] = {0x115u, 0x125u, 0x125u};
    for (int i = 0; i < 3; ++i) {
        CopyStageTexture(&scratchStages[i], handles[i]);
        // The colour and alpha generators and the state are set after the copy, which carries over
        // the texture but none of these.
        scratchStages[i].rgbGen = CGEN_EXACT_VERTEX;
        scratchStages[i].alphaGen = AGEN_BLEND;
        scratchStages[i].stateBits = states[i];
    }
    if (surfaceSprites) {
        int slot = 3;
        for (const int32_t handle : {a, b, c}) {
            const renderShader_t *from = R_GetShaderByHandle(handle);
            // Stage 0 of each source is skipped, its texture having been used above. Sprite stages
            // fill the slots from 3 up in the order a, b, c, and those that find no free slot are
            // left out.
            for (int i = 1; i < MAX_SHADER_STAGES && slot < MAX_SHADER_STAGES; ++i) {
                if (from->stages[i] && from->stages[i]->surfaceSprite.kind) {
                    // The copied stage still points at the source shader's modifiers; FinishShader
                    // gives the new shader its own.
                    scratchStages[slot] = *from->stages[i];
                    scratchStages[slot].surfaceSprite.density *= 3;
                    ++slot;
                }
            }
        }
    }
    return FinishShader()->index;
}

// [SECTION] listing

void R_PrintShaderList_f() {
    R_Printf(PRINT_ALL, "-----------------------\n");
    // Any argument after the command switches from creation order to sort order.
    const bool bySort = ri.Cmd_ArgCount && ri.Cmd_ArgCount() > 1;
    for (int i = 0; i < shaderCount; ++i) {
        const renderShader_t *sh = bySort ? sortedShaders[i] : shaders[i];
        const char *env = "      ";
        if (sh->multitextureEnv == GL_ENV_ADD) {
            env = "MT(a) ";
        } else if (sh->multitextureEnv == GL_ENV_MODULATE) {
            env = "MT(m) ";
        } else if (sh->multitextureEnv == GL_ENV_DECAL) {
            env = "MT(d) ";
        }
        // A line shows the stage count, "L" for a real lightmap index, the multitexture mode, "E"
        // for a shader from a script, and the name. For example, "1 L MT(m) E name" is a scripted,
        // lightmapped shader whose two textures are modulated in one stage.
        R_Printf(PRINT_ALL, "%i %s%s%s: %s%s\n", sh->stageCount, sh->lightmapNumbers[0] >= 0 ? "L " : "  ", env,
                 sh->fromScript ? "E " : "  ", sh->name, sh->defaultShader ? " (DEFAULTED)" : "");
    }
    R_Printf(PRINT_ALL, "%i total shaders\n", shaderCount);
    R_Printf(PRINT_ALL, "------------------\n");
}
