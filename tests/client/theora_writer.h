// Small Ogg Theora videos made with libtheora's own encoder, for the video
// playback tests: each frame a flat grey whose luma the test chooses.
#pragma once

#include <ogg/ogg.h>
#include <theora/theoraenc.h>

#include <cstring>
#include <string>
#include <vector>

inline void TheoraWriter_Pages(ogg_stream_state *stream, std::string *out, bool flush) {
    ogg_page page;
    while (flush ? ogg_stream_flush(stream, &page) : ogg_stream_pageout(stream, &page)) {
        out->append(reinterpret_cast<const char *>(page.header), size_t(page.header_len));
        out->append(reinterpret_cast<const char *>(page.body), size_t(page.body_len));
    }
}

// A video of width x height at fps frames a second, one frame per luma value.
inline std::string TheoraWriter_Make(int width, int height, int fps, const std::vector<int> &lumas) {
    th_info info;
    th_info_init(&info);
    info.frame_width = uint32_t((width + 15) & ~15);
    info.frame_height = uint32_t((height + 15) & ~15);
    info.pic_width = uint32_t(width);
    info.pic_height = uint32_t(height);
    info.fps_numerator = uint32_t(fps);
    info.fps_denominator = 1;
    info.aspect_numerator = 1;
    info.aspect_denominator = 1;
    info.colorspace = TH_CS_UNSPECIFIED;
    info.pixel_fmt = TH_PF_420;
    info.quality = 48;
    info.keyframe_granule_shift = 6;
    th_enc_ctx *encoder = th_encode_alloc(&info);
    th_info_clear(&info);
    std::string out;
    if (!encoder) {
        return out;
    }
    ogg_stream_state stream;
    ogg_stream_init(&stream, 0x5eed);
    th_comment comment;
    th_comment_init(&comment);
    ogg_packet packet;
    // The first header alone on the first page, the other two after it.
    if (th_encode_flushheader(encoder, &comment, &packet) > 0) {
        ogg_stream_packetin(&stream, &packet);
        TheoraWriter_Pages(&stream, &out, true);
    }
    while (th_encode_flushheader(encoder, &comment, &packet) > 0) {
        ogg_stream_packetin(&stream, &packet);
    }
    TheoraWriter_Pages(&stream, &out, true);

    const int fw = (width + 15) & ~15, fh = (height + 15) & ~15;
    std::vector<unsigned char> y(size_t(fw * fh)), cb(size_t(fw * fh / 4), 128), cr(size_t(fw * fh / 4), 128);
    for (size_t i = 0; i < lumas.size(); ++i) {
        memset(y.data(), lumas[i], y.size());
        th_ycbcr_buffer planes = {{fw, fh, fw, y.data()}, {fw / 2, fh / 2, fw / 2, cb.data()},
                                  {fw / 2, fh / 2, fw / 2, cr.data()}};
        th_encode_ycbcr_in(encoder, planes);
        const int last = i + 1 == lumas.size() ? 1 : 0;
        while (th_encode_packetout(encoder, last, &packet) > 0) {
            ogg_stream_packetin(&stream, &packet);
        }
        TheoraWriter_Pages(&stream, &out, false);
    }
    TheoraWriter_Pages(&stream, &out, true);
    th_comment_clear(&comment);
    ogg_stream_clear(&stream);
    th_encode_free(encoder);
    return out;
}
