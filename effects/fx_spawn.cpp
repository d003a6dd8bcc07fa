// Spawning: one primitive template to one live primitive (or a sound, a
// decal, a camera shake or a nested play), every value drawn from the
// template's ranges.
#include "effects/fx_groups.h"
#include "effects/fx_host.h"
#include "effects/fx_primitives.h"
#include "effects/fx_scheduler.h"
#include "effects/fx_services.h"
#include "sound/snd_public.h"

#include <cmath>

namespace {

// Rolls the values of one spawn into an fxSpawnValues_t and passes it to the creator that fits the
// template's type. SpawnPrimitive works in a fixed order, because the offset, motion and second
// point are built on the axis and origin that earlier steps leave. SpawnAttachedPrimitives keeps
// its draws unturned, marks them relative and hands the reference on. The order of the random
// draws matters too: moving or dropping one changes the values that later draws receive. Both
// methods end by reporting a copy's template as spawned, after which it may be gone.
int32_t Pick(const std::vector<int32_t> &list) {
    if (list.empty()) {
        return 0;
    }
    return list[size_t(Util_RandomIntRange(0, int(list.size()) - 1))];
}

// An offset from vector ranges: world components, or along the axis with a
// fresh draw for every term.
void DrawOffset(const fxVectorRange_t &range, bool world, const vec3_t axis[3], vec3_t out) {
    if (world) {
        for (int k = 0; k < 3; ++k) {
            out[k] = FX_RangeDraw(range.axis[k]);
        }
        return;
    }
    // Each world component makes its own three draws. With ranges fixed at 10, 0, 0 and axis[0] =
    // (0, 1, 0) the offset is (0, 10, 0). With a range of 0 to 10 and a diagonal axis[0], x and y
    // get different draws, so the offset need not lie on that axis.
    for (int k = 0; k < 3; ++k) {
        out[k] = FX_RangeDraw(range.axis[0]) * axis[0][k] + FX_RangeDraw(range.axis[1]) * axis[1][k] +
                 FX_RangeDraw(range.axis[2]) * axis[2][k];
    }
}

void DrawColours(const CPrimitiveTemplate &t, vec3_t start, vec3_t end) {
    if (t.spawnFlags & FX_RGB_COMPONENT_INTERPOLATION) {
        // One fraction serves all six components, so each colour stays on the straight line
        // between its two limits. With f = 0.5, red 0 to 1 and green 0.5 to 1 give 0.5 and 0.75.
        // Without the flag the components vary independently.
        const float f = Util_RandomFloatRange(0.0f, 1.0f);
        auto one = [f](const fxRange_t &r) { return r.min != r.max ? r.min + f * (r.max - r.min) : r.min; };
        for (int k = 0; k < 3; ++k) {
            start[k] = one(t.rgbStart.axis[k]);
            end[k] = one(t.rgbEnd.axis[k]);
        }
        return;
    }
    for (int k = 0; k < 3; ++k) {
        start[k] = FX_RangeDraw(t.rgbStart.axis[k]);
    }
    for (int k = 0; k < 3; ++k) {
        end[k] = FX_RangeDraw(t.rgbEnd.axis[k]);
    }
}

int32_t DrawLife(const CPrimitiveTemplate &t) {
    return FX_ToInt(FX_RangeDraw(t.life));
}

// What the live kinds take from their template beyond place, motion and
// colours: the channels, rotation, collision, effects, the emitter's values,
// life and shader (or model). A kind leaves alone what it has no use for.
void DrawKindValues(const CPrimitiveTemplate &t, fxSpawnValues_t *v) {
    v->sizeStart = FX_RangeDraw(t.sizeStart);
    v->sizeEnd = FX_RangeDraw(t.sizeEnd);
    v->sizeParm = FX_RangeDraw(t.sizeParm);
    v->alphaStart = FX_RangeDraw(t.alphaStart);
    v->alphaEnd = FX_RangeDraw(t.alphaEnd);
    v->alphaParm = FX_RangeDraw(t.alphaParm);
    v->rgbParm = FX_RangeDraw(t.rgbParm);
    v->size2Start = FX_RangeDraw(t.size2Start);
    v->size2End = FX_RangeDraw(t.size2End);
    v->size2Parm = FX_RangeDraw(t.size2Parm);
    v->lengthStart = FX_RangeDraw(t.lengthStart);
    v->lengthEnd = FX_RangeDraw(t.lengthEnd);
    v->lengthParm = FX_RangeDraw(t.lengthParm);
    v->rotation = FX_RangeDraw(t.rotation);
    v->rotationDelta = FX_RangeDraw(t.rotationDelta);
    Util_VectorAssign(t.boxMin, v->boxMin);
    Util_VectorAssign(t.boxMax, v->boxMax);
    v->bounce = FX_RangeDraw(t.bounce);  // also the bolt's chaos
    // An empty list yields 0, which is the id of no effect, since slot 0 of the table is never
    // used.
    v->deathEffect = Pick(t.deathEffects);
    v->impactEffect = Pick(t.impactEffects);
    for (int k = 0; k < 3; ++k) {
        v->angles[k] = FX_RangeDraw(t.angles.axis[k]);
    }
    for (int k = 0; k < 3; ++k) {
        v->angleDelta[k] = FX_RangeDraw(t.angleDelta.axis[k]);
    }
    v->emitEffect = Pick(t.emitEffects);
    v->density = FX_RangeDraw(t.density);
    v->variance = FX_RangeDraw(t.variance);
    v->life = DrawLife(t);
    v->shader = Pick(t.media);
}

}  // namespace

void CFxScheduler::SpawnPrimitive(CPrimitiveTemplate *primitive, const vec3_t position, const vec3_t axisIn[3],
                                  int32_t elapsed, int32_t extra) {
    const CPrimitiveTemplate &t = *primitive;
    const uint32_t sf = t.spawnFlags;

    // 1. Axis.
    vec3_t axis[3];
    // Steps 1 and 3 may change the axis, so they work on a copy and the caller's stays as it was.
    for (int i = 0; i < 3; ++i) {
        Util_VectorAssign(axisIn[i], axis[i]);
    }
    if (sf & FX_RAND_ROT_AROUND_FWD) {
        vec3_t turned;
        // The forward axis is the pivot and keeps its direction. Only axis[1] is turned; axis[2]
        // is then rebuilt from the other two so that it stays perpendicular to both.
        Util_RotateAboutAxis(turned, axis[0], axis[1], Util_RandomFloatRange(0.0f, 360.0f));
        Util_VectorAssign(turned, axis[1]);
        Util_VectorCross(axis[0], axis[1], axis[2]);
    }

    // 2. Position.
    fxSpawnValues_t v = FX_DefaultSpawnValues();
    vec3_t offset;
    // The axis has already been turned here, so a random roll also swings an offset that is
    // measured along the axis.
    DrawOffset(t.origin, (sf & FX_CHEAP_ORG_CALC) != 0, axis, offset);
    Util_VectorSum(position, offset, v.origin);

    // 3. Sphere or cylinder.
    if (sf & FX_ORG_ON_SPHERE) {
        // The angle a runs around world z and b runs down from the pole, whatever the effect's own
        // axis is. With radius 10 and height 4, b = 0 gives (0, 0, 4), while a = 0 and b = 90
        // degrees give (0, 10, 0).
        const float a = (Util_RandomFloatRange(0.0f, 360.0f) * float(M_PI / 180.0));
        const float b = (Util_RandomFloatRange(0.0f, 180.0f) * float(M_PI / 180.0));
        const float r = FX_RangeDraw(t.radius);
        const float h = FX_RangeDraw(t.height);
        const vec3_t s = {std::sin(a) * r * std::sin(b), std::cos(a) * r * std::sin(b), std::cos(b) * h};
        Util_VectorSum(v.origin, s, v.origin);
        if (sf & FX_AXIS_FROM_SPHERE) {
            // Forward becomes the direction from the centre to the chosen point. The motion and
            // the second point below then follow this new axis.
            Util_NormalizeCopy(s, axis[0]);
            Util_MakeOrthonormalPair(axis[0], axis[1], axis[2]);
        }
    } else if (sf & FX_ORG_ON_CYLINDER) {
        vec3_t c;
        for (int k = 0; k < 3; ++k) {
            c[k] = FX_RangeDraw(t.radius) * axis[1][k];
        }
        for (int k = 0; k < 3; ++k) {
            // The factor 0.5 centres the cylinder on the origin: a height of 20 along axis[0]
            // reaches from -10 to 10.
            c[k] += Util_RandomFloatRange(-1.0f, 1.0f) * FX_RangeDraw(t.height) * 0.5f * axis[0][k];
        }
        vec3_t turned;
        // Turning about axis[0] spreads the points around the cylinder and leaves their height
        // along it unchanged.
        Util_RotateAboutAxis(turned, axis[0], c, Util_RandomFloatRange(0.0f, 360.0f));
        Util_VectorSum(v.origin, turned, v.origin);
        if (sf & FX_AXIS_FROM_SPHERE) {
            Util_NormalizeCopy(turned, axis[0]);
            // The helper vector is world z, but y when forward is exactly (0, 0, 1), because the
            // cross product of z with itself would be zero.
            const vec3_t w = {0.0f, axis[0][2] == 1.0f ? 1.0f : 0.0f, axis[0][2] == 1.0f ? 0.0f : 1.0f};
            Util_VectorCross(w, axis[0], axis[1]);
            Util_VectorCross(axis[0], axis[1], axis[2]);
        }
    }

    // 4. Motion.
    const int32_t type = t.type;
    // The remaining types keep the default velocity and acceleration, and their motion ranges are
    // not drawn.
    if (type == FX_PARTICLE || type == FX_ORIENTED_PARTICLE || type == FX_TAIL || type == FX_EMITTER) {
        DrawOffset(t.velocity, (sf & FX_ABSOLUTE_VEL) != 0, axis, v.velocity);
        DrawOffset(t.acceleration, (sf & FX_ABSOLUTE_ACCEL) != 0, axis, v.acceleration);
        // Gravity goes onto world z even when the acceleration was drawn along the axis.
        v.acceleration[2] += FX_RangeDraw(t.gravity);
        // A spawn that starts late is moved ahead to make up for it. The elapsed time is in
        // milliseconds, so 250 gives s = 0.25. The velocity is updated first, and the origin line
        // reads the updated value.
        if (elapsed > 0) {
            const float s = float(elapsed) * 0.001f;
            for (int k = 0; k < 3; ++k) {
                v.velocity[k] += s * v.acceleration[k];
                v.origin[k] += (s * s * 0.5f + s) * v.velocity[k];
            }
        }
    }

    // 5. Second point.
    if (type == FX_LINE || type == FX_ELECTRICITY) {
        const bool cheap = (sf & FX_CHEAP_ORG2_CALC) != 0;
        if (!(sf & FX_ORG2_FROM_TRACE)) {
            vec3_t offset2;
            DrawOffset(t.origin2, cheap, axis, offset2);
            // The offset counts from the position passed in, not from v.origin, so the start's own
            // offset or sphere point does not shift the far end.
            Util_VectorSum(position, offset2, v.secondPoint);
        } else {
            vec3_t end;
            // The trace runs up to 16384 units forward from the start point. The optional offset
            // moves only its end, which tilts the line.
            Util_VectorAddScaled(v.origin, 16384.0f, axis[0], end);
            if (sf & FX_ORG2_IS_OFFSET) {
                vec3_t offset2;
                DrawOffset(t.origin2, cheap, axis, offset2);
                Util_VectorSum(end, offset2, end);
            }
            static const vec3_t point = {0.0f, 0.0f, 0.0f};
            collisionTrace_t trace;
            // Zero mins and maxs make this a trace of a line without thickness. If there is no
            // shared buffer, the end point comes back unchanged and the primitive spans the full
            // distance.
            FX_Trace(&trace, v.origin, point, point, end, -1, 0x1001);
            Util_VectorAssign(trace.endPos, v.secondPoint);
            if (sf & FX_TRACE_IMPACT_FX) {
                vec3_t impactAxis[3];
                // The plane's normal serves as forward, so the impact effect points away from the
                // surface.
                Util_VectorAssign(trace.plane.normal, impactAxis[0]);
                Util_MakeOrthonormalPair(impactAxis[0], impactAxis[1], impactAxis[2]);
                PlayEffect(Pick(t.impactEffects), v.secondPoint, impactAxis, -1, -1, -1, -1, -1);
            }
        }
    }

    // 6. Colours.
    if (type != FX_SOUND && type != FX_RUNNER && type != FX_CAMERA_SHAKE) {
        DrawColours(t, v.rgbStart, v.rgbEnd);
    }

    // 7. Create by type.
    v.flags = t.flags;
    v.materialImpact = t.materialImpact;
    v.extra = extra;
    Util_VectorAssign(axis[0], v.normal);
    // Despite the name this also covers emitters, cylinders and flashes. The five types left out
    // draw just the values they need, inside the switch.
    const bool sprite = type != FX_SOUND && type != FX_DECAL && type != FX_RUNNER && type != FX_LIGHT &&
                        type != FX_CAMERA_SHAKE;
    if (sprite) {
        DrawKindValues(t, &v);
    }
    switch (type) {
        case FX_PARTICLE:
            FX_CreateParticle(v);
            break;
        case FX_LINE:
            FX_CreateLine(v);
            break;
        case FX_TAIL:
            FX_CreateTail(v);
            break;
        case FX_CYLINDER:
            FX_CreateCylinder(v);
            break;
        case FX_EMITTER: {
            vec3_t forwardAngles;
            Util_DirectionToAngles(axis[0], forwardAngles);
            // The drawn angles are an offset to the forward direction: a yaw of 10 on a forward
            // yaw of 90 gives 100. DrawKindValues must have filled v.angles before this.
            for (int k = 0; k < 3; ++k) {
                v.angles[k] += forwardAngles[k];
            }
            FX_CreateEmitter(v);
            break;
        }
        case FX_SOUND: {
            // A handle the sound system did not give (a shader or a model of the
            // shared list) would be its drop error: it plays nothing instead.
            const int n = int(t.media.size());
            // The index is kept, instead of calling Pick, because the kind and the handle must
            // come from the same entry. An empty list gives -1 and then handle 0.
            const int i = n ? Util_RandomIntRange(0, n - 1) : -1;
            if (i >= 0 && t.mediaKinds[size_t(i)] != FX_MEDIA_SOUND) {
                FX_Print("FX: a sound primitive of %s names no sound\n", t.name);
                // This leaves only the switch, so a copy's template is still counted as spawned in
                // step 8.
                break;
            }
            FX_PlayPrimitiveSound(v.origin, i >= 0 ? t.media[size_t(i)] : 0, t.soundVolume, t.soundRadius);
            break;
        }
        case FX_DECAL: {
            const int32_t shader = Pick(t.media);
            const float orientation = FX_RangeDraw(t.rotation);
            const float alpha = FX_RangeDraw(t.alphaStart);
            const float radius = FX_RangeDraw(t.sizeStart);
            // A decal has one fixed colour, taken from the start colour; the end colour drawn in
            // step 6 is not used.
            FX_ProjectDecal(shader, v.origin, axis[0], orientation, v.rgbStart[0], v.rgbStart[1], v.rgbStart[2],
                            alpha, 1, radius, 0);
            break;
        }
        case FX_ORIENTED_PARTICLE:
            FX_CreateOrientedParticle(v);
            break;
        case FX_ELECTRICITY:
            FX_CreateElectricity(v);
            break;
        case FX_RUNNER:
            // The nested play inherits the origin and axis as the steps above left them, including
            // any sphere or cylinder placement.
            PlayEffect(Pick(t.playEffects), v.origin, axis, -1, -1, -1, -1, -1);
            break;
        case FX_LIGHT:
            v.sizeStart = FX_RangeDraw(t.sizeStart);
            v.sizeEnd = FX_RangeDraw(t.sizeEnd);
            v.sizeParm = FX_RangeDraw(t.sizeParm);
            v.rgbParm = FX_RangeDraw(t.rgbParm);
            v.life = DrawLife(t);
            FX_CreateLight(v);
            break;
        case FX_CAMERA_SHAKE: {
            // A shake has no ranges of its own: bounce holds its intensity, and the sphere's
            // radius range holds its reach.
            const float intensity = FX_RangeDraw(t.bounce);
            const int32_t radius = FX_ToInt(FX_RangeDraw(t.radius));
            FX_ShakeCamera(v.origin, intensity, radius, DrawLife(t));
            break;
        }
        case FX_FLASH:
            FX_CreateFlash(v);
            break;
        default:
            break;
    }

    // 8. A copy's template goes with its last spawn.
    if (primitive->copyMarker) {
        FinishCopySpawn(primitive);
    }
}

void CFxScheduler::SpawnAttachedPrimitives(CPrimitiveTemplate *primitive, intptr_t reference, int32_t) {
    const CPrimitiveTemplate &t = *primitive;
    fxSpawnValues_t v = FX_DefaultSpawnValues();
    // The components are taken as drawn, with no axis to turn them; FX_RELATIVE in the flags below
    // marks them so. The elapsed time is ignored, so a late start is not moved ahead.
    for (int k = 0; k < 3; ++k) {
        v.origin[k] = FX_RangeDraw(t.origin.axis[k]);
    }
    DrawColours(t, v.rgbStart, v.rgbEnd);
    for (int k = 0; k < 3; ++k) {
        v.velocity[k] = FX_RangeDraw(t.velocity.axis[k]);
    }
    for (int k = 0; k < 3; ++k) {
        FX_RangeDraw(t.acceleration.axis[k]);  // drawn for the random table's sake; not used
    }
    // Only gravity gives an acceleration here; x and y keep their defaults.
    v.acceleration[2] = FX_RangeDraw(t.gravity);
    v.flags = t.flags | FX_RELATIVE;
    v.materialImpact = 0;
    v.extra = -1;
    const int32_t type = t.type;
    // Other types have no attached form: they create nothing but still reach the copy check below.
    if (type == FX_PARTICLE || type == FX_TAIL || type == FX_EMITTER || type == FX_ORIENTED_PARTICLE) {
        DrawKindValues(t, &v);
        if (type == FX_EMITTER) {
            FX_CreateAttachedEmitter(reference, v);
        } else if (type == FX_TAIL) {
            FX_CreateAttachedTail(reference, v);
        } else if (type == FX_ORIENTED_PARTICLE) {
            FX_CreateAttachedOrientedParticle(reference, v);
        } else {
            FX_CreateAttachedParticle(reference, v);
        }
    }
    if (primitive->copyMarker) {
        FinishCopySpawn(primitive);
    }
}

void FX_PlayPrimitiveSound(const vec3_t position, int32_t handle, int32_t volume, int32_t radius) {
    // The sound is started at a position and not on an entity, which is what FX_NO_ENTITY states.
    S_StartSound(position, FX_NO_ENTITY, 0, handle, volume, radius);
}

void FX_ProjectDecal(int32_t shader, const vec3_t origin, const vec3_t direction, float orientation, float r,
                     float g, float b, float a, int32_t alphaFade, float radius, int32_t temporary) {
    // The scene refuses a decal without size as a drop error; from an effect
    // file it is a line and no decal.
    if (!(radius > 0.0f)) {
        FX_Print("FX: a decal of radius %g is skipped\n", double(radius));
        return;
    }
    const rendererExports_t *re = FX_Renderer();
    // Either the table or this slot in it may be null, and then the decal is dropped silently.
    if (re && re->AddDecalToScene) {
        re->AddDecalToScene(shader, origin, direction, orientation, r, g, b, a, alphaFade, radius, temporary);
    }
}
