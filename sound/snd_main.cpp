// The sound system's front: start-up and shut-down, the sound table and its
// name hash, picking and filling channels, loops per entity and for ambient
// sets, spatialisation, the per-frame mix and the console commands.
//
// [SECTION] state
// [SECTION] output layer and clocks
// [SECTION] life cycle
// [SECTION] registry
// [SECTION] channels
// [SECTION] spatialisation and loops
// [SECTION] clearing and the frame
// [SECTION] commands
#include "sound/snd_local.h"

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/events.h"
#include "core/mathlib.h"
#include "core/print.h"
#include "core/str.h"
#include "core/zone.h"
#include "fs/files.h"
#include "renderer/tr_public.h"
#include "sound/snd_codec.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>

// [SECTION] state

sndState_t snd = {false, false, 0, 0, 0, 0, -1, 0, 0, 0, 0.25f, false, 0};
// Filled in by the output layer's Open. dma.samples counts single samples across the channels, so
// a stereo ring of 16384 samples holds 8192 frames.
dmaBuffer_t dma;

// A sound handle is an index into this table, so entries must stay where they are once a handle
// has been given out.
sfx_t sfxTable[MAX_SFX];
// Entries below this count are in use. Zero also tells S_BeginSoundRegistration that the table has
// to be built.
int32_t sfxCount;
// A one-shot channel is free when its sfx is null; the other fields may still hold values of the
// last sound.
sndChannel_t soundChannels[MAX_CHANNELS];
// Rebuilt from the loop entries on each accepted S_SetListener call; the first
// snd.loopChannelCount entries are valid.
sndChannel_t loopChannels[MAX_LOOP_CHANNELS];
// Indexed by entity number. The origin here also positions one-shot sounds that follow an entity,
// even when that entity has no loop.
sndLoopEntry_t entityLoops[MAX_LOOP_ENTITIES];
sndLoopEntry_t ambientLoops[MAX_AMBIENT_LOOPS];

consoleVar_t *s_volume;
consoleVar_t *s_musicvolume;
consoleVar_t *s_mixahead;
consoleVar_t *s_mixPreStep;
consoleVar_t *s_show;
consoleVar_t *s_testsound;
consoleVar_t *s_mp3overhead;

namespace {

// Heads of the name chains, linked through hashNext with the newest entry first.
sfx_t *sfxHash[SFX_HASH_SIZE];

struct listener_t {
    int32_t entityNum;
    vec3_t origin;
    vec3_t axis[3];  // forward, left, up
};
listener_t listener;

const sndOutputLayer_t *outputLayer;  // null: SDL
sndClientClocks_t clientClocks;

// Decoder states of the one-shot channels, made once the decoder says how
// big one is; loop channels never decode (compressed loops are refused).
std::unique_ptr<uint8_t[]> channelDecoderStates;

// The leading '*' makes S_LoadSound give up before it looks for a file.
const char *const defaultSoundName = "*defaultsound";

// The layer is looked up anew at each call, so it has to be chosen before S_InitSoundSystem;
// otherwise Close would go to a layer other than the one that was opened.
const sndOutputLayer_t &S_Output() {
    return outputLayer ? *outputLayer : *SNDDMA_SdlLayer();
}

}  // namespace

// [SECTION] output layer and clocks

void S_SetOutputLayer(const sndOutputLayer_t *layer) {
    outputLayer = layer;
}

void S_SetClientClocks(const sndClientClocks_t &clocks) {
    clientClocks = clocks;
}

// Reads 0 until the client has supplied a clock.
int32_t S_ClientRealTime() {
    return clientClocks.realTime ? clientClocks.realTime() : 0;
}

int32_t S_ClientFrameCount() {
    return clientClocks.frameCount ? clientClocks.frameCount() : 0;
}

bool S_Started() {
    return snd.started;
}

// [SECTION] life cycle

namespace {

void S_PlayCommand();
void S_MusicCommand();

struct soundCommand_t {
    const char *name;
    commandHandler_t handler;
};
// One table drives both adding and deleting the commands, so start-up and shut-down cannot drift
// apart.
const soundCommand_t soundCommands[] = {
    {"play", S_PlayCommand}, {"music", S_MusicCommand}, {"s_list", S_ListCommand},
    {"s_info", S_InfoCommand}, {"s_stop", S_StopAllChannels},
};

// Carves one zeroed block into MAX_CHANNELS states, channel i starting at byte i x bytes. The
// block outlives a shutdown, so a second start finds it and leaves the channel pointers as they
// are. When the decoder reports no size, the pointers stay null and the other code tests for that.
void S_AllocateDecoderStates() {
    const int32_t bytes = MP3Stream_StateBytes();
    if (bytes <= 0 || channelDecoderStates) {
        return;
    }
    channelDecoderStates = std::make_unique<uint8_t[]>(size_t(bytes) * MAX_CHANNELS);
    for (int i = 0; i < MAX_CHANNELS; ++i) {
        soundChannels[i].mp3State =
            reinterpret_cast<mp3StreamState_t *>(channelDecoderStates.get() + size_t(bytes) * size_t(i));
    }
}

}  // namespace

void S_InitSoundSystem() {
    Com_PrintMessage("\n------- sound initialization -------\n");
    s_volume = Cvar_Get("s_volume", "0.8", CVAR_ARCHIVE);
    s_musicvolume = Cvar_Get("s_musicvolume", "0.25", CVAR_ARCHIVE);
    Cvar_Get("s_separation", "0.5", CVAR_ARCHIVE);
    Cvar_Get("s_doppler", "1", CVAR_ARCHIVE);
    Cvar_Get("s_khz", "22", CVAR_ARCHIVE);
    s_mixahead = Cvar_Get("s_mixahead", "0.2", CVAR_ARCHIVE);
    s_mixPreStep = Cvar_Get("s_mixPreStep", "0.05", CVAR_ARCHIVE);
    s_show = Cvar_Get("s_show", "0", CVAR_CHEAT);
    s_testsound = Cvar_Get("s_testsound", "0", CVAR_CHEAT);
    consoleVar_t *initSound = Cvar_Get("s_initsound", "1", 0);
    s_mp3overhead = Cvar_Get("s_mp3overhead", "31756", CVAR_ARCHIVE);
    Cvar_Get("s_attenuate", "0.000600", 0);

    snd.packedIntegers = Cvar_IntOf("sys_cpuid") >= 34;
    // With s_initsound 0 the start ends here: no commands are added and snd.started stays false,
    // which makes the other entry points return early.
    if (!initSound->integer) {
        Com_PrintMessage("not initializing.\n");
        Com_PrintMessage("------------------------------------\n");
        return;
    }
    for (const soundCommand_t &c : soundCommands) {
        Cmd_AddCommand(c.name, c.handler);
    }
    dma = dmaBuffer_t{};
    const bool opened = S_Output().Open(&dma);
    Com_PrintMessage("------ Ambient Sound Initialization ------\n");
    AS_ClearSets();
    Com_PrintMessage("------------------------------------\n");
    // The commands already exist at this point, so s_info can still report that sound is not
    // started.
    if (!opened) {
        return;
    }
    S_AllocateDecoderStates();
    // Has to be set before S_ClearChannels below, which does nothing while the system is not
    // started.
    snd.started = true;
    // Sounds are refused until S_BeginSoundRegistration or S_RestartSound lifts the mute.
    snd.muted = true;
    snd.soundTime = snd.paintedTime = 0;
    snd.previousPlayPosition = 0;
    snd.wraps = 0;
    // No sound time equals -1 at the start, so the first S_UpdateFrame is not mistaken for a
    // repeat of an already mixed position.
    snd.lastMixSoundTime = -1;
    snd.lastMixEventTime = 0;
    S_CloseMusicStream();
    snd.rawEnd = 0;
    S_ClearChannels();
    FS_SetSoundClearHook(S_ClearChannels);
    S_InfoCommand();
}

// Closes the output but leaves the sound table and its sample data alone, so handles stay valid
// over a restart. A second call returns at once.
void S_ShutdownSoundSystem() {
    if (!snd.started) {
        return;
    }
    // The music file is closed with the output: nothing would read it until
    // the next start, which opens the track again.
    S_CloseMusicStream();
    S_Output().Close();
    snd.started = false;
    // The hook must not outlive the running system, so it is taken back here.
    FS_SetSoundClearHook(nullptr);
    for (const soundCommand_t &c : soundCommands) {
        Cmd_DeleteCommand(c.name);
    }
    AS_ShutdownSets();
}

void S_BeginSoundRegistration() {
    // Lifted on each call, even when the table already exists and the rest is skipped.
    snd.muted = false;
    if (sfxCount != 0) {
        return;
    }
    Cvar_Get("s_soundpoolmegs", "25", CVAR_ARCHIVE);
    Com_PrintMessage("Sound memory manager started\n");
    memset(sfxTable, 0, sizeof sfxTable);
    memset(sfxHash, 0, sizeof sfxHash);
    sfxCount = 0;
    // Slot 0: a name that never loads, given a short ramp of its own so that
    // a start by handle 0 is heard.
    sfx_t *d = S_FindName(defaultSoundName);
    // S_LoadSound returns 0 for this name, so loadFailed becomes 1 and registering the name gives
    // handle 0.
    d->loadFailed = S_LoadSound(d) ? 0 : 1;
    // 512 samples of two bytes, rising from 0 to 511. S_FreeAllSfxData starts at slot 1, so this
    // ramp survives a restart.
    d->sampleData = static_cast<int16_t *>(Z_Malloc(512 * 2, TAG_SND_RAWDATA, false));
    for (int i = 0; i < 512; ++i) {
        d->sampleData[i] = int16_t(i);
    }
    d->sampleCount = 512;
    d->format = SFX_PCM16;
    // Keeps S_EnsureLoaded from trying a load, which would fail, when handle 0 is started.
    d->loadAttempted = 1;
}

// Differs from S_StopAllChannels by also muting, and the mute is set even when the system is not
// running.
void S_MuteAndStopAll() {
    if (snd.started) {
        S_CloseMusicStream();
        S_ClearChannels();
    }
    snd.muted = true;
}

// [SECTION] registry

namespace {

// h += lower(c) x (119 + i) over the stripped name; '\' counts as '/'.
int32_t S_HashName(const char *name) {
    int32_t h = 0;
    // Stopping at the first '.' gives a name the same hash with or without its extension.
    for (int i = 0; name[i] && name[i] != '.'; ++i) {
        signed char c = static_cast<signed char>(name[i]);
        // Lower-casing is needed because S_FindName compares without regard to case: names that
        // compare equal must land in the same bucket.
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<signed char>(c + ('a' - 'A'));
        }
        if (c == '\\') {
            c = '/';
        }
        // The weight grows with the position, so order counts: "ab" gives 97 x 119 + 98 x 120 =
        // 23303, while "ba" gives 23302.
        h += c * (119 + i);
    }
    // The mask works as a modulo only if SFX_HASH_SIZE is a power of two. It also turns a negative
    // sum, possible with characters above 127, into a valid index.
    return h & (SFX_HASH_SIZE - 1);
}

// Walks the links rather than the entries, so removing the head of a chain needs no special case.
// The bucket comes from the entry's name, so this must run before the name is overwritten.
void S_UnlinkFromHash(sfx_t *sfx) {
    for (sfx_t **link = &sfxHash[S_HashName(sfx->name)]; *link; link = &(*link)->hashNext) {
        if (*link == sfx) {
            *link = sfx->hashNext;
            return;
        }
    }
}

// The level stamp protects a sound at the end of a level load: SND_RegisterAudio_LevelLoadEnd
// drops sounds with an older level while the pool is over its limit.
void S_StampUse(sfx_t *sfx) {
    sfx->lastUseTime = Com_EventClock();
    sfx->lastUseLevel = RE_RegisterMedia_GetLevel();
}

// Loads a sound not yet tried since its data was freed; a failure marks it.
void S_EnsureLoaded(sfx_t *sfx) {
    if (!sfx->loadAttempted) {
        if (!S_LoadSound(sfx)) {
            sfx->loadFailed = 1;
        }
        // Set after success and failure alike, so a missing file is not searched for at each
        // start. S_FreeSfxData clears it, which makes a dropped sound load again on its next use.
        sfx->loadAttempted = 1;
    }
}

sfx_t *S_SfxForHandle(int32_t handle, const char *caller) {
    if (handle < 0 || handle >= sfxCount) {
        // The code relies on this call not returning, since the index is used unchecked right
        // after it.
        Com_RaiseError(ERR_DROP, "%s: handle %i out of range", caller, handle);
    }
    return &sfxTable[handle];
}

}  // namespace

// Returns the entry for a name, claiming a slot when the name is new, and never returns null. It
// loads nothing; the caller does that.
sfx_t *S_FindName(const char *name) {
    if (!name) {
        Com_RaiseError(ERR_FATAL, "S_FindName: NULL\n");
    }
    if (!name[0]) {
        Com_RaiseError(ERR_FATAL, "S_FindName: empty name\n");
    }
    if (strlen(name) >= size_t(MAX_QPATH)) {
        Com_RaiseError(ERR_FATAL, "Sound name too long: %s", name);
    }
    char stripped[MAX_QPATH];
    // Entries are keyed without extension, so "x.wav" and "x.mp3" are one sound; S_LoadSound then
    // tries .wav before .mp3.
    Util_StripExtensionCopy(name, stripped);
    const int32_t bucket = S_HashName(stripped);
    for (sfx_t *sfx = sfxHash[bucket]; sfx; sfx = sfx->hashNext) {
        if (!Util_CompareNoCase(sfx->name, stripped)) {
            return sfx;
        }
    }
    sfx_t *sfx = nullptr;
    if (sfxCount < MAX_SFX) {
        sfx = &sfxTable[sfxCount++];
    } else {
        // A full table reuses the first sound that never loaded; never slot
        // 0, the default sound that handle 0 stands for (it never loads either).
        for (int i = 1; i < MAX_SFX && !sfx; ++i) {
            if (sfxTable[i].loadFailed) {
                sfx = &sfxTable[i];
            }
        }
        if (!sfx) {
            Com_RaiseError(ERR_FATAL, "S_FindName: out of sfx_t");
        }
        // Must happen while the slot still has its old name and hashNext; the reset that follows
        // would cut off the rest of that chain.
        S_UnlinkFromHash(sfx);
    }
    *sfx = sfx_t{};
    Util_strncpyz(sfx->name, stripped, int(sizeof sfx->name));
    sfx->hashNext = sfxHash[bucket];
    sfxHash[bucket] = sfx;
    return sfx;
}

namespace {

// What is wrong with a name to register, as registration reports it; false
// when nothing is.
bool S_BadSoundName(const char *name, char *problem, size_t size) {
    if (!name) {
        snprintf(problem, size, "S_RegisterSound: NULL name\n");
    } else if (!name[0]) {
        snprintf(problem, size, "S_RegisterSound: empty name\n");
    } else if (strlen(name) >= size_t(MAX_QPATH)) {
        // The precision caps how much of the overlong name is quoted, and snprintf cuts what still
        // does not fit.
        snprintf(problem, size, "S_RegisterSound: Sound name exceeds MAX_QPATH - %.*s\n", MAX_QPATH, name);
    } else {
        return false;
    }
    return true;
}

}  // namespace

// Turns a name into a handle, loading the data if needed. A return of 0 covers a stopped system
// and a failed load, and starting handle 0 plays the default ramp.
int32_t S_RegisterSound(const char *name) {
    if (!snd.started) {
        return 0;
    }
    char problem[MAX_QPATH * 2];
    if (S_BadSoundName(name, problem, sizeof problem)) {
        Com_RaiseError(ERR_FATAL, "%s", problem);
    }
    sfx_t *sfx = S_FindName(name);
    // Stamped before the early returns, so a sound that is already in memory also counts as used
    // by the current level.
    S_StampUse(sfx);
    // A failure sticks: S_FreeSfxData clears loadAttempted but not loadFailed, so the file is not
    // tried again while the entry lives.
    if (sfx->loadFailed) {
        return 0;
    }
    // Null for a new entry and for one whose data was dropped from the pool; both are loaded now.
    if (!sfx->sampleData) {
        sfx->loadAttempted = 0;
        const int32_t loaded = S_LoadSound(sfx);
        sfx->loadAttempted = 1;
        if (!loaded) {
            sfx->loadFailed = 1;
            if (strcmp(sfx->name, defaultSoundName) != 0) {
                Com_PrintMessage("^3WARNING: could not find %s - using default\n", sfx->name);
            }
            return 0;
        }
    }
    return int32_t(sfx - sfxTable);
}

// For names that may come from content or the console: a bad name costs a warning and handle 0
// instead of a fatal error.
int32_t S_RegisterSoundSafe(const char *name) {
    if (!snd.started) {
        return 0;
    }
    char problem[MAX_QPATH * 2];
    if (S_BadSoundName(name, problem, sizeof problem)) {
        Com_PrintMessage("^3WARNING: %s", problem);
        return 0;
    }
    return S_RegisterSound(name);
}

// [SECTION] channels

void S_ResetChannel(sndChannel_t *ch) {
    mp3StreamState_t *state = ch->mp3State;
    // Clears just the fields laid out before mp3State, so a field placed after it in the struct
    // would keep its old value. The pointer has to survive because decoder states are handed out
    // once, at start-up.
    memset(static_cast<void *>(ch), 0, offsetof(sndChannel_t, mp3State));
    ch->mp3State = state;
    if (state) {
        MP3Stream_ClearState(state);
    }
}

// Copies the sound's start state into the channel, so several channels can decode one MP3
// independently from its first frame and the shared state stays untouched.
void S_PrepareChannelDecoder(sndChannel_t *ch, const sfx_t *sfx) {
    if (sfx->format == SFX_MP3 && sfx->mp3StartState && ch->mp3State) {
        MP3Stream_CopyState(ch->mp3State, sfx->mp3StartState);
        // Drops decoded data left from the channel's previous sound, so that none of it is taken
        // for the new one.
        ch->mp3BytesHeld = 0;
        ch->mp3BufferStart = 0;
    } else if (ch->mp3State) {
        MP3Stream_ClearState(ch->mp3State);
    }
}

// Picks a one-shot channel and returns it reset. A non-zero entityChannel first looks for the same
// entity and channel, so a new sound replaces the old one there; then a free channel is sought,
// and failing that the oldest allowed one is cut off.
sndChannel_t *S_PickChannel(int32_t entityNum, int32_t entityChannel) {
    if (entityChannel < 0) {
        Com_RaiseError(ERR_DROP, "S_PickChannel: entchannel<0");
    }
    // Channel 0 skips the replacing pass, so an entity can have several channel 0 sounds playing
    // at once.
    const int passes = entityChannel ? 2 : 1;
    sndChannel_t *chosen = nullptr;
    // The oldest channel that may be kicked: never the listener's own
    // playing sound for another entity's sound.
    sndChannel_t *oldest = nullptr;
    for (int pass = 0; pass < passes && !chosen; ++pass) {
        const bool lastPass = pass == passes - 1;
        for (sndChannel_t &ch : soundChannels) {
            if (!lastPass && ch.entityNum == entityNum && ch.entityChannel == entityChannel) {
                if (s_show->integer == 1 && ch.sfx) {
                    Com_PrintMessage("^3...overrides %s\n", ch.sfx->name);
                }
                chosen = &ch;
                break;
            }
            if (lastPass && !ch.sfx) {
                chosen = &ch;
                break;
            }
            // Passes over the listener's playing sounds as candidates for kicking, unless the new
            // sound is the listener's as well.
            if (ch.entityNum == listener.entityNum && ch.sfx && entityNum != listener.entityNum) {
                continue;
            }
            // The smallest firstSample belongs to the sound placed earliest on the sample clock.
            if (!oldest || ch.firstSample < oldest->firstSample) {
                oldest = &ch;
            }
        }
    }
    if (!chosen) {
        // oldest is null when the listener's own sounds fill all channels and another entity asks;
        // then channel 0 is taken after all.
        chosen = oldest ? oldest : &soundChannels[0];
        if (s_show->integer == 1 && chosen->sfx) {
            Com_PrintMessage("^1***kicking %s\n", chosen->sfx->name);
        }
    }
    S_ResetChannel(chosen);
    return chosen;
}

// Sets up a channel but does not place it in time; the next S_UpdateFrame that moves the clock
// does. The result is 0 in all cases, so it says nothing about success.
int32_t S_StartSound(const vec3_t origin, int32_t entityNum, int32_t entityChannel, int32_t handle, int32_t volume,
                     int32_t radius) {
    if (!snd.started || snd.muted) {
        return 0;
    }
    // The entity number is checked only without an origin, because then it later indexes
    // entityLoops for the position.
    if (!origin && (entityNum < 0 || entityNum >= MAX_LOOP_ENTITIES)) {
        Com_RaiseError(ERR_DROP, "S_StartSound: bad entitynum %i", entityNum);
    }
    sfx_t *sfx = S_SfxForHandle(handle, "S_StartSound");
    S_EnsureLoaded(sfx);
    S_StampUse(sfx);
    if (s_show->integer == 1) {
        Com_PrintMessage("%i : %s\n", snd.paintedTime, sfx->name);
    }
    sndChannel_t *ch = S_PickChannel(entityNum, entityChannel);
    ch->startTime = sfx->lastUseTime;
    if (origin) {
        Util_VectorAssign(origin, ch->origin);
        ch->fixedPosition = 1;
    } else {
        ch->fixedPosition = 0;
    }
    // Module volumes are held to the mixer's range.
    const int32_t v = volume == -1 ? SND_DEFAULT_VOLUME : (volume < 0 ? 0 : (volume > 255 ? 255 : volume));
    // For example 300 becomes 255, -5 becomes 0 and -1 becomes SND_DEFAULT_VOLUME. Both sides
    // start at the base volume until the next S_SetListener spatialises them.
    ch->baseVolume = ch->leftVolume = ch->rightVolume = v;
    ch->entityNum = entityNum;
    ch->entityChannel = entityChannel;
    ch->dopplerOn = 0;
    ch->sfx = sfx;
    // Marks the sound as waiting, so S_UpdateFrame starts it at the then current painted time.
    ch->firstSample = SND_NOT_PLACED;
    ch->radius = radius;
    S_PrepareChannelDecoder(ch, sfx);
    return 0;
}

// Plays on the listener's entity, which S_SetListener keeps at full volume on both sides. A bad
// handle is only reported here, while S_StartSound would raise an error.
void S_StartLocalSound(int32_t handle, int32_t entityChannel) {
    if (!snd.started || snd.muted) {
        return;
    }
    if (handle < 0 || handle >= sfxCount) {
        Com_PrintMessage("^3S_StartLocalSound: handle %i out of range\n", handle);
        return;
    }
    S_StartSound(nullptr, listener.entityNum, entityChannel, handle, -1, -1);
}

void S_StartAmbientSound(const vec3_t origin, int32_t entityNum, int32_t volume, int32_t handle) {
    // Only the low byte counts as volume: 256 is treated as silent and 300 would play at 44.
    if (!snd.started || snd.muted || !(volume & 0xff)) {
        return;
    }
    if (!origin && (entityNum < 0 || entityNum >= MAX_LOOP_ENTITIES)) {
        Com_RaiseError(ERR_DROP, "S_StartAmbientSound: bad entitynum %i", entityNum);
    }
    sfx_t *sfx = S_SfxForHandle(handle, "S_StartAmbientSound");
    sndChannel_t *ch = S_PickChannel(entityNum, SND_AMBIENT_CHANNEL);
    if (origin) {
        Util_VectorAssign(origin, ch->origin);
        ch->fixedPosition = 1;
    } else {
        ch->fixedPosition = 0;
    }
    ch->entityNum = entityNum;
    ch->entityChannel = SND_AMBIENT_CHANNEL;
    ch->baseVolume = ch->leftVolume = ch->rightVolume = volume & 0xff;
    ch->sfx = sfx;
    ch->firstSample = SND_NOT_PLACED;
    ch->dopplerOn = 0;
    S_PrepareChannelDecoder(ch, sfx);
}

// [SECTION] spatialisation and loops

void S_ComputeStereoVolumes(const vec3_t origin, int32_t baseVolume, int32_t radius, int32_t *left, int32_t *right) {
    vec3_t v;
    Util_VectorSub(origin, listener.origin, v);
    float volume;
    if (radius > 0) {
        // Returns the length and leaves v as a unit vector, which the left/right split below
        // depends on.
        const float d = Util_NormalizeInPlace(v);
        const float r = float(radius);
        // Full volume within a quarter of the radius, then a straight fall to zero at the radius.
        // With radius 400 and base 200, a distance of 250 gives (400 - 250) / 300 = 0.5, so 100.
        const float scale = d < r * 0.25f ? 1.0f : (r - d) / (r * 0.75f);
        volume = scale < 0.0f ? 0.0f : float(baseVolume) * scale;
    } else {
        float a = Cvar_Get("s_attenuate", "0.000600", 0)->value;
        // s_attenuate can make sounds fade faster than the default but not slower.
        if (a < 0.0006f) {
            a = 0.0006f;
        }
        // The first 80 units cost nothing. At base 100 and the default factor, a distance of 580
        // leaves 500 x 0.0006 = 0.3 to take off, so 70.
        float d = Util_NormalizeInPlace(v) - 80.0f;
        if (d < 0.0f) {
            d = 0.0f;
        }
        volume = float(baseVolume) * (1.0f - d * a);
    }
    float leftScale = 1.0f;
    float rightScale = 1.0f;
    if (dma.channels != 1) {
        // y runs from 1 for a sound fully left to -1 fully right. Straight ahead it is 0 and both
        // sides get half; fully left gives left 1 and right 0. Mono output skips this and keeps
        // both at 1.
        const float y = Util_VectorDot(v, listener.axis[1]);
        rightScale = 0.5f * (1.0f - y);
        leftScale = 0.5f * (1.0f + y);
        if (rightScale < 0.0f) {
            rightScale = 0.0f;
        }
        if (leftScale < 0.0f) {
            leftScale = 0.0f;
        }
    }
    // Compared as floats first: a far sound without a radius can fall below
    // any integer.
    const float l = volume * leftScale;
    const float r = volume * rightScale;
    *left = l > 0.0f ? int32_t(l) : 0;
    *right = r > 0.0f ? int32_t(r) : 0;
}

namespace {

// 0 once the 32 loop channels are used (the building stops), else 1.
int32_t LoopSound_ChannelInit(const sndLoopEntry_t &entry, int32_t left, int32_t right) {
    // Needs a free slot: the caller has to stop building once this function has returned 0.
    sndChannel_t &ch = loopChannels[snd.loopChannelCount];
    ch.leftVolume = left > 255 ? 255 : left;
    ch.rightVolume = right > 255 ? 255 : right;
    ch.baseVolume = 255;
    ch.sfx = entry.sfx;
    ch.dopplerOn = entry.dopplerOn;
    ch.dopplerRatio = entry.dopplerRatio;
    ch.previousDopplerRatio = entry.previousDopplerRatio;
    // Refuses sounds kept as compressed streams, since a loop channel has no decoder state of its
    // own.
    if (entry.sfx->mp3StartState) {
        Com_RaiseError(ERR_DROP,
                       "LoopSound_ChannelInit(): Cannot use streamed MP3 files here for random access (%s)\n",
                       entry.sfx->name);
    }
    ch.mp3State = nullptr;
    ++snd.loopChannelCount;
    return snd.loopChannelCount >= MAX_LOOP_CHANNELS ? 0 : 1;
}

// False once the loop channels are full.
bool S_AddLoopChannel(const sndLoopEntry_t &entry) {
    int32_t left;
    int32_t right;
    S_ComputeStereoVolumes(entry.origin, entry.volume, int32_t(entry.radius), &left, &right);
    // Inaudible loops use up no channel, which leaves room for those that can be heard; returning
    // true lets the building go on.
    if (!left && !right) {
        return true;
    }
    return LoopSound_ChannelInit(entry, left, right) != 0;
}

sfx_t *S_LoopSfx(int32_t handle, const char *caller) {
    sfx_t *sfx = S_SfxForHandle(handle, caller);
    S_EnsureLoaded(sfx);
    S_StampUse(sfx);
    // Also catches a new entry whose load failed, as its count is still 0. Handle 0 passes with
    // its 512 samples.
    if (sfx->sampleCount == 0) {
        Com_RaiseError(ERR_DROP, "%s has length 0", sfx->name);
    }
    return sfx;
}

void S_CheckLoopEntity(int32_t entityNum, const char *caller) {
    if (entityNum < 0 || entityNum >= MAX_LOOP_ENTITIES) {
        Com_RaiseError(ERR_DROP, "%s: bad entitynum %i", caller, entityNum);
    }
}

}  // namespace

// Starts from nothing each time. Ambient loops go first, so when channels run out it is entity
// loops that are lost, those with higher entity numbers before the others.
void S_BuildLoopChannels() {
    snd.loopChannelCount = 0;
    for (int i = 0; i < snd.ambientCount; ++i) {
        if (!S_AddLoopChannel(ambientLoops[i])) {
            return;
        }
    }
    for (const sndLoopEntry_t &entry : entityLoops) {
        if (entry.active && entry.sfx && !S_AddLoopChannel(entry)) {
            return;
        }
    }
}

namespace {

// The entity entry of a loop add: everything both kinds of loop set.
sndLoopEntry_t &S_FillEntityLoop(int32_t entityNum, const vec3_t origin, const vec3_t velocity, float radius,
                                 int32_t handle, const char *caller) {
    // Checked first, as the number indexes entityLoops below.
    S_CheckLoopEntity(entityNum, caller);
    sfx_t *sfx = S_LoopSfx(handle, caller);
    sndLoopEntry_t &e = entityLoops[entityNum];
    Util_VectorAssign(origin, e.origin);
    Util_VectorAssign(velocity, e.velocity);
    e.sfx = sfx;
    e.active = 1;
    e.dopplerOn = 0;
    e.radius = radius;
    e.volume = SND_DEFAULT_VOLUME;
    return e;
}

}  // namespace

void S_AddLoopingSound(int32_t entityNum, const vec3_t origin, const vec3_t velocity, float radius,
                       int32_t handle) {
    if (!snd.started || snd.muted) {
        return;
    }
    sndLoopEntry_t &e = S_FillEntityLoop(entityNum, origin, velocity, radius, handle, "S_AddLoopingSound");
    // The loop ends at the next S_ResetLoopingSounds unless it is added again afterwards.
    e.autoClear = 1;
    e.dopplerRatio = e.previousDopplerRatio = 1.0f;
    e.addedFrame = S_ClientFrameCount();
}

// Stays until S_StopEntityLoop or a full reset; its doppler ratios and
// added frame keep what they were.
void S_AddRealLoopingSound(int32_t entityNum, const vec3_t origin, const vec3_t velocity, float radius,
                           int32_t handle) {
    if (!snd.started || snd.muted) {
        return;
    }
    // Reported and ignored here; S_FillEntityLoop would raise an error for the same handle.
    if (handle < 0 || handle >= sfxCount) {
        Com_PrintMessage("^3S_AddRealLoopingSound: handle %i out of range\n", handle);
        return;
    }
    S_FillEntityLoop(entityNum, origin, velocity, radius, handle, "S_AddRealLoopingSound").autoClear = 0;
}

void S_StopEntityLoop(int32_t entityNum) {
    if (entityNum < 0 || entityNum >= MAX_LOOP_ENTITIES) {
        return;  // nothing loops there
    }
    // The origin is left in place, because one-shot sounds following this entity still read it.
    entityLoops[entityNum].active = 0;
    entityLoops[entityNum].autoClear = 0;
}

// Run this before adding a frame's loops: it drops the auto-clearing ones and empties the ambient
// list. Lasting loops stay unless clearAll is set or their sound has no samples.
void S_ResetLoopingSounds(int32_t clearAll) {
    for (sndLoopEntry_t &e : entityLoops) {
        if (clearAll || e.autoClear == 1 || (e.sfx && e.sfx->sampleCount == 0)) {
            e.active = 0;
            e.autoClear = 0;
        }
    }
    snd.loopChannelCount = 0;
    snd.ambientCount = 0;
}

void S_AddAmbientLoopingSound(const vec3_t origin, int32_t volume, int32_t handle) {
    if (!snd.started || snd.muted || volume == 0) {
        return;
    }
    if (snd.ambientCount >= MAX_AMBIENT_LOOPS) {
        Com_PrintMessage("^3WARNING: MAX_AMBIENT_SOUNDSETS_PLAYABLE (%d) reached\n", MAX_AMBIENT_LOOPS);
        return;
    }
    sfx_t *sfx = S_SfxForHandle(handle, "S_AddAmbientLoopingSound");
    sndLoopEntry_t &e = ambientLoops[snd.ambientCount++];
    e.volume = uint8_t(volume);
    e.sfx = sfx;
    e.active = 1;
    e.autoClear = 1;
    Util_VectorAssign(origin, e.origin);
    Util_VectorClear(e.velocity);
    e.dopplerOn = 0;
    e.addedFrame = S_ClientFrameCount();
    e.dopplerRatio = e.previousDopplerRatio = 1.0f;
    e.channelNumber = SND_AMBIENT_CHANNEL;
}

// Moves the entity's loop and its one-shot sounds without a fixed position alike; the change is
// heard after the next S_SetListener.
void S_UpdateEntityPosition(int32_t entityNum, const vec3_t origin) {
    if (entityNum < 0 || entityNum >= MAX_LOOP_ENTITIES) {
        Com_RaiseError(ERR_DROP, "S_UpdateEntityPosition: bad entitynum %i", entityNum);
    }
    Util_VectorAssign(origin, entityLoops[entityNum].origin);
}

// Stores the listener first, then recomputes the volumes of playing one-shots and rebuilds the
// loop channels, since both depend on the new position and axes.
void S_SetListener(int32_t entityNum, const vec3_t origin, const vec3_t axis[3]) {
    if (!snd.started || snd.muted) {
        return;
    }
    listener.entityNum = entityNum;
    Util_VectorAssign(origin, listener.origin);
    for (int i = 0; i < 3; ++i) {
        Util_VectorAssign(axis[i], listener.axis[i]);
    }
    for (sndChannel_t &ch : soundChannels) {
        if (!ch.sfx) {
            continue;
        }
        if (ch.entityNum == listener.entityNum) {
            ch.leftVolume = ch.rightVolume = ch.baseVolume;
            continue;
        }
        // The index is in range because the start functions check the entity number when no origin
        // is given.
        const float *position = ch.fixedPosition ? ch.origin : entityLoops[ch.entityNum].origin;
        S_ComputeStereoVolumes(position, ch.baseVolume, ch.radius, &ch.leftVolume, &ch.rightVolume);
    }
    S_BuildLoopChannels();
}

// [SECTION] clearing and the frame

namespace {

// Zeroes the whole output ring (silence for 8-bit output is 0x80).
void S_ClearOutputRing() {
    // The ring may be written only between BeginPainting and EndPainting; if it cannot be had, it
    // is left as it is.
    if (!S_Output().BeginPainting(&dma)) {
        return;
    }
    if (dma.buffer) {
        memset(dma.buffer, dma.sampleBits == 8 ? 0x80 : 0, size_t(dma.samples) * size_t(dma.sampleBits / 8));
    }
    S_Output().EndPainting();
}

}  // namespace

// Silences one-shots and entity loops and blanks the ring, but leaves the music file open;
// S_StopAllChannels closes that as well.
void S_ClearChannels() {
    if (!snd.started) {
        return;
    }
    memset(static_cast<void *>(entityLoops), 0, sizeof entityLoops);
    for (sndChannel_t &ch : loopChannels) {
        S_ResetChannel(&ch);
    }
    for (sndChannel_t &ch : soundChannels) {
        S_ResetChannel(&ch);
    }
    snd.loopChannelCount = 0;
    Com_DevPrint("Channel memory manager started\n");
    snd.rawEnd = 0;
    S_ClearOutputRing();
}

void S_StopAllChannels() {
    if (!snd.started) {
        return;
    }
    S_CloseMusicStream();
    snd.rawEnd = 0;
    S_ClearChannels();
}

// Feeds the music, derives the sample clock from the play position, places new sounds and retires
// finished ones, then mixes up to a point ahead of playback.
void S_UpdateFrame() {
    if (!snd.started || snd.muted) {
        return;
    }
    if (s_show->integer == 2) {
        int listed = 0;
        for (const sndChannel_t &ch : soundChannels) {
            if (ch.sfx && (ch.leftVolume || ch.rightVolume)) {
                Com_PrintMessage("%3i %3i %s\n", ch.leftVolume, ch.rightVolume, ch.sfx->name);
                ++listed;
            }
        }
        Com_PrintMessage("----(%i)---- painted: %i\n", listed, snd.paintedTime);
    }
    S_FeedMusic();
    if (!snd.started) {
        return;  // the music could not be fed because the output went away
    }

    const int32_t now = Com_EventClock();
    const int32_t fullFrames = dma.samples / dma.channels;
    const int32_t position = S_Output().GetPlayPosition();
    // A position lower than last time means the ring wrapped. One wrap is counted per call, so
    // calls must come more often than the ring takes to play through.
    if (position < snd.previousPlayPosition) {
        ++snd.wraps;
        if (snd.paintedTime > 0x40000000) {
            // Far into the run: start the sample clock over before it overflows.
            snd.wraps = 0;
            snd.paintedTime = fullFrames;
            // Playing channels hold start samples from the old clock, so they cannot be carried
            // over the reset.
            S_StopAllChannels();
        }
    }
    snd.previousPlayPosition = position;
    // Time in frames since the start. With 8192 frames in a stereo ring, 2 wraps and position 1000
    // give 2 x 8192 + 500 = 16884.
    snd.soundTime = snd.wraps * fullFrames + position / dma.channels;

    if (dma.submissionChunk >= 256) {
        snd.paintedTime = snd.soundTime + dma.submissionChunk;
    } else {
        // At speed 22050 and s_mixPreStep 0.05, new sounds start about 1102 frames after the play
        // position.
        snd.paintedTime = int32_t(float(snd.soundTime) + float(dma.speed) * s_mixPreStep->value);
    }
    // The output has not moved since the last mix, so there is nothing new to paint.
    if (snd.soundTime == snd.lastMixSoundTime) {
        return;
    }
    snd.lastMixSoundTime = snd.soundTime;

    for (sndChannel_t &ch : soundChannels) {
        if (!ch.sfx) {
            continue;
        }
        if (ch.firstSample == SND_NOT_PLACED) {
            // Placed at the painted time rather than the play time, so the beginning of the sound
            // is not already past when it is mixed.
            ch.firstSample = snd.paintedTime;
        } else if (int64_t(ch.firstSample) + ch.sfx->sampleCount <= snd.paintedTime) {
            // Frees the channel once its last sample is behind the painted time: one placed at
            // 1000 with 500 samples goes at 1500.
            ch.sfx = nullptr;
        }
    }

    int32_t frameMs = now - snd.lastMixEventTime;
    // Very short frames count as 11 ms, which keeps a minimum stretch mixed ahead.
    if (frameMs < 11) {
        frameMs = 11;
    }
    float ahead = float(dma.speed) * float(frameMs) * 0.01f + s_mixPreStep->value;
    // At speed 22050 and s_mixahead 0.2 the limit is 4410 frames; an 11 ms frame asks for about
    // 2425.
    const float maxAhead = float(dma.speed) * s_mixahead->value;
    if (ahead > maxAhead) {
        ahead = maxAhead;
    }
    const int32_t chunk = dma.submissionChunk > 0 ? dma.submissionChunk : 1;
    int32_t end = int32_t(float(snd.soundTime) + ahead);
    // Rounds up to a whole chunk, 1000 becoming 1024 with chunks of 256. The mask needs a power of
    // two, and the fallback to 1 above leaves the value unchanged.
    end = (end + chunk - 1) & ~(chunk - 1);
    // Equals samples divided by channels for mono and stereo.
    const int32_t ringFrames = dma.samples >> (dma.channels - 1);
    // Comes after the rounding, which could push the end past the ring; painting further would
    // overwrite frames not yet played.
    if (end - snd.soundTime > ringFrames) {
        end = snd.soundTime + ringFrames;
    }

    if (!S_Output().BeginPainting(&dma)) {
        Com_PrintMessage("S_UpdateFrame: the output could not be locked\n");
        S_ShutdownSoundSystem();
        return;
    }
    S_MixChannels(end);
    S_Output().EndPainting();
    // Stored only after a mix, so the time of skipped frames adds to the next frame's length.
    snd.lastMixEventTime = now;
}

// [SECTION] commands

namespace {

void S_PlayCommand() {
    for (int i = 1; i < Cmd_ArgCount(); ++i) {
        // Larger than MAX_QPATH, so an overlong name reaches the length check in
        // S_RegisterSoundSafe.
        char name[MAX_QPATH * 2];
        Util_strncpyz(name, Cmd_Arg(unsigned(i)), int(sizeof name));
        // The extension is stripped again at registration, so a sound that exists only as .mp3 is
        // found too.
        if (!strchr(name, '.')) {
            Util_strncpyz(name + strlen(name), ".wav", int(sizeof name - strlen(name)));
        }
        const int32_t handle = S_RegisterSoundSafe(name);
        if (handle) {
            S_StartLocalSound(handle, SND_PLAY_CHANNEL);
        }
    }
}

void S_MusicCommand() {
    const int32_t count = Cmd_ArgCount();
    if (count == 2) {
        // A single name serves as both the opening track and the loop.
        S_StartBackgroundTrack(Cmd_Arg(1), Cmd_Arg(1), 0);
    } else if (count == 3) {
        S_StartBackgroundTrack(Cmd_Arg(1), Cmd_Arg(2), 0);
    } else {
        Com_PrintMessage("music <musicfile> [loopfile]\n");
    }
}

// A factor to multiply by, not a size: 1048576 bytes give 1.0.
constexpr double MEGABYTE = 1.0 / (1024.0 * 1024.0);

void S_PrintMemorySummary() {
    const int32_t audio = Z_TagBytes(TAG_SND_RAWDATA) + Z_TagBytes(TAG_SND_MP3STREAMHDR);
    const int32_t music = Z_TagBytes(TAG_SND_DYNAMICMUSIC);
    if (!audio && !music) {
        return;
    }
    Com_PrintMessage("\n%.2fMB audio data:  ( %.2fMB WAV/MP3 ) + ( %.2fMB Music )\n",
                     double(audio + music) * MEGABYTE, double(audio) * MEGABYTE, double(music) * MEGABYTE);
    const int32_t level = RE_RegisterMedia_GetLevel();
    int64_t thisLevel = 0;
    // Leaves out slot 0, the default sound. For a compressed MP3 both the file's copy and its
    // start state are counted.
    for (int i = 1; i < sfxCount; ++i) {
        const sfx_t &sfx = sfxTable[i];
        if (sfx.lastUseLevel == level) {
            thisLevel += (sfx.sampleData ? Z_Size(sfx.sampleData) : 0) +
                         (sfx.mp3StartState ? Z_Size(sfx.mp3StartState) : 0);
        }
    }
    Com_PrintMessage("%.2fMB in sfx_t alloc data (WAV/MP3) loaded this level\n", double(thisLevel) * MEGABYTE);
}

}  // namespace

void S_ListCommand() {
    Com_PrintMessage("\n");
    Com_PrintMessage("                    InMemory?\n");
    Com_PrintMessage("                    |\n");
    Com_PrintMessage("                    |  LevelLastUsedOn\n");
    Com_PrintMessage("                    |  |\n");
    Com_PrintMessage("                    |  |\n");
    Com_PrintMessage(" Slot   Bytes Type  |  |   Name\n");
    int64_t resident = 0;
    for (int i = 0; i < sfxCount; ++i) {
        const sfx_t &sfx = sfxTable[i];
        Com_PrintMessage("%5d %7i [%s] %s %2d %s\n", i, sfx.sampleCount, sfx.format == SFX_MP3 ? "mp3" : "16b",
                         sfx.loadAttempted ? "y" : "n", sfx.lastUseLevel, sfx.name);
        if (sfx.loadAttempted) {
            // Counts samples, not bytes. A compressed MP3 adds its estimated unpacked length, so
            // the total can far exceed the memory used.
            resident += sfx.sampleCount;
        }
    }
    Com_PrintMessage("Total resident samples: %i  ( not mem usage, see 'meminfo' ).\n", int32_t(resident));
    Com_PrintMessage("%d out of %d sfx_t slots used\n", sfxCount, MAX_SFX);
    S_PrintMemorySummary();
}

void S_InfoCommand() {
    Com_PrintMessage("----- Sound Info -----\n");
    if (snd.started) {
        if (snd.muted) {
            Com_PrintMessage("sound system is muted\n");
        }
        // Prints 1 for stereo and 0 for mono.
        Com_PrintMessage("%5d stereo\n", dma.channels - 1);
        Com_PrintMessage("%5d samples\n", dma.samples);
        Com_PrintMessage("%5d samplebits\n", dma.sampleBits);
        Com_PrintMessage("%5d submission_chunk\n", dma.submissionChunk);
        Com_PrintMessage("%5d speed\n", dma.speed);
        Com_PrintMessage("0x%x dma buffer\n", unsigned(reinterpret_cast<uintptr_t>(dma.buffer)));
        if (const char *loop = S_MusicLoopName()) {
            Com_PrintMessage("Background file: %s\n", loop);
        } else {
            Com_PrintMessage("No background file.\n");
        }
    } else {
        Com_PrintMessage("sound system not started\n");
    }
    S_PrintMemorySummary();
    Com_PrintMessage("----------------------\n");
}

// Sound data is freed because it was resampled for the old output rate. Names and handles stay,
// and a sound loads again on its next use.
void S_RestartSound() {
    S_ShutdownSoundSystem();
    S_InitSoundSystem();
    S_FreeAllSfxData();
    S_FreeMusicBuffer();
    // S_InitSoundSystem leaves the system muted, and no registration need follow a restart.
    snd.muted = false;
    S_RestartMusicTrack();
}

// Makes all handles invalid, including 0, until S_BeginSoundRegistration finds the count at zero
// and builds the table anew.
void S_ClearSoundTable() {
    for (int i = 0; i < sfxCount; ++i) {
        // Also stops the one-shot channels playing the sound, so none of them is left pointing at
        // a wiped entry.
        S_FreeSfxData(&sfxTable[i]);
    }
    memset(static_cast<void *>(sfxTable), 0, sizeof sfxTable);
    memset(sfxHash, 0, sizeof sfxHash);
    sfxCount = 0;
}
