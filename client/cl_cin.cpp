// Video playback: Ogg Theora through libtheora and libogg. A video file is
// outside input: it is read whole (at most 64 MB), its picture size, frame
// rate and pixel format are checked before a decoder is made, and any error
// of the container or the decoder ends the video. A Vorbis sound track (1 or
// 2 channels at 1000..96000 Hz) plays through the sound system's raw samples
// as its pages come between the pictures'; a broken track only silences it.
//
// [SECTION] slots
// [SECTION] stream
// [SECTION] frames
// [SECTION] playback
#include "client/cl_cin.h"

#include "fs/files.h"
#include "core/print.h"
#include "core/shared.h"
#include "core/str.h"
#include "sys/sys.h"

#include "sound/snd_public.h"

#include <ogg/ogg.h>
#include <theora/theoradec.h>
#include <vorbis/codec.h>

#include <cstring>
#include <vector>

// [SECTION] slots

namespace {

// 64 << 20 is 67108864 bytes. The limit matters because the file is held in memory for as long as
// its slot is open.
constexpr int32_t MAX_VIDEO_FILE = 64 << 20;
// Larger than the frame side below: a picture between 1024 and 2048 wide is accepted and scaled
// down when it is converted.
constexpr uint32_t MAX_PICTURE_SIDE = 2048;
constexpr int32_t MAX_FRAME_SIDE = 1024;       // the RGBA frame handed to the renderer
constexpr int64_t MAX_FRAMES = 1 << 22;        // about 19 hours at 60 frames a second
constexpr double MAX_FRAME_RATE = 240;

// One video slot. The codec states in it own memory that their libraries allocated and that the
// structure does not release by itself, so CIN_CloseStream has to run before a slot with an open
// stream is overwritten.
struct cinematic_t {
    bool active = false;
    char name[MAX_QPATH] = {};
    int32_t x = 0, y = 0, w = 0, h = 0, flags = 0;
    int32_t status = FMV_IDLE;

    // The slot's own copy of the whole file. A looping video is opened again from it without going
    // back to the file system.
    std::vector<uint8_t> file;
    size_t offset = 0;  // of the next byte handed to the container reader

    ogg_sync_state sync{};
    ogg_stream_state stream{};
    // These flags record which library states have been set up, so that closing works from any
    // point at which opening stopped.
    bool syncOpen = false, streamOpen = false;
    th_info info{};
    th_comment comment{};
    th_dec_ctx *decoder = nullptr;

    // The sound track, when the video has one and is not silent.
    ogg_stream_state audio{};
    bool audioOpen = false;      // audio, vorbisInfo and vorbisComment are set up
    bool audioDecoding = false;  // vorbisDsp and vorbisBlock are set up
    // Counts the header packets accepted so far; sound can be decoded after the third.
    int audioHeaders = 0;
    vorbis_info vorbisInfo{};
    vorbis_comment vorbisComment{};
    vorbis_dsp_state vorbisDsp{};
    vorbis_block vorbisBlock{};
    std::vector<int16_t> pcm;

    // Counts pictures since the stream was last opened, repeated ones included. It is compared
    // with the clock to see how many are due, and 0 means that there is nothing to show yet.
    int64_t framesDecoded = 0;
    int32_t startTime = 0;
    std::vector<uint8_t> rgba;
    // Size of the rgba frame, both powers of two. It usually differs from the size of the picture
    // in the file and from the w and h of the screen area.
    int32_t columns = 0, rows = 0;
    // Set when rgba receives a new picture and cleared once the picture has been handed to the
    // renderer, by upload or by draw.
    bool dirty = false;
};

cinematic_t cinematics[MAX_CINEMATICS];
cinRenderer_t renderer;
int32_t (*clock)() = nullptr;

int32_t CIN_Now() {
    return clock ? clock() : Sys_ClockMilliseconds(0);
}

// The gate for handles from outside: one that is out of range or names a closed slot gives null,
// and the public functions then do nothing or return their idle value.
cinematic_t *CIN_Slot(int32_t handle) {
    if (handle < 0 || handle >= MAX_CINEMATICS || !cinematics[handle].active) {
        return nullptr;
    }
    return &cinematics[handle];
}

// Stops at the frame limit even when that is less than n: 320 gives 512, 640 gives 1024, and 1500
// also gives 1024.
int32_t CIN_PowerOfTwoAtLeast(uint32_t n) {
    int32_t p = 1;
    while (p < int32_t(n) && p < MAX_FRAME_SIDE) {
        p <<= 1;
    }
    return p;
}

// [SECTION] stream

void CIN_CloseAudio(cinematic_t &c) {
    // The order follows what depends on what: the block refers to the decoder state and the
    // decoder state to the stream info, so the info goes last. The two flags let this run after a
    // partial setup, or a second time without effect.
    if (c.audioDecoding) {
        vorbis_block_clear(&c.vorbisBlock);
        vorbis_dsp_clear(&c.vorbisDsp);
        c.audioDecoding = false;
    }
    if (c.audioOpen) {
        ogg_stream_clear(&c.audio);
        vorbis_comment_clear(&c.vorbisComment);
        vorbis_info_clear(&c.vorbisInfo);
        c.audioOpen = false;
    }
    c.audioHeaders = 0;
}

// A stream's first page: the sound track when it is the first Vorbis stream.
void CIN_AudioBegin(cinematic_t &c, ogg_page *page) {
    // A silent video does not open its track at all, so the pages of that track are later passed
    // over as foreign ones.
    if (c.audioOpen || (c.flags & CIN_silent)) {
        return;
    }
    ogg_stream_init(&c.audio, ogg_page_serialno(page));
    vorbis_info_init(&c.vorbisInfo);
    vorbis_comment_init(&c.vorbisComment);
    // Set before the first page is tried, so that CIN_CloseAudio releases the three states if the
    // page turns out not to be Vorbis. The slot is then free for a later stream to try.
    c.audioOpen = true;
    ogg_packet packet;
    if (ogg_stream_pagein(&c.audio, page) != 0 || ogg_stream_packetout(&c.audio, &packet) != 1 ||
        vorbis_synthesis_headerin(&c.vorbisInfo, &c.vorbisComment, &packet) != 0) {
        CIN_CloseAudio(c);
        return;
    }
    c.audioHeaders = 1;
}

// Decoded sound to the raw samples, as 16-bit interleaved frames.
void CIN_AudioOut(cinematic_t &c) {
    float **channels = nullptr;
    int n;
    const int count = c.vorbisInfo.channels;
    while ((n = vorbis_synthesis_pcmout(&c.vorbisDsp, &channels)) > 0) {
        c.pcm.resize(size_t(n) * size_t(count));
        for (int i = 0; i < n; ++i) {
            for (int k = 0; k < count; ++k) {
                // The decoder's floats may go beyond 1.0, so the value is clamped before it is
                // narrowed: 0.5 becomes 16383, while 1.5 would be 49150 and is held at 32767.
                const float v = channels[k][i] * 32767.0f;
                c.pcm[size_t(i * count + k)] = int16_t(v > 32767.0f ? 32767 : (v < -32768.0f ? -32768 : int(v)));
            }
        }
        S_RawSamples(n, int32_t(c.vorbisInfo.rate), 2, count, c.pcm.data(), 1.0f);
        // Tells the decoder that the n samples are used up. Without it the next call would return
        // the same samples and the loop would not end.
        vorbis_synthesis_read(&c.vorbisDsp, n);
    }
}

// A page of the sound track: its headers, then its sound. False for a page
// of another stream.
bool CIN_AudioPage(cinematic_t &c, ogg_page *page) {
    // The stream is recognised by its serial number. After CIN_CloseAudio audioOpen is false, so
    // the pages of a broken track are reported as not belonging to the sound and the video goes on
    // without them.
    if (!c.audioOpen || ogg_page_serialno(page) != c.audio.serialno) {
        return false;
    }
    if (ogg_stream_pagein(&c.audio, page) != 0) {
        CIN_CloseAudio(c);
        return true;
    }
    ogg_packet packet;
    while (c.audioHeaders < 3) {
        const int r = ogg_stream_packetout(&c.audio, &packet);
        if (r == 0) {
            // The page is used up but the header packet is not complete; the next page of the
            // track carries on from here.
            return true;
        }
        if (r < 0 || vorbis_synthesis_headerin(&c.vorbisInfo, &c.vorbisComment, &packet) != 0) {
            CIN_CloseAudio(c);
            return true;
        }
        if (++c.audioHeaders == 3) {
            const vorbis_info &vi = c.vorbisInfo;
            // The format is checked once the third header is in and before the decoder is set up.
            // CIN_AudioOut relies on the channel count for the layout of its buffer.
            if (vi.channels < 1 || vi.channels > 2 || vi.rate < 1000 || vi.rate > 96000 ||
                vorbis_synthesis_init(&c.vorbisDsp, &c.vorbisInfo) != 0) {
                CIN_CloseAudio(c);
                return true;
            }
            vorbis_block_init(&c.vorbisDsp, &c.vorbisBlock);
            c.audioDecoding = true;
        }
    }
    int r;
    // Also takes sound packets that share a page with the last header, since control comes
    // straight here after the third one.
    while ((r = ogg_stream_packetout(&c.audio, &packet)) != 0) {
        if (r < 0) {
            continue;  // a lost packet: the sound skips
        }
        if (vorbis_synthesis(&c.vorbisBlock, &packet) == 0) {
            vorbis_synthesis_blockin(&c.vorbisDsp, &c.vorbisBlock);
        }
        CIN_AudioOut(c);
    }
    return true;
}

// Can be called on a stream that is half open or already closed: each part is guarded by its flag
// or by the decoder pointer. A loop that fails to open again depends on this, because the slot is
// closed once more when it is stopped.
void CIN_CloseStream(cinematic_t &c) {
    CIN_CloseAudio(c);
    if (c.decoder) {
        th_decode_free(c.decoder);
        c.decoder = nullptr;
    }
    if (c.streamOpen) {
        ogg_stream_clear(&c.stream);
        c.streamOpen = false;
    }
    if (c.syncOpen) {
        ogg_sync_clear(&c.sync);
        c.syncOpen = false;
    }
    th_comment_clear(&c.comment);
    th_info_clear(&c.info);
}

// The next page of the container, feeding it the file 4 KB at a time; false
// at the end of the file.
bool CIN_NextPage(cinematic_t &c, ogg_page *page) {
    for (;;) {
        const int r = ogg_sync_pageout(&c.sync, page);
        if (r == 1) {
            return true;
        }
        // r == -1: bytes skipped to find the next page; keep reading.
        if (c.offset >= c.file.size()) {
            return false;
        }
        // The last piece may be shorter than 4096 bytes: a file of 10000 bytes goes in as 4096,
        // 4096 and 1808.
        const size_t chunk = std::min<size_t>(4096, c.file.size() - c.offset);
        char *buffer = ogg_sync_buffer(&c.sync, long(chunk));
        if (!buffer) {
            return false;
        }
        memcpy(buffer, c.file.data() + c.offset, chunk);
        // The bytes count as received from this call on; the buffer fetched above is merely room
        // inside the container reader.
        ogg_sync_wrote(&c.sync, long(chunk));
        c.offset += chunk;
    }
}

// Finds the first Theora stream, reads its three headers and checks them.
// Pages of other streams (a Vorbis sound track among them) are passed over.
bool CIN_OpenStream(cinematic_t &c, const char *name) {
    // Starting from the first byte makes the function fit for a restart too: the loop in
    // CIN_RunCinematic closes the stream and calls it again on the same file copy.
    c.offset = 0;
    ogg_sync_init(&c.sync);
    c.syncOpen = true;
    th_info_init(&c.info);
    th_comment_init(&c.comment);
    th_setup_info *setup = nullptr;
    int headers = 0;  // of the three a Theora stream begins with
    bool headersDone = false;
    const char *problem = nullptr;
    ogg_page page;
    while (!headersDone && !problem) {
        if (!CIN_NextPage(c, &page)) {
            // The end of the file means different things before and after a Theora stream has been
            // found, and the message says which.
            problem = c.streamOpen ? "its headers end early" : "it holds no Theora stream";
            break;
        }
        if (ogg_page_bos(&page)) {
            if (c.streamOpen) {
                CIN_AudioBegin(c, &page);  // another stream's start: perhaps the sound track
                continue;
            }
            ogg_stream_state probe;
            ogg_stream_init(&probe, ogg_page_serialno(&page));
            ogg_packet packet;
            // The stream type is found by trying: the first packet goes to the Theora header
            // reader, and a result above 0 means that it was accepted. A page that fails is
            // offered to the sound side.
            if (ogg_stream_pagein(&probe, &page) == 0 && ogg_stream_packetout(&probe, &packet) == 1 &&
                th_decode_headerin(&c.info, &c.comment, &setup, &packet) > 0) {
                c.stream = probe;  // the stream's state moves into the slot
                c.streamOpen = true;
                headers = 1;
            } else {
                ogg_stream_clear(&probe);
                CIN_AudioBegin(c, &page);
            }
            continue;
        }
        // The sound headers are read along with the picture's, because the pages of both streams
        // come mixed.
        if (CIN_AudioPage(c, &page)) {
            continue;
        }
        if (!c.streamOpen || ogg_page_serialno(&page) != c.stream.serialno) {
            continue;
        }
        if (ogg_stream_pagein(&c.stream, &page) != 0) {
            problem = "a page does not fit its stream";
            break;
        }
        while (headers < 3) {
            ogg_packet packet;
            const int r = ogg_stream_packetout(&c.stream, &packet);
            if (r == 0) {
                break;  // the next page holds the rest
            }
            if (r < 0) {
                problem = "its headers have a gap";
                break;
            }
            // A result of 0 stands for a picture packet, which has no place before the third
            // header, so it is treated like a header that does not decode.
            if (th_decode_headerin(&c.info, &c.comment, &setup, &packet) <= 0) {
                problem = "a header does not decode";
                break;
            }
            ++headers;
        }
        headersDone = headers == 3;
    }
    const th_info &i = c.info;
    if (!problem) {
        // The visible picture must lie inside the coded frame, because CIN_ConvertFrame reads the
        // planes at pic_x and pic_y plus an offset up to the picture size. The sides are bounded
        // before the two sums are made.
        if (i.pic_width == 0 || i.pic_height == 0 || i.pic_width > MAX_PICTURE_SIDE ||
            i.pic_height > MAX_PICTURE_SIDE || i.pic_x + i.pic_width > i.frame_width ||
            i.pic_y + i.pic_height > i.frame_height) {
            problem = "its picture size is out of range";
        } else if (i.fps_numerator == 0 || i.fps_denominator == 0 ||
                   double(i.fps_numerator) / i.fps_denominator > MAX_FRAME_RATE) {
            problem = "its frame rate is out of range";
        } else if (i.pixel_fmt != TH_PF_420 && i.pixel_fmt != TH_PF_422 && i.pixel_fmt != TH_PF_444) {
            problem = "its pixel format is unknown";
        } else {
            c.decoder = th_decode_alloc(&c.info, setup);
            if (!c.decoder) {
                problem = "the decoder refuses it";
            }
        }
    }
    // The setup data is needed to create the decoder and not after that, so it is released on
    // success and on failure alike.
    if (setup) {
        th_setup_free(setup);
    }
    if (problem) {
        Com_PrintMessage("^3WARNING: video %s cannot play: %s\n", name, problem);
        CIN_CloseStream(c);
        return false;
    }
    c.columns = CIN_PowerOfTwoAtLeast(i.pic_width);
    c.rows = CIN_PowerOfTwoAtLeast(i.pic_height);
    // The frame starts as zeros and its size stays fixed until the stream is opened again.
    c.rgba.assign(size_t(c.columns) * size_t(c.rows) * 4, 0);
    c.framesDecoded = 0;
    return true;
}

// [SECTION] frames

enum decodeResult_t { DECODE_FRAME, DECODE_END, DECODE_ERROR };

decodeResult_t CIN_DecodeFrame(cinematic_t &c) {
    for (;;) {
        ogg_packet packet;
        // Packets already in the stream go first, before another page is read. Picture packets
        // that shared a page with the last header are found this way.
        const int r = ogg_stream_packetout(&c.stream, &packet);
        if (r == 1) {
            const int d = th_decode_packetin(c.decoder, &packet, nullptr);
            // A duplicate frame leaves the picture as it was but takes up its time, so it has to
            // count as a frame or the video would run ahead of the clock.
            if (d == 0 || d == TH_DUPFRAME) {
                return DECODE_FRAME;
            }
            return DECODE_ERROR;
        }
        if (r < 0) {
            return DECODE_ERROR;  // data is missing from the stream
        }
        ogg_page page;
        if (!CIN_NextPage(c, &page)) {
            return DECODE_END;
        }
        // This is where the sound moves forward during playback: its pages are decoded as they
        // turn up on the way to the next picture.
        if (CIN_AudioPage(c, &page)) {
            continue;
        }
        if (ogg_page_serialno(&page) == c.stream.serialno && ogg_stream_pagein(&c.stream, &page) != 0) {
            return DECODE_ERROR;
        }
    }
}

uint8_t CIN_Clamp(int v) {
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The decoder's picture, scaled to the power-of-two frame, as RGBA.
void CIN_ConvertFrame(cinematic_t &c) {
    th_ycbcr_buffer planes;
    if (th_decode_ycbcr_out(c.decoder, planes) != 0) {
        return;
    }
    const th_info &i = c.info;
    const th_img_plane &y = planes[0], &cb = planes[1], &cr = planes[2];
    uint8_t *out = c.rgba.data();
    for (int32_t row = 0; row < c.rows; ++row) {
        const int sy = int(i.pic_y + uint32_t(int64_t(row) * i.pic_height / c.rows));
        const int cy = sy * cb.height / y.height;
        for (int32_t column = 0; column < c.columns; ++column) {
            const int sx = int(i.pic_x + uint32_t(int64_t(column) * i.pic_width / c.columns));
            const int cx = sx * cb.width / y.width;
            // Integer arithmetic in 256ths, with 128 added for rounding. With neutral colour (128
            // in both planes) a brightness of 16 gives 0, 128 gives 130 and 235 gives 255. Values
            // outside 0..255 can come up with strong colours, hence the clamp.
            const int luma = (int(y.data[sy * y.stride + sx]) - 16) * 298;
            const int u = int(cb.data[cy * cb.stride + cx]) - 128;
            const int v = int(cr.data[cy * cr.stride + cx]) - 128;
            *out++ = CIN_Clamp((luma + 409 * v + 128) >> 8);
            *out++ = CIN_Clamp((luma - 100 * u - 208 * v + 128) >> 8);
            *out++ = CIN_Clamp((luma + 516 * u + 128) >> 8);
            *out++ = 255;
        }
    }
    c.dirty = true;
}

void CIN_Close(cinematic_t &c) {
    // Has to come before the assignment, which would overwrite the library pointers and lose the
    // memory behind them.
    CIN_CloseStream(c);
    c = cinematic_t{};
}

}  // namespace

// [SECTION] playback

void CIN_SetRenderer(const cinRenderer_t *r) {
    // The table is copied, so the caller need not keep its own. Null leaves the entries empty, and
    // upload and draw then do nothing.
    renderer = r ? *r : cinRenderer_t{};
}

void CIN_SetClock(int32_t (*milliseconds)()) {
    clock = milliseconds;
}

int32_t CIN_PlayCinematic(const char *name, int32_t x, int32_t y, int32_t w, int32_t h, int32_t flags) {
    if (!name || !name[0]) {
        return -1;
    }
    char path[MAX_QPATH];
    // A name whose last part has a dot is used as a path as it stands; otherwise "intro" becomes
    // video/intro.ogv.
    if (strchr(Util_PathTail(name), '.')) {
        Util_strncpyz(path, name, sizeof(path));
    } else {
        Com_sprintf(path, sizeof(path), "video/%s.ogv", name);
    }
    for (int32_t handle = 0; handle < MAX_CINEMATICS; ++handle) {
        cinematic_t &c = cinematics[handle];
        if (c.active && !Util_CompareNoCase(c.name, path)) {
            // A second request for the same path moves the picture but does not restart it, and
            // the flags of the first request stay in force.
            c.x = x, c.y = y, c.w = w, c.h = h;
            return handle;  // already open: the stages share it
        }
    }
    int32_t handle = 0;
    // Looked up before the file is read, so a full table costs no loading.
    while (handle < MAX_CINEMATICS && cinematics[handle].active) {
        ++handle;
    }
    if (handle == MAX_CINEMATICS) {
        Com_PrintMessage("^3WARNING: no free video slot for %s\n", path);
        return -1;
    }
    void *buffer = nullptr;
    const int32_t length = FS_ReadFile(path, &buffer);
    if (length <= 0 || !buffer || length > MAX_VIDEO_FILE) {
        if (buffer) {
            FS_FreeFile(buffer);
        }
        Com_PrintMessage(length > MAX_VIDEO_FILE ? "^3WARNING: video %s is too large\n"
                                                 : "^3WARNING: video %s not found\n",
                         path);
        return -1;
    }
    const int32_t opened =
        CIN_PlayFromBytes(path, static_cast<const uint8_t *>(buffer), length, x, y, w, h, flags);
    // The buffer can go at once, whether or not the video opened, because CIN_PlayFromBytes works
    // on its own copy.
    FS_FreeFile(buffer);
    return opened;
}

int32_t CIN_PlayFromBytes(const char *name, const uint8_t *bytes, int32_t length, int32_t x, int32_t y, int32_t w,
                          int32_t h, int32_t flags) {
    int32_t handle = 0;
    // Searches again rather than taking a slot from the caller, since it can also be called
    // directly with bytes from memory.
    while (handle < MAX_CINEMATICS && cinematics[handle].active) {
        ++handle;
    }
    if (handle == MAX_CINEMATICS || length <= 0 || length > MAX_VIDEO_FILE) {
        return -1;
    }
    cinematic_t &c = cinematics[handle];
    c = cinematic_t{};
    c.file.assign(bytes, bytes + length);
    c.flags = flags;  // a silent video leaves its sound track alone
    if (!CIN_OpenStream(c, name)) {
        // The stream has already been closed by CIN_OpenStream at this point; the assignment drops
        // the copy of the file and the remaining values.
        c = cinematic_t{};
        return -1;
    }
    Util_strncpyz(c.name, name, sizeof(c.name));
    // Set after the stream has opened, so CIN_Slot does not hand out a slot that failed on the
    // way. No picture is decoded yet; that begins with the first CIN_RunCinematic.
    c.active = true;
    c.x = x, c.y = y, c.w = w, c.h = h;
    c.flags = flags;
    c.status = FMV_PLAY;
    c.startTime = CIN_Now();
    Com_DevPrint("video %s: %ux%u at %.2f frames a second in slot %i\n", name, c.info.pic_width,
                 c.info.pic_height, double(c.info.fps_numerator) / c.info.fps_denominator, handle);
    return handle;
}

int32_t CIN_RunCinematic(int32_t handle) {
    cinematic_t *slot = CIN_Slot(handle);
    if (!slot) {
        return FMV_IDLE;
    }
    cinematic_t &c = *slot;
    if (c.status == FMV_EOF) {
        return FMV_EOF;
    }
    // Widened before the subtraction so that the difference cannot overflow 32 bits.
    const int64_t elapsed = int64_t(CIN_Now()) - c.startTime;
    // The frame the clock has reached, counted from 1.
    const int64_t due = elapsed < 0 ? 1 : elapsed * c.info.fps_numerator / (int64_t(c.info.fps_denominator) * 1000) + 1;
    bool fresh = false;
    int32_t status = FMV_PLAY;
    // Catches up with the clock: at 30 frames a second, 100 ms after the start frame 4 is due, so
    // a slot that has shown one decodes three. They must all be decoded because later pictures
    // build on earlier ones, but just the last is converted to RGBA.
    while (c.framesDecoded < due) {
        const decodeResult_t r = c.framesDecoded >= MAX_FRAMES ? DECODE_ERROR : CIN_DecodeFrame(c);
        if (r == DECODE_FRAME) {
            ++c.framesDecoded;
            fresh = true;
            continue;
        }
        if (r == DECODE_ERROR) {
            Com_PrintMessage("^3WARNING: video %s: broken data at frame %lld\n", c.name,
                             static_cast<long long>(c.framesDecoded));
        }
        // The test for at least one decoded frame keeps a video without pictures from being opened
        // again and again. An error does not loop; it ends the video.
        if (r == DECODE_END && (c.flags & CIN_loop) && c.framesDecoded > 0) {
            CIN_CloseStream(c);
            if (CIN_OpenStream(c, c.name)) {
                c.startTime = CIN_Now();
                status = FMV_LOOPED;
                break;
            }
        }
        // The end (or an error) ends the video; the slot keeps its last
        // frame until it is stopped.
        if (fresh) {
            CIN_ConvertFrame(c);
        }
        c.status = FMV_EOF;
        return FMV_EOF;
    }
    if (fresh) {
        CIN_ConvertFrame(c);
    }
    // The loop is reported to the caller once, through the return value; the slot itself goes back
    // to playing, so the next call decodes as usual.
    c.status = status == FMV_LOOPED ? FMV_PLAY : status;
    return status;
}

void CIN_UploadCinematic(int32_t handle) {
    cinematic_t *c = CIN_Slot(handle);
    if (!c || !renderer.UploadCinematicFrame || c->framesDecoded == 0) {
        return;
    }
    // The dirty flag tells the renderer whether the pixels have changed since they were last
    // handed over. Upload and draw share it, so the first of them after a new picture passes true.
    renderer.UploadCinematicFrame(c->w, c->h, c->columns, c->rows, c->rgba.data(), handle, c->dirty);
    c->dirty = false;
}

void CIN_DrawCinematic(int32_t handle) {
    cinematic_t *c = CIN_Slot(handle);
    if (!c || !renderer.DrawStretchRaw || c->framesDecoded == 0) {
        return;
    }
    renderer.DrawStretchRaw(c->x, c->y, c->w, c->h, c->columns, c->rows, c->rgba.data(), handle, c->dirty);
    c->dirty = false;
}

void CIN_SetVideoRect(int32_t handle, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (cinematic_t *c = CIN_Slot(handle)) {
        c->x = x;
        c->y = y;
        c->w = w;
        c->h = h;
    }
}

void CIN_StopCinematic(int32_t handle) {
    if (cinematic_t *c = CIN_Slot(handle)) {
        CIN_Close(*c);
    }
}

void CIN_CloseAllVideos() {
    for (int32_t handle = 0; handle < MAX_CINEMATICS; ++handle) {
        CIN_StopCinematic(handle);
    }
}

// The pointer leads into the slot's own buffer and is no longer valid once the video is stopped.
// When null is returned, the two sizes are left unwritten.
const uint8_t *CIN_CurrentFrame(int32_t handle, int32_t *columns, int32_t *rows) {
    const cinematic_t *c = CIN_Slot(handle);
    if (!c || c->framesDecoded == 0) {
        return nullptr;
    }
    *columns = c->columns;
    *rows = c->rows;
    return c->rgba.data();
}

// Starts again from 0 when a looping video restarts, so it is not a running total. A handle that
// is not open also gives 0.
int32_t CIN_FrameNumber(int32_t handle) {
    const cinematic_t *c = CIN_Slot(handle);
    return c ? int32_t(c->framesDecoded) : 0;
}
