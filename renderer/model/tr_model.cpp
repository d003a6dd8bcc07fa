// The model registry and the model-file cache, tags and bounds.
//
// Records and name links live on the level hunk and are valid for one level;
// the cache keeps file images (already processed: surface types written,
// shader handles filled) in zone memory across levels, and re-resolves only
// their shader handles when a later level registers the same file.
//
// [SECTION] state  [SECTION] table and hash  [SECTION] cache
// [SECTION] registration  [SECTION] queries  [SECTION] listing
#include "renderer/model/tr_model.h"

#include "core/cvar.h"
#include "core/hunk.h"
#include "core/print.h"
#include "core/str.h"
#include "core/zone.h"
#include "renderer/shader/tr_shader.h"
#include "renderer/tr_backend.h"
#include "renderer/tr_local.h"
#include "renderer/world/tr_world.h"
#include "skeletal/vesk_files.h"

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

// [SECTION] state

namespace {

// Turns model names into integer handles. A registration looks in the name chains first; on a miss
// it takes a record, gets the file bytes from the cache or the disk, lets the first four bytes
// pick the loader, and links the name only once loading has succeeded. Handles index one table
// whose slot 0 is the bad model, so R_InitModels must run before anything else here. The cache
// outlives that table: entries carry the level that last used them, which decides what may be
// evicted when a level has loaded.
constexpr int MODEL_HASH_SIZE = 1024;

struct modelNameLink_t {
    char name[64];
    int32_t handle;
    modelNameLink_t *next;
};

// Both fields are byte offsets from the start of the cached image: one to a 64-byte shader name,
// the other to the int32 that receives its handle.
struct shaderRequest_t {
    int32_t nameOffset;
    int32_t indexOffset;
};

// Owns `data`, but has no destructor: an entry erased without FreeEntry leaks its zone block. Null
// `data` means that no image is held, and lookups treat such an entry as a miss.
struct cachedModelFile_t {
    uint8_t *data = nullptr;
    int32_t size = 0;
    std::vector<shaderRequest_t> shaderRequests;
    int32_t levelLastUsed = 0;
    // Pak checksum seen when the block was allocated, 0 if the name was in no pak.
    // RE_RegisterModels_DumpNonPure compares it with the current one.
    int32_t pakChecksum = 0;
};

renderModel_t *models[MAX_MOD_KNOWN];
int32_t modelCount;
modelNameLink_t *nameHash[MODEL_HASH_SIZE];
// Ordered by name, so eviction walks the entries alphabetically and not by age.
std::map<std::string, cachedModelFile_t> modelCache;

// The cache's key: the name lower-cased and cut to 63 characters.
std::string CacheKey(const char *name) {
    // strnlen stops at 63 characters, so longer names that agree up to there share one entry.
    std::string key(name, strnlen(name, 63));
    for (char &c : key) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
    }
    return key;
}

// Leaves the map node in place; callers erase or clear it afterwards.
void FreeEntry(cachedModelFile_t &entry) {
    if (entry.data) {
        ri.Z_Free(entry.data);
        entry.data = nullptr;
    }
}

// The lightmap and style sets of model shaders: vertex lit by the entity.
const int32_t modelLightmaps[4] = {LIGHTMAP_NONE, LIGHTMAP_NONE, LIGHTMAP_NONE, LIGHTMAP_NONE};
const uint8_t modelStyles[4] = {0, 255, 255, 255};

}  // namespace

// [SECTION] table and hash

int32_t R_ModelNameBucket(const char *name) {
    int32_t sum = 0;
    // Stops at the first dot, so names differing only in extension share a bucket and LookupName's
    // full compare separates them. The position weight makes order count: "ab" gives 97*119 +
    // 98*120 = 23303, bucket 775, while "ba" gives 23302, bucket 774.
    for (int i = 0; name[i] && name[i] != '.'; ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
        if (c == '\\') {
            c = '/';
        }
        sum += int32_t(static_cast<signed char>(c)) * (i + 119);
    }
    // A sum taken modulo the table, so bytes above 127 stay in range.
    return sum & (MODEL_HASH_SIZE - 1);
}

// Drops the old pointers without freeing them, because records and links belong to the level hunk.
// The file cache is left alone.
void R_InitModels() {
    modelCount = 0;
    memset(models, 0, sizeof(models));
    memset(nameHash, 0, sizeof(nameHash));
    // The first allocation after the reset gets index 0, which makes this record the fallback of
    // R_ModelForHandle.
    renderModel_t *bad = R_AllocModel();
    bad->type = MOD_BAD;
}

int32_t R_ModelCount() {
    return modelCount;
}

// Returns null when the table is full. Slots are not given back one by one; only R_InitModels
// resets the count.
renderModel_t *R_AllocModel() {
    if (modelCount >= MAX_MOD_KNOWN) {
        return nullptr;
    }
    auto *model = static_cast<renderModel_t *>(ri.Hunk_Alloc(int32_t(sizeof(renderModel_t)), h_low));
    // The queries below test md3[0] and inlineModel for null, so a record must start out zeroed.
    memset(model, 0, sizeof(*model));
    model->index = modelCount;
    models[modelCount++] = model;
    return model;
}

// Never fails once R_InitModels has run: with modelCount 5, handles 1 to 4 give their own records
// and any other value gives the bad model.
renderModel_t *R_ModelForHandle(int32_t handle) {
    if (handle < 1 || handle >= modelCount) {
        return models[0];
    }
    return models[handle];
}

// Adds at the head of the chain without looking for duplicates, so the newest link for a name
// wins. The name must be under 64 characters: the stored copy is cut, and a cut copy would not
// match the full name.
void R_HashModelName(const char *name, const renderModel_t *model) {
    auto *link = static_cast<modelNameLink_t *>(ri.Hunk_Alloc(int32_t(sizeof(modelNameLink_t)), h_low));
    Util_strncpyz(link->name, name, int(sizeof(link->name)));
    link->handle = model->index;
    const int32_t bucket = R_ModelNameBucket(name);
    link->next = nameHash[bucket];
    nameHash[bucket] = link;
}

namespace {

// Returns -1 for an unknown name, which keeps a miss distinct from handle 0.
int32_t LookupName(const char *name) {
    for (const modelNameLink_t *link = nameHash[R_ModelNameBucket(name)]; link; link = link->next) {
        if (!Util_CompareNoCase(link->name, name)) {
            return link->handle;
        }
    }
    return -1;
}

}  // namespace

// [SECTION] cache

namespace {

// A file for a model reader: the cached image, or the file read from disk
// (its length through `length`).
int32_t GetDiskFile(const char *name, void **buffer, int32_t *isCached, int32_t *length) {
    // Uses find and not operator[], so asking for an uncached file adds no empty entry. A cached
    // image stays the cache's property; only a buffer read from disk goes back through
    // FS_FreeFile.
    auto found = modelCache.find(CacheKey(name));
    if (found != modelCache.end() && found->second.data) {
        *buffer = found->second.data;
        *isCached = 1;
        *length = found->second.size;
        return 1;
    }
    *isCached = 0;
    *buffer = nullptr;
    *length = ri.FS_ReadFile(name, buffer);
    if (*length < 0 || !*buffer) {
        *buffer = nullptr;
        return 0;
    }
    R_Printf(PRINT_DEVELOPER, "RE_RegisterModels_GetDiskFile(): Disk-loading \"%s\"\n", name);
    return 1;
}

}  // namespace

// The caller must check *isCached before freeing the buffer, since 1 means the cache owns it.
int32_t RE_RegisterModels_GetDiskFile(const char *name, void **buffer, int32_t *isCached) {
    int32_t length = 0;
    return GetDiskFile(name, buffer, isCached, &length);
}

// On a hit the existing block comes back with *isCached set to 1, and `size` and `zoneTag` are
// ignored. On a miss the caller gets a new block with *isCached 0 and has to fill it.
void *RE_RegisterModels_Malloc(int32_t size, const char *name, int32_t *isCached, int32_t zoneTag) {
    cachedModelFile_t &entry = modelCache[CacheKey(name)];
    if (entry.data) {
        for (const shaderRequest_t &request : entry.shaderRequests) {
            const char *shaderName = reinterpret_cast<const char *>(entry.data + request.nameOffset);
            // The copy is bounded because the name in the image need not be terminated;
            // StoreShaderRequest has already checked that 64 bytes are there to read.
            char bounded[64];
            Util_strncpyz(bounded, shaderName, int(sizeof(bounded)));
            const renderShader_t *shader = R_FindOrLoadShader(bounded, modelLightmaps, modelStyles, 1);
            // A shader that fell back to the default is stored as handle 0, not as its own index.
            const int32_t handle = shader->defaultShader ? 0 : shader->index;
            // memcpy because nothing guarantees that the offset is aligned for an int32.
            memcpy(entry.data + request.indexOffset, &handle, sizeof(handle));
        }
        *isCached = 1;
        // Marks the entry as used in this level, which protects it from
        // RE_RegisterModels_LevelLoadEnd.
        entry.levelLastUsed = RE_RegisterMedia_GetLevel();
        return entry.data;
    }
    entry.data = static_cast<uint8_t *>(ri.Z_Malloc(size, zoneTag_t(zoneTag), false));
    if (!entry.data) {
        R_Error(ERR_FATAL, "RE_RegisterModels_Malloc(): Failed to alloc %d bytes for \"%s\"!", size, name);
    }
    entry.size = size;
    // Old offsets would point into a different image, so a new block starts without requests.
    entry.shaderRequests.clear();
    int32_t checksum = 0;
    entry.pakChecksum = ri.FS_FindInPaks && ri.FS_FindInPaks(name, &checksum) ? checksum : 0;
    *isCached = 0;
    entry.levelLastUsed = RE_RegisterMedia_GetLevel();
    return entry.data;
}

// Both pointers must point into the block that RE_RegisterModels_Malloc returned for `name`. They
// are kept as offsets and replayed on each later hit; a name without a cached image is ignored.
void RE_RegisterModels_StoreShaderRequest(const char *name, const char *shaderName, const int32_t *shaderIndex) {
    auto found = modelCache.find(CacheKey(name));
    if (found == modelCache.end() || !found->second.data) {
        return;
    }
    cachedModelFile_t &entry = found->second;
    const auto *base = entry.data;
    // With a 1000-byte image, nameOffset may be at most 936 (64 bytes follow) and indexOffset at
    // most 996 (4 bytes follow).
    const auto nameOffset = reinterpret_cast<const uint8_t *>(shaderName) - base;
    const auto indexOffset = reinterpret_cast<const uint8_t *>(shaderIndex) - base;
    // Both must lie inside the image: they are written again at every reuse.
    if (nameOffset < 0 || nameOffset + 64 > entry.size || indexOffset < 0 ||
        indexOffset + int64_t(sizeof(int32_t)) > entry.size) {
        return;
    }
    entry.shaderRequests.push_back({int32_t(nameOffset), int32_t(indexOffset)});
}

int32_t RE_RegisterModels_CacheCount() {
    return int32_t(modelCache.size());
}

// Evicts images until the total fits the budget or only entries used in this level remain, so the
// cache can stay above the budget.
void RE_RegisterModels_LevelLoadEnd() {
    R_Printf(PRINT_DEVELOPER, "RE_RegisterModels_LevelLoadEnd():\n");
    // Called again on every pass of the loop, so each freed image counts at once and eviction
    // stops as soon as the total fits.
    const auto inUse = [] {
        int64_t total = 0;
        for (const auto &entry : modelCache) {
            total += entry.second.data ? entry.second.size : 0;
        }
        return total;
    };
    const consoleVar_t *megs = Cvar_Find("r_modelpoolmegs");
    // Megabytes to bytes, widened first because 2048 * 1048576 already exceeds an int32. Without
    // the cvar the budget is 0, and everything not used in this level goes.
    const int64_t budget = megs ? int64_t(megs->integer) * 1048576 : 0;
    const int32_t level = RE_RegisterMedia_GetLevel();
    for (auto it = modelCache.begin(); it != modelCache.end() && inUse() > budget;) {
        if (it->second.levelLastUsed == level) {
            ++it;
            continue;
        }
        R_Printf(PRINT_DEVELOPER, "Dumping \"%s\"", it->first.c_str());
        FreeEntry(it->second);
        it = modelCache.erase(it);
    }
    R_Printf(PRINT_DEVELOPER, "RE_RegisterModels_LevelLoadEnd(): Ok\n");
}

// Modes 1 and 2 empty the cache. Any other mode drops entries only while sv_pure is set, namely
// those no longer found in a pak with the same checksum. The instance, lightmap and level steps at
// the end run in every mode.
void RE_RegisterModels_DumpNonPure(const char *mapName, int32_t mode) {
    if (mode == 1 || mode == 2) {
        // Clearing the map alone would not release the zone blocks, so they are freed first.
        for (auto &entry : modelCache) {
            FreeEntry(entry.second);
        }
        modelCache.clear();
    } else {
        const consoleVar_t *pure = Cvar_Find("sv_pure");
        if (pure && pure->integer) {
            R_Printf(PRINT_DEVELOPER, "RE_RegisterModels_DumpNonPure():\n");
            for (auto it = modelCache.begin(); it != modelCache.end();) {
                int32_t checksum = 0;
                const bool inPak = ri.FS_FindInPaks && ri.FS_FindInPaks(it->first.c_str(), &checksum);
                // Both tests are needed: a file from outside the paks has stored checksum 0, and
                // so has the local variable when the search finds nothing.
                if (inPak && checksum == it->second.pakChecksum) {
                    ++it;
                    continue;
                }
                R_Printf(PRINT_DEVELOPER, "Dumping none pure model \"%s\"", it->first.c_str());
                FreeEntry(it->second);
                it = modelCache.erase(it);
            }
            R_Printf(PRINT_DEVELOPER, "RE_RegisterModels_DumpNonPure(): Ok\n");
        }
    }
    // The next "#name" registration becomes instance 1 again.
    trWorld.instanceCount = 0;
    // A new map's lightmaps replace the old ones. The images are OpenGL
    // textures: the render thread gives the context back first.
    if (R_Registered()) {
        R_WaitRenderThread();
        R_DeleteLightmapImages();
    }
    R_AdvanceMediaLevel(mapName);
}

// [SECTION] registration

int32_t RE_RegisterModel(const char *name, int32_t flags) {
    // Must come before the '*' test further down, which would answer 0 for "*default".
    if (name && !Util_CompareNoCaseN(name, "*default", 8)) {
        name = "models/default.vka";
    }
    if (!name || !name[0]) {
        R_Printf(PRINT_ALL, "RE_RegisterModel: NULL name\n");
        return 0;
    }
    // 63 characters is the most a name link can hold, so a longer name could never be found again.
    if (strlen(name) >= 64) {
        R_Printf(PRINT_DEVELOPER, "Model name exceeds MAX_QPATH\n");
        return 0;
    }
    // A second registration returns the first handle without touching the disk; `flags` has no
    // effect then.
    const int32_t known = LookupName(name);
    if (known >= 0) {
        return known;
    }
    if (name[0] == '#') {
        // A sub-map instance: its map loads as the next instance, which
        // registers its inline models "*instance-n"; the handle is its model 0.
        // The name is never hashed, so each registration loads a new one.
        if (trWorld.instanceCount >= MAX_WORLD_INSTANCES) {
            R_Printf(PRINT_WARNING, "RE_RegisterModel: no instance left for '%s'\n", name);
            return 0;
        }
        const int32_t instance = ++trWorld.instanceCount;
        char path[MAX_QPATH + 16];
        snprintf(path, sizeof(path), "maps/%s.bsp", name + 1);
        // The map may bring new OpenGL images, so the render thread is waited for first, as in
        // RE_RegisterModels_DumpNonPure.
        R_WaitRenderThread();
        RE_LoadWorldMap(path, &trWorld.instances[instance], instance);
        char inlineName[32];
        snprintf(inlineName, sizeof(inlineName), "*%d-0", instance);
        // For instance 1 this looks up "*1-0". If the map loader did not register it, LookupName
        // gives -1 and the caller gets 0.
        const int32_t handle = LookupName(inlineName);
        return handle > 0 ? handle : 0;
    }
    if (name[0] == '*') {
        return 0;  // the main map's inline models are registered by the map loader
    }
    // The slot is taken before any file is read because the loaders fill the record. If loading
    // fails, the record stays as MOD_BAD and its name is not linked, so a later request tries the
    // disk again.
    renderModel_t *model = R_AllocModel();
    if (!model) {
        R_Printf(PRINT_WARNING, "RE_RegisterModel: R_AllocModel() failed for '%s'\n", name);
        return 0;
    }
    Util_strncpyz(model->name, name, int(sizeof(model->name)));
    R_WaitRenderThread();

    // Only names containing ".md3" have separate detail files; everything else makes a single pass
    // with lod 0.
    const int highestLod = strstr(name, ".md3") ? MD3_MAX_LODS - 1 : 0;
    const consoleVar_t *lodBiasVar = Cvar_Find("r_lodbias");
    const int32_t lodBias = lodBiasVar ? lodBiasVar->integer : 0;
    int lowestLoaded = -1;
    model->numLods = 0;
    // Runs from the coarsest level to the finest. For "models/a.md3", lod 1 reads "models/a_1.md3"
    // and lod 0 reads the name itself.
    for (int lod = highestLod; lod >= 0; --lod) {
        char fileName[MAX_QPATH + 16];
        if (lod == 0) {
            Util_strncpyz(fileName, name, int(sizeof(fileName)));
        } else {
            char stem[MAX_QPATH];
            Util_strncpyz(stem, name, int(sizeof(stem)));
            if (char *dot = strrchr(stem, '.')) {
                *dot = '\0';
            }
            snprintf(fileName, sizeof(fileName), "%s_%d.md3", stem, lod);
        }
        void *buffer = nullptr;
        int32_t cached = 0;
        int32_t length = 0;
        // A missing detail file is not an error; the next finer one is tried. Only when no level
        // loads does the model fail.
        if (!GetDiskFile(fileName, &buffer, &cached, &length)) {
            continue;
        }
        int32_t loaded = 0;
        const char *ident = static_cast<const char *>(buffer);
        // The length is tested before each compare so that a file under four bytes is rejected
        // without reading past its end.
        if (length >= 4 && !memcmp(ident, "DZP3", 4)) {
            loaded = R_LoadMD3(model, lod, buffer, length, fileName);
        } else if (length >= 4 && !memcmp(ident, "DZP4", 4)) {
            loaded = R_LoadMD4(model, buffer, length, fileName);
        } else if (length >= 4 && !memcmp(ident, "2KVM", 4)) {
            loaded = R_LoadMDXM(model, buffer, length, fileName, cached, flags);
        } else if (length >= 4 && !memcmp(ident, "2KVA", 4)) {
            loaded = R_LoadMDXA(model, buffer, length, fileName, cached);
        } else {
            R_Printf(PRINT_WARNING, "RE_RegisterModel: unknown fileid for %s\n", fileName);
            // A cached image must not go to FS_FreeFile, because the cache still owns it.
            if (!cached) {
                ri.FS_FreeFile(buffer);
            }
            model->type = MOD_BAD;
            return 0;
        }
        if (!cached) {
            ri.FS_FreeFile(buffer);
        }
        if (!loaded) {
            // A bad base file fails the whole model, while a bad coarser one only ends the loop
            // and keeps the levels already loaded.
            if (lod == 0) {
                model->type = MOD_BAD;
                return 0;
            }
            break;
        }
        lowestLoaded = lod;
        ++model->numLods;
        // Levels finer than r_lodbias are not read once one at or below it has loaded. With a bias
        // of 1, lod 0 is opened only if lod 1 is missing.
        if (lod <= lodBias) {
            break;
        }
    }
    if (lowestLoaded < 0) {
        model->type = MOD_BAD;
        return 0;
    }
    if (model->type == MOD_MD3) {
        // Fills the finer slots that were not loaded with the finest loaded one: if loading
        // stopped at lod 1, md3[0] becomes md3[1]. The tag and bounds queries read only md3[0], so
        // it must not stay null.
        for (int n = lowestLoaded - 1; n >= 0; --n) {
            model->md3[n] = model->md3[n + 1];
            ++model->numLods;
        }
    }
    R_HashModelName(name, model);
    return model->index;
}

// [SECTION] queries

namespace {

// Zero origin and identity axes, so a caller that ignores a failed tag lookup still gets a valid
// orientation.
void ClearOrientation(tagOrientation_t *out) {
    memset(out, 0, sizeof(*out));
    for (int i = 0; i < 3; ++i) {
        out->axis[i][i] = 1.0f;
    }
}

// Tags are stored frame after frame, numTags in each: with 3 tags, frame 2 starts at tag 6.
// `frame` is not checked here, so callers clamp it first. The name compare is case-sensitive.
const md3Tag_t *FindTag(const md3Header_t *md3, int32_t frame, const char *name) {
    const auto *tags = reinterpret_cast<const md3Tag_t *>(reinterpret_cast<const uint8_t *>(md3) + md3->ofsTags) +
                       int64_t(frame) * md3->numTags;
    for (int32_t i = 0; i < md3->numTags; ++i) {
        if (!strncmp(tags[i].name, name, sizeof(tags[i].name))) {
            return &tags[i];
        }
    }
    return nullptr;
}

// A frame number taken into the image's frames: negative ones are frame 0,
// ones past the end the last frame.
int32_t ClampFrame(const md3Header_t *md3, int32_t frame) {
    if (frame < 0) {
        return 0;
    }
    return frame >= md3->numFrames ? md3->numFrames - 1 : frame;
}

const md3Frame_t *FrameOf(const md3Header_t *md3, int32_t frame) {
    return reinterpret_cast<const md3Frame_t *>(reinterpret_cast<const uint8_t *>(md3) + md3->ofsFrames) +
           ClampFrame(md3, frame);
}

}  // namespace

// A fraction of 0 gives the start frame and 1 the end frame. Returns 0 with a cleared orientation
// if the model has no MD3 data or either frame lacks the tag.
int32_t R_InterpolateTag(tagOrientation_t *out, int32_t handle, int32_t startFrame, int32_t endFrame, float fraction,
                         const char *tagName) {
    const renderModel_t *model = R_ModelForHandle(handle);
    const md3Header_t *md3 = model->md3[0];
    if (!md3 || !tagName) {
        ClearOrientation(out);
        return 0;
    }
    const md3Tag_t *start = FindTag(md3, ClampFrame(md3, startFrame), tagName);
    const md3Tag_t *end = FindTag(md3, ClampFrame(md3, endFrame), tagName);
    if (!start || !end) {
        ClearOrientation(out);
        return 0;
    }
    const float back = 1.0f - fraction;
    for (int i = 0; i < 3; ++i) {
        out->origin[i] = back * start->origin[i] + fraction * end->origin[i];
    }
    for (int a = 0; a < 3; ++a) {
        float length = 0;
        for (int i = 0; i < 3; ++i) {
            out->axis[a][i] = back * start->axis[a][i] + fraction * end->axis[a][i];
            length += out->axis[a][i] * out->axis[a][i];
        }
        // Blending shortens an axis: halfway between (1,0,0) and (0,1,0) lies (0.5,0.5,0), length
        // about 0.707, which is scaled back to 1. Opposite axes can cancel to zero length, and the
        // test then avoids a division by zero.
        length = std::sqrt(length);
        if (length > 0) {
            for (float &c : out->axis[a]) {
                c /= length;
            }
        }
    }
    return 1;
}

// Inline models answer with their own bounds, MD3 models with those of frame 0. Anything else,
// including an invalid handle, gets zero bounds.
void R_GetModelBounds(int32_t handle, float *mins, float *maxs) {
    const renderModel_t *model = R_ModelForHandle(handle);
    if (model->type == MOD_INLINE && model->inlineModel) {
        memcpy(mins, model->inlineModel->bounds[0], sizeof(float) * 3);
        memcpy(maxs, model->inlineModel->bounds[1], sizeof(float) * 3);
        return;
    }
    if (model->md3[0]) {
        const md3Frame_t *frame = FrameOf(model->md3[0], 0);
        memcpy(mins, frame->bounds[0], sizeof(float) * 3);
        memcpy(maxs, frame->bounds[1], sizeof(float) * 3);
        return;
    }
    memset(mins, 0, sizeof(float) * 3);
    memset(maxs, 0, sizeof(float) * 3);
}

// Reads MD3 frames only, with `frame` clamped by FrameOf; without MD3 data both corners are zero.
void R_ModelFrameBounds(int32_t handle, int32_t frame, float *mins, float *maxs) {
    const renderModel_t *model = R_ModelForHandle(handle);
    if (!model->md3[0]) {
        memset(mins, 0, sizeof(float) * 3);
        memset(maxs, 0, sizeof(float) * 3);
        return;
    }
    const md3Frame_t *f = FrameOf(model->md3[0], frame);
    memcpy(mins, f->bounds[0], sizeof(float) * 3);
    memcpy(maxs, f->bounds[1], sizeof(float) * 3);
}

// [SECTION] listing

void RE_RegisterModels_Info_f() {
    int32_t position = 0;
    int64_t total = 0;
    const int32_t count = int32_t(modelCache.size());
    for (const auto &entry : modelCache) {
        R_Printf(PRINT_ALL, "%d/%d: \"%s\" (%d bytes)", ++position, count, entry.first.c_str(), entry.second.size);
        R_Printf(PRINT_ALL, "\n");
        total += entry.second.size;
    }
    R_Printf(PRINT_ALL, "%d bytes total (%.2fMB)\n", int32_t(total), double(total) / 1048576.0);
}

void R_ListModels_f() {
    int64_t total = 0;
    // Starts at 1 to leave out the bad model in slot 0. Records whose loading failed are still
    // listed, since they keep their slots.
    for (int32_t i = 1; i < modelCount; ++i) {
        const renderModel_t *m = models[i];
        int lods = 1;
        for (int l = 1; l < MD3_MAX_LODS; ++l) {
            // Registration may repeat one MD3 pointer across finer slots, so only a pointer that
            // differs from its neighbour counts as another level.
            if (m->md3[l] && m->md3[l] != m->md3[l - 1]) {
                ++lods;
            }
        }
        R_Printf(PRINT_ALL, "%8i : (%i) %s\n", m->dataSize, lods, m->name);
        total += m->dataSize;
    }
    R_Printf(PRINT_ALL, "%8i : Total models\n", int32_t(total));
}
