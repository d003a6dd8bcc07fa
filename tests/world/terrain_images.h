// Height images for the terrain tests, written by the project's PNG writer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/zone.h"
#include "renderer/image/png.h"

// A PNG of width x height pixels of bytesPerPixel bytes (1 grey, 3 RGB, 4
// RGBA) given bottom row first (the writer's order, and the order a
// landscape's grid keeps).
inline std::string TerrainImage_Png(const uint8_t *bottomFirst, int32_t width, int32_t height,
                                    int32_t bytesPerPixel) {
    uint8_t *bytes = nullptr;
    int32_t length = 0;
    EXPECT_TRUE(PNG_Encode(bottomFirst, width, height, bytesPerPixel, &bytes, &length));
    std::string file(reinterpret_cast<const char *>(bytes), size_t(length));
    Z_Free(bytes);
    return file;
}

// An 8-bit grey PNG, bottom row first.
inline std::string TerrainImage_GreyPng(const std::vector<uint8_t> &bottomFirst, int32_t width, int32_t height) {
    return TerrainImage_Png(bottomFirst.data(), width, height, 1);
}
