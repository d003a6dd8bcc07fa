/*
 * Pins the memory layout of displayConfig_t by comparing the renderer's own field table, entry by
 * entry, with a list written out by hand. Moving, resizing or inserting a field fails here until
 * both agree again.
 */
#include <gtest/gtest.h>

#include <string>

#include "renderer/tr_display.h"

// The client-game module reads the record raw: every field at its offset,
// back to back, 11384 bytes.
TEST(DisplayConfig, FieldsFollowEachOtherAtTheirOffsets) {
    const struct {
        const char *name;
        size_t offset;
    } expected[] = {
        {"rendererName", 0},           {"vendorName", 1024},
        {"versionText", 2048},         {"extensionList", 3072},
        {"maxTextureDim", 11264},      {"textureUnitCount", 11268},
        {"solidCompressedFormat", 11272}, {"solidCompressedTexelSize", 11276},
        {"alphaCompressedFormat", 11280}, {"alphaCompressedTexelSize", 11284},
        {"solidFormat", 11288},        {"solidTexelSize", 11292},
        {"alphaFormat", 11296},        {"alphaTexelSize", 11300},
        {"lightmapFormat", 11304},     {"lightmapTexelSize", 11308},
        {"cinematicFormat", 11312},    {"cinematicTexelSize", 11316},
        {"colourBits", 11320},         {"depthBits", 11324},
        {"stencilBits", 11328},        {"driverKind", 11332},
        {"hardwareKind", 11336},       {"hardwareGamma", 11340},
        {"textureEnvAddAvailable", 11344}, {"anisotropyAvailable", 11348},
        {"edgeClampAvailable", 11352}, {"videoWidth", 11356},
        {"videoHeight", 11360},        {"windowAspect", 11364},
        {"refreshRate", 11368},        {"fullscreen", 11372},
        {"stereo", 11376},             {"renderThreadActive", 11380},
    };
    const int count = int(sizeof(expected) / sizeof(expected[0]));
    // An assert, not an expect: the loop indexes displayConfigFields up to count and would read
    // past the end of a shorter table.
    ASSERT_EQ(displayConfigFieldCount, count);
    // Holds the end of the previous field, so an overlap fails as well as a gap: extensionList
    // starts at 3072 and takes 8192 bytes, which puts maxTextureDim at 11264.
    size_t next = 0;
    for (int i = 0; i < count; ++i) {
        const displayConfigField_t &f = displayConfigFields[i];
        EXPECT_EQ(std::string(f.name), expected[i].name) << "field " << i;
        EXPECT_EQ(f.offset, expected[i].offset) << f.name;
        EXPECT_EQ(f.offset, next) << f.name << " leaves a gap";
        next = f.offset + f.size;
    }
    // Rules out padding behind the last field: 11380 plus the 4 bytes of renderThreadActive is
    // 11384.
    EXPECT_EQ(next, sizeof(displayConfig_t));
    EXPECT_EQ(sizeof(displayConfig_t), 11384u);
}
