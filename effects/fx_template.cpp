// Reading primitive templates from the groups of an effect file.
#include "effects/fx_template.h"

#include <cmath>

#include "core/mathlib.h"
#include "core/str.h"
#include "effects/fx_host.h"
#include "effects/fx_scheduler.h"
#include "effects/fx_services.h"
#include "sound/snd_public.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <strings.h>
#include <unordered_map>

namespace {

// Turns the parsed pairs and sub-groups of one effect primitive into the settings of a
// CPrimitiveTemplate. ReadPrimitiveGroup is the way in: it gives each pair to ReadPair, which
// looks the key up with KeyOf and passes the value to a range, flag, media or effect-list reader,
// and then gives each sub-group to a channel reader. The readers write straight into the template,
// so a range that does not parse leaves the default or earlier value, while flag bits gather by
// OR. Shaders, models, sounds and nested effects are registered during the reading. FX_RangeDraw
// later turns a stored range into one number, moving the cursor of the shared random table.
const char *const typeNames[] = {nullptr,  "particle", "line",  "tail", "cylinder", "emitter", "sound",
                                 "decal",  "orientedparticle", "electricity", "fxrunner", "light",
                                 "cameraShake", "flash"};

using wordTable_t = std::unordered_map<std::string_view, uint32_t>;

// Flag words in lower case: they are matched without regard to case.
const wordTable_t &FlagWords() {
    // The table is built on the first call and kept for the whole run; its string_view keys point
    // at literals, so they stay valid. Three words give the same FX_PLAYER_VIEW bit, so the flag
    // word alone cannot tell which of them a file used.
    static const wordTable_t words = {
        {"paperphysics", FX_PLAYER_VIEW},   {"localizedflash", FX_PLAYER_VIEW},
        {"playerview", FX_PLAYER_VIEW},     {"depthhack", FX_DEPTH_HACK},
        {"relative", FX_RELATIVE},          {"setshadertime", FX_SET_SHADER_TIME},
        {"expensivephysics", FX_EXPENSIVE_PHYSICS}, {"usemodel", FX_USE_MODEL},
        {"usephysics", FX_USE_PHYSICS},     {"usebbox", FX_USE_BBOX},
        {"usealpha", FX_USE_ALPHA},         {"emitfx", FX_EMIT_FX},
        {"deathfx", FX_DEATH_FX},           {"impactkills", FX_IMPACT_KILLS},
        {"impactfx", FX_IMPACT_FX},
    };
    return words;
}

const wordTable_t &SpawnFlagWords() {
    // A new word must be written in lower case and fit the 32-character buffer of LookUpWord, or
    // it can never be found.
    static const wordTable_t words = {
        {"orgonsphere", FX_ORG_ON_SPHERE},     {"axisfromsphere", FX_AXIS_FROM_SPHERE},
        {"orgoncylinder", FX_ORG_ON_CYLINDER}, {"org2fromtrace", FX_ORG2_FROM_TRACE},
        {"traceimpactfx", FX_TRACE_IMPACT_FX}, {"org2isoffset", FX_ORG2_IS_OFFSET},
        {"cheaporgcalc", FX_CHEAP_ORG_CALC},   {"cheaporg2calc", FX_CHEAP_ORG2_CALC},
        {"absolutevel", FX_ABSOLUTE_VEL},      {"absoluteaccel", FX_ABSOLUTE_ACCEL},
        {"randrotaroundfwd", FX_RAND_ROT_AROUND_FWD}, {"evendistribution", FX_EVEN_DISTRIBUTION},
        {"rgbcomponentinterpolation", FX_RGB_COMPONENT_INTERPOLATION},
        {"affectedbywind", FX_AFFECTED_BY_WIND},
    };
    return words;
}

const wordTable_t &InterpolationWords() {
    // The values overlap: clamp is 0xc, the same bits as nonlinear (0x4) and wave (0x8) together,
    // so "nonlinear wave" and "clamp" read back alike. Every value fits in four bits, which lets
    // each channel have its own nibble of the flag word.
    static const wordTable_t words = {
        {"linear", FX_ALPHA_LINEAR}, {"random", FX_ALPHA_RANDOM}, {"nonlinear", FX_ALPHA_NONLINEAR},
        {"wave", FX_ALPHA_WAVE},     {"clamp", FX_ALPHA_CLAMP},
    };
    return words;
}

bool Is(const char *key, const char *name) {
    return strcasecmp(key, name) == 0;
}

// A word's value in a table of lower-case words, matched without regard to
// case; `missing` for a word the table does not hold.
template <typename T>
T LookUpWord(const std::unordered_map<std::string_view, T> &table, const char *word, T missing) {
    char lower[32];
    size_t n = 0;
    for (; word[n]; ++n) {
        // Tested before the write, so a word of exactly 32 characters still fits and the 33rd
        // character ends the search instead of running past the buffer.
        if (n == sizeof lower) {
            return missing;  // longer than any word of the tables
        }
        const char c = word[n];
        lower[n] = c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c;  // every table word is ASCII
    }
    const auto found = table.find(std::string_view(lower, n));
    return found == table.end() ? missing : found->second;
}


// Splits a value into up to `limit` words of at most 31 characters.
int SplitWords(const char *value, char words[7][32], int limit) {
    int n = 0;
    const char *p = value;
    while (n < limit) {
        while (*p == ' ' || *p == '\t') {
            ++p;
        }
        // A line end stops the splitting for good, so words on a later line of the same value are
        // not read.
        if (!*p || *p == '\n' || *p == '\r') {
            break;
        }
        int length = 0;
        while (*p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') {
            // A longer word is cut, but its remaining characters are still consumed. A
            // 40-character word thus gives one entry of 31 characters, not a second word made of
            // the other nine.
            if (length < 31) {
                words[n][length++] = *p;
            }
            ++p;
        }
        words[n][length] = '\0';
        ++n;
    }
    return n;
}

// A value's names: each element of a list, or the one value. Surrounding
// blanks are not part of a name.
template <typename F>
bool ForEachName(const textPair_t *pair, F take) {
    bool any = false;
    for (const textValue_t *value = pair ? pair->values : nullptr; value; value = value->next) {
        if (!value->text) {
            continue;
        }
        char name[256];
        const char *start = value->text;
        while (*start == ' ' || *start == '\t') {
            ++start;
        }
        Util_strncpyz(name, start, sizeof name);
        // Trailing blanks go after the copy, so a name longer than 255 characters is cut first and
        // trimmed second. The carriage return is removed too, since text with CR LF line ends
        // would otherwise leave it on the name.
        for (int n = int(strlen(name)); n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\t' || name[n - 1] == '\r');
             --n) {
            name[n - 1] = '\0';
        }
        if (!name[0]) {
            continue;
        }
        any = true;
        if (!take(name)) {
            break;
        }
    }
    return any;
}

// Gives handle 0 when there is no renderer or it lacks the entry point, so templates can still be
// read without one.
int32_t RegisterShader(const char *name) {
    const rendererExports_t *re = FX_Renderer();
    return re && re->RegisterShaderByName ? re->RegisterShaderByName(name) : 0;
}

int32_t RegisterModel(const char *name) {
    const rendererExports_t *re = FX_Renderer();
    return re && re->RegisterModel ? re->RegisterModel(name) : 0;
}

// An effect list: every name registered in order until the first that fails;
// the key's flag bits only when all of them registered.
void ParseEffectList(const textPair_t *pair, std::vector<int32_t> *list, const char *emptyMessage,
                     const char *missingMessage, uint32_t *flags, uint32_t bits) {
    bool whole = true;
    const bool any = ForEachName(pair, [&](const char *name) {
        const int32_t id = fxScheduler.RegisterEffectFile(name);
        if (!id) {
            FX_Print("%s", missingMessage);
            whole = false;
            return false;
        }
        list->push_back(id);
        return true;
    });
    if (!any) {
        // The message goes through "%s" so that its text is never taken as a format string. An
        // empty value returns here, before `whole`, still true, could set the bits.
        FX_Print("%s", emptyMessage);
        return;
    }
    if (whole) {
        *flags |= bits;
    }
}

}  // namespace

// The range check keeps out codes outside the table as well as code 0, whose slot is a null
// pointer, so callers get an empty string rather than null.
const char *FX_PrimitiveTypeName(int32_t type) {
    return type >= FX_PARTICLE && type <= FX_FLASH ? typeNames[type] : "";
}

// The keys are the lower-case forms of typeNames. A new kind has to be added to both, and in
// typeNames its position must equal its code.
int32_t FX_PrimitiveTypeForName(const char *name) {
    static const std::unordered_map<std::string_view, int32_t> types = {
        {"particle", FX_PARTICLE}, {"line", FX_LINE}, {"tail", FX_TAIL}, {"cylinder", FX_CYLINDER},
        {"emitter", FX_EMITTER}, {"sound", FX_SOUND}, {"decal", FX_DECAL},
        {"orientedparticle", FX_ORIENTED_PARTICLE}, {"electricity", FX_ELECTRICITY}, {"fxrunner", FX_RUNNER},
        {"light", FX_LIGHT}, {"camerashake", FX_CAMERA_SHAKE}, {"flash", FX_FLASH},
    };
    return LookUpWord(types, name, 0);
}

// With a range of 2 to 6 and a table value of 0.25 the result is 2 + 0.25 * 4 = 3. The ends need
// not be in order: 6 to 2 with the same value gives 5.
float FX_RangeDraw(const fxRange_t &range) {
    // A fixed value returns without moving the cursor. Turning a fixed setting into a real range
    // therefore shifts the random values that later draws receive.
    if (range.min == range.max) {
        return range.min;
    }
    // The mask wraps the cursor into the table, which needs RANDOM_TABLE_SIZE to be a power of
    // two. It also gives a valid index when the cursor has become negative.
    const float t = util_randomTable.values[util_randomTable.cursor & (RANDOM_TABLE_SIZE - 1)];
    // The step is done unsigned because signed overflow is undefined, and the cursor is never
    // reset here.
    util_randomTable.cursor = int32_t(uint32_t(util_randomTable.cursor) + 1u);
    return range.min + t * (range.max - range.min);
}

int32_t FX_ToInt(float value) {
    // NaN is the one value that differs from itself. It must be caught first, because fmin and
    // fmax return their other argument for NaN and would turn it into 1e9.
    if (!(value == value)) {
        return 0;
    }
    // Converting a float outside the range of int32_t is undefined, so the value is held within
    // bounds before the cast. For example, -2.7 gives -2 and 5e12 gives 1000000000.
    return int32_t(std::trunc(std::fmax(-1e9f, std::fmin(1e9f, value))));
}

namespace {

// Up to `limit` numbers from the start of a value, as consecutive "%f"
// conversions read them: the count read before the first that fails.
int ReadNumbers(const char *value, float *out, int limit) {
    if (!value) {
        return 0;
    }
    int n = 0;
    const char *p = value;
    while (n < limit) {
        char *end = nullptr;
        const float v = strtof(p, &end);
        // "nan", "inf" and numbers past a float's range are not values an
        // effect can use: they end the reading as text that is no number.
        if (end == p || !std::isfinite(v)) {
            break;
        }
        out[n++] = v;
        p = end;
    }
    return n;
}

}  // namespace

// "3 7" gives 3 to 7 and "3" gives 3 to 3. The ends are stored in the order written, without
// sorting, and on false `range` is untouched.
bool FX_ParseRange(const char *value, fxRange_t *range) {
    float v[2];
    const int n = ReadNumbers(value, v, 2);
    if (n == 2) {
        *range = {v[0], v[1]};
    } else if (n == 1) {
        *range = {v[0], v[0]};
    } else {
        return false;
    }
    return true;
}

// Six numbers are the three minimums followed by the three maximums, so "0 0 0 1 2 3" gives x 0 to
// 1, y 0 to 2 and z 0 to 3. Four or five numbers are refused rather than filled up, since they
// could not be paired.
bool FX_ParseVectorRange(const char *value, fxVectorRange_t *range) {
    float v[6];
    const int n = ReadNumbers(value, v, 6);
    if (n == 6) {
        for (int k = 0; k < 3; ++k) {
            range->axis[k] = {v[k], v[k + 3]};
        }
    } else if (n == 3) {
        for (int k = 0; k < 3; ++k) {
            range->axis[k] = {v[k], v[k]};
        }
    } else {
        return false;
    }
    return true;
}

namespace {

// "min" and "max": three numbers, or six of which the last three count.
bool ParseBoxVector(const char *value, float out[3]) {
    float v[6];
    const int n = ReadNumbers(value, v, 6);
    if (n != 3 && n != 6) {
        return false;
    }
    const int first = n == 6 ? 3 : 0;
    for (int k = 0; k < 3; ++k) {
        out[k] = v[first + k];
    }
    return true;
}

}  // namespace

// The member initializers in the header give the defaults, and they matter to the readers: a key
// that is absent or has a bad range keeps them, such as a count of 1 to 1.
CPrimitiveTemplate::CPrimitiveTemplate() = default;

// Adds bits to `word` and never clears any, so repeated flag keys add up. Unknown words contribute
// 0 without a message. The result is true when the value held at least one word, known or not.
bool CPrimitiveTemplate::ReadFlagWords(const char *value, uint32_t *word) {
    char words[7][32];
    const int n = SplitWords(value ? value : "", words, 7);
    for (int i = 0; i < n; ++i) {
        *word |= LookUpWord(FlagWords(), words[i], 0u);
    }
    return n > 0;
}

// Works like ReadFlagWords but always writes to spawnFlags, whose bits have their own numbering.
// The two tables must not be mixed.
bool CPrimitiveTemplate::ReadSpawnFlagWords(const char *value) {
    char words[7][32];
    const int n = SplitWords(value ? value : "", words, 7);
    for (int i = 0; i < n; ++i) {
        spawnFlags |= LookUpWord(SpawnFlagWords(), words[i], 0u);
    }
    return n > 0;
}

// "linear wave" gives 0x1 | 0x8 = 0x9. An empty value gives 0.
int32_t CPrimitiveTemplate::ReadInterpolationFlags(const char *value) {
    char words[7][32];
    const int n = SplitWords(value ? value : "", words, 4);
    int32_t bits = 0;
    for (int i = 0; i < n; ++i) {
        const uint32_t bit = LookUpWord(InterpolationWords(), words[i], 0u);
        if (!bit) {
            // One unknown word throws away the bits of the whole value, unlike the flag keys,
            // which skip just that word. Callers test for a result above 0, so neither -1 nor 0
            // changes their flags.
            return -1;
        }
        bits |= int32_t(bit);
    }
    return bits;
}

// A repeated range key overwrites the earlier one, while repeated flag keys add their bits.
void CPrimitiveTemplate::ReadChannelGroup(const textGroup_t *group, fxRange_t *start, fxRange_t *end,
                                          fxRange_t *parm, int shift, const char *unknownMessage) {
    for (const textPair_t *pair = group->pairs; pair; pair = pair->next) {
        const char *key = pair->name;
        const char *value = TextPair_FirstValue(pair);
        if (Is(key, "start")) {
            FX_ParseRange(value, start);
        } else if (Is(key, "end")) {
            FX_ParseRange(value, end);
        } else if (Is(key, "parm") || Is(key, "parms")) {
            FX_ParseRange(value, parm);
        } else if (Is(key, "flags") || Is(key, "flag")) {
            const int32_t bits = ReadInterpolationFlags(value);
            if (bits > 0) {
                // The shift moves the four bits into this channel's nibble: with FX_SIZE_SHIFT,
                // which is 8, "linear wave" becomes 0x900. The test above keeps -1 away from here,
                // where it would set nearly every flag.
                flags |= uint32_t(bits) << shift;
            }
        } else {
            // This message is used as the format itself, so each caller must pass a text with
            // exactly one %s for the key.
            FX_Print(unknownMessage, key);
        }
    }
}

// Has its own loop because start and end are vector ranges, one range per colour component, which
// ReadChannelGroup cannot take. The parm is still a single range shared by the three components.
void CPrimitiveTemplate::ReadRgbGroup(const textGroup_t *group) {
    for (const textPair_t *pair = group->pairs; pair; pair = pair->next) {
        const char *key = pair->name;
        const char *value = TextPair_FirstValue(pair);
        if (Is(key, "start")) {
            FX_ParseVectorRange(value, &rgbStart);
        } else if (Is(key, "end")) {
            FX_ParseVectorRange(value, &rgbEnd);
        } else if (Is(key, "parm") || Is(key, "parms")) {
            FX_ParseRange(value, &rgbParm);
        } else if (Is(key, "flags") || Is(key, "flag")) {
            const int32_t bits = ReadInterpolationFlags(value);
            if (bits > 0) {
                flags |= uint32_t(bits) << FX_RGB_SHIFT;
            }
        } else {
            FX_Print("Unknown key parsing an RGB group: %s\n", key);
        }
    }
}

// The alpha bits sit at the bottom of the flag word, hence the shift of 0.
void CPrimitiveTemplate::ReadAlphaGroup(const textGroup_t *group) {
    ReadChannelGroup(group, &alphaStart, &alphaEnd, &alphaParm, 0, "Unknown key parsing an Alpha group: %s\n");
}

void CPrimitiveTemplate::ReadSizeGroup(const textGroup_t *group) {
    ReadChannelGroup(group, &sizeStart, &sizeEnd, &sizeParm, FX_SIZE_SHIFT,
                     "Unknown key parsing a Size group: %s\n");
}

// The shift of 16 puts linear on 0x10000, which is also the value of FX_PLAYER_VIEW, so that bit
// has to be read with the primitive kind in mind.
void CPrimitiveTemplate::ReadSize2Group(const textGroup_t *group) {
    ReadChannelGroup(group, &size2Start, &size2End, &size2Parm, FX_SIZE2_SHIFT,
                     "Unknown key parsing a Size2 group: %s\n");
}

void CPrimitiveTemplate::ReadLengthGroup(const textGroup_t *group) {
    ReadChannelGroup(group, &lengthStart, &lengthEnd, &lengthParm, FX_LENGTH_SHIFT,
                     "Unknown key parsing a Length group: %s\n");
}

namespace {

// A media list: each name registered and its handle appended; false when the
// value names nothing (the caller's line says which list).
template <typename R>
bool ParseMedia(const textPair_t *pair, CPrimitiveTemplate *t, fxMediaKind_t kind, const char *emptyMessage,
                R registerName) {
    if (!ForEachName(pair, [&](const char *name) {
            // The handle is appended even when registration gave 0. The two vectors grow together
            // so that one index names both a handle and its kind; code that changes one must
            // change the other.
            t->media.push_back(registerName(name));
            t->mediaKinds.push_back(kind);
            return true;
        })) {
        FX_Print("%s", emptyMessage);
        return false;
    }
    return true;
}

}  // namespace

void CPrimitiveTemplate::ParseShaders(const textPair_t *pair) {
    ParseMedia(pair, this, FX_MEDIA_SHADER, "CPrimitiveTemplate::ParseShaders called with an empty list!\n", RegisterShader);
}

// The flag follows from the value naming something, not from a model having loaded, so it is also
// set when the handles are 0.
void CPrimitiveTemplate::ParseModels(const textPair_t *pair) {
    if (ParseMedia(pair, this, FX_MEDIA_MODEL, "CPrimitiveTemplate::ParseModels called with an empty list!\n", RegisterModel)) {
        flags |= FX_USE_MODEL;
    }
}

void CPrimitiveTemplate::ParseSounds(const textPair_t *pair) {
    // Names from data files: a bad one is a warning and the default sound.
    ParseMedia(pair, this, FX_MEDIA_SOUND, "CPrimitiveTemplate::ParseSounds called with an empty list!\n", S_RegisterSoundSafe);
}

// An impact effect needs a collision to start it, so physics is switched on along with the impact
// bit, and the file need not ask for it separately.
void CPrimitiveTemplate::ParseImpactFxStrings(const textPair_t *pair) {
    ParseEffectList(pair, &impactEffects, "CPrimitiveTemplate::ParseImpactFxStrings called with an empty list!\n",
                    "FxTemplate: Impact effect file not found.\n", &flags, FX_USE_PHYSICS | FX_IMPACT_FX);
}

void CPrimitiveTemplate::ParseDeathFxStrings(const textPair_t *pair) {
    ParseEffectList(pair, &deathEffects, "CPrimitiveTemplate::ParseDeathFxStrings called with an empty list!\n",
                    "FxTemplate: Death effect file not found.\n", &flags, FX_DEATH_FX);
}

void CPrimitiveTemplate::ParseEmitterFxStrings(const textPair_t *pair) {
    ParseEffectList(pair, &emitEffects, "CPrimitiveTemplate::ParseEmitterFxStrings called with an empty list!\n",
                    "FxTemplate: Emitter effect file not found.\n", &flags, FX_EMIT_FX);
}

// Passes 0 for the bits, so the filled playEffects list is the sole sign that there are effects to
// play.
void CPrimitiveTemplate::ParsePlayFxStrings(const textPair_t *pair) {
    ParseEffectList(pair, &playEffects, "CPrimitiveTemplate::ParsePlayFxStrings called with an empty list!\n",
                    "FxTemplate: Effect file not found.\n", &flags, 0);
}

// Looks at the first word alone. An unknown or empty value resets the field to 0, so here a bad
// value does replace an earlier good one.
void CPrimitiveTemplate::ParseMaterialImpact(const char *value) {
    char words[7][32];
    if (SplitWords(value ? value : "", words, 1) == 1 && Is(words[0], "shellsound")) {
        materialImpact = 1;
        return;
    }
    materialImpact = 0;
    FX_Print("CPrimitiveTemplate::ParseMaterialImpact -- unknown materialImpact type!\n");
}

namespace {

// Several spellings lead to one code. A new key needs a code here, an entry in the KeyOf table and
// a case in ReadPair.
enum fxKey_t {
    KEY_NONE, KEY_COUNT, KEY_LIFE, KEY_DELAY, KEY_CULLRANGE, KEY_BOUNCE, KEY_MIN, KEY_MAX, KEY_ANGLES,
    KEY_ANGLE_DELTA, KEY_VELOCITY, KEY_ACCELERATION, KEY_GRAVITY, KEY_DENSITY, KEY_VARIANCE, KEY_ORIGIN,
    KEY_ORIGIN2, KEY_RADIUS, KEY_HEIGHT, KEY_WIND, KEY_ROTATION, KEY_ROTATION_DELTA, KEY_SHADERS, KEY_MODELS,
    KEY_SOUNDS, KEY_IMPACTFX, KEY_DEATHFX, KEY_EMITFX, KEY_PLAYFX, KEY_FLAGS, KEY_SPAWN_FLAGS, KEY_NAME,
    KEY_MATERIAL_IMPACT,
};

// Keys are matched without regard to case: the table holds them in lower case.
fxKey_t KeyOf(const char *key) {
    static const std::unordered_map<std::string_view, fxKey_t> keys = {
        {"count", KEY_COUNT}, {"life", KEY_LIFE}, {"delay", KEY_DELAY}, {"cullrange", KEY_CULLRANGE},
        {"bounce", KEY_BOUNCE}, {"intensity", KEY_BOUNCE}, {"min", KEY_MIN}, {"max", KEY_MAX},
        {"angle", KEY_ANGLES}, {"angles", KEY_ANGLES}, {"angledelta", KEY_ANGLE_DELTA},
        {"velocity", KEY_VELOCITY}, {"vel", KEY_VELOCITY}, {"acceleration", KEY_ACCELERATION},
        {"accel", KEY_ACCELERATION}, {"gravity", KEY_GRAVITY}, {"density", KEY_DENSITY},
        {"variance", KEY_VARIANCE}, {"origin", KEY_ORIGIN}, {"origin2", KEY_ORIGIN2}, {"radius", KEY_RADIUS},
        {"height", KEY_HEIGHT}, {"wind", KEY_WIND}, {"rotation", KEY_ROTATION},
        {"rotationdelta", KEY_ROTATION_DELTA}, {"shaders", KEY_SHADERS}, {"shader", KEY_SHADERS},
        {"models", KEY_MODELS}, {"model", KEY_MODELS}, {"sounds", KEY_SOUNDS}, {"sound", KEY_SOUNDS},
        {"impactfx", KEY_IMPACTFX}, {"deathfx", KEY_DEATHFX}, {"emitfx", KEY_EMITFX}, {"playfx", KEY_PLAYFX},
        {"flags", KEY_FLAGS}, {"flag", KEY_FLAGS}, {"spawnflags", KEY_SPAWN_FLAGS},
        {"spawnflag", KEY_SPAWN_FLAGS}, {"name", KEY_NAME}, {"materialimpact", KEY_MATERIAL_IMPACT},
    };
    return LookUpWord(keys, key, KEY_NONE);
}

}  // namespace

// False means an unknown key and nothing else: a known key with a bad value still returns true, so
// the caller prints no message for it.
bool CPrimitiveTemplate::ReadPair(const textPair_t *pair) {
    const char *value = TextPair_FirstValue(pair);
    switch (KeyOf(pair->name)) {
        case KEY_COUNT: FX_ParseRange(value, &count); break;
        case KEY_LIFE: FX_ParseRange(value, &life); break;
        case KEY_DELAY: FX_ParseRange(value, &delay); break;
        case KEY_CULLRANGE: break;  // accepted for older files; nothing reads it
        case KEY_BOUNCE:
            FX_ParseRange(value, &bounce);
            // Set whether or not the value parsed, so the key's mere presence turns physics on.
            // The box keys below set their flags just for a value that was read.
            flags |= FX_USE_PHYSICS;
            break;
        case KEY_MIN:
            // Either corner alone is enough to turn the box on; a corner that is not given stays
            // at its default of zero.
            if (ParseBoxVector(value, boxMin)) {
                flags |= FX_USE_BBOX | FX_USE_PHYSICS;
            }
            break;
        case KEY_MAX:
            if (ParseBoxVector(value, boxMax)) {
                flags |= FX_USE_BBOX | FX_USE_PHYSICS;
            }
            break;
        case KEY_ANGLES: FX_ParseVectorRange(value, &angles); break;
        case KEY_ANGLE_DELTA: FX_ParseVectorRange(value, &angleDelta); break;
        case KEY_VELOCITY: FX_ParseVectorRange(value, &velocity); break;
        case KEY_ACCELERATION: FX_ParseVectorRange(value, &acceleration); break;
        case KEY_GRAVITY: FX_ParseRange(value, &gravity); break;
        case KEY_DENSITY: FX_ParseRange(value, &density); break;
        case KEY_VARIANCE: FX_ParseRange(value, &variance); break;
        case KEY_ORIGIN: FX_ParseVectorRange(value, &origin); break;
        case KEY_ORIGIN2: FX_ParseVectorRange(value, &origin2); break;
        case KEY_RADIUS: FX_ParseRange(value, &radius); break;
        case KEY_HEIGHT: FX_ParseRange(value, &height); break;
        case KEY_WIND: FX_ParseRange(value, &wind); break;
        case KEY_ROTATION: FX_ParseRange(value, &rotation); break;
        case KEY_ROTATION_DELTA: FX_ParseRange(value, &rotationDelta); break;
        // The list readers take the pair rather than `value`, because `value` is just the first
        // element and the rest would be lost.
        case KEY_SHADERS: ParseShaders(pair); break;
        case KEY_MODELS: ParseModels(pair); break;
        case KEY_SOUNDS: ParseSounds(pair); break;
        case KEY_IMPACTFX: ParseImpactFxStrings(pair); break;
        case KEY_DEATHFX: ParseDeathFxStrings(pair); break;
        case KEY_EMITFX: ParseEmitterFxStrings(pair); break;
        case KEY_PLAYFX: ParsePlayFxStrings(pair); break;
        case KEY_FLAGS: ReadFlagWords(value, &flags); break;
        case KEY_SPAWN_FLAGS: ReadSpawnFlagWords(value); break;
        // Cut to 31 characters plus the terminator by the size of the field. A missing value gives
        // an empty name.
        case KEY_NAME: Util_strncpyz(name, value ? value : "", int(sizeof name)); break;
        case KEY_MATERIAL_IMPACT: ParseMaterialImpact(value); break;
        case KEY_NONE: return false;
    }
    return true;
}

// The group must not be null, but empty pair and child lists are fine. The type is not set here,
// so that is left to the caller. An unknown key or sub-group is reported and skipped, and the
// reading goes on.
void CPrimitiveTemplate::ReadPrimitiveGroup(const textGroup_t *group) {
    for (const textPair_t *pair = group->pairs; pair; pair = pair->next) {
        if (!ReadPair(pair)) {
            FX_Print("Unknown key parsing an effect primitive: %s\n", pair->name);
        }
    }
    for (const textGroup_t *sub = group->children; sub; sub = sub->next) {
        const char *name = sub->name;
        if (Is(name, "rgb")) {
            ReadRgbGroup(sub);
        } else if (Is(name, "alpha")) {
            ReadAlphaGroup(sub);
        } else if (Is(name, "size") || Is(name, "width")) {
            ReadSizeGroup(sub);
        } else if (Is(name, "size2") || Is(name, "width2")) {
            // As a sub-group "height" means the length channel, whereas as a plain pair the same
            // word fills the height range in ReadPair.
            ReadSize2Group(sub);
        } else if (Is(name, "length") || Is(name, "height")) {
            ReadLengthGroup(sub);
        } else {
            FX_Print("Unknown group key parsing a particle: %s\n", name);
        }
    }
}
