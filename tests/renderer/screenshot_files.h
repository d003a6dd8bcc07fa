// The program's own screenshots read back: the client's "screenshot_TGA"
// file found below its home and decoded into RGB rows from the top.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct image_t {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // rows from the top
    const uint8_t *at(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

// An uncompressed 24-bit TGA, bottom row first, as the renderer writes it.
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

// Where the client's file system put a file it wrote: below its home's game folder.
inline std::string ClientWritten(const TempDir &root, const std::string &relative) {
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root.file("clienthome"))) {
        const std::string path = entry.path().string();
        if (path.size() > relative.size() && path.compare(path.size() - relative.size(), relative.size(), relative) == 0) {
            return path;
        }
    }
    ADD_FAILURE() << relative << " is nowhere below " << root.file("clienthome");
    return "";
}

// A TGA shot of the client after a moment for a change to show.
inline image_t ClientShot(RunningDozive &client, const TempDir &root, const std::string &name) {
    client.readFor(1500);
    const size_t from = client.output().size();
    client.send("screenshot_TGA " + name + "\n");
    EXPECT_TRUE(client.waitFor("Wrote screenshots/" + name + ".tga", 20000, from)) << client.output();
    return ReadTga(ClientWritten(root, "screenshots/" + name + ".tga"));
}
