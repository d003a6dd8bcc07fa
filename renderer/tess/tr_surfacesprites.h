// Surface sprites: small textured quads (grass, flowers, debris, puffs)
// scattered over the triangles of the batch a surface-sprite stage is drawn
// for, and sent to the quick-sprite batcher. Placement is deterministic: each
// sample's position, size and mirror come from the triangle's own coordinates
// through a fixed table of 256 jitter values, so the same surface grows the
// same sprites every frame. Sprites fade and thin out with distance, sway in
// an idle breeze and bend under the wind, its gusts and a point wind; the
// effect kind lives a short animated life and its weather variant follows
// the rain or snow at the viewer.
//
// Everything here runs on the thread that executes render commands.
#pragma once

#include <cstdint>

struct stageRecord_t;

// What the sprites read of the cvars, copied at the sync point.
struct spriteSettings_t {
    int32_t surfaceSprites;   // r_surfaceSprites: above 1 prints the counts
    float surfaceWeather;     // r_surfaceWeather
    float ssCheap;            // r_ssCheap
    float windSpeed;          // r_windSpeed
    float windAngle;          // r_windAngle
    float windGust;           // r_windGust
    float windDampFactor;     // r_windDampFactor
    float windPointForce;     // r_windPointForce
    float windPointX, windPointY;
    int32_t drawFog;          // r_drawfog
};
void RB_CopySpriteSettings(spriteSettings_t *out);

// Draws the sprites of one stage over the current batch.
void RB_SpriteStage(stageRecord_t *stage);
// Makes the stage iterator draw sprite stages through RB_SpriteStage.
void RB_InstallSurfaceSprites();

// Jitter value n (the index wraps at 256).
float RB_SpriteJitter(uint8_t n);
// Sin and cos as the sprites read them: the 1024-entry wave table.
float RB_SpriteSin(float radians);
float RB_SpriteCos(float radians);

// The sprite environment as the per-frame update leaves it (tests).
struct spriteEnvironmentView_t {
    float zoomScale, currentTangent, baseFov;
    bool fovInitialised;
    float weatherAmount;
    float gustInterval, gustStrength;
    int32_t nextGustTime;
    float windSpeed;
    float flatWind[3], bendVector[3];
    float pointForce;
    bool pointWindOn;
    int32_t drawn, surfaces;
};
spriteEnvironmentView_t RB_SpriteEnvironment();
// Back to the start: nothing seen yet, the reset values.
void RB_ResetSpriteEnvironment();
