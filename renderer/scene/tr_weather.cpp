// Weather and world effects (see tr_weather.h).
//
// [SECTION] class tree
// [SECTION] gust volumes
// [SECTION] fog layers and veils
// [SECTION] snow
// [SECTION] rain
// [SECTION] commands
// [SECTION] front end
// [SECTION] drawing and queries
#include "renderer/scene/tr_weather.h"

#include "core/mathlib.h"
#include "core/print.h"
#include "core/str.h"
#include "renderer/image/tr_image.h"
#include "renderer/image/tr_image_load.h"
#include "renderer/scene/tr_scene_world.h"
#include "renderer/shader/tr_shader_parse.h"
#include "renderer/tr_local.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The "debug wind" command toggles it and R_ClearWeather resets it. Both wait for the render
// thread first, because CGustVolume::Render reads it while drawing.
bool debugWind;

// The view the weather follows: the last scene's.
const float *ViewOrigin() {
    return backEnd.scene.viewOrigin;
}

const float *ViewAxis(int i) {
    return backEnd.scene.viewAxis[i];
}

// The view must have the outside bit and lack the water bit, so a viewer under water counts as
// sheltered even below open sky. R_WeatherFrontEnd stores these contents in the scene, so they are
// as old as that scene.
bool ViewerOutside() {
    const int32_t contents = backEnd.scene.viewContents;
    return (contents & WEATHER_CONTENTS_OUTSIDE) && !(contents & WEATHER_CONTENTS_WATER);
}

const char *NextToken(const char **text) {
    return Util_ParseTokenEx(text, false);
}

bool Is(const char *token, const char *word) {
    return !Util_CompareNoCase(token, word);
}

// Height is zero before the scaling, so the whole length of one lies in the ground plane: (0.3,
// -0.4, 0) becomes (0.6, -0.8, 0).
void RandomFlatDirection(float out[3]) {
    Util_VectorSet(out, RB_RandomFloat(-1, 1), RB_RandomFloat(-1, 1), 0);
    Util_NormalizeInPlace(out);
}

}  // namespace

// [SECTION] class tree

class CAtmosSystem;

// A node in a tree of effects. A system walks its top-level effects itself, so those have linked
// == 0 and must leave next alone. Children placed by Attach have linked == 1 and hand each call on
// to their next sibling. An override has to call the base method to keep this forwarding alive, or
// its children and later siblings miss the call.
class CAtmosEffect {
public:
    CAtmosEffect() = default;
    CAtmosEffect(const CAtmosEffect &) = delete;
    CAtmosEffect &operator=(const CAtmosEffect &) = delete;
    // Frees the children and, for a linked child, its later siblings by recursion. A top-level
    // effect skips next because ~CAtmosSystem deletes that list, and following it here too would
    // free effects twice.
    virtual ~CAtmosEffect() {
        if (linked) {
            delete next;
        }
        delete firstChild;
    }
    // Children are asked before siblings, and the first one that takes the text ends the search.
    // The text is passed on whole, so an override must read it through its own cursor and leave
    // the caller's start untouched.
    virtual bool Parse(const char *text) {
        if (firstChild && firstChild->Parse(text)) {
            return true;
        }
        return linked && next && next->Parse(text);
    }
    // An event spreads to the children and later siblings of the effect it is sent to, so a
    // receiver has to check the sender itself, as CFogPatch does.
    virtual void Event(CAtmosEffect *sender, int32_t kind) {
        if (firstChild) {
            firstChild->Event(sender, kind);
        }
        if (linked && next) {
            next->Event(sender, kind);
        }
    }
    virtual void Notify(CAtmosSystem *system, int32_t kind) {
        if (firstChild) {
            firstChild->Notify(system, kind);
        }
        if (linked && next) {
            next->Notify(system, kind);
        }
    }
    // The low byte of flag decides whether children and later siblings get the call as well, and
    // only selector 0 changes enabled. The snow passes a flag of 0, which switches its own gust
    // and nothing else.
    virtual void SetEnabled(int32_t selector, int32_t value, int32_t flag) {
        if (flag & 0xFF) {
            if (firstChild) {
                firstChild->SetEnabled(selector, value, flag);
            }
            if (linked && next) {
                next->SetEnabled(selector, value, flag);
            }
        }
        if (selector == 0) {
            enabled = uint8_t(value);
        }
    }
    // A disabled effect holds back its children but still passes the call to its siblings. Work
    // done in an override is not covered by this test, so CGustVolume checks enabled again for
    // itself.
    virtual void Update(CAtmosSystem *system, float seconds) {
        if (enabled && firstChild) {
            firstChild->Update(system, seconds);
        }
        if (linked && next) {
            next->Update(system, seconds);
        }
    }
    virtual void Render(CAtmosSystem *system) {
        if (enabled && firstChild) {
            firstChild->Render(system);
        }
        if (linked && next) {
            next->Render(system);
        }
    }
    // Puts child first under this effect; the child then owns its siblings.
    void Attach(CAtmosEffect *child) {
        child->parent = this;
        child->linked = 1;
        child->next = firstChild;
        firstChild = child;
    }

    CAtmosEffect *next = nullptr;
    CAtmosEffect *firstChild = nullptr;
    CAtmosEffect *parent = nullptr;
    uint8_t enabled = 1;
    uint8_t linked = 0;
};

struct snowParticle_t {
    float position[3];
    float velocity[3];
    uint32_t flags;  // bit 0: visible
};

class CAtmosSystem {
public:
    CAtmosSystem() = default;
    CAtmosSystem(const CAtmosSystem &) = delete;
    CAtmosSystem &operator=(const CAtmosSystem &) = delete;
    // The next pointer is read before the delete, because the node that holds it is gone
    // afterwards.
    virtual ~CAtmosSystem() {
        CAtmosEffect *effect = firstEffect;
        while (effect) {
            CAtmosEffect *following = effect->next;
            delete effect;
            effect = following;
        }
    }
    virtual int32_t GetInt(int32_t) { return 0; }
    virtual void *GetPointer(int32_t) { return nullptr; }
    virtual float GetFloat(int32_t) { return 0; }
    virtual const float *GetVector(int32_t) { return nullptr; }
    virtual bool Parse(const char *text) {
        for (CAtmosEffect *effect = firstEffect; effect; effect = effect->next) {
            if (effect->Parse(text)) {
                return true;
            }
        }
        return false;
    }
    virtual void Update(float seconds) {
        for (CAtmosEffect *effect = firstEffect; effect; effect = effect->next) {
            effect->Update(this, seconds);
        }
    }
    virtual void Notify(int32_t kind) {
        for (CAtmosEffect *effect = firstEffect; effect; effect = effect->next) {
            effect->Notify(this, kind);
        }
    }
    virtual void Render() {
        for (CAtmosEffect *effect = firstEffect; effect; effect = effect->next) {
            effect->Render(this);
        }
    }
    // The snow's particles, which gust volumes push (none for rain).
    virtual snowParticle_t *PushableParticles() { return nullptr; }

    // Appends, so effects parse, update and draw in the order they were added. The system owns the
    // effect from here on. It must not be one that Attach has linked, since a linked effect would
    // forward calls along this list as well and be visited twice.
    void AddEffect(CAtmosEffect *effect) {
        effect->next = nullptr;
        if (lastEffect) {
            lastEffect->next = effect;
        } else {
            firstEffect = effect;
        }
        lastEffect = effect;
    }
    int32_t EffectCount() const {
        int32_t n = 0;
        for (const CAtmosEffect *effect = firstEffect; effect; effect = effect->next) {
            ++n;
        }
        return n;
    }

    CAtmosEffect *firstEffect = nullptr;
    CAtmosEffect *lastEffect = nullptr;
};

// [SECTION] gust volumes

class CGustVolume : public CAtmosEffect {
public:
    // Describes the box as three slabs. The first normal runs along the force, the second along
    // the part of the origin vector at right angles to it, and the third is their cross product.
    // size[0] is the full length along the force, while the other two are half widths and get
    // doubled: the default gust size 1000, 300, 300 makes a box of 1000 by 600 by 600 centred on
    // origin.
    void Setup(const float origin[3], const float force[3], const float size[3], int32_t countdownScale) {
        slabCount = 0;
        Util_VectorAssign(origin, this->origin);
        Util_VectorSet(this->size, size[0], 2 * size[1], 2 * size[2]);
        Util_VectorAssign(force, this->force);
        Util_NormalizeCopy(force, normals[0]);
        extents[0] = this->size[0];
        float d0 = Util_VectorDot(normals[0], origin);
        float toOrigin[3];
        Util_VectorAddScaled(origin, -d0, normals[0], toOrigin);
        Util_NormalizeCopy(toOrigin, normals[1]);
        extents[1] = this->size[1];
        float cross[3];
        Util_VectorCross(normals[0], normals[1], cross);
        Util_NormalizeCopy(cross, normals[2]);
        extents[2] = this->size[2];
        for (int i = 0; i < 3; ++i) {
            // This is the low face of the slab, so a point's dot product minus it runs from 0 to
            // the extent inside. A centre at 500 with an extent of 1000 puts the face at 0, and a
            // point at 250 is then 250 deep.
            distances[i] = Util_VectorDot(normals[i], origin) - extents[i] / 2;
        }
        slabCount = 3;
        this->countdownScale = countdownScale;
    }
    void AllocateCountdowns(int32_t count) { countdowns.assign(size_t(count > 0 ? count : 0), 0); }

    // Kind 2 asks for one countdown per particle. CSnowfall sends it to its own gust from the
    // constructor, and volumes made later by the "wind" keyword are sized directly instead.
    void Notify(CAtmosSystem *system, int32_t kind) override {
        CAtmosEffect::Notify(system, kind);
        if (kind == 2) {
            AllocateCountdowns(system->GetInt(2));
        }
    }
    void Update(CAtmosSystem *system, float seconds) override {
        CAtmosEffect::Update(system, seconds);
        // The distance limit holds for global volumes too. The snow's gust is centred where the
        // viewer stood when it began, so moving more than 300 units away ends its push before its
        // time is up.
        if (!enabled || Util_VectorDistanceSquared(ViewOrigin(), origin) > 300.0f * 300.0f) {
            return;
        }
        snowParticle_t *particles = system->PushableParticles();
        const int32_t count = system->GetInt(2);
        // A system without pushable particles, such as the rain, stops here. The size test keeps
        // the loop's index inside countdowns if the list was not sized for this system.
        if (!particles || size_t(count) > countdowns.size()) {
            return;
        }
        for (int32_t i = 0; i < count; ++i) {
            if (countdowns[size_t(i)] > 0) {
                --countdowns[size_t(i)];
                continue;
            }
            snowParticle_t &p = particles[i];
            // A global volume skips the slab tests and leaves d0 at 0, so it reaches the whole
            // particle list.
            bool inside = global != 0;
            float d0 = 0;
            if (!inside) {
                inside = true;
                // Stops at the first slab the particle is outside of. Slab 0 lies along the force,
                // and its depth is kept to work out the countdown.
                for (int s = 0; s < slabCount && inside; ++s) {
                    const float d = Util_VectorDot(normals[s], p.position) - distances[s];
                    if (s == 0) {
                        d0 = d;
                    }
                    inside = d >= 0.01f && d <= extents[s];
                }
            }
            if (inside) {
                // The number of updates this particle now sits out, longest at the face where the
                // force enters. With a scale of 10, a depth of 250 in 1000 gives (1 - 0.25) * 10 =
                // 7.5, cut to 7. The callers here pass a scale of 0, so their volumes push at
                // every update.
                countdowns[size_t(i)] = int32_t((1.0f - d0 / extents[0]) * float(countdownScale));
                Util_VectorAddScaled(p.velocity, seconds, force, p.velocity);
            }
        }
    }
    void Render(CAtmosSystem *system) override {
        CAtmosEffect::Render(system);
        if (!enabled || !debugWind) {
            return;
        }
        // The faces are built from origin and size along the world axes, not from the slab normals
        // that Update tests.
        dgl.glDisable(GL_TEXTURE_2D);
        dgl.glDisable(GL_CULL_FACE);
        GL_State(0x65);
        // One face of the box at the low side of each axis.
        const float lo[3] = {origin[0] - size[0] / 2, origin[1] - size[1] / 2, origin[2] - size[2] / 2};
        const float hi[3] = {origin[0] + size[0] / 2, origin[1] + size[1] / 2, origin[2] + size[2] / 2};
        static const float colours[3][4] = {{1, 0, 0, 0.5f}, {0, 1, 0, 0.5f}, {0, 0, 1, 0.5f}};
        for (int axis = 0; axis < 3; ++axis) {
            const int a = (axis + 1) % 3, b = (axis + 2) % 3;
            dgl.glColor4fv(colours[axis]);
            dgl.glBegin(GL_QUADS);
            const float corners[4][2] = {{lo[a], lo[b]}, {hi[a], lo[b]}, {hi[a], hi[b]}, {lo[a], hi[b]}};
            for (const auto &c : corners) {
                float v[3];
                v[axis] = lo[axis];
                v[a] = c[0];
                v[b] = c[1];
                dgl.glVertex3fv(v);
            }
            dgl.glEnd();
        }
        dgl.glEnable(GL_CULL_FACE);
        dgl.glEnable(GL_TEXTURE_2D);
    }

    float normals[3][3] = {};
    float distances[3] = {};
    float extents[3] = {1, 1, 1};
    float force[3] = {};
    int32_t slabCount = 0;
    int32_t countdownScale = 0;
    std::vector<int32_t> countdowns;
    float origin[3] = {};
    float size[3] = {};
    uint8_t global = 0;
};

// [SECTION] fog layers and veils

namespace {

// The RGBA pixels of a fog image, shared by the layers that show it.
struct fogImage_t {
    std::vector<uint8_t> pixels;
    int32_t width = 0, height = 0;
};

// Number 2 loads "gfx/world/fog2". The loader's block is copied and freed here, so the layers
// share one vector that goes away with the last of them.
std::shared_ptr<fogImage_t> LoadFogImage(int32_t number) {
    char name[64];
    Com_sprintf(name, sizeof(name), "gfx/world/fog%d", number);
    uint8_t *pixels = nullptr;
    int32_t width = 0, height = 0;
    R_LoadImageFile(name, &pixels, &width, &height);
    if (!pixels || width <= 0 || height <= 0) {
        // Released before the error is raised, because the copy below relies on R_Error not coming
        // back.
        if (pixels) {
            ri.Z_Free(pixels);
        }
        R_Error(ERR_DROP, "Could not load %s", name);
    }
    auto image = std::make_shared<fogImage_t>();
    image->pixels.assign(pixels, pixels + size_t(width) * size_t(height) * 4);
    image->width = width;
    image->height = height;
    ri.Z_Free(pixels);
    return image;
}

}  // namespace

// One fog layer is a pair of these: an original and the copy it owns as its child. Each looks at
// the image through a window from (s0, t0) to (s1, t1) that slides and changes size with the wind.
// When the window gets too small or too large, the patch fades out while its partner fades in
// elsewhere, which hides the jump. Patches draw nothing themselves; CFogVeil collects their values
// through Contribute.
class CFogPatch : public CAtmosEffect {
public:
    CFogPatch(std::shared_ptr<fogImage_t> image, CAtmosEffect *owner, bool isCopy) : image_(std::move(image)) {
        copy = isCopy;
        active = !isCopy;
        // Only an original makes a copy, which ends the recursion. The copy starts inactive and
        // waits for the event that tells it to fade in.
        if (!isCopy) {
            Attach(new CFogPatch(image_, this, true));
        }
        (void)owner;
        Randomise();
    }

    void Randomise() {
        distanceScale = RB_RandomFloat(200, 700);
        const float d = Util_VectorDot(ViewAxis(0), drift);
        float low, high;
        // The first size leaves room for the change to come. Wind along the view makes the window
        // grow, so it starts at minSize. Wind against the view makes it shrink, so it may start as
        // large as maxSize. With no drift yet, or wind mostly across the view, it starts in
        // between.
        if (d > 0.5f) {
            low = minSize, high = 1.01f * minSize;
        } else if (d < -0.5f) {
            low = maxSize - minSize, high = maxSize;
        } else {
            low = 1.5f * minSize, high = 1.5f * minSize + spread;
        }
        halfSize = RB_RandomFloat(low, high) / 2;
        // The centre lies between 0.2 and 0.8 - halfSize, so the far edge starts no further than
        // 0.8 across the image. A halfSize of 0.1 gives centres from 0.2 to 0.7 and windows from
        // 0.1..0.3 up to 0.6..0.8.
        const float cs = RB_RandomFloat(0, 1) * (1 - halfSize - 0.4f) + 0.2f;
        const float ct = RB_RandomFloat(0, 1) * (1 - halfSize - 0.4f) + 0.2f;
        s0 = cs - halfSize, t0 = ct - halfSize, s1 = cs + halfSize, t1 = ct + halfSize;
    }

    void Event(CAtmosEffect *sender, int32_t kind) override {
        CAtmosEffect::Event(sender, kind);
        // The base Event also passes this on to siblings and children, so the sender test is what
        // limits it to the partner: the parent for a copy, the first child for an original.
        if (kind == 3 && sender && (sender == parent || sender == firstChild)) {
            // The partner faded out: this one fades in somewhere else.
            alpha = 0;
            fadeRate = 0.025f;
            fading = 1;
            Randomise();
            active = 1;
        }
    }
    void Notify(CAtmosSystem *system, int32_t kind) override {
        CAtmosEffect::Notify(system, kind);
        // Kind 0 means the system picked a new wind direction. The vector is copied, so drift
        // stays the same until the next such notice.
        if (kind == 0) {
            if (const float *wind = system->GetVector(0)) {
                Util_VectorAssign(wind, drift);
            }
        }
    }
    void Update(CAtmosSystem *system, float seconds) override {
        CAtmosEffect::Update(system, seconds);
        if (!active) {
            return;
        }
        // Sideways wind slides the window by g, and wind along the view widens it by 2 * h. These
        // are steps per update and do not scale with seconds. For a unit wind straight ahead and a
        // distanceScale of 250, h is 0.001, so the width grows by 0.002 and goes from 0.15 to 0.3
        // in about 75 updates. A wider window squeezes more image into the same space, as if the
        // fog moved away.
        const float g = Util_VectorDot(ViewAxis(1), drift) / distanceScale;
        const float h = Util_VectorDot(ViewAxis(0), drift) / distanceScale * 0.25f;
        s0 += g - h;
        t0 -= h;
        s1 += g + h;
        t1 += h;
        const float w = s1 - s0, ht = t1 - t0;
        // The fading test keeps a patch from calling its partner again while the change is under
        // way, since its size stays out of range during the fade.
        if ((w < minSize || w > maxSize || ht < minSize || ht > maxSize) && !fading) {
            fading = 1;
            fadeRate = -0.025f;
            CAtmosEffect *partner = copy ? parent : firstChild;
            if (partner) {
                partner->Event(this, 3);
            }
        }
        if (fading) {
            // The step is 0.025 * 0.4 = 0.01, so a fade takes about 100 updates. Both partners use
            // the same rate in opposite directions, which keeps the sum of their alphas near one.
            alpha += fadeRate * 0.4f;
            if (alpha < 0) {
                active = 0;
                alpha = 0;
                fading = 0;
            } else if (alpha >= 1) {
                alpha = 1;
                fading = 0;
            }
        }
    }

    // Adds this layer's share to the veil's vertex alphas.
    void Contribute(float (*colours)[4], float density, float visibility) const {
        if (!active || !image_ || image_->width <= 0 || image_->height <= 0) {
            return;
        }
        const int32_t width = image_->width, height = image_->height;
        // Dividing by 255 turns image bytes into shares from 0 to 1. At full alpha and visibility
        // with density 0.3, a byte of 255 adds 0.3 to the vertex and a byte of 51 adds 0.06.
        const float k = alpha * density * visibility / 255.0f;
        const uint8_t *bytes = image_->pixels.data();
        for (int i = 0; i < 30; ++i) {
            // The mask wraps the row when the height is a power of two, also for negative values:
            // in an image 256 high, -2 becomes 254. For other sizes the mask does not wrap evenly,
            // and the offset test below keeps the read inside the pixels.
            const int32_t row = int32_t(float(height) * (t0 + float(i) * (t1 - t0) / 30.0f)) & (height - 1);
            for (int j = 0; j < 30; ++j) {
                const int32_t column = int32_t(float(width) * (s0 + float(j) * (s1 - s0) / 30.0f)) & (width - 1);
                // The pixels read as plain bytes, as the layers always have.
                const size_t offset = size_t(row) * size_t(width) + size_t(column);
                if (offset < image_->pixels.size()) {
                    colours[i * 30 + j][3] += k * float(bytes[offset]);
                }
            }
        }
    }

    float s0 = 0, t0 = 0, s1 = 0, t1 = 0;
    float alpha = 1;
    uint8_t fading = 0, active = 0, copy = 0;
    float distanceScale = 200, fadeRate = 0, halfSize = 0;
    float minSize = 0.15f, maxSize = 0.3f;
    float drift[3] = {0, 0, 0};
    float spread = 0.1f;

private:
    std::shared_ptr<fogImage_t> image_;
};

// A flat grid of 30 by 30 white vertices held in front of the eye. The fog image is not drawn as a
// texture: each update samples it on the CPU and sums the patches into the vertex alphas, which
// the hardware then blends across the quads.
class CFogVeil : public CAtmosEffect {
public:
    explicit CFogVeil(const std::shared_ptr<fogImage_t> &image) {
        for (int layer = 0; layer < 2; ++layer) {
            Attach(new CFogPatch(image, this, false));
        }
        // 29 cells of 0.6896552 make 20 units, so the grid runs from -10 to 10. The jitter is a
        // sixteenth of a cell, too little for neighbouring vertices to swap places.
        constexpr float cell = 0.6896552f, jitter = 0.04310345f;
        for (int i = 0; i < 30; ++i) {
            for (int j = 0; j < 30; ++j) {
                float *p = positions[i * 30 + j];
                p[0] = float(j) * cell - 10 + RB_RandomFloat(-jitter, jitter);
                p[1] = 10 - float(i) * cell + RB_RandomFloat(-jitter, jitter);
                p[2] = -10;
                float *c = colours[i * 30 + j];
                c[0] = c[1] = c[2] = 1;
                c[3] = 0;
            }
        }
        int n = 0;
        for (uint32_t i = 0; i < 29; ++i) {
            for (uint32_t j = 0; j < 29; ++j) {
                // The corners go round the quad: the first one uses 0, 1, 31 and 30. Both loops
                // stop at 29 because the last row and column only close the cells before them.
                const uint32_t a = 30 * i + j;
                indexes[n][0] = a;
                indexes[n][1] = a + 1;
                indexes[n][2] = a + 31;
                indexes[n][3] = a + 30;
                ++n;
            }
        }
    }

    // Takes "fog density" with a number and passes the rest on. A bare "fog" is left alone here,
    // so that it gets as far as ParseFogOrAlpha and adds another veil.
    bool Parse(const char *text) override {
        const char *cursor = text;
        const char *first = NextToken(&cursor);
        if (Is(first, "fog")) {
            const char *second = NextToken(&cursor);
            if (Is(second, "density")) {
                density = float(atof(NextToken(&cursor)));
                return true;
            }
        }
        return CAtmosEffect::Parse(text);
    }
    void Update(CAtmosSystem *system, float seconds) override {
        // Visibility moves by 0.5 a second, so the veil takes two seconds to come or go. Once it
        // is hidden the early return also freezes the patches, and the old alphas do no harm
        // because Render tests visibility too.
        if (!ViewerOutside()) {
            if (visibility > 0) {
                visibility -= seconds * 0.5f;
            }
            if (visibility <= 0) {
                return;
            }
        } else if (visibility < 1) {
            visibility = fminf(visibility + seconds * 0.5f, 1.0f);
        }
        // The order matters: clear the alphas, move the patches, then add up their shares.
        // Contribute only adds, so without the clear the fog would grow denser with every update.
        for (float(&c)[4] : colours) {
            c[3] = 0;
        }
        CAtmosEffect::Update(system, seconds);
        // The cast relies on the constructor attaching nothing but CFogPatch. Each layer's copy is
        // reached through firstChild, because it is not part of this sibling list.
        for (CAtmosEffect *layer = firstChild; layer; layer = layer->linked ? layer->next : nullptr) {
            auto *top = static_cast<CFogPatch *>(layer);
            top->Contribute(colours, density, visibility);
            if (top->firstChild) {
                static_cast<CFogPatch *>(top->firstChild)->Contribute(colours, density, visibility);
            }
        }
    }
    void Render(CAtmosSystem *system) override {
        CAtmosEffect::Render(system);
        if (visibility <= 0) {
            return;
        }
        // A view 80 degrees wide and high, whatever the scene uses. At the grid's depth of 10 it
        // shows 10 * tan(40) = 8.39 units to each side, so the grid's edges at 10 stay out of
        // sight.
        const float side = 4.0f * tanf(40.0f * float(M_PI) / 180.0f);
        dgl.glMatrixMode(GL_PROJECTION);
        dgl.glPushMatrix();
        dgl.glLoadIdentity();
        dgl.glFrustum(-side, side, -side, side, 4, 2048);
        dgl.glMatrixMode(GL_MODELVIEW);
        dgl.glPushMatrix();
        dgl.glLoadIdentity();
        // Together these turns cancel out. A vertex (x, y, -10) becomes (y, -x, -10), then (10,
        // -x, y), then (x, 10, y), and ends at (x, y, -10) again, so the grid stays square to the
        // eye. Changing a single one would turn it away.
        dgl.glRotatef(-90, 1, 0, 0);
        dgl.glRotatef(90, 0, 0, 1);
        dgl.glRotatef(0, 1, 0, 0);
        dgl.glRotatef(-90, 0, 1, 0);
        dgl.glRotatef(-90, 0, 0, 1);
        dgl.glDisable(GL_TEXTURE_2D);
        GL_State(0x25);
        dgl.glShadeModel(GL_SMOOTH);
        dgl.glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        dgl.glEnableClientState(GL_COLOR_ARRAY);
        dgl.glColorPointer(4, GL_FLOAT, 0, colours);
        dgl.glVertexPointer(3, GL_FLOAT, 0, positions);
        const bool locked = dglLockArraysEXT && dglUnlockArraysEXT;
        if (locked) {
            dglLockArraysEXT(0, 900);
        }
        // 841 quads of 4 corners make 3364 indexes, all below the 900 vertices locked above.
        dgl.glDrawElements(GL_QUADS, 3364, GL_UNSIGNED_INT, indexes);
        if (locked) {
            dglUnlockArraysEXT();
        }
        dgl.glDisableClientState(GL_COLOR_ARRAY);
        // Texturing back on: the rain may end its drawing before it would
        // turn it on again, and the next frame's pictures need it.
        dgl.glEnable(GL_TEXTURE_2D);
        dgl.glMatrixMode(GL_PROJECTION);
        dgl.glPopMatrix();
        dgl.glMatrixMode(GL_MODELVIEW);
        dgl.glPopMatrix();
    }

    float colours[900][4];
    float positions[900][3];
    uint32_t indexes[841][4];
    float density = 0.3f;
    float visibility = 0;
};

namespace {

// The keywords both systems take: "fog" appends a veil, "alpha" sets the
// particles' alpha.
bool ParseFogOrAlpha(CAtmosSystem *system, const char *keyword, const char **cursor, float *alpha,
                     int32_t *windChangeCountdown) {
    if (Is(keyword, "fog")) {
        // The new patches have no drift yet. Setting the countdown to 0 makes the next system
        // update pick a wind and send kind 0, which gives them one.
        system->AddEffect(new CFogVeil(LoadFogImage(2)));
        *windChangeCountdown = 0;
        return true;
    }
    if (Is(keyword, "alpha")) {
        *alpha = float(atof(NextToken(cursor)));
        return true;
    }
    return false;
}

}  // namespace

// [SECTION] snow

namespace {

constexpr int SNOW_CELLS_X = 16, SNOW_CELLS_Y = 16, SNOW_CELLS_Z = 8;
constexpr int SNOW_CELLS = SNOW_CELLS_X * SNOW_CELLS_Y * SNOW_CELLS_Z;

// X runs fastest, then Y, then Z: cell (1, 2, 3) is (3 * 16 + 2) * 16 + 1 = 801.
int CellIndex(int x, int y, int z) {
    return (z * SNOW_CELLS_Y + y) * SNOW_CELLS_X + x;
}

}  // namespace

// Flakes live in a box that follows the viewer, and a coarse grid of world contents tells which of
// them are under open sky. The main thread fills the grid in PrepareCells, and the render thread
// takes it over in MoveBox. outsideUnion combines the contents of the whole grid: without the
// outside bit in it, effects, fall and drawing all stop, though the box keeps following so that
// open sky can be found again.
class CSnowfall : public CAtmosSystem {
public:
    explicit CSnowfall(int32_t count) : particleCount(count), particles(size_t(count)) {
        for (snowParticle_t &p : particles) {
            // Far from any usual view, so the first MoveBox finds the flake outside the new box
            // and gives it a random place there.
            Util_VectorSet(p.position, 99999, 99999, 99999);
            Util_VectorClear(p.velocity);
            p.flags = 0;
        }
        // The cells cover the default spread.
        Util_VectorSet(cellSize, 1200.0f / SNOW_CELLS_X, 1200.0f / SNOW_CELLS_Y, 450.0f / SNOW_CELLS_Z);
        gust = new CGustVolume;
        gust->global = 1;
        gust->enabled = 0;
        AddEffect(gust);
        // The gust asks for the particle count through GetInt, which works here because the
        // initialiser list has already set particleCount.
        gust->Notify(this, 2);
    }

    int32_t GetInt(int32_t what) override { return what == 2 ? particleCount : 0; }
    void *GetPointer(int32_t what) override { return what == 1 ? particles.data() : nullptr; }
    const float *GetVector(int32_t what) override { return what == 0 ? windDirection : nullptr; }
    snowParticle_t *PushableParticles() override { return particles.data(); }

    bool Parse(const char *text) override {
        // Effects are asked first, so "fog density" changes a veil that is already there before
        // the keywords below can treat "fog" as a request for a new one.
        if (CAtmosSystem::Parse(text)) {
            return true;
        }
        const char *cursor = text;
        const char *keyword = NextToken(&cursor);
        if (Is(keyword, "wind")) {
            float origin[3], force[3], size[3];
            // A volume is made only if all three vectors parse, but the keyword counts as taken
            // either way.
            if (R_ParseVector(&cursor, 3, origin) && R_ParseVector(&cursor, 3, force) &&
                R_ParseVector(&cursor, 3, size)) {
                auto *volume = new CGustVolume;
                volume->Setup(origin, force, size, 0);
                // The constructor's kind 2 notice came before this volume existed. With its list
                // left empty, Update would stop at its size test and push nothing.
                volume->AllocateCountdowns(particleCount);
                AddEffect(volume);
            }
            return true;
        }
        if (ParseFogOrAlpha(this, keyword, &cursor, &alpha, &windChangeCountdown)) {
            return true;
        }
        if (Is(keyword, "spread")) {
            R_ParseVector(&cursor, 3, spreadMin) && R_ParseVector(&cursor, 3, spreadMax);
            return true;
        }
        if (Is(keyword, "velocity")) {
            R_ParseVector(&cursor, 3, velocityMin) && R_ParseVector(&cursor, 3, velocityMax);
            return true;
        }
        if (Is(keyword, "blowing")) {
            const char *what = NextToken(&cursor);
            if (Is(what, "duration")) {
                gustDuration = float(atoi(NextToken(&cursor)));
            } else if (Is(what, "low")) {
                gustLow = float(atoi(NextToken(&cursor)));
            } else if (Is(what, "velocity")) {
                R_ParseVector(&cursor, 2, gustForce);
            } else if (Is(what, "size")) {
                R_ParseVector(&cursor, 3, gustSize);
            } else {
                return false;
            }
            return true;
        }
        return false;
    }

    // Main thread: the contents of the cells around the view for the frame
    // buffer being filled, found again whenever the grid moves.
    void PrepareCells(const float viewOrigin[3], int32_t frame) {
        float origin[3];
        for (int i = 0; i < 3; ++i) {
            // The origin snaps to whole cells, so the contents are looked up again only after the
            // view has crossed a cell border. With the default spread and a cell of 75, a view at
            // 1000 gives (1000 - 600) / 75 = 5.33, cut to 5, and an origin of 375.
            origin[i] = float(int32_t((viewOrigin[i] + spreadMin[i]) / cellSize[i])) * cellSize[i];
        }
        // There is one grid for each frame buffer, so the main thread fills one while MoveBox
        // reads the one that belongs to the frame being drawn.
        frameGrid_t &grid = frameGrids[frame & 1];
        if (grid.valid && Util_VectorEqual(grid.origin, origin)) {
            return;
        }
        Util_VectorAssign(origin, grid.origin);
        grid.valid = true;
        for (int z = 0; z < SNOW_CELLS_Z; ++z) {
            for (int y = 0; y < SNOW_CELLS_Y; ++y) {
                for (int x = 0; x < SNOW_CELLS_X; ++x) {
                    const float corner[3] = {origin[0] + float(x) * cellSize[0], origin[1] + float(y) * cellSize[1],
                                             origin[2] + float(z) * cellSize[2]};
                    // One point, the low corner, stands for the whole cell, and a refill makes
                    // 2048 of these lookups. Without the callback all cells are 0, which means no
                    // open sky and no snow.
                    grid.cells[CellIndex(x, y, z)] = ri.CM_ContentsAtPoint ? ri.CM_ContentsAtPoint(corner, 0) : 0;
                }
            }
        }
    }

    void Update(float seconds) override {
        // 1. the wind turns now and then
        if (--windChangeCountdown < 0) {
            // Set before Notify, because the effects fetch the new direction through GetVector
            // during that call. The countdown counts updates, not seconds.
            RandomFlatDirection(windDirection);
            windChangeCountdown = RB_RandomInt(200, 450);
            Notify(0);
        }
        // 2. the effects, while the last update saw open sky
        if (outsideUnion & WEATHER_CONTENTS_OUTSIDE) {
            CAtmosSystem::Update(seconds);
        }
        // 3. gusts
        gustClock -= seconds;
        // One clock runs both the gust and the lull after it. It starts at the gust's length, the
        // gust ends when it drops below 0, and a new one begins when it passes the negative
        // threshold. With the defaults that means 2 to 4 seconds of gust and 3 to 9 seconds of
        // calm. Both values start at 0, so the first gust comes with the first update that has
        // time in it.
        if (gustClock < 0) {
            gust->SetEnabled(0, 0, 0);
        }
        if (gustClock < gustThreshold) {
            float direction[3], force[3];
            RandomFlatDirection(direction);
            for (int i = 0; i < 3; ++i) {
                // X and Y each draw their own strength, so the force may point a little away from
                // direction. Z stays 0 and the gust pushes level.
                force[i] = direction[i] * RB_RandomFloat(gustForce[0], gustForce[1]);
            }
            gust->SetEnabled(0, 1, 0);
            gust->Setup(ViewOrigin(), force, gustSize, 0);
            gustClock = RB_RandomFloat(gustDuration, 2 * gustDuration);
            gustThreshold = -RB_RandomFloat(gustLow, 3 * gustLow);
        }
        // 4. the particle box follows the viewer
        MoveBox();
        // 5. the fall
        if (!(outsideUnion & WEATHER_CONTENTS_OUTSIDE)) {
            snowing = false;
            return;
        }
        snowing = true;
        for (snowParticle_t &p : particles) {
            for (int i = 0; i < 2; ++i) {
                // Sideways speed inside the range wanders at random. Outside it, for example after
                // a gust, it returns at driftRate, 18 units per second each second, so a gust dies
                // away slowly instead of stopping dead.
                if (p.velocity[i] < velocityMin[i]) {
                    p.velocity[i] += seconds * driftRate;
                } else if (p.velocity[i] > velocityMax[i]) {
                    p.velocity[i] -= seconds * driftRate;
                } else {
                    p.velocity[i] += RB_RandomFloat(-1.4f, 1.4f);
                }
            }
            // For Z, velocityMin holds the slowest fall. A flake that is slower than this or
            // rising speeds up until it reaches it, and a faster one keeps its speed.
            if (p.velocity[2] > velocityMin[2]) {
                p.velocity[2] -= seconds * 2 * driftRate;
            }
            Util_VectorAddScaled(p.position, seconds, p.velocity, p.position);
            if (p.position[2] < boxMin[2]) {
                Wrap(p);
                continue;
            }
            int cell[3];
            bool inside = true;
            static const int limits[3] = {SNOW_CELLS_X, SNOW_CELLS_Y, SNOW_CELLS_Z};
            for (int i = 0; i < 3; ++i) {
                // The cast cuts towards zero, here and where the grid origin is made. With a view
                // at 10 the box starts at -590 but the grid at -525; a flake at -590 gives -0.87,
                // becomes cell 0 and still counts as inside.
                cell[i] = int32_t((p.position[i] - gridOrigin[i]) / cellSize[i]);
                inside = inside && cell[i] >= 0 && cell[i] < limits[i];
            }
            if (!inside) {
                Wrap(p);
                continue;
            }
            if (cells[CellIndex(cell[0], cell[1], cell[2])] & WEATHER_CONTENTS_OUTSIDE) {
                p.flags |= 1u;
            } else {
                p.flags &= ~1u;
            }
        }
    }

    void Render() override {
        if (!(outsideUnion & WEATHER_CONTENTS_OUTSIDE)) {
            return;
        }
        // The effects draw first because a veil changes the blend state and turns texturing back
        // on. The snow's own state has to be set after that.
        CAtmosSystem::Render();
        dgl.glColor4f(0.8f, 0.8f, 0.8f, alpha);
        GL_State(0x65);
        dgl.glDisable(GL_TEXTURE_2D);
        if (dglPointParameterfEXT && dglPointParameterfvEXT) {
            // Point size is 10 / sqrt(1 + 0.0004 * d * d), held between 1 and 4. It comes to 7.1
            // at a distance of 50, drawn as 4, then 2.4 at 200 and just under 1 at 500, drawn as
            // 1.
            static const GLfloat attenuation[3] = {1, 0, 0.0004f};
            dgl.glPointSize(10);
            dglPointParameterfEXT(GL_POINT_SIZE_MIN_EXT, 1);
            dglPointParameterfEXT(GL_POINT_SIZE_MAX_EXT, 4);
            dglPointParameterfvEXT(GL_DISTANCE_ATTENUATION_EXT, attenuation);
        } else {
            dgl.glPointSize(2);
        }
        dgl.glBegin(GL_POINTS);
        for (const snowParticle_t &p : particles) {
            if (p.flags & 1u) {
                dgl.glVertex3fv(p.position);
            }
        }
        dgl.glEnd();
        dgl.glEnable(GL_TEXTURE_2D);
    }

    int32_t VisibleCount() const {
        int32_t n = 0;
        for (const snowParticle_t &p : particles) {
            n += int32_t(p.flags & 1u);
        }
        return n;
    }

    float alpha = 0.09f;
    float spreadMin[3] = {-600, -600, -200}, spreadMax[3] = {600, 600, 250};
    // The Z entries run the other way round: -20 is the slowest fall and -70 the fastest.
    float velocityMin[3] = {-15, -15, -20}, velocityMax[3] = {15, 15, -70};
    int32_t particleCount;
    float gustDuration = 2, gustLow = 3;
    float gustForce[2] = {30, 70};
    float gustSize[3] = {1000, 300, 300};
    float boxMin[3] = {99999, 99999, 99999}, boxMax[3] = {99999, 99999, 99999};
    float gustClock = 0, gustThreshold = 0;
    CGustVolume *gust;
    float windDirection[3] = {0, 0, 0};
    int32_t windChangeCountdown = 0;
    std::vector<snowParticle_t> particles;
    int32_t cells[SNOW_CELLS] = {};
    float cellSize[3];
    float gridOrigin[3] = {0, 0, 0};
    int32_t outsideUnion = 0;
    bool snowing = false;
    float driftRate = 18;

private:
    // What the main thread found for each frame buffer.
    struct frameGrid_t {
        bool valid = false;
        float origin[3] = {0, 0, 0};
        int32_t cells[SNOW_CELLS] = {};
    };
    frameGrid_t frameGrids[2];

    // Brings a flake back in at the top with its overshoot kept: in a box from -200 to 250, a
    // height of -203 becomes 247. A flake that left through the side gets a height outside the box
    // from this sum, so a random one replaces it. The visible bit is cleared until the next update
    // has found the flake's cell.
    void Wrap(snowParticle_t &p) {
        float z = boxMax[2] - (boxMin[2] - p.position[2]);
        if (z < boxMin[2] || z > boxMax[2]) {
            z = RB_RandomFloat(boxMin[2], boxMax[2]);
        }
        p.position[2] = z;
        p.position[0] = RB_RandomFloat(boxMin[0], boxMax[0]);
        p.position[1] = RB_RandomFloat(boxMin[1], boxMax[1]);
        Util_VectorSet(p.velocity, 0, 0, RB_RandomFloat(velocityMax[2], velocityMin[2]));
        p.flags &= ~1u;
    }

    // Moves the box once the view has gone more than 25 units along some axis. Shorter moves add
    // up, because the old box stays until then. Flakes left behind are put into the strip that has
    // just come into reach: after a move of 30 along X that is the last 30 units before the new
    // maximum. A jump larger than the box is limited to its size, so the strip becomes the whole
    // box, as happens on the first call.
    void MoveBox() {
        const float *view = ViewOrigin();
        float newMin[3], newMax[3], slabLow[3], slabHigh[3];
        bool moved = false;
        for (int i = 0; i < 3; ++i) {
            newMin[i] = view[i] + spreadMin[i];
            newMax[i] = view[i] + spreadMax[i];
            const float size = newMax[i] - newMin[i];
            float d = newMax[i] - boxMax[i];
            if (fabsf(d) > size) {
                d = d < 0 ? -size : size;
            }
            if (d >= 0) {
                slabLow[i] = newMax[i] - d, slabHigh[i] = newMax[i];
            } else {
                slabLow[i] = newMin[i], slabHigh[i] = newMin[i] - d;
            }
            moved = moved || fabsf(d) > 25;
        }
        if (!moved) {
            return;
        }
        const frameGrid_t &grid = frameGrids[backEnd.smpFrame & 1];
        // If the main thread has not filled this buffer's grid yet, the cells are cleared.
        // outsideUnion is then 0 and the snow pauses until a later move finds a valid grid.
        if (grid.valid) {
            Util_VectorAssign(grid.origin, gridOrigin);
            memcpy(cells, grid.cells, sizeof(cells));
        } else {
            for (int i = 0; i < 3; ++i) {
                gridOrigin[i] = float(int32_t(newMin[i] / cellSize[i])) * cellSize[i];
            }
            memset(cells, 0, sizeof(cells));
        }
        outsideUnion = 0;
        for (int32_t c : cells) {
            outsideUnion |= c;
        }
        for (snowParticle_t &p : particles) {
            bool placed = false;
            for (int i = 0; i < 3; ++i) {
                // Only the axis on which the flake is outside gets a new value, so the others keep
                // their spread. Its speed is reset as well, which drops any push from a gust.
                if (p.position[i] < newMin[i] || p.position[i] > newMax[i]) {
                    p.position[i] = RB_RandomFloat(slabLow[i], slabHigh[i]);
                    placed = true;
                }
            }
            if (placed) {
                Util_VectorSet(p.velocity, 0, 0, RB_RandomFloat(velocityMax[2], velocityMin[2]));
            }
        }
        Util_VectorAssign(newMin, boxMin);
        Util_VectorAssign(newMax, boxMax);
    }
};

// [SECTION] rain

struct rainParticle_t {
    // A drop's place on a cylinder around the viewer, with height 0 at the eye. It is relative to
    // the view, so the rain moves along with the viewer, unlike the snow. The rates are the
    // changes of angle, radius and height per second.
    float angle, radius, height;
    float rates[3];
};

class CRainfall : public CAtmosSystem {
public:
    explicit CRainfall(int32_t count) : particleCount(count), particles(size_t(count)) {
        for (rainParticle_t &p : particles) {
            p.angle = RB_RandomFloat(0, angleRange);
            p.radius = RB_RandomFloat(0, spreadRadius);
            p.height = RB_RandomFloat(-spreadHeight, 40);
            RandomRates(p);
        }
    }

    int32_t GetInt(int32_t what) override { return what == 2 ? particleCount : 0; }
    void *GetPointer(int32_t what) override { return what == 1 ? particles.data() : nullptr; }
    float GetFloat(int32_t what) override { return what == 1 ? tilt * 75.0f : 0; }
    const float *GetVector(int32_t what) override { return what == 0 ? wind : nullptr; }

    bool Parse(const char *text) override {
        if (CAtmosSystem::Parse(text)) {
            return true;
        }
        const char *cursor = text;
        const char *keyword = NextToken(&cursor);
        if (ParseFogOrAlpha(this, keyword, &cursor, &alpha, &windChangeCountdown)) {
            return true;
        }
        if (Is(keyword, "fall")) {
            // Read into a local pair first, so the fall speeds change only when both numbers
            // parse.
            float fall[2];
            if (R_ParseVector(&cursor, 2, fall)) {
                velocityMin[2] = fall[0];
                velocityMax[2] = fall[1];
            }
            return true;
        }
        if (Is(keyword, "spread")) {
            // Filled with the current values first, so an entry that the parser does not write
            // stays as it was.
            float spread[2] = {spreadRadius, spreadHeight};
            R_ParseVector(&cursor, 2, spread);
            spreadRadius = spread[0];
            spreadHeight = spread[1];
            return true;
        }
        if (Is(keyword, "height")) {
            length = float(atof(NextToken(&cursor)));
            return true;
        }
        if (Is(keyword, "angle")) {
            tilt = float(atof(NextToken(&cursor)));
            return true;
        }
        return false;
    }

    void Update(float seconds) override {
        if (--windChangeCountdown < 0) {
            RandomFlatDirection(targetWind);
            windChangeCountdown = RB_RandomInt(200, 450);
            Notify(0);
        }
        for (int i = 0; i < 3; ++i) {
            // Each update closes a share of the gap equal to the seconds passed, 2 percent for
            // 0.02 s. The rain therefore swings round to a new direction, while the snow's
            // windDirection changes at once.
            wind[i] += (targetWind[i] - wind[i]) * seconds;
        }
        // Effects are updated under cover as well, because a veil needs these calls to fade itself
        // out. The early return below stops only the drops.
        CAtmosSystem::Update(seconds);
        if (!ViewerOutside()) {
            raining = false;
            // The drops take up to two seconds to fade, while raining is already false, so
            // R_IsRaining can say no with drops still on the screen.
            if (fade > 0) {
                fade -= seconds * 0.5f;
            }
            if (fade <= 0) {
                return;
            }
        } else {
            raining = true;
            if (fade < 1) {
                fade = fminf(fade + seconds * 0.5f, 1.0f);
            }
        }
        for (rainParticle_t &p : particles) {
            p.angle += seconds * p.rates[0];
            p.radius += seconds * p.rates[1];
            p.height += seconds * p.rates[2];
            // With default values a drop falls from 40 to -20 at 50 to 60 units a second, so it
            // lasts 1 to 1.2 seconds. The constructor spreads the first heights over the whole
            // range, otherwise the first drops would come down as one sheet.
            if (p.height < -spreadHeight) {
                p.angle = RB_RandomFloat(0, angleRange);
                p.radius = RB_RandomFloat(0, spreadRadius);
                p.height = 40;
                RandomRates(p);
            }
        }
    }

    void Render() override {
        CAtmosSystem::Render();
        if (fade <= 0) {
            return;
        }
        textureImage_t *drawn = image[backEnd.smpFrame & 1];
        // The white image stands in while the front end has not set an image for this frame
        // buffer.
        GL_Bind(drawn ? drawn : R_WhiteImage());
        dgl.glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        dgl.glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        GL_State(0x65);
        dgl.glEnable(GL_TEXTURE_2D);
        dgl.glDisable(GL_CULL_FACE);
        dgl.glPushMatrix();
        const float *origin = ViewOrigin();
        dgl.glTranslatef(origin[0], origin[1], origin[2]);
        float side[3];
        Util_VectorScaled(ViewAxis(1), 0.2f, side);
        // The streak lies along the drop's own path. A drop is shifted sideways by height * wind *
        // tilt, so each unit it falls moves it by -wind * tilt. With a wind of (1, 0), tilt 1 and
        // length 5 the streak is (-5, 0, -5).
        const float streak[3] = {-wind[0] * length * tilt, -wind[1] * length * tilt, -length};
        dgl.glBegin(GL_TRIANGLES);
        for (const rainParticle_t &p : particles) {
            float a = alpha * fade;
            // A drop 10 below the eye and 5 to the side gets 5 / 10, half of the usual alpha. From
            // a radius of 10 on, fminf holds it at the full value.
            if (p.height < 0) {
                // Drops below the eye and near its axis grow fainter.
                a = fminf(-(p.radius / p.height) * alpha, alpha) * fade;
            }
            dgl.glColor4f(1, 1, 1, a);
            const float P[3] = {sinf(p.angle) * p.radius + p.height * wind[0] * tilt,
                                cosf(p.angle) * p.radius + p.height * wind[1] * tilt, p.height};
            dgl.glTexCoord2f(1, 0);
            dgl.glVertex3fv(P);
            const float Q[3] = {P[0] + side[0], P[1] + side[1], P[2] + side[2]};
            dgl.glTexCoord2f(0, 0);
            dgl.glVertex3fv(Q);
            const float R[3] = {Q[0] + streak[0], Q[1] + streak[1], Q[2] + streak[2]};
            dgl.glTexCoord2f(0, 1);
            dgl.glVertex3fv(R);
        }
        dgl.glEnd();
        dgl.glEnable(GL_CULL_FACE);
        dgl.glPopMatrix();
    }

    int32_t particleCount;
    float length = 5;
    float angleRange = float(2 * M_PI);
    float spreadRadius = 20, spreadHeight = 20;
    float alpha = 0.1f;
    float tilt = 1;
    textureImage_t *image[2] = {nullptr, nullptr};  // per frame buffer, set by the front end
    // Each pair gives the two ends of a random range for the angle, radius and height rates. The
    // "fall" keyword changes the last entries only.
    float velocityMin[3] = {0.1f, 0.1f, -60}, velocityMax[3] = {-0.1f, -0.1f, -50};
    float wind[3] = {0, 0, 0}, targetWind[3] = {0, 0, 0};
    int32_t windChangeCountdown = 0;
    std::vector<rainParticle_t> particles;
    float fade = 0;
    bool raining = false;

private:
    void RandomRates(rainParticle_t &p) const {
        for (int i = 0; i < 3; ++i) {
            p.rates[i] = RB_RandomFloat(velocityMin[i], velocityMax[i]);
        }
    }
};

namespace {

CSnowfall *snowSystem;
CRainfall *rainSystem;

// The frame whose world scene last prepared each frame buffer: the weather
// draws only in frames that drew the world (not over a menu or a loading
// picture with the view of some earlier frame).
int32_t preparedFrame[2] = {-1, -1};

// The limits are applied while the number is still a long, so a huge value cannot wrap when it is
// narrowed. Text that is not a number gives 0, a system without particles that can still carry
// fog.
int32_t ParticleCount(const char *token) {
    const long n = strtol(token, nullptr, 10);
    return int32_t(n < 0 ? 0 : n > WEATHER_MAX_PARTICLES ? WEATHER_MAX_PARTICLES : n);
}

}  // namespace

// [SECTION] commands

void R_WeatherCommand(const char *text) {
    if (!text) {
        return;
    }
    // The render thread may be drawing the systems this changes or deletes.
    R_WaitRenderThread();
    const char *cursor = text;
    char word[64];
    Util_strncpyz(word, NextToken(&cursor), int(sizeof(word)));
    const bool snow = Is(word, "snow");
    if (snow || Is(word, "rain")) {
        while (*cursor == ' ' || *cursor == '\t') {
            ++cursor;
        }
        // Kept from before the next word is read, because Parse needs that word again: "snow fog
        // density 0.5" hands on "fog density 0.5".
        const char *rest = cursor;
        char what[64];
        Util_strncpyz(what, NextToken(&cursor), int(sizeof(what)));
        if (Is(what, "init")) {
            const int32_t count = ParticleCount(NextToken(&cursor));
            if (snow) {
                delete snowSystem;
                // Cleared before the new system is built, so the pointer does not keep pointing at
                // freed memory if the constructor fails to get its memory.
                snowSystem = nullptr;
                snowSystem = new CSnowfall(count);
            } else {
                delete rainSystem;
                rainSystem = nullptr;
                rainSystem = new CRainfall(count);
            }
        } else if (Is(what, "remove")) {
            if (snow) {
                delete snowSystem;
                snowSystem = nullptr;
            } else {
                delete rainSystem;
                rainSystem = nullptr;
            }
        } else if (snow ? snowSystem != nullptr : rainSystem != nullptr) {
            CAtmosSystem *system = snow ? static_cast<CAtmosSystem *>(snowSystem) : rainSystem;
            system->Parse(rest);
        }
    } else if (Is(word, "debug")) {
        const char *what = NextToken(&cursor);
        if (Is(what, "wind")) {
            debugWind = !debugWind;
        } else if (Is(what, "blah")) {
            R_WeatherCommand("snow init 1000");
            R_WeatherCommand("snow alpha 1");
            R_WeatherCommand("snow fog");
        }
    } else if (Is(word, "exec")) {
        while (*cursor == ' ' || *cursor == '\t') {
            ++cursor;
        }
        if (ri.Cbuf_ExecuteText) {
            ri.Cbuf_ExecuteText(0, cursor);
        }
    }
}

void R_WeatherConsole_f() {
    char line[2048];
    line[0] = '\0';
    if (ri.Cmd_ArgsJoinedCopy) {
        ri.Cmd_ArgsJoinedCopy(line, int(sizeof(line)));
    }
    R_WeatherCommand(line);
}

// Removes both systems along with their effects. preparedFrame can stay as it is, since
// R_DrawWeather also checks that a system exists.
void R_ClearWeather() {
    R_WaitRenderThread();
    delete snowSystem;
    snowSystem = nullptr;
    delete rainSystem;
    rainSystem = nullptr;
    debugWind = false;
}

// [SECTION] front end

void R_WeatherFrontEnd(sceneState_t *scene) {
    // Marks this frame buffer as prepared. R_DrawWeather compares the mark with its own frame
    // count and skips the frame if no world scene came through here.
    preparedFrame[tr.smpFrame & 1] = tr.frameCount;
    if (ri.CM_ContentsAtPoint) {
        // ViewerOutside reads this value later on the drawing side, so the lookup itself stays in
        // the front end.
        scene->viewContents = ri.CM_ContentsAtPoint(scene->viewOrigin, 0);
    }
    if (snowSystem) {
        snowSystem->PrepareCells(scene->viewOrigin, tr.smpFrame);
    }
    if (rainSystem) {
        // Found again every scene: a level purge or a restart may have
        // replaced the image since.
        rainSystem->image[tr.smpFrame & 1] = R_FindOrLoadImage("gfx/world/rain", 0, 0, 0, GL_REPEAT);
    }
}

// [SECTION] drawing and queries

void R_DrawWeather() {
    if ((backEnd.scene.renderFlags & RDF_NOWORLDMODEL) || !tr.worldLoaded || (!snowSystem && !rainSystem) ||
        preparedFrame[backEnd.smpFrame & 1] != backEnd.frameCount) {
        return;
    }
    const viewParams_t &v = backEnd.view;
    // Snow and rain use world coordinates, so the scene's own matrices are loaded first. A veil
    // pushes and pops around its own view to leave them in place for the particles drawn after it.
    dgl.glMatrixMode(GL_PROJECTION);
    dgl.glLoadMatrixf(v.projectionMatrix);
    dgl.glMatrixMode(GL_MODELVIEW);
    dgl.glViewport(v.viewportX, v.viewportY, v.viewportWidth, v.viewportHeight);
    dgl.glScissor(v.viewportX, v.viewportY, v.viewportWidth, v.viewportHeight);
    dgl.glLoadMatrixf(v.world.modelMatrix);
    // frameTime is in milliseconds: 16 becomes 0.016 seconds. Time moves on only in frames that
    // get this far, so the weather stands still while the test above turns frames away.
    const float seconds = float(backEnd.scene.frameTime) * 0.001f;
    if (rainSystem) {
        rainSystem->Update(seconds);
        rainSystem->Render();
    }
    if (snowSystem) {
        snowSystem->Update(seconds);
        snowSystem->Render();
    }
    // Culling was switched behind the cache's back.
    glState.faceCulling = -1;
    backEnd.projection2D = false;
}

// Rain comes first when both systems run. Its vector is the smoothed wind, which starts at zero
// and can be shorter than one, while the snow gives its current target direction. With neither
// system, out is left untouched.
bool R_WeatherWindDirection(float out[3]) {
    if (rainSystem) {
        Util_VectorAssign(rainSystem->wind, out);
        return true;
    }
    if (snowSystem) {
        Util_VectorAssign(snowSystem->windDirection, out);
        return true;
    }
    return false;
}

// The figure is the rain's tilt times 75, so 75 by default, and does not follow the length of the
// wind vector. Snow alone gives false and leaves out unchanged.
bool R_WeatherWindSpeed(float *out) {
    if (!rainSystem) {
        return false;
    }
    *out = rainSystem->GetFloat(1);
    return true;
}

bool R_IsRaining() {
    return rainSystem && rainSystem->raining;
}

// True once an update has found the outside bit somewhere in the grid around the view, so it can
// hold for a viewer standing indoors near open sky. Rain depends on the view point itself.
bool R_IsSnowing() {
    return snowSystem && snowSystem->snowing;
}

namespace {

// Looks through the rain's effects before the snow's. The type test is needed because the snow's
// list also holds gust volumes, and the top level is enough because veils are added there and not
// as children.
const CFogVeil *FirstVeil() {
    for (CAtmosSystem *system : {static_cast<CAtmosSystem *>(rainSystem), static_cast<CAtmosSystem *>(snowSystem)}) {
        if (!system) {
            continue;
        }
        for (CAtmosEffect *effect = system->firstEffect; effect; effect = effect->next) {
            if (const auto *veil = dynamic_cast<const CFogVeil *>(effect)) {
                return veil;
            }
        }
    }
    return nullptr;
}

}  // namespace

weatherStatus_t R_WeatherStatus() {
    weatherStatus_t s{};
    s.debugWind = debugWind;
    // A density of -1 tells the caller that there is no veil, which 0 could not do because "fog
    // density 0" is a valid setting.
    s.fogDensity = -1;
    if (const CFogVeil *veil = FirstVeil()) {
        s.fogDensity = veil->density;
        s.fogVisibility = veil->visibility;
    }
    if (snowSystem) {
        s.snow = true;
        s.snowParticles = snowSystem->particleCount;
        s.snowEffects = snowSystem->EffectCount();
        s.snowAlpha = snowSystem->alpha;
        Util_VectorAssign(snowSystem->spreadMin, s.snowSpreadMin);
        Util_VectorAssign(snowSystem->spreadMax, s.snowSpreadMax);
        Util_VectorAssign(snowSystem->velocityMin, s.snowVelocityMin);
        Util_VectorAssign(snowSystem->velocityMax, s.snowVelocityMax);
        s.snowGustDuration = snowSystem->gustDuration;
        s.snowGustLow = snowSystem->gustLow;
        s.snowGustForce[0] = snowSystem->gustForce[0];
        s.snowGustForce[1] = snowSystem->gustForce[1];
        Util_VectorAssign(snowSystem->gustSize, s.snowGustSize);
        s.visibleSnow = snowSystem->VisibleCount();
    }
    if (rainSystem) {
        s.rain = true;
        s.rainParticles = rainSystem->particleCount;
        s.rainEffects = rainSystem->EffectCount();
        s.rainAlpha = rainSystem->alpha;
        s.rainFade = rainSystem->fade;
        s.rainHeight = rainSystem->length;
        s.rainTilt = rainSystem->tilt;
        s.rainSpreadRadius = rainSystem->spreadRadius;
        s.rainSpreadHeight = rainSystem->spreadHeight;
        // The same order as the "fall" keyword takes, so the two numbers can be passed straight
        // back to it.
        s.rainFall[0] = rainSystem->velocityMin[2];
        s.rainFall[1] = rainSystem->velocityMax[2];
    }
    return s;
}
