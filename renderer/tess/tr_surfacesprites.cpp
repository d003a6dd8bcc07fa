// Surface sprites (see tr_surfacesprites.h).
//
// [SECTION] tables and settings
// [SECTION] environment
// [SECTION] basis
// [SECTION] sampling
// [SECTION] vertical sprites
// [SECTION] oriented sprites
// [SECTION] effect sprites
// [SECTION] stage
#include "renderer/tess/tr_surfacesprites.h"

#include "core/cvar.h"
#include "core/mathlib.h"
#include "renderer/scene/tr_weather.h"
#include "renderer/shader/tr_shade_calc.h"
#include "renderer/tess/tr_quicksprite.h"
#include "renderer/tess/tr_tess.h"
#include "renderer/tess/tr_tess_inputs.h"
#include "renderer/tr_local.h"

#include <climits>
#include <cmath>
#include <cstring>

// [SECTION] tables and settings

namespace {

// Holds one entry for each uint8_t value. The sprites draw their placement, size and thinning from
// here in a fixed order, so changing or reordering entries moves existing sprites.
const float jitterTable[256] = {
    0.6554f, 0.6909f, 0.4806f, 0.6218f, 0.5717f, 0.3896f, 0.0677f, 0.7356f,
    0.8333f, 0.1105f, 0.4445f, 0.8161f, 0.4689f, 0.0433f, 0.7152f, 0.0336f,
    0.9886f, 0.4709f, 0.0444f, 0.9339f, 0.9618f, 0.6102f, 0.6982f, 0.1196f,
    0.7917f, 0.2701f, 0.0673f, 0.8136f, 0.3777f, 0.6507f, 0.6433f, 0.1833f,
    0.2173f, 0.0088f, 0.0514f, 0.5162f, 0.9870f, 0.1006f, 0.5697f, 0.4957f,
    0.6292f, 0.1245f, 0.6071f, 0.3024f, 0.5848f, 0.6717f, 0.5106f, 0.3868f,
    0.2823f, 0.9561f, 0.4834f, 0.5590f, 0.0560f, 0.5373f, 0.0427f, 0.1785f,
    0.5025f, 0.4085f, 0.0903f, 0.6155f, 0.1985f, 0.5857f, 0.1790f, 0.9599f,
    0.7961f, 0.9792f, 0.1760f, 0.3377f, 0.0760f, 0.3095f, 0.8311f, 0.2116f,
    0.1892f, 0.9770f, 0.1892f, 0.8580f, 0.0774f, 0.4172f, 0.3812f, 0.3734f,
    0.8409f, 0.5056f, 0.8078f, 0.5006f, 0.8417f, 0.9050f, 0.4698f, 0.8060f,
    0.8392f, 0.3281f, 0.1590f, 0.2197f, 0.4663f, 0.1546f, 0.5586f, 0.8536f,
    0.5147f, 0.8421f, 0.6833f, 0.6682f, 0.3770f, 0.7288f, 0.8345f, 0.1917f,
    0.9310f, 0.3022f, 0.1894f, 0.8645f, 0.7460f, 0.8183f, 0.4768f, 0.1067f,
    0.4261f, 0.0840f, 0.3187f, 0.0744f, 0.5359f, 0.1233f, 0.9554f, 0.7256f,
    0.3491f, 0.9675f, 0.1022f, 0.2904f, 0.1089f, 0.4567f, 0.2358f, 0.4275f,
    0.7310f, 0.9107f, 0.5298f, 0.8429f, 0.3927f, 0.8824f, 0.5441f, 0.7286f,
    0.2090f, 0.6125f, 0.3341f, 0.9934f, 0.5631f, 0.5289f, 0.7984f, 0.5776f,
    0.3656f, 0.1659f, 0.6519f, 0.9481f, 0.8664f, 0.1057f, 0.3573f, 0.0387f,
    0.7013f, 0.6654f, 0.7832f, 0.1830f, 0.2507f, 0.4631f, 0.7624f, 0.2409f,
    0.8471f, 0.4123f, 0.8978f, 0.9822f, 0.5662f, 0.9439f, 0.4525f, 0.7117f,
    0.8709f, 0.8628f, 0.1284f, 0.2933f, 0.4409f, 0.8816f, 0.3095f, 0.1490f,
    0.4066f, 0.2476f, 0.7422f, 0.6154f, 0.0887f, 0.9009f, 0.4708f, 0.8019f,
    0.1998f, 0.3402f, 0.1092f, 0.4259f, 0.4593f, 0.7093f, 0.5092f, 0.4313f,
    0.5076f, 0.3139f, 0.4008f, 0.6282f, 0.2399f, 0.5479f, 0.9523f, 0.4874f,
    0.6950f, 0.6867f, 0.8260f, 0.7514f, 0.6875f, 0.1391f, 0.3980f, 0.8188f,
    0.1012f, 0.1748f, 0.9284f, 0.6159f, 0.9900f, 0.7790f, 0.9900f, 0.3310f,
    0.7125f, 0.3625f, 0.9684f, 0.3262f, 0.2286f, 0.8387f, 0.3117f, 0.5628f,
    0.6299f, 0.3714f, 0.3661f, 0.3531f, 0.3004f, 0.7850f, 0.6171f, 0.5768f,
    0.8484f, 0.2902f, 0.1720f, 0.0649f, 0.0738f, 0.9900f, 0.9900f, 0.6933f,
    0.9900f, 0.5447f, 0.4648f, 0.5443f, 0.1049f, 0.7849f, 0.3374f, 0.7243f,
    0.9325f, 0.2532f, 0.5336f, 0.6801f, 0.8355f, 0.7092f, 0.3630f, 0.5925f,
};

}  // namespace

// Callers add seeds and strides and cast the sum to uint8_t, so it wraps at 256 and the lookup
// stays inside the table.
float RB_SpriteJitter(uint8_t n) {
    return jitterTable[n];
}

float RB_SpriteSin(float radians) {
    // Scales radians to table steps, a quarter turn being about step 256. The mask wraps larger
    // and negative angles back into the table, which needs FUNCTABLE_SIZE to be a power of two.
    return waveTables.sine[int32_t(radians * 162.97466f) & (FUNCTABLE_SIZE - 1)];
}

// A cosine is the sine a quarter turn ahead, so both share one table.
float RB_SpriteCos(float radians) {
    return RB_SpriteSin(radians + 1.5707964f);
}

// Reads the cvars by name in one go. The drawing code below takes these values from
// backEnd.settings.sprites and does no lookups of its own.
void RB_CopySpriteSettings(spriteSettings_t *out) {
    spriteSettings_t &s = *out;
    s.surfaceSprites = Cvar_IntOf("r_surfaceSprites");
    s.surfaceWeather = Cvar_ValueOf("r_surfaceWeather");
    s.ssCheap = Cvar_ValueOf("r_ssCheap");
    s.windSpeed = Cvar_ValueOf("r_windSpeed");
    s.windAngle = Cvar_ValueOf("r_windAngle");
    s.windGust = Cvar_ValueOf("r_windGust");
    s.windDampFactor = Cvar_ValueOf("r_windDampFactor");
    s.windPointForce = Cvar_ValueOf("r_windPointForce");
    s.windPointX = Cvar_ValueOf("r_windPointX");
    s.windPointY = Cvar_ValueOf("r_windPointY");
    s.drawFog = Cvar_IntOf("r_drawfog");
}

// [SECTION] environment

namespace {

// State that outlives a stage call: zoom, weather and smoothed wind move on when the scene time
// changes, while the basis is rebuilt when the entity, frame or view changes. The initial values
// double as the reset state.
struct spriteEnvironment_t {
    // Tells whether lastTime holds a real time yet; without it the first frame would measure its
    // elapsed time from zero.
    bool seenTime = false;
    int32_t lastTime = 0;
    float baseFov = 90, baseTangent = 1;
    bool fovInitialised = false;
    float zoomScale = 1, currentTangent = 1;
    float weatherAmount = 0;
    float gustInterval = 5, gustStrength = 0;
    // In milliseconds of scene time, while gustInterval is in seconds. At 0 the first gust may
    // start as soon as there is wind.
    int32_t nextGustTime = 0;
    float windSpeed = 0;
    float flatWind[3] = {0, 0, 0};
    float bendVector[3] = {0, 0, 0};
    float pointForce = 0;
    bool pointWindOn = false;
    float pointPosition[2] = {0, 0};
    int32_t drawn = 0, surfaces = 0;
    // The basis, in the space of the cached entity.
    const renderEntityState_t *cachedEntity = nullptr;
    // Needed beside the pointer because a null entity is a valid key: it is treated like the
    // world.
    bool haveCachedEntity = false;
    // What the cached basis was built for besides the entity: the frame and
    // the view (a portal view of the same frame sees from elsewhere).
    int32_t cachedFrame = 0;
    float cachedView[3] = {0, 0, 0};
    float viewOrigin[3] = {0, 0, 0};
    float right[3] = {0, 1, 0}, up[3] = {0, 0, 1}, forward[3] = {1, 0, 0};
    float sideUp[3] = {0, 0, 1}, down[3] = {0, 0, -1};
    float side[3] = {0, 0, 0};
    float rotated[4][3] = {};
    int32_t rotation = 0;
};

// Shared by all the sprite functions below. The builders rely on RB_SpriteFrame and
// RB_SpriteViewForEntity having filled it first, in that order.
spriteEnvironment_t env;

// Per-vertex values of the batch, computed once for each stage call.
float vertexFade[SHADER_MAX_VERTEXES];
// How far a vertex lies to the side of the view. Left at zero unless the zoom is above 1.25.
float vertexSide[SHADER_MAX_VERTEXES];
float vertexWindDirection[SHADER_MAX_VERTEXES][2];
float vertexWindForce[SHADER_MAX_VERTEXES];

// Turns angles in degrees into a unit vector. Positive pitch points down: pitch 0 with yaw 90
// gives about (0, 1, 0), and pitch 90 gives a z of -1.
void Forward(float pitchDegrees, float yawDegrees, float out[3]) {
    const float p = pitchDegrees * float(M_PI / 180.0), y = yawDegrees * float(M_PI / 180.0);
    out[0] = cosf(p) * cosf(y);
    out[1] = cosf(p) * sinf(y);
    out[2] = -sinf(p);
}

// Moves the environment on to a new scene time. RB_SpriteStage calls it when the time differs from
// lastTime, so further stages at the same time share one result and the wind advances once.
void RB_SpriteFrame(int32_t now) {
    const spriteSettings_t &set = backEnd.settings.sprites;
    if (env.seenTime && now < env.lastTime) {
        // A demo rewound: the gusts and the smoothed wind start again.
        env.gustInterval = 5;
        env.windSpeed = set.windSpeed;
        env.nextGustTime = 0;
        env.gustStrength = 0;
        Util_VectorClear(env.bendVector);
    }
    // Zero on the first frame and after a rewind, which makes the smoothing below keep the old
    // values for that frame.
    const int32_t elapsed = env.seenTime && now > env.lastTime ? now - env.lastTime : 0;
    // Entities and the view may have moved since the last frame, so the basis has to be built
    // again even for the same pointer.
    env.haveCachedEntity = false;

    // Zoom: the first horizontal field of view between 50 and 135 degrees
    // is the reference the fade distances scale from.
    const float fov = backEnd.view.fovX;
    // Until a usable field of view turns up, the zoom stays at 1 and the next frame tries again.
    // Once stored, the reference holds until the environment is reset.
    if (!env.fovInitialised) {
        env.zoomScale = 1;
        if (fov <= 50 || fov >= 135) {
            env.baseFov = 90;
            env.baseTangent = env.currentTangent = 1;
        } else {
            env.baseFov = fov;
            env.fovInitialised = true;
            env.baseTangent = env.currentTangent = tanf(fov * float(M_PI) / 360.0f);
        }
    } else if (fov == env.baseFov) {
        env.zoomScale = 1;
        env.currentTangent = env.baseTangent;
    } else {
        // Dividing by 360 takes the tangent of half the angle; 1.178097 is half of 135 degrees,
        // the widest view allowed for. With a base of 90 degrees, a 40 degree view gives 1 /
        // 0.364, a zoom of about 2.75, and the fade distances grow by that factor.
        env.currentTangent = fov > 135 ? tanf(1.178097f) : tanf(fov * float(M_PI) / 360.0f);
        env.zoomScale = env.baseTangent / env.currentTangent;
    }

    // Rain or snow gives full weather sprites whatever the setting says.
    env.weatherAmount = (R_IsRaining() || R_IsSnowing()) ? 1.0f : set.surfaceWeather;

    // Wind speed and gusts.
    float speed, rainSpeed;
    // The weather's wind takes the place of the cvars. A rain wind of 100 gives speed 30 and a
    // gust interval of 300 / 30 = 10 seconds. Below speed 1 the interval becomes 0, which turns
    // gusts off and avoids dividing by a tiny number.
    if (R_WeatherWindSpeed(&rainSpeed)) {
        speed = rainSpeed * 0.3f;
        env.gustInterval = speed < 1 ? 0 : 300.0f / speed;
    } else {
        speed = set.windSpeed;
        env.gustInterval = set.windGust;
    }
    if (speed > 0 && env.gustInterval != 0) {
        // A running gust multiplies the speed by its strength plus one and loses 0.0004 per
        // millisecond, so a strength of 1 lasts about 2.5 seconds. When it runs out, the next gust
        // is set one to four intervals ahead: 5 to 20 seconds for an interval of 5.
        if (env.gustStrength > 0) {
            speed *= env.gustStrength + 1;
            env.gustStrength -= 0.0004f * float(elapsed);
            if (env.gustStrength <= 0) {
                env.nextGustTime = now + int32_t(RB_RandomFloat(1, 4) * env.gustInterval * 1000.0f);
            }
        } else if (now >= env.nextGustTime) {
            // Only the strength is set here. The speed was worked out above, so the gust is first
            // felt at the next update.
            env.gustStrength = RB_RandomFloat(0.75f, 1.5f);
        }
    }

    // Wind direction: the weather's, else r_windAngle.
    float direction[3], yaw;
    if (R_WeatherWindDirection(direction)) {
        // The yaw points against the weather's vector, and is turned into degrees because Forward
        // takes degrees.
        yaw = atan2f(-direction[1], -direction[0]) * float(180.0 / M_PI);
    } else {
        yaw = set.windAngle;
    }
    float bendTarget[3] = {0, 0, 0}, flatTarget[3];
    if (speed > 0) {
        // Pitch -90 is straight up, so speed 30 leans the vector to -60, and from speed 45 on it
        // stays at -45. Taking 1 from z turns it into the shift of an upright unit blade's tip: at
        // -45 that is 0.707 sideways and 0.293 down.
        Forward(fminf(speed - 90.0f, -45.0f), yaw, bendTarget);
        bendTarget[2] -= 1.0f;
    }
    Forward(0, yaw, flatTarget);

    // Smoothing over the elapsed time.
    const float v = powf(1.0f - set.windDampFactor, float(elapsed) * 0.02f);
    env.windSpeed = speed - v * (speed - env.windSpeed);
    Util_VectorScaled(flatTarget, env.windSpeed, flatTarget);
    for (int i = 0; i < 3; ++i) {
        env.flatWind[i] = flatTarget[i] - v * (flatTarget[i] - env.flatWind[i]);
        env.bendVector[i] = bendTarget[i] - v * (bendTarget[i] - env.bendVector[i]);
    }
    env.pointForce = set.windPointForce - v * (set.windPointForce - env.pointForce);
    // The smoothed force approaches zero without quite reaching it, so a small threshold switches
    // the point wind off and saves the work per vertex.
    env.pointWindOn = env.pointForce >= 0.01f;
    if (env.pointWindOn) {
        env.pointPosition[0] = set.windPointX;
        env.pointPosition[1] = set.windPointY;
    }

    // The counters are cleared only when printed; at lower settings they keep adding up.
    if (set.surfaceSprites > 1) {
        R_Printf(PRINT_ALL, "Surfacesprites Drawn: %d, on %d surfaces\n", env.drawn, env.surfaces);
        env.drawn = 0;
        env.surfaces = 0;
    }
    // Stored last, because the rewind test and the elapsed time above need the previous value.
    env.lastTime = now;
    env.seenTime = true;
}

}  // namespace

// Returns a copy, so a caller can look at the state without being able to change it.
spriteEnvironmentView_t RB_SpriteEnvironment() {
    spriteEnvironmentView_t out{};
    out.zoomScale = env.zoomScale;
    out.currentTangent = env.currentTangent;
    out.baseFov = env.baseFov;
    out.fovInitialised = env.fovInitialised;
    out.weatherAmount = env.weatherAmount;
    out.gustInterval = env.gustInterval;
    out.gustStrength = env.gustStrength;
    out.nextGustTime = env.nextGustTime;
    out.windSpeed = env.windSpeed;
    Util_VectorAssign(env.flatWind, out.flatWind);
    Util_VectorAssign(env.bendVector, out.bendVector);
    out.pointForce = env.pointForce;
    out.pointWindOn = env.pointWindOn;
    out.drawn = env.drawn;
    out.surfaces = env.surfaces;
    return out;
}

// Clears seenTime along with the rest, so the next sprite stage runs RB_SpriteFrame as if for the
// first time and picks a new reference field of view.
void RB_ResetSpriteEnvironment() {
    env = spriteEnvironment_t{};
}

// [SECTION] basis

namespace {

// The side vector and the four turned right vectors, from right and the up
// vector the side is taken against.
void RB_SpriteSideVectors() {
    // At right angles to both right and sideUp. For upright blades it is level, so turning right
    // towards it swings a blade about its own height.
    Util_VectorCross(env.right, env.sideUp, env.side);
    // Cosine and sine pairs for turns of about 7 and 20 degrees either way. Vertical sprites take
    // them in rotation so that neighbours do not stand parallel.
    static const float turns[4][2] = {{0.993f, 0.115f}, {0.94f, -0.34f}, {0.94f, 0.34f}, {0.993f, -0.115f}};
    for (int k = 0; k < 4; ++k) {
        for (int i = 0; i < 3; ++i) {
            env.rotated[k][i] = env.right[i] * turns[k][0] + env.side[i] * turns[k][1];
        }
    }
}

// Finishes the basis. Without gore it keeps the right, up and forward vectors that
// RB_SpriteViewForEntity has just set; with gore it replaces them.
void RB_SpriteBasis(bool goreEnabled) {
    if (!goreEnabled) {
        Util_VectorSet(env.sideUp, 0, 0, 1);
        Util_VectorSet(env.down, 0, 0, -1);
    } else {
        const float *m = rbScene.orientation.modelMatrix;
        // The matrix is stored by columns, so elements 0, 4 and 8 form its first row. The three
        // rows are the eye's axes as seen from the entity's space.
        Util_VectorSet(env.right, m[0], m[4], m[8]);
        Util_VectorSet(env.up, m[1], m[5], m[9]);
        Util_VectorSet(env.forward, m[2], m[6], m[10]);
        // The z components of the axes the flipped local-to-world turn uses.
        const float(*axis)[3] = rbScene.orientation.axis;
        Util_VectorSet(env.sideUp, axis[0][2], axis[1][2], axis[2][2]);
        Util_VectorNegate(env.sideUp, env.down);
    }
    // Has to come last, since it combines the right and sideUp vectors chosen above.
    RB_SpriteSideVectors();
}

// The view in the space of the current entity.
void RB_SpriteViewForEntity(const stageRecord_t *stage) {
    const renderEntityState_t *entity = rbScene.currentEntity;
    // The entity, the frame and the view origin must all match. The last test compares world-space
    // origins, which is why cachedView is kept apart from env.viewOrigin.
    if (env.haveCachedEntity && entity == env.cachedEntity && env.cachedFrame == backEnd.frameCount &&
        Util_VectorEqual(env.cachedView, rbScene.viewOrigin)) {
        return;
    }
    if (!entity || entity == &rbScene.worldEntity) {
        Util_VectorAssign(rbScene.viewOrigin, env.viewOrigin);
        Util_VectorAssign(rbScene.viewAxis[0], env.forward);
        Util_VectorAssign(rbScene.viewAxis[1], env.right);
        Util_VectorAssign(rbScene.viewAxis[2], env.up);
    } else {
        // Vertices of a moving entity are in its own space, so the view axes are turned into that
        // space and the origin is the one the orientation already holds there. Mixing spaces would
        // spoil the fade distances and the facing.
        R_LocalVectorToWorldFlipped(rbScene.viewAxis[0], env.forward);
        R_LocalVectorToWorldFlipped(rbScene.viewAxis[1], env.right);
        R_LocalVectorToWorldFlipped(rbScene.viewAxis[2], env.up);
        Util_VectorAssign(rbScene.orientation.viewOrigin, env.viewOrigin);
    }
    // Comes after the axes are set, because the side vectors are derived from env.right.
    RB_SpriteBasis(stage->surfaceSprite.goreEnabled != 0);
    env.cachedEntity = entity;
    env.haveCachedEntity = true;
    env.cachedFrame = backEnd.frameCount;
    Util_VectorAssign(rbScene.viewOrigin, env.cachedView);
}

}  // namespace

// [SECTION] sampling

namespace {

// The numbers are the values of surfaceSprite.kind, and their order counts: the sampler treats
// everything from KIND_EFFECT up as having a life cycle.
enum spriteKind_t { KIND_VERTICAL = 1, KIND_ORIENTED = 2, KIND_EFFECT = 3, KIND_WEATHER = 4 };

// One accepted sample of a triangle, with everything the kinds build from.
struct spriteSample_t {
    float position[3];
    float normal[3];
    // The width is negative for a mirrored sprite, so code that needs a size from it must take the
    // absolute value.
    float width, height;
    float alpha;      // thinning alpha, at most 1 (before the additive fold)
    float grey;       // 0..255 (before the additive fold)
    float fade;       // the interpolated fade
    float life;       // effect kind: 0..1 within its cycle
    float windForce;  // vertical kind: the interpolated point-wind force
    float windDirection[2];
    // The seed as it was before this sample's own draws, with the step between draws. Builders use
    // them to reach further jitters that stay the same from frame to frame.
    uint8_t seed, stride;
    int32_t rotation;  // vertical kind: which turned right vector
};

// Settled once in RB_SpriteStage and then only read. The ss pointer refers into the stage record,
// which must outlive the call.
struct spriteStageState_t {
    const surfaceSpriteParams_t *ss;
    int32_t kind;
    bool additive;
    bool pointWind;  // vertical kind with the point wind on and a stage wind
};

uint8_t ToByteRounded(float v) {
    const float r = floorf(v + 0.5f);
    return uint8_t(r < 0 ? 0 : r > 255 ? 255 : r);
}

// Clamped the same way but drops the fraction: 99.6 becomes 99.
uint8_t ToByteTruncated(float v) {
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Mixes three corner values by weights that add up to 1 for a point in the triangle. n is the
// number of components, 2 for texture coordinates and 3 for positions and normals.
void Interpolate(const float *a, const float *b, const float *c, float u, float v, float w, int n, float *out) {
    for (int i = 0; i < n; ++i) {
        out[i] = u * a[i] + v * b[i] + w * c[i];
    }
}

// Fills the per-vertex arrays the sampler interpolates. It needs the zoom, the view origin and the
// side vector of the current entity, and the stage colours, so all of those come first.
void RB_SpriteVertexValues(const spriteStageState_t &st) {
    const surfaceSpriteParams_t &ss = *st.ss;
    const float z = env.zoomScale;
    const float d0 = z * ss.fadeDist, d1 = z * ss.fadeMax;
    float range = d1 * d1 - d0 * d0;
    if (range <= 0) {
        range = 1e-6f;  // no fade band: full inside, none outside
    }
    for (int32_t i = 0; i < tess.vertexCount; ++i) {
        const float distance2 = Util_VectorDistanceSquared(env.viewOrigin, tess.xyz[i]);
        // Linear in the squared distance: 1 at the near limit, 0 at the far one. With limits 100
        // and 200, a vertex at 150 gets 1 - 12500 / 30000, about 0.58. The value is not clamped:
        // it is above 1 closer in and negative further out.
        float fade = 1.0f - (distance2 - d0 * d0) / range;
        // The stage alpha thins the sprites too, but an alpha of 0 leaves the fade as it is.
        if (tess.stageColors[i][3]) {
            fade *= float(tess.stageColors[i][3]) / 255.0f;
        }
        vertexFade[i] = fade;
        vertexSide[i] = 0;
        if (z > 1.25f) {
            const float dx = tess.xyz[i][0] - env.viewOrigin[0], dy = tess.xyz[i][1] - env.viewOrigin[1];
            const float length2 = dx * dx + dy * dy;
            // The cross product of the level direction to the vertex with env.side: near 0 in line
            // with that vector and up to about 1 at right angles to it. A vertex straight above or
            // below the view has no direction and gets 0.
            vertexSide[i] = length2 > 0 ? (dy * env.side[0] - dx * env.side[1]) * Util_ApproxInvSqrt(length2) : 0;
        }
        vertexWindForce[i] = 0;
        vertexWindDirection[i][0] = vertexWindDirection[i][1] = 0;
        if (st.pointWind) {
            const float dx = tess.xyz[i][0] - env.pointPosition[0], dy = tess.xyz[i][1] - env.pointPosition[1];
            const float q = dx * dx + dy * dy;
            // Beyond 750 units the force and direction stay at the zeros set above.
            if (q >= 750.0f * 750.0f) {
                continue;
            }
            // Within one unit the direction would come from dividing by almost nothing, so the
            // vertex gets the full force and no direction.
            if (q < 1) {
                vertexWindForce[i] = env.pointForce * ss.wind;
                continue;
            }
            const float length = sqrtf(q);
            vertexWindDirection[i][0] = dx / length;
            vertexWindDirection[i][1] = dy / length;
            // Falls off evenly with distance: at 375 units half the force is left.
            vertexWindForce[i] = (1.0f - length / 750.0f) * ss.wind * env.pointForce;
        }
    }
}

// Judges the z of one corner's normal, and the sampler asks it of all three. 0.5 allows slopes up
// to 60 degrees, 0.99 only about 8. For vertical sprites a facing other than 0 selects ceilings in
// place of floors.
bool FacingAccepts(const spriteStageState_t &st, float normalZ) {
    const surfaceSpriteParams_t &ss = *st.ss;
    if (st.kind == KIND_VERTICAL) {
        return ss.facing == 0 ? normalZ >= 0.5f : normalZ <= -0.5f;
    }
    return ss.facing ? normalZ >= 0.99f : normalZ >= 0.5f;
}

// Walks the candidates of every triangle of the batch; `emit` builds the
// quad of each accepted sample.
template <typename Emit>
void RB_SampleTriangles(const spriteStageState_t &st, Emit &&emit) {
    // Placement is repeatable: each triangle's seed comes from its own coordinates and the jitters
    // from a fixed table, so sprites keep their places between frames without being stored. The
    // order and number of draws are part of the result, and changing them rearranges the sprites.
    const surfaceSpriteParams_t &ss = *st.ss;
    const bool vertOrOriented = st.kind == KIND_VERTICAL || st.kind == KIND_ORIENTED;
    float cheap = 1;
    if (ss.fadeScale != 0) {
        // With ssCheap at 0.5 this is 1.5: blades stand 1.5 times as far apart and are 1.5 times
        // as wide, so fewer than half as many are drawn. Stages without fadeScale stay at 1.
        cheap = Util_ClampFloat(1, 2, 1 + backEnd.settings.sprites.ssCheap);
    }
    float density = ss.density;
    if (st.kind == KIND_WEATHER) {
        if (env.weatherAmount < 0.01f) {
            return;
        }
        // Density is a spacing, so dividing by a smaller amount spreads sprites out: half the
        // weather doubles the step. The test above keeps the divisor away from zero.
        density /= env.weatherAmount;
    }
    const float z = env.zoomScale;
    const float fadeRange = z * ss.fadeMax - z * ss.fadeDist;
    // The part of the fade over which a single sprite disappears. A fade range of 500 units gives
    // 0.5, so a sprite goes over about 250 units; ranges of 250 or less give 1.
    const float t = fadeRange > 0 ? fminf(250.0f / fadeRange, 1.0f) : 1.0f;
    const bool white = rbScene.visionWhiteLightmap != 0;
    const float whiteGrey = backEnd.scene.visionMode == 1 ? 50.0f : 254.4f;
    const int32_t now = backEnd.scene.time;

    for (int32_t i = 0; i + 2 < tess.indexCount; i += 3) {
        const int32_t corner[3] = {tess.indexes[i], tess.indexes[i + 1], tess.indexes[i + 2]};
        bool ok = true;
        for (int c = 0; c < 3 && ok; ++c) {
            // A corner outside the batch drops the whole triangle before its vertex is read. Gore
            // triangles skip the facing test, since they may lie at any angle.
            if (corner[c] < 0 || corner[c] >= tess.vertexCount) {
                ok = false;
            } else if (!ss.isGore) {
                ok = FacingAccepts(st, tess.normal[corner[c]][2]);
            }
        }
        if (!ok) {
            continue;
        }
        const float *p0 = tess.xyz[corner[0]], *p1 = tess.xyz[corner[1]], *p2 = tess.xyz[corner[2]];
        const float *st0 = tess.texCoords[0][corner[0]], *st1 = tess.texCoords[0][corner[1]],
                    *st2 = tess.texCoords[0][corner[2]];
        const float f0 = vertexFade[corner[0]], f1 = vertexFade[corner[1]], f2 = vertexFade[corner[2]];
        // Skipped only when all three corners are out of range; one nearer corner is enough to
        // keep the triangle.
        if (f0 <= 0 && f1 <= 0 && f2 <= 0) {
            continue;
        }
        float grey[3];
        for (int c = 0; c < 3; ++c) {
            grey[c] = float(ss.goreNotFx ? tess.stageColors[corner[c]][2] : tess.vertexColors[corner[c]][2]);
        }
        float area;
        uint8_t seed, stride;
        if (!ss.isGore) {
            // Twice the area as seen from above. Legs of 100 by 100 give 10000, so the height of a
            // slope does not add sprites.
            area = fabsf((p2[0] - p0[0]) * (p1[1] - p0[1]) - (p2[1] - p0[1]) * (p1[0] - p0[0]));
            seed = uint8_t(int32_t(p0[0] + p0[1] + p1[0] + p1[1] + p2[0] + p2[1]) & 255);
            // The | 3 makes the stride odd, so it is never 0 and repeated steps pass through all
            // 256 table entries before they repeat.
            stride = uint8_t((int32_t(p0[0] + p1[1] + p2[0]) & 255) | 3);
        } else {
            // Gore works from texture coordinates, which stay put while a model's vertices move,
            // so the pattern holds still on the skin. The factor lifts small areas into a usable
            // range: legs of 0.1 by 0.1 give 1000.
            area = fabsf((st2[0] - st0[0]) * (st1[1] - st0[1]) - (st2[1] - st0[1]) * (st1[0] - st0[0])) * 100000.0f;
            seed = uint8_t(int32_t((st0[0] + st0[1] + st1[0] + st1[1] + st2[0] + st2[1]) * 10000.0f) & 255);
            stride = uint8_t((int32_t((st0[0] + st1[1] + st2[0] + st2[1]) * 1000.0f) & 255) | 3);
        }
        // Written as a negated test so that an area that is not a number is rejected as well as a
        // tiny one.
        if (!(area > 1)) {
            continue;
        }
        // Turns the spacing into a fraction of the triangle. Density 10 over an area of 10000
        // gives 10 / 100 = 0.1, and the loops below then try about 55 candidates.
        float step = density * Util_ApproxInvSqrt(area);
        if (vertOrOriented) {
            step *= cheap;
        }
        if (!(step > 0)) {
            continue;  // a density of 0 or less would never end
        }
        env.rotation = 0;
        const uint8_t k = stride;
        for (float u = 0; u < 1; u += step) {
            for (float v = 0; v < 1 - u; v += step) {
                const uint8_t s = seed;
                int32_t cycle = 0;
                float life = 0;
                float uJitter, vJitter, thinJitter, varJitter, mirrorJitter;
                // Each effect sprite starts at its own offset. With a duration of 1000, a jitter
                // of 0.5 and a time of 1250, p is 6.25: the seventh cycle, a quarter through. A
                // duration of 0 keeps cycle and life at 0.
                if (st.kind >= KIND_EFFECT) {
                    const float p =
                        ss.fxDuration > 0 ? (RB_SpriteJitter(s) * 10000.0f + float(now)) / ss.fxDuration : 0;
                    cycle = int32_t(p);
                    life = p - float(cycle);
                    // The cycle is part of the index for place and thinning, so a sprite comes
                    // back somewhere else each time round. Size and mirroring use the stride alone
                    // and stay with it.
                    uJitter = RB_SpriteJitter(uint8_t(s + cycle));
                    vJitter = RB_SpriteJitter(uint8_t(s + cycle + 1));
                    thinJitter = RB_SpriteJitter(uint8_t(s + cycle + 2));
                    varJitter = RB_SpriteJitter(uint8_t(s + k));
                    mirrorJitter = RB_SpriteJitter(uint8_t(s + k + 1));
                    seed = uint8_t(s + k);
                } else {
                    uJitter = RB_SpriteJitter(s);
                    vJitter = RB_SpriteJitter(uint8_t(s + k));
                    thinJitter = RB_SpriteJitter(uint8_t(s + 2 * k));
                    varJitter = RB_SpriteJitter(uint8_t(s + 3 * k));
                    mirrorJitter = RB_SpriteJitter(uint8_t(s + 3 * k + 1));
                    // Set before the tests below, as they leave through continue. A rejected
                    // candidate may then put back a shorter advance.
                    seed = uint8_t(s + 3 * k);
                }
                const int32_t rotation = env.rotation;
                if (st.kind == KIND_VERTICAL) {
                    // Moves on for rejected candidates too, so a blade's turn depends on its slot
                    // in the grid and not on which neighbours were kept.
                    env.rotation = (env.rotation + 1) & 3;
                }
                const float uu = step * uJitter + u;
                const float vv = step * vJitter + v;
                // Outside the triangle. The seed moves on by fewer strides than for a kept sample;
                // the amounts here and below decide where the rest of the triangle's sprites fall,
                // so they must stay as they are.
                if (uu > 1) {
                    if (st.kind == KIND_VERTICAL) {
                        seed = uint8_t(s + 2 * k);
                    } else if (st.kind == KIND_ORIENTED) {
                        seed = uint8_t(s + k);
                    }
                    continue;
                }
                if (vv > 1 - uu) {
                    if (st.kind < KIND_EFFECT) {
                        seed = uint8_t(s + 2 * k);
                    }
                    continue;
                }
                const float w = 1 - uu - vv;
                const float fade = uu * f0 + vv * f1 + w * f2;
                float squaredFromCentre = 0;
                if (ss.goreUsesScale) {
                    float tc[2];
                    Interpolate(st0, st1, st2, uu, vv, w, 2, tc);
                    squaredFromCentre = (tc[0] - 0.5f) * (tc[0] - 0.5f) + (tc[1] - 0.5f) * (tc[1] - 0.5f);
                    // Keeps gore within a circle about the middle of the texture, 0.5 by 0.5. Both
                    // sides are squared, which saves a square root.
                    if (squaredFromCentre > ss.goreScaleSquared) {
                        if (st.kind < KIND_EFFECT) {
                            seed = uint8_t(s + 2 * k);
                        }
                        continue;
                    }
                }
                // Gives each sprite its own point at which to vanish. With t at 0.5 and a jitter
                // of 0.5, r is 0.75: a fade of 0.75 or more gives full alpha, 0.5 gives half, and
                // at 0.25 the sprite is gone. The field thins out instead of dimming as a whole.
                const float r = thinJitter * (1 - t) + t;
                float alpha = 1 - (r - fade) / t;
                if (alpha <= 0) {
                    continue;
                }
                alpha = fminf(alpha, 1.0f);
                // Zoomed in, the fade distances reach far, so samples well to the side of the view
                // are dropped, with 0.05 to spare at the edge. The limit of 1.5 is above the 1.25
                // from which vertexSide is filled, so the values are there.
                if (z > 1.5f) {
                    const float sideValue =
                        uu * vertexSide[corner[0]] + vv * vertexSide[corner[1]] + w * vertexSide[corner[2]];
                    if (fabsf(sideValue) > env.currentTangent + 0.05f) {
                        continue;
                    }
                }
                spriteSample_t sample{};
                Interpolate(p0, p1, p2, uu, vv, w, 3, sample.position);
                Interpolate(tess.normal[corner[0]], tess.normal[corner[1]], tess.normal[corner[2]], uu, vv, w, 3,
                            sample.normal);
                // The factor takes a full 255 down to 254.4, the same level the white view uses.
                sample.grey = white ? whiteGrey : (uu * grey[0] + vv * grey[1] + w * grey[2]) * 0.99764705f;
                sample.alpha = alpha;
                // Width and height share one jitter, so a sprite grows in both together. A
                // variance of 0.5 and a jitter of 0.4 turn a width of 10 into 12.
                sample.width = (ss.varianceWidth * varJitter + 1) * ss.width;
                if (vertOrOriented) {
                    sample.width *= cheap;
                }
                sample.height = (ss.varianceHeight * varJitter + 1) * ss.height;
                if (mirrorJitter > 0.5f) {
                    sample.width = -sample.width;
                }
                if (ss.fadeScale != 0 && fade < 1) {
                    // Sprites that survive the thinning get wider with distance: a fadeScale of 2
                    // at a fade of 0.5 doubles the width.
                    sample.width *= ss.fadeScale * (1 - fade) + 1;
                }
                if (ss.goreUsesScale) {
                    // Largest in the middle of the texture at 1.05 and smaller with the squared
                    // distance from it.
                    const float scale = 1.05f - squaredFromCentre * ss.goreScaleInverseSquared;
                    sample.width *= scale;
                    sample.height *= scale;
                }
                sample.fade = fade;
                sample.life = life;
                sample.seed = s;
                sample.stride = k;
                sample.rotation = rotation;
                if (st.pointWind) {
                    sample.windForce = uu * vertexWindForce[corner[0]] + vv * vertexWindForce[corner[1]] +
                                       w * vertexWindForce[corner[2]];
                    for (int a = 0; a < 2; ++a) {
                        sample.windDirection[a] = uu * vertexWindDirection[corner[0]][a] +
                                                  vv * vertexWindDirection[corner[1]][a] +
                                                  w * vertexWindDirection[corner[2]][a];
                    }
                }
                // The sample is passed by reference and the builders may change it, so nothing
                // after this call should rely on its position or size.
                emit(sample);
                ++env.drawn;
            }
        }
    }
}

// Additive stages fold their alpha into the grey.
void FoldAdditive(const spriteStageState_t &st, float *grey, float *alpha) {
    // Grey 100 at alpha 0.5 becomes 0.5 * (50 + 127.4) = 88.7. An additive sprite thus fades by
    // getting darker, and its alpha stays at 1.
    if (st.additive) {
        *grey = *alpha * (*grey * 0.5f + 127.4f);
        *alpha = 1;
    }
}

void AddQuad(const float a[3], const float b[3], const float c[3], const float d[3], uint8_t grey, uint8_t alpha) {
    // The corners must follow each other round the edge of the quad; swapping two of them would
    // fold it over itself.
    const float corners[4][4] = {{a[0], a[1], a[2], 0}, {b[0], b[1], b[2], 0}, {c[0], c[1], c[2], 0},
                                 {d[0], d[1], d[2], 0}};
    const uint8_t colour[4] = {grey, grey, grey, alpha};
    spriteBatch.AddQuad(corners, colour);
}

// P + S, T + S, T - S, P - S.
void AddCard(const float p[3], const float top[3], const float s[3], uint8_t grey, uint8_t alpha) {
    // The vector s is half the width, so the card is twice s across. A negative width flips s and
    // so mirrors the card.
    float a[3], b[3], c[3], d[3];
    Util_VectorSum(p, s, a);
    Util_VectorSum(top, s, b);
    Util_VectorSub(top, s, c);
    Util_VectorSub(p, s, d);
    AddQuad(a, b, c, d, grey, alpha);
}

// A horizontal square one unit above P.
void AddFlatSquare(const float p[3], float width, uint8_t grey, uint8_t alpha) {
    const float h = width / 2, z = p[2] + 1;
    const float a[3] = {p[0] + h, p[1] - h, z}, b[3] = {p[0] + h, p[1] + h, z}, c[3] = {p[0] - h, p[1] + h, z},
                d[3] = {p[0] - h, p[1] - h, z};
    AddQuad(a, b, c, d, grey, alpha);
}

// The direction of the spurt and flat facings (4, 5, 6) from three tangent
// jitters; facings 5 and 6 also move the sample along its normal.
void SpurtDirection(const surfaceSpriteParams_t &ss, spriteSample_t &sample, const float jitter[3], float out[3]) {
    const float *n = sample.normal;
    const float j[3] = {jitter[0] - 0.5f, jitter[1] - 0.5f, jitter[2] - 0.5f};
    // Crossing the normal with a jitter centred on zero gives a random vector lying in the
    // surface. Facing 4 uses it to tilt the normal; facings 5 and 6 take it as the direction
    // itself.
    Util_VectorCross(n, j, out);
    if (ss.facing == 4) {
        for (int i = 0; i < 3; ++i) {
            out[i] = n[i] + ss.spurtB * out[i];
        }
    } else if (!ss.noOffset) {
        const float dot = Util_VectorDot(n, env.forward);
        const float c = ss.facing == 6 ? dot * sample.width * 0.15f : dot * (sample.height + sample.width) * 0.25f;
        // The absolute value pushes the sample outwards along the normal whichever way the view
        // faces, and also for mirrored sprites with a negative width.
        Util_VectorAddScaled(sample.position, fabsf(c), n, sample.position);
    }
    if (ss.spurtA > 0) {
        for (int i = 0; i < 3; ++i) {
            // Blends towards down: 0 leaves the direction alone, 1 replaces it entirely.
            out[i] += (env.down[i] - out[i]) * ss.spurtA;
        }
    }
}

// Facing 5: a card centred on P along D.
void AddCentredCard(const float p[3], const float d[3], float width, float height, uint8_t grey, uint8_t alpha) {
    float hv[3], s[3], a[3], b[3], c[3], e[3];
    Util_VectorScaled(d, height / 2, hv);
    // At right angles to both the direction and the view, so the card turns about D to show its
    // face. D is not brought to unit length, so a short D makes a smaller card.
    Util_VectorCross(d, env.forward, s);
    Util_VectorScaled(s, width / 2, s);
    for (int i = 0; i < 3; ++i) {
        a[i] = p[i] + s[i] - hv[i];
        b[i] = p[i] + s[i] + hv[i];
        c[i] = p[i] - s[i] + hv[i];
        e[i] = p[i] - s[i] - hv[i];
    }
    AddQuad(a, b, c, e, grey, alpha);
}

// Facings 4 and 6: a card standing on P along D.
void AddAlongCard(const float p[3], const float d[3], float width, float height, uint8_t grey, uint8_t alpha) {
    // Starts at P and grows one way, where the centred card reaches half its height to both sides.
    float top[3], s[3];
    Util_VectorAddScaled(p, height, d, top);
    Util_VectorCross(d, env.forward, s);
    Util_VectorScaled(s, width / 2, s);
    AddCard(p, top, s, grey, alpha);
}

}  // namespace

// [SECTION] vertical sprites

namespace {

// Builds blades whose two bottom corners stay on the surface while the top T is moved by skew,
// idle sway and wind. All the shifts scale with the height, so tall blades move further than short
// ones.
void RB_SpritesVertical(const spriteStageState_t &st) {
    const surfaceSpriteParams_t &ss = *st.ss;
    const float windSpeed = env.windSpeed;
    const int32_t now = backEnd.scene.time;
    RB_SampleTriangles(st, [&](spriteSample_t &sample) {
        float grey = sample.grey, alpha = sample.alpha;
        FoldAdditive(st, &grey, &alpha);
        const uint8_t greyByte = ToByteTruncated(grey), alphaByte = ToByteRounded(alpha * 254.49f);
        const float W = sample.width, H = sample.height;
        const float *P = sample.position;
        float skew[2] = {0, 0};
        if (ss.vertSkew != 0) {
            // Starts past the three strides the sampler has used for this sample, and past its
            // mirror jitter at one more, so the skew does not follow the size or the mirroring.
            const uint8_t base = uint8_t(sample.seed + 3 * sample.stride);
            // Ranges over plus and minus vertSkew times the height. A jitter of 0.75, a skew of
            // 0.2 and a height of 20 give (0.3 - 0.2) * 20 = 2.
            skew[0] = (RB_SpriteJitter(uint8_t(base + 2)) * 2 * ss.vertSkew - ss.vertSkew) * H;
            skew[1] = (RB_SpriteJitter(uint8_t(base + 3)) * 2 * ss.vertSkew - ss.vertSkew) * H;
        }
        // The position is part of the phase, so sway runs across a field as a wave. The time part
        // completes a turn in about 4.2 seconds.
        const float phase = (P[0] + P[1]) * 0.02f + float(now) * 0.0015f;
        // Blades stand on floors; with any facing they hang from ceilings.
        float T[3] = {P[0], P[1], ss.facing ? P[2] - H : P[2] + H};
        // Blades out of reach of the point wind take the ordinary path, even when the stage has it
        // on.
        const bool pointWind = st.pointWind && sample.windForce > 0;
        float sideScale;
        if (!pointWind) {
            if (ss.windIdle > 0) {
                // The radius of the small circle that the tip draws in still air.
                const float k = ss.windIdle * H * 0.075f;
                T[0] = P[0] + skew[0] + k * RB_SpriteCos(phase);
                T[1] = P[1] + skew[1] + k * RB_SpriteSin(phase);
            } else {
                T[0] = P[0] + skew[0];
                T[1] = P[1] + skew[1];
            }
            if (ss.wind > 0 && windSpeed > 0.001f) {
                // The bend vector also points down, so the tip sinks as it leans over and the
                // blade does not stretch much.
                Util_VectorAddScaled(T, ss.wind * H, env.bendVector, T);
                const float a =
                    windSpeed < 40 ? ss.wind * H * 0.075f * windSpeed * 0.01f : ss.wind * H * 0.075f * 0.4f;
                T[2] += a * RB_SpriteSin(2.5f * phase);
            }
            sideScale = 0.2f;
        } else {
            const float f = fminf(sample.windForce, 1.0f);
            // The idle sway grows with the force, to double at full force, and is left out from
            // wind speed 80.
            if (windSpeed < 80) {
                const float k = ss.windIdle * H * 0.1f * (f + 1);
                T[0] = P[0] + skew[0] + k * RB_SpriteCos(phase);
                T[1] = P[1] + k * RB_SpriteSin(phase) + skew[1];
            } else {
                T[0] = P[0] + skew[0];
                T[1] = P[1] + skew[1];
            }
            if (windSpeed > 0.001f) {
                Util_VectorAddScaled(T, ss.wind * H, env.bendVector, T);
            }
            // Pushes the tip away from the point and presses it down. A force of 0.5 on a height
            // of 20 gives 10: up to 10 units outwards and 6 to 9 units lower, wavering with time.
            const float g = f * H;
            T[0] += g * sample.windDirection[0];
            T[1] += g * sample.windDirection[1];
            T[2] -= (0.75f + 0.15f * RB_SpriteSin((f * 500.0f + float(now)) * 0.01f)) * g;
            sideScale = 0.15f;
        }
        float R[3];
        Util_VectorScaled(env.rotated[sample.rotation], W / 2, R);
        float a[3], b[3], c[3], d[3];
        Util_VectorSum(P, R, a);
        Util_VectorSum(T, R, b);
        Util_VectorSub(T, R, c);
        // Only one top corner is shifted along the side vector, which gives the blade a slight
        // twist instead of a flat face.
        c[0] += env.side[0] * W * sideScale;
        c[1] += env.side[1] * W * sideScale;
        Util_VectorSub(P, R, d);
        AddQuad(a, b, c, d, greyByte, alphaByte);
    });
}

}  // namespace

// [SECTION] oriented sprites

namespace {

// Builds cards that do not sway. Facing 0 faces the view, 4 to 6 follow a direction from the
// surface normal, and other values lie flat.
void RB_SpritesOriented(const spriteStageState_t &st) {
    const surfaceSpriteParams_t &ss = *st.ss;
    RB_SampleTriangles(st, [&](spriteSample_t &sample) {
        float grey = sample.grey, alpha = sample.alpha;
        FoldAdditive(st, &grey, &alpha);
        // Cutting 254.49 off gives 254 for full alpha, the same as the rounding used for vertical
        // sprites.
        const uint8_t greyByte = ToByteTruncated(grey), alphaByte = ToByteTruncated(alpha * 254.49f);
        const float W = sample.width, H = sample.height;
        if (ss.facing == 0) {
            float top[3], s[3];
            Util_VectorAddScaled(sample.position, H, env.up, top);
            Util_VectorScaled(env.right, W / 2, s);
            AddCard(sample.position, top, s, greyByte, alphaByte);
        } else if (ss.facing >= 4 && ss.facing <= 6) {
            const uint8_t base = uint8_t(sample.seed + 3 * sample.stride);
            const float jitter[3] = {RB_SpriteJitter(uint8_t(base + 2)), RB_SpriteJitter(uint8_t(base + 3)),
                                     RB_SpriteJitter(uint8_t(base + 4))};
            float d[3];
            // May move sample.position off the surface, so it has to run before the card is built.
            SpurtDirection(ss, sample, jitter, d);
            if (ss.facing == 5) {
                AddCentredCard(sample.position, d, W, H, greyByte, alphaByte);
            } else {
                AddAlongCard(sample.position, d, W, H, greyByte, alphaByte);
            }
        } else {
            AddFlatSquare(sample.position, W, greyByte, alphaByte);
        }
    });
}

}  // namespace

// [SECTION] effect sprites

namespace {

// Only facings 4 and 5 read d. Facing 6 lies flat here, unlike in the oriented kind, though
// SpurtDirection has already moved its position.
void RB_SpriteEffectQuad(const float p[3], float width, float height, uint8_t grey, uint8_t alpha, uint32_t facing,
                         const float d[3]) {
    if (facing == 0) {
        float top[3], s[3];
        Util_VectorAddScaled(p, height, env.up, top);
        Util_VectorScaled(env.right, width / 2, s);
        AddCard(p, top, s, grey, alpha);
    } else if (facing == 4) {
        AddAlongCard(p, d, width, height, grey, alpha);
    } else if (facing == 5) {
        AddCentredCard(p, d, width, height, grey, alpha);
    } else {
        AddFlatSquare(p, width, grey, alpha);
    }
}

// Serves both the effect and the weather kind. Size, alpha and drift all follow from the sample's
// life, so nothing is remembered about a sprite between frames.
void RB_SpritesEffect(const spriteStageState_t &st) {
    const surfaceSpriteParams_t &ss = *st.ss;
    const float windSpeed = env.windSpeed;
    RB_SampleTriangles(st, [&](spriteSample_t &sample) {
        const float life = sample.life;
        // Grows evenly over the cycle: a width of 10 with a growth of 2 is 20 at half its life.
        const float W = sample.width + sample.width * ss.fxGrowWidth * life;
        const float H = sample.height + sample.height * ss.fxGrowHeight * life;
        const float delta = ss.fxAlphaEnd - ss.fxAlphaStart;
        // Puffs that fade to nothing fade in first and out again.
        const float c = (ss.fxAlphaEnd < 0.05f && ss.width >= 0.1f && ss.height >= 0.1f)
                            ? delta * fabsf(2 * life - 1)
                            : delta * life;
        // For a puff going from alpha 1 to 0, delta is -1 and c runs from -1 to 0 and back, so it
        // starts invisible, is full at half its life and ends invisible. The thinning alpha then
        // scales the result.
        float alpha = fminf(fminf(sample.alpha, 1.0f) * (ss.fxAlphaStart + c), 1.0f);
        float grey = sample.grey;
        FoldAdditive(st, &grey, &alpha);
        float d[3] = {0, 0, 0};
        if (ss.facing >= 4 && ss.facing <= 6) {
            const uint8_t base = uint8_t(sample.seed + sample.stride);
            const float jitter[3] = {RB_SpriteJitter(uint8_t(base + 1)), RB_SpriteJitter(uint8_t(base + 2)),
                                     RB_SpriteJitter(uint8_t(base + 3))};
            // SpurtDirection sizes its offset from the sample, so the grown size has to be written
            // back first.
            sample.width = W;
            sample.height = H;
            SpurtDirection(ss, sample, jitter, d);
        } else if (ss.spurtA > 0) {
            for (int i = 0; i < 3; ++i) {
                d[i] += (env.down[i] - d[i]) * ss.spurtA;
            }
        }
        if (ss.wind > 0 && windSpeed > 0.001f) {
            // Drifts with the wind as it ages: a wind of 1 in a speed of 30 carries it 15 units by
            // half its life.
            Util_VectorAddScaled(sample.position, ss.wind * life, env.flatWind, sample.position);
        }
        RB_SpriteEffectQuad(sample.position, W, H, ToByteRounded(grey), ToByteRounded(alpha * 254.49f), ss.facing,
                            d);
    });
}

}  // namespace

// [SECTION] stage

void RB_SpriteStage(stageRecord_t *stage) {
    if (!stage || !stage->surfaceSprite.kind) {
        return;
    }
    const int32_t now = backEnd.scene.time;
    // Must precede the rest, since the zoom and the wind feed into the vertex values and the
    // builders.
    if (!env.seenTime || now != env.lastTime) {
        RB_SpriteFrame(now);
    }
    // The vertex fade and gore's grey read tess.stageColors, so the colours are needed before
    // RB_SpriteVertexValues and the sampler.
    RB_ComputeStageColors(stage);

    spriteStageState_t st{};
    st.ss = &stage->surfaceSprite;
    st.kind = int32_t(stage->surfaceSprite.kind);
    // Only the low byte decides, so other state bits do not matter. Additive stages fold alpha
    // into grey and get no fog colour.
    st.additive = (stage->stateBits & 0xFF) == 0x22;
    st.pointWind = st.kind == KIND_VERTICAL && env.pointWindOn && st.ss->wind > 0;

    // The group's fog colour: none for additive stages or without fog.
    int32_t fogColour = 0;
    const renderShader_t *shader = tess.shader;
    if (tess.fogNum && shader && shader->fogPassMode && backEnd.settings.sprites.drawFog && !st.additive &&
        rbScene.fogs) {
        int32_t index = tess.fogNum;
        if (tr.worldLoaded && backEnd.scene.visionGlobalFog) {
            // With global fog vision in a loaded world, the last fog replaces the batch's own.
            index = rbScene.numFogs;
        }
        // Index 0 stands for no fog, and numFogs itself is a valid index, so the array has to hold
        // one entry more than the count.
        if (index > 0 && index <= rbScene.numFogs) {
            fogColour = int32_t(rbScene.fogs[index].colourInt);
        }
    }
    spriteBatch.Begin(&stage->bundle[0], stage->stateBits, fogColour);
    // Sets the view origin and side vector that the vertex values on the next line measure
    // against.
    RB_SpriteViewForEntity(stage);
    RB_SpriteVertexValues(st);
    switch (st.kind) {
    case KIND_VERTICAL: RB_SpritesVertical(st); break;
    case KIND_ORIENTED: RB_SpritesOriented(st); break;
    case KIND_EFFECT:
    case KIND_WEATHER: RB_SpritesEffect(st); break;
    // An unknown kind adds no quads, but the batch is still closed below and the surface counted.
    default: break;
    }
    spriteBatch.End();
    ++env.surfaces;
}

// Other code reaches RB_SpriteStage through this hook, so it has to be set before sprite stages
// are drawn.
void RB_InstallSurfaceSprites() {
    RB_SurfaceSpriteHook = RB_SpriteStage;
}
