// Weather and world effects: falling snow (points) and rain (streaks) over
// the whole view, each with its own world effects (gust volumes that push
// its particles, fog veils of drifting noise layers). The "r_we" command and
// the random-mission set-up create, tune and remove them; the back end
// updates and draws them once per frame before the swap. They show only
// while the viewer stands in an "outside" volume and not in water.
//
// Commands run on the main thread and wait for the render thread first; the
// collision model is read only on the main thread (R_WeatherFrontEnd) and
// what it answered travels to the back end with the scene.
#pragma once

#include <cstdint>

struct sceneState_t;

// Contents bits the weather tests.
constexpr int32_t WEATHER_CONTENTS_OUTSIDE = 0x10000;
constexpr int32_t WEATHER_CONTENTS_WATER = 4;
// The largest particle count "init" accepts.
constexpr int32_t WEATHER_MAX_PARTICLES = 100000;

// The command interpreter ("snow ...", "rain ...", "debug ...", "exec ...").
void R_WeatherCommand(const char *text);
// The "r_we" console command: its arguments joined, to R_WeatherCommand.
void R_WeatherConsole_f();
// Front end, for every scene that draws the world: the contents at the eye
// into the scene, and the snow's contents grid for the frame being built.
void R_WeatherFrontEnd(sceneState_t *scene);
// Back end, once per frame from the swap.
void R_DrawWeather();

// Queries of the surface sprites (back end).
bool R_WeatherWindDirection(float out[3]);
bool R_WeatherWindSpeed(float *out);
bool R_IsRaining();
bool R_IsSnowing();

// What tests look at (main thread, render thread idle).
struct weatherStatus_t {
    bool snow, rain;
    int32_t snowParticles, rainParticles;
    int32_t snowEffects, rainEffects;  // effects in each system's list
    float snowAlpha, rainAlpha;
    float rainFade;
    float rainHeight, rainTilt, rainSpreadRadius, rainSpreadHeight;
    float rainFall[2];
    float snowSpreadMin[3], snowSpreadMax[3];
    float snowVelocityMin[3], snowVelocityMax[3];
    float snowGustDuration, snowGustLow, snowGustForce[2], snowGustSize[3];
    float fogDensity;  // the first fog veil's, -1 without one
    float fogVisibility;
    bool debugWind;
    int32_t visibleSnow;  // snow particles flagged visible
};
weatherStatus_t R_WeatherStatus();
// Deletes both systems (tests; the systems otherwise live until "remove").
void R_ClearWeather();
