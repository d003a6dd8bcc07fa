// The PNG codec over generated files in a temporary game root.
#include "renderer/image/png.h"

#include "core/zone.h"
#include "fs/files.h"
#include "tests/renderer/image_files.h"
#include "tests/renderer/pil_files.h"
#include "tests/support/game_roots.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <png.h>

using namespace imagefiles;

namespace {

std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (auto &b : v) {
        seed = seed * 1103515245u + 12345u;
        b = uint8_t(seed >> 16);
    }
    return v;
}

class PngTest : public GameRootsTest {
protected:
    void SetUp() override {
        GameRootsTest::SetUp();
        start(true);
    }
    void file(const std::string &name, const bytes_t &bytes) { put("base", "base/" + name, bytes); }

    struct loaded_t {
        bool ok = false;
        std::vector<uint8_t> pixels;
        int32_t width = -1, height = -1, bpp = -1;
        std::string printed;
    };
    loaded_t loadRGBA(const char *name) {
        loaded_t out;
        uint8_t *pixels = nullptr;
        out.printed = printed([&] { out.ok = PNG_LoadRGBA(name, &pixels, &out.width, &out.height, &out.bpp); });
        take(out, pixels, 4);
        return out;
    }
    loaded_t loadIndexed(const char *name) {
        loaded_t out;
        uint8_t *pixels = nullptr;
        out.printed = printed([&] { out.ok = PNG_LoadIndexed(name, &pixels, &out.width, &out.height); });
        take(out, pixels, 1);
        return out;
    }
    static void take(loaded_t &out, uint8_t *pixels, int bpp) {
        EXPECT_EQ(out.ok, pixels != nullptr);
        if (pixels) {
            out.pixels.assign(pixels, pixels + size_t(out.width) * out.height * bpp);
            Z_Free(pixels);
        }
    }
};

// The header checks in their order, each with its message.
TEST_F(PngTest, HeaderChecksGiveTheirMessages) {
    struct {
        uint32_t width, height;
        int bitDepth, colourType, compression, filterMethod;
        bool rgba;
        const char *message;  // null: loads
    } cases[] = {
        {1, 8, 8, 6, 0, 0, true, "Image is too small to load."},
        {8, 1, 8, 0, 0, 0, false, "Image is too small to load."},
        {4097, 2, 8, 0, 0, 0, false, "Image is too large"},
        {8192, 2, 16, 6, 0, 0, true, "Image is too large"},  // width before bit depth
        {4, 4, 16, 6, 0, 0, true, "Image does not have 8 bits per sample."},
        {4, 4, 4, 3, 0, 0, false, "Image does not have 8 bits per sample."},
        {6, 4, 8, 2, 0, 0, true, "Width is not a power of two."},
        {4, 6, 8, 2, 0, 0, true, "Height is not a power of two."},
        {4, 4, 8, 3, 0, 0, true, "Image is not 24 or 32 bit."},
        {4, 4, 8, 0, 0, 0, true, "Image is not 24 or 32 bit."},
        {4, 4, 8, 6, 0, 0, false, "Image is not indexed colour."},
        {4, 4, 8, 2, 1, 0, true, "Invalid filter or compression type."},
        {4, 4, 8, 0, 0, 1, false, "Invalid filter or compression type."},
        {6, 5, 8, 0, 0, 0, false, nullptr},  // indexed rules take any size
        {6, 5, 8, 3, 0, 0, false, nullptr},
        {4, 8192, 8, 6, 0, 0, true, nullptr},  // the height has no limit of its own
        {4096, 2, 8, 2, 0, 0, true, nullptr},
    };
    for (const auto &c : cases) {
        pngOptions_t options;
        options.width = c.width;
        options.height = c.height;
        options.bitDepth = c.bitDepth;
        options.colourType = c.colourType;
        options.compression = c.compression;
        options.filterMethod = c.filterMethod;
        const size_t bytes = size_t(c.width) * c.height * BytesPerPixel(c.colourType);
        file("h.png", Png(options, Noise(bytes, c.width + c.height)));
        const loaded_t got = c.rgba ? loadRGBA("h.png") : loadIndexed("h.png");
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " depth " << c.bitDepth << " type "
                                        << c.colourType << (c.rgba ? " rgba" : " indexed"));
        if (c.message) {
            EXPECT_FALSE(got.ok);
            EXPECT_EQ(got.printed, std::string("Error parsing h.png: ") + c.message + "\n");
        } else {
            EXPECT_TRUE(got.ok) << got.printed;
            EXPECT_EQ(got.width, int32_t(c.width));
            EXPECT_EQ(got.height, int32_t(c.height));
            EXPECT_EQ(got.printed, "");
        }
    }
}

TEST_F(PngTest, EveryFilterTypeAndOneByteChunksDecodeTheSame) {
    const std::vector<uint8_t> rgba = Noise(8 * 4 * 4, 11);
    struct {
        std::vector<int> filters;
        size_t piece;
    } cases[] = {
        {{0}, 0}, {{1}, 0}, {{2}, 0}, {{3}, 0}, {{4}, 0}, {{0, 1, 2, 3, 4}, 0},
        {{4, 3, 2, 1}, 1},  // every IDAT chunk one byte long
        {{9}, 0},           // an unknown filter byte leaves the bytes alone, and the writer applied none
    };
    for (const auto &c : cases) {
        pngOptions_t options;
        options.width = 8;
        options.height = 4;
        options.filters = c.filters;
        options.idatPiece = c.piece;
        options.text = true;
        file("f.png", Png(options, rgba));
        const loaded_t got = loadRGBA("f.png");
        ASSERT_TRUE(got.ok) << got.printed;
        EXPECT_EQ(got.bpp, 4);
        EXPECT_EQ(got.pixels, rgba) << "filters starting " << c.filters[0] << ", piece " << c.piece;
    }
    // The same for 3-byte pixels, whose left neighbour is 3 bytes back; alpha comes back 255.
    const std::vector<uint8_t> rgb = Noise(4 * 4 * 3, 12);
    pngOptions_t options;
    options.width = options.height = 4;
    options.colourType = 2;
    options.filters = {1, 3, 4, 2};
    file("rgb.png", Png(options, rgb));
    const loaded_t got = loadRGBA("rgb.png");
    ASSERT_TRUE(got.ok) << got.printed;
    for (size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(got.pixels[i * 4 + 0], rgb[i * 3 + 0]);
        EXPECT_EQ(got.pixels[i * 4 + 1], rgb[i * 3 + 1]);
        EXPECT_EQ(got.pixels[i * 4 + 2], rgb[i * 3 + 2]);
        EXPECT_EQ(got.pixels[i * 4 + 3], 255);
    }
}

TEST_F(PngTest, PaletteImageGivesIndexesNotColours) {
    pngOptions_t options;
    options.width = 5;
    options.height = 3;
    options.colourType = 3;
    options.plte = true;
    options.filters = {1, 2, 4};
    const std::vector<uint8_t> indexes = Noise(15, 5);
    file("p.png", Png(options, indexes));
    const loaded_t got = loadIndexed("p.png");
    ASSERT_TRUE(got.ok) << got.printed;
    EXPECT_EQ(got.pixels, indexes);
}

TEST_F(PngTest, DamagedByteInAnyChunkFailsTheCrcCheck) {
    pngOptions_t options;
    options.width = options.height = 4;
    options.text = true;
    const bytes_t good = Png(options, Noise(64, 3));
    // Offsets inside IHDR data, tEXt data, the IDAT data, IEND's type, and a CRC itself.
    const size_t idat = good.find("IDAT");
    for (size_t at : {size_t(16), size_t(8 + 25 + 10), idat + 6, good.size() - 7, good.size() - 1}) {
        bytes_t bad = good;
        bad[at] ^= 0x40;
        file("c.png", bad);
        EXPECT_EQ(loadRGBA("c.png").printed, "Error parsing c.png: Failed CRC check.\n") << "byte " << at;
    }
}

// Truncation anywhere, an IEND before the header, a stream that stops short of
// the last row: all fail cleanly, never reading past the file.
TEST_F(PngTest, TruncatedAndOutOfOrderFilesFail) {
    pngOptions_t options;
    options.width = options.height = 8;
    const bytes_t good = Png(options, Noise(256, 4));
    for (size_t n = 0; n < good.size(); ++n) {
        file("t.png", good.substr(0, n));
        const loaded_t got = loadRGBA("t.png");
        EXPECT_FALSE(got.ok) << "length " << n;
        EXPECT_NE(got.printed.find("Error parsing t.png: "), std::string::npos) << "length " << n;
    }
    file("t.png", good.substr(0, 8) + Chunk("IEND", "") + good.substr(8));
    EXPECT_EQ(loadRGBA("t.png").printed, "Error parsing t.png: Error decompressing image data.\n");
    file("t.png", good.substr(0, good.size() - 12));  // no IEND
    EXPECT_EQ(loadRGBA("t.png").printed, "Error parsing t.png: Error decompressing image data.\n");
    // A complete zlib stream of seven rows where the header says eight.
    pngOptions_t shortOptions = options;
    shortOptions.height = 7;
    bytes_t seven = Png(shortOptions, Noise(224, 4));
    bytes_t header;
    PutBig32(header, 8);
    PutBig32(header, 8);
    header += bytes_t("\x08\x06\0\0\0", 5);
    seven.replace(8, 25, Chunk("IHDR", header));
    file("t.png", seven);
    EXPECT_EQ(loadRGBA("t.png").printed, "Error parsing t.png: Error decompressing image data.\n");
    file("t.png", "GIF89a and more bytes");
    EXPECT_EQ(loadRGBA("t.png").printed, "Error parsing t.png: PNG signature not found.\n");
}

TEST_F(PngTest, MissingFileFailsSilentlyAndNullPixelsAsksForExistence) {
    const loaded_t got = loadRGBA("nothing.png");
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.printed, "");
    EXPECT_FALSE(PNG_LoadRGBA("nothing.png", nullptr, nullptr, nullptr, nullptr));
    file("garbage.png", "not a png");
    EXPECT_TRUE(PNG_LoadRGBA("garbage.png", nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(PNG_LoadIndexed("garbage.png", nullptr, nullptr, nullptr));
}

// Rows are saved bottom row first, so a saved buffer reads back upside down.
TEST_F(PngTest, SavedImageReadsBackWithRowsReversed) {
    for (int bpp : {3, 4}) {
        const int width = 16, height = 8;
        const std::vector<uint8_t> saved = Noise(size_t(width) * height * bpp, 21 + bpp);
        ASSERT_TRUE(PNG_Save("out/s.png", saved.data(), width, height, bpp));
        EXPECT_EQ(PNG_LastError(), PNG_ERROR_OK);
        const loaded_t got = loadRGBA("out/s.png");
        ASSERT_TRUE(got.ok) << got.printed;
        ASSERT_EQ(got.width, width);
        ASSERT_EQ(got.height, height);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const uint8_t *in = &saved[(size_t(height - 1 - y) * width + x) * bpp];
                const uint8_t *out = &got.pixels[(size_t(y) * width + x) * 4];
                ASSERT_EQ(0, memcmp(in, out, 3)) << "bpp " << bpp << " at " << x << "," << y;
                ASSERT_EQ(out[3], bpp == 4 ? in[3] : 255);
            }
        }
    }
}

// Grey images (heights, densities) of any size save as colour type 0 and
// read back as data images and in an independent reader, rows reversed.
TEST_F(PngTest, GreyImagesSaveForTheDataImageReader) {
    const int width = 129, height = 5;
    const std::vector<uint8_t> saved = Noise(size_t(width) * height, 77);
    ASSERT_TRUE(PNG_Save("grey.png", saved.data(), width, height, 1));
    EXPECT_EQ(readWhole("grey.png")[8 + 8 + 9], 0) << "colour type of 1-byte pixels";
    const loaded_t got = loadIndexed("grey.png");
    ASSERT_TRUE(got.ok) << got.printed;
    ASSERT_EQ(got.width, width);
    ASSERT_EQ(got.height, height);
    std::string flipped;
    for (int y = height - 1; y >= 0; --y) {
        flipped.append(reinterpret_cast<const char *>(&saved[size_t(y) * width]), width);
    }
    EXPECT_EQ(std::string(got.pixels.begin(), got.pixels.end()), flipped);
    TempDir out;
    out.write("grey.png", readWhole("grey.png"));
    ASSERT_TRUE(pilfiles::Run(out, R"(
image = Image.open('grey.png')
open('mode', 'w').write(image.mode)
open('rows', 'wb').write(image.tobytes())
)"));
    EXPECT_EQ(out.read("mode"), "L");
    EXPECT_EQ(out.read("rows"), flipped);
}

TEST_F(PngTest, SavedFileHasItsChunksInOrder) {
    const std::vector<uint8_t> flat(4 * 4 * 3, 0x55);
    ASSERT_TRUE(PNG_Save("order.png", flat.data(), 4, 4, 3));
    const std::string bytes = readWhole("order.png");
    ASSERT_GT(bytes.size(), 8u + 25 + 46 + 12 + 12);
    EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(bytes.substr(8, 8), bytes_t("\0\0\0\x0dIHDR", 8));
    EXPECT_EQ(bytes[8 + 8 + 9], 2) << "colour type of 3-byte pixels";
    // The keyword, its separator and the text, which has no terminating zero.
    EXPECT_EQ(bytes.substr(33, 8), bytes_t("\0\0\0\x22tEXt", 8));
    EXPECT_EQ(bytes.substr(41, 34), bytes_t("Copyright\0", 10) + PNG_RIGHTS_HOLDER);
    EXPECT_EQ(bytes.substr(79 + 4, 4), "IDAT");
    EXPECT_EQ(bytes.substr(bytes.size() - 12), Chunk("IEND", ""));
}

TEST_F(PngTest, SaveRefusals) {
    const std::vector<uint8_t> pixels(5000 * 4);
    EXPECT_FALSE(PNG_Save("bad.png", pixels.data(), 4, 4, 2));
    EXPECT_STREQ(PNG_ErrorMessage(PNG_LastError()), "Image is not 24 or 32 bit.");
    EXPECT_FALSE(PNG_Save("bad.png", pixels.data(), 4097, 1, 4));  // a row longer than the scanline buffer
    EXPECT_STREQ(PNG_ErrorMessage(PNG_LastError()), "Image is too large");
    EXPECT_FALSE(PNG_Save("../escape.png", pixels.data(), 2, 2, 4));
    EXPECT_STREQ(PNG_ErrorMessage(PNG_LastError()), "Could not create file.");
    EXPECT_EQ(FS_ReadFile("bad.png", nullptr), -1) << "a refused image leaves no file behind";
}

TEST(PngFilters, FilterAndUnfilterAreInverse) {
    const std::vector<uint8_t> prior = Noise(24, 1), row = Noise(24, 2);
    for (int type = 0; type <= 4; ++type) {
        for (const uint8_t *above : {prior.data(), static_cast<const uint8_t *>(nullptr)}) {
            std::vector<uint8_t> work(24);
            PNG_FilterRow(work.data(), row.data(), above, 24, 3, type);
            PNG_UnfilterRow(work.data(), above, 24, 3, type);
            EXPECT_EQ(work, row) << "type " << type << (above ? "" : " first row");
        }
    }
    // Paeth's ties go to the left before the upper-left: left 1, above 4,
    // upper-left 3 give p = 2, equally near left and upper-left.
    uint8_t tie[2] = {254, 0};
    const uint8_t up[2] = {3, 4};
    PNG_UnfilterRow(tie, up, 2, 1, 4);
    EXPECT_EQ(tie[0], 1);
    EXPECT_EQ(tie[1], 1);
}

}  // namespace

namespace {

void LibpngAppend(png_structp png, png_bytep data, png_size_t length) {
    auto *out = static_cast<std::string *>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char *>(data), length);
}

void LibpngFlush(png_structp) {}

// An image of rows top first, each pixel's bytes set by pixel(x, y, p).
template <typename Pixel>
std::vector<uint8_t> Picture(uint32_t width, uint32_t height, uint32_t bpp, Pixel pixel) {
    std::vector<uint8_t> rows(size_t(width) * height * bpp);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) pixel(x, y, &rows[(size_t(y) * width + x) * bpp]);
    }
    return rows;
}

// Rows given top first, in the order the writer takes them (bottom row first).
std::vector<uint8_t> BottomFirst(const std::vector<uint8_t> &rows, uint32_t width, uint32_t height, uint32_t bpp) {
    std::vector<uint8_t> flipped;
    for (uint32_t y = height; y-- > 0;) {
        flipped.insert(flipped.end(), &rows[size_t(y) * width * bpp], &rows[size_t(y + 1) * width * bpp]);
    }
    return flipped;
}

// libpng's file of the pixels (rows top first), Adam7-interlaced or not.
std::string LibpngFile(const std::vector<uint8_t> &pixels, uint32_t width, uint32_t height, int colourType,
                       bool interlaced, int level = 6) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng refused the image";
        return out;
    }
    png_set_write_fn(png, &out, LibpngAppend, LibpngFlush);
    png_set_compression_level(png, level);
    png_set_IHDR(png, info, width, height, 8, colourType, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        std::vector<png_color> palette(256);
        png_set_PLTE(png, info, palette.data(), 256);
    }
    png_write_info(png, info);
    const int passes = png_set_interlace_handling(png);
    const size_t rowBytes = png_get_rowbytes(png, info);
    for (int pass = 0; pass < passes; ++pass) {
        for (uint32_t y = 0; y < height; ++y) {
            png_write_row(png, const_cast<png_bytep>(&pixels[y * rowBytes]));
        }
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace

// Interlaced files from libpng decode to the pixels they were written from:
// every size that leaves passes empty or partly filled, in both loaders.
TEST_F(PngTest, InterlacedFilesFromLibpngDecodeExactly) {
    const struct {
        uint32_t width, height;
        int colourType;
    } cases[] = {
        {8, 8, PNG_COLOR_TYPE_RGBA}, {2, 2, PNG_COLOR_TYPE_RGBA}, {16, 4, PNG_COLOR_TYPE_RGB},
        {4, 32, PNG_COLOR_TYPE_RGB}, {13, 7, PNG_COLOR_TYPE_GRAY}, {3, 5, PNG_COLOR_TYPE_PALETTE},
        {33, 2, PNG_COLOR_TYPE_GRAY},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " type " +
                     std::to_string(c.colourType));
        const int bpp = BytesPerPixel(c.colourType);
        const std::vector<uint8_t> pixels = Noise(size_t(c.width) * c.height * bpp, c.width * 31 + c.height);
        const std::string bytes = LibpngFile(pixels, c.width, c.height, c.colourType, true);
        ASSERT_EQ(uint8_t(bytes[28]), 1) << "libpng wrote it interlaced";
        file("i.png", bytes);
        if (bpp == 1) {
            const loaded_t got = loadIndexed("i.png");
            ASSERT_TRUE(got.ok) << got.printed;
            EXPECT_EQ(got.pixels, pixels);
            continue;
        }
        const loaded_t got = loadRGBA("i.png");
        ASSERT_TRUE(got.ok) << got.printed;
        std::vector<uint8_t> expected;
        for (size_t i = 0; i < pixels.size(); i += size_t(bpp)) {
            expected.insert(expected.end(), &pixels[i], &pixels[i] + bpp);
            if (bpp == 3) {
                expected.push_back(255);
            }
        }
        EXPECT_EQ(got.pixels, expected);
    }
}

// What the writer saves reads back in an independent reader, Python's
// imaging library: the pixels (flipped, as saved) and the text chunk as the
// format defines it, with no zero in the text.
TEST_F(PngTest, SavedFilesReadBackInAnIndependentReader) {
    const std::vector<uint8_t> pixels = Noise(16 * 8 * 4, 5);
    ASSERT_TRUE(PNG_Save("pil.png", pixels.data(), 16, 8, 4));
    TempDir out;
    out.write("ours.png", readWhole("pil.png"));
    ASSERT_TRUE(pilfiles::Run(out, R"(
image = Image.open('ours.png')
image.load()
open('text', 'w').write(repr(image.info.get('Copyright')))
open('rows', 'wb').write(image.convert('RGBA').tobytes())
)"));
    EXPECT_EQ(out.read("text"), "'" + std::string(PNG_RIGHTS_HOLDER) + "'");
    std::string flipped;
    for (int y = 7; y >= 0; --y) {
        flipped.append(reinterpret_cast<const char *>(&pixels[size_t(y) * 16 * 4]), 16 * 4);
    }
    EXPECT_EQ(out.read("rows"), flipped);
}

// On a screenshot-like image (a gradient sky with hard-edged shapes over a
// shaded, tiled floor texture) the writer's file is no larger than libpng's
// at the same zlib level, within 2%: each row takes the filter that suits it.
TEST_F(PngTest, SavedScreenshotsAreAsSmallAsLibpngs) {
    constexpr uint32_t W = 320, H = 240;
    const std::vector<uint8_t> rows = Picture(W, H, 3, [](uint32_t x, uint32_t y, uint8_t *p) {
        if (y < H / 2) {
            p[0] = uint8_t(40 + y / 2), p[1] = uint8_t(80 + y / 3), p[2] = uint8_t(200 - x / 4);
            if ((x / 40 + y / 30) % 5 == 0) {
                p[0] = 200, p[1] = uint8_t(20 + x % 7), p[2] = 20;
            }
        } else {
            const uint32_t texel = ((x * 7) ^ (y * 13)) & 31;
            p[0] = uint8_t(texel * 3 + y), p[1] = uint8_t(texel * 2 + x / 2), p[2] = uint8_t(texel + 100);
        }
    });
    ASSERT_TRUE(PNG_Save("shot.png", BottomFirst(rows, W, H, 3).data(), W, H, 3));
    const size_t ours = readWhole("shot.png").size();
    const size_t theirs = LibpngFile(rows, W, H, PNG_COLOR_TYPE_RGB, false, PNG_SAVE_LEVEL).size();
    EXPECT_LE(double(ours), double(theirs) * 1.02) << ours << " against " << theirs;
}

// A flat-colour image (a menu backdrop: two bands and a panel) filters to runs
// of zeros; the writer codes them by run length and its file comes out well
// under libpng's at the same level, and still reads back exactly elsewhere.
TEST_F(PngTest, FlatImagesSaveAsRunsAndReadBackInAnIndependentReader) {
    constexpr uint32_t W = 256, H = 192;
    const std::vector<uint8_t> rows = Picture(W, H, 4, [](uint32_t x, uint32_t y, uint8_t *p) {
        const bool panel = x >= 64 && x < 192 && y >= 48 && y < 144;
        p[0] = panel ? 200 : y < H / 2 ? 20 : 60;
        p[1] = panel ? 180 : 30;
        p[2] = panel ? 40 : 90;
        p[3] = 255;
    });
    ASSERT_TRUE(PNG_Save("flat.png", BottomFirst(rows, W, H, 4).data(), W, H, 4));
    const std::string ours = readWhole("flat.png");
    const size_t theirs = LibpngFile(rows, W, H, PNG_COLOR_TYPE_RGBA, false, PNG_SAVE_LEVEL).size();
    EXPECT_LE(double(ours.size()), double(theirs) * 0.6) << ours.size() << " against " << theirs;

    TempDir out;
    out.write("flat.png", ours);
    ASSERT_TRUE(pilfiles::Run(out, R"(
image = Image.open('flat.png')
image.load()
open('rows', 'wb').write(image.convert('RGBA').tobytes())
)"));
    EXPECT_EQ(out.read("rows"), std::string(rows.begin(), rows.end()));
}
