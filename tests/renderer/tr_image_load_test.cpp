// The image file readers, the extension search, data images, the flip and
// the Lanczos resampler, over generated files in a temporary game root.
#include "renderer/image/tr_image_load.h"

#include "core/common_local.h"
#include "core/cvar.h"
#include "core/print.h"
#include "core/zone.h"
#include "renderer/image/png.h"
#include "tests/renderer/image_files.h"
#include "tests/renderer/pil_files.h"
#include "tests/support/game_roots.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

using namespace imagefiles;

namespace {

using pixels_t = std::vector<uint8_t>;

// A 2x2 checker of four distinct colours (red, green / blue, white), top row first.
const pixels_t kChecker = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};

// Each test builds file bytes in memory, writes them into the game root with file(), and reads
// them back through load(), tga() or bmp(), or through run() for readers that need another pixel
// size. The result comes back as a loaded_t, so pixels, size, printed text and error text can be
// compared after the reader's own buffer has been freed.
class ImageLoadTest : public GameRootsTest {
protected:
    void SetUp() override {
        GameRootsTest::SetUp();
        start(true);
        // Registered as off here; the PCX test switches it on around one load to see a note that
        // is printed for developers.
        Cvar_Get("developer", "0", 0, 0, 0);
    }
    // The base/ prefix is added only on writing, so a test passes the same name here and to the
    // reader.
    void file(const std::string &name, const bytes_t &bytes) { put("base", "base/" + name, bytes); }

    // Holds copies, so it stays valid after run() has freed the reader's memory. Width and height
    // stay 0 unless the reader sets them.
    struct loaded_t {
        pixels_t pixels;
        int32_t width = 0, height = 0;
        std::string printed, dropped;
        // Rests on the pixels alone: a reader that sets a size but gives no buffer counts as not
        // loaded.
        bool loaded() const { return !pixels.empty(); }
    };
    // Runs a reader and keeps what it gave, what it printed and its drop error text.
    loaded_t run(const std::function<void(uint8_t **, int32_t *, int32_t *)> &reader, int bpp = 4) {
        // The pixel pointer starts as null, and a reader that refuses its file or throws is
        // expected to leave it so. The try block sits inside the capture, so text printed before
        // an error is kept as well.
        loaded_t out;
        uint8_t *pixels = nullptr;
        out.printed = printed([&] {
            try {
                reader(&pixels, &out.width, &out.height);
            } catch (const comThrownError_t &) {
                // The error's text is taken before the error state is reset. Catching it here lets
                // a test compare the text and go on with its next case.
                out.dropped = Cvar_TextOf("com_errorMessage");
                Com_ResetErrorState();
            }
        });
        if (pixels) {
            // bpp must match what the reader gives: 4 for RGBA, 1 for index and data images. A
            // value too large would copy past the end of the reader's buffer.
            out.pixels.assign(pixels, pixels + size_t(out.width) * out.height * bpp);
            // The caller owns the buffer a reader returns and gives it back to the zone once it
            // has been copied.
            Z_Free(pixels);
        }
        return out;
    }
    // Goes through the search by name and extension, while tga() and bmp() below call one format's
    // reader directly.
    loaded_t load(const char *name) {
        return run([&](uint8_t **p, int32_t *w, int32_t *h) { R_LoadImageFile(name, p, w, h); });
    }
    loaded_t tga(const char *name) {
        return run([&](uint8_t **p, int32_t *w, int32_t *h) { LoadTGA(name, p, w, h); });
    }
    loaded_t bmp(const char *name) {
        return run([&](uint8_t **p, int32_t *w, int32_t *h) { LoadBMP(name, p, w, h); });
    }
};

// A TGA header with the fields the checks read.
bytes_t TgaHeader(int mapType, int type, int mapFirst, int mapLength, int entrySize, int w, int h, int bits,
                  int descriptor) {
    // Fields that are not set below stay zero, so a test can append its pixel data right after
    // these 18 bytes.
    bytes_t out(18, '\0');
    out[1] = char(mapType);
    out[2] = char(type);
    out[3] = char(mapFirst);
    // The map length takes two bytes, low byte first: 256 is stored as 0, 1.
    out[5] = char(mapLength);
    out[6] = char(mapLength >> 8);
    out[7] = char(entrySize);
    // Only the low bytes of width and height are written, so both must be below 256.
    out[12] = char(w);
    out[14] = char(h);
    out[16] = char(bits);
    out[17] = char(descriptor);
    return out;
}

TEST_F(ImageLoadTest, TgaHeaderChecksInOrder) {
    // The later cases are about length. A 2x2 image at 32 bits needs 16 bytes and gets 15. The run
    // packet 0x83 needs a three-byte colour and gets two. The word "short" is 5 bytes against a
    // header of 18. A colour map length of 256 passes its own check, which lets the entry size of
    // 16 be reached.
    struct {
        bytes_t bytes;
        const char *message;
    } cases[] = {
        {TgaHeader(1, 2, 0, 0, 0, 2, 2, 32, 0), "LoadTGA: colourmaps not supported\n"},
        {TgaHeader(0, 1, 0, 0, 0, 2, 2, 32, 0), "LoadTGA: Only type 2 (RGB), 3 (gray), and 10 (RLE-RGB) images supported\n"},
        {TgaHeader(0, 2, 1, 0, 0, 2, 2, 32, 0), "LoadTGA: colourmaps not supported\n"},
        {TgaHeader(0, 2, 0, 16, 0, 2, 2, 32, 0), "LoadTGA: ColourMapLength must be either 0 or 256\n"},
        {TgaHeader(0, 2, 0, 256, 16, 2, 2, 32, 0), "LoadTGA: ColourMapEntrySize must be either 0 or 24\n"},
        {TgaHeader(0, 2, 0, 0, 0, 2, 2, 16, 0), "LoadTGA: Only type 2 (RGB), 3 (gray), and 10 (RGB) TGA images supported\n"},
        {TgaHeader(0, 10, 0, 0, 0, 2, 2, 32, 0x20), "LoadTGA: RLE-RGB Images (type 10) must be in bottom-to-top format\n"},
        {TgaHeader(0, 10, 0, 0, 0, 2, 2, 8, 0), "LoadTGA: RLE-RGB Images (type 10) must be 24 or 32 bit\n"},
        // A grey image of 16-bit pixels passes the header and fails on its pixels.
        {TgaHeader(0, 3, 0, 0, 0, 2, 2, 16, 0) + bytes_t(8, 'x'), "LoadTGA: Image can only have 8, 24 or 32 planes for RGB/greyscale\n"},
        {TgaHeader(0, 2, 0, 0, 0, 0, 2, 32, 0), "LoadTGA: image size 0x2 is outside 1..4096\n"},
        {TgaHeader(0, 2, 0, 0, 0, 2, 2, 32, 0) + bytes_t(15, 'x'), "LoadTGA: image data runs past the end of the file\n"},
        {TgaHeader(0, 10, 0, 0, 0, 2, 2, 24, 0) + "\x83\x01\x02", "LoadTGA: image data runs past the end of the file\n"},
        {"short", "LoadTGA: file is shorter than its header\n"},
    };
    for (const auto &c : cases) {
        // The same name is written again for each case, so a reader that kept an earlier file
        // would print the wrong message.
        file("bad.tga", c.bytes);
        const loaded_t got = tga("bad.tga");
        EXPECT_FALSE(got.loaded());
        EXPECT_EQ(got.dropped, "") << "damage is a message, not an error";
        // The whole text is compared, so a second message or a missing file name fails too. The
        // message ends its own line, which puts the file name on the next one.
        EXPECT_EQ(got.printed, "^3" + std::string(c.message) + "( File: \"bad.tga\" )\n");
    }
    // A file that isn't there gives no pixels and no text, which tells it apart from a damaged
    // one.
    EXPECT_FALSE(tga("missing.tga").loaded());
    EXPECT_EQ(tga("missing.tga").printed, "");
}

TEST_F(ImageLoadTest, TgaRowOrderAndPixelSizes) {
    // The descriptor bit 0x20 means that the top row is stored first. The expected picture is the
    // same for all six cases, so a reader that ignored the bit would return blue and white on top
    // for some of them.
    struct {
        int type, bits, descriptor;
    } cases[] = {{2, 32, 0x00}, {2, 32, 0x20}, {2, 24, 0x00}, {2, 24, 0x30}, {2, 32, 0x10}, {3, 8, 0x20}};
    for (const auto &c : cases) {
        pixels_t expected = kChecker;
        // An 8-bit file keeps one value per pixel, here the first channel. The checker's 255, 0,
        // 0, 255 therefore comes back as white, black, black, white, with alpha still 255.
        if (c.bits == 8) {
            for (size_t i = 0; i < 4; ++i) {
                expected[i * 4 + 1] = expected[i * 4 + 2] = expected[i * 4];
            }
        }
        file("t.tga", Tga(c.type, 2, 2, c.bits, c.descriptor, kChecker, "id"));
        const loaded_t got = tga("t.tga");
        EXPECT_EQ(got.pixels, expected) << "type " << c.type << " bits " << c.bits << " descriptor " << c.descriptor;
        EXPECT_EQ(got.width, 2);
    }
}

// Runs fill rows from the left, bottom row first, and carry over row ends.
TEST_F(ImageLoadTest, TgaRunsCrossRowEnds) {
    // 3x2, 24-bit: a raw packet of two pixels, a run of three (crossing into the
    // top row) and one raw pixel; a trailing packet past the top row is ignored.
    bytes_t file24 = TgaHeader(0, 10, 0, 0, 0, 3, 2, 24, 0);
    // A packet byte with its high bit clear announces raw pixels, and its low seven bits hold the
    // count less one: 0x01 means two pixels. They fill the first two places of the bottom row.
    file24 += bytes_t("\x01" "\x01\x02\x03" "\x04\x05\x06", 7);
    // 0x82 has the high bit set, so one colour is repeated 2 + 1 = 3 times: the last pixel of the
    // bottom row and the first two of the top row.
    file24 += bytes_t("\x82" "\x0a\x0b\x0c", 4);
    // The explicit length is needed because this packet starts with a zero byte, at which a plain
    // C string would end.
    file24 += bytes_t("\x00" "\x10\x20\x30", 4);
    // 0xff asks for 128 more pixels when all six are already filled. Writing them would run past
    // the image.
    file24 += bytes_t("\xff" "\x00\x00\x00", 4);
    file("r.tga", file24);
    const loaded_t got = tga("r.tga");
    // The file stores blue, green, red, so the bytes 01 02 03 are expected as 03 02 01 with an
    // alpha of 255.
    const pixels_t expected = {
        0x0c, 0x0b, 0x0a, 255, 0x0c, 0x0b, 0x0a, 255, 0x30, 0x20, 0x10, 255,  // top row
        0x03, 0x02, 0x01, 255, 0x06, 0x05, 0x04, 255, 0x0c, 0x0b, 0x0a, 255,  // bottom row
    };
    EXPECT_EQ(got.pixels, expected) << got.printed;
}

TEST_F(ImageLoadTest, TgaPaletteImageGivesIndexes) {
    // Four palette entries of 24 bits take 12 bytes between the header and the indexes. They are
    // filled with 0x7f, so a reader that didn't skip them would return 127s in place of 2, 0, 3.
    bytes_t indexed = TgaHeader(1, 1, 0, 4, 24, 3, 1, 8, 0);
    indexed += bytes_t(12, '\x7f') + bytes_t("\x02\x00\x03", 3);
    file("p.tga", indexed);
    // This reader gives one byte per pixel, hence the 1. The refusals below can leave the default
    // of 4, since no buffer comes back to be copied.
    const loaded_t got = run([](uint8_t **p, int32_t *w, int32_t *h) { LoadTGAPalletteImage("p.tga", p, w, h); }, 1);
    EXPECT_EQ(got.pixels, (pixels_t{2, 0, 3}));
    file("p.tga", TgaHeader(1, 2, 0, 0, 0, 2, 2, 8, 0));
    EXPECT_EQ(run([](uint8_t **p, int32_t *w, int32_t *h) { LoadTGAPalletteImage("p.tga", p, w, h); }).printed,
              "^3LoadTGAPalletteImage: Only type 1 (uncompressed pallettised) TGA images supported\n( File: \"p.tga\" )\n");
    file("p.tga", TgaHeader(0, 1, 0, 0, 0, 2, 2, 8, 0));
    EXPECT_EQ(run([](uint8_t **p, int32_t *w, int32_t *h) { LoadTGAPalletteImage("p.tga", p, w, h); }).printed,
              "^3LoadTGAPalletteImage: colormaps ONLY supported\n( File: \"p.tga\" )\n");
    // A 4x4 image needs 16 indexes, and three bytes follow the header.
    file("p.tga", TgaHeader(1, 1, 0, 0, 0, 4, 4, 8, 0) + "abc");
    EXPECT_EQ(run([](uint8_t **p, int32_t *w, int32_t *h) { LoadTGAPalletteImage("p.tga", p, w, h); }).printed,
              "^3LoadTGAPalletteImage: image data runs past the end of the file\n( File: \"p.tga\" )\n");
}

TEST_F(ImageLoadTest, BmpReadsAndRefusals) {
    for (int bits : {24, 32}) {
        file("b.bmp", Bmp(2, 2, bits, kChecker));
        EXPECT_EQ(bmp("b.bmp").pixels, kChecker) << bits << " bits";
    }
    // Sixteen-bit pixels keep five bits per channel. Full red is 31, which becomes 31 * 8 = 248
    // and not 255.
    file("b.bmp", Bmp(1, 1, 16, {255, 0, 0, 255}));  // 0x7C00
    EXPECT_EQ(bmp("b.bmp").pixels, (pixels_t{248, 0, 0, 255}));
    // 8 bits: palette entries B, G, R, unused, after the header; the row of
    // two indexes padded to four bytes.
    bytes_t eight = Bmp(2, 1, 8, {3, 0, 0, 255, 0, 0, 0, 255});
    // The palette starts at byte 54, after headers of 14 and 40 bytes, with four bytes per entry,
    // so entry 3 is at byte 66. Its blue 9, green 8, red 7 must come out as 7, 8, 9. The second
    // pixel uses entry 0, which is black.
    eight[54 + 4 * 3 + 0] = 9, eight[54 + 4 * 3 + 1] = 8, eight[54 + 4 * 3 + 2] = 7;
    file("b.bmp", eight);
    EXPECT_EQ(bmp("b.bmp").pixels, (pixels_t{7, 8, 9, 255, 0, 0, 0, 255}));

    // The file is 70 bytes long: 54 of headers and two rows of 6 bytes, each padded to 8. The size
    // message below relies on that number.
    const bytes_t good = Bmp(2, 2, 24, kChecker);
    // Returns a copy of the valid file with one little-endian field overwritten, so each case
    // built with it is wrong in one place only. The offsets used are 2 for the file size, 18 for
    // the width, 22 for the height, 28 for the bits per pixel and 30 for the compression.
    auto with = [&](size_t at, uint32_t value, size_t width) {
        bytes_t b = good;
        for (size_t i = 0; i < width; ++i) {
            b[at + i] = char(value >> (8 * i));
        }
        return b;
    };
    // With a height of 3 the file would need 24 bytes of rows and has 16. The width 0x80000000 is
    // read as a signed number, so it must be refused as negative and not slip under the upper
    // limit.
    struct {
        bytes_t bytes;
        const char *message;
    } cases[] = {
        {"BA" + good.substr(2), "LoadBMP: only Windows-style BMP files supported (b.bmp)\n"},
        {with(2, 99, 4), "LoadBMP: header size does not match file size (99 vs. 70) (b.bmp)\n"},
        {with(30, 1, 4), "LoadBMP: only uncompressed BMP files supported (b.bmp)\n"},
        {with(28, 4, 2), "LoadBMP: monochrome and 4-bit BMP files not supported (b.bmp)\n"},
        {with(28, 12, 2), "LoadBMP: illegal pixel_size '12' in file 'b.bmp'\n"},
        {with(18, 5000, 4), "LoadBMP: image size 5000x2 is outside 1..4096 (b.bmp)\n"},
        {with(22, 3, 4), "LoadBMP: image data runs past the end of the file (b.bmp)\n"},
        {with(18, 0x80000000u, 4), "LoadBMP: image size -2147483648x2 is outside 1..4096 (b.bmp)\n"},
    };
    for (const auto &c : cases) {
        file("b.bmp", c.bytes);
        const loaded_t got = bmp("b.bmp");
        EXPECT_FALSE(got.loaded());
        EXPECT_EQ(got.dropped, "");
        EXPECT_EQ(got.printed, "^3" + std::string(c.message));
    }
    // A negative height: the file's first row is the top one.
    file("b.bmp", with(22, uint32_t(-2), 4));
    // Eight bytes are one row of two RGBA pixels, so this is the lower row, blue and white. The
    // file stores it first, and a negative height makes the first stored row the top one.
    const pixels_t flipped(kChecker.begin() + 8, kChecker.end());
    pixels_t expected = flipped;
    expected.insert(expected.end(), kChecker.begin(), kChecker.begin() + 8);
    EXPECT_EQ(bmp("b.bmp").pixels, expected);
}

// BMP and PCX files as an ordinary tool writes them (row padding, the
// header's data offset, palettes, odd widths with their pad byte, a
// top-down file, the long header) decode as that tool reads them back.
TEST_F(ImageLoadTest, BmpAndPcxFromAnIndependentWriterDecodeAsThatWriterReadsThem) {
    TempDir out;
    // Rows of five 24-bit pixels take 15 bytes and are padded to 16, and the script needs that
    // stride to reverse them. Negating the height and reversing the rows leaves the picture
    // unchanged, so odd24.bmp also supplies the expected pixels of topdown24.bmp. The longer
    // header moves the pixels from byte 54 to 14 + 124 = 138.
    const std::string program = std::string(pilfiles::kSaveAndDecode) + R"(
save(noise('RGB', (5, 3)), 'odd24.bmp')
save(noise('RGB', (2, 7)), 'narrow24.bmp')
save(noise('P', (7, 5), True), 'odd8.bmp')
save(noise('L', (3, 3)), 'grey8.bmp')
save(noise('P', (7, 5), True), 'odd.pcx')
save(noise('L', (5, 4)), 'grey.pcx')
save(noise('P', (64, 3), True), 'runs.pcx')
# odd24.bmp top-down: the height negated, the rows in the other order.
data = bytearray(open('odd24.bmp', 'rb').read())
offset, = struct.unpack_from('<I', data, 10)
width, height = struct.unpack_from('<ii', data, 18)
row = (width * 3 + 3) // 4 * 4
rows = [bytes(data[offset + i * row: offset + (i + 1) * row]) for i in range(height)]
struct.pack_into('<i', data, 22, -height)
data[offset:] = b''.join(reversed(rows))
open('topdown24.bmp', 'wb').write(data)
expected('odd24.bmp', 'topdown24.bmp')
# odd24.bmp with the 124-byte header, which moves the pixel data.
data = bytearray(open('odd24.bmp', 'rb').read())
header = bytearray(data[14:54]) + bytearray(84)
struct.pack_into('<I', header, 0, 124)
data = data[:14] + header + data[54:]
struct.pack_into('<I', data, 2, len(data))
struct.pack_into('<I', data, 10, 14 + 124)
open('v5.bmp', 'wb').write(data)
expected('v5.bmp', 'v5.bmp')
)";
    // An assertion, because the cases below read the files that this program writes.
    ASSERT_TRUE(pilfiles::Run(out, program));
    const struct {
        const char *name;
        int32_t width, height;
    } cases[] = {{"odd24.bmp", 5, 3}, {"narrow24.bmp", 2, 7}, {"odd8.bmp", 7, 5},  {"grey8.bmp", 3, 3},
                 {"topdown24.bmp", 5, 3}, {"v5.bmp", 5, 3}, {"odd.pcx", 7, 5}, {"grey.pcx", 5, 4},
                 {"runs.pcx", 64, 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        file(c.name, out.read(c.name));
        const loaded_t got = load(c.name);
        EXPECT_EQ(got.printed, "");
        EXPECT_EQ(got.width, c.width);
        EXPECT_EQ(got.height, c.height);
        // The .rgba file holds the writer's own decoding of the same image. Comparing whole
        // strings checks the length together with the bytes.
        const std::string want = out.read(std::string(c.name) + ".rgba");
        EXPECT_EQ(std::string(got.pixels.begin(), got.pixels.end()), want);
    }
}

TEST_F(ImageLoadTest, PcxReadsThroughItsPaletteAndRefusesDamage) {
    // A PCX palette has 256 entries of three bytes. The first four get the checker's colours, so
    // the indexes 0 to 3 reproduce the checker.
    pixels_t palette(768, 0);
    for (int i = 0; i < 4; ++i) {
        memcpy(&palette[size_t(i) * 3], &kChecker[size_t(i) * 4], 3);
    }
    file("c.pcx", Pcx(2, 2, {0, 1, 2, 3}, palette));
    EXPECT_EQ(load("c.pcx").pixels, kChecker);
    // One run of four carries across the row end.
    bytes_t run = Pcx(2, 2, {}, palette);
    // The header is 128 bytes, so the run is put right behind it. 0xc4 has its top two bits set,
    // which marks a run, and its low six bits give the length 4. Index 2 is blue.
    run.insert(128, "\xc4\x02");
    file("c.pcx", run);
    EXPECT_EQ(load("c.pcx").pixels, pixels_t({0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255}));

    bytes_t wide = Pcx(2, 2, {0, 1, 2, 3}, palette);
    // Bytes 8 and 9 hold the last column and not the width, so 1024 means 1025 columns. The
    // message shows both numbers.
    wide[8] = char(1024 & 0xFF), wide[9] = char(1024 >> 8);
    file("c.pcx", wide);
    loaded_t got = load("c.pcx");
    EXPECT_FALSE(got.loaded());
    EXPECT_EQ(got.printed, "Bad pcx file c.pcx (1025 x 2) (1024 x 1)\n");
    // Data that ends before the last pixel: no pixels, a developer note.
    file("c.pcx", Pcx(4, 4, {1, 2}, palette));
    // Two of sixteen pixels are present. The note about it is expected with developer on, and the
    // cvar is set back right after the load.
    Cvar_SetForced("developer", "1");
    got = load("c.pcx");
    Cvar_SetForced("developer", "0");
    EXPECT_FALSE(got.loaded());
    EXPECT_EQ(got.printed, "PCX file c.pcx was malformed");
}

TEST_F(ImageLoadTest, JpegColourAndGreyAndDamage) {
    // Flat quadrants survive JPEG within a small tolerance.
    // Quadrants of 32 pixels, so that no coding block straddles two colours.
    constexpr int N = 64;
    pixels_t big(N * N * 4);
    for (int y = 0; y < N; ++y) {
        for (int x = 0; x < N; ++x) {
            // The quadrant number is twice the row half plus the column half: x = 40, y = 10 gives
            // 0 * 2 + 1 = 1, the green one.
            memcpy(&big[(size_t(y) * N + x) * 4], &kChecker[size_t((y / 32) * 2 + x / 32) * 4], 4);
        }
    }
    uint8_t *bytes = nullptr;
    unsigned long length = 0;
    ASSERT_TRUE(R_EncodeJpeg(95, N, N, big.data(), &bytes, &length));
    // The encoder hands over a buffer that the caller must release with free(), so the bytes are
    // copied out first.
    const bytes_t jpeg(reinterpret_cast<char *>(bytes), length);
    free(bytes);
    file("j.jpg", jpeg);
    const loaded_t got = load("j.jpg");
    ASSERT_EQ(got.width, N);
    ASSERT_EQ(got.height, N);
    // The writer codes the last row first: the file is the buffer flipped.
    // Chroma is upsampled smoothly across the quadrant edges, so those are skipped.
    for (int y = 0; y < N; ++y) {
        for (int x = 0; x < N; ++x) {
            // Leaves out the columns and rows 29 to 35 around the edges.
            if (abs(x - 32) < 4 || abs(y - 32) < 4) {
                continue;
            }
            for (int c = 0; c < 4; ++c) {
                // Row 0 of the file is compared with row 63 of the buffer, because the writer
                // turns the picture over.
                const int want = big[(size_t(N - 1 - y) * N + x) * 4 + c];
                const int have = got.pixels[(size_t(y) * N + x) * 4 + c];
                // JPEG stores no alpha, so the reader's 255 must be exact, while a colour may be
                // off by up to 8.
                ASSERT_LE(abs(want - have), c == 3 ? 0 : 8) << x << "," << y << " channel " << c;
            }
        }
    }
    // Greyscale files come out as (v, v, v, 255).
    file("g.jpg", Jpeg(pixels_t(8 * 8, 77), 8, 8, 1, JCS_GRAYSCALE));
    const loaded_t grey = load("g.jpg");
    ASSERT_EQ(grey.width, 8);
    for (size_t i = 0; i < 64; ++i) {
        ASSERT_NEAR(grey.pixels[i * 4], 77, 1);
        ASSERT_EQ(grey.pixels[i * 4 + 1], grey.pixels[i * 4]);
        ASSERT_EQ(grey.pixels[i * 4 + 2], grey.pixels[i * 4]);
        ASSERT_EQ(grey.pixels[i * 4 + 3], 255);
    }
    // Every truncation and a damaged marker fail with a print, never an exit.
    for (size_t n : {size_t(0), size_t(2), size_t(20), jpeg.size() / 2}) {
        file("d.jpg", jpeg.substr(0, n));
        const loaded_t damaged = load("d.jpg");
        if (damaged.loaded()) {
            EXPECT_EQ(damaged.width, N);  // libjpeg fills what is missing with grey after a warning
        } else {
            EXPECT_NE(damaged.printed.find("R_LoadJpegImage: d.jpg: "), std::string::npos) << n;
        }
    }
    // A valid start marker followed by text in place of the next marker.
    file("d.jpg", "\xff\xd8garbage");
    EXPECT_NE(load("d.jpg").printed.find("R_LoadJpegImage: d.jpg: "), std::string::npos);
}

// textures/a tries .jpg, then .tga, then .png; a .tga name falls back to its .jpg.
TEST_F(ImageLoadTest, ExtensionSearchOrder) {
    pngOptions_t options;
    file("textures/a.png", Png(options, kChecker));
    EXPECT_EQ(load("textures/a").pixels, kChecker);
    // The .png written above is still there. Getting nines and not the checker shows which of the
    // two was chosen.
    file("textures/a.tga", Tga(2, 2, 2, 32, 0, pixels_t(16, 9)));
    EXPECT_EQ(load("textures/a").pixels, pixels_t(16, 9)) << ".tga before .png";

    // No textures/b.tga is ever written. The width of 8 shows that the .jpg was read for that
    // name, in upper case too.
    uint8_t *bytes = nullptr;
    unsigned long length = 0;
    const pixels_t grey(8 * 8 * 4, 128);
    ASSERT_TRUE(R_EncodeJpeg(90, 8, 8, grey.data(), &bytes, &length));
    file("textures/b.jpg", bytes_t(reinterpret_cast<char *>(bytes), length));
    free(bytes);
    EXPECT_EQ(load("textures/b.tga").width, 8) << "the .jpg of a missing .tga";
    EXPECT_EQ(load("textures/B.TGA").width, 8);

    EXPECT_FALSE(load("a.gi").loaded()) << "names shorter than 5 load nothing";
    EXPECT_FALSE(load("textures/a.gif").loaded());
    const loaded_t none = load("textures/none");
    EXPECT_EQ(none.width, 0);
    EXPECT_EQ(none.height, 0);
    // A name without an extension that leaves no room for one names no file
    // (it used to be cut and tried again until the stack ran out).
    for (size_t n : {59u, 60u, 63u, 200u}) {
        // n is the length of the whole name: nine characters of "textures/" and n - 9 of x. The
        // call has to come back without pixels for each length.
        const std::string name = "textures/" + std::string(n - 9, 'x');
        EXPECT_FALSE(load(name.c_str()).loaded()) << n;
    }
}

TEST_F(ImageLoadTest, DataImagesAreOneBytePerPixel) {
    pngOptions_t options;
    options.width = 3;
    options.height = 2;
    options.colourType = 0;
    // Colour type 0 is greyscale, so the file already has one byte per pixel and the values must
    // pass through unchanged.
    file("terrain/h.png", Png(options, {1, 2, 3, 4, 5, 6}));
    const loaded_t got = run([](uint8_t **p, int32_t *w, int32_t *h) { R_LoadDataImage("terrain/h", p, w, h); }, 1);
    EXPECT_EQ(got.pixels, (pixels_t{1, 2, 3, 4, 5, 6}));
    const loaded_t none = run([](uint8_t **p, int32_t *w, int32_t *h) { R_LoadDataImage("terrain/x", p, w, h); });
    EXPECT_EQ(none.printed, "Couldn't read terrain/x -- dataimage load failed\n");
    // A one-letter name is turned down without a message, unlike the missing file above.
    EXPECT_EQ(run([](uint8_t **p, int32_t *w, int32_t *h) { R_LoadDataImage("a", p, w, h); }).printed, "");
}

TEST(ImageUtilities, FlipReversesRows) {
    // No fixture starts the zone for this test, so it does so itself.
    Z_Startup();
    pixels_t rows = {1, 2, 3, 4, 5, 6};
    // Three rows of one pixel with two bytes each. The outer rows change places and the middle one
    // stays, while the bytes within a row keep their order.
    R_FlipImageVertically(rows.data(), 1, 3, 2);
    EXPECT_EQ(rows, (pixels_t{5, 6, 3, 4, 1, 2}));
}

TEST(ImageUtilities, LanczosKernelAndSupport) {
    EXPECT_FLOAT_EQ(R_LanczosKernel(0), 1.0f);
    EXPECT_NEAR(R_LanczosKernel(1), 0.0f, 1e-6);
    // The kernel is sinc(x) * sinc(x / 3): at 0.5 that is 0.63662 * 0.95493 = 0.60793. It is the
    // same on both sides of 0 and exactly 0 from a distance of 3.
    EXPECT_NEAR(R_LanczosKernel(0.5f), 0.6079271f, 1e-5);
    EXPECT_NEAR(R_LanczosKernel(-0.5f), 0.6079271f, 1e-5);
    EXPECT_EQ(R_LanczosKernel(3.0f), 0.0f);
    int32_t first = 0, last = 0;
    float kernelScale = 0;
    // Halving 256 to 128 puts target sample 10 at source position 20. The kernel is stretched by 1
    // / 0.5, so its reach grows from 3 to 6.
    R_LanczosSupport(256, 128, 10, &first, &last, &kernelScale);
    EXPECT_EQ(first, 20 - 6);
    EXPECT_EQ(last, 20 + 6);
    EXPECT_FLOAT_EQ(kernelScale, 0.5f);
    // When enlarging, the scale stays at 1. The range from 2.5 to 8.5 is narrowed to the whole
    // samples inside it, 3 to 8.
    R_LanczosSupport(128, 256, 11, &first, &last, &kernelScale);
    EXPECT_EQ(first, 3);  // centre 5.5, support 3
    EXPECT_EQ(last, 8);
    EXPECT_FLOAT_EQ(kernelScale, 1.0f);
}

TEST(ImageUtilities, ResamplerKeepsAConstantImageConstant) {
    Z_Startup();
    // The sizes cover shrinking, enlarging and both at once, down to a single source pixel.
    struct {
        int sw, sh, dw, dh;
    } cases[] = {{256, 4, 128, 4}, {16, 16, 37, 5}, {2, 2, 64, 64}, {1, 1, 3, 3}, {64, 8, 8, 64}};
    for (const auto &c : cases) {
        // The kernel has negative parts, so 0 and 255 show whether rounding or wrapping pushes a
        // sum out of the byte range. The weights must add up to one at the image's borders too.
        for (uint8_t value : {uint8_t(0), uint8_t(1), uint8_t(200), uint8_t(255)}) {
            const pixels_t source(size_t(c.sw) * c.sh * 3, value);
            // Prefilled with 7, which is none of the tested values, so a byte that was never
            // written shows up.
            pixels_t dest(size_t(c.dw) * c.dh * 3, 7);
            R_ResampleImageLanczos(source.data(), c.sw, c.sh, dest.data(), c.dw, c.dh, 3);
            EXPECT_EQ(dest, pixels_t(dest.size(), value)) << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh;
        }
    }
    // At the same size every sample is its own source.
    pixels_t ramp(32);
    for (size_t i = 0; i < ramp.size(); ++i) {
        ramp[i] = uint8_t(i * 8);
    }
    pixels_t same(32);
    // The kernel is 1 at distance 0 and 0 at other whole distances, so neighbours must add nothing
    // when the size doesn't change.
    R_ResampleImageLanczos(ramp.data(), 8, 4, same.data(), 8, 4, 1);
    EXPECT_EQ(same, ramp);
}

}  // namespace
