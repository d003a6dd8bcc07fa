// Writers of small image files for the loader tests: PNG (any filter per row,
// IDAT split as asked, extra chunks), TGA, BMP, PCX and JPEG, from plain pixel
// vectors. Independent of the product's writer so that both sides are checked.
#pragma once

#include <zlib.h>

#include <cstdio>  // before jpeglib.h, which uses FILE

#include <jpeglib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace imagefiles {

using bytes_t = std::string;

inline void PutBig32(bytes_t &out, uint32_t v) {
    out += char(v >> 24);
    out += char(v >> 16);
    out += char(v >> 8);
    out += char(v);
}

inline void PutLittle16(bytes_t &out, uint32_t v) {
    out += char(v);
    out += char(v >> 8);
}

inline void PutLittle32(bytes_t &out, uint32_t v) {
    PutLittle16(out, v & 0xFFFF);
    PutLittle16(out, v >> 16);
}

inline bytes_t Chunk(const std::string &type, const bytes_t &body) {
    bytes_t out;
    PutBig32(out, uint32_t(body.size()));
    const bytes_t typed = type + body;
    out += typed;
    PutBig32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef *>(typed.data()), uInt(typed.size()))));
    return out;
}

struct pngOptions_t {
    uint32_t width = 2, height = 2;
    int bitDepth = 8;
    int colourType = 6;  // 0 grey, 2 RGB, 3 indexed, 6 RGBA
    int compression = 0, filterMethod = 0;
    std::vector<int> filters;      // filter type per row (cycled); empty = all 0
    size_t idatPiece = 0;          // IDAT chunk size; 0 = one chunk
    bool plte = false;             // a PLTE chunk before the data
    bool text = false;             // a tEXt chunk after IHDR
};

inline int BytesPerPixel(int colourType) {
    return colourType == 2 ? 3 : colourType == 6 ? 4 : 1;
}

// Forward filter of one row (same table as the format's).
inline void FilterRow(uint8_t *out, const uint8_t *row, const uint8_t *prior, size_t n, int bpp, int type) {
    for (size_t i = 0; i < n; ++i) {
        const int a = i >= size_t(bpp) ? row[i - bpp] : 0;
        const int b = prior ? prior[i] : 0;
        const int c = prior && i >= size_t(bpp) ? prior[i - bpp] : 0;
        int pred = 0;
        if (type == 1) {
            pred = a;
        } else if (type == 2) {
            pred = b;
        } else if (type == 3) {
            pred = (a + b) / 2;
        } else if (type == 4) {
            const int p = a + b - c, pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
            pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        }
        out[i] = uint8_t(row[i] - pred);
    }
}

// A PNG file of the pixels (rows top first, bytes per pixel of the colour type).
inline bytes_t Png(const pngOptions_t &options, const std::vector<uint8_t> &pixels) {
    const int bpp = BytesPerPixel(options.colourType);
    const size_t rowBytes = size_t(options.width) * bpp;
    std::vector<uint8_t> raw;
    for (uint32_t y = 0; y < options.height; ++y) {
        const int type = options.filters.empty() ? 0 : options.filters[y % options.filters.size()];
        raw.push_back(uint8_t(type));
        std::vector<uint8_t> filtered(rowBytes);
        FilterRow(filtered.data(), &pixels[y * rowBytes], y ? &pixels[(y - 1) * rowBytes] : nullptr, rowBytes, bpp,
                  type);
        raw.insert(raw.end(), filtered.begin(), filtered.end());
    }
    uLongf size = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(size);
    compress2(packed.data(), &size, raw.data(), uLong(raw.size()), 6);
    packed.resize(size);

    bytes_t out = "\x89PNG\r\n\x1a\n";
    bytes_t ihdr;
    PutBig32(ihdr, options.width);
    PutBig32(ihdr, options.height);
    ihdr += char(options.bitDepth);
    ihdr += char(options.colourType);
    ihdr += char(options.compression);
    ihdr += char(options.filterMethod);
    ihdr += char(0);
    out += Chunk("IHDR", ihdr);
    if (options.text) {
        out += Chunk("tEXt", bytes_t("Comment\0test", 12));
    }
    if (options.plte) {
        bytes_t palette;
        for (int i = 0; i < 256; ++i) {
            palette += char(255 - i);
            palette += char(i);
            palette += char(7);
        }
        out += Chunk("PLTE", palette);
    }
    const size_t piece = options.idatPiece ? options.idatPiece : packed.size();
    for (size_t at = 0; at < packed.size(); at += piece) {
        const size_t n = std::min(piece, packed.size() - at);
        out += Chunk("IDAT", bytes_t(reinterpret_cast<const char *>(&packed[at]), n));
    }
    out += Chunk("IEND", "");
    return out;
}

// A TGA: type 2/3 uncompressed from RGBA pixels top row first, written in the
// row order the descriptor asks; pixelBits 8 (grey from R), 24 or 32.
inline bytes_t Tga(int type, int width, int height, int pixelBits, int descriptor,
                   const std::vector<uint8_t> &rgba, const bytes_t &id = "") {
    bytes_t out(18, '\0');
    out[0] = char(id.size());
    out[2] = char(type);
    out[12] = char(width);
    out[13] = char(width >> 8);
    out[14] = char(height);
    out[15] = char(height >> 8);
    out[16] = char(pixelBits);
    out[17] = char(descriptor);
    out += id;
    const bool topFirst = (descriptor & 0x20) != 0;
    for (int r = 0; r < height; ++r) {
        const int y = topFirst ? r : height - 1 - r;
        for (int x = 0; x < width; ++x) {
            const uint8_t *p = &rgba[(size_t(y) * width + x) * 4];
            if (pixelBits == 8) {
                out += char(p[0]);
            } else {
                out += char(p[2]);
                out += char(p[1]);
                out += char(p[0]);
                if (pixelBits == 32) {
                    out += char(p[3]);
                }
            }
        }
    }
    return out;
}

inline bytes_t Bmp(int width, int height, int bits, const std::vector<uint8_t> &rgba) {
    // Rows bottom first, each padded to a multiple of 4 bytes; an 8-bit file
    // carries a grey palette and the pixels' red channel as the index.
    bytes_t body;
    for (int r = height - 1; r >= 0; --r) {
        const size_t start = body.size();
        for (int x = 0; x < width; ++x) {
            const uint8_t *p = &rgba[(size_t(r) * width + x) * 4];
            if (bits == 8) {
                body += char(p[0]);
            } else if (bits == 16) {
                PutLittle16(body, uint32_t(p[0] >> 3) << 10 | uint32_t(p[1] >> 3) << 5 | uint32_t(p[2] >> 3));
            } else {
                body += char(p[2]);
                body += char(p[1]);
                body += char(p[0]);
                if (bits == 32) {
                    body += char(p[3]);
                }
            }
        }
        while ((body.size() - start) % 4) {
            body += '\0';
        }
    }
    bytes_t palette;
    if (bits == 8) {
        for (int i = 0; i < 256; ++i) {
            palette += bytes_t(3, char(i));
            palette += '\0';
        }
    }
    const uint32_t offset = uint32_t(54 + palette.size());
    bytes_t out = "BM";
    PutLittle32(out, uint32_t(offset + body.size()));
    PutLittle32(out, 0);  // reserved
    PutLittle32(out, offset);
    PutLittle32(out, 40);
    PutLittle32(out, uint32_t(width));
    PutLittle32(out, uint32_t(height));
    PutLittle16(out, 1);
    PutLittle16(out, uint32_t(bits));
    PutLittle32(out, 0);
    out += bytes_t(54 - out.size(), '\0');
    return out + palette + body;
}

// A PCX of 8-bit indexes (rows top first) in one plane, each line padded to
// an even byte count, each byte written as a run of 1 (0xC1 prefix where the
// byte needs it), with the 768-byte palette at the end. Fewer indexes than
// the image holds end the data early.
inline bytes_t Pcx(int width, int height, const std::vector<uint8_t> &indexes, const std::vector<uint8_t> &palette) {
    const int bytesPerLine = (width + 1) & ~1;
    bytes_t out(128, '\0');
    out[0] = 0x0A;
    out[1] = 5;
    out[2] = 1;
    out[3] = 8;
    out[8] = char(width - 1);
    out[9] = char((width - 1) >> 8);
    out[10] = char(height - 1);
    out[11] = char((height - 1) >> 8);
    out[65] = 1;
    out[66] = char(bytesPerLine);
    out[67] = char(bytesPerLine >> 8);
    for (size_t at = 0; at < size_t(height) * bytesPerLine; ++at) {
        const size_t x = at % bytesPerLine, index = at / bytesPerLine * width + x;
        if (x < size_t(width) && index >= indexes.size()) {
            break;
        }
        const uint8_t v = x < size_t(width) ? indexes[index] : 0;
        if (v >= 0xC0) {
            out += char(0xC1);
        }
        out += char(v);
    }
    out += char(0x0C);
    out += bytes_t(reinterpret_cast<const char *>(palette.data()), palette.size());
    return out;
}

// A JPEG at full quality without chroma subsampling (so even a 2x2 image keeps
// its colours) from samples of `components` bytes each, rows top first:
// 4 with JCS_EXT_RGBX for RGBA pixels, 1 with JCS_GRAYSCALE for grey levels.
inline bytes_t Jpeg(const std::vector<uint8_t> &samples, int width, int height, int components,
                    J_COLOR_SPACE space) {
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char *out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = components;
    info.in_color_space = space;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 100, TRUE);
    for (int c = 0; c < info.num_components; ++c) {
        info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<uint8_t *>(&samples[size_t(info.next_scanline) * width * components]);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    bytes_t bytes(reinterpret_cast<char *>(out), size);
    free(out);
    return bytes;
}

}  // namespace imagefiles
