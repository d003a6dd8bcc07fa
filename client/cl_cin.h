// Video playback: Ogg Theora videos ("video/<name>.ogv") decoded into RGBA
// frames for the renderer, in 16 slots. The renderer reaches it through its
// import slots 25 to 27 to show videos on shader stages; the client's
// "cinematic" command plays one full screen.
#pragma once

#include <cstdint>

constexpr int MAX_CINEMATICS = 16;

// Flag bits of CIN_PlayCinematic.
enum cinFlags_t : int32_t {
    CIN_system = 1,  // the client's full-screen video
    CIN_loop = 2,    // starts over after the last frame
    CIN_silent = 8,  // no sound: the sound track, if any, is not played
    CIN_shader = 16, // drawn on a shader stage (the shader parser opens with 2 | 8 | 16)
};

// What CIN_RunCinematic reports.
enum cinStatus_t : int32_t {
    FMV_IDLE = 0,    // no video in the slot
    FMV_PLAY = 1,    // playing
    FMV_EOF = 2,     // past its last frame, or its data broke: the slot shows its last frame until stopped
    FMV_LOOPED = 3,  // started over on this advance
};

// The renderer functions the playback calls (the client's copy of its
// export slots 24 and 25).
struct cinRenderer_t {
    void (*DrawStretchRaw)(int32_t x, int32_t y, int32_t w, int32_t h, int32_t columns, int32_t rows,
                           const uint8_t *data, int32_t client, int32_t dirty);
    void (*UploadCinematicFrame)(int32_t w, int32_t h, int32_t columns, int32_t rows, const uint8_t *data,
                                 int32_t client, int32_t dirty);
};
void CIN_SetRenderer(const cinRenderer_t *renderer);
// The clock the playback times its frames with (milliseconds; null: the system clock).
void CIN_SetClock(int32_t (*milliseconds)());

// Opens "video/<name>.ogv" (a name with an extension is taken as it stands)
// and returns its handle 0..15, or -1 (after a warning) when it cannot play.
int32_t CIN_PlayCinematic(const char *name, int32_t x, int32_t y, int32_t w, int32_t h, int32_t flags);
// The same for a video already in memory (copied); name is what messages show.
int32_t CIN_PlayFromBytes(const char *name, const uint8_t *bytes, int32_t length, int32_t x, int32_t y, int32_t w,
                          int32_t h, int32_t flags);
// Decodes up to the frame the clock has reached and returns the status.
int32_t CIN_RunCinematic(int32_t handle);
// Makes the handle's current frame the content of its scratch image.
void CIN_UploadCinematic(int32_t handle);
// Draws the current frame at the handle's rectangle.
void CIN_DrawCinematic(int32_t handle);
// Moves the handle's rectangle; the next draw uses it (nothing for a free slot).
void CIN_SetVideoRect(int32_t handle, int32_t x, int32_t y, int32_t w, int32_t h);
void CIN_StopCinematic(int32_t handle);
void CIN_CloseAllVideos();

// The frame in the slot: RGBA pixels of columns x rows (powers of two), or
// null with nothing decoded yet.
const uint8_t *CIN_CurrentFrame(int32_t handle, int32_t *columns, int32_t *rows);
// Frames decoded since the start (or the last loop).
int32_t CIN_FrameNumber(int32_t handle);

