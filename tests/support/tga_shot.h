// The program's own TGA screenshots read back for pixel checks: rows from the
// top, three bytes a pixel.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct image_t {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // rows from the top
    const uint8_t *at(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

// An uncompressed 24-bit TGA, bottom row first, as the renderer writes it;
// an empty image for anything else.
inline image_t ReadTga(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    image_t image;
    if (bytes.size() < 18 || bytes[2] != 2 || bytes[16] != 24) {
        return image;
    }
    image.width = bytes[12] | bytes[13] << 8;
    image.height = bytes[14] | bytes[15] << 8;
    if (bytes.size() != 18 + size_t(image.width) * image.height * 3) {
        return image_t{};
    }
    image.rgb.resize(size_t(image.width) * image.height * 3);
    for (int y = 0; y < image.height; ++y) {
        const uint8_t *row = &bytes[18 + size_t(image.height - 1 - y) * image.width * 3];
        for (int x = 0; x < image.width; ++x) {
            uint8_t *out = &image.rgb[(size_t(y) * image.width + x) * 3];
            out[0] = row[x * 3 + 2];
            out[1] = row[x * 3 + 1];
            out[2] = row[x * 3];
        }
    }
    return image;
}
