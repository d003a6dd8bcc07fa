// The sample data set: scripts/make-base writes it into a game folder, a second
// run changes nothing, and the program runs on it: the console's text is drawn
// with the generated character set (read back from the window and matched
// against the glyphs), and the sample map runs on a dedicated server and on a
// listen server the client enters.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "renderer/tr_font.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/udp_peer.h"
#include "tests/support/x_display.h"

namespace {

// The files the data set consists of (the modules and the map among them).
const char *const SAMPLE_FILES[] = {
    "gfx/2d/bigchars.tga",   "fonts/dejavu_sans.fontdat",  "fonts/dejavu_sans.tga",
    "gfx/menus/console/console_mp.tga", "textures/sample/bricks.tga", "textures/sample/tiles.tga",
    "maps/sample.bsp",       "dozive_gamex86_64.so",       "zezudi_vaduvx86_64.so",
    "dozive_uix86_64.so",
};

int MakeBase(const std::string &base) {
    const std::string command = std::string("'") + DOZIVE_SOURCE_DIR + "/scripts/make-base' '" + base + "' '" +
                                DOZIVE_TEST_BINARY_DIR + "' >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Modification time in nanoseconds, or -1.
int64_t ModifiedAt(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        return -1;
    }
    return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// The coverage (alpha, 0..1) of the generated 256x256 character set: an
// uncompressed 32-bit TGA stored top row first.
std::vector<float> CharsetCoverage(const std::string &path) {
    const std::string bytes = ReadBytes(path);
    if (bytes.size() != 18 + 256 * 256 * 4) {
        return {};
    }
    std::vector<float> alpha(256 * 256);
    for (size_t i = 0; i < alpha.size(); ++i) {
        alpha[i] = float(uint8_t(bytes[18 + i * 4 + 3])) / 255.0f;
    }
    return alpha;
}

// The console draws character c 8 pixels wide and 16 high from its 16x16
// cell: the expected coverage of a text of such characters, row by row.
std::vector<float> ExpectedText(const std::vector<float> &charset, const std::string &text) {
    const int width = int(text.size()) * 8;
    std::vector<float> out(size_t(width) * 16);
    for (size_t k = 0; k < text.size(); ++k) {
        const int c = uint8_t(text[k]);
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 8; ++x) {
                const size_t row = size_t((c >> 4) * 16 + y) * 256;
                const size_t col = size_t((c & 15) * 16 + x * 2);
                out[size_t(y) * size_t(width) + k * 8 + size_t(x)] = (charset[row + col] + charset[row + col + 1]) / 2;
            }
        }
    }
    return out;
}

// Pearson correlation of a and the w-wide window of b at (x0, y0).
double Correlation(const std::vector<float> &a, int w, int h, const std::vector<float> &b, int bw, int x0, int y0) {
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    const double n = double(w) * h;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double va = a[size_t(y) * size_t(w) + size_t(x)];
            const double vb = b[size_t(y0 + y) * size_t(bw) + size_t(x0 + x)];
            sa += va;
            sb += vb;
            saa += va * va;
            sbb += vb * vb;
            sab += va * vb;
        }
    }
    const double cov = sab - sa * sb / n;
    const double den = std::sqrt((saa - sa * sa / n) * (sbb - sb * sb / n));
    return den > 0 ? cov / den : 0;
}

TEST(MakeBase, WritesTheSampleSetAndASecondRunChangesNothing) {
    TempDir root;
    const std::string base = root.path() + "/base";
    ASSERT_EQ(MakeBase(base), 0);
    for (const char *name : SAMPLE_FILES) {
        EXPECT_GT(ModifiedAt(base + "/" + name), 0) << name << " was not written";
    }
    // The font is one the renderer takes, with the letters it draws.
    const std::string font = ReadBytes(base + "/fonts/dejavu_sans.fontdat");
    fontData_t parsed;
    const char *why = "";
    ASSERT_TRUE(R_ParseFontFile(reinterpret_cast<const uint8_t *>(font.data()), int32_t(font.size()), &parsed, &why))
        << why;
    EXPECT_GT(parsed.pointSize, 10);
    for (const char c : std::string("Aag0_")) {
        EXPECT_GT(parsed.glyphs[uint8_t(c)].width, 0) << c;
        EXPECT_GT(parsed.glyphs[uint8_t(c)].horizAdvance, 0) << c;
    }
    // Every printable character has a glyph in the console's set.
    const std::vector<float> charset = CharsetCoverage(base + "/gfx/2d/bigchars.tga");
    ASSERT_FALSE(charset.empty());
    for (int c = 33; c < 127; ++c) {
        float ink = 0;
        for (float v : ExpectedText(charset, std::string(1, char(c)))) {
            ink += v;
        }
        EXPECT_GT(ink, 2.0f) << "character " << c << " is blank";
    }

    std::vector<int64_t> before;
    for (const char *name : SAMPLE_FILES) {
        before.push_back(ModifiedAt(base + "/" + name));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(MakeBase(base), 0);
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(ModifiedAt(base + "/" + SAMPLE_FILES[i]), before[i]) << SAMPLE_FILES[i] << " was written again";
    }
}

TEST(MakeBase, RefusesABuildWithoutTheSampleModules) {
    TempDir root;
    const std::string command = std::string("'") + DOZIVE_SOURCE_DIR + "/scripts/make-base' '" + root.path() +
                                "/base' '" + root.path() + "/nobuild' 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) {
        out += buffer;
    }
    const int status = pclose(pipe);
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_NE(out.find("is missing"), std::string::npos) << out;
}

TEST(SampleProgram, TheConsoleTextIsDrawnWithTheGeneratedCharacterSet) {
    if (!getenv("DISPLAY")) {
        GTEST_SKIP() << "no display";
    }
    xLibrary_t x;
    if (!x.open()) {
        GTEST_SKIP() << "no libX11 or libXtst";
    }
    Display *display = x.openDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    TempDir root;
    ASSERT_EQ(MakeBase(root.path() + "/base"), 0);
    const std::vector<float> charset = CharsetCoverage(root.path() + "/base/gfx/2d/bigchars.tga");
    ASSERT_FALSE(charset.empty());

    constexpr int WINDOW_X = 96;
    constexpr int WINDOW_Y = 512;
    const ChildLeakCheckOff leakCheckOff;
    RunningDozive client({"+set", "fs_basepath", root.path(), "+set", "r_fullscreen", "0", "+set", "cl_motd", "0",
                          "+set", "sys_master", "127.0.0.1", "+set", "in_mouse", "0", "+set", "vid_xpos",
                          std::to_string(WINDOW_X), "+set", "vid_ypos", std::to_string(WINDOW_Y)},
                         root.path(), root.path());
    ASSERT_TRUE(client.started());
    ASSERT_TRUE(client.waitFor("UIT menu=1\n", 30000)) << client.output();
    const std::string line = "Sample_text: map sample (0-9) {ok}";
    const std::string other = "Qwerty-lines 41|22 ~ jump #notes!!";
    ASSERT_EQ(other.size(), line.size());
    client.send("toggleconsole\n");
    client.send("echo " + line + "\n");

    const Window window = X_WaitForGameWindow(x, display, WINDOW_X, WINDOW_Y);
    ASSERT_NE(window, 0u) << "the game window did not show";

    // The console's lines start 8 pixels in; the echoed line stands on some
    // row of the upper half. Its best match with the expected glyphs must be
    // close, and clearly better than a different text's best match.
    const std::vector<float> expected = ExpectedText(charset, line);
    const std::vector<float> wrong = ExpectedText(charset, other);
    const int w = int(line.size()) * 8;
    constexpr int AREA_W = 8 + 40 * 8;
    constexpr int AREA_H = 240;
    double best = 0, bestWrong = 0;
    for (int attempt = 0; attempt < 50 && best < 0.8; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        x.raiseWindow(display, window);
        x.sync(display, False);
        const std::vector<int64_t> pixels = X_WindowPixels(x, display, window, 0, 0, AREA_W, AREA_H);
        if (pixels.empty()) {
            continue;
        }
        std::vector<float> luminance(pixels.size());
        for (size_t i = 0; i < pixels.size(); ++i) {
            const int64_t p = pixels[i];
            luminance[i] = float(((p >> 16) & 255) + ((p >> 8) & 255) + (p & 255)) / (3 * 255.0f);
        }
        best = bestWrong = 0;
        for (int y0 = 0; y0 + 16 <= AREA_H; ++y0) {
            best = std::max(best, Correlation(expected, w, 16, luminance, AREA_W, 8, y0));
            bestWrong = std::max(bestWrong, Correlation(wrong, w, 16, luminance, AREA_W, 8, y0));
        }
    }
    EXPECT_GT(best, 0.8) << "the echoed line does not show the generated glyphs";
    EXPECT_GT(best - bestWrong, 0.3) << "a different text matches as well: " << bestWrong;
    EXPECT_EQ(client.stop(), 0) << client.output();
    x.closeDisplay(display);
}

TEST(SampleProgram, TheSampleMapRunsOnADedicatedServer) {
    TempDir root;
    ASSERT_EQ(MakeBase(root.path() + "/base"), 0);
    RunningDozive server({"+set", "fs_basepath", root.path(), "+set", "dedicated", "1", "+set", "net_port",
                          std::to_string(FreeUdpPort()),
                          "+set", "vm_game", "0", "+map", "sample"},
                         root.path(), root.path());
    ASSERT_TRUE(server.started());
    EXPECT_TRUE(server.waitFor("TGM export=8 ", 30000)) << server.output();
    EXPECT_NE(server.output().find(" class=info_player_start model= linked=1"), std::string::npos) << server.output();
    EXPECT_EQ(server.stop(), 0) << server.output();
}

TEST(SampleProgram, MapSampleStartsAListenServerTheClientEnters) {
    if (!getenv("DISPLAY")) {
        GTEST_SKIP() << "no display";
    }
    TempDir root;
    ASSERT_EQ(MakeBase(root.path() + "/base"), 0);
    const ChildLeakCheckOff leakCheckOff;
    RunningDozive client({"+set", "fs_basepath", root.path(), "+set", "r_fullscreen", "0", "+set", "cl_motd", "0",
                          "+set", "sys_master", "127.0.0.1", "+set", "in_mouse", "0", "+set", "net_port",
                          std::to_string(FreeUdpPort()),
                          "+set", "vm_game", "0", "+set", "vm_cgame", "0", "+set", "cgt_quiet", "1", "+set",
                          "vid_xpos", "700", "+set", "vid_ypos", "20"},
                         root.path(), root.path());
    ASSERT_TRUE(client.started());
    ASSERT_TRUE(client.waitFor("UIT menu=1\n", 30000)) << client.output();
    const size_t mark = client.output().size();
    client.send("map sample\n");
    EXPECT_TRUE(client.waitFor("CGT map=sample models=2", 30000, mark)) << client.output().substr(mark);
    EXPECT_TRUE(client.waitFor("TGM export=7 client=0", 30000, mark)) << "the player's commands reach the game";
    // The program's own screenshot of the sample room: the lit stone walls
    // and the tiled floor, read back by an independent decoder. The suite
    // leaves it in the build folder (build/test/sample.png) for the README.
    const size_t shot = client.output().size();
    client.send("screenshot_TGA sample\n");
    EXPECT_TRUE(client.waitFor("Wrote screenshots/sample.tga", 30000, shot)) << client.output().substr(shot);
    EXPECT_EQ(client.stop(), 0) << client.output().substr(mark);
    const std::string tga = root.path() + "/data/zorv/base/screenshots/sample.tga";
    const std::string png = std::string(DOZIVE_TEST_BINARY_DIR) + "/sample.png";
    const std::string check = "/usr/bin/python3 -c \"import sys; from PIL import Image; "
                              "im = Image.open(sys.argv[1]).convert('RGB'); w, h = im.size; "
                              "wall = im.getpixel((w // 2, h // 4)); floor = im.getpixel((w // 2, h * 7 // 8)); "
                              "print(w, h, wall[2] > wall[0] + 20, sum(floor) > 120); im.save(sys.argv[2])\" '" +
                              tga + "' '" + png + "'";
    FILE *pipe = popen(check.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[128] = {};
    const bool read = fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    ASSERT_TRUE(read) << "the screenshot did not decode";
    EXPECT_STREQ(line, "640 480 True True\n") << "a blue stone wall above a lit floor";
}

}  // namespace
