// The sound system as the rest of the program sees it: start-up and
// shut-down, registering and starting sounds, loops and the listener, the
// per-frame mix, music and raw samples (videos), and the ambient sets.
//
// Everything runs on the main thread. Sound handles are slots of the sound
// table (0 is the default sound). While the system is not started or is
// muted, starts, loops, raw samples and the frame update do nothing.
#pragma once

#include "core/shared.h"

// ---------------------------------------------------------------------------
// Life cycle (snd_main.cpp)
// ---------------------------------------------------------------------------

// Registers the cvars, the five commands and opens the output; without an
// output device (or with s_initsound 0) the system stays stopped. Starts muted.
void S_InitSoundSystem();
// Closes the output and removes the commands; the sound table stays.
void S_ShutdownSoundSystem();
// Unmutes; the first call also clears the table and makes "*defaultsound".
void S_BeginSoundRegistration();
// Stops music and every channel and mutes until S_BeginSoundRegistration.
void S_MuteAndStopAll();
// True once S_InitSoundSystem opened the output (until the shut-down).
bool S_Started();

// The client's two clocks: real milliseconds (the ambient sets' "now") and
// its frame counter (stamped on loops). Without them both read 0.
struct sndClientClocks_t {
    int32_t (*realTime)();
    int32_t (*frameCount)();
};
void S_SetClientClocks(const sndClientClocks_t &clocks);

// ---------------------------------------------------------------------------
// Registry (snd_main.cpp)
// ---------------------------------------------------------------------------

// The handle of a sound, loading it on first use; 0 (the default sound) when
// it cannot load (warned once) or the system is not started. Null, empty and
// over-long names are fatal: engine callers pass names of their own.
int32_t S_RegisterSound(const char *name);
// The same for names from modules and data files: a null, empty or over-long
// name is a warning and handle 0, never fatal.
int32_t S_RegisterSoundSafe(const char *name);

// ---------------------------------------------------------------------------
// Starting sounds (snd_main.cpp); bad handles or entity numbers are drop errors
// ---------------------------------------------------------------------------

// origin may be null (the sound follows its entity); volume -1 is 240.
int32_t S_StartSound(const vec3_t origin, int32_t entityNum, int32_t entityChannel, int32_t handle,
                     int32_t volume, int32_t radius);
// A sound on the listener's own entity; a bad handle is a warning.
void S_StartLocalSound(int32_t handle, int32_t entityChannel);
// A one-shot of an ambient set (entity channel 8, the distance law).
void S_StartAmbientSound(const vec3_t origin, int32_t entityNum, int32_t volume, int32_t handle);

// ---------------------------------------------------------------------------
// Loops, positions, listener (snd_main.cpp)
// ---------------------------------------------------------------------------

// Entity numbers are 0..1023 (others are drop errors).
void S_AddLoopingSound(int32_t entityNum, const vec3_t origin, const vec3_t velocity, float radius,
                       int32_t handle);
void S_AddRealLoopingSound(int32_t entityNum, const vec3_t origin, const vec3_t velocity, float radius,
                           int32_t handle);
void S_StopEntityLoop(int32_t entityNum);
void S_ResetLoopingSounds(int32_t clearAll);
void S_AddAmbientLoopingSound(const vec3_t origin, int32_t volume, int32_t handle);
void S_UpdateEntityPosition(int32_t entityNum, const vec3_t origin);
// axis: forward, left, up. Respatialises the channels and builds this frame's loops.
void S_SetListener(int32_t entityNum, const vec3_t origin, const vec3_t axis[3]);

// ---------------------------------------------------------------------------
// Clearing and the frame (snd_main.cpp)
// ---------------------------------------------------------------------------

// Every channel and loop entry and the output ring; music keeps playing.
void S_ClearChannels();
// Music, raw samples and every channel.
void S_StopAllChannels();
// Mixes ahead of the play cursor; once per client frame.
void S_UpdateFrame();

// ---------------------------------------------------------------------------
// Memory (snd_mem.cpp)
// ---------------------------------------------------------------------------

// Frees the data of every sound but the default one (they reload on use).
void S_FreeAllSfxData();
// The end of a level load: drops sounds the new level did not use while the
// sound memory is above s_soundpoolmegs.
void SND_RegisterAudio_LevelLoadEnd();

// ---------------------------------------------------------------------------
// Music and raw samples (snd_music.cpp)
// ---------------------------------------------------------------------------

// count source frames of 8- or 16-bit mono or stereo PCM at `rate`, scaled
// by volume (1.0 = as recorded), queued under every other sound.
void S_RawSamples(int32_t count, int32_t rate, int32_t width, int32_t channels, const void *data, float volume);
// intro (null counts as ""), loop (null or empty: the intro); with
// rememberOnly the names are kept for S_RestartMusicTrack and nothing plays.
void S_StartBackgroundTrack(const char *intro, const char *loop, int32_t rememberOnly);
void S_StopMusicTrack();
void S_RestartMusicTrack();
void S_FreeMusicBuffer();

// ---------------------------------------------------------------------------
// Ambient sets (snd_ambient.cpp)
// ---------------------------------------------------------------------------

void AS_AddSetToPrecache(const char *name);
// Reads "sound/sound.txt" and makes the sets named for precache.
void AS_ParseFile();
// The general set around the listener, cross-faded over a second on change.
void AS_ChangeAmbientSet(const char *name, const vec3_t origin);
// Plays a local set; returns the new last sub-wave time.
int32_t AS_UpdateLocalSet(const char *name, const vec3_t listenerOrigin, const vec3_t setOrigin, int32_t entityNum,
                          int32_t lastTime);
// The index-th sub-wave's handle, or -1.
int32_t AS_GetSetSubwave(const char *name, int32_t index);

// "snd_restart": output closed and opened again, every sound's data freed
// (each reloads at its next use), unmuted, and the remembered music started over.
void S_RestartSound();
