// Live primitives: interpolation of their channels over their life, motion
// with collisions, attachment to a module's reference record, culling, and
// what each kind hands the renderer.
//
// [SECTION] shared machinery
// [SECTION] particles
// [SECTION] lines, electricity, tails and cylinders
// [SECTION] emitters
// [SECTION] lights, polygons and flashes
// [SECTION] creators
#include "effects/fx_primitives.h"

#include "core/cvar.h"
#include "effects/fx_groups.h"
#include "effects/fx_host.h"
#include "effects/fx_scheduler.h"
#include "effects/fx_services.h"

#include <cmath>
#include <cstring>

namespace {

constexpr int32_t FX_SOLID_MASK = 0x1001;
constexpr int32_t FX_SURF_NOIMPACT = 0x80000;
constexpr int32_t FX_SKIP_WORLD_ENTITY = 1022;

float Clamp01(float v) {
    return !(v > 0.0f) ? 0.0f : (v > 1.0f ? 1.0f : v);  // NaN gives 0
}

uint32_t ChannelBits(uint32_t flags, int shift) {
    return (flags >> shift) & 0xfu;
}

// The factor of a channel at now: 1 keeps the start value, 0 gives the end.
float Factor(uint32_t flags, int shift, float parm, int32_t start, int32_t end) {
    // With no bits set the factor stays 1, so the start value holds for the whole life. Linear
    // falls from 1 to 0: start 1000, end 2000 and now 1250 give 0.75. An end not after the start
    // gives 0, which avoids a division by zero.
    const uint32_t bits = ChannelBits(flags, shift);
    const float now = float(fxHost.time);
    const bool linear = (bits & FX_ALPHA_LINEAR) != 0;
    float b = 1.0f;
    if (linear) {
        b = end > start ? 1.0f - (now - float(start)) / float(end - start) : 0.0f;
    }
    // FX_ALPHA_CLAMP doubles as the mask that picks the mode out of the channel bits, so the
    // linear and random bits don't disturb the switch.
    switch (bits & FX_ALPHA_CLAMP) {
        case FX_ALPHA_NONLINEAR: {
            // Holds 1 until the host time in parm, then falls to 0 at the end. Together with
            // linear the two are averaged: start 1000, parm 1500, end 2000 and now 1750 give (0.25
            // + 0.5) / 2 = 0.375.
            float f = 1.0f;
            if (now > parm) {
                f = float(end) > parm ? 1.0f - (now - parm) / (float(end) - parm) : 0.0f;
            }
            b = linear ? (b + f) * 0.5f : f;
            break;
        }
        case FX_ALPHA_WAVE:
            // The cosine swings between 1 and -1, so the factor can go negative and Mix then goes
            // past the end value. With linear set, the swing fades out over the life.
            b *= std::cos((now - float(start)) * parm);
            break;
        case FX_ALPHA_CLAMP: {
            // The reverse of nonlinear: falls from 1 at the start to 0 at parm and stays 0
            // afterwards. A parm at or before the start gives 0 at once.
            float f = 0.0f;
            if (now < parm && parm > float(start)) {
                f = (parm - now) / (parm - float(start));
            }
            b = linear ? (b + f) * 0.5f : f;
            break;
        }
        default:
            break;
    }
    return b;
}

float Mix(float b, float start, float end) {
    return (1.0f - b) * end + b * start;
}

// Parms are stored converted: a host time for nonlinear and clamp, an angular
// rate for wave.
float ConvertParm(uint32_t flags, int shift, float parm, int32_t life) {
    // Runs once, at creation, when the host time is also the start time. For nonlinear and clamp,
    // parm is a percentage of the life: time 5000, life 2000 and parm 50 give 6000. For wave, a
    // parm of 2 gives about 0.00628 radians per millisecond, one full swing a second.
    switch (ChannelBits(flags, shift) & FX_ALPHA_CLAMP) {
        case FX_ALPHA_WAVE:
            return parm * 0.0031415902f;
        case FX_ALPHA_NONLINEAR:
        case FX_ALPHA_CLAMP:
            return float(fxHost.time) + float(life) * parm * 0.01f;
        default:
            return parm;
    }
}

// The camera cull shared by the sprite family.
bool CameraCull(const CFxPrimitive &p) {
    // Screen-space primitives hold pixel positions in origin, so a test against the world camera
    // would mean nothing for them. Without a camera record nothing is culled.
    if (p.flags & FX_PLAYER_VIEW) {
        return false;
    }
    const fxCameraRecord_t *camera = fxHost.Camera();
    if (!camera) {
        return false;
    }
    vec3_t d;
    Util_VectorSub(p.origin, camera->origin, d);
    if (Util_VectorDot(d, camera->axis[0]) < 0.0f) {
        return true;
    }
    // Depth-hacked primitives are exempt from the near distance but not from the behind-the-camera
    // test above. With fx_nearCull at 0 the distance test below can't succeed.
    if (p.flags & FX_DEPTH_HACK) {
        return false;
    }
    return Util_VectorLength(d) < FX_NearCullValue();
}

bool BehindCamera(const CFxPrimitive &p) {
    const fxCameraRecord_t *camera = fxHost.Camera();
    if (!camera) {
        return false;
    }
    vec3_t d;
    Util_VectorSub(p.origin, camera->origin, d);
    return Util_VectorDot(d, camera->axis[0]) < 0.0f;
}

void SetDepthHack(CFxPrimitive &p) {
    if (p.flags & FX_DEPTH_HACK) {
        p.render.renderFlags |= RF_DEPTHHACK;
    }
}

void ColourFromBytes(const miniRefEntity_t &render, float out[4]) {
    for (int k = 0; k < 4; ++k) {
        out[k] = float(render.colourRGBA[k]) / 255.0f;
    }
}

// The address is translated anew on each use and may give null, so every caller checks the result
// before touching the record.
fxReferenceRecord_t *Reference(intptr_t address) {
    return static_cast<fxReferenceRecord_t *>(FX_ModuleRecord(address, int32_t(sizeof(fxReferenceRecord_t))));
}

}  // namespace

// [SECTION] shared machinery

int32_t CFxPrimitive::GroupKey() const {
    // The shader handle sits above two low bits, with the depth-hack setting in bit 0: shader 5
    // gives 20, or 21 with the depth hack. Bit 1 stays clear here, which leaves keys 2 and 3 to
    // emitters and lights.
    return int32_t(uint32_t(render.overrideShader) << 2) | ((flags & FX_DEPTH_HACK) ? 1 : 0);
}

fxSpawnValues_t FX_DefaultSpawnValues() {
    fxSpawnValues_t v{};
    v.sizeStart = v.sizeEnd = v.size2Start = v.size2End = v.lengthStart = v.lengthEnd = 1.0f;
    v.alphaStart = v.alphaEnd = 1.0f;
    for (int k = 0; k < 3; ++k) {
        v.rgbStart[k] = v.rgbEnd[k] = 1.0f;
    }
    v.normal[2] = 1.0f;
    v.extra = -1;
    return v;
}

// Marks the followed record as released. This also undoes Attach when FX_AddPrimitive finds no
// free group and deletes the new primitive.
CFxParticle::~CFxParticle() {
    if (fxReferenceRecord_t *record = Reference(reference)) {
        record->valid = 0;
    }
}

float CFxParticle::ChannelFactor(int shift, float parm) const {
    return Factor(flags, shift, parm, startTime, endTime);
}

// Random draws anew between 0 and the factor on each update, so the size flickers between sizeEnd
// and the value the channel would otherwise have. The other channels use the same scheme, except
// alpha, which randomizes its finished value.
void CFxParticle::UpdateSize() {
    float b = ChannelFactor(FX_SIZE_SHIFT, sizeParm);
    if (ChannelBits(flags, FX_SIZE_SHIFT) & FX_ALPHA_RANDOM) {
        b = Util_RandomFloatRange(0.0f, b);
    }
    size = Mix(b, sizeStart, sizeEnd);
    render.radius = size;
}

// Rewrites all four colour bytes from the channel, alpha included. It must run before UpdateAlpha,
// which either replaces the 255 set here or scales the fresh colours.
void CFxParticle::UpdateRgb() {
    float b = ChannelFactor(FX_RGB_SHIFT, rgbParm);
    if (ChannelBits(flags, FX_RGB_SHIFT) & FX_ALPHA_RANDOM) {
        b = Util_RandomFloatRange(0.0f, b);
    }
    for (int k = 0; k < 3; ++k) {
        render.colourRGBA[k] = uint8_t(std::lround(Clamp01(b * rgbStart[k] + (1.0f - b) * rgbEnd[k]) * 255.0f));
    }
    render.colourRGBA[3] = 255;
}

void CFxParticle::UpdateAlpha() {
    const float b = ChannelFactor(0, alphaParm);
    float a = Clamp01((1.0f - b) * alphaEnd + b * alphaStart);
    if (ChannelBits(flags, 0) & FX_ALPHA_RANDOM) {
        a = Util_RandomFloatRange(0.0f, a);
    }
    int byte = FX_ToInt(a * 255.0f);
    byte = byte < 0 ? 0 : (byte > 255 ? 255 : byte);
    // With FX_USE_ALPHA the fade goes into the alpha byte. Otherwise it darkens the colour, as
    // additive blending needs: a channel of 200 with a fade byte of 128 becomes 100. Without a
    // fresh UpdateRgb this scaling would compound from frame to frame.
    if (flags & FX_USE_ALPHA) {
        render.colourRGBA[3] = uint8_t(byte);
    } else {
        for (int k = 0; k < 3; ++k) {
            render.colourRGBA[k] = uint8_t(int(render.colourRGBA[k]) * byte / 256);
        }
    }
}

// Unlike the other channels this one accumulates, so it depends on being called once per frame. At
// 50 ms a rotationDelta of 10 turns by 5 and then decays to 9.65. A frozen frame has 0 ms and
// changes nothing.
void CFxParticle::UpdateRotation() {
    const float ms = float(fxHost.frameTime);
    render.rotation += ms * rotationDelta * 0.01f;
    rotationDelta *= 1.0f - ms * 0.0007f;
}

// Advances velocity, then position, by one frame and settles any collision. False means the
// primitive was killed by an impact or left the virtual screen.
bool CFxParticle::Move() {
    const float dt = fxHost.frameTimeSeconds;
    vec3_t next;
    for (int k = 0; k < 3; ++k) {
        velocity[k] += acceleration[k] * dt;
        next[k] = origin[k] + velocity[k] * dt;
    }
    // FX_EXPENSIVE_PHYSICS traces the whole step on every call. The cheap path looks only at the
    // contents of the end point, so a step that passes right through a thin solid isn't noticed.
    bool collide = (flags & FX_USE_PHYSICS) && !(flags & FX_PLAYER_VIEW);
    if (collide && !(flags & FX_EXPENSIVE_PHYSICS)) {
        // The cheap test first: only a point inside something solid traces.
        collide = Cvar_IntOf("RMG") == 0 &&
                  (FX_PointContents(next, FX_SKIP_WORLD_ENTITY) & FX_SOLID_MASK) != 0;
    }
    if (collide) {
        static const vec3_t point = {0.0f, 0.0f, 0.0f};
        const bool box = (flags & FX_USE_BBOX) != 0;
        collisionTrace_t trace;
        FX_Trace(&trace, origin, box ? boxMin : point, box ? boxMax : point, next, -1, FX_SOLID_MASK);
        // A primitive that starts inside a solid can't be given a sensible bounce. It stops where
        // it is and loses its physics and impact flags, so later frames don't trace again, but it
        // lives on.
        if (trace.allSolid || trace.startSolid) {
            Util_VectorClear(velocity);
            Util_VectorClear(acceleration);
            flags &= ~uint32_t(FX_USE_PHYSICS | FX_IMPACT_FX);
            return true;
        }
        if (trace.fraction < 1.0f) {
            if ((flags & FX_IMPACT_FX) && !(trace.surfaceFlags & FX_SURF_NOIMPACT)) {
                fxScheduler.PlayEffectDir(impactEffect, trace.endPos, trace.plane.normal, -1, -1);
            }
            // The impact effect has been started by now. Die skips the death effect for primitives
            // with this flag, so one hit doesn't set off both.
            if (flags & FX_IMPACT_KILLS) {
                return false;
            }
            const float *n = trace.plane.normal;
            for (int k = 0; k < 3; ++k) {
                velocity[k] += acceleration[k] * dt * trace.fraction;
            }
            // Mirrors the velocity about the surface and scales it by bounce. Velocity (100, 0,
            // -200) on a floor with normal (0, 0, 1) and bounce 0.5 becomes (50, 0, 100). Bounce
            // is then halved, so each further hit is weaker.
            const float along = 2.0f * Util_VectorDot(velocity, n);
            for (int k = 0; k < 3; ++k) {
                velocity[k] = (velocity[k] - along * n[k]) * bounce;
            }
            bounce *= 0.5f;
            // The limit is on the squared speed: below 10 units a second the primitive comes to
            // rest and stops tracing.
            if (Util_VectorLengthSquared(velocity) < 100.0f) {
                Util_VectorClear(velocity);
                Util_VectorClear(acceleration);
                flags &= ~uint32_t(FX_USE_PHYSICS | FX_IMPACT_FX);
            }
            // Placed one unit off the surface along the normal, so that the next trace doesn't
            // begin in the solid it has just hit.
            for (int k = 0; k < 3; ++k) {
                origin[k] = trace.endPos[k] + n[k];
            }
            return true;
        }
    }
    Util_VectorAssign(next, origin);
    // Screen particles live in a 640 by 480 space and end as soon as they drift out of it.
    if (flags & FX_PLAYER_VIEW) {
        return origin[0] >= 0.0f && origin[0] <= 639.0f && origin[1] >= 0.0f && origin[1] <= 479.0f;
    }
    return true;
}

// Works out the position afresh from the record and the age, rather than adding to the last
// position, so the primitive follows a moving record. Returns false once the record can't be
// reached or its valid mark is cleared.
bool CFxParticle::AttachedPosition(bool withOffset) {
    const fxReferenceRecord_t *record = Reference(reference);
    if (!record || !record->valid) {
        return false;
    }
    const float *d = record->direction;
    // The helper vector is world up, or the x axis when the direction is almost vertical. A helper
    // parallel to the direction would make the cross product zero and leave no sideways axis.
    const vec3_t w = {d[2] > 0.99f || d[2] < -0.99f ? 1.0f : 0.0f, 0.0f,
                      d[2] > 0.99f || d[2] < -0.99f ? 0.0f : 1.0f};
    vec3_t right, up;
    Util_VectorCross(d, w, right);
    Util_VectorCross(right, d, up);
    const float t = float(fxHost.time - startTime) * 0.001f;
    for (int k = 0; k < 3; ++k) {
        const float placed = withOffset ? d[k] * offset[0] + right[k] * offset[1] + up[k] * offset[2] : 0.0f;
        // Offset and velocity are read in the record's own axes as forward, right and up, not in
        // world axes.
        const float moved = d[k] * velocity[0] + right[k] * velocity[1] + up[k] * velocity[2];
        origin[k] = record->origin[k] + placed + t * moved;
    }
    // Only the vertical acceleration counts here, and it acts along world z: after half a second,
    // -100 lowers the primitive by 25 units.
    origin[2] += acceleration[2] * t * t;
    return true;
}

// Screen particles ignore their spawn origin and start at a random pixel. Creators call this after
// Fill, which would otherwise overwrite the position.
void CFxParticle::SetUp() {
    size = 0.0f;
    if (flags & FX_PLAYER_VIEW) {
        origin[0] = float(Util_RandomIntRange(0, 639));
        origin[1] = float(Util_RandomIntRange(0, 479));
    }
}

// [SECTION] particles

void CFxParticle::Die() {
    // A primitive with FX_IMPACT_KILLS never plays its death effect, even when it dies without
    // having hit something. The others play it in a random direction.
    if ((flags & FX_DEATH_FX) && !(flags & FX_IMPACT_KILLS)) {
        vec3_t direction = {Util_RandomFloatRange(-1.0f, 1.0f), Util_RandomFloatRange(-1.0f, 1.0f),
                            Util_RandomFloatRange(-1.0f, 1.0f)};
        Util_NormalizeInPlace(direction);
        fxScheduler.PlayEffectDir(deathEffect, origin, direction, -1, -1);
    }
}

bool CFxParticle::Cull() {
    return CameraCull(*this);
}

bool CFxParticle::Update() {
    return UpdateParticle(true);
}

// Attached oriented particles sit on the record's origin without the offset.
bool CFxParticle::UpdateParticle(bool withOffset) {
    // Shared by plain and oriented particles. False is the answer before the start time, when the
    // followed record is lost, or when Move ends the particle. On the frame of creation Move is
    // skipped, so the particle is first shown exactly at its spawn point.
    if (fxHost.time < startTime) {
        return false;
    }
    if (flags & FX_RELATIVE) {
        if (!AttachedPosition(withOffset)) {
            return false;
        }
    } else if (fxHost.time > startTime && !Move()) {
        return false;
    }
    // A culled particle has already moved, so it can come back into view at the right place. Size,
    // colour and alpha follow from the time and lose nothing by being skipped, while rotation,
    // which accumulates, pauses.
    culled = Cull() ? 1 : 0;
    if (culled) {
        return true;
    }
    UpdateSize();
    UpdateRgb();
    UpdateAlpha();
    UpdateRotation();
    return true;
}

void CFxParticle::Draw() {
    SetDepthHack(*this);
    if (flags & FX_PLAYER_VIEW) {
        // Screen sprites go to the scheduler's queue instead of the renderer's mini entities, with
        // the radius used for both width and height.
        float colour[4];
        ColourFromBytes(render, colour);
        fxScheduler.QueueScreenSprite(origin[0], origin[1], render.radius, render.radius, colour,
                                      render.overrideShader);
        return;
    }
    Util_VectorAssign(origin, render.origin);
    FX_AddMiniEntity(&render);
}

bool CFxOrientedParticle::Update() {
    return UpdateParticle(false);
}

// Tests only whether the origin is behind the camera, so fx_nearCull has no effect on oriented
// particles.
bool CFxOrientedParticle::Cull() {
    return BehindCamera(*this);
}

void CFxOrientedParticle::Draw() {
    SetDepthHack(*this);
    Util_VectorAssign(origin, render.origin);
    Util_VectorAssign(normal, render.axis[0]);
    FX_AddMiniEntity(&render);
}

// [SECTION] lines, electricity, tails and cylinders

bool CFxLine::Update() {
    if (fxHost.time < startTime) {
        return false;
    }
    culled = Cull() ? 1 : 0;
    if (!culled) {
        UpdateSize();
        UpdateRgb();
        UpdateAlpha();
    }
    return true;
}

void CFxLine::Draw() {
    SetDepthHack(*this);
    Util_VectorAssign(origin, render.origin);
    Util_VectorAssign(secondPoint, render.secondOrigin);
    FX_AddMiniEntity(&render);
}

// Needs startTime and endTime to be set already, which is why the creator fills them in before
// FX_AddPrimitive does.
void CFxElectricity::Initialize() {
    render.frame = int32_t(std::trunc(Util_RandomFloatRange(0.0f, 1.0f) * 1265536.0f));
    // The bolt grows until its end time.
    render.axis[0][2] = float(endTime + fxHost.time - startTime);
    if (flags & FX_DEPTH_HACK) {
        render.renderFlags |= RF_DEPTHHACK;
    }
    // For a bolt the physics, model and box flags choose its look, forked, tapered or growing,
    // instead of their usual meaning.
    if (flags & FX_USE_PHYSICS) {
        render.renderFlags |= RF_FORKED;
    }
    if (flags & FX_USE_MODEL) {
        render.renderFlags |= RF_TAPERED;
    }
    if (flags & FX_USE_BBOX) {
        render.renderFlags |= RF_GROW;
    }
}

void CFxElectricity::Draw() {
    Util_VectorAssign(origin, render.origin);
    Util_VectorAssign(secondPoint, render.secondOrigin);
    // The first axis carries no direction for a bolt but three plain values: the chaos, the life
    // in milliseconds, and the end time stored by Initialize.
    render.axis[0][0] = chaos;
    render.axis[0][1] = float(endTime - startTime);
    FX_AddMiniEntity(&render);
}

void CFxTail::UpdateLength() {
    float b = ChannelFactor(FX_LENGTH_SHIFT, lengthParm);
    if (ChannelBits(flags, FX_LENGTH_SHIFT) & FX_ALPHA_RANDOM) {
        b = Util_RandomFloatRange(0.0f, b);
    }
    length = Mix(b, lengthStart, lengthEnd);
}

bool CFxTail::Update() {
    if (fxHost.time < startTime) {
        return false;
    }
    if (flags & FX_RELATIVE) {
        Util_VectorAssign(origin, previousOrigin);
        if (!AttachedPosition(false)) {
            return false;
        }
    } else {
        // While frozen, Move adds nothing. Copying origin here as well would make both points
        // equal and lose the direction of the tail, so the last previous point is kept.
        if (FX_FreezeValue() == 0) {
            Util_VectorAssign(origin, previousOrigin);
        }
        if (fxHost.time > startTime && !Move()) {
            return false;
        }
    }
    culled = Cull() ? 1 : 0;
    if (culled) {
        return true;
    }
    UpdateSize();
    UpdateLength();
    UpdateRgb();
    UpdateAlpha();
    // The tail points back along the last step. A move from (0, 0, 0) to (10, 0, 0) with length 30
    // puts the second end at (-20, 0, 0), however short the step was.
    vec3_t back;
    Util_VectorSub(previousOrigin, origin, back);
    Util_NormalizeInPlace(back);
    Util_VectorAddScaled(origin, length, back, render.secondOrigin);
    return true;
}

void CFxTail::Draw() {
    SetDepthHack(*this);
    Util_VectorAssign(origin, render.origin);
    FX_AddMiniEntity(&render);
}

// The cylinder stays in place and only its channels change: size drives the near radius, size2 the
// far one and length the distance between them. Each random channel makes its own draw.
bool CFxCylinder::Update() {
    if (fxHost.time < startTime) {
        return false;
    }
    culled = Cull() ? 1 : 0;
    if (culled) {
        return true;
    }
    UpdateSize();
    float b = ChannelFactor(FX_SIZE2_SHIFT, size2Parm);
    if (ChannelBits(flags, FX_SIZE2_SHIFT) & FX_ALPHA_RANDOM) {
        b = Util_RandomFloatRange(0.0f, b);
    }
    render.rotation = Mix(b, size2Start, size2End);  // the far end's radius
    b = ChannelFactor(FX_LENGTH_SHIFT, lengthParm);
    if (ChannelBits(flags, FX_LENGTH_SHIFT) & FX_ALPHA_RANDOM) {
        b = Util_RandomFloatRange(0.0f, b);
    }
    length = Mix(b, lengthStart, lengthEnd);
    UpdateRgb();
    UpdateAlpha();
    return true;
}

void CFxCylinder::Draw() {
    SetDepthHack(*this);
    Util_VectorAssign(origin, render.origin);
    // The first axis is the spawn normal, stored once by the creator, so only the length moves the
    // far end.
    Util_VectorAddScaled(origin, length, render.axis[0], render.secondOrigin);
    FX_AddMiniEntity(&render);
}

// [SECTION] emitters

int32_t CFxEmitter::GroupKey() const {
    // Emitters aren't grouped by shader. Keys 2 and 3 can't collide with a shader key, which
    // always has bit 1 clear.
    return 2 | ((flags & FX_DEPTH_HACK) ? 1 : 0);
}

bool CFxEmitter::Update() {
    if (fxHost.time < startTime) {
        return false;
    }
    // Draw lays the emitted effects along the path from these saved values, so they must be taken
    // before anything below changes origin or velocity.
    Util_VectorAssign(origin, previousOrigin);
    Util_VectorAssign(velocity, previousVelocity);
    if ((flags & FX_RELATIVE) && !AttachedPosition(false)) {
        return false;
    }
    if (fxHost.time > startTime && !Move()) {
        return false;
    }
    const bool moved = !Util_VectorEqual(origin, previousOrigin);
    // Spin dies down quickly at rest: a delta of 10 becomes 7, then 4.9 on the next frame without
    // movement.
    if (!moved) {
        Util_VectorScaled(angleDelta, 0.7f, angleDelta);
    }
    if (flags & FX_PLAYER_VIEW) {  // paper motion
        const float ms = float(fxHost.frameTime);
        // The damping is tuned to a 20 ms frame: up to 20 ms c is 1, and at 40 ms it is 0.5.
        // Longer frames thus get a stronger push along the axes (factor 4 instead of 2) and keep
        // less of the old velocity (0.552 instead of 0.92). The axes read here are still those of
        // the previous frame.
        float c = ms > 0.0f ? 20.0f / ms : 1.0f;
        c = c > 1.0f ? 1.0f : c;
        if (moved) {
            for (int k = 0; k < 3; ++k) {
                velocity[k] = (render.axis[0][k] + render.axis[1][k]) * (1.5f - c) * 4.0f +
                              velocity[k] * (0.8f * c + 0.2f) * 0.92f;
            }
        }
        const float spin = (0.4f * c + 0.6f) * 0.97f;
        // Only the first and third angles are drawn back towards 0; the second keeps turning
        // freely.
        angles[0] *= spin;
        angles[2] *= spin;
        Util_VectorScaled(angleDelta, (0.1f * c + 0.9f) * 0.96f, angleDelta);
    }
    culled = 0;
    Util_VectorAddScaled(angles, float(fxHost.frameTime) * 0.01f, angleDelta, angles);
    // Rebuilt from the angles on every update because Draw scales these axes in place; otherwise
    // the size would be applied again each frame.
    Util_AxesFromAngles(angles, render.axis);
    UpdateSize();
    return true;
}

void CFxEmitter::Draw() {
    if (flags & FX_USE_MODEL) {
        Util_VectorAssign(origin, render.origin);
        for (int i = 0; i < 3; ++i) {
            Util_VectorScaled(render.axis[i], size, render.axis[i]);
        }
        render.scaledAxes = 1;
        // A model is a full entity: the group the draw group opened is closed first.
        FX_AddMiniEntity(nullptr);
        FX_AddMiniEntity(&render);
    }
    if (!(flags & FX_EMIT_FX)) {
        return;
    }
    const int32_t now = fxHost.time;
    // Distances are compared squared, so the limit is squared too. Density 8 with variance 2 asks
    // for a gap of 6 to 10 units, a limit between 36 and 100. A new gap is drawn after every
    // emission, which keeps the spacing uneven.
    auto threshold = [this] {
        const float d = density + Util_RandomFloatRange(-variance, variance);
        return d * d;
    };
    float limit = threshold();
    int32_t tau = lastEmitTime;
    if (now < tau) {
        return;
    }
    // After a long pause only the last moments are walked, not every step
    // of the gap.
    if (tau < now - 200) {
        tau = now - 200;
    }
    float e = 0.0f;
    vec3_t axis[3];
    // A separate set of axes, since render.axis may have been scaled by the model size above and
    // the emitted effect needs unscaled ones.
    Util_AxesFromAngles(angles, axis);
    // Walks forward in 12 ms steps and plays the effect wherever the predicted point is far enough
    // from the last one. Last emission 1000 and now 1024 give three passes, at 1000, 1012 and
    // 1024. The body runs at least once.
    do {
        e += 12.0f;
        const float t = e * 0.001f;
        vec3_t v, p;
        for (int k = 0; k < 3; ++k) {
            v[k] = previousVelocity[k] + acceleration[k] * t;
            p[k] = previousOrigin[k] + (t * t * 0.5f + t) * v[k];
        }
        if (Util_VectorDistanceSquared(previousOrigin, p) >= limit) {
            fxScheduler.PlayEffect(emitEffect, p, axis, -1, -1, -1, -1, -1);
            // The emitted point becomes the new start of the walk, so distance and step time are
            // both measured from it. lastEmitTime changes only here, so time without an emission
            // carries over to the next frame, up to the 200 ms limit.
            Util_VectorAssign(p, previousOrigin);
            Util_VectorAssign(v, previousVelocity);
            lastEmitTime = tau;
            e = 0.0f;
            limit = threshold();
        }
        tau += 12;
    } while (now >= tau);
}

// [SECTION] lights, polygons and flashes

int32_t CFxLight::GroupKey() const {
    // Lights have no shader to group by and share keys 2 and 3 with emitters.
    return 2 | ((flags & FX_DEPTH_HACK) ? 1 : 0);
}

// A light stays at its spawn origin. Its size channel gives the intensity, and its colours stay
// unclamped floats, unlike the byte colours of the sprite family.
bool CFxLight::Update() {
    if (fxHost.time < startTime) {
        return false;
    }
    culled = 0;
    float b = Factor(flags, FX_SIZE_SHIFT, sizeParm, startTime, endTime);
    if (ChannelBits(flags, FX_SIZE_SHIFT) & FX_ALPHA_RANDOM) {
        b = Util_RandomFloatRange(0.0f, b);
    }
    intensity = Mix(b, sizeStart, sizeEnd);
    b = Factor(flags, FX_RGB_SHIFT, rgbParm, startTime, endTime);
    if (ChannelBits(flags, FX_RGB_SHIFT) & FX_ALPHA_RANDOM) {
        b = Util_RandomFloatRange(0.0f, b);
    }
    for (int k = 0; k < 3; ++k) {
        colour[k] = b * rgbStart[k] + (1.0f - b) * rgbEnd[k];
    }
    return true;
}

void CFxLight::Draw() {
    const rendererExports_t *re = FX_Renderer();
    if (re && re->AddSceneLight) {
        re->AddSceneLight(origin, intensity, colour[0], colour[1], colour[2]);
    }
}

// Builds the turn for one frame, not an absolute orientation; Update applies it to the vertices
// again and again. Rates count per 100 ms in degrees: a rate of 90 at 50 ms turns by 45 degrees.
// Only the first two rates are used.
void CFxPoly::BuildMatrix(int32_t frameTime) {
    const float f = float(frameTime);
    const float a1 = f * rotationRates[1] * 0.01f * 3.1415927f * 0.0055555557f;
    const float a2 = f * rotationRates[0] * 0.01f * 3.1415927f * 0.0055555557f;
    const float s1 = std::sin(a1), c1 = std::cos(a1), s2 = std::sin(a2), c2 = std::cos(a2);
    Util_VectorSet(rotation[0], c1, s1 * c2, s1 * s2);
    Util_VectorSet(rotation[1], -s1, c1 * c2, c1 * s2);
    Util_VectorSet(rotation[2], 0.0f, -s2, c2);
    matrixFrameTime = frameTime;
}

void CFxPoly::SetUpPoly() {
    // Moves origin to the centre of the points and makes the vertices relative to it, so the
    // polygon moves and culls as one point and turns about its middle. Corners (0,0,0), (10,0,0),
    // (10,10,0) and (0,10,0) give centre (5,5,0) and a first vertex of (-5,-5,0).
    if (vertexCount >= 3) {
        vec3_t centre = {0.0f, 0.0f, 0.0f};
        for (int i = 0; i < vertexCount; ++i) {
            Util_VectorSum(centre, vertices[i], centre);
        }
        Util_VectorScaled(centre, 1.0f / float(vertexCount), centre);
        Util_VectorAssign(centre, origin);
        for (int i = 0; i < vertexCount; ++i) {
            Util_VectorSub(vertices[i], centre, vertices[i]);
        }
    }
    BuildMatrix(fxHost.frameTime);
}

bool CFxPoly::Update() {
    if (fxHost.time < startTime) {
        return false;
    }
    // Until rotationStartTime has passed the polygon neither moves nor turns.
    if (fxHost.time > rotationStartTime) {
        vec3_t before;
        Util_VectorAssign(origin, before);
        if (fxHost.time > startTime && !Move()) {
            return false;
        }
        // A polygon that has come to rest stops turning too, because the vertices are rotated only
        // when origin has changed.
        if (!Util_VectorEqual(before, origin)) {
            // The matrix is reused while the frame time stays within a tenth of the one it was
            // built for. A matrix for 20 ms serves 18 to 22 ms, while 23 ms rebuilds it.
            if (std::fabs(float(fxHost.frameTime - matrixFrameTime)) > float(matrixFrameTime) * 0.1f) {
                BuildMatrix(fxHost.frameTime);
            }
            for (int i = 0; i < vertexCount; ++i) {
                vec3_t turned;
                Util_RotateByMatrix(vertices[i], rotation, turned);
                Util_VectorAssign(turned, vertices[i]);
            }
        }
    }
    culled = Cull() ? 1 : 0;
    if (!culled) {
        UpdateRgb();
        UpdateAlpha();
    }
    return true;
}

bool CFxPoly::Cull() {
    const fxCameraRecord_t *camera = fxHost.Camera();
    if (!camera) {
        return false;
    }
    vec3_t d;
    Util_VectorSub(origin, camera->origin, d);
    if (Util_VectorDot(d, camera->axis[0]) < 0.0f) {
        return true;
    }
    const float near = FX_NearCullValue();
    return near * near > Util_VectorLengthSquared(d);
}

void CFxPoly::Draw() {
    // The array holds the largest polygon the creator lets through, so vertexCount needs no check
    // here. All vertices share one colour.
    polyVertex_t verts[FX_POLY_MAX_VERTICES];
    for (int i = 0; i < vertexCount; ++i) {
        Util_VectorSum(origin, vertices[i], verts[i].xyz);
        verts[i].st[0] = texCoords[i][0];
        verts[i].st[1] = texCoords[i][1];
        memcpy(verts[i].modulate, render.colourRGBA, 4);
    }
    const rendererExports_t *re = FX_Renderer();
    if (re && re->AddPolyToScene) {
        re->AddPolyToScene(render.overrideShader, vertexCount, verts, 1);
    }
}

// Maps a world point to the 640 by 480 screen, with its centre at 320, 240. With both view angles
// at 90 and a depth of 100, a point 50 right and 50 up lands at 480, 120. On false, as for a point
// behind the eye, screenX and screenY keep their old values.
bool CFxFlash::Project(const vec3_t point) {
    const fxCameraRecord_t *camera = fxHost.Camera();
    if (!camera) {
        return false;
    }
    vec3_t forward, right, up, v;
    Util_AnglesToDirections(camera->viewAngles, forward, right, up);
    Util_VectorSub(point, camera->origin, v);
    const float h = Util_VectorDot(v, forward);
    if (h < 0.01f || camera->fovX == 0.0f || camera->fovY == 0.0f) {
        return false;
    }
    screenX = 90.0f / camera->fovX * (320.0f / h) * Util_VectorDot(v, right) + 320.0f;
    screenY = 240.0f - Util_VectorDot(v, up) * 90.0f / camera->fovY * (240.0f / h);
    return true;
}

// Brightness, and the screen position of a screen flash, are worked out once at spawn, so later
// camera turns don't change them. Without a camera the spawn colours stay as they are.
void CFxFlash::SetUpFlash() {
    const fxCameraRecord_t *camera = fxHost.Camera();
    if (!camera) {
        return;
    }
    vec3_t v;
    Util_VectorSub(origin, camera->origin, v);
    const float dist = Util_NormalizeInPlace(v);
    float k = 0.0f;
    if (dist <= 900.0f) {
        // The cosine of the angle off the view direction. More than 60 degrees off, a flash beyond
        // 100 units goes black, while a nearer one still shows at k + 1.1. Beyond 900 units k
        // stays 0.
        k = Util_VectorDot(v, camera->axis[0]);
        if (k < 0.5f) {
            k = dist > 100.0f ? 0.0f : k + 1.1f;
        }
    }
    // Falls from 1 at the camera to 0 at 900 units: at 450 units it is 0.75, which dims a flash
    // straight ahead to three quarters.
    const float e = 1.0f - dist * dist * 0.0000012345679f;
    for (int c = 0; c < 3; ++c) {
        rgbStart[c] *= k * e;
        rgbEnd[c] *= k * e;
    }
    if (flags & FX_PLAYER_VIEW) {
        Project(origin);
        if (dist > 100.0f && dist < 900.0f) {
            sizeFactor = e;
        }
    }
}

bool CFxFlash::Update() {
    // A localized flash keeps a world origin: the screen-bounds test of
    // screen-space particles does not apply to it.
    const uint32_t screenBit = flags & FX_PLAYER_VIEW;
    flags &= ~uint32_t(FX_PLAYER_VIEW);
    const bool moved = Move();
    // Only this one bit is put back, not a saved copy of all the flags, because Move may have
    // cleared the physics and impact flags. It must be back before Draw picks its path.
    flags |= screenBit;
    if (!moved) {
        return false;
    }
    UpdateSize();
    // UpdateSize has just set the radius afresh, so the factor is applied once per frame and
    // doesn't build up.
    render.radius *= sizeFactor;
    UpdateRgb();
    UpdateAlpha();
    culled = 0;
    return true;
}

void CFxFlash::Draw() {
    if (flags & FX_PLAYER_VIEW) {
        float colour[4];
        ColourFromBytes(render, colour);
        fxScheduler.QueueScreenSprite(screenX, screenY, render.radius, render.radius, colour,
                                      render.overrideShader);
        return;
    }
    const fxCameraRecord_t *camera = fxHost.Camera();
    if (!camera) {
        return;
    }
    // A flash that isn't drawn on the screen is pinned 12 units in front of the camera at a fixed
    // radius of 11, so it covers much of the view wherever its origin is. The size channel has no
    // effect on this path.
    Util_VectorAddScaled(camera->origin, 12.0f, camera->axis[0], render.origin);
    render.radius = 11.0f;
    FX_AddMiniEntity(&render);
}

// [SECTION] creators

namespace {

// The values every member of the sprite family takes from a spawn.
void Fill(CFxParticle *p, const fxSpawnValues_t &v, int32_t reType) {
    // The parms are converted against the current host time, so this must run in the frame the
    // primitive is added. It overwrites origin and flags, so Attach and SetUp have to come after
    // it.
    Util_VectorAssign(v.origin, p->origin);
    Util_VectorAssign(v.velocity, p->velocity);
    Util_VectorAssign(v.acceleration, p->acceleration);
    p->sizeStart = v.sizeStart;
    p->sizeEnd = v.sizeEnd;
    p->sizeParm = ConvertParm(v.flags, FX_SIZE_SHIFT, v.sizeParm, v.life);
    p->alphaStart = v.alphaStart;
    p->alphaEnd = v.alphaEnd;
    p->alphaParm = ConvertParm(v.flags, 0, v.alphaParm, v.life);
    Util_VectorAssign(v.rgbStart, p->rgbStart);
    Util_VectorAssign(v.rgbEnd, p->rgbEnd);
    p->rgbParm = ConvertParm(v.flags, FX_RGB_SHIFT, v.rgbParm, v.life);
    p->rotationDelta = v.rotationDelta;
    p->render.rotation = v.rotation;
    Util_VectorAssign(v.boxMin, p->boxMin);
    Util_VectorAssign(v.boxMax, p->boxMax);
    p->bounce = v.bounce;
    p->deathEffect = v.deathEffect;
    p->impactEffect = v.impactEffect;
    p->flags = v.flags;
    p->materialImpact = v.materialImpact;
    p->extra = v.extra;
    p->render.reType = reType;
    p->render.overrideShader = v.shader;
    p->render.colourRGBA[0] = p->render.colourRGBA[1] = p->render.colourRGBA[2] = p->render.colourRGBA[3] = 255;
    // Set from the start: the group entity takes the first member's render
    // flags before that member is drawn.
    SetDepthHack(*p);
}

bool CanCreate() {
    // Nothing is made in a frame without time, as while frozen. Checking that first also avoids
    // the warning about a full pool in such frames.
    return fxHost.frameTime > 0 && FX_RoomForPrimitive();
}

template <typename T>
T *Finish(T *p, int32_t life) {
    // When no group is free the primitive has been deleted already, so p must not be touched and
    // the caller gets null.
    return FX_AddPrimitive(p, life) ? p : nullptr;
}

// Call after Fill, which sets the flags and origin changed here. The record is marked valid
// because AttachedPosition refuses one that isn't.
void Attach(CFxParticle *p, intptr_t reference) {
    p->reference = reference;
    p->flags |= FX_RELATIVE;
    Util_VectorClear(p->origin);
    if (fxReferenceRecord_t *record = Reference(reference)) {
        record->valid = 1;
    }
}

}  // namespace

CFxParticle *FX_CreateParticle(const fxSpawnValues_t &v) {
    if (!CanCreate()) {
        return nullptr;
    }
    auto *p = new CFxParticle;
    Fill(p, v, RT_SPRITE);
    p->SetUp();
    return Finish(p, v.life);
}

CFxParticle *FX_CreateAttachedParticle(intptr_t reference, const fxSpawnValues_t &v) {
    if (!CanCreate()) {
        return nullptr;
    }
    auto *p = new CFxParticle;
    Fill(p, v, RT_SPRITE);
    Attach(p, reference);
    // Attach has cleared origin, so the spawn origin is taken from v and kept as an offset in the
    // record's axes.
    Util_VectorAssign(v.origin, p->offset);
    p->SetUp();
    return Finish(p, v.life);
}

CFxOrientedParticle *FX_CreateOrientedParticle(const fxSpawnValues_t &v) {
    if (!CanCreate()) {
        return nullptr;
    }
    auto *p = new CFxOrientedParticle;
    Fill(p, v, RT_ORIENTED_QUAD);
    Util_VectorAssign(v.normal, p->normal);
    return Finish(p, v.life);
}

CFxOrientedParticle *FX_CreateAttachedOrientedParticle(intptr_t reference, const fxSpawnValues_t &v) {
    if (!CanCreate()) {
        return nullptr;
    }
    auto *p = new CFxOrientedParticle;
    Fill(p, v, RT_ORIENTED_QUAD);
    Attach(p, reference);
    // The direction is copied once, so the quad follows the record's position later but not its
    // turning. Without a record the normal keeps its default.
    if (const fxReferenceRecord_t *record = Reference(reference)) {
        Util_VectorAssign(record->direction, p->normal);
    }
    return Finish(p, v.life);
}

CFxLine *FX_CreateLine(const fxSpawnValues_t &v) {
    if (!CanCreate()) {
        return nullptr;
    }
    auto *p = new CFxLine;
    Fill(p, v, RT_LINE);
    Util_VectorAssign(v.secondPoint, p->secondPoint);
    p->render.texCoordShift[0] = p->render.texCoordShift[1] = 1.0f;
    return Finish(p, v.life);
}

CFxElectricity *FX_CreateElectricity(const fxSpawnValues_t &v) {
    if (!CanCreate()) {
        return nullptr;
    }
    auto *p = new CFxElectricity;
    Fill(p, v, RT_ELECTRICITY);
    Util_VectorAssign(v.secondPoint, p->secondPoint);
    // Bolts don't bounce, so the spawn's bounce value carries the chaos.
    p->chaos = v.bounce;
    p->render.texCoordShift[0] = p->render.texCoordShift[1] = 1.0f;
    // The times come first: the bolt's growth is read from its end time.
    p->startTime = fxHost.time;
    p->endTime = fxHost.time + v.life;
    p->Initialize();
    return Finish(p, v.life);
}

CFxTail *FX_CreateTail(const fxSpawnValues_t &v) {
    if (!CanCreate()) {
        return nullptr;
    }
    auto *p = new CFxTail;
    Fill(p, v, RT_LINE);
    p->lengthStart = v.lengthStart;
    p->lengthEnd = v.lengthEnd;
    p->lengthParm = ConvertParm(v.flags, FX_LENGTH_SHIFT, v.lengthParm, v.life);
    Util_VectorAssign(v.origin, p->previousOrigin);
    p->render.texCoordShift[0] = p->render.texCoordShift[1] = 1.0f;
    return Finish(p, v.life);
}

CFxTail *FX_CreateAttachedTail(intptr_t reference, const fxSpawnValues_t &v) {
    if (!CanCreate()) {
        return nullptr;
    }
    auto *p = new CFxTail;
    Fill(p, v, RT_LINE);
    Attach(p, reference);
    p->lengthStart = v.lengthStart;
    p->lengthEnd = v.lengthEnd;
    p->lengthParm = ConvertParm(v.flags, FX_LENGTH_SHIFT, v.lengthParm, v.life);
    p->render.texCoordShift[0] = p->render.texCoordShift[1] = 1.0f;
    return Finish(p, v.life);
}

CFxCylinder *FX_CreateCylinder(const fxSpawnValues_t &v) {
    if (!CanCreate()) {
        return nullptr;
    }
    auto *p = new CFxCylinder;
    Fill(p, v, RT_CYLINDER);
    p->size2Start = v.size2Start;
    p->size2End = v.size2End;
    p->size2Parm = ConvertParm(v.flags, FX_SIZE2_SHIFT, v.size2Parm, v.life);
    p->lengthStart = v.lengthStart;
    p->lengthEnd = v.lengthEnd;
    p->lengthParm = ConvertParm(v.flags, FX_LENGTH_SHIFT, v.lengthParm, v.life);
    Util_VectorAssign(v.normal, p->render.axis[0]);
    return Finish(p, v.life);
}

namespace {

CFxEmitter *NewEmitter(const fxSpawnValues_t &v) {
    auto *p = new CFxEmitter;
    Fill(p, v, RT_MODEL);
    // For emitters the spawn's shader field holds a model handle. It is moved to modelHandle, and
    // the override that Fill stored is cleared.
    p->render.overrideShader = 0;
    p->render.modelHandle = v.shader;
    Util_VectorAssign(v.angles, p->angles);
    Util_VectorAssign(v.angleDelta, p->angleDelta);
    p->emitEffect = v.emitEffect;
    p->density = v.density;
    p->variance = v.variance;
    Util_VectorAssign(p->origin, p->spawnOrigin);
    Util_VectorAssign(p->origin, p->previousOrigin);
    Util_VectorAssign(p->velocity, p->previousVelocity);
    // Emission counts from now, so the first walk in Draw doesn't reach back before the spawn.
    p->lastEmitTime = fxHost.time;
    return p;
}

}  // namespace

CFxEmitter *FX_CreateEmitter(const fxSpawnValues_t &v) {
    if (!CanCreate()) {
        return nullptr;
    }
    return Finish(NewEmitter(v), v.life);
}

CFxEmitter *FX_CreateAttachedEmitter(intptr_t reference, const fxSpawnValues_t &v) {
    if (!CanCreate()) {
        return nullptr;
    }
    CFxEmitter *p = NewEmitter(v);
    Attach(p, reference);
    return Finish(p, v.life);
}

CFxLight *FX_CreateLight(const fxSpawnValues_t &v) {
    if (!CanCreate()) {
        return nullptr;
    }
    // Fill isn't used, since a light takes no motion, shader or alpha values; the channels it does
    // have are converted the same way.
    auto *p = new CFxLight;
    Util_VectorAssign(v.origin, p->origin);
    p->sizeStart = v.sizeStart;
    p->sizeEnd = v.sizeEnd;
    p->sizeParm = ConvertParm(v.flags, FX_SIZE_SHIFT, v.sizeParm, v.life);
    Util_VectorAssign(v.rgbStart, p->rgbStart);
    Util_VectorAssign(v.rgbEnd, p->rgbEnd);
    p->rgbParm = ConvertParm(v.flags, FX_RGB_SHIFT, v.rgbParm, v.life);
    p->flags = v.flags;
    p->materialImpact = v.materialImpact;
    p->extra = v.extra;
    return Finish(p, v.life);
}

CFxPoly *FX_CreatePoly(const vec3_t *points, const float (*texCoords)[2], int32_t count, const fxSpawnValues_t &v,
                       const vec3_t rotationRates, int32_t rotationStart) {
    // The upper limit protects the fixed vertex arrays here and in Draw. Bad input is turned away
    // before CanCreate, so it can't cause a pool warning.
    if (!points || count < 3 || count > FX_POLY_MAX_VERTICES || !CanCreate()) {
        return nullptr;
    }
    auto *p = new CFxPoly;
    Fill(p, v, RT_SPRITE);
    p->vertexCount = count;
    for (int i = 0; i < count; ++i) {
        Util_VectorAssign(points[i], p->vertices[i]);
        if (texCoords) {
            p->texCoords[i][0] = texCoords[i][0];
            p->texCoords[i][1] = texCoords[i][1];
        }
    }
    if (rotationRates) {
        Util_VectorAssign(rotationRates, p->rotationRates);
    }
    // An absolute host time, not a delay from the spawn.
    p->rotationStartTime = rotationStart;
    // Needs the vertices and rates in place, since it centres the former and builds the first
    // matrix from the latter.
    p->SetUpPoly();
    return Finish(p, v.life);
}

CFxFlash *FX_CreateFlash(const fxSpawnValues_t &v) {
    if (!CanCreate()) {
        return nullptr;
    }
    auto *p = new CFxFlash;
    Fill(p, v, RT_SPRITE);
    Util_VectorClear(p->velocity);
    Util_VectorClear(p->acceleration);
    // The default comes before SetUpFlash, which replaces it only for screen flashes between 100
    // and 900 units away.
    p->sizeFactor = 1.0f;
    p->SetUpFlash();
    return Finish(p, v.life);
}
