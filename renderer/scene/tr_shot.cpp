// Screenshots and level shots: "screenshot" writes JPEG files (quality 95),
// "screenshot_TGA" uncompressed TGA files, both numbered
// (screenshots/shotNNNN) or named by their one argument; "levelshot" as the
// argument writes the map's 256 x 256 thumbnail instead.
//
// Refused: a shot name holding "..", '/', '\' or ':' (it would leave the
// screenshots folder or name a drive), or one too long for a game path.
// Every read-back packs rows with alignment 1, so a width such as 1366,
// whose RGB rows are not a multiple of four bytes, fills its buffer exactly.
//
// [SECTION] paths
// [SECTION] writers
// [SECTION] commands
#include "renderer/scene/tr_scene.h"

#include "renderer/image/tr_image.h"
#include "renderer/image/tr_image_load.h"
#include "renderer/scene/tr_scene_world.h"
#include "core/cvar.h"
#include "core/mathlib.h"
#include "core/print.h"
#include "core/str.h"
#include "renderer/tr_local.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The next number each format tries; -1 until the first numbered shot.
int32_t jpegCounter = -1;
int32_t tgaCounter = -1;

constexpr int32_t LEVELSHOT_SIZE = 256;
constexpr int32_t TGA_HEADER_SIZE = 18;
const char *const noFileMessage = "ScreenShot: Couldn't create a file\n";

// [SECTION] paths

bool R_ShotNameRefused(const char *name) {
    return strstr(name, "..") || strchr(name, '/') || strchr(name, '\\') || strchr(name, ':');
}

// The first free number from the counter up to last; false when every one is taken.
bool R_NextShotPath(int32_t &counter, int32_t last, const char *extension, char *path, int size) {
    if (counter == -1) {
        counter = 0;
    }
    int32_t n = counter;
    for (; n <= last; ++n) {
        R_ScreenshotPath(path, size, n, extension);
        if (!ri.FS_DiskFileExists(path)) {
            break;
        }
    }
    if (n > last) {
        return false;
    }
    counter = n + 1;
    return true;
}

// The readback of a rectangle: bottom row first, rows packed without padding.
// A shot runs between frames and reads the buffer frames are drawn into, which
// still holds the last finished frame.
void R_ReadPixels(int32_t x, int32_t y, int32_t width, int32_t height, GLenum format, uint8_t *out) {
    dgl.glFinish();
    dgl.glReadBuffer(Util_CompareNoCase(r_drawBuffer->text, "GL_FRONT") ? GL_BACK : GL_FRONT);
    dgl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    dgl.glReadPixels(x, y, width, height, format, GL_UNSIGNED_BYTE, out);
}

// With overbright bits on hardware gamma the screen shows the pixels through
// the gamma table; the file should show the same.
void R_GammaForFile(uint8_t *bytes, int64_t count) {
    if (tr.overbrightBits > 0 && glConfig.hardwareGamma) {
        R_ApplyGammaToBuffer(bytes, int32_t(count));
    }
}

void R_TgaHeader(uint8_t *header, int32_t width, int32_t height) {
    memset(header, 0, TGA_HEADER_SIZE);
    header[2] = 2;
    header[12] = uint8_t(width & 255);
    header[13] = uint8_t(width >> 8);
    header[14] = uint8_t(height & 255);
    header[15] = uint8_t(height >> 8);
    header[16] = 24;
}

}  // namespace

void R_ScreenshotPath(char *out, int size, int32_t number, const char *extension) {
    if (number < 0 || number > 9999) {
        snprintf(out, size_t(size), "screenshots/shot9999%s", extension);
        return;
    }
    snprintf(out, size_t(size), "screenshots/shot%i%i%i%i%s", number / 1000, (number / 100) % 10, (number / 10) % 10,
             number % 10, extension);
}

void R_ResetScreenshotCounters() {
    jpegCounter = -1;
    tgaCounter = -1;
}

// [SECTION] writers

void R_WriteScreenshotTGA(int32_t x, int32_t y, int32_t width, int32_t height, const char *path) {
    const int64_t pixelBytes = int64_t(width) * height * 3;
    if (width <= 0 || height <= 0 || pixelBytes > 0x7FFFFFFF - TGA_HEADER_SIZE) {
        return;
    }
    const int32_t length = int32_t(TGA_HEADER_SIZE + pixelBytes);
    uint8_t *buffer = static_cast<uint8_t *>(ri.Hunk_AllocateTempMemory(length));
    R_TgaHeader(buffer, width, height);
    uint8_t *pixels = buffer + TGA_HEADER_SIZE;
    R_ReadPixels(x, y, width, height, GL_RGB, pixels);
    for (int64_t i = 0; i < pixelBytes; i += 3) {
        const uint8_t red = pixels[i];
        pixels[i] = pixels[i + 2];
        pixels[i + 2] = red;
    }
    R_GammaForFile(pixels, pixelBytes);
    ri.FS_WriteFile(path, buffer, length);
    ri.Hunk_FreeTempMemory(buffer);
}

void R_WriteScreenshotJPEG(int32_t x, int32_t y, int32_t width, int32_t height, const char *path) {
    if (width <= 0 || height <= 0) {
        return;
    }
    std::vector<uint8_t> buffer(size_t(width) * size_t(height) * 4);
    R_ReadPixels(x, y, width, height, GL_RGBA, buffer.data());
    R_GammaForFile(buffer.data(), int64_t(buffer.size()));
    // The one-byte write makes the path and the file before the encoder fills it.
    ri.FS_WriteFile(path, buffer.data(), 1);
    R_SaveJpegFile(path, 95, width, height, buffer.data());
}

void R_WriteLevelShot() {
    const char *baseName = R_WorldBaseName();
    if (!baseName) {
        return;
    }
    char path[MAX_QPATH];
    snprintf(path, sizeof(path), "levelshots/%s.tga", baseName);
    const int32_t width = glConfig.videoWidth;
    const int32_t height = glConfig.videoHeight;
    if (width <= 0 || height <= 0) {
        return;
    }
    R_WaitRenderThread();
    std::vector<uint8_t> source(size_t(width) * size_t(height) * 3);
    R_ReadPixels(0, 0, width, height, GL_RGB, source.data());

    // The screen as 1024 x 768 virtual units: each thumbnail pixel averages
    // a 4 x 3 block of them.
    std::vector<uint8_t> file(TGA_HEADER_SIZE + LEVELSHOT_SIZE * LEVELSHOT_SIZE * 3);
    R_TgaHeader(file.data(), LEVELSHOT_SIZE, LEVELSHOT_SIZE);
    uint8_t *out = file.data() + TGA_HEADER_SIZE;
    for (int32_t y = 0; y < LEVELSHOT_SIZE; ++y) {
        for (int32_t x = 0; x < LEVELSHOT_SIZE; ++x) {
            int32_t sum[3] = {0, 0, 0};
            for (int32_t k = 0; k < 3; ++k) {
                const int32_t row = (3 * y + k) * height / 768;
                for (int32_t m = 0; m < 4; ++m) {
                    const int32_t column = (4 * x + m) * width / 1024;
                    const uint8_t *p = source.data() + (size_t(row) * size_t(width) + size_t(column)) * 3;
                    for (int c = 0; c < 3; ++c) {
                        sum[c] += p[c];
                    }
                }
            }
            uint8_t *d = out + (size_t(y) * LEVELSHOT_SIZE + size_t(x)) * 3;
            d[0] = uint8_t(sum[2] / 12);
            d[1] = uint8_t(sum[1] / 12);
            d[2] = uint8_t(sum[0] / 12);
        }
    }
    R_GammaForFile(out, LEVELSHOT_SIZE * LEVELSHOT_SIZE * 3);
    ri.FS_WriteFile(path, file.data(), int(file.size()));
    R_Printf(PRINT_ALL, "Wrote %s\n", path);
}

// [SECTION] commands

namespace {

void R_ScreenshotCommand(bool jpeg) {
    if (!R_Registered()) {
        return;
    }
    const int32_t argc = ri.Cmd_ArgCount();
    const char *arg1 = argc > 1 ? ri.Cmd_Arg(1) : "";
    if (!strcmp(arg1, "levelshot")) {
        R_WriteLevelShot();
        return;
    }
    const bool silent = !strcmp(arg1, "silent");
    const char *extension = jpeg ? ".jpg" : ".tga";
    char path[MAX_QPATH];
    if (argc == 2 && !silent) {
        const int written = snprintf(path, sizeof(path), "screenshots/%s%s", arg1, extension);
        if (R_ShotNameRefused(arg1) || written < 0 || written >= int(sizeof(path))) {
            R_Printf(PRINT_ALL, "%s", noFileMessage);
            return;
        }
    } else if (!R_NextShotPath(jpeg ? jpegCounter : tgaCounter, jpeg ? 9999 : 9998, extension, path,
                               sizeof(path))) {
        R_Printf(PRINT_ALL, "%s", noFileMessage);
        return;
    }
    R_WaitRenderThread();
    if (jpeg) {
        R_WriteScreenshotJPEG(0, 0, glConfig.videoWidth, glConfig.videoHeight, path);
    } else {
        R_WriteScreenshotTGA(0, 0, glConfig.videoWidth, glConfig.videoHeight, path);
    }
    if (!silent) {
        R_Printf(PRINT_ALL, "Wrote %s\n", path);
    }
}

}  // namespace

void R_JpegScreenshot_f() {
    R_ScreenshotCommand(true);
}

void R_TgaScreenshot_f() {
    R_ScreenshotCommand(false);
}
