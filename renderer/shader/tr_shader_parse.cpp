// The ".shader" script reader: general keywords, stages, waves, vectors,
// texture modifiers, deformations, sort names, surface sprites and hit
// locations, written into the registry's scratch records.
//
// Limits: a token is at most 1023 characters (the shared tokenizer); the
// rest-of-line texts of "tcMod", "surfaceSprites" and the "ss" options are
// cut at 1023 characters; names are copied with bounded copies into their
// fixed fields; at most 4 texture modifiers per stage (a fifth is a drop
// error), 3 deformations per shader, 8 animation images per bundle, 999
// hit-location images.
//
// [SECTION] helpers  [SECTION] small readers  [SECTION] texture modifiers
// [SECTION] deformations  [SECTION] surface sprites  [SECTION] hit locations
// [SECTION] stages  [SECTION] definitions
#include "renderer/shader/tr_shader_parse.h"

#include "core/print.h"
#include "core/hunk.h"
#include "core/str.h"
#include "renderer/image/png.h"
#include "renderer/shader/tr_sky.h"
#include "renderer/tr_backend.h"
#include "renderer/tr_local.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The position in this table is the material number: the "material" keyword ORs the index into
// surfaceFlags, so "glass" at index 10 gives 10. Reordering or inserting a name changes the flags
// of the shaders that use the moved names. The 32 entries need five bits (0 to 31), and the lookup
// loop in R_ParseShaderText repeats the count 32 as a literal.
const char *const shaderMaterialNames[32] = {
    "none",     "solidwood", "hollowwood", "solidmetal", "hollowmetal", "shortgrass", "longgrass",    "dirt",
    "sand",     "gravel",    "glass",      "concrete",   "marble",      "water",      "snow",         "ice",
    "flesh",    "mud",       "bpglass",    "dryleaves",  "greenleaves", "fabric",     "canvas",       "rock",
    "rubber",   "plastic",   "tiles",      "carpet",     "plaster",     "shatterglass", "armor",      "computer",
};

// [SECTION] helpers

namespace {

constexpr int32_t WRAP_REPEAT = 0x2901;  // GL_REPEAT
constexpr int32_t WRAP_CLAMP = 0x2900;   // GL_CLAMP
constexpr int LINE_SIZE = 1024;

const char *ShaderName() {
    return scratchShader.name;
}

// Messages without a level in their text go out as warnings; the ones that
// carry "^3" themselves go through the plain print.
void Warn(const char *fmt, ...) DZ_PRINTF(1, 2);
void Warn(const char *fmt, ...) {
    char text[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    // The finished text goes through "%s" instead of serving as the format itself, so a percent
    // sign in a shader or image name is not expanded a second time.
    R_Printf(PRINT_WARNING, "%s", text);
}

void PlainPrint(const char *fmt, ...) DZ_PRINTF(1, 2);
void PlainPrint(const char *fmt, ...) {
    char text[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    R_Printf(PRINT_ALL, "%s", text);
}

// Folds ASCII letters only and does not depend on the locale; other characters come back
// unchanged.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Keywords are tested one after another, so most tests fail on the first
// character: that is checked before the whole comparison.
bool Is(const char *token, const char *keyword) {
    // An empty token starts with the terminator, so it fails here against any keyword that has
    // text, and callers need no separate test for the end of a line.
    return Lower(token[0]) == Lower(keyword[0]) && !Util_CompareNoCase(token, keyword);
}

// Only the prefix has to match, so a longer token passes too. An exact keyword that shares the
// prefix must therefore be tested before it, as "dzmap_sun" is before "dzmap".
bool StartsWith(const char *token, const char *prefix) {
    return !Util_CompareNoCaseN(token, prefix, int(strlen(prefix)));
}

// The next token of the current line ("" at its end).
const char *OnLine(const char **text) {
    return Util_ParseTokenEx(text, false);
}

// The next token, across lines ("" with the cursor null at the end of the text).
const char *Next(const char **text) {
    return Util_ParseTokenEx(text, true);
}

// Both conditions are needed: an empty token alone does not prove that the text has run out, the
// cursor must have become null as well.
bool AtEnd(const char *token, const char *const *text) {
    return !token[0] && !*text;
}

// The rest of the line's tokens joined by single blanks, cut at the buffer.
void RestOfLine(const char **text, char *out, int size) {
    // The caller gets a copy with its own storage, which the next tokenizer call cannot overwrite.
    // Terminating it first makes an empty line give an empty string.
    out[0] = '\0';
    int used = 0;
    for (;;) {
        const char *token = OnLine(text);
        if (!token[0]) {
            break;
        }
        const int length = int(strlen(token));
        // The blank is added only when a byte is left after it for the terminator. With a size of
        // 8, "turb scale" gives 4 characters, then the blank (5), then room for 2 more, so the
        // result is "turb sc".
        if (used && used + 1 < size) {
            out[used++] = ' ';
        }
        const int room = size - 1 - used;
        // A full buffer makes the copy length 0 but does not end the loop: the remaining tokens
        // are still read, so the script cursor reaches the end of the line however long it is.
        const int copy = length < room ? length : (room > 0 ? room : 0);
        memcpy(out + used, token, size_t(copy));
        used += copy;
        out[used] = '\0';
    }
}

// atof's value of a token. A plain decimal of at most 15 digits (the usual
// script number) is read directly: its digits and its power of ten are both
// exact doubles, so one division gives the same correctly rounded value atof
// does, at a fraction of the cost; anything else goes to atof.
float ScriptFloat(const char *token) {
    // Indexed by the number of digits after the point, which cannot pass 15 because the sixteenth
    // digit sends the token to atof.
    static const double powers[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const char *p = token;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') {
        ++p;
    }
    int64_t digits = 0;
    // A fraction of -1 means that no point has been seen; the point sets it to 0 and each later
    // digit adds one.
    int count = 0, fraction = -1;
    for (; *p; ++p) {
        if (*p >= '0' && *p <= '9') {
            digits = digits * 10 + (*p - '0');
            // Sixteen digits could exceed the range in which a double holds each integer exactly,
            // so from there on the quick path would no longer match atof.
            if (++count > 15) {
                return float(atof(token));
            }
            if (fraction >= 0) {
                ++fraction;
            }
        } else if (*p == '.' && fraction < 0) {
            fraction = 0;
        } else {
            // An exponent, a second point or any other character hands the whole token to atof,
            // not just the part after the digits read so far.
            return float(atof(token));
        }
    }
    // Tokens without digits, such as "-" or ".", end here; atof gives 0 for them.
    if (count == 0) {
        return float(atof(token));
    }
    // For "-12.50" the digits are 1250 and the fraction is 2, so 1250 / 100 gives 12.5 and the
    // sign is applied last, on the way to float.
    const double value = double(digits) / powers[fraction > 0 ? fraction : 0];
    return float(negative ? -value : value);
}

// False means that the line had no token left, and then the target keeps its old value. Text that
// is not a number still counts as present and reads as 0.
bool ParseFloat(const char **text, float *out) {
    const char *token = OnLine(text);
    if (!token[0]) {
        return false;
    }
    *out = ScriptFloat(token);
    return true;
}

// The mipmap, picmip and compression switches are read from the scratch shader at the moment of
// the call. "nomipmaps", "nopicmip" and "noTC" therefore affect only the images named after them
// in the definition.
textureImage_t *FindImage(const char *name, int32_t wrap, bool compression) {
    return R_FindOrLoadImage(name, !scratchShader.noMipMaps, !scratchShader.noPicMip,
                             compression && !scratchShader.noTC, wrap);
}

}  // namespace

// [SECTION] small readers

bool R_ParseVector(const char **text, int count, float *out) {
    // Tokens are read across lines here, unlike the other small readers, so a vector may be spread
    // over several lines. The parentheses have to arrive as tokens of their own, as in "( 1 0.5 0
    // )".
    const char *token = Next(text);
    if (strcmp(token, "(")) {
        Warn("WARNING: missing parenthesis in shader '%s'\n", ShaderName());
        return false;
    }
    for (int i = 0; i < count; ++i) {
        token = Next(text);
        if (!token[0]) {
            Warn("WARNING: missing vector element in shader '%s'\n", ShaderName());
            return false;
        }
        // Elements are stored as they are read. When the function returns false, some or all of
        // the output may already be overwritten, so a caller that must not keep a partial vector
        // reads into a local first.
        out[i] = ScriptFloat(token);
    }
    token = Next(text);
    if (strcmp(token, ")")) {
        Warn("WARNING: missing parenthesis in shader '%s'\n", ShaderName());
        return false;
    }
    return true;
}

// Turns a waveform name into its waveFunc_t value. An unknown name gives a warning and GF_SIN, so
// the result is a real waveform and not GF_NONE.
int32_t R_WaveFuncByName(const char *name) {
    static const struct {
        const char *name;
        int32_t func;
    } table[] = {{"sin", GF_SIN},           {"square", GF_SQUARE},
                 {"triangle", GF_TRIANGLE}, {"sawtooth", GF_SAWTOOTH},
                 {"inversesawtooth", GF_INVERSE_SAWTOOTH}, {"noise", GF_NOISE},
                 {"random", GF_RAND}};
    for (const auto &entry : table) {
        if (Is(name, entry.name)) {
            return entry.func;
        }
    }
    Warn("WARNING: invalid genfunc name '%s' in shader '%s'\n", name, ShaderName());
    return GF_SIN;
}

// Reads function, base, amplitude, phase and frequency from the current line, so "sin 0.5 0.25 0
// 1" sets base 0.5, amplitude 0.25, phase 0 and frequency 1. It reports nothing to its caller: a
// short line gives a warning, the fields read so far keep their new values and the rest stay as
// they were.
void R_ParseWaveParams(const char **text, waveParams_t *wave) {
    const char *token = OnLine(text);
    if (!token[0]) {
        Warn("WARNING: missing waveform parm in shader '%s'\n", ShaderName());
        return;
    }
    wave->func = R_WaveFuncByName(token);
    // The order of these pointers is the order of the numbers in the script.
    float *fields[4] = {&wave->base, &wave->amplitude, &wave->phase, &wave->frequency};
    for (float *field : fields) {
        if (!ParseFloat(text, field)) {
            Warn("WARNING: missing waveform parm in shader '%s'\n", ShaderName());
            return;
        }
    }
}

// Gives the source factor, which occupies the low four bits of the stage's state word. The result
// is not 0 for any name, so 0 in ParseStage means that no blendfunc was read.
uint32_t R_SrcBlendBitsByName(const char *name) {
    static const char *const names[] = {"GL_ONE",           "GL_ZERO",          "GL_DST_COLOR",
                                        "GL_ONE_MINUS_DST_COLOR", "GL_SRC_ALPHA", "GL_ONE_MINUS_SRC_ALPHA",
                                        "GL_DST_ALPHA",     "GL_ONE_MINUS_DST_ALPHA", "GL_SRC_ALPHA_SATURATE"};
    // Runs parallel to the names above: GL_SRC_ALPHA at index 4 gives 5. The loop is bounded by
    // this array, so a new factor needs an entry at the same position in both.
    static const uint32_t bits[] = {2, 1, 3, 4, 5, 6, 7, 8, 9};
    for (size_t i = 0; i < sizeof(bits) / sizeof(bits[0]); ++i) {
        if (Is(name, names[i])) {
            return bits[i];
        }
    }
    Warn("WARNING: unknown blend mode '%s' in shader '%s', substituting GL_ONE\n", name, ShaderName());
    return 2;
}

// Gives the destination factor in bits 4 to 7, so it can be ORed with the source factor without
// overlap: 5 and 0x60 make 0x65.
uint32_t R_DstBlendBitsByName(const char *name) {
    static const char *const names[] = {"GL_ONE",           "GL_ZERO",          "GL_SRC_ALPHA",
                                        "GL_ONE_MINUS_SRC_ALPHA", "GL_DST_ALPHA", "GL_ONE_MINUS_DST_ALPHA",
                                        "GL_SRC_COLOR",     "GL_ONE_MINUS_SRC_COLOR"};
    // Parallel to the names above, and in their order instead of by value: GL_SRC_COLOR at index 6
    // gives 0x30.
    static const uint32_t bits[] = {0x20, 0x10, 0x50, 0x60, 0x70, 0x80, 0x30, 0x40};
    for (size_t i = 0; i < sizeof(bits) / sizeof(bits[0]); ++i) {
        if (Is(name, names[i])) {
            return bits[i];
        }
    }
    Warn("WARNING: unknown blend mode '%s' in shader '%s', substituting GL_ONE\n", name, ShaderName());
    return 0x20;
}

// Each test has one bit of its own in the top four bits of the state word. An unknown name gives
// 0, which leaves the stage without an alpha test.
uint32_t R_AlphaTestBitsByName(const char *name) {
    if (Is(name, "GT0")) {
        return 0x10000000u;
    }
    if (Is(name, "LT128")) {
        return 0x20000000u;
    }
    if (Is(name, "GE128")) {
        return 0x40000000u;
    }
    if (Is(name, "GE192")) {
        return 0x80000000u;
    }
    Warn("WARNING: invalid alphaFunc name '%s' in shader '%s'\n", name, ShaderName());
    return 0;
}

void R_ParseSort(const char **text) {
    const char *token = OnLine(text);
    if (!token[0]) {
        Warn("WARNING: missing sort parameter in shader '%s'\n", ShaderName());
        return;
    }
    static const struct {
        const char *name;
        int32_t sort;
    } table[] = {{"portal", SS_PORTAL},       {"sky", SS_ENVIRONMENT},       {"opaque", SS_OPAQUE},
                 {"decal", SS_DECAL},         {"seeThrough", SS_SEE_THROUGH}, {"banner", SS_BANNER},
                 {"additive", SS_BLEND1},     {"nearest", SS_NEAREST},        {"underwater", SS_UNDERWATER},
                 {"inside", SS_INSIDE},       {"mid_inside", SS_MID_INSIDE},  {"middle", SS_MIDDLE},
                 {"mid_outside", SS_MID_OUTSIDE}, {"outside", SS_OUTSIDE}};
    for (const auto &entry : table) {
        if (Is(token, entry.name)) {
            // The sort is stored as a float, so the named classes and the plain numbers below
            // share one scale; "additive" becomes 15, the same as writing "sort 15".
            scratchShader.sort = float(entry.sort);
            return;
        }
    }
    // A token that is no known name is taken as a number, which allows positions between the
    // classes such as 6.5. A word that is neither reads as 0, the value of SS_BAD, without a
    // message.
    scratchShader.sort = ScriptFloat(token);
}

// [SECTION] texture modifiers

void R_ParseTexCoordMod(const char *line, stageRecord_t *stage) {
    // Modifiers go to the first bundle only. Its texMods must already point to room for
    // TR_MAX_TEXMODS cleared entries, because this function writes into the list and does not
    // allocate it.
    stageTexture_t &bundle = stage->bundle[0];
    if (bundle.numTexMods == TR_MAX_TEXMODS) {
        R_Error(ERR_DROP, "ERROR: too many tcMod stages in shader '%s'\n", ShaderName());
    }
    // The slot is counted before its kind is known: a modifier that fails to
    // parse keeps kind 0, which ends the bundle's list when drawing.
    texCoordMod_t &mod = bundle.texMods[bundle.numTexMods++];
    // The line is a private copy with its own cursor, so surplus values after a modifier are
    // dropped and do not reach the stage parser as keywords.
    const char *cursor = line;
    const char **text = &cursor;
    const char *kind = OnLine(text);
    if (Is(kind, "turb")) {
        if (!ParseFloat(text, &mod.wave.base)) {
            Warn("WARNING: missing tcMod turb parms in shader '%s'\n", ShaderName());
            return;
        }
        if (!ParseFloat(text, &mod.wave.amplitude) || !ParseFloat(text, &mod.wave.phase) ||
            !ParseFloat(text, &mod.wave.frequency)) {
            Warn("WARNING: missing tcMod turb in shader '%s'\n", ShaderName());
            return;
        }
        // The kind is written after all four values have been read, as in the other branches, so a
        // half-read modifier does not become active with stale numbers.
        mod.kind = 2;
    } else if (Is(kind, "scale")) {
        if (!ParseFloat(text, &mod.scale[0]) || !ParseFloat(text, &mod.scale[1])) {
            Warn("WARNING: missing scale parms in shader '%s'\n", ShaderName());
            return;
        }
        mod.kind = 4;
    } else if (Is(kind, "scroll")) {
        if (!ParseFloat(text, &mod.scroll[0]) || !ParseFloat(text, &mod.scroll[1])) {
            Warn("WARNING: missing scale scroll parms in shader '%s'\n", ShaderName());
            return;
        }
        mod.kind = 3;
    } else if (Is(kind, "stretch")) {
        const char *func = OnLine(text);
        if (!func[0]) {
            Warn("WARNING: missing stretch parms in shader '%s'\n", ShaderName());
            return;
        }
        // The function name is resolved here instead of through R_ParseWaveParams, so that a short
        // line returns before the kind is set. That shared reader could not tell this caller that
        // a value was missing.
        mod.wave.func = R_WaveFuncByName(func);
        if (!ParseFloat(text, &mod.wave.base) || !ParseFloat(text, &mod.wave.amplitude) ||
            !ParseFloat(text, &mod.wave.phase) || !ParseFloat(text, &mod.wave.frequency)) {
            Warn("WARNING: missing stretch parms in shader '%s'\n", ShaderName());
            return;
        }
        mod.kind = 5;
    } else if (Is(kind, "transform")) {
        // The script order is the matrix row by row and then the translation: "transform 1 0 0 1
        // 0.5 0" is the identity matrix with a shift of 0.5 in the first coordinate.
        float *fields[6] = {&mod.matrix[0][0], &mod.matrix[0][1], &mod.matrix[1][0],
                            &mod.matrix[1][1], &mod.translate[0], &mod.translate[1]};
        for (float *field : fields) {
            if (!ParseFloat(text, field)) {
                Warn("WARNING: missing transform parms in shader '%s'\n", ShaderName());
                return;
            }
        }
        mod.kind = 1;
    } else if (Is(kind, "rotate")) {
        if (!ParseFloat(text, &mod.rotateSpeed)) {
            Warn("WARNING: missing tcMod rotate parms in shader '%s'\n", ShaderName());
            return;
        }
        mod.kind = 6;
    } else if (Is(kind, "entityTranslate")) {
        // This kind takes no values, so the keyword alone activates it.
        mod.kind = 7;
    } else {
        Warn("WARNING: unknown tcMod '%s' in shader '%s'\n", kind, ShaderName());
    }
}

// [SECTION] deformations

void R_ParseDeform(const char **text) {
    const char *kind = OnLine(text);
    if (!kind[0]) {
        Warn("WARNING: missing deform parm in shader '%s'\n", ShaderName());
        return;
    }
    // The limit is tested before a slot is taken: a fourth deformation gives a warning and is not
    // stored, where an excess tcMod is an error.
    if (scratchShader.numDeforms == MAX_SHADER_DEFORMS) {
        Warn("WARNING: MAX_SHADER_DEFORMS in '%s'\n", ShaderName());
        return;
    }
    // The slot is counted before the subtype is known, so a deformation that fails to parse still
    // uses one of the three places; its kind is then not set here.
    vertexDeform_t &deform = scratchShader.deforms[scratchShader.numDeforms++];
    if (Is(kind, "projectionShadow")) {
        deform.kind = 5;
    } else if (Is(kind, "autosprite")) {
        deform.kind = 6;
    } else if (Is(kind, "autosprite2")) {
        deform.kind = 7;
    } else if (StartsWith(kind, "text")) {
        // The prefix match guarantees four characters, so index 4 is at worst the terminator. The
        // kinds run from 8 to 15: "text3" gives 11, while "text" alone and "text9" both give 8.
        const char digit = kind[4];
        deform.kind = 8 + (digit >= '0' && digit <= '7' ? digit - '0' : 0);
    } else if (Is(kind, "bulge")) {
        if (!ParseFloat(text, &deform.bulgeWidth) || !ParseFloat(text, &deform.bulgeHeight) ||
            !ParseFloat(text, &deform.bulgeSpeed)) {
            Warn("WARNING: missing deformVertexes bulge parm in shader '%s'\n", ShaderName());
            return;
        }
        deform.kind = 3;
    } else if (Is(kind, "wave")) {
        float div = 0;
        if (!ParseFloat(text, &div)) {
            Warn("WARNING: missing deformVertexes parm in shader '%s'\n", ShaderName());
            return;
        }
        // The script gives a divisor and the record holds its reciprocal: 64 is stored as
        // 0.015625. Zero has no reciprocal, so a fixed spread of 100 takes its place and the
        // deformation is kept.
        if (div == 0) {
            Warn("WARNING: illegal div value of 0 in deformVertexes command for shader '%s'\n", ShaderName());
            deform.spread = 100.0f;
        } else {
            deform.spread = 1.0f / div;
        }
        // The wave reader gives its own warning on a short line, and the kind is set in either
        // case.
        R_ParseWaveParams(text, &deform.wave);
        deform.kind = 1;
    } else if (Is(kind, "normal")) {
        // Only two members of the wave are used by this subtype; its function, base and phase are
        // left alone.
        if (!ParseFloat(text, &deform.wave.amplitude) || !ParseFloat(text, &deform.wave.frequency)) {
            Warn("WARNING: missing deformVertexes parm in shader '%s'\n", ShaderName());
            return;
        }
        deform.kind = 2;
    } else if (Is(kind, "move")) {
        // Three plain numbers without parentheses come first and the wave follows on the same
        // line, for example "move 0 0 8 sin 0 1 0 0.5".
        for (float &component : deform.moveVector) {
            if (!ParseFloat(text, &component)) {
                Warn("WARNING: missing deformVertexes parm in shader '%s'\n", ShaderName());
                return;
            }
        }
        R_ParseWaveParams(text, &deform.wave);
        deform.kind = 4;
    } else {
        Warn("WARNING: unknown deformVertexes subtype '%s' found in shader '%s'\n", kind, ShaderName());
    }
}

// [SECTION] surface sprites

void R_ParseSurfaceSprites(const char *line, stageRecord_t *stage) {
    // Everything is read and checked in locals before the stage is touched, so a rejected line
    // leaves the stage's sprite record as it was. The order is type, width, height, density and
    // fade distance.
    const char *cursor = line;
    const char **text = &cursor;
    const char *kindName = OnLine(text);
    // Only kinds 1 to 3 can be named here; kind 4 is reached by a later "ssFXWeather" on an effect
    // sprite.
    uint32_t kind = 0;
    if (Is(kindName, "vertical")) {
        kind = 1;
    } else if (Is(kindName, "oriented")) {
        kind = 2;
    } else if (Is(kindName, "effect")) {
        kind = 3;
    } else {
        Warn("WARNING: invalid type in shader '%s'\n", ShaderName());
        return;
    }
    float values[4];
    for (float &v : values) {
        if (!ParseFloat(text, &v)) {
            Warn("WARNING: missing surfaceSprites params in shader '%s'\n", ShaderName());
            return;
        }
    }
    const float width = values[0], height = values[1], density = values[2], fadeDist = values[3];
    // The four checks run without an early return, so one load reports each bad value of the line.
    bool valid = true;
    // Written as a negated comparison so that a NaN, which atof can return, fails as well; a plain
    // "width <= 0" would let it through.
    if (!(width > 0)) {
        Warn("WARNING: invalid width in shader '%s'\n", ShaderName());
        valid = false;
    }
    if (!(height > 0)) {
        Warn("WARNING: invalid height in shader '%s'\n", ShaderName());
        valid = false;
    }
    if (!(density > 0)) {
        Warn("WARNING: invalid density in shader '%s'\n", ShaderName());
        valid = false;
    }
    // The smallest accepted fade distance is exactly 32.
    if (!(fadeDist >= 32)) {
        Warn("WARNING: invalid fadedist in shader '%s'\n", ShaderName());
        valid = false;
    }
    if (!valid) {
        return;
    }
    surfaceSpriteParams_t &ss = stage->surfaceSprite;
    // The vertical skew survives the reset below, so "ssVertskew" may stand before the
    // "surfaceSprites" line. Other options given earlier are lost, so they have to follow it.
    const float vertSkew = ss.vertSkew;
    ss = surfaceSpriteParams_t{};
    ss.kind = kind;
    ss.width = width;
    ss.height = height;
    ss.density = density;
    ss.fadeDist = fadeDist;
    // Default end of the fade, a third beyond its start: a fade distance of 300 gives about 399
    // until "ssFademax" replaces it.
    ss.fadeMax = fadeDist * 1.33f;
    ss.fxAlphaStart = 1.0f;
    ss.fxAlphaEnd = 0.0f;
    ss.fxDuration = 1000.0f;
    // This value and the next are reciprocals of each other (0.125 and 8), the relation GoreScale
    // also keeps when a scale is given.
    ss.goreScaleSquared = 0.125f;
    ss.goreScaleInverseSquared = 8.0f;
    ss.spurtB = 1.25f;
    ss.vertSkew = vertSkew;
    // Set on the whole shader, not on the stage, and it stays set once one stage has a valid
    // sprite.
    scratchShader.wantsNormals = 1;
}

namespace {

// Reads one value of an option: false after the "missing" message.
bool OptionValue(const char **text, float *out, const char *missing) {
    // The message is used as a format string, so it must hold exactly one "%s", which receives the
    // shader name.
    if (!ParseFloat(text, out)) {
        Warn(missing, ShaderName());
        return false;
    }
    return true;
}

// A facing option takes effect only while no facing is set.
bool TakeFacing(surfaceSpriteParams_t &ss, uint32_t facing, const char *overrideMessage, bool plain) {
    // Zero stands for "no facing yet". The first facing option after the "surfaceSprites" line
    // stays in force; a later one gives its message and false, which tells the spurt branch to
    // leave its values unread.
    if (ss.facing != 0) {
        if (plain) {
            PlainPrint(overrideMessage, ShaderName());
        } else {
            Warn(overrideMessage, ShaderName());
        }
        return false;
    }
    ss.facing = facing;
    return true;
}

// A width and a height of at least 0 ("variance" or "grow" in the messages).
bool SizePair(const char **text, const char *what, float *width, float *height) {
    const char *names[2] = {"width", "height"};
    float *values[2] = {width, height};
    for (int i = 0; i < 2; ++i) {
        if (!ParseFloat(text, values[i])) {
            Warn("WARNING: missing surfacesprite %s %s in shader '%s'\n", what, names[i], ShaderName());
            return false;
        }
        // The value has already been stored when it is found to be negative. The callers therefore
        // pass locals and copy both into the record only after true.
        if (*values[i] < 0) {
            Warn("WARNING: invalid surfacesprite %s %s in shader '%s'\n", what, names[i], ShaderName());
            return false;
        }
    }
    return true;
}

// The scale is optional: without one, the current pair stays, which is 0.125 and 8 after a
// "surfaceSprites" line. With 0.5 the pair becomes 0.25 and 4.
void GoreScale(const char **text, surfaceSpriteParams_t &ss) {
    float scale = 0;
    if (!ParseFloat(text, &scale)) {
        return;
    }
    // The lower limit keeps the square away from zero for the division below; at 0.01 the pair is
    // 0.0001 and 10000.
    if (scale < 0.01f) {
        scale = 0.01f;
    }
    ss.goreScaleSquared = scale * scale;
    ss.goreScaleInverseSquared = 1.0f / ss.goreScaleSquared;
}

}  // namespace

// Applies one "ss" option to the sprite record of the stage. The option values come from their own
// line copy, and a bad value leaves the field concerned unchanged, so one faulty option does not
// reject the shader.
void R_ParseSurfaceSpriteOption(const char *keyword, const char *line, stageRecord_t *stage) {
    surfaceSpriteParams_t &ss = stage->surfaceSprite;
    const char *cursor = line;
    const char **text = &cursor;
    float a = 0, b = 0;
    if (Is(keyword, "ssFademax")) {
        if (OptionValue(text, &a, "WARNING: missing surfacesprite fademax in shader '%s'\n")) {
            // The test needs the fade distance from the "surfaceSprites" line. With a distance of
            // 300, a value of 250 is refused and the default of about 399 stays.
            if (a > ss.fadeDist) {
                ss.fadeMax = a;
            } else {
                Warn("WARNING: invalid surfacesprite fademax in shader '%s'\n", ShaderName());
            }
        }
    } else if (Is(keyword, "ssFadescale")) {
        if (OptionValue(text, &a, "WARNING: missing surfacesprite fadescale in shader '%s'\n")) {
            ss.fadeScale = a;
        }
    } else if (Is(keyword, "ssVariance")) {
        if (SizePair(text, "variance", &a, &b)) {
            ss.varianceWidth = a;
            ss.varianceHeight = b;
        }
    } else if (Is(keyword, "ssHangdown")) {
        TakeFacing(ss, 2, "WARNING: Hangdown facing overrides previous facing in shader '%s'\n", false);
    } else if (Is(keyword, "ssSpurt") || Is(keyword, "ssSpurtflat")) {
        const bool flat = Is(keyword, "ssSpurtflat");
        const char *message = flat ? "^3WARNING: Spurtflat facing overrides previous facing in shader '%s'\n"
                                   : "^3WARNING: Spurt facing overrides previous facing in shader '%s'\n";
        // The two spurt numbers are read only if the facing was accepted. Both are optional:
        // without the second, spurtB keeps the 1.25 set by the "surfaceSprites" line.
        if (TakeFacing(ss, flat ? 6 : 4, message, true)) {
            if (ParseFloat(text, &a)) {
                ss.spurtA = a;
                if (ParseFloat(text, &b)) {
                    ss.spurtB = b;
                }
            }
        }
    } else if (Is(keyword, "ssNoOffset")) {
        ss.noOffset = 1;
    } else if (Is(keyword, "ssFaceflat")) {
        TakeFacing(ss, 5, "^3WARNING: Faceflat facing overrides previous facing in shader '%s'\n", true);
    } else if (Is(keyword, "ssAnyangle")) {
        TakeFacing(ss, 3, "WARNING: Anyangle facing overrides previous facing in shader '%s'\n", false);
    } else if (Is(keyword, "ssFaceup")) {
        TakeFacing(ss, 1, "WARNING: Faceup facing overrides previous facing in shader '%s'\n", false);
    } else if (Is(keyword, "ssWind")) {
        if (OptionValue(text, &a, "WARNING: missing surfacesprite wind in shader '%s'\n")) {
            if (a < 0) {
                Warn("WARNING: invalid surfacesprite wind in shader '%s'\n", ShaderName());
            } else {
                ss.wind = a;
                // The idle wind follows the wind only while it has no positive value of its own.
                // "ssWind 2" alone gives 2 for both; an earlier "ssWindidle 0.5" is kept, and a
                // later one replaces the copied value.
                if (ss.windIdle <= 0) {
                    ss.windIdle = a;
                }
            }
        }
    } else if (Is(keyword, "ssWindidle")) {
        if (OptionValue(text, &a, "WARNING: missing surfacesprite windidle in shader '%s'\n")) {
            if (a < 0) {
                Warn("WARNING: invalid surfacesprite windidle in shader '%s'\n", ShaderName());
            } else {
                ss.windIdle = a;
            }
        }
    } else if (Is(keyword, "ssVertskew")) {
        if (OptionValue(text, &a, "WARNING: missing surfacesprite vertskew in shader '%s'\n")) {
            if (a < 0) {
                Warn("WARNING: invalid surfacesprite vertskew in shader '%s'\n", ShaderName());
            } else {
                ss.vertSkew = a;
            }
        }
    } else if (Is(keyword, "ssFXDuration")) {
        if (OptionValue(text, &a, "WARNING: missing surfacesprite duration in shader '%s'\n")) {
            // Zero is refused here, while wind, idle wind and skew accept it.
            if (!(a > 0)) {
                Warn("WARNING: invalid surfacesprite duration in shader '%s'\n", ShaderName());
            } else {
                ss.fxDuration = a;
            }
        }
    } else if (Is(keyword, "ssFXGrow")) {
        if (SizePair(text, "grow", &a, &b)) {
            ss.fxGrowWidth = a;
            ss.fxGrowHeight = b;
        }
    } else if (Is(keyword, "ssFXAlphaRange")) {
        // Both ends are read and checked against 0 to 5 before either is stored, so a bad end
        // value does not leave a new start paired with the old end.
        if (!ParseFloat(text, &a)) {
            PlainPrint("^3WARNING: missing surfacesprite fxalpha start in shader '%s'\n", ShaderName());
            return;
        }
        if (a < 0 || a > 5) {
            PlainPrint("^3WARNING: invalid surfacesprite fxalpha start in shader '%s'\n", ShaderName());
            return;
        }
        if (!ParseFloat(text, &b)) {
            PlainPrint("^3WARNING: missing surfacesprite fxalpha end in shader '%s'\n", ShaderName());
            return;
        }
        if (b < 0 || b > 5) {
            PlainPrint("^3WARNING: invalid surfacesprite fxalpha end in shader '%s'\n", ShaderName());
            return;
        }
        ss.fxAlphaStart = a;
        ss.fxAlphaEnd = b;
    } else if (Is(keyword, "ssFXWeather")) {
        // Weather is a refinement of the effect type, so the "surfaceSprites" line must come
        // first. A second "ssFXWeather" finds kind 4 and gives the warning too.
        if (ss.kind == 3) {
            ss.kind = 4;
        } else {
            Warn("WARNING: weather applied to non-effect surfacesprite in shader '%s'\n", ShaderName());
        }
    } else if (Is(keyword, "ssGore")) {
        ss.isGore = 1;
        ss.goreEnabled = 1;
        ss.goreNotFx = 1;
    } else if (Is(keyword, "ssGoreCentral")) {
        // Differs from plain "ssGore" in marking the scale as used and in reading an optional
        // scale value.
        ss.goreUsesScale = 1;
        ss.goreEnabled = 1;
        ss.isGore = 1;
        ss.goreNotFx = 1;
        GoreScale(text, ss);
    } else if (Is(keyword, "ssGoreFX")) {
        // Sets the same flags as "ssGoreCentral" except goreNotFx, which it leaves untouched.
        ss.goreUsesScale = 1;
        ss.goreEnabled = 1;
        ss.isGore = 1;
        GoreScale(text, ss);
    } else {
        Warn("WARNING: invalid optional surfacesprite param '%s' in shader '%s'\n", keyword, ShaderName());
    }
}

// [SECTION] hit locations

bool R_LoadHitLocationImage(const char *name, uint8_t **data, int32_t *width, int32_t *height) {
    *data = nullptr;
    *width = *height = 0;
    // At most 63 characters fit the 64-byte name field of a hit location entry with its
    // terminator. The path buffer of 80 also has room for the ".png" added below.
    const size_t length = strlen(name);
    if (length < 5 || length > 63) {
        return false;
    }
    char path[80];
    // A dot anywhere in the name, a directory part included, counts as an extension, and the name
    // is then used as it is.
    if (!strchr(name, '.')) {
        snprintf(path, sizeof(path), "%s.png", name);
    } else {
        Util_strncpyz(path, name, int(sizeof(path)));
    }
    uint8_t *pixels = nullptr;
    // A load that reports success but delivers no pixels is treated as a failure as well, so a
    // true result comes with a usable pointer.
    if (!PNG_LoadIndexed(path, &pixels, width, height) || !pixels) {
        R_Printf(PRINT_ALL, "Couldn't read %s -- dataimage load failed\n", path);
        *width = *height = 0;
        return false;
    }
    *data = pixels;
    // The caller now owns the pixel block; ParseHitLocation copies it and gives it back with
    // Z_Free.
    return true;
}

namespace {

// Finds or adds the image in the table shared by the shaders. The record stores the index plus
// one, because 0 means no hit location; the first image loaded gets 1.
void ParseHitLocation(const char **text) {
    const char *name = OnLine(text);
    for (int i = 0; i < trShaders.hitLocationCount; ++i) {
        // Names are compared without regard to case, so a second shader using the same image
        // shares the entry and nothing is loaded again.
        if (!Util_CompareNoCase(trShaders.hitLocations[i].name, name)) {
            scratchShader.hitLocation = i + 1;
            return;
        }
    }
    // The test stops one short of the array size, so with 1000 elements the count ends at 999 and
    // the last element stays unused.
    if (trShaders.hitLocationCount >= MAX_HIT_LOCATIONS - 1) {
        R_Error(ERR_DROP, "Not enough entry space for hit location file %s\n", name);
    }
    hitLocationEntry_t &entry = trShaders.hitLocations[trShaders.hitLocationCount];
    uint8_t *pixels = nullptr;
    int32_t w = 0, h = 0;
    if (!R_LoadHitLocationImage(name, &pixels, &w, &h)) {
        PlainPrint("^3WARNING: missing hit location data file '%s' in shader %s\n", name, ShaderName());
        // The count has not been raised yet, so the cleared slot is the one the next image will
        // take.
        entry = hitLocationEntry_t{};
        return;
    }
    // The indexed image has one byte per pixel, so width times height is the whole size.
    const size_t bytes = size_t(w) * size_t(h);
    // The table keeps a hunk copy, the same kind of memory the shader records use, and the
    // loader's block is released straight after the copy.
    entry.data = static_cast<uint8_t *>(ri.Hunk_Alloc(int32_t(bytes), h_low));
    memcpy(entry.data, pixels, bytes);
    ri.Z_Free(pixels);
    entry.width = w;
    entry.height = h;
    Util_strncpyz(entry.name, name, int(sizeof(entry.name)));
    // The count is raised last, after the entry is complete; the new count is also the index plus
    // one that the shader stores.
    scratchShader.hitLocation = ++trShaders.hitLocationCount;
}

// Loads the six images of a sky box "NAME_SIDE.tga"; a missing one is the
// default image. "-" loads none.
void LoadSkyBox(const char *name, textureImage_t **box, bool compression) {
    if (!strcmp(name, "-")) {
        return;
    }
    for (int side = 0; side < 6; ++side) {
        char path[MAX_SHADER_PATH + 8];
        snprintf(path, sizeof(path), "%s_%s.tga", name, skySideSuffixes[side]);
        // The mipmap and picmip arguments are fixed at 1, so the shader's own "nomipmaps" and
        // "nopicmip" have no effect on sky sides. Clamping keeps texture filtering at the edge of
        // a side from reading the opposite edge, which would show as a seam.
        box[side] = R_FindOrLoadImage(path, 1, 1, compression ? 1 : 0, WRAP_CLAMP);
        if (!box[side]) {
            box[side] = trImages.defaultImage;
        }
    }
}

// Expects outer box, cloud height and inner box on one line, for example "skyParms env/dusk 512
// -". Each token is used up before the next is read, as the tokenizer holds one at a time.
void ParseSkyParms(const char **text) {
    const char *missing = "WARNING: 'skyParms' missing parameter in shader '%s'\n";
    const char *token = OnLine(text);
    if (!token[0]) {
        Warn(missing, ShaderName());
        return;
    }
    LoadSkyBox(token, scratchShader.outerBox, true);
    token = OnLine(text);
    if (!token[0]) {
        Warn(missing, ShaderName());
        return;
    }
    scratchShader.cloudHeight = ScriptFloat(token);
    // A "-" in the height position also reads as 0 and so selects the default of 512.
    if (scratchShader.cloudHeight == 0) {
        scratchShader.cloudHeight = 512;
    }
    // Runs after the default has been filled in, so the cloud coordinates are not built for a
    // height of 0.
    R_BuildCloudTexCoords(scratchShader.cloudHeight);
    token = OnLine(text);
    if (!token[0]) {
        Warn(missing, ShaderName());
        return;
    }
    LoadSkyBox(token, scratchShader.innerBox, false);
    // Set once all three parameters are present. A shorter line keeps what was loaded before the
    // gap but does not make the shader a sky, so a definition without stages is then refused
    // unless it is fog.
    scratchShader.isSky = 1;
}

void ParseSurfaceParm(const char **text) {
    // Each entry holds the content bits to keep, the surface flags to add and the content bits to
    // add. The mask 0xFFFFFFFE clears bit 0 and 0xFFFF7FFF clears bit 0x8000; 0xFFFFFFFF removes
    // nothing, as for "detail" and "trans".
    static const struct {
        const char *name;
        uint32_t contentMask;
        uint32_t surfaceFlags;
        uint32_t contents;
    } table[] = {
        {"nodamage", 0xFFFFFFFFu, 0x40000, 0},       {"noimpact", 0xFFFFFFFFu, 0x80000, 0},
        {"nomarks", 0xFFFFFFFFu, 0x100000, 0},       {"nonsolid", 0xFFFFFFFEu, 0, 0},
        {"nonopaque", 0xFFFF7FFFu, 0, 0},            {"lava", 0xFFFFFFFEu, 0, 0x2},
        {"water", 0xFFFFFFFEu, 0, 0x4},              {"fog", 0xFFFFFFFEu, 0, 0x8},
        {"playerclip", 0xFFFFFFFEu, 0, 0x10},        {"monsterclip", 0xFFFFFFFEu, 0, 0x20},
        {"botclip", 0xFFFFFFFEu, 0, 0x40},           {"shotclip", 0xFFFFFFFEu, 0, 0x80},
        {"trigger", 0xFFFFFFFEu, 0, 0x400},          {"nodrop", 0xFFFFFFFEu, 0, 0x800},
        {"terrain", 0xFFFFFFFEu, 0, 0x1000},         {"ladder", 0xFFFFFFFEu, 0, 0x2000},
        {"abseil", 0xFFFFFFFEu, 0, 0x4000},          {"outside", 0xFFFFFFFEu, 0, 0x10000},
        {"detail", 0xFFFFFFFFu, 0, 0x8000000},       {"trans", 0xFFFFFFFFu, 0, 0x80000000u},
    };
    const char *name = OnLine(text);
    for (const auto &entry : table) {
        if (Is(name, entry.name)) {
            scratchShader.surfaceFlags = int32_t(uint32_t(scratchShader.surfaceFlags) | entry.surfaceFlags);
            // The new bits are ORed in before the mask is applied: contents of 1 with "water" give
            // (1 | 4) & 0xFFFFFFFE, which is 4. No entry's mask removes the bit that entry adds. A
            // name that is not in the table changes nothing and gives no message.
            scratchShader.contentFlags =
                int32_t(entry.contentMask & (uint32_t(scratchShader.contentFlags) | entry.contents));
            return;
        }
    }
}

// [SECTION] stages

bool ParseMapImage(const char **text, stageRecord_t *stage, const char *keyword, int32_t wrap) {
    // Shared by "map" and "clampmap"; a false result makes ParseStage, and with it the whole
    // definition, fail.
    const char *name = OnLine(text);
    if (!name[0]) {
        Warn("WARNING: missing parameter for '%s' keyword in shader '%s'\n", keyword, ShaderName());
        return false;
    }
    stageTexture_t &bundle = stage->bundle[0];
    // The two "$" names are special for "map" only. Under "clampmap" they go to the image lookup
    // like any other name.
    if (wrap == WRAP_REPEAT && Is(name, "$whiteimage")) {
        bundle.image[0] = trImages.whiteImage;
        return true;
    }
    if (wrap == WRAP_REPEAT && Is(name, "$lightmap")) {
        bundle.isLightmap = 1;
        const int32_t lightmap = scratchShader.lightmapNumbers[0];
        // The special lightmap numbers are negative, and without a world there is no array to
        // index, so those cases use the white image. LIGHTMAP_BY_VERTEX (-3), for instance, ends
        // here. The bundle stays marked as a lightmap either way.
        bundle.image[0] = lightmap < 0 || lightmap >= worldLightmapCount || !worldLightmaps
                              ? trImages.whiteImage
                              : worldLightmaps[lightmap];
        return true;
    }
    bundle.image[0] = FindImage(name, wrap, true);
    if (!bundle.image[0]) {
        Warn("WARNING: R_FindImageFile could not find '%s' in shader '%s'\n", name, ShaderName());
        return false;
    }
    return true;
}

// The line is the speed followed by the image names. A name that cannot be loaded rejects the
// whole shader, but a line with a speed and no names is accepted with zero images.
bool ParseAnimMap(const char **text, stageRecord_t *stage) {
    float speed = 0;
    if (!ParseFloat(text, &speed)) {
        Warn("WARNING: missing parameter for 'animMmap' keyword in shader '%s'\n", ShaderName());
        return false;
    }
    stageTexture_t &bundle = stage->bundle[0];
    bundle.imageAnimationSpeed = speed;
    for (;;) {
        const char *name = OnLine(text);
        if (!name[0]) {
            break;
        }
        if (bundle.numImageAnimations >= MAX_IMAGE_ANIMATIONS) {
            continue;  // the ninth and later names are read and ignored
        }
        textureImage_t *image = FindImage(name, WRAP_REPEAT, true);
        if (!image) {
            Warn("WARNING: R_FindImageFile could not find '%s' in shader '%s'\n", name, ShaderName());
            return false;
        }
        bundle.image[bundle.numImageAnimations++] = image;
    }
    return true;
}

bool ParseVideoMap(const char **text, stageRecord_t *stage) {
    const char *name = OnLine(text);
    if (!name[0]) {
        Warn("WARNING: missing parameter for 'videoMmap' keyword in shader '%s'\n", ShaderName());
        return false;
    }
    using play_t = int32_t (*)(const char *, int32_t, int32_t, int32_t, int32_t, int32_t);
    // The import table entry is cast to the signature needed here, so this type has to agree with
    // the function the engine supplies; the compiler cannot check it.
    const auto play = reinterpret_cast<play_t>(ri.CIN_Play);
    // Without a cinematic function the handle becomes -1, the same path as any other handle below
    // zero.
    const int32_t handle = play ? play(name, 0, 0, 256, 256, 26) : -1;
    stageTexture_t &bundle = stage->bundle[0];
    bundle.videoMapHandle = handle;
    // The handle doubles as an index into the scratch images, so it is checked against their
    // number. Outside that range the stage is still accepted, but no image is set and it is not
    // marked as video.
    if (handle >= 0 && handle < NUM_SCRATCH_IMAGES) {
        bundle.image[0] = trImages.scratchImages[handle];
        bundle.isVideoMap = 1;
    }
    return true;
}

void ParseBlendFunc(const char **text, uint32_t *src, uint32_t *dst, bool depthWriteSeen, uint32_t *depthWrite) {
    // The tokenizer's buffer holds one token at a time: keep the first.
    char first[MAX_SHADER_PATH];
    Util_strncpyz(first, OnLine(text), int(sizeof(first)));
    if (!first[0]) {
        Warn("WARNING: missing parm for blendFunc in shader '%s'\n", ShaderName());
        return;
    }
    // The short forms write the same bits as the named factors: "add" is GL_ONE with GL_ONE,
    // "filter" is GL_DST_COLOR with GL_ZERO, and "blend" is GL_SRC_ALPHA with
    // GL_ONE_MINUS_SRC_ALPHA.
    if (Is(first, "add")) {
        *src = 2;
        *dst = 0x20;
    } else if (Is(first, "filter")) {
        *src = 3;
        *dst = 0x10;
    } else if (Is(first, "blend")) {
        *src = 5;
        *dst = 0x60;
    } else {
        const char *second = OnLine(text);
        if (!second[0]) {
            Warn("WARNING: missing parm for blendFunc in shader '%s'\n", ShaderName());
            return;
        }
        *src = R_SrcBlendBitsByName(first);
        *dst = R_DstBlendBitsByName(second);
    }
    // A blended stage does not write depth unless the script asks for it. The flag covers a
    // "depthwrite" that came earlier; one that comes later sets the bit again in ParseStage, so
    // the order of the two keywords does not matter.
    if (!depthWriteSeen) {
        *depthWrite = 0;
    }
}

// Sets the colour source of a stage. A missing or unknown kind only warns and leaves rgbGen as it
// was; if that is still CGEN_BAD at the end of the stage, ParseStage picks a default from the
// blend mode.
void ParseRgbGen(const char **text, stageRecord_t *stage) {
    const char *kind = OnLine(text);
    if (!kind[0]) {
        Warn("WARNING: missing parameters for rgbGen in shader '%s'\n", ShaderName());
        return;
    }
    if (Is(kind, "wave")) {
        R_ParseWaveParams(text, &stage->rgbWave);
        stage->rgbGen = CGEN_WAVEFORM;
    } else if (Is(kind, "const")) {
        // Starts at zero, so components that a faulty vector does not deliver become black.
        float colour[3] = {};
        R_ParseVector(text, 3, colour);
        for (int i = 0; i < 3; ++i) {
            // The clamp comes before the conversion, because converting a float outside the byte
            // range is undefined. 0.5 gives 127.5 and is cut to 127, 2 gives 255 and -1 gives 0.
            stage->constantColor[i] = uint8_t(std::fmin(std::fmax(colour[i] * 255.0f, 0.0f), 255.0f));
        }
        stage->rgbGen = CGEN_CONST;
    } else if (Is(kind, "identity")) {
        stage->rgbGen = CGEN_IDENTITY;
    } else if (Is(kind, "identityLighting")) {
        stage->rgbGen = CGEN_IDENTITY_LIGHTING;
    } else if (Is(kind, "entity")) {
        stage->rgbGen = CGEN_ENTITY;
    } else if (Is(kind, "oneMinusEntity")) {
        stage->rgbGen = CGEN_ONE_MINUS_ENTITY;
    } else if (Is(kind, "vertex")) {
        stage->rgbGen = CGEN_VERTEX;
        // Vertex colour brings vertex alpha along if no other alpha source is set. Since
        // AGEN_IDENTITY is 0, an earlier "alphaGen identity" is replaced as well; a later
        // "alphaGen" line still takes effect.
        if (stage->alphaGen == 0) {
            stage->alphaGen = AGEN_VERTEX;
        }
    } else if (Is(kind, "exactVertex")) {
        stage->rgbGen = CGEN_EXACT_VERTEX;
    } else if (Is(kind, "lightingDiffuse")) {
        stage->rgbGen = CGEN_LIGHTING_DIFFUSE;
    } else if (Is(kind, "oneMinusVertex")) {
        stage->rgbGen = CGEN_ONE_MINUS_VERTEX;
    } else {
        Warn("WARNING: unknown rgbGen parameter '%s' in shader '%s'\n", kind, ShaderName());
    }
}

void ParseAlphaGen(const char **text, stageRecord_t *stage) {
    const char *kind = OnLine(text);
    if (!kind[0]) {
        Warn("WARNING: missing parameters for alphaGen in shader '%s'\n", ShaderName());
        return;
    }
    if (Is(kind, "wave")) {
        R_ParseWaveParams(text, &stage->alphaWave);
        stage->alphaGen = AGEN_WAVEFORM;
    } else if (Is(kind, "const")) {
        // A missing value leaves 0, which makes the constant alpha fully transparent.
        float value = 0;
        ParseFloat(text, &value);
        // Uses the fourth byte of the constant colour while "rgbGen const" fills the first three,
        // so both may be given for one stage in either order.
        stage->constantColor[3] = uint8_t(std::fmin(std::fmax(value * 255.0f, 0.0f), 255.0f));
        stage->alphaGen = AGEN_CONST;
    } else if (Is(kind, "identity")) {
        stage->alphaGen = AGEN_IDENTITY;
    } else if (Is(kind, "entity")) {
        stage->alphaGen = AGEN_ENTITY;
    } else if (Is(kind, "oneMinusEntity")) {
        stage->alphaGen = AGEN_ONE_MINUS_ENTITY;
    } else if (Is(kind, "vertex")) {
        stage->alphaGen = AGEN_VERTEX;
    } else if (Is(kind, "lightingSpecular")) {
        stage->alphaGen = AGEN_LIGHTING_SPECULAR;
    } else if (Is(kind, "oneMinusVertex")) {
        stage->alphaGen = AGEN_ONE_MINUS_VERTEX;
    } else if (Is(kind, "portal")) {
        stage->alphaGen = AGEN_PORTAL;
        float range = 0;
        if (!ParseFloat(text, &range)) {
            range = 256;
            Warn("WARNING: missing range parameter for alphaGen portal in shader '%s', defaulting to 256\n",
                 ShaderName());
        }
        // The range belongs to the shader and not to the stage, so with several portal stages the
        // last one read decides.
        scratchShader.portalRange = range;
    } else if (Is(kind, "blend")) {
        Warn("WARNING: alphaGen-type 'blend' is only used by ZORV glass, skipping...  (shader: %s)\n",
             ShaderName());
    } else {
        Warn("WARNING: unknown alphaGen parameter '%s' in shader '%s'\n", kind, ShaderName());
    }
}

void ParseTexGen(const char **text, stageRecord_t *stage) {
    const char *kind = OnLine(text);
    stageTexture_t &bundle = stage->bundle[0];
    if (!kind[0]) {
        Warn("WARNING: missing texgen parm in shader '%s'\n", ShaderName());
    } else if (Is(kind, "environment")) {
        bundle.tcGen = TCGEN_ENVIRONMENT_MAPPED;
    } else if (Is(kind, "lightmap")) {
        bundle.tcGen = TCGEN_LIGHTMAP;
    } else if (Is(kind, "texture") || Is(kind, "base")) {
        bundle.tcGen = TCGEN_TEXTURE;
    } else if (Is(kind, "vector")) {
        // The two vectors follow each other, each in its own parentheses: "tcGen vector ( 1 0 0 )
        // ( 0 1 0 )".
        R_ParseVector(text, 3, bundle.tcGenVectors[0]);
        R_ParseVector(text, 3, bundle.tcGenVectors[1]);
        bundle.tcGen = TCGEN_VECTOR;
    } else {
        Warn("WARNING: unknown texgen parm in shader '%s'\n", ShaderName());
    }
}

// Reads one stage after its "{" up to the matching "}". The state bits are collected in locals and
// combined at the end, because blending, depth writing and the colour default depend on each other
// and the keywords may come in any order. False rejects the whole definition, and the stage is
// then neither active nor counted.
bool ParseStage(stageRecord_t *stage, const char **text) {
    // Depth writing starts enabled, so a stage without a blendfunc writes depth; 0 in the other
    // words means no blending, no alpha test and the "lequal" depth test.
    uint32_t src = 0, dst = 0, alphaTest = 0, depthFunc = 0, depthWrite = GLS_DEPTH_WRITE;
    bool depthWriteSeen = false;
    char line[LINE_SIZE];
    for (;;) {
        const char *token = Next(text);
        if (AtEnd(token, text)) {
            Warn("WARNING: no matching '}' found\n");
            return false;
        }
        if (!strcmp(token, "}")) {
            break;
        }
        if (Is(token, "map")) {
            if (!ParseMapImage(text, stage, "map", WRAP_REPEAT)) {
                return false;
            }
        } else if (Is(token, "clampmap")) {
            if (!ParseMapImage(text, stage, "clampmap", WRAP_CLAMP)) {
                return false;
            }
        } else if (Is(token, "animMap")) {
            if (!ParseAnimMap(text, stage)) {
                return false;
            }
        } else if (Is(token, "videoMap")) {
            if (!ParseVideoMap(text, stage)) {
                return false;
            }
        } else if (Is(token, "alphaFunc")) {
            const char *name = OnLine(text);
            if (!name[0]) {
                Warn("WARNING: missing parameter for 'alphaFunc' keyword in shader '%s'\n", ShaderName());
                return false;
            }
            alphaTest = R_AlphaTestBitsByName(name);
        } else if (Is(token, "depthfunc")) {
            const char *name = OnLine(text);
            if (!name[0]) {
                Warn("WARNING: missing parameter for 'depthfunc' keyword in shader '%s'\n", ShaderName());
                return false;
            }
            if (Is(name, "lequal")) {
                depthFunc = 0;
            } else if (Is(name, "equal")) {
                depthFunc = 0x20000u;
            } else if (Is(name, "disable")) {
                depthFunc = GLS_NO_DEPTH_TEST;
            } else {
                // An unknown name keeps the depth test chosen so far and the stage goes on,
                // whereas a missing name above rejects the shader.
                Warn("WARNING: unknown depthfunc '%s' in shader '%s'\n", name, ShaderName());
            }
        } else if (Is(token, "detail")) {
            stage->isDetail = 1;
        } else if (Is(token, "blendfunc")) {
            ParseBlendFunc(text, &src, &dst, depthWriteSeen, &depthWrite);
        } else if (Is(token, "rgbGen")) {
            ParseRgbGen(text, stage);
        } else if (Is(token, "alphaGen")) {
            ParseAlphaGen(text, stage);
        } else if (Is(token, "texgen") || Is(token, "tcGen")) {
            ParseTexGen(text, stage);
        } else if (Is(token, "tcMod")) {
            RestOfLine(text, line, int(sizeof(line)));
            R_ParseTexCoordMod(line, stage);
        } else if (Is(token, "depthwrite")) {
            depthWrite = GLS_DEPTH_WRITE;
            depthWriteSeen = true;
        } else if (Is(token, "surfaceSprites")) {
            RestOfLine(text, line, int(sizeof(line)));
            R_ParseSurfaceSprites(line, stage);
        } else if (StartsWith(token, "ss")) {
            char keyword[64];
            // The token lies in the tokenizer's buffer, which RestOfLine overwrites with the next
            // tokens, so the keyword has to be copied first.
            Util_strncpyz(keyword, token, int(sizeof(keyword)));
            RestOfLine(text, line, int(sizeof(line)));
            R_ParseSurfaceSpriteOption(keyword, line, stage);
        } else {
            // An unknown stage keyword rejects the shader, because its arguments could not be told
            // apart from further keywords.
            Warn("WARNING: unknown parameter '%s' in shader '%s'\n", token, ShaderName());
            return false;
        }
    }

    // Applies when no rgbGen line set a source. Source factors GL_ONE (2) and GL_SRC_ALPHA (5) get
    // identity lighting; the rest, including a stage without blending and "filter", get plain
    // identity.
    if (stage->rgbGen == CGEN_BAD) {
        stage->rgbGen = src == 2 || src == 5 ? CGEN_IDENTITY_LIGHTING : CGEN_IDENTITY;
    }
    // Comes after the colour default, which still sees the source factor: "blendfunc GL_ONE
    // GL_ZERO" without an rgbGen gets identity lighting and then the state of an opaque stage. The
    // depth bit has to be restored because ParseBlendFunc cleared it.
    if (src == 2 && dst == 0x10) {  // (one, zero) is no blend at all
        src = dst = 0;
        depthWrite = GLS_DEPTH_WRITE;
    }
    // Tested after the default above, so a stage that received CGEN_IDENTITY from it is covered as
    // well as one that named it.
    if (stage->alphaGen == AGEN_ENTITY && (stage->rgbGen == CGEN_IDENTITY || stage->rgbGen == CGEN_LIGHTING_DIFFUSE)) {
        stage->alphaGen = AGEN_SKIP;
    }
    // The parts use separate bits, so ORing them loses nothing: "blendfunc blend" with "alphaFunc
    // GE128" gives 0x40000000 | 0x60 | 5, which is 0x40000065.
    stage->stateBits = depthFunc | alphaTest | dst | src | depthWrite;
    stage->active = 1;
    ++scratchShader.stageCount;
    return true;
}

bool ParseSun(const char **text) {
    // All six numbers are read before any is used, so the previous sun stays whole if the line is
    // short.
    float v[6];
    for (float &x : v) {
        if (!ParseFloat(text, &x)) {
            return true;  // a short line sets nothing
        }
    }
    // The first three numbers are scaled to length 1 and multiplied by the fourth: 3 4 0 with 100
    // has length 5 and gives 60, 80, 0. A zero vector gives no light instead of a division by
    // zero. The result goes to the shared trShaders, so the last sun read replaces earlier ones.
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int i = 0; i < 3; ++i) {
        trShaders.sunLight[i] = (length > 0 ? v[i] / length : 0.0f) * v[3];
    }
    // The last two numbers are angles in degrees, first around the vertical axis and then above
    // the horizon. 90 and 0 give the direction (0, 1, 0); any first angle with 90 gives (0, 0, 1).
    const float a = v[4] * float(M_PI) / 180.0f;
    const float e = v[5] * float(M_PI) / 180.0f;
    trShaders.sunDirection[0] = std::cos(e) * std::cos(a);
    trShaders.sunDirection[1] = std::cos(e) * std::sin(a);
    trShaders.sunDirection[2] = std::sin(e);
    return true;
}

}  // namespace

// [SECTION] definitions

bool R_ParseShaderText(const char **text) {
    // The cursor must stand at the opening "{", and the scratch records must be cleared and named
    // beforehand, since keywords add to what is there. After false the scratch records may be
    // partly filled and do not hold a complete shader.
    const char *token = Next(text);
    if (strcmp(token, "{")) {
        Warn("WARNING: expecting '{', found '%s' instead in shader '%s'\n", token, ShaderName());
        return false;
    }
    int stageCount = 0;
    for (;;) {
        token = Next(text);
        if (AtEnd(token, text)) {
            Warn("WARNING: no concluding '}' in shader %s\n", ShaderName());
            return false;
        }
        if (!strcmp(token, "}")) {
            break;
        }
        if (!strcmp(token, "{")) {
            // Tested before the scratch stage is addressed, as the array has exactly
            // MAX_SHADER_STAGES elements; a ninth stage rejects the definition.
            if (stageCount >= MAX_SHADER_STAGES) {
                Warn("WARNING: too many stages in shader %s\n", ShaderName());
                return false;
            }
            if (!ParseStage(&scratchStages[stageCount], text)) {
                return false;
            }
            ++stageCount;
            continue;
        }
        if (!Util_CompareNoCaseN(token, "qer", 3)) {
            Util_ParseSkipLine(text);
        } else if (Is(token, "material") || Is(token, "dzmap_material")) {
            const char *name = OnLine(text);
            if (!name[0]) {
                Warn("WARNING: missing material in shader '%s'\n", ShaderName());
                continue;
            }
            for (int i = 0; i < 32; ++i) {
                if (Is(name, shaderMaterialNames[i])) {
                    // ORed in so that flags from "surfaceParm" lines survive in either order. A
                    // name outside the table leaves the flags alone without a message, and "none"
                    // adds 0.
                    scratchShader.surfaceFlags |= i;
                    break;
                }
            }
        } else if (Is(token, "sun") || Is(token, "dzmap_sun")) {
            ParseSun(text);
        } else if (Is(token, "surfacelight") || Is(token, "dzmap_surfacelight")) {
            scratchShader.surfaceLight = atoi(OnLine(text));
        } else if (Is(token, "lightColor")) {
            // A faulty vector rejects the whole shader here, as it does for "fogParms".
            if (!R_ParseVector(text, 3, scratchShader.lightColor)) {
                return false;
            }
        } else if (Is(token, "deformvertexes") || Is(token, "deform")) {
            R_ParseDeform(text);
        } else if (Is(token, "tesssize")) {
            Util_ParseSkipLine(text);
        } else if (Is(token, "clampTime")) {
            const char *value = OnLine(text);
            if (value[0]) {
                scratchShader.clampTime = ScriptFloat(value);
            }
        } else if (StartsWith(token, "dzmap") || Is(token, "aliasShader")) {
            // This prefix test has to stay below the exact "dzmap_material", "dzmap_sun" and
            // "dzmap_surfacelight" tests, which it would otherwise swallow.
            Util_ParseSkipLine(text);
        } else if (Is(token, "surfaceParm")) {
            ParseSurfaceParm(text);
        } else if (Is(token, "nomipmaps")) {
            // Turning off mipmaps also turns off picmip. The keyword should stand before the
            // stages, since their images are loaded while the stages are being read.
            scratchShader.noMipMaps = 1;
            scratchShader.noPicMip = 1;
        } else if (Is(token, "nopicmip")) {
            scratchShader.noPicMip = 1;
        } else if (Is(token, "noglfog")) {
            scratchShader.fogPassMode = 0;
        } else if (Is(token, "polygonOffset")) {
            scratchShader.polygonOffset = 1;
        } else if (Is(token, "noTC")) {
            scratchShader.noTC = 1;
        } else if (Is(token, "entityMergable")) {
            scratchShader.entityMergable = 1;
        } else if (Is(token, "fogParms")) {
            // Read into a local first, so the scratch fog colour is not left half written by a
            // faulty vector.
            float colour[3];
            if (!R_ParseVector(text, 3, colour)) {
                return false;
            }
            for (int i = 0; i < 3; ++i) {
                // The colour is scaled by the renderer's identity light at load time, so the
                // record holds the scaled value and not the script's number.
                scratchShader.fogColor[i] = colour[i] * tr.identityLight;
            }
            const char *depth = OnLine(text);
            if (!depth[0]) {
                Warn("WARNING: missing parm for 'fogParms' keyword in shader '%s'\n", ShaderName());
                // A missing depth is only a warning: the colour just stored stays and parsing goes
                // on.
                continue;
            }
            scratchShader.fogDepthForOpaque = ScriptFloat(depth);
            Util_ParseSkipLine(text);
        } else if (Is(token, "portal")) {
            scratchShader.sort = float(SS_PORTAL);
        } else if (Is(token, "skyparms")) {
            ParseSkyParms(text);
        } else if (Is(token, "light")) {
            Next(text);
        } else if (Is(token, "cull")) {
            const char *mode = OnLine(text);
            if (!mode[0]) {
                Warn("WARNING: missing cull parms in shader '%s'\n", ShaderName());
            } else if (Is(mode, "none") || Is(mode, "twosided") || Is(mode, "disable")) {
                // The cull mode is 2 for no culling and 1 for the back variants; an invalid word
                // leaves the value as it was.
                scratchShader.cullMode = 2;
            } else if (Is(mode, "back") || Is(mode, "backside") || Is(mode, "backsided")) {
                scratchShader.cullMode = 1;
            } else {
                Warn("WARNING: invalid cull parm '%s' in shader '%s'\n", mode, ShaderName());
            }
        } else if (Is(token, "sort")) {
            R_ParseSort(text);
        } else if (Is(token, "hitLocation")) {
            ParseHitLocation(text);
            if (!*text) {
                break;
            }
        } else if (Is(token, "hitMaterial")) {
            // The value is read and dropped, so that it is not taken for the next keyword.
            OnLine(text);
            // If the text ends right here, the loop is left and the final test below decides,
            // instead of the missing "}" being reported.
            if (!*text) {
                break;
            }
        } else if (Is(token, "damageshader")) {
            // Two arguments are consumed, on whatever lines they stand, to keep them from being
            // read as keywords.
            Next(text);
            Next(text);
        } else {
            // An unknown general keyword rejects the definition, unlike an unknown value after a
            // known keyword such as "cull", which warns and goes on.
            Warn("WARNING: unknown general shader parameter '%s' in '%s'\n", token, ShaderName());
            return false;
        }
    }
    // A shader without stages is accepted only as a sky or as fog, whose content bit 0x8 comes
    // from "surfaceParm fog". For others, false reports that the definition has nothing to draw.
    if (stageCount == 0 && !scratchShader.isSky && !(scratchShader.contentFlags & 0x8)) {
        return false;
    }
    // Set only on the successful way out, so a rejected definition is not marked as coming from a
    // script.
    scratchShader.fromScript = 1;
    return true;
}
