// Primitive templates: one top-level group of an effect file, every value a
// range from which each play draws afresh.
//
// Limits of the reader (effect files are data and may come with a download):
// a name is cut to 31 characters, a flag key reads at most seven words of
// at most 31 characters, an interpolation flag key at most four; numbers
// beyond what a key takes are ignored, and a value that does not start
// with enough numbers leaves the field as it was. Nested effect names go
// through the scheduler's registration, which bounds their nesting.
#pragma once

#include "core/text_parser.h"

#include <cstdint>
#include <vector>

// Primitive kinds: the type codes of the top-level groups.
enum fxPrimitiveType_t : int32_t {
    FX_PARTICLE = 1,
    FX_LINE = 2,
    FX_TAIL = 3,
    FX_CYLINDER = 4,
    FX_EMITTER = 5,
    FX_SOUND = 6,
    FX_DECAL = 7,
    FX_ORIENTED_PARTICLE = 8,
    FX_ELECTRICITY = 9,
    FX_RUNNER = 10,
    FX_LIGHT = 11,
    FX_CAMERA_SHAKE = 12,
    FX_FLASH = 13,
};

// The group name of a primitive kind (compared without regard to case), and
// the kind of a group name (0 for none).
const char *FX_PrimitiveTypeName(int32_t type);
int32_t FX_PrimitiveTypeForName(const char *name);

// Flag word bits.
enum : uint32_t {
    FX_ALPHA_LINEAR = 0x1,
    FX_ALPHA_RANDOM = 0x2,
    FX_ALPHA_NONLINEAR = 0x4,
    FX_ALPHA_WAVE = 0x8,
    FX_ALPHA_CLAMP = 0xc,
    FX_RGB_SHIFT = 4,
    FX_SIZE_SHIFT = 8,
    FX_LENGTH_SHIFT = 12,
    FX_SIZE2_SHIFT = 16,
    FX_PLAYER_VIEW = 0x10000,  // also paperPhysics and localizedFlash: one meaning per kind
    FX_DEPTH_HACK = 0x100000,
    FX_RELATIVE = 0x200000,
    FX_SET_SHADER_TIME = 0x400000,
    FX_EXPENSIVE_PHYSICS = 0x800000,
    FX_USE_MODEL = 0x1000000,
    FX_USE_PHYSICS = 0x2000000,
    FX_USE_BBOX = 0x4000000,
    FX_USE_ALPHA = 0x8000000,
    FX_EMIT_FX = 0x10000000,
    FX_DEATH_FX = 0x20000000,
    FX_IMPACT_KILLS = 0x40000000,
    FX_IMPACT_FX = 0x80000000,
};

// Spawn flag bits.
enum : uint32_t {
    FX_ORG_ON_SPHERE = 0x1,
    FX_AXIS_FROM_SPHERE = 0x2,
    FX_ORG_ON_CYLINDER = 0x4,
    FX_ORG2_FROM_TRACE = 0x10,
    FX_TRACE_IMPACT_FX = 0x20,
    FX_ORG2_IS_OFFSET = 0x40,
    FX_CHEAP_ORG_CALC = 0x100,
    FX_CHEAP_ORG2_CALC = 0x200,
    FX_ABSOLUTE_VEL = 0x400,
    FX_ABSOLUTE_ACCEL = 0x800,
    FX_RAND_ROT_AROUND_FWD = 0x1000,
    FX_EVEN_DISTRIBUTION = 0x2000,
    FX_RGB_COMPONENT_INTERPOLATION = 0x4000,
    FX_AFFECTED_BY_WIND = 0x10000,  // kept in the word; nothing reads it
};

// Which registration a media handle came from: one list holds all three.
enum fxMediaKind_t : uint8_t { FX_MEDIA_SHADER, FX_MEDIA_MODEL, FX_MEDIA_SOUND };

struct fxRange_t {
    float min;
    float max;
};

// Per component: x min, x max, y min, y max, z min, z max.
struct fxVectorRange_t {
    fxRange_t axis[3];
};

// One value of a range: min when both ends agree, otherwise a step along it
// by the next float of the shared random table.
float FX_RangeDraw(const fxRange_t &range);
// A drawn value as a whole number (times, radii, counts), cut toward zero and
// held to +-1e9, NaN giving 0: template values are finite, but their sums and
// products need not be.
int32_t FX_ToInt(float value);

class CPrimitiveTemplate {
public:
    CPrimitiveTemplate();

    // Reads every pair of the group in file order, then every sub-group.
    void ReadPrimitiveGroup(const textGroup_t *group);
    // A deep copy of every setting.
    void CopyFrom(const CPrimitiveTemplate &other) { *this = other; }

    uint8_t copyMarker = 0;
    int32_t pendingSpawns = 0;
    char name[32] = {};
    int32_t type = 0;
    fxRange_t delay{0.0f, 0.0f};
    fxRange_t count{1.0f, 1.0f};
    fxRange_t life{1.0f, 1.0f};
    int32_t cullRange = 0;
    std::vector<int32_t> media;
    std::vector<uint8_t> mediaKinds;  // what registered each media entry (fxMediaKind_t)
    std::vector<int32_t> impactEffects;
    std::vector<int32_t> deathEffects;
    std::vector<int32_t> emitEffects;
    std::vector<int32_t> playEffects;
    uint32_t flags = 0;
    uint32_t spawnFlags = 0;
    int32_t materialImpact = 0;
    float boxMin[3] = {};
    float boxMax[3] = {};
    fxVectorRange_t origin{};
    fxVectorRange_t origin2{};
    fxRange_t radius{1.0f, 1.0f};
    fxRange_t height{1.0f, 1.0f};
    fxRange_t wind{1.0f, 1.0f};
    fxRange_t rotation{0.0f, 0.0f};
    fxRange_t rotationDelta{0.0f, 0.0f};
    fxVectorRange_t angles{};
    fxVectorRange_t angleDelta{};
    fxVectorRange_t velocity{};
    fxVectorRange_t acceleration{};
    fxRange_t gravity{0.0f, 0.0f};
    fxRange_t density{10.0f, 10.0f};
    fxRange_t variance{1.0f, 1.0f};
    fxVectorRange_t rgbStart{{{1, 1}, {1, 1}, {1, 1}}};
    fxVectorRange_t rgbEnd{{{1, 1}, {1, 1}, {1, 1}}};
    fxRange_t rgbParm{0.0f, 0.0f};
    fxRange_t alphaStart{1.0f, 1.0f};
    fxRange_t alphaEnd{1.0f, 1.0f};
    fxRange_t alphaParm{0.0f, 0.0f};
    fxRange_t sizeStart{1.0f, 1.0f};
    fxRange_t sizeEnd{1.0f, 1.0f};
    fxRange_t sizeParm{0.0f, 0.0f};
    fxRange_t size2Start{1.0f, 1.0f};
    fxRange_t size2End{1.0f, 1.0f};
    fxRange_t size2Parm{0.0f, 0.0f};
    fxRange_t lengthStart{1.0f, 1.0f};
    fxRange_t lengthEnd{1.0f, 1.0f};
    fxRange_t lengthParm{0.0f, 0.0f};
    fxRange_t bounce{0.1f, 0.1f};
    int32_t soundRadius = -1;
    int32_t soundVolume = -1;

    // The readers behind the keys, one per key family.
    bool ReadFlagWords(const char *value, uint32_t *word);
    bool ReadSpawnFlagWords(const char *value);
    // The OR of up to four interpolation words, or -1 when one is unknown.
    static int32_t ReadInterpolationFlags(const char *value);
    void ReadRgbGroup(const textGroup_t *group);
    void ReadAlphaGroup(const textGroup_t *group);
    void ReadSizeGroup(const textGroup_t *group);
    void ReadSize2Group(const textGroup_t *group);
    void ReadLengthGroup(const textGroup_t *group);
    void ParseShaders(const textPair_t *pair);
    void ParseModels(const textPair_t *pair);
    void ParseSounds(const textPair_t *pair);
    void ParseImpactFxStrings(const textPair_t *pair);
    void ParseDeathFxStrings(const textPair_t *pair);
    void ParseEmitterFxStrings(const textPair_t *pair);
    void ParsePlayFxStrings(const textPair_t *pair);
    void ParseMaterialImpact(const char *value);

private:
    bool ReadPair(const textPair_t *pair);
    // One channel sub-group (alpha, size, size2, length): start, end, parm, flags.
    void ReadChannelGroup(const textGroup_t *group, fxRange_t *start, fxRange_t *end, fxRange_t *parm, int shift,
                          const char *unknownMessage);
};

// Value readers, exposed for the effect-file tests: a range "min max" (one
// number gives both ends; none leaves it), a vector range of six or three
// numbers (anything else leaves it).
bool FX_ParseRange(const char *value, fxRange_t *range);
bool FX_ParseVectorRange(const char *value, fxVectorRange_t *range);
