// Collision shaders: the keywords of the ".shader" scripts that matter to
// collision and terrain (material, surface parameters, sun, fog, damage), a
// table of shader definitions by name into one joined text, and a table of
// shader records by name.
//
// Outside input: the shader scripts. At most 1024 files are read; names are
// kept to 63 characters; a definition without its braces only warns; damage
// shaders that lead back to themselves are followed at most
// CM_MAX_SHADER_DEPTH records deep, then the record is made without its text.
//
// [SECTION] tables
// [SECTION] reading and indexing the text
// [SECTION] parsing one definition
// [SECTION] records

#include "world/cm_local.h"
#include "world/cm_material.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fs/files.h"
#include "core/hunk.h"
#include "core/print.h"
#include "core/str.h"
#include "core/zone.h"

// Must stay a power of two, since CM_ShaderHash masks with this size minus one instead of
// dividing.
constexpr int CM_SHADER_HASH_SIZE = 1024;
constexpr int CM_MAX_SHADER_FILES = 1024;
constexpr int CM_MAX_SHADER_DEPTH = 8;

// ---------------------------------------------------------------------------
// [SECTION] tables
// ---------------------------------------------------------------------------

struct cmShaderText_t {
    // Holds at most 63 characters and the ending NUL, because CM_CopyName cuts longer names.
    char name[64];
    cmShaderText_t *next;
    const char *text;  // just after the name, at the definition's opening brace
};

// Chains grow at the head, so when one name is defined twice the definition indexed later is the
// one found.
static cmShaderText_t *cmShaderTextTable[CM_SHADER_HASH_SIZE];
static int32_t cmShaderTextCount;
// Owns the joined text. The entries' text pointers lead into this buffer, so the entries and the
// buffer are released together in CM_FreeShaderText.
static char *cmShaderTextBuffer;
// Set after a load even when no file was found, so a later CM_LoadShaderText(0) does not search
// the folders again.
static bool cmShaderTextLoaded;

// Links records through their hashNext without owning them: they live either in cmg.shaders or on
// the hunk.
static cmShader_t *cmShaderTable[CM_SHADER_HASH_SIZE];
static int32_t cmShaderTableCount;
static int32_t cmShaderDepth;  // damage shaders being followed

// Weights each byte by its position, so names with the same letters in another order usually part:
// "ab" gives 97*119 + 98*120 = 23303, bucket 775, while "ba" gives 23302, bucket 774. Case counts,
// as it does in the strcmp of the lookups. The cast to uint8_t keeps bytes above 127 positive
// whether or not char is signed.
static int CM_ShaderHash(const char *name) {
    int32_t hash = 0;
    for (int i = 0; name[i]; ++i) {
        hash += int32_t(static_cast<uint8_t>(name[i])) * (i + 119);
    }
    return hash & (CM_SHADER_HASH_SIZE - 1);
}

static void CM_CopyName(char *out, const char *in) {
    Util_strncpyz(out, in, 64);
}

// One "surfaceParm" word and its effect. The parser first ORs in surfaceFlags and contents, then
// ANDs the contents with mask, so a mask of 0xffffffff clears nothing, 0xfffffffe clears the
// lowest bit and 0xffff7fff clears bit 15.
struct cmSurfaceParm_t {
    const char *name;
    uint32_t mask;
    uint32_t surfaceFlags;
    uint32_t contents;
};

static const cmSurfaceParm_t cmSurfaceParms[] = {
    {"sky", 0xffffffff, SURF_SKY, 0},
    {"slick", 0xffffffff, SURF_SLICK, 0},
    {"nodamage", 0xffffffff, SURF_NODAMAGE, 0},
    {"noimpact", 0xffffffff, SURF_NOIMPACT, 0},
    {"nomarks", 0xffffffff, SURF_NOMARKS, 0},
    {"nodraw", 0xffffffff, SURF_NODRAW, 0},
    {"nosteps", 0xffffffff, SURF_NOSTEPS, 0},
    {"nodlight", 0xffffffff, SURF_NODLIGHT, 0},
    {"nomiscents", 0xffffffff, SURF_NOMISCENTS, 0},
    {"nonsolid", 0xfffffffe, 0, 0},
    {"nonopaque", 0xffff7fff, 0, 0},
    {"lava", 0xfffffffe, 0, CONTENTS_LAVA},
    {"water", 0xfffffffe, 0, CONTENTS_WATER},
    {"fog", 0xfffffffe, 0, CONTENTS_FOG},
    {"playerclip", 0xfffffffe, 0, CONTENTS_PLAYERCLIP},
    {"monsterclip", 0xfffffffe, 0, CONTENTS_MONSTERCLIP},
    {"botclip", 0xfffffffe, 0, CONTENTS_BOTCLIP},
    {"shotclip", 0xfffffffe, 0, CONTENTS_SHOTCLIP},
    {"trigger", 0xfffffffe, 0, CONTENTS_TRIGGER},
    {"nodrop", 0xfffffffe, 0, CONTENTS_NODROP},
    {"terrain", 0xfffffffe, 0, CONTENTS_TERRAIN},
    {"ladder", 0xfffffffe, 0, CONTENTS_LADDER},
    {"abseil", 0xfffffffe, 0, CONTENTS_ABSEIL},
    {"outside", 0xfffffffe, 0, CONTENTS_OUTSIDE},
    {"detail", 0xffffffff, 0, CONTENTS_DETAIL},
    {"trans", 0xffffffff, 0, CONTENTS_TRANSLUCENT},
};

// ---------------------------------------------------------------------------
// [SECTION] reading and indexing the text
// ---------------------------------------------------------------------------

void CM_FreeShaderText() {
    // Taking each bucket by reference leaves its head at nullptr when the chain has been deleted,
    // so the table is ready for another load.
    for (cmShaderText_t *&bucket : cmShaderTextTable) {
        while (bucket) {
            cmShaderText_t *next = bucket->next;
            delete bucket;
            bucket = next;
        }
    }
    cmShaderTextCount = 0;
    if (cmShaderTextBuffer) {
        Z_Free(cmShaderTextBuffer);
        cmShaderTextBuffer = nullptr;
    }
    cmShaderTextLoaded = false;
}

// Reads a name, remembers where its body starts, then skips the body, and repeats until an empty
// token. Without the skip, the words inside a definition would be indexed as shader names. A null
// buffer, left when no files were found, indexes nothing.
static void CM_IndexShaderText() {
    const char *p = cmShaderTextBuffer;
    while (p) {
        const char *token = Util_ParseTokenEx(&p, true);
        if (!token[0]) {
            break;
        }
        cmShaderText_t *entry = new cmShaderText_t{};
        CM_CopyName(entry->name, token);
        // Taken after the name and before the skip, because CM_ParseShaderProperties expects the
        // opening brace as its first token.
        entry->text = p;
        const int hash = CM_ShaderHash(entry->name);
        entry->next = cmShaderTextTable[hash];
        cmShaderTextTable[hash] = entry;
        ++cmShaderTextCount;
        Util_ParseSkipBlock(&p);
    }
}

// Replaces the whole index with a copy of the caller's text, so the caller may release its own.
// Marking the text as loaded makes a later CM_LoadShaderText(0) keep this text instead of reading
// the files. Shader records that were already parsed do not change.
void CM_IndexShaderBuffer(const char *text, int32_t length) {
    CM_FreeShaderText();
    cmShaderTextBuffer = static_cast<char *>(Z_Malloc(length + 1, TAG_SHADERTEXT, true));
    memcpy(cmShaderTextBuffer, text, size_t(length));
    cmShaderTextBuffer[length] = '\0';
    CM_IndexShaderText();
    cmShaderTextLoaded = true;
}

// The files' buffers and lists while they are read; released on every way out.
struct cmShaderFiles_t {
    char **lists[2] = {nullptr, nullptr};
    // Destroyed last read first, as the temporary hunk memory stacks them.
    fsFileBuffer_t buffers[CM_MAX_SHADER_FILES];
    // Advanced only after a read succeeds, so it is both the number of filled buffers and the next
    // free slot.
    int32_t count = 0;
    ~cmShaderFiles_t() {
        for (char **list : lists) {
            if (list) {
                FS_ReleaseFileList(list);
            }
        }
    }
};

// Works in two passes, since the size of the joined text is known only once every file has been
// read: the first pass reads the files and adds up their lengths, the second copies them into one
// buffer.
static void CM_ReadShaderFiles() {
    cmShaderFiles_t local;
    cmShaderFiles_t *files = &local;
    int32_t counts[2] = {0, 0};
    files->lists[0] = FS_ListDirectory("shaders", ".shader", &counts[0]);
    // With nothing in "shaders" the test folder is not looked at either, and the text buffer stays
    // null.
    if (!files->lists[0] || counts[0] <= 0) {
        Com_PrintMessage("^3WARNING: no shader files found\n");
        return;
    }
    files->lists[1] = FS_ListDirectory("shaders/test", ".shader", &counts[1]);
    static const char *const folders[2] = {"shaders", "shaders/test"};
    // Summed in 64 bits, so that up to 1024 file lengths cannot overflow before the size check
    // below.
    int64_t total = 0;
    for (int d = 0; d < 2; ++d) {
        // The count runs on across both folders, so the limit is shared: 1000 files in the first
        // leave room for 24 from the second.
        for (int32_t i = 0; i < counts[d] && files->count < CM_MAX_SHADER_FILES; ++i) {
            char path[64];
            Com_sprintf(path, sizeof(path), "%s/%s", folders[d], files->lists[d][i]);
            Com_DevPrint("...loading '%s'\n", path);
            const int32_t length = files->buffers[files->count].read(path);
            if (length < 0) {
                Com_RaiseError(ERR_DROP, "Couldn't load %s", path);
            }
            ++files->count;
            total += length;
        }
    }
    // Checked before the sum is narrowed to int32_t for the allocation. Three files of 100 bytes
    // need 300 + 6 + 1 = 307 bytes here; the copy writes 303 of them, and the zero fill of the
    // rest ends the text with a NUL.
    if (total + 2 * int64_t(files->count) + 1 > 0x3fffffff) {
        Com_RaiseError(ERR_DROP, "CM_LoadShaderText: the shader files are too large");
    }
    cmShaderTextBuffer = static_cast<char *>(
        Z_Malloc(int32_t(total + 2 * files->count + 1), TAG_SHADERTEXT, true));
    // The last file read comes first, so that among files the first read wins.
    char *out = cmShaderTextBuffer;
    // The line break written before each file keeps the last word of one file from joining the
    // first word of the next when a file ends without one.
    for (int32_t i = files->count - 1; i >= 0; --i) {
        *out++ = '\n';
        memcpy(out, files->buffers[i].data(), size_t(files->buffers[i].length()));
        out += files->buffers[i].length();
    }
}

// A nonzero freeFirst drops the present text and reads the files again; zero loads them only if
// that has not been done. The index must exist before CM_ApplyShaderText or CM_FindOrCreateShader
// can find any definition.
void CM_LoadShaderText(int32_t freeFirst) {
    if (freeFirst) {
        CM_FreeShaderText();
    } else if (cmShaderTextLoaded) {
        return;
    }
    Com_PrintMessage("Loading shader text .....\n");
    CM_ReadShaderFiles();
    CM_IndexShaderText();
    cmShaderTextLoaded = true;
    Com_PrintMessage("..... %d shader definitions loaded\n", cmShaderTextCount);
}

// The match is case-sensitive. The pointer returned leads into the joined text and is valid only
// until CM_FreeShaderText runs, which a reload also does.
const char *CM_FindShaderText(const char *name) {
    for (cmShaderText_t *t = cmShaderTextTable[CM_ShaderHash(name)]; t; t = t->next) {
        if (!strcmp(t->name, name)) {
            return t->text;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// [SECTION] parsing one definition
// ---------------------------------------------------------------------------

static void CM_ParseSun(cmShader_t *shader, const char **p) {
    // In order: red, green, blue, intensity, compass angle and elevation, both angles in degrees.
    // A value missing from the line reads as 0.
    float v[6];
    for (float &x : v) {
        x = float(atof(Util_ParseTokenEx(p, false)));
    }
    // Normalised first, so the script's colour gives only the hue and v[3] alone sets the
    // strength: colour 3 0 4 with strength 100 becomes 60 0 80.
    vec3_t colour = {v[0], v[1], v[2]};
    Util_NormalizeInPlace(colour);
    for (int j = 0; j < 3; ++j) {
        shader->sunColor[j] = colour[j] * v[3];
    }
    const float toRadians = 3.14159265358979f / 180.0f;
    // Turns the two angles into a unit vector: angle 90 with elevation 0 gives (0, 1, 0), and
    // elevation 90 gives (0, 0, 1) whatever the first angle is.
    const float degrees = v[4] * toRadians;
    const float elevation = v[5] * toRadians;
    shader->sunDirection[0] = std::cos(elevation) * std::cos(degrees);
    shader->sunDirection[1] = std::cos(elevation) * std::sin(degrees);
    shader->sunDirection[2] = std::sin(elevation);
}

// "( r g b ) distance"; false when the vector is malformed (ends the parse).
static bool CM_ParseFogParms(cmShader_t *shader, const char **p) {
    const char *token = Util_ParseTokenEx(p, false);
    if (strcmp(token, "(")) {
        Com_PrintMessage("^3WARNING: missing parenthesis in shader '%s'\n", shader->name);
        return false;
    }
    for (int j = 0; j < 3; ++j) {
        token = Util_ParseTokenEx(p, false);
        if (!token[0]) {
            Com_PrintMessage("^3WARNING: missing vector element in shader '%s'\n", shader->name);
            return false;
        }
        // Stored as it is read, so a vector that breaks off at its third element leaves the first
        // two changed.
        shader->fogColor[j] = float(atof(token));
    }
    token = Util_ParseTokenEx(p, false);
    if (strcmp(token, ")")) {
        Com_PrintMessage("^3WARNING: missing parenthesis in shader '%s'\n", shader->name);
        return false;
    }
    token = Util_ParseTokenEx(p, false);
    // A missing distance is milder than a broken vector: the colour stays set, fogDistance keeps
    // its value, and returning true lets the rest of the definition be read.
    if (!token[0]) {
        Com_PrintMessage("^3WARNING: missing parm for 'fogParms' keyword in shader '%s'\n", shader->name);
        return true;
    }
    shader->fogDistance = float(atof(token));
    // Drops what is left on the line, so extra values are not taken for keywords.
    Util_ParseSkipLine(p);
    return true;
}

// Declared ahead because parsing and creating call each other: a "damageShader" keyword may create
// another record, whose text is then parsed in turn.
static cmShader_t *CM_FindOrCreateShaderAt(const char *name);

// Adds the definition's properties to a record whose name and starting values are already set.
// Flags are ORed in, and a field whose keyword is absent keeps its value. Each early return leaves
// whatever was read up to that point in the record.
void CM_ParseShaderProperties(cmShader_t *shader, const char *text) {
    const char *p = text;
    const char *token = Util_ParseTokenEx(&p, true);
    if (strcmp(token, "{")) {
        Com_PrintMessage("^3WARNING: expecting '{', found '%s' instead in shader '%s'\n", token,
                         shader->name);
        return;
    }
    for (;;) {
        const char *before = p;
        token = Util_ParseTokenEx(&p, true);
        if (!token[0]) {
            Com_PrintMessage("^3WARNING: no concluding '}' in shader %s\n", shader->name);
            return;
        }
        // Braces of inner blocks are consumed by the skip below, so a closing brace seen here ends
        // the definition itself.
        if (!strcmp(token, "}")) {
            return;
        }
        if (!strcmp(token, "{")) {
            p = before;  // a rendering stage: skipped whole, braces counted
            Util_ParseSkipBlock(&p);
            continue;
        }
        if (!Util_CompareNoCase(token, "material") || !Util_CompareNoCase(token, "dzmap_material")) {
            token = Util_ParseTokenEx(&p, false);
            if (!token[0]) {
                Com_PrintMessage("^3WARNING: missing material in shader '%s'\n", shader->name);
                continue;
            }
            // The material is ORed into surfaceFlags, so surface parameters read earlier survive.
            // A negative result leaves the flags alone.
            if (const int32_t m = CM_MaterialForName(token); m >= 0) {
                shader->surfaceFlags |= m;
            }
        } else if (!Util_CompareNoCase(token, "sun") || !Util_CompareNoCase(token, "dzmap_sun")) {
            CM_ParseSun(shader, &p);
        } else if (!Util_CompareNoCase(token, "surfaceParm")) {
            token = Util_ParseTokenEx(&p, false);
            // The first matching word ends the search, and a word not in the table changes
            // nothing.
            for (const cmSurfaceParm_t &parm : cmSurfaceParms) {
                if (!Util_CompareNoCase(token, parm.name)) {
                    shader->surfaceFlags = int32_t(uint32_t(shader->surfaceFlags) | parm.surfaceFlags);
                    shader->contents = int32_t((uint32_t(shader->contents) | parm.contents) & parm.mask);
                    break;
                }
            }
        } else if (!Util_CompareNoCase(token, "fogParms")) {
            if (!CM_ParseFogParms(shader, &p)) {
                return;
            }
        } else if (!Util_CompareNoCase(token, "damageShader")) {
            token = Util_ParseTokenEx(&p, false);
            if (!token[0]) {
                Com_PrintMessage("^3WARNING: missing parm for 'damageShader' keyword in shader '%s'\n",
                                 shader->name);
                continue;
            }
            // Cut to the same 63 characters as the names in the tables, so the lookup compares
            // like with like.
            char damageName[64];
            CM_CopyName(damageName, token);
            const cmShader_t *damage = CM_FindOrCreateShaderAt(damageName);
            // damageShader stores an index into cmg.shaders, not a pointer: the record at
            // cmg.shaders + 5 is stored as 5. A record made on the hunk is not in that array and
            // gives -1.
            const int64_t position = damage - cmg.shaders;
            shader->damageShader =
                cmg.shaders && position >= 0 && position < cmg.numShaders ? int32_t(position) : -1;
            token = Util_ParseTokenEx(&p, false);
            if (token[0]) {
                shader->hitPoints = atoi(token);
            }
        } else if (!Util_CompareNoCase(token, "hitLocation") || !Util_CompareNoCase(token, "hitMaterial")) {
            // Chosen before the next token is read, because token is about to be overwritten by
            // the value.
            char *field = !Util_CompareNoCase(token, "hitLocation") ? shader->hitLocation : shader->hitMaterial;
            token = Util_ParseTokenEx(&p, false);
            if (!token[0]) {
                return;
            }
            CM_CopyName(field, token);
        }
        // Any other token is skipped by itself.
    }
}

// ---------------------------------------------------------------------------
// [SECTION] records
// ---------------------------------------------------------------------------

static void CM_EnterShader(cmShader_t *shader) {
    // The name must be filled in first, since it picks the bucket. A record may be entered only
    // once: its single hashNext link would otherwise point back into its own chain and a lookup
    // could loop forever.
    const int hash = CM_ShaderHash(shader->name);
    shader->hashNext = cmShaderTable[hash];
    cmShaderTable[hash] = shader;
    ++cmShaderTableCount;
}

static cmShader_t *CM_FindShaderRecord(const char *name) {
    for (cmShader_t *s = cmShaderTable[CM_ShaderHash(name)]; s; s = s->hashNext) {
        if (!strcmp(s->name, name)) {
            return s;
        }
    }
    return nullptr;
}

static cmShader_t *CM_FindOrCreateShaderAt(const char *name) {
    if (cmShader_t *found = CM_FindShaderRecord(name)) {
        return found;
    }
    cmShader_t *shader = static_cast<cmShader_t *>(Hunk_Alloc(int32_t(sizeof(cmShader_t)), h_high));
    memset(shader, 0, sizeof(*shader));
    CM_CopyName(shader->name, name);
    // These defaults have to be set before the text is parsed, since surface parameters clear bits
    // from them. A shader without a definition keeps them.
    shader->contents = CONTENTS_SOLID | CONTENTS_OPAQUE;
    // Minus one means no damage shader, because 0 is a valid index.
    shader->damageShader = -1;
    if (const char *text = CM_FindShaderText(shader->name)) {
        // The record enters the table only after its text is parsed, so two shaders naming each
        // other do not find the half-made record and create a new one at each step. Starting from
        // depth 0, eight records are parsed and the ninth is made without its text, which ends the
        // chain.
        if (cmShaderDepth >= CM_MAX_SHADER_DEPTH) {
            Com_PrintMessage("^3WARNING: damage shaders lead too deep at shader '%s'\n", shader->name);
        } else {
            ++cmShaderDepth;
            // Its destructor lowers the depth again however the block is left, so the count stays
            // balanced.
            struct depthGuard_t {
                ~depthGuard_t() { --cmShaderDepth; }
            } guard;
            CM_ParseShaderProperties(shader, text);
        }
    }
    CM_EnterShader(shader);
    return shader;
}

cmShader_t *CM_FindOrCreateShader(const char *name) {
    return CM_FindOrCreateShaderAt(name);
}

void CM_ApplyShaderText() {
    // All map records enter the table before any text is parsed. A "damageShader" naming a later
    // map shader then finds that record, and so gets an index, instead of creating a separate one
    // on the hunk.
    for (int32_t i = 0; i < cmg.numShaders; ++i) {
        cmg.shaders[i].damageShader = -1;
        CM_EnterShader(&cmg.shaders[i]);
    }
    for (int32_t i = 0; i < cmg.numShaders; ++i) {
        if (const char *text = CM_FindShaderText(cmg.shaders[i].name)) {
            CM_ParseShaderProperties(&cmg.shaders[i], text);
        }
    }
}

void CM_ShutdownShaderTable() {
    if (!cmShaderTableCount) {
        return;
    }
    Com_PrintMessage("Shutting down cmShaderTable .....\n");
    // Unlinks the records without freeing them, as the table does not own them. It reads every
    // record on the way, so it must run while their memory is still valid.
    for (cmShader_t *&bucket : cmShaderTable) {
        while (bucket) {
            cmShader_t *next = bucket->hashNext;
            bucket->hashNext = nullptr;
            bucket = next;
        }
    }
    cmShaderTableCount = 0;
}
