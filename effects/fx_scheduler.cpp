// The effects scheduler: registration, plays, the scheduled list, copies and
// the screen sprites.
//
// [SECTION] construction
// [SECTION] registration
// [SECTION] plays
// [SECTION] frame
// [SECTION] screen sprites
// [SECTION] clearing and copies
#include "effects/fx_scheduler.h"

#include "core/str.h"
#include "effects/fx_groups.h"
#include "effects/fx_services.h"
#include "fs/files.h"

#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

// Loads effect files into a fixed table of templates, plays them by id or by name, and turns each
// play into live primitives, at once or after a delay. Registration parses text into primitive
// templates and stores them in a slot whose index is the effect's id. A play draws a count and a
// delay for each template, then either spawns immediately or queues an entry that ProcessFrame
// spawns when its time comes, before the draw groups update. A copied effect is good for one play:
// its slot is freed when that play ends, while its templates live until their pending spawns are
// used up. Queued entries hold bare pointers to templates, so the queue has to be emptied before
// templates are freed.
CFxScheduler fxScheduler;

namespace {

// Plays without a direction face +Z, with right +X and up +Y.
const vec3_t defaultAxis[3] = {{0.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}};

// The direction is stored as the forward axis exactly as given, with no normalising here; the
// other two axes are derived from it.
void AxisFromDirection(const vec3_t direction, vec3_t axis[3]) {
    Util_VectorAssign(direction, axis[0]);
    Util_MakeOrthonormalPair(axis[0], axis[1], axis[2]);
}

void CopyAxis(const vec3_t in[3], vec3_t out[3]) {
    for (int i = 0; i < 3; ++i) {
        Util_VectorAssign(in[i], out[i]);
    }
}

// White and fully opaque, since a zeroed colour would have zero alpha as well.
void ResetSprite(screenSprite_t *sprite) {
    *sprite = screenSprite_t{};
    for (float &c : sprite->colour) {
        c = 1.0f;
    }
}

// Keeps the depth counter right however the play ends.
struct depthGuard_t {
    int *depth;
    explicit depthGuard_t(int *d) : depth(d) { ++*depth; }
    ~depthGuard_t() { --*depth; }
};

// The delays of one template's copies: spread evenly over the delay range,
// or each drawn from it.
struct delayPlan_t {
    bool even;
    // Stays 0 unless the delays are even; DelayOf reads it only in that case.
    float step;
};

delayPlan_t PlanDelays(const CPrimitiveTemplate &primitive, int32_t count) {
    delayPlan_t plan{(primitive.spawnFlags & FX_EVEN_DISTRIBUTION) != 0, 0.0f};
    // The count test keeps the division away from zero. With a delay range of 0 to 300 and a count
    // of 4 the step is 75, giving delays 0, 75, 150 and 225, so the last copy starts one step
    // before the range's end. The absolute value keeps the step positive when the range is written
    // backwards.
    if (plan.even && count > 0) {
        plan.step = std::fabs(std::trunc(primitive.delay.max - primitive.delay.min)) / float(count);
    }
    return plan;
}

int32_t DelayOf(const CPrimitiveTemplate &primitive, const delayPlan_t &plan, int32_t j) {
    // An uneven plan draws afresh on each call, so call this once per copy and keep the result.
    const float delay = plan.even ? float(j) * plan.step : FX_RangeDraw(primitive.delay);
    return FX_ToInt(delay);
}

// The count of a play: scaled by fx_countScale when the range is wider than
// one, rounded, and at least one when the range starts at one or more.
double GeneralCount(const CPrimitiveTemplate &primitive) {
    // Capped at 1, so the setting can thin an effect out but never multiply it.
    const float scale = std::fmin(FX_CountScaleValue(), 1.0f);
    const float drawn = FX_RangeDraw(primitive.count);
    // Adding 0.5 before the floor rounds to the nearest whole number. For a range of 2 to 6, a
    // scale of 0.5 and a draw of 5, this gives 5 * 0.5 + 0.5 = 3. A range of 1 to 2 is exactly one
    // wide, so it isn't scaled: a draw of 1.7 becomes 2.2 and then 2.
    const float v = primitive.count.max - primitive.count.min > 1.0f ? drawn * scale + 0.5f : drawn + 0.5f;
    double count = std::floor(double(v));
    // Scaling can push a count below one: a range of 1 to 5 with scale 0.1 and a draw of 2 gives
    // 0.7, which floors to 0. A range that starts below one may still yield nothing.
    if (primitive.count.min >= 1.0f && count < 1.0) {
        count = 1.0;
    }
    // Returned as a double so the caller can compare an oversized count with the limit before it
    // is narrowed to an integer.
    return count;
}

// The count of an attached play: the range's end when both agree, else a
// uniform draw rounded; neither scaled nor held at one.
double AttachedCount(const CPrimitiveTemplate &primitive) {
    const fxRange_t &range = primitive.count;
    // A fixed range is cut, not rounded: 2.6 to 2.6 gives 2, whereas a draw of 2.6 from a wider
    // range becomes 3.1 and then 3.
    return range.min == range.max ? std::trunc(double(range.min))
                                  : std::trunc(double(Util_RandomFloatRange(range.min, range.max)) + 0.5);
}

// A count as a whole number within what may live at once; a copy's template
// remembers it as the spawns it waits for.
int32_t TakeCount(CPrimitiveTemplate *primitive, double countValue) {
    // The cap comes before the conversion because casting a double too large for int32_t is
    // undefined. Negative counts become 0.
    countValue = std::fmin(countValue, double(FX_MAX_COUNT));
    const int32_t count = countValue > 0.0 ? int32_t(countValue) : 0;
    // Has to happen before the first spawn of the play, because each finished or dropped spawn of
    // a copy counts this number down.
    if (primitive->copyMarker) {
        primitive->pendingSpawns = count;
    }
    return count;
}

}  // namespace

// [SECTION] construction

CFxScheduler::CFxScheduler() {
    // Clears inUse in every slot, which is what marks them free for AllocEffectTemplate.
    memset(effects_, 0, sizeof effects_);
    for (screenSprite_t &sprite : sprites_) {
        ResetSprite(&sprite);
    }
}

// Effect templates are not released at exit: the process is ending.
CFxScheduler::~CFxScheduler() = default;

// Each kind of warning has its own stamp holding the time it last printed, so a kind prints at
// most once per frame time however many plays trigger it.
void CFxScheduler::WarnOnce(int *stamp, const char *fmt, ...) {
    if (*stamp == fxHost.time) {
        return;
    }
    *stamp = fxHost.time;
    char text[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    FX_Print("%s", text);
}

// Id 0 means no effect and its slot is never handed out. Only the range is checked here, so the
// returned slot may be unused.
effectTemplate_t *CFxScheduler::Effect(effectId_t id) {
    return id >= 1 && id < FX_MAX_EFFECTS ? &effects_[id] : nullptr;
}

// The key must already have the stored form; the comparison is exact. Returns 0 when nothing is
// registered under it.
int32_t CFxScheduler::FindEffectId(const char *key) const {
    const auto found = names_.find(key);
    return found == names_.end() ? 0 : found->second;
}

// [SECTION] registration

effectId_t CFxScheduler::RegisterEffectFile(const char *name) {
    if (!name) {
        return 0;
    }
    // Checked before the copy below, which writes into a buffer of exactly this size.
    if (strlen(name) >= size_t(FX_MAX_NAME_CHARS)) {
        FX_Print("FxScheduler: effect name too long: %.63s...\n", name);
        return 0;
    }
    char key[FX_MAX_NAME_CHARS];
    Util_StripExtensionCopy(name, key);
    for (char *c = key; *c; ++c) {
        *c = char(tolower(static_cast<unsigned char>(*c)));
    }
    FX_Print("Registering effect : %s\n", key);
    // Registering a known effect again returns its id without touching the file. This also ends
    // cycles: AllocEffectTemplate records the name before the primitives are read, so an effect
    // that refers back to itself finds its own id here.
    if (const effectId_t known = FindEffectId(key)) {
        return known;
    }
    if (registerDepth_ >= FX_MAX_REGISTER_DEPTH) {
        FX_Print("FxScheduler: effect files nest too deeply at %s\n", key);
        return 0;
    }
    // The prefix test is case-sensitive and works on the name as passed in.
    char path[128];
    // The key is lower case without extension, but the path keeps the caller's spelling:
    // "Sparks/Hit" has the key "sparks/hit" and opens "effects/Sparks/Hit.efx". The extension is
    // added only when the name holds no dot at all.
    Com_sprintf(path, sizeof path, "%s%s%s", strncmp(name, "effects", 7) ? "effects/" : "", name,
                strchr(name, '.') ? "" : ".efx");

    fileHandle_t file = 0;
    const int32_t length = FSH_FOpenFile(path, &file, FS_READ);
    if (length < 0) {
        FX_Print("Effect file load failed: %s\n", path);
        return 0;
    }
    // The file did open in this case, so it must be closed, unlike after a negative length.
    if (length == 0) {
        FX_Print("INVALID Effect file: %s\n", path);
        FS_CloseFile(file);
        return 0;
    }
    if (length >= FX_MAX_FILE_BYTES) {
        FS_CloseFile(file);
        return 0;
    }
    // One extra byte leaves room for the terminator the parser needs.
    std::vector<char> text(size_t(length) + 1, '\0');
    const int got = FS_Read(text.data(), length, file);
    FS_CloseFile(file);
    // Ends the text where the read ended; a failed read leaves an empty text.
    text[size_t(got > 0 ? got : 0)] = '\0';

    // Held while the effect is built, because reading its primitives can call back into
    // RegisterEffectFile for further effects.
    depthGuard_t depth(&registerDepth_);
    return BuildEffectFromText(key, text.data());
}

effectId_t CFxScheduler::BuildEffectFromText(const char *key, const char *text) {
    // The parser owns the group tree, so it has to outlive BuildEffectTemplate, which walks that
    // tree. The deleter releases it on return.
    std::unique_ptr<textParser_t, void (*)(textParser_t *)> parser(TextParser_New(), TextParser_Delete);
    const char *cursor = text;
    TextParser_Parse(parser.get(), &cursor, true, false);
    return BuildEffectTemplate(key, &parser->root);
}

// Takes the lowest free slot, so ids of freed slots are reused. A null key is for copies: they get
// no entry in the name table, and looking up the name still finds the original.
effectId_t CFxScheduler::AllocEffectTemplate(const char *key) {
    for (effectId_t id = 1; id < FX_MAX_EFFECTS; ++id) {
        effectTemplate_t &slot = effects_[id];
        if (slot.inUse) {
            continue;
        }
        // A slot freed by FinishPlay keeps old fields such as isCopy, so it is wiped before reuse.
        memset(&slot, 0, sizeof slot);
        if (key) {
            names_[key] = id;
            Util_strncpyz(slot.name, key, int(sizeof slot.name));
        }
        slot.inUse = 1;
        return id;
    }
    FX_Print("FxScheduler:  Error--reached max effects\n");
    return 0;
}

effectId_t CFxScheduler::BuildEffectTemplate(const char *key, const textGroup_t *root) {
    const effectId_t id = AllocEffectTemplate(key);
    if (!id) {
        return 0;
    }
    for (const textGroup_t *group = root->children; group; group = group->next) {
        const int32_t type = FX_PrimitiveTypeForName(group->name);
        // Groups whose name is no primitive type are skipped without failing the effect.
        if (!type) {
            continue;
        }
        auto primitive = std::make_unique<CPrimitiveTemplate>();
        primitive->type = type;
        primitive->ReadPrimitiveGroup(group);  // may register further effects
        effectTemplate_t &effect = effects_[id];
        // Ownership passes to the effect only when there is room; a primitive over the limit is
        // destroyed at the end of this pass and the loop goes on.
        if (effect.primitiveCount < FX_MAX_EFFECT_PRIMITIVES) {
            effect.primitives[effect.primitiveCount++] = primitive.release();
        } else {
            FX_Print("FxScheduler:  Error--too many primitives in an effect\n");
        }
    }
    return id;
}

// An unregistered name gives 0, which the play and copy methods refuse.
effectId_t CFxScheduler::LookUp(const char *name) const {
    char key[FX_MAX_NAME_CHARS];
    Util_StripExtensionCopy(name ? name : "", key);
    return FindEffectId(key);
}

// [SECTION] plays

bool CFxScheduler::ValidForPlay(effectId_t id) {
    // Tested first so that plays during a full clear are dropped without the invalid id message.
    if (FX_KillingAll()) {
        return false;  // a death effect while everything is cleared
    }
    if (id < 1 || id >= FX_MAX_EFFECTS || !effects_[id].inUse) {
        FX_Print("CFxScheduler::PlayEffect called with invalid effect ID: %i\n", id);
        return false;
    }
    if (FX_FreezeValue() != 0) {
        return false;
    }
    if (FX_DebugValue() == 2) {
        Com_PrintMessage("> %s\n", effects_[id].name);
    }
    return true;
}

// On false nothing was queued, and the caller must settle the lost spawn itself: for a copy's
// template that means FinishCopySpawn.
bool CFxScheduler::Schedule(const scheduledEffect_t &entry) {
    if (int32_t(scheduled_.size()) >= FX_MAX_SCHEDULED) {
        WarnOnce(&scheduledWarnTime_, "FxScheduler: more than %d scheduled effects; the rest are dropped\n",
                 FX_MAX_SCHEDULED);
        return false;
    }
    scheduled_.push_back(entry);
    return true;
}

void CFxScheduler::PlayEffect(effectId_t id, const vec3_t origin, const vec3_t axis[3], int32_t attachWord,
                              int32_t entityNum, int32_t extra, int32_t soundVolume, int32_t soundRadius) {
    if (!ValidForPlay(id)) {
        return;
    }
    if (playDepth_ >= FX_MAX_PLAY_DEPTH) {
        WarnOnce(&depthWarnTime_, "FxScheduler: effects play each other too deeply at %s\n", effects_[id].name);
        return;
    }
    // Counts this play for as long as it runs, so effects that play effects stop at
    // FX_MAX_PLAY_DEPTH.
    depthGuard_t depth(&playDepth_);
    static const vec3_t zero = {0.0f, 0.0f, 0.0f};
    const float *playOrigin = origin ? origin : zero;
    const vec3_t *playAxis = axis ? axis : defaultAxis;

    // Only a positive word ties the play to a bolt; every other word plays
    // at the origin or the entity.
    const bool bolted = attachWord > 0;
    int32_t entity = entityNum, model = 0, bolt = 0;
    // The word packs entity, model and bolt as 12, 10 and 10 bits. For example 5244931 is 5 *
    // 1048576 + 2 * 1024 + 3, giving entity 5, model 2 and bolt 3. The entityNum argument is then
    // ignored.
    if (bolted) {
        entity = (attachWord >> 20) & 0xfff;
        model = (attachWord >> 10) & 0x3ff;
        bolt = attachWord & 0x3ff;
    }

    effectTemplate_t *effect = &effects_[id];
    const fxCameraRecord_t *camera = fxHost.Camera();
    for (int p = 0; p < effect->primitiveCount; ++p) {
        CPrimitiveTemplate *primitive = effect->primitives[p];
        // The sound values are kept on the template, not on the queued entry, so a later play of
        // the same effect overwrites them.
        primitive->soundVolume = soundVolume;
        primitive->soundRadius = soundRadius;

        // The range is compared with a squared distance, so cullRange itself must hold a square; 0
        // turns the test off. A template skipped here never reaches TakeCount, so in a copy its
        // pending count stays 0 and FinishPlay deletes it.
        if (primitive->cullRange && camera &&
            float(primitive->cullRange) < Util_VectorDistanceSquared(camera->origin, playOrigin)) {
            continue;
        }

        const double countValue = GeneralCount(*primitive);
        if (countValue > FX_MAX_COUNT) {
            WarnOnce(&countWarnTime_, "FxScheduler: %s asks for %g copies; %d are made\n", effect->name,
                     countValue, FX_MAX_COUNT);
        }
        const int32_t count = TakeCount(primitive, countValue);
        const delayPlan_t plan = PlanDelays(*primitive, count);
        for (int32_t j = 0; j < count; ++j) {
            const int32_t d = DelayOf(*primitive, plan, j);
            // A delay below one spawns now, and a negative delay is passed on as time already
            // elapsed: -20 becomes 20. Bolted copies are queued even without a delay.
            if (d < 1 && !bolted) {
                vec3_t position;
                if (entity != -1) {
                    FX_EntityPosition(entity, position);
                } else {
                    Util_VectorAssign(playOrigin, position);
                }
                SpawnPrimitive(primitive, position, playAxis, -d, extra);
                continue;
            }
            scheduledEffect_t entry{};
            entry.primitive = primitive;
            entry.startTime = fxHost.time + d;
            if (!bolted) {
                entry.modelIndex = 0;
                entry.boltIndex = -1;
                if (entity == -1) {
                    // Marks the entry as using its stored origin. With a real entity the position
                    // is looked up when the entry comes due, so a delayed spawn appears where the
                    // entity is by then.
                    entry.entityNum = FX_NO_ENTITY;
                    Util_VectorAssign(playOrigin, entry.origin);
                } else {
                    entry.entityNum = entity;
                }
                // Copied because the caller's axes may be gone by the time the entry is due.
                CopyAxis(playAxis, entry.axis);
            } else {
                entry.entityNum = entity;
                entry.modelIndex = model;
                entry.boltIndex = bolt;
                entry.startTime += 1;  // a bolt's place is known only after the entity moved this frame
            }
            if (!Schedule(entry) && primitive->copyMarker) {
                // This may delete the template, but only on the last pass of the loop: the pending
                // count started at count and drops at most once per pass.
                FinishCopySpawn(primitive);
            }
        }
    }
    FinishPlay(effect);
}

// Makes a copy usable for one play only. Registered effects are left as they are and can be played
// again.
void CFxScheduler::FinishPlay(effectTemplate_t *effect) {
    if (!effect->isCopy) {
        return;
    }
    // A copy's templates that spawn nothing more go now; the others go with
    // their last spawn.
    for (int p = 0; p < effect->primitiveCount; ++p) {
        CPrimitiveTemplate *primitive = effect->primitives[p];
        if (primitive && primitive->pendingSpawns <= 0) {
            DeleteCopyTemplate(primitive);
        }
        // Templates with spawns still to come are only let go here; copyTemplates_ keeps track of
        // them until FinishCopySpawn or ClearEffects deletes them.
        effect->primitives[p] = nullptr;
    }
    effect->primitiveCount = 0;
    effect->inUse = 0;
}

void CFxScheduler::PlayEffectAt(effectId_t id, const vec3_t origin, int32_t attachWord, int32_t entityNum) {
    // The null axes select the default ones, and the three values of -1 stand for extra, sound
    // volume and sound radius.
    PlayEffect(id, origin, nullptr, attachWord, entityNum, -1, -1, -1);
}

void CFxScheduler::PlayEffectDir(effectId_t id, const vec3_t origin, const vec3_t direction, int32_t soundVolume,
                                 int32_t soundRadius) {
    vec3_t axis[3];
    AxisFromDirection(direction, axis);
    // Neither bolt nor entity is given, so the effect plays at the origin itself.
    PlayEffect(id, origin, axis, -1, -1, -1, soundVolume, soundRadius);
}

void CFxScheduler::PlayNamedEffectAt(const char *name, const vec3_t origin, int32_t attachWord, int32_t entityNum) {
    PlayEffectAt(LookUp(name), origin, attachWord, entityNum);
}

void CFxScheduler::PlayNamedEffectDir(const char *name, const vec3_t origin, const vec3_t direction,
                                      int32_t soundVolume, int32_t soundRadius) {
    PlayEffectDir(LookUp(name), origin, direction, soundVolume, soundRadius);
}

void CFxScheduler::PlayNamedEffectAxis(const char *name, const vec3_t origin, const vec3_t axis[3],
                                       int32_t attachWord, int32_t entityNum, int32_t extra, int32_t soundVolume,
                                       int32_t soundRadius) {
    if (entityNum != -1) {
        FX_NoticeEntityPlay(entityNum);
    }
    PlayEffect(LookUp(name), origin, axis, attachWord, entityNum, extra, soundVolume, soundRadius);
}

void CFxScheduler::PlayEffectAttached(effectId_t id, intptr_t reference, int32_t soundVolume, int32_t soundRadius) {
    // Playing by id uses AttachedCount, while PlayNamedEffectAttached asks for the scaled
    // GeneralCount, so the same effect may spawn different numbers by each route.
    PlayAttached(id, reference, soundVolume, soundRadius, false);
}

// Follows the same course as PlayEffect, but each spawn is tied to a reference record in place of
// a position, and there is no distance test.
void CFxScheduler::PlayAttached(effectId_t id, intptr_t reference, int32_t soundVolume, int32_t soundRadius,
                                bool generalCount) {
    if (!ValidForPlay(id)) {
        return;
    }
    effectTemplate_t *effect = &effects_[id];
    for (int p = 0; p < effect->primitiveCount; ++p) {
        CPrimitiveTemplate *primitive = effect->primitives[p];
        primitive->soundRadius = soundRadius;
        primitive->soundVolume = soundVolume;
        const int32_t count =
            TakeCount(primitive, generalCount ? GeneralCount(*primitive) : AttachedCount(*primitive));
        const delayPlan_t plan = PlanDelays(*primitive, count);
        for (int32_t j = 0; j < count; ++j) {
            const int32_t d = DelayOf(*primitive, plan, j);
            if (d <= 0) {
                // A negative delay counts as none here: the elapsed time passed is 0.
                SpawnAttachedPrimitives(primitive, reference, 0);
                continue;
            }
            scheduledEffect_t entry{};
            entry.primitive = primitive;
            entry.startTime = fxHost.time + d;
            entry.boltIndex = -1;
            entry.entityNum = FX_NO_ENTITY;
            // A non-zero reference is what ProcessFrame uses to recognise an attached entry.
            entry.reference = reference;
            if (!Schedule(entry) && primitive->copyMarker) {
                FinishCopySpawn(primitive);
            }
        }
    }
    FinishPlay(effect);
}

void CFxScheduler::PlayNamedEffectAttached(const char *name, intptr_t reference, int32_t soundVolume,
                                           int32_t soundRadius) {
    PlayAttached(LookUp(name), reference, soundVolume, soundRadius, true);
}

// [SECTION] frame

void CFxScheduler::ProcessFrame() {
    bool haveBolt = false;
    int32_t lastModel = 0, lastEntity = 0, lastBolt = 0;
    bool lastValid = false;
    vec3_t boltPosition = {0.0f, 0.0f, 0.0f};
    vec3_t boltAxis[3] = {};
    // The iterator stays in use while spawns append to the same list, so the container must keep
    // iterators valid across push_back, as std::list does.
    for (auto entry = scheduled_.begin(); entry != scheduled_.end();) {
        if (entry->startTime > fxHost.time) {
            ++entry;
            continue;
        }
        // How late the spawn is: an entry due at 1000 and handled at 1016 passes on 16.
        const int32_t elapsed = fxHost.time - entry->startTime;
        CPrimitiveTemplate *primitive = entry->primitive;
        // The entry leaves the list before it spawns: a spawn may play
        // effects that add entries of their own.
        const scheduledEffect_t due = *entry;
        entry = scheduled_.erase(entry);
        // The reference has to be tested first, because attached entries also carry a bolt index
        // of -1.
        if (due.reference) {
            SpawnAttachedPrimitives(primitive, due.reference, elapsed);
        } else if (due.boltIndex == -1) {
            vec3_t position;
            if (due.entityNum == FX_NO_ENTITY) {
                Util_VectorAssign(due.origin, position);
            } else {
                FX_EntityPosition(due.entityNum, position);
            }
            SpawnPrimitive(primitive, position, due.axis, elapsed, -1);
        } else {
            // Neighbouring entries on the same bolt share one orientation lookup, including a
            // failed one. Eight copies queued by one play therefore ask once.
            if (!haveBolt || due.modelIndex != lastModel || due.entityNum != lastEntity ||
                due.boltIndex != lastBolt) {
                lastValid = FX_BoltOrientation(due.entityNum, due.modelIndex, due.boltIndex, fxHost.previousTime,
                                               boltPosition, boltAxis);
                haveBolt = true;
                lastModel = due.modelIndex;
                lastEntity = due.entityNum;
                lastBolt = due.boltIndex;
            }
            if (!lastValid) {
                // The spawn is dropped, but it still has to be counted, or a copy's template would
                // wait for it until the next ClearEffects.
                if (primitive->copyMarker) {
                    FinishCopySpawn(primitive);
                }
                continue;
            }
            // A runner on a bolt plays one of its effects, picked at random, on that same bolt by
            // packing the word again. PlayEffect then queues the spawns of that effect as new
            // bolted entries.
            if (primitive->type == FX_RUNNER) {
                const int n = int(primitive->playEffects.size());
                const effectId_t id = n ? primitive->playEffects[size_t(Util_RandomIntRange(0, n - 1))] : 0;
                PlayEffect(id, nullptr, nullptr, FX_AttachWord(due.entityNum, due.modelIndex, due.boltIndex), -1,
                           -1, -1, -1);
                // A runner makes no SpawnPrimitive call on this path, so its spawn is counted off
                // here.
                if (primitive->copyMarker) {
                    FinishCopySpawn(primitive);
                }
            } else {
                SpawnPrimitive(primitive, boltPosition, boltAxis, elapsed, -1);
            }
        }
    }

    // Reset before the groups update so that the count printed below covers this frame alone.
    FX_ResetDrawnCount();
    FX_UpdateDrawGroups();
    if (FX_DebugValue() != 0) {
        FX_Print("Active    FX: %i\n", FX_ActiveCount());
        FX_Print("Drawn     FX: %i\n", FX_DrawnCount());
        FX_Print("Scheduled FX: %i\n", ScheduledCount());
    }
}

// [SECTION] screen sprites

bool CFxScheduler::QueueScreenSprite(float x, float y, float width, float height, const float colour[4],
                                     int32_t shader) {
    if (spriteCount_ >= FX_MAX_SCREEN_SPRITES) {
        return false;
    }
    screenSprite_t &sprite = sprites_[spriteCount_++];
    sprite.x = x;
    sprite.y = y;
    // Sizes are stored at ten times the value passed in: a width of 4 becomes 40 before the screen
    // scale is applied.
    sprite.width = width * 10.0f;
    sprite.height = height * 10.0f;
    memcpy(sprite.colour, colour, sizeof sprite.colour);
    sprite.shader = shader;
    return true;
}

void CFxScheduler::DrawScreenSprites(float xScale, float yScale) {
    const rendererExports_t *re = FX_Renderer();
    for (int i = 0; i < spriteCount_; ++i) {
        const screenSprite_t &s = sprites_[i];
        if (re && re->DrawStretchedPic) {
            // The queued point is the sprite's centre, so half the scaled size is taken off. With
            // x 320, width 40 and scale 2 the left edge is 640 - 40 = 600 and the drawn width is
            // 80.
            re->DrawStretchedPic(s.x * xScale - (s.width * xScale) / 2.0f, s.y * yScale - (s.height * yScale) / 2.0f,
                                 s.width * xScale, s.height * yScale, 0.0f, 0.0f, 1.0f, 1.0f, s.colour, s.shader);
        }
    }
    // Emptied even when there is no renderer to draw with, so a sprite lasts for one call and must
    // be queued again for the next.
    spriteCount_ = 0;
}

// [SECTION] clearing and copies

void CFxScheduler::ClearEffects(bool freeTemplates) {
    // Goes first because the entries point at templates that are deleted below.
    scheduled_.clear();
    // With no entry left, copies still waiting for spawns never get them.
    while (!copyTemplates_.empty()) {
        DeleteCopyTemplate(copyTemplates_.front());
    }
    // Stopping here keeps registered effects, so ids and names held by callers remain valid.
    if (!freeTemplates) {
        return;
    }
    for (effectId_t id = 1; id < FX_MAX_EFFECTS; ++id) {
        effectTemplate_t &effect = effects_[id];
        if (!effect.inUse) {
            continue;
        }
        // The templates of copies were deleted through copyTemplates_ above; deleting them here as
        // well would free them twice.
        if (!effect.isCopy) {
            for (int p = 0; p < effect.primitiveCount; ++p) {
                delete effect.primitives[p];
            }
        }
        memset(&effect, 0, sizeof effect);
    }
    // The names map to slots that have just been wiped, so they have to go with them.
    names_.clear();
}

// Only for templates of copies. Every reference in copyTemplates_ and in the copies' slots is
// removed before the delete; registered effects are not searched, so a template of theirs would
// leave a dangling pointer.
void CFxScheduler::DeleteCopyTemplate(CPrimitiveTemplate *primitive) {
    copyTemplates_.remove(primitive);
    for (effectId_t id = 1; id < FX_MAX_EFFECTS; ++id) {
        effectTemplate_t &effect = effects_[id];
        if (effect.isCopy) {
            for (int p = 0; p < effect.primitiveCount; ++p) {
                if (effect.primitives[p] == primitive) {
                    effect.primitives[p] = nullptr;
                }
            }
        }
    }
    delete primitive;
}

// Call once for each spawn of a copy's template that is done or dropped. With a pending count of 3
// the third call deletes the template, so the pointer must not be used after a call that may be
// the last.
void CFxScheduler::FinishCopySpawn(CPrimitiveTemplate *primitive) {
    if (--primitive->pendingSpawns <= 0) {
        DeleteCopyTemplate(primitive);
    }
}

void CFxScheduler::CopyEffectTemplate(effectId_t id, effectId_t *outId) {
    // Set to 0 up front, so that on every failure below the caller sees no effect.
    if (outId) {
        *outId = 0;
    }
    if (id < 1 || id >= FX_MAX_EFFECTS) {
        FX_Print("FxScheduler: Bad effect file copy request: id = %d\n", id);
        return;
    }
    if (!effects_[id].inUse) {
        FX_Print("FxScheduler: Bad effect file copy request: id %d not inuse\n", id);
        return;
    }
    // While frozen a play would be refused, and it is the play that releases a copy.
    if (FX_FreezeValue() != 0) {
        return;
    }
    // Allocated without a key, so the copy can be reached only through its id, even though it
    // carries the source's name.
    const effectId_t copyId = AllocEffectTemplate(nullptr);
    if (!copyId) {
        return;
    }
    const effectTemplate_t &source = effects_[id];
    effectTemplate_t &copy = effects_[copyId];
    copy.isCopy = 1;
    memcpy(copy.name, source.name, sizeof copy.name);
    copy.primitiveCount = source.primitiveCount;
    for (int p = 0; p < source.primitiveCount; ++p) {
        auto *primitive = new CPrimitiveTemplate;
        primitive->CopyFrom(*source.primitives[p]);
        primitive->copyMarker = 1;
        // The real number is set by TakeCount when the copy is played.
        primitive->pendingSpawns = 0;
        copy.primitives[p] = primitive;
        // Listed here so ClearEffects can free the template if its spawns never come.
        copyTemplates_.push_back(primitive);
    }
    if (outId) {
        *outId = copyId;
    }
}

void CFxScheduler::CopyNamedEffectTemplate(const char *name, effectId_t *outId) {
    CopyEffectTemplate(LookUp(name), outId);
}

// Returns the live template, not a duplicate: changing one in a registered effect affects its
// later plays, while changing one in a copy affects that copy alone.
CPrimitiveTemplate *CFxScheduler::FindPrimitiveTemplate(effectTemplate_t *effect, const char *primitiveName) {
    if (!effect || !effect->inUse || !primitiveName) {
        return nullptr;
    }
    for (int p = 0; p < effect->primitiveCount; ++p) {
        CPrimitiveTemplate *primitive = effect->primitives[p];
        // Slots can be null after DeleteCopyTemplate. The match ignores case, and the first one
        // wins when names repeat.
        if (primitive && !strcasecmp(primitive->name, primitiveName)) {
            return primitive;
        }
    }
    return nullptr;
}
