// The terrain automap over a generated landscape with two flat plateaus (one
// above the water, one below): the shading and tint where the plateaus show,
// the background outside the landscape, icons, markers and walls, the world
// to map conversion, the upload with its arrow, and the saved PNG decoded by
// an independent reader (Python's imaging library).
#include "world/cm_automap.h"

#include "core/zone.h"
#include "tests/world/cm_fixture.h"
#include "tests/world/terrain_images.h"
#include "world/cm_raster.h"
#include "world/cm_terrain.h"
#include "world/cm_terrain_random.h"

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Colours are packed with red in the low byte, so BG_LEFT is red 0x60, green 0x40, blue 0x20. HIGH
// and LOW lie on either side of WATER, so one plateau stays untinted and the other gets the water
// tint.
constexpr uint32_t BG_LEFT = 0xff204060u, BG_RIGHT = 0xff608040u;
constexpr int32_t HIGH = 200, LOW = 20, WATER = 60;

struct upload_t {
    std::string name;
    std::vector<uint32_t> pixels;
    int32_t width = 0, height = 0;
};
// Global because the uploader callback has no context argument. SetUp must clear it, since tests
// index it from 0.
std::vector<upload_t> uploads;

void RecordUpload(const char *name, const uint8_t *pixels, int32_t width, int32_t height) {
    // Takes four bytes for each pixel. The copy lets a test compare an upload with the map after
    // further calls.
    upload_t u{name, std::vector<uint32_t>(size_t(width) * height), width, height};
    memcpy(u.pixels.data(), pixels, u.pixels.size() * 4);
    uploads.push_back(std::move(u));
}

// An RGBA picture (top row first) as the bytes of a PNG file.
std::string PngFile(const std::vector<uint32_t> &pixels, int32_t w, int32_t h) {
    // Rows are reversed here: in an 8 x 8 picture, row 0 lands in row 7 of the buffer.
    std::vector<uint8_t> rows(size_t(w) * h * 4);
    for (int32_t r = 0; r < h; ++r) {  // the writer takes the bottom row first
        memcpy(&rows[size_t(h - 1 - r) * w * 4], &pixels[size_t(r) * w], size_t(w) * 4);
    }
    return TerrainImage_Png(rows.data(), w, h, 4);
}

class AutomapTest : public CollisionTest {
protected:
    void SetUp() override {
        CollisionTest::SetUp();
        uploads.clear();
        CM_SetAutomapUploader(RecordUpload);
    }
    void TearDown() override {
        // The automap goes first, then the landscapes it was built from, and last the base class,
        // whose Reset clears the hunk. Keep this order.
        CM_FreeAutomap();
        CM_SetAutomapUploader(nullptr);
        for (cmLandscape_t *land : lands) {
            CM_TerrainDestroy(land);
        }
        CollisionTest::TearDown();
    }

    // A landscape over (0, 0)-(1024, 1024) of generated ground, with a high
    // plateau around grid point (16, 16) and a low one around (48, 40).
    cmLandscape_t *Generated(uint32_t seed) {
        cmLandscape_t *land =
            CM_CreateLandscape("\\maxx\\1024\\maxy\\1024\\maxz\\255\\numPatches\\4\\terxels\\32", 1, 1);
        EXPECT_NE(land, nullptr);
        lands.push_back(land);
        randomTerrain_t *rt = CM_RandomTerrainNew();
        // The grid has one more point than cells along each axis, hence the + 1 on both sizes.
        CM_RandomTerrainSetup(rt, land, land->heights, land->width + 1, land->height + 1);
        CM_TerrainSetSeed(land, seed);
        CM_GenerateRandomTerrain(rt, false);
        CM_RandomTerrainDelete(rt);
        // The plateaus are written after generation, which would otherwise overwrite them. Their
        // heights therefore don't depend on the seed, and tests can predict the colours there.
        Plateau(land, 16, 16, HIGH);
        Plateau(land, 48, 40, LOW);
        land->waterLevel = WATER;
        return land;
    }
    // Flattens 11 x 11 grid points. There is no bounds check, so the centre must lie at least 5
    // points inside the grid, and the height must fit in a byte.
    static void Plateau(cmLandscape_t *land, int32_t gx, int32_t gy, int32_t height) {
        for (int32_t y = gy - 5; y <= gy + 5; ++y) {
            for (int32_t x = gx - 5; x <= gx + 5; ++x) {
                land->heights[CM_TerrainIndex(land, x, y)] = uint8_t(height);
            }
        }
    }
    // The map pixel that shows grid point (gx, gy).
    static std::pair<int32_t, int32_t> PixelOfGrid(const cmLandscape_t *land, int32_t gx, int32_t gy) {
        // The x axis is mirrored: a larger gx gives a smaller map x, while y runs the same way in
        // both. With W = 65, gx 16 lands 354 pixels past the border and gx 48 lands 118 past it.
        // The casts drop the fraction.
        const double W = land->width + 1, H = land->height + 1;
        return {AUTOMAP_BORDER + int32_t((W - 1 - gx) / (W / 480.0)), AUTOMAP_BORDER + int32_t(gy / (H / 480.0))};
    }
    // Flat ground of height h on background colour bg, as the shading gives it.
    static uint32_t Shaded(uint32_t bg, int32_t h) {
        // Lower ground gets more black. Height 200 gives 2 * 55 / 3 = 36 parts black to 220 of
        // background; height 20 gives 156 to 100.
        const int32_t shade = 2 * (255 - h) / 3;
        uint32_t s = Raster_Lerp(0xff000000u, bg | 0xff000000u, shade, 256 - shade);
        // Blue grows by 4 for each unit below the water: height 20 gives (60 - 20) * 4 = 160 parts
        // of 256. At the water level or above, the value is zero or negative and the shade is
        // returned as it is.
        const int32_t tint = std::min(255, (WATER - h) * 4);
        return tint > 0 ? Raster_Lerp(0xffff0000u, s, tint, 256 - tint) : s;
    }
    // Call this before CM_CreateAutomap; a map built without the background file comes out white.
    void PutBackgroundAndIcon() {
        std::vector<uint32_t> bg(64);
        for (int i = 0; i < 64; ++i) {
            // Columns 0 to 3 take one colour and 4 to 7 the other, so each half of the map is flat
            // and a probe away from the middle has a known background.
            bg[size_t(i)] = (i % 8) < 4 ? BG_LEFT : BG_RIGHT;
        }
        PutGameFile("gfx/menus/rmg/01_bg.png", PngFile(bg, 8, 8));
        std::vector<uint32_t> icon(64, 0x00ffffffu);
        icon[0] = 0xffffffffu;   // the top-left corner covers fully
        icon[63] = 0x80ffffffu;  // the bottom-right one half
        PutGameFile("gfx/menus/rmg/start.png", PngFile(icon, 8, 8));
    }
    // Needs a live automap and coordinates inside it; neither is checked.
    static uint32_t MapAt(int32_t x, int32_t y) {
        return cmAutomap->map[y * AUTOMAP_SIZE + x];
    }
    // Pixels of a saved PNG as Python's imaging library reads them.
    std::vector<uint32_t> DecodeWithPil(const std::string &gameName, const std::vector<std::pair<int, int>> &probes) {
        const std::string bytes = readWhole(gameName.c_str());
        EXPECT_NE(bytes, "<missing>") << gameName;
        const std::string path = dir.file("decoded.png");
        // Python reads a copy in the test's own directory, under a fixed name.
        dir.write("decoded.png", bytes);
        std::ostringstream script;
        // The script prints the mode and size first, then one line of four numbers for each probe,
        // in probe order. The parsing below relies on that order.
        script << "from PIL import Image\nim = Image.open('" << path << "')\n"
               << "print(im.mode, im.size[0], im.size[1])\n";
        for (auto [x, y] : probes) {
            script << "print(*im.getpixel((" << x << ", " << y << ")))\n";
        }
        dir.write("probe.py", script.str());
        // Standard error is merged into the output, so a Python failure appears in the messages of
        // the checks below.
        FILE *pipe = popen(("/usr/bin/python3 " + dir.file("probe.py") + " 2>&1").c_str(), "r");
        EXPECT_NE(pipe, nullptr);
        std::string out;
        char line[256];
        while (pipe && fgets(line, sizeof(line), pipe)) {
            out += line;
        }
        if (pipe) {
            pclose(pipe);
        }
        std::istringstream in(out);
        std::string mode;
        int w = 0, h = 0;
        in >> mode >> w >> h;
        EXPECT_EQ(mode, "RGBA") << out;
        EXPECT_EQ(w, 512);
        EXPECT_EQ(h, 512);
        std::vector<uint32_t> pixels;
        // One entry is pushed for each probe even when parsing fails, with zeros for the missing
        // numbers, so callers can index the result by probe.
        for (size_t i = 0; i < probes.size(); ++i) {
            uint32_t r = 0, g = 0, b = 0, a = 0;
            in >> r >> g >> b >> a;
            // Packs red into the low byte, the layout of the map's own pixels, so the values
            // compare directly.
            pixels.push_back(r | g << 8 | b << 16 | a << 24);
        }
        EXPECT_FALSE(in.fail()) << out;
        return pixels;
    }

    std::vector<cmLandscape_t *> lands;
};

TEST_F(AutomapTest, ShadingTintAndBackground) {
    PutBackgroundAndIcon();
    cmLandscape_t *land = Generated(777);
    CM_CreateAutomap(land);
    ASSERT_NE(cmAutomap, nullptr);
    const auto [hx, hy] = PixelOfGrid(land, 16, 16);  // right half of the map: the world's low x
    const auto [lx, ly] = PixelOfGrid(land, 48, 40);  // left half
    // These guards confirm that each plateau lies on the half whose background colour the checks
    // below assume.
    ASSERT_GE(hx, 256);
    ASSERT_LT(lx, 256);
    EXPECT_EQ(MapAt(hx, hy), Shaded(BG_RIGHT, HIGH)) << "high ground: lightly shaded, no tint";
    EXPECT_EQ(MapAt(lx, ly), Shaded(BG_LEFT, LOW)) << "below the water: darker and tinted blue";
    // Shifting by 16 picks out blue. The tint lifts it to about 164, against about 27 for untinted
    // high ground on the same background.
    EXPECT_GT((MapAt(lx, ly) >> 16) & 0xff, (Shaded(BG_LEFT, HIGH) >> 16) & 0xff);
    EXPECT_EQ(MapAt(5, 5), BG_LEFT) << "outside the landscape: the background, opaque";
    EXPECT_EQ(MapAt(510, 300), BG_RIGHT);
    EXPECT_EQ(MapAt(16, 200) & 0xffffffu, BG_LEFT & 0xffffffu) << "the first inner column is not shaded";
}

TEST_F(AutomapTest, WithoutBackgroundTheMapIsShadedWhite) {
    cmLandscape_t *land = Generated(777);
    CM_CreateAutomap(land);
    const auto [hx, hy] = PixelOfGrid(land, 16, 16);
    // White at height 200 keeps 220 of 256 parts, so each colour channel is about 219.
    EXPECT_EQ(MapAt(hx, hy), Shaded(0xffffffffu, HIGH));
    EXPECT_EQ(MapAt(3, 3), 0xffffffffu);
    CM_AutomapAddStart(500, 500, 1);  // no icon file: stamps nothing
    EXPECT_EQ(MapAt(hx, hy), Shaded(0xffffffffu, HIGH));
}

TEST_F(AutomapTest, WorldToMapCornersAndScaling) {
    CM_CreateAutomap(Generated(1));
    // At 512 x 512 the expected x is 495 - worldX * 480 / 1024 and y is 16 + worldY * 480 / 1024,
    // so world 512 gives (255, 256). Other sizes scale each axis separately. In the last row plain
    // scaling would move the point by 937500000; the expected offset is held at 1 << 20.
    struct {
        int32_t x, y, width, height, mapX, mapY;
    } cases[] = {
        {0, 0, 512, 512, 495, 16},      {1024, 1024, 512, 512, 15, 496}, {512, 512, 512, 512, 255, 256},
        {0, 0, 256, 256, 247, 8},       {1024, 1024, 256, 256, 7, 248},  {512, 256, 1024, 512, 510, 136},
        {2000000000, -2000000000, 512, 512, 495 - (1 << 20), 16 - (1 << 20)},  // held, not overflowed
    };
    for (const auto &c : cases) {
        // The conversion works in place, so it gets copies and the table keeps its inputs for the
        // messages.
        int32_t x = c.x, y = c.y;
        CM_AutomapWorldToMap(&x, &y, c.width, c.height);
        EXPECT_EQ(x, c.mapX) << c.x << "," << c.y << " at " << c.width;
        EXPECT_EQ(y, c.mapY) << c.x << "," << c.y << " at " << c.height;
    }
}

TEST_F(AutomapTest, IconsMarkersAndWalls) {
    PutBackgroundAndIcon();
    CM_CreateAutomap(Generated(5));
    // World (512, 512) is map (255, 256): an 8 x 8 icon's corner is at (251, 252).
    const std::vector<uint32_t> before(cmAutomap->map, cmAutomap->map + AUTOMAP_SIZE * AUTOMAP_SIZE);
    const auto old = [&](int32_t x, int32_t y) { return before[size_t(y) * AUTOMAP_SIZE + x]; };
    CM_AutomapAddStart(512, 512, 1);
    EXPECT_EQ(MapAt(251, 252), Raster_Lerp(0xffc00000u, old(251, 252), 255, 1)) << "side 1 stamps blue";
    // Icon pixel 63 is column 7, row 7, so it lands at (251 + 7, 252 + 7). Its alpha 0x80 gives
    // equal weights of 128.
    EXPECT_EQ(MapAt(258, 259), Raster_Lerp(0xffc00000u, old(258, 259), 128, 128));
    EXPECT_EQ(MapAt(252, 252), old(252, 252)) << "a transparent icon pixel leaves the map";
    CM_AutomapAddStart(512, 512, 3);
    // The weights are 255 and 1 out of 256, so a full white stamp gives 0xfe, not 0xff.
    EXPECT_EQ(MapAt(251, 252) & 0xff, 0xfeu) << "any other side stamps white";

    // A marker with flag 0 at world (256, 256) = map (375, 136): a red ring, the inside kept.
    CM_AutomapAddMarker(256, 256, 0);
    // The ring has radius 3: the probes are 3 pixels right of the centre and 3 above it.
    EXPECT_EQ(MapAt(378, 136), 0xff0000c0u);
    EXPECT_EQ(MapAt(375, 133), 0xff0000c0u);
    EXPECT_EQ(MapAt(375, 136), old(375, 136));
    CM_AutomapAddMarker(768, 768, 1);  // map (135, 376)
    EXPECT_EQ(MapAt(132, 376), 0xff00c000u) << "flag 1: green";

    // A wall for side 2 at world (256, 768): its square's corner is map (374, 375).
    CM_AutomapAddWall(256, 768, 2);
    // The alpha 0x80 matches the weights of 128 used below; it is not written to the map.
    const uint32_t red = 0x800000c0u;
    EXPECT_EQ(MapAt(374, 375), Raster_Lerp(red, Raster_Lerp(red, old(374, 375), 128, 128), 128, 128))
        << "corners are blended twice";
    EXPECT_EQ(MapAt(375, 375), Raster_Lerp(red, old(375, 375), 128, 128));
    EXPECT_EQ(MapAt(375, 376), old(375, 376)) << "the centre is unchanged";
    EXPECT_EQ(MapAt(374, 375) >> 24, 0xffu) << "the map stays opaque";
}

TEST_F(AutomapTest, UploadDrawsTheArrowOnlyWithAnOrigin) {
    CM_CreateAutomap(Generated(9));
    CM_AutomapUpload(nullptr, nullptr);
    // Fatal checks, because the code below indexes the first upload and assumes 512 pixels to a
    // row.
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].name, "*automap");
    ASSERT_EQ(uploads[0].width, 512);
    ASSERT_EQ(uploads[0].height, 512);
    int far = 0;
    for (size_t i = 0; i < uploads[0].pixels.size(); ++i) {
        const uint32_t got = uploads[0].pixels[i], want = cmAutomap->map[i];
        for (int shift = 0; shift < 24; shift += 8) {
            // Adds one for each colour channel that differs by more than 1, so rounding in the
            // drawing is tolerated. Alpha must be exactly 0xff.
            far += std::abs(int((got >> shift) & 0xff) - int((want >> shift) & 0xff)) > 1;
        }
        far += (got >> 24) != 0xff;
    }
    EXPECT_EQ(far, 0) << "without an origin the upload is the map";

    // Facing along world +x the tip points left on the map; along +y it points down.
    struct {
        float yaw;
        // The origin maps to (255, 256). The tip is expected 10 pixels from it, and the point 2
        // pixels further on must be clear of the arrow.
        int32_t tipX, tipY, beyondX, beyondY;
    } cases[] = {{0.0f, 245, 256, 243, 256}, {90.0f, 255, 266, 255, 268}};
    for (const auto &c : cases) {
        const float origin[2] = {512.0f, 512.0f}, angles[3] = {0.0f, c.yaw, 0.0f};
        CM_AutomapUpload(origin, angles);
        // This reference is good only until the next upload, which may reallocate the vector.
        const upload_t &u = uploads.back();
        const uint32_t tip = u.pixels[size_t(c.tipY) * 512 + c.tipX];
        EXPECT_GE(tip & 0xff, 0xfau) << "the white arrow's tip at yaw " << c.yaw;
        EXPECT_GE((tip >> 8) & 0xff, 0xfau);
        EXPECT_GE((tip >> 16) & 0xff, 0xfau);
        const uint32_t beyond = u.pixels[size_t(c.beyondY) * 512 + c.beyondX];
        EXPECT_EQ(beyond & 0xffffffu, cmAutomap->map[size_t(c.beyondY) * 512 + c.beyondX] & 0xffffffu)
            << "past the tip the map shows";
        EXPECT_EQ(tip >> 24, 0xffu);
        EXPECT_NE(cmAutomap->map[size_t(c.tipY) * 512 + c.tipX], tip) << "the map itself keeps no arrow";
    }
    EXPECT_EQ(rasterTarget.pixels, cmAutomap->map) << "drawing goes back to the map";
}

TEST_F(AutomapTest, SavedPngDecodesToTheMapAndRepeats) {
    PutBackgroundAndIcon();
    cmLandscape_t *land = Generated(4242);
    CM_CreateAutomap(land);
    CM_AutomapAddStart(512, 512, 2);
    const auto [hx, hy] = PixelOfGrid(land, 16, 16);
    const auto [lx, ly] = PixelOfGrid(land, 48, 40);
    // Taken before saving, so the decoded file is compared with what the map held.
    const uint32_t corner = MapAt(251, 252);
    ASSERT_TRUE(CM_AutomapSave("canyon", "ctf", "4242"));
    const std::vector<uint32_t> seen =
        DecodeWithPil("save/canyon_ctf_4242.png", {{hx, hy}, {lx, ly}, {251, 252}, {5, 5}, {510, 300}});
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0], Shaded(BG_RIGHT, HIGH)) << "height shading";
    EXPECT_EQ(seen[1], Shaded(BG_LEFT, LOW)) << "water tint";
    EXPECT_EQ(seen[2], corner) << "the icon's corner";
    // Red 0xc0 at 255 parts of 256 comes to 191, which is 0xbf.
    EXPECT_EQ((seen[2] & 0xff), 0xbfu) << "side 2 stamps red";
    EXPECT_EQ(seen[3], BG_LEFT) << "outside the landscape";
    EXPECT_EQ(seen[4], BG_RIGHT);

    // The same seed builds the same picture, byte for byte.
    const std::string first = readWhole("save/canyon_ctf_4242.png");
    CM_CreateAutomap(Generated(4242));
    CM_AutomapAddStart(512, 512, 2);
    ASSERT_TRUE(CM_AutomapSave("canyon", "again", "4242"));
    EXPECT_EQ(readWhole("save/canyon_again_4242.png"), first);
    CM_CreateAutomap(Generated(4243));
    ASSERT_TRUE(CM_AutomapSave("canyon", "other", "4243"));
    EXPECT_NE(readWhole("save/canyon_other_4243.png"), first) << "another seed, another picture";
}

TEST_F(AutomapTest, WithoutAnAutomapEveryCallDoesNothing) {
    // A null landscape leaves no automap, the state the calls below rely on.
    CM_CreateAutomap(nullptr);
    EXPECT_EQ(cmAutomap, nullptr);
    CM_AutomapAddStart(1, 2, 1);
    CM_AutomapAddMarker(1, 2, 1);
    CM_AutomapAddWall(1, 2, 1);
    CM_AutomapUpload(nullptr, nullptr);
    EXPECT_TRUE(uploads.empty());
    int32_t x = 7, y = 9;
    // Without an automap the coordinates must come back unchanged, not zeroed.
    CM_AutomapWorldToMap(&x, &y, 512, 512);
    EXPECT_EQ(x, 7);
    EXPECT_EQ(y, 9);
    EXPECT_FALSE(CM_AutomapSave("a", "b", "c"));
    // Freeing when there is nothing to free must be harmless, as TearDown does it again after a
    // test has freed the map.
    CM_FreeAutomap();

    // A new build replaces the old one and a free leaves no target behind.
    CM_CreateAutomap(Generated(3));
    CM_CreateAutomap(Generated(4));
    ASSERT_NE(cmAutomap, nullptr);
    CM_FreeAutomap();
    EXPECT_EQ(cmAutomap, nullptr);
    EXPECT_EQ(rasterTarget.width, 0);
    EXPECT_EQ(rasterTarget.rowTable, nullptr);
}

}  // namespace
