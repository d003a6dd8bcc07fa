// Small Ogg Theora videos made with libtheora's own encoder, for the video
// playback tests: each frame a flat grey whose luma the test chooses, and
// optionally a Vorbis sound track made with libvorbis's encoder.
#pragma once

#include <ogg/ogg.h>
#include <theora/theoraenc.h>
#include <vorbis/vorbisenc.h>

#include <cmath>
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

// A Theora encoder for width x height at fps frames a second (null when it refuses).
inline th_enc_ctx *TheoraWriter_Encoder(int width, int height, int fps) {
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
    return encoder;
}

// Encodes one flat grey frame into the stream (the last one flushes the encoder).
inline void TheoraWriter_Frame(th_enc_ctx *encoder, ogg_stream_state *stream, int width, int height, int luma,
                               bool last) {
    const int fw = (width + 15) & ~15, fh = (height + 15) & ~15;
    std::vector<unsigned char> y(size_t(fw * fh), static_cast<unsigned char>(luma));
    std::vector<unsigned char> cb(size_t(fw * fh / 4), 128), cr(size_t(fw * fh / 4), 128);
    th_ycbcr_buffer planes = {{fw, fh, fw, y.data()}, {fw / 2, fh / 2, fw / 2, cb.data()},
                              {fw / 2, fh / 2, fw / 2, cr.data()}};
    th_encode_ycbcr_in(encoder, planes);
    ogg_packet packet;
    while (th_encode_packetout(encoder, last ? 1 : 0, &packet) > 0) {
        ogg_stream_packetin(stream, &packet);
    }
}

// A video of width x height at fps frames a second, one frame per luma value.
inline std::string TheoraWriter_Make(int width, int height, int fps, const std::vector<int> &lumas) {
    th_enc_ctx *encoder = TheoraWriter_Encoder(width, height, fps);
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
    for (size_t i = 0; i < lumas.size(); ++i) {
        TheoraWriter_Frame(encoder, &stream, width, height, lumas[i], i + 1 == lumas.size());
        TheoraWriter_Pages(&stream, &out, false);
    }
    TheoraWriter_Pages(&stream, &out, true);
    th_comment_clear(&comment);
    ogg_stream_clear(&stream);
    th_encode_free(encoder);
    return out;
}

// The same video with a Vorbis sound track: a sine of `hz` at `rate`, mono,
// as long as the video, its pages between the pictures'.
inline std::string TheoraWriter_MakeWithTone(int width, int height, int fps, const std::vector<int> &lumas, double hz,
                                             int rate) {
    th_enc_ctx *encoder = TheoraWriter_Encoder(width, height, fps);
    std::string out;
    if (!encoder) {
        return out;
    }
    vorbis_info vi;
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, 1, rate, 0.5f) != 0) {
        th_encode_free(encoder);
        vorbis_info_clear(&vi);
        return out;
    }
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block vb;
    vorbis_block_init(&vd, &vb);
    ogg_stream_state video, audio;
    ogg_stream_init(&video, 0x5eed);
    ogg_stream_init(&audio, 0xa0d1);
    th_comment comment;
    th_comment_init(&comment);
    ogg_packet packet;
    // Every stream's first page first, then the rest of the headers.
    th_encode_flushheader(encoder, &comment, &packet);
    ogg_stream_packetin(&video, &packet);
    TheoraWriter_Pages(&video, &out, true);
    ogg_packet h1, h2, h3;
    vorbis_analysis_headerout(&vd, &vc, &h1, &h2, &h3);
    ogg_stream_packetin(&audio, &h1);
    TheoraWriter_Pages(&audio, &out, true);
    while (th_encode_flushheader(encoder, &comment, &packet) > 0) {
        ogg_stream_packetin(&video, &packet);
    }
    TheoraWriter_Pages(&video, &out, true);
    ogg_stream_packetin(&audio, &h2);
    ogg_stream_packetin(&audio, &h3);
    TheoraWriter_Pages(&audio, &out, true);

    const int perFrame = rate / fps;
    long sample = 0;
    for (size_t i = 0; i < lumas.size(); ++i) {
        const bool last = i + 1 == lumas.size();
        TheoraWriter_Frame(encoder, &video, width, height, lumas[i], last);
        float **buffer = vorbis_analysis_buffer(&vd, perFrame);
        for (int k = 0; k < perFrame; ++k, ++sample) {
            buffer[0][k] = float(0.5 * std::sin(2.0 * M_PI * hz * double(sample) / rate));
        }
        vorbis_analysis_wrote(&vd, perFrame);
        if (last) {
            vorbis_analysis_wrote(&vd, 0);
        }
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            while (vorbis_bitrate_flushpacket(&vd, &packet)) {
                ogg_stream_packetin(&audio, &packet);
            }
        }
        TheoraWriter_Pages(&video, &out, false);
        TheoraWriter_Pages(&audio, &out, false);
    }
    TheoraWriter_Pages(&video, &out, true);
    TheoraWriter_Pages(&audio, &out, true);
    th_comment_clear(&comment);
    ogg_stream_clear(&video);
    ogg_stream_clear(&audio);
    th_encode_free(encoder);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return out;
}
