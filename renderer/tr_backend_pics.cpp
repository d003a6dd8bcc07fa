// The back end's built-in images and picture shaders: what the 2D commands,
// raw frames and vision overlays draw with until the image and shader
// registries take these names over ("*default", "*white", "*dlight",
// "*tempimage0", the 16 scratch images; the shaders "<default>" and "*white").
#include "core/str.h"
#include "renderer/tr_local.h"
#include "renderer/shader/tr_shader.h"

#include <cstring>

namespace {

constexpr int BUILTIN_IMAGES = 4 + MAX_VIDEO_HANDLES;
constexpr GLuint FIRST_TEXNUM = 1024;

rbImage_t images[BUILTIN_IMAGES];  // default, white, dlight, tempimage0, scratch 0..15
rbShader_t shaders[2];             // "<default>", "*white"
bool started;
// The registry's shaders as the back end sees them (R_RegistryPictureShader).
rbShader_t registryShaders[MAX_SHADERS];
rbImage_t registryImages[MAX_SHADERS];
const renderShader_t *registrySources[MAX_SHADERS];
uint32_t registrySourcesGeneration;  // the registry generation the sources belong to

void R_NameImage(rbImage_t *image, const char *name, GLuint texnum) {
    *image = rbImage_t{};
    Util_strncpyz(image->name, name, int(sizeof(image->name)));
    image->texnum = texnum;
}

void R_NameShader(int32_t handle, const char *name, rbImage_t *image, uint32_t stateBits) {
    rbShader_t &s = shaders[handle];
    s = rbShader_t{};
    Util_strncpyz(s.name, name, int(sizeof(s.name)));
    s.index = handle;
    s.image = image;
    s.stateBits = stateBits;
}

}  // namespace

void R_ClearBuiltinImages() {
    started = false;
    memset(registrySources, 0, sizeof(registrySources));
    for (rbImage_t &image : images) {
        image = rbImage_t{};
    }
}

void R_StartBuiltinImages() {
    memset(registrySources, 0, sizeof(registrySources));
    GLuint texnum = FIRST_TEXNUM;
    R_NameImage(&images[0], "*default", texnum++);
    R_NameImage(&images[1], "*white", texnum++);
    R_NameImage(&images[2], "*dlight", texnum++);
    R_NameImage(&images[3], "*tempimage0", texnum++);
    for (int i = 0; i < MAX_VIDEO_HANDLES; ++i) {
        char name[32];
        snprintf(name, sizeof(name), "*scratch%i", i);
        R_NameImage(&images[4 + i], name, texnum++);
    }
    started = true;

    // "*default": grey with a white border; "*white": every texel white;
    // "*dlight": a soft white spot.
    uint8_t pixels[16][16][4];
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const bool border = x == 0 || y == 0 || x == 15 || y == 15;
            memset(pixels[y][x], border ? 255 : 32, 3);
            pixels[y][x][3] = 255;
        }
    }
    R_UploadImagePixels(&images[0], &pixels[0][0][0], 16, 16, true, false, GL_RGBA8);
    memset(pixels, 255, sizeof(pixels));
    R_UploadImagePixels(&images[1], &pixels[0][0][0], 16, 16, true, false, GL_RGBA8);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const float dx = float(x) - 7.5f, dy = float(y) - 7.5f;
            const float d = 1.0f - (dx * dx + dy * dy) / 64.0f;
            memset(pixels[y][x], d > 0 ? int(d * 255) : 0, 4);
        }
    }
    R_UploadImagePixels(&images[2], &pixels[0][0][0], 16, 16, false, false, GL_RGBA8);

    R_NameShader(0, "<default>", &images[0], GLS_DEPTHMASK_TRUE);
    R_NameShader(1, "*white", &images[1], GLS_2D);
    glState.currentTextures[0] = glState.currentTextures[1] = 0;
}

void R_UploadImagePixels(rbImage_t *image, const uint8_t *rgba, int32_t width, int32_t height, bool repeat,
                         bool nearest, GLint internalFormat) {
    GL_Bind(image);
    image->width = image->uploadWidth = width;
    image->height = image->uploadHeight = height;
    dgl.glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    const GLfloat filter = nearest ? GL_NEAREST : GL_LINEAR;
    dgl.glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    dgl.glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    const GLfloat wrap = repeat ? GL_REPEAT : GL_CLAMP;
    dgl.glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    dgl.glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
}

namespace {

// The back end's view of the registry's shaders: the first stage's image and
// state of each record, filled when a command first names it (the render
// thread may be reading it afterwards, so a filled entry is not written again
// until the registry puts another record at its handle). A registry started
// over may put a new record at an old one's address, so the entries are only
// trusted within the generation they were filled in.

rbShader_t *R_RegistryPictureShader(int32_t handle) {
    if (registrySourcesGeneration != R_ShaderRegistryGeneration()) {
        memset(registrySources, 0, sizeof(registrySources));
        registrySourcesGeneration = R_ShaderRegistryGeneration();
    }
    const renderShader_t *shader = R_GetShaderByHandle(handle);
    const int32_t index = shader->index;
    rbShader_t &picture = registryShaders[index];
    if (registrySources[index] == shader) {
        return &picture;
    }
    registrySources[index] = shader;
    rbImage_t &image = registryImages[index];
    const stageRecord_t *stage = shader->stages[0];
    const textureImage_t *source = stage ? stage->bundle[0].image[0] : nullptr;
    picture = rbShader_t{};
    Util_strncpyz(picture.name, shader->name, int(sizeof(picture.name)));
    picture.index = index;
    picture.stateBits = stage ? stage->stateBits : GLS_2D;
    image = rbImage_t{};
    if (source) {
        Util_strncpyz(image.name, source->name, int(sizeof(image.name)));
        image.texnum = GLuint(source->glTextureNumber);
        image.width = source->width;
        image.height = source->height;
        image.uploadWidth = source->storedWidth;
        image.uploadHeight = source->storedHeight;
        picture.image = &image;
    }
    return &picture;
}

}  // namespace

rbShader_t *R_GetPictureShader(int32_t handle) {
    if (!started) {
        return nullptr;
    }
    if (R_ShaderCount()) {
        return R_RegistryPictureShader(handle);
    }
    if (handle < 0 || handle >= int32_t(sizeof(shaders) / sizeof(shaders[0]))) {
        R_Printf(PRINT_DEVELOPER, "R_GetShaderByHandle: out of range hShader '%d'\n", handle);
        return &shaders[0];
    }
    return &shaders[handle];
}

int32_t R_FindPictureShader(const char *name) {
    if (R_ShaderCount()) {
        return RE_RegisterShaderNoMipmaps(name);
    }
    for (const rbShader_t &s : shaders) {
        if (started && !Util_CompareNoCase(s.name, name)) {
            return s.index;
        }
    }
    return 0;
}

rbImage_t *R_DefaultImage() {
    return started ? &images[0] : nullptr;
}

rbImage_t *R_WhiteImage() {
    return started ? &images[1] : nullptr;
}

rbImage_t *R_DynamicLightImage() {
    return started ? &images[2] : nullptr;
}

rbImage_t *R_TempImage0() {
    return started ? &images[3] : nullptr;
}

rbImage_t *R_ScratchImage(int32_t index) {
    if (!started || index < 0 || index >= MAX_VIDEO_HANDLES) {
        return nullptr;
    }
    return &images[4 + index];
}
