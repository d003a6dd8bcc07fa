// The effects scheduler: the table of registered effects (ids 1 to 255, each
// read from one ".efx" file into up to 24 primitive templates), the map from
// names to ids, the primitives waiting for their start time and the queue of
// screen-space sprites of the frame.
//
// Limits: an effect name of 64 characters or more is refused; an effect
// file of 65535 bytes or more is refused; effect files that name other
// effect files nest at most FX_MAX_REGISTER_DEPTH deep, and plays that play
// other effects at once at most FX_MAX_PLAY_DEPTH deep; at most
// FX_MAX_SCHEDULED entries wait at once, and one play spawns at most
// FX_MAX_COUNT copies of a template. What goes beyond a limit is left out
// with one developer line per frame.
#pragma once

#include "core/mathlib.h"
#include "effects/fx_host.h"
#include "effects/fx_template.h"

#include <cstdint>
#include <list>
#include <map>
#include <string>

typedef int32_t effectId_t;

constexpr int FX_MAX_EFFECTS = 256;  // slot 0 is never used
constexpr int FX_MAX_EFFECT_PRIMITIVES = 24;
constexpr int FX_MAX_SCREEN_SPRITES = 64;
constexpr int FX_MAX_NAME_CHARS = 64;
constexpr int FX_MAX_FILE_BYTES = 65535;  // this length and above is refused
constexpr int FX_MAX_REGISTER_DEPTH = 16;
constexpr int FX_MAX_PLAY_DEPTH = 8;
constexpr int FX_MAX_SCHEDULED = 4096;
constexpr int FX_MAX_COUNT = 16384;  // as many as may live at once
constexpr int32_t FX_NO_ENTITY = 1023;

struct effectTemplate_t {
    uint8_t inUse;
    uint8_t isCopy;
    char name[66];
    int32_t primitiveCount;
    CPrimitiveTemplate *primitives[FX_MAX_EFFECT_PRIMITIVES];
};

struct scheduledEffect_t {
    CPrimitiveTemplate *primitive;
    int32_t startTime;
    int32_t modelIndex;
    int32_t boltIndex;   // -1: not bolted
    int32_t entityNum;   // FX_NO_ENTITY: the stored origin
    intptr_t reference;  // module address of the reference record of an attached play; 0 none
    vec3_t origin;
    vec3_t axis[3];
};

struct screenSprite_t {
    float x, y, width, height;
    float colour[4];
    int32_t shader;
};

// An attach word: bits 20-31 entity, 10-19 model index, 0-9 bolt.
constexpr int32_t FX_AttachWord(int32_t entity, int32_t model, int32_t bolt) {
    return int32_t((uint32_t(entity) << 20) | (uint32_t(model & 0x3ff) << 10) | uint32_t(bolt & 0x3ff));
}

class CFxScheduler {
public:
    CFxScheduler();
    ~CFxScheduler();

    // The id of the effect, reading and building it the first time; 0 on failure.
    effectId_t RegisterEffectFile(const char *name);
    // Builds an effect under `key` from effect-file text (what registration
    // does once the file is read); the id, or 0 when the table is full.
    effectId_t BuildEffectFromText(const char *key, const char *text);

    // The general form. origin and axis may be null (zeros and the default axis).
    void PlayEffect(effectId_t id, const vec3_t origin, const vec3_t axis[3], int32_t attachWord, int32_t entityNum,
                    int32_t extra, int32_t soundVolume, int32_t soundRadius);
    void PlayEffectAt(effectId_t id, const vec3_t origin, int32_t attachWord, int32_t entityNum);
    void PlayEffectDir(effectId_t id, const vec3_t origin, const vec3_t direction, int32_t soundVolume,
                       int32_t soundRadius);
    void PlayNamedEffectAt(const char *name, const vec3_t origin, int32_t attachWord, int32_t entityNum);
    void PlayNamedEffectDir(const char *name, const vec3_t origin, const vec3_t direction, int32_t soundVolume,
                            int32_t soundRadius);
    void PlayNamedEffectAxis(const char *name, const vec3_t origin, const vec3_t axis[3], int32_t attachWord,
                             int32_t entityNum, int32_t extra, int32_t soundVolume, int32_t soundRadius);
    // The attached form: `reference` is the module address of an fxReferenceRecord_t.
    void PlayEffectAttached(effectId_t id, intptr_t reference, int32_t soundVolume, int32_t soundRadius);
    // By name, with the count rule of the general form.
    void PlayNamedEffectAttached(const char *name, intptr_t reference, int32_t soundVolume, int32_t soundRadius);

    // Starts due scheduled entries, then updates and draws the live primitives.
    void ProcessFrame();

    bool QueueScreenSprite(float x, float y, float width, float height, const float colour[4], int32_t shader);
    void DrawScreenSprites(float xScale, float yScale);

    // Empties the scheduled list; with freeTemplates also releases every effect.
    void ClearEffects(bool freeTemplates);

    // A one-shot copy of an effect whose templates a caller may change before
    // playing it once; *outId gets the copy's id (0 on failure).
    void CopyEffectTemplate(effectId_t id, effectId_t *outId);
    void CopyNamedEffectTemplate(const char *name, effectId_t *outId);
    CPrimitiveTemplate *FindPrimitiveTemplate(effectTemplate_t *effect, const char *primitiveName);

    // One template to one primitive (or sound, decal, shake, nested play).
    void SpawnPrimitive(CPrimitiveTemplate *primitive, const vec3_t position, const vec3_t axis[3], int32_t elapsed,
                        int32_t extra);
    void SpawnAttachedPrimitives(CPrimitiveTemplate *primitive, intptr_t reference, int32_t elapsed);

    // Inspection for tests and the debug lines.
    effectTemplate_t *Effect(effectId_t id);
    int32_t ScheduledCount() const { return int32_t(scheduled_.size()); }
    const std::list<scheduledEffect_t> &Scheduled() const { return scheduled_; }
    int32_t ScreenSpriteCount() const { return spriteCount_; }
    const screenSprite_t &ScreenSprite(int i) const { return sprites_[i]; }
    int32_t FindEffectId(const char *key) const;

private:
    effectId_t AllocEffectTemplate(const char *key);
    effectId_t BuildEffectTemplate(const char *key, const textGroup_t *root);
    effectId_t LookUp(const char *name) const;
    // The attached form with the attached count rule, or the general one.
    void PlayAttached(effectId_t id, intptr_t reference, int32_t soundVolume, int32_t soundRadius,
                      bool generalCount);
    bool Schedule(const scheduledEffect_t &entry);
    // A copy's template after one of its spawns: deleted with its last.
    void FinishCopySpawn(CPrimitiveTemplate *primitive);
    void FinishPlay(effectTemplate_t *effect);
    void DeleteCopyTemplate(CPrimitiveTemplate *primitive);
    bool ValidForPlay(effectId_t id);
    void WarnOnce(int *stamp, const char *fmt, ...) DZ_PRINTF(3, 4);

    effectTemplate_t effects_[FX_MAX_EFFECTS];
    std::map<std::string, effectId_t> names_;
    screenSprite_t sprites_[FX_MAX_SCREEN_SPRITES];
    int32_t spriteCount_ = 0;
    std::list<scheduledEffect_t> scheduled_;
    std::list<CPrimitiveTemplate *> copyTemplates_;  // templates of copies still to spawn
    int registerDepth_ = 0;
    int playDepth_ = 0;
    int scheduledWarnTime_ = -1;
    int countWarnTime_ = -1;
    int depthWarnTime_ = -1;
};

extern CFxScheduler fxScheduler;
