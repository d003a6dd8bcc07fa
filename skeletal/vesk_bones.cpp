// Bone overrides: angles set on a bone, animations started on a bone (frame
// ranges at a speed, once, held or looping, blended from what was showing),
// the read-back, and the per-bone evaluation of the skeleton build.
//
// Animations are inherited: a bone without an animation of its own plays the
// frames its parent reached. Speeds are frames per 50 ms; a negative speed
// plays from the start frame down towards the end frame.
//
// [SECTION] overrides  [SECTION] angles  [SECTION] animations
// [SECTION] evaluation
#include "skeletal/vesk_local.h"
#include "skeletal/vesk_public.h"

#include "core/str.h"

#include <cmath>
#include <cstring>

// [SECTION] overrides

namespace {

veskModel_t *SlotOf(int32_t handle, int32_t slot) {
    return V2_UsedSlot(V2_ListForHandle(handle), slot);
}

// The used override of a bone by name, or -1.
int32_t FindOverride(const veskModel_t &model, const mdxaHeader_t *anim, const char *name) {
    // Names are compared without regard to case. Free entries hold -1 and fail the range test, as
    // do indexes this skeleton does not have.
    for (size_t i = 0; i < model.boneOverrides.size(); ++i) {
        const int32_t bone = model.boneOverrides[i].boneIndex;
        if (bone >= 0 && bone < anim->numBones && !Util_CompareNoCase(V2_AnimBone(anim, bone)->name, name)) {
            return int32_t(i);
        }
    }
    return -1;
}

// Finds or adds the override of a named bone; -1 when the skeleton has no
// such bone. `added` says whether it is new.
int32_t FindOrAddOverride(veskModel_t &model, const mdxaHeader_t *anim, const char *name, bool *added) {
    *added = false;
    const int32_t found = FindOverride(model, anim, name);
    if (found >= 0) {
        return found;
    }
    const int32_t bone = V2_FindBone(anim, name);
    if (bone < 0) {
        return -1;
    }
    *added = true;
    // Free entries are used before the vector grows. Clearing the flags is enough to retire the
    // old contents, because evaluation reads the other fields only under a flag.
    for (size_t i = 0; i < model.boneOverrides.size(); ++i) {
        if (model.boneOverrides[i].boneIndex == -1) {
            model.boneOverrides[i].boneIndex = bone;
            model.boneOverrides[i].flags = 0;
            return int32_t(i);
        }
    }
    veskBoneOverride_t fresh{};
    fresh.boneIndex = bone;
    model.boneOverrides.push_back(fresh);
    return int32_t(model.boneOverrides.size()) - 1;
}

// The override a setter works on: of a used slot whose mesh has an
// animation with that bone, found or added (`added` says which); null when
// any of them is missing. The mesh comes from the slot's file name, else
// (with a table) from the caller's table.
veskBoneOverride_t *SetterOverride(int32_t handle, int32_t slot, const char *bone, const veskModelTable_t *table,
                                   bool *added) {
    veskModel_t *model = SlotOf(handle, slot);
    // Without a table the slot's own file name is the one source of a mesh, so one of the two must
    // be there.
    if (!model || !bone || (!table && !model->fileName[0])) {
        return nullptr;
    }
    const mdxaHeader_t *anim = V2_AnimForMesh(V2_SlotMesh(*model, table));
    const int32_t index = anim ? FindOrAddOverride(*model, anim, bone, added) : -1;
    if (index < 0) {
        return nullptr;
    }
    // Marked stale before the caller has changed anything, so a setter that gets an override need
    // not do it again.
    model->evalTime = VESK_EVAL_STALE;
    // Points into the vector: adding another override may move the storage, so the pointer must
    // not be kept across such a call.
    return &model->boneOverrides[size_t(index)];
}

}  // namespace

// [SECTION] angles

namespace {

// Axis codes: 1 +X, 2 +Z, 3 +Y, 4 -X, 5 -Z, 6 -Y.
void PlaceAxis(veskMatrix_t &m, int column, int32_t code) {
    // Row by code, entry 0 unused. Code 6 gives row 1 with -1, which is -Y; a code outside 1 to 6
    // leaves the column at zero.
    static const int rows[7] = {-1, 0, 2, 1, 0, 2, 1};
    if (code < 1 || code > 6) {
        return;
    }
    m.m[rows[code]][column] = code <= 3 ? 1.0f : -1.0f;
}

// The angles remapped to (pitch, yaw, roll) for the post and pre forms:
// pitch from the right code, yaw from the up code, roll from the forward code.
void RemapAngles(const float a[3], int32_t up, int32_t right, int32_t forward, float out[3]) {
    // Angles whose code is unknown stay 0. Codes up 2, right 6, forward 1 pass the angles through
    // unchanged; with right 3 instead, (10, 20, 30) becomes (190, 20, 30).
    out[0] = out[1] = out[2] = 0;
    switch (right) {
        case 1: out[0] = a[2] + 180; break;
        case 2: case 5: out[0] = a[1]; break;
        case 3: out[0] = a[0] + 180; break;
        case 4: out[0] = a[2]; break;
        case 6: out[0] = a[0]; break;
        default: break;
    }
    switch (up) {
        case 1: out[1] = a[2]; break;
        case 2: out[1] = a[1]; break;
        case 3: case 6: out[1] = a[0]; break;
        case 4: out[1] = a[2] + 180; break;
        case 5: out[1] = a[1] + 180; break;
        default: break;
    }
    switch (forward) {
        case 1: case 4: out[2] = a[2]; break;
        case 2: out[2] = a[1] + 180; break;
        case 3: out[2] = a[0] + 180; break;
        case 5: out[2] = a[1]; break;
        case 6: out[2] = a[0]; break;
        default: break;
    }
}

}  // namespace

int32_t V2API_SetBoneAngleOverride(int32_t handle, int32_t slot, const char *bone, const float angles[3], int32_t flags,
                                   int32_t up, int32_t right, int32_t forward, const veskModelTable_t *table,
                                   int32_t blendTime, int32_t currentTime) {
    bool added = false;
    // Null angles are refused before the lookup, so a failed call does not add an override.
    veskBoneOverride_t *found = angles ? SetterOverride(handle, slot, bone, table, &added) : nullptr;
    if (!found) {
        return 0;
    }
    veskBoneOverride_t &o = *found;
    const mdxaHeader_t *anim = V2_AnimForMesh(V2_SlotMesh(*SlotOf(handle, slot), table));
    // One override carries both a bone's angles and its animation, so only the angle bits are
    // exchanged and a running animation goes on.
    o.flags = (o.flags & ~VESK_ANGLE_GROUP) | (uint32_t(flags) & VESK_ANGLE_GROUP);
    o.angleBlendStart = currentTime;
    o.angleBlendTime = blendTime;
    if (uint32_t(flags) & (VESK_ANGLE_POST | VESK_ANGLE_PRE)) {
        float remapped[3];
        RemapAngles(angles, up, right, forward, remapped);
        const mdxaBone_t *record = V2_AnimBone(anim, o.boneIndex);
        // The remapped turn is meant in the bone's own frame. Base pose and inverse around it
        // bring it into the form of the cached bone matrices, so evaluation can multiply it in
        // directly.
        o.angleMatrix = V2_Multiply(V2_Multiply(V2_MatrixFromFloats(record->basePose), V2_AxesMatrix(remapped)),
                                    V2_MatrixFromFloats(record->basePoseInverse));
    } else {
        const float turned[3] = {angles[0] + (right == 3 ? 180.0f : 0.0f), angles[1], angles[2]};
        // The columns are where forward, right and up point. Forward 1, right 3, up 2 gives the
        // identity, and right 3 also adds 180 to the first angle above.
        veskMatrix_t mapping{};
        PlaceAxis(mapping, 0, forward);
        PlaceAxis(mapping, 1, right);
        PlaceAxis(mapping, 2, up);
        o.angleMatrix = V2_Multiply(V2_AxesMatrix(turned), mapping);
    }
    // The post and pre forms are applied straight from workMatrix, so it must be filled here; the
    // replacing forms rebuild it at each evaluation.
    o.workMatrix = o.angleMatrix;
    return 1;
}

// [SECTION] animations

namespace {

// Hold and blend flags alone do not make an animation: without play or loop an override has no
// frames of its own.
bool Playing(uint32_t flags) {
    return flags & (VESK_ANIM_PLAY | VESK_ANIM_LOOP);
}

// The frame an override's animation has reached at `time` (its pause time
// when it has one), before any wrap or hold. Times before its start show the
// start frame.
float UnwrappedFrame(const veskBoneOverride_t &o, int32_t time) {
    // A pause time of 0 means not paused, so an animation cannot be paused at time 0.
    const int32_t at = o.pauseTime ? o.pauseTime : time;
    const float elapsed = float(at - o.startTime) > 0 ? float(at - o.startTime) : 0.0f;
    // The factor 0.02 is one part in 50 ms. From frame 10 at speed 1, 200 ms give 200 * 0.02 + 10
    // = 14; from 20 at speed -1 they give 16.
    return elapsed * 0.02f * o.speed + float(o.startFrame);
}

// The frame an animation override shows at `time`.
float FrameAt(const veskBoneOverride_t &o, int32_t time) {
    float frame = UnwrappedFrame(o, time);
    // A range of one frame leaves here, before its size of 0 could reach fmodf.
    if (o.startFrame == o.endFrame) {
        return float(o.startFrame);
    }
    const bool loop = o.flags & VESK_ANIM_LOOP;
    const float size = float(o.endFrame - o.startFrame);
    // The end frame itself is not shown. Over 0 to 10, frame 12.5 wraps to 2.5 when looping and
    // stops at 9 otherwise.
    if (o.speed >= 0 && frame >= float(o.endFrame)) {
        frame = loop ? float(o.startFrame) + fmodf(frame - float(o.endFrame), size) : float(o.endFrame - 1);
    } else if (o.speed < 0 && frame <= float(o.endFrame)) {
        // The size is negative here and fmodf keeps the sign of its first argument: from 10 down
        // to 0, frame -3 wraps to 10 - 3 = 7. Without a loop it stops one above the end.
        frame = loop ? float(o.startFrame) + fmodf(frame - float(o.endFrame), size) : float(o.endFrame + 1);
    }
    return frame;
}

}  // namespace

// Works in two halves: first the blend is taken from the override's old animation, then the new
// range, speed, start time and flags are written. Swapping them would blend from the new
// animation.
int32_t V2API_StartBoneAnimation(int32_t handle, int32_t slot, const char *bone, int32_t startFrame, int32_t endFrame,
                                 int32_t flags, float speed, int32_t currentTime, float setFrame, int32_t blendTime) {
    bool added = false;
    veskBoneOverride_t *found = SetterOverride(handle, slot, bone, nullptr, &added);
    if (!found) {
        return 0;
    }
    veskBoneOverride_t &o = *found;
    uint32_t newFlags = uint32_t(flags);
    const auto clearBlend = [&o] {
        o.blendFrame = 0;
        o.blendOldFrame = 0;
        o.blendTime = 0;
        o.blendStart = 0;
    };
    if (added) {
        if (newFlags & VESK_ANIM_BLENDPARENT) {
            o.blendTime = blendTime;
            o.blendStart = currentTime;
        } else {
            clearBlend();
            // A new override shows nothing to blend from, so its own blend is dropped. A blend
            // from the parent can stay, as its frames come from the parent at evaluation.
            newFlags &= ~(VESK_ANIM_BLEND | VESK_ANIM_BLEND2);
        }
    } else if (newFlags & (VESK_ANIM_BLEND | VESK_ANIM_BLEND2)) {
        if (Playing(o.flags)) {
            // Blend from what the override shows now.
            const float showing = FrameAt(o, currentTime);
            o.blendFrame = showing;
            // The neighbouring frame for the blend: showing 7.4 gives 8. Over 0 to 10 at positive
            // speed, showing 9.4 gives 10, which is past the range and becomes 0 when looping or 9
            // when not.
            o.blendOldFrame = int32_t(showing + 1);
            const bool oldLoop = o.flags & VESK_ANIM_LOOP;
            if (float(o.endFrame) <= o.blendFrame) {
                o.blendFrame = float(oldLoop ? o.startFrame : o.endFrame - 1);
            }
            if (o.blendOldFrame >= o.endFrame) {
                o.blendOldFrame = oldLoop ? o.startFrame : o.endFrame - 1;
            }
            o.blendTime = blendTime;
            o.blendStart = currentTime;
        } else {
            clearBlend();
            // An override that only holds angles has no frames, so the new animation starts at
            // once.
            newFlags &= ~(VESK_ANIM_BLEND | VESK_ANIM_BLEND2);
        }
    } else if (newFlags & VESK_ANIM_BLENDPARENT) {
        // Only the times are kept; EvaluateBone takes the frames from what the parent hands down.
        o.blendTime = blendTime;
        o.blendStart = currentTime;
    } else {
        clearBlend();
    }
    o.startFrame = startFrame;
    o.endFrame = endFrame;
    o.speed = speed;
    // A pause left from the old animation would freeze the new one, as UnwrappedFrame prefers it
    // to the current time.
    o.pauseTime = 0;
    // With a set frame, the start is put back so that frame shows now; a
    // speed of 0 never reaches it, so the start is now.
    if (setFrame == -1.0f || speed == 0.0f) {
        o.startTime = currentTime;
    } else {
        // Turns UnwrappedFrame around. Start 10, set frame 15, speed 1 gives 5 * 50 = 250 ms back,
        // after which 250 * 0.02 + 10 is 15 again. With a negative speed and a frame below the
        // start the two signs cancel.
        const double back = (double(setFrame) - double(startFrame)) * 50.0 / double(speed);
        o.startTime = currentTime - int32_t(std::trunc(back));
    }
    o.lastStartTime = o.startTime;
    // The angle bits stay, so a bone keeps its set angles when an animation starts on it.
    o.flags = (o.flags & ~VESK_ANIM_GROUP) | (newFlags & VESK_ANIM_GROUP);
    return 1;
}

// Reads without adding an override or marking the slot stale. Each output pointer may be null, and
// on failure those given receive -1.
int32_t V2API_ReadBoneAnimation(int32_t handle, int32_t slot, const char *bone, int32_t time, float *currentFrame,
                                int32_t *startFrame, int32_t *endFrame, int32_t *flags, float *speed) {
    const auto fail = [&] {
        if (currentFrame) *currentFrame = -1;
        if (startFrame) *startFrame = -1;
        if (endFrame) *endFrame = -1;
        if (flags) *flags = -1;
        if (speed) *speed = -1;
        return 0;
    };
    veskModel_t *model = SlotOf(handle, slot);
    if (!model || !bone || !model->fileName[0]) {
        return fail();
    }
    const mdxaHeader_t *anim = V2_AnimForMesh(V2_SlotMesh(*model, nullptr));
    const int32_t index = anim ? FindOverride(*model, anim, bone) : -1;
    // An override that carries angles alone counts as a failure too.
    if (index < 0 || !Playing(model->boneOverrides[size_t(index)].flags)) {
        return fail();
    }
    const veskBoneOverride_t &o = model->boneOverrides[size_t(index)];
    if (currentFrame) *currentFrame = FrameAt(o, time);
    if (startFrame) *startFrame = o.startFrame;
    if (endFrame) *endFrame = o.endFrame;
    // These are the override's whole flags, so angle bits can appear beside the animation ones.
    if (flags) *flags = int32_t(o.flags);
    if (speed) *speed = o.speed;
    return 1;
}

// [SECTION] evaluation

namespace {

// What a bone hands its children: the frames it reached and its blend.
struct inheritedFrames_t {
    int32_t newFrame;
    int32_t currentFrame;
    // The weight of newFrame against currentFrame; 0 shows currentFrame alone.
    float backLerp;
    bool blending;
    float blendFrame;
    int32_t blendOldFrame;
    // How far the blend has gone: 0 is the old pose, 1 the new one.
    float blendLerp;
};

// What stays the same for the whole walk over the bones. What changes from bone to bone travels
// separately as inheritedFrames_t.
struct evaluation_t {
    veskModel_t *model;
    const mdxaHeader_t *anim;
    veskMatrix_t root;
    int32_t time;
};

const veskBoneOverride_t *OverrideOf(const veskModel_t &model, int32_t bone) {
    for (const veskBoneOverride_t &o : model.boneOverrides) {
        if (o.boneIndex == bone) {
            return &o;
        }
    }
    return nullptr;
}

// The frames an animation override shows, into `s`. Frames stay as
// inherited when a played-once animation without hold has ended.
void AnimationFrames(const veskBoneOverride_t &o, int32_t time, inheritedFrames_t &s) {
    float f = UnwrappedFrame(o, time);
    const int32_t start = o.startFrame;
    const int32_t end = o.endFrame;
    const int32_t size = end - start;
    const bool loop = o.flags & VESK_ANIM_LOOP;
    // Leaves before the size of 0 could reach fmodf, with both frames the same.
    if (size == 0) {
        s.currentFrame = s.newFrame = end;
        s.backLerp = 0;
        return;
    }
    // Starts one frame before the end, earlier than in FrameAt, because the last frame has no
    // successor inside the range and needs a partner chosen.
    const bool pastEnd = (o.speed > 0 && f > float(end - 1)) || (o.speed < 0 && f < float(end + 1));
    if (pastEnd) {
        if (loop && o.speed >= 0) {
            // Forward loop over 0 to 10: 12.5 wraps to 2.5, between frames 2 and 3. At 9.5 nothing
            // wraps yet, and frame 9 moves halfway towards frame 0, so the loop closes smoothly.
            if (f >= float(end)) {
                f = float(start) + fmodf(f - float(end), float(size));
                s.currentFrame = int32_t(f);
                s.backLerp = f - float(s.currentFrame);
                s.newFrame = s.currentFrame + 1 >= end ? start : s.currentFrame + 1;
            } else {
                s.currentFrame = int32_t(f);
                s.backLerp = f - float(s.currentFrame);
                s.newFrame = start;
            }
        } else if (loop) {
            // Backward loop: from 10 down to 0, -3 wraps to 7 with 6 as its partner. Within one
            // frame of the end the partner is the start.
            if (f <= float(end)) {
                f = float(start) + fmodf(f - float(end), float(size));
                s.currentFrame = int32_t(f);
                s.backLerp = f - float(s.currentFrame);
                s.newFrame = f > float(end + 1) ? s.currentFrame - 1 : start;
            } else {
                s.currentFrame = int32_t(f);
                s.backLerp = f - float(s.currentFrame);
                s.newFrame = start;
            }
        } else if (o.flags & (VESK_ANIM_HOLD | VESK_ANIM_HOLD2)) {
            // The last frame inside the range: 9 for 0 to 10 forwards, 1 for 10 to 0 backwards.
            // Without a hold flag nothing is written, and the bone follows its parent again.
            s.currentFrame = s.newFrame = o.speed > 0 ? end - 1 : end + 1;
            s.backLerp = 0;
        }
        return;
    }
    // Forwards the lower frame is the current one: 4.25 gives frame 4 with a quarter of frame 5.
    if (o.speed > 0) {
        s.currentFrame = int32_t(f);
        s.backLerp = f - float(s.currentFrame);
        s.newFrame = s.currentFrame + 1;
        if (s.newFrame >= end) {
            s.newFrame = loop ? start : end - 1;
        }
    } else {
        // Backwards the roles swap: 7.25 gives current frame 8 and new frame 7 at weight 0.75,
        // which is again 7.25.
        s.newFrame = int32_t(f);
        s.currentFrame = s.newFrame + 1;
        s.backLerp = 1.0f - (f - std::trunc(f));
        if (s.newFrame < end) {
            s.newFrame = loop ? start : end;
        }
    }
}

// Frames outside the skeleton's data become frame 0, so a wrong range or base frame cannot read
// past the stored frames.
int32_t InFrames(int32_t frame, const mdxaHeader_t *anim) {
    return frame >= 0 && frame < anim->numFrames ? frame : 0;
}

veskMatrix_t FrameMatrix(const mdxaHeader_t *anim, int32_t frame, int32_t bone) {
    float f[12];
    V2_FrameBoneMatrix(anim, frame, bone, f);
    return V2_MatrixFromFloats(f);
}

// Settles a bone's frames, builds its matrix, then walks its children. The parent must be done
// first because its cached matrix is read here. The frames come by value, so one child's changes
// do not reach its siblings. The bone cache needs an entry for the bones walked, as it is indexed
// unchecked.
void EvaluateBone(evaluation_t &e, int32_t bone, int32_t parent, bool isRoot, inheritedFrames_t s) {
    veskModel_t &model = *e.model;
    const mdxaHeader_t *anim = e.anim;
    const int32_t time = e.time;
    const veskBoneOverride_t *o = OverrideOf(model, bone);
    const uint32_t flags = o ? o->flags : 0;

    if (flags & (VESK_ANIM_BLEND | VESK_ANIM_BLEND2)) {
        // When the time is up this also ends a blend inherited from the parent, and the children
        // see that as well.
        s.blending = time - o->blendStart < o->blendTime;
        if (s.blending) {
            s.blendFrame = o->blendFrame;
            s.blendOldFrame = o->blendOldFrame;
            // The share of the blend time gone by: 250 ms into 1000 gives 0.25.
            s.blendLerp = float(time - o->blendStart) / float(o->blendTime);
        }
    } else if (flags & VESK_ANIM_BLENDPARENT) {
        const bool blending = time - o->blendStart < o->blendTime;
        if (blending) {
            // These are still the parent's frames, so this must come before AnimationFrames
            // replaces them.
            s.blendFrame = float(s.newFrame);
            s.blendOldFrame = s.currentFrame;
            s.blendLerp = float(time - o->blendStart) / float(o->blendTime);
        }
        s.blending = blending;
    } else if (flags & (VESK_ANIM_PLAY | VESK_ANIM_LOOP)) {
        // An animation started without a blend also cuts off the one the parent is in.
        s.blending = false;
    }
    if (flags & (VESK_ANIM_PLAY | VESK_ANIM_LOOP)) {
        AnimationFrames(*o, time, s);
    }
    // Done after the animation step, so inherited, animated and base frames all pass through the
    // check.
    s.newFrame = InFrames(s.newFrame, anim);
    s.currentFrame = InFrames(s.currentFrame, anim);
    s.blendOldFrame = InFrames(s.blendOldFrame, anim);
    // A fractional frame needs its own test; a value that is not finite would make the conversion
    // to a whole frame below undefined.
    if (s.blendFrame < 0 || s.blendFrame >= float(anim->numFrames) || !std::isfinite(s.blendFrame)) {
        s.blendFrame = 0;
    }

    veskMatrix_t a = FrameMatrix(anim, s.currentFrame, bone);
    if (s.backLerp != 0) {
        a = V2_Lerp(a, FrameMatrix(anim, s.newFrame, bone), s.backLerp);
    }
    if (s.blending) {
        const int32_t whole = int32_t(s.blendFrame);
        const float g = s.blendFrame - float(whole);
        const veskMatrix_t b = V2_Lerp(FrameMatrix(anim, s.blendOldFrame, bone), FrameMatrix(anim, whole, bone), g);
        // Mixes finished matrices, moving from the old pose to the new one as blendLerp grows.
        a = V2_Lerp(b, a, s.blendLerp);
    }

    veskMatrix_t &out = model.boneCache[size_t(bone)].matrix;
    // The root's parent is the slot's placement.
    const veskMatrix_t parentMatrix = isRoot ? e.root : model.boneCache[size_t(parent)].matrix;
    // The root is placed at once because the plain case further down leaves it out. The angle
    // forms below may still overwrite it.
    if (isRoot) {
        out = V2_Multiply(e.root, a);
    }
    if (flags & (VESK_ANGLE_REPLACE | VESK_ANGLE_FADE)) {
        veskBoneOverride_t &w = const_cast<veskBoneOverride_t &>(*o);
        // The bone as it would be without the override, kept as the other end of the fade.
        const veskMatrix_t t = V2_Multiply(parentMatrix, a);
        const mdxaBone_t *record = V2_AnimBone(anim, bone);
        // The override's rotation at the animated bone's scale and place.
        const veskMatrix_t placed = V2_Multiply(t, V2_MatrixFromFloats(record->basePose));
        // The length of the first row stands for the whole scale, which holds when the three axes
        // are scaled alike.
        const float scale = sqrtf(placed.m[0][0] * placed.m[0][0] + placed.m[0][1] * placed.m[0][1] +
                                  placed.m[0][2] * placed.m[0][2]);
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                w.workMatrix.m[r][c] = w.angleMatrix.m[r][c] * scale;
            }
            w.workMatrix.m[r][3] = placed.m[r][3];
        }
        // The inverse base pose brings the result back to the form the cache holds for the other
        // bones.
        const veskMatrix_t wm = V2_Multiply(w.workMatrix, V2_MatrixFromFloats(record->basePoseInverse));
        const bool fade = flags & VESK_ANGLE_FADE;
        // A fade of 1000 ms has h 0.25 after 250 ms, so the override weighs 0.75 and the animation
        // the rest. Without the fade flag the override holds in full until the blend time is over
        // and then gives way to the animation; a blend time of 0 keeps it for good.
        if (o->angleBlendTime != 0 && (time > o->angleBlendStart + o->angleBlendTime || fade)) {
            float h = float(time - o->angleBlendStart) / float(o->angleBlendTime);
            h = h < 0 ? 0 : h;
            if (h > 1) {
                out = t;
            } else {
                if (fade) {
                    h = 1 - h;
                }
                out = V2_Lerp(t, wm, h);
            }
        } else {
            out = wm;
        }
    } else if (flags & VESK_ANGLE_POST) {
        // The set matrix takes the place of the bone's animated one, so the frames settled above
        // matter here only for the children.
        out = V2_Multiply(parentMatrix, o->workMatrix);
    } else if (!isRoot) {
        out = V2_Multiply(parentMatrix, a);
    }
    // Not part of the chain above, so it is added to whichever matrix was chosen there. Multiplied
    // on the right, the turn acts before the bone's own movement.
    if (flags & VESK_ANGLE_PRE) {
        out = V2_Multiply(out, o->workMatrix);
    }

    const mdxaBone_t *record = V2_AnimBone(anim, bone);
    for (int32_t c = 0; c < record->numChildren; ++c) {
        // The children get the frames this bone reached, which they use unless their own override
        // sets others.
        EvaluateBone(e, V2_BoneChildren(record)[c], bone, false, s);
    }
}

}  // namespace

// Starts at bone 0 and fills the cache for the bones reachable from it. The zeroed state means no
// interpolation and no blend, so without animations the bones show the model's base frame.
void V2_EvaluateBones(veskModel_t &model, const mdxaHeader_t *anim, const veskMatrix_t &root, int32_t time) {
    evaluation_t e{&model, anim, root, time};
    inheritedFrames_t s{};
    s.newFrame = s.currentFrame = model.baseFrame;
    EvaluateBone(e, 0, 0, true, s);
}
