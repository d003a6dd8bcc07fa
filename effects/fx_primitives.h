// Live primitives: the pieces of a played effect that live for a while in a
// draw group, move, fade and are drawn through the renderer's scene each
// frame; and the creators that make them.
#pragma once

#include "core/mathlib.h"
#include "effects/fx_template.h"
#include "modules/render_shared.h"

#include <cstdint>

class CFxPrimitive {
public:
    virtual ~CFxPrimitive() = default;
    virtual void Die() {}
    // False: remove the primitive.
    virtual bool Update() { return true; }
    virtual bool Cull() { return false; }
    virtual bool IsCulled() { return culled != 0; }
    virtual void Draw() {}
    // The key of the draw group this primitive belongs in.
    virtual int32_t GroupKey() const;

    uint8_t culled = 0;
    CFxPrimitive *next = nullptr;
    vec3_t origin = {0.0f, 0.0f, 0.0f};
    int32_t startTime = 0;
    int32_t endTime = 0;
    uint32_t flags = 0;
    int32_t materialImpact = 0;
    int32_t extra = -1;
    vec3_t boxMin = {0.0f, 0.0f, 0.0f};
    vec3_t boxMax = {0.0f, 0.0f, 0.0f};
    int32_t impactEffect = 0;
    int32_t deathEffect = 0;
    int32_t killTime = 0;
    miniRefEntity_t render{};
};

// What a creator is given: the values a play drew from a template.
struct fxSpawnValues_t {
    vec3_t origin;
    vec3_t velocity;
    vec3_t acceleration;
    vec3_t secondPoint;   // lines and electricity
    vec3_t normal;        // oriented particles, cylinders
    float sizeStart, sizeEnd, sizeParm;
    float size2Start, size2End, size2Parm;
    float lengthStart, lengthEnd, lengthParm;
    float alphaStart, alphaEnd, alphaParm;
    vec3_t rgbStart, rgbEnd;
    float rgbParm;
    float rotation, rotationDelta;
    vec3_t boxMin, boxMax;
    float bounce;         // also the electricity's chaos
    int32_t deathEffect, impactEffect, emitEffect;
    vec3_t angles, angleDelta;
    float density, variance;
    int32_t life;
    int32_t shader;       // or the model of an emitter
    uint32_t flags;
    int32_t materialImpact;
    int32_t extra;
};
// Zero values with every colour, alpha and size 1 and extra -1.
fxSpawnValues_t FX_DefaultSpawnValues();

class CFxParticle : public CFxPrimitive {
public:
    ~CFxParticle() override;
    void Die() override;
    bool Update() override;
    bool Cull() override;
    void Draw() override;
    void SetUp();  // the screen start

    // The update of the particle kinds: motion or attachment, cull, channels.
    bool UpdateParticle(bool withOffset);
    // Motion over this frame with collisions; false when the primitive dies.
    bool Move();
    // The place of an attached primitive; false when its record went away.
    bool AttachedPosition(bool withOffset);
    void UpdateSize();
    void UpdateRgb();
    void UpdateAlpha();
    void UpdateRotation();
    // The factor b of an interpolation channel (before its random bit).
    float ChannelFactor(int shift, float parm) const;

    vec3_t offset = {0.0f, 0.0f, 0.0f};
    vec3_t velocity = {0.0f, 0.0f, 0.0f};
    vec3_t acceleration = {0.0f, 0.0f, 0.0f};
    float sizeStart = 1.0f, sizeEnd = 1.0f, sizeParm = 0.0f, size = 0.0f;
    vec3_t rgbStart = {1.0f, 1.0f, 1.0f};
    vec3_t rgbEnd = {1.0f, 1.0f, 1.0f};
    float rgbParm = 0.0f;
    float alphaStart = 1.0f, alphaEnd = 1.0f, alphaParm = 0.0f;
    float rotationDelta = 0.0f;
    float bounce = 0.0f;
    intptr_t reference = 0;  // module address of the reference record; 0 not attached
};

class CFxOrientedParticle : public CFxParticle {
public:
    bool Update() override;
    bool Cull() override;
    void Draw() override;
    vec3_t normal = {0.0f, 0.0f, 1.0f};
};

class CFxLine : public CFxParticle {
public:
    void Die() override {}
    bool Update() override;
    void Draw() override;
    vec3_t secondPoint = {0.0f, 0.0f, 0.0f};
};

class CFxElectricity : public CFxLine {
public:
    void Draw() override;
    void Initialize();  // the bolt's seed, growth time and render flags
    float chaos = 0.0f;
};

class CFxTail : public CFxParticle {
public:
    bool Update() override;
    void Draw() override;
    void UpdateLength();
    vec3_t previousOrigin = {0.0f, 0.0f, 0.0f};
    float lengthStart = 1.0f, lengthEnd = 1.0f, lengthParm = 0.0f, length = 0.0f;
};

class CFxCylinder : public CFxParticle {
public:
    bool Update() override;
    void Draw() override;
    float lengthStart = 1.0f, lengthEnd = 1.0f, lengthParm = 0.0f, length = 0.0f;
    float size2Start = 1.0f, size2End = 1.0f, size2Parm = 0.0f;
};

class CFxEmitter : public CFxParticle {
public:
    bool Update() override;
    bool Cull() override { return false; }
    void Draw() override;
    int32_t GroupKey() const override;
    vec3_t previousOrigin = {0.0f, 0.0f, 0.0f};
    vec3_t spawnOrigin = {0.0f, 0.0f, 0.0f};
    vec3_t previousVelocity = {0.0f, 0.0f, 0.0f};
    int32_t lastEmitTime = 0;
    vec3_t angles = {0.0f, 0.0f, 0.0f};
    vec3_t angleDelta = {0.0f, 0.0f, 0.0f};
    int32_t emitEffect = 0;
    float density = 0.0f, variance = 0.0f;
};

class CFxLight : public CFxPrimitive {
public:
    bool Update() override;
    void Draw() override;
    int32_t GroupKey() const override;
    float intensity = 0.0f;
    vec3_t colour = {0.0f, 0.0f, 0.0f};
    float sizeStart = 1.0f, sizeEnd = 1.0f, sizeParm = 0.0f;
    vec3_t rgbStart = {1.0f, 1.0f, 1.0f};
    vec3_t rgbEnd = {1.0f, 1.0f, 1.0f};
    float rgbParm = 0.0f;
};

constexpr int FX_POLY_MAX_VERTICES = 5;

class CFxPoly : public CFxParticle {
public:
    bool Update() override;
    bool Cull() override;
    void Draw() override;
    void SetUpPoly();  // centroid and rotation
    void BuildMatrix(int32_t frameTime);
    int32_t vertexCount = 0;
    vec3_t rotationRates = {0.0f, 0.0f, 0.0f};
    int32_t rotationStartTime = 0;
    vec3_t vertices[FX_POLY_MAX_VERTICES] = {};
    float texCoords[FX_POLY_MAX_VERTICES][2] = {};
    vec3_t rotation[3] = {};
    int32_t matrixFrameTime = 0;
};

class CFxFlash : public CFxParticle {
public:
    bool Update() override;
    bool Cull() override { return false; }
    void Draw() override;
    void SetUpFlash();
    // The screen point of a world position; false (nothing changed) behind the viewer.
    bool Project(const vec3_t point);
    float screenX = 0.0f, screenY = 0.0f;
    float sizeFactor = 1.0f;
};

// Creators: null while the frame time is 0 (a frozen or first frame), when no
// draw group is free, or when the live primitives are at their limit.
CFxParticle *FX_CreateParticle(const fxSpawnValues_t &v);
CFxParticle *FX_CreateAttachedParticle(intptr_t reference, const fxSpawnValues_t &v);
CFxOrientedParticle *FX_CreateOrientedParticle(const fxSpawnValues_t &v);
CFxOrientedParticle *FX_CreateAttachedOrientedParticle(intptr_t reference, const fxSpawnValues_t &v);
CFxLine *FX_CreateLine(const fxSpawnValues_t &v);
CFxElectricity *FX_CreateElectricity(const fxSpawnValues_t &v);
CFxTail *FX_CreateTail(const fxSpawnValues_t &v);
CFxTail *FX_CreateAttachedTail(intptr_t reference, const fxSpawnValues_t &v);
CFxCylinder *FX_CreateCylinder(const fxSpawnValues_t &v);
CFxEmitter *FX_CreateEmitter(const fxSpawnValues_t &v);
CFxEmitter *FX_CreateAttachedEmitter(intptr_t reference, const fxSpawnValues_t &v);
CFxLight *FX_CreateLight(const fxSpawnValues_t &v);
// A polygon of 3 to 5 points (more are refused); rotation rates x and y in
// degrees per second, starting at rotationStart.
CFxPoly *FX_CreatePoly(const vec3_t *points, const float (*texCoords)[2], int32_t count, const fxSpawnValues_t &v,
                       const vec3_t rotationRates, int32_t rotationStart);
CFxFlash *FX_CreateFlash(const fxSpawnValues_t &v);

// Every render entity an effect hands the scene goes through here: the one
// place that changes when sprites go to a batcher of their own.
void FX_AddMiniEntity(const miniRefEntity_t *entity);

// A template's sound at a position (entity FX_NO_ENTITY's place, channel 0).
void FX_PlayPrimitiveSound(const vec3_t position, int32_t handle, int32_t volume, int32_t radius);
// Hands a decal to the renderer's scene.
void FX_ProjectDecal(int32_t shader, const vec3_t origin, const vec3_t direction, float orientation, float r,
                     float g, float b, float a, int32_t alphaFade, float radius, int32_t temporary);
