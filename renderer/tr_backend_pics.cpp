// The back end's view of pictures: the registry's built-in images, the
// picture shaders the 2D commands carry, and the two stand-in shaders used
// while no shader registry exists ("<default>" and "*white").
#include "core/str.h"
#include "renderer/image/tr_image.h"
#include "renderer/shader/tr_shader.h"
#include "renderer/tr_local.h"

#include <cstring>

namespace {

rbShader_t shaders[2];  // "<default>", "*white"
bool started;
// The registry's shaders as the back end sees them (R_RegistryPictureShader).
rbShader_t registryShaders[MAX_SHADERS];
const renderShader_t *registrySources[MAX_SHADERS];
// The shader and image registry generations the sources belong to.
uint32_t registrySourcesGeneration;
uint32_t registryImagesGeneration;

void R_NameShader(int32_t handle, const char *name, textureImage_t *image, uint32_t stateBits) {
    rbShader_t &s = shaders[handle];
    s = rbShader_t{};
    Util_strncpyz(s.name, name, int(sizeof(s.name)));
    s.index = handle;
    s.image = image;
    s.stateBits = stateBits;
}

}  // namespace

void R_ClearPictureShaders() {
    started = false;
    memset(registrySources, 0, sizeof(registrySources));
}

void R_StartPictureShaders() {
    memset(registrySources, 0, sizeof(registrySources));
    R_NameShader(0, "<default>", trImages.defaultImage, GLS_DEPTHMASK_TRUE);
    R_NameShader(1, "*white", trImages.whiteImage, GLS_2D);
    started = true;
}

void R_UploadImagePixels(textureImage_t *image, const uint8_t *rgba, int32_t width, int32_t height, bool repeat,
                         bool nearest, GLint internalFormat) {
    GL_Bind(image);
    image->storedWidth = width;
    image->storedHeight = height;
    image->internalFormat = internalFormat;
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
// over may put a new record at an old one's address, and a deleted image may
// leave a record's stage pointing at nothing, so the entries are only
// trusted within the generations they were filled in.

rbShader_t *R_RegistryPictureShader(int32_t handle) {
    if (registrySourcesGeneration != R_ShaderRegistryGeneration() ||
        registryImagesGeneration != R_ImageRegistryGeneration()) {
        memset(registrySources, 0, sizeof(registrySources));
        registrySourcesGeneration = R_ShaderRegistryGeneration();
        registryImagesGeneration = R_ImageRegistryGeneration();
    }
    const renderShader_t *shader = R_GetShaderByHandle(handle);
    const int32_t index = shader->index;
    rbShader_t &picture = registryShaders[index];
    if (registrySources[index] == shader) {
        return &picture;
    }
    registrySources[index] = shader;
    const stageRecord_t *stage = shader->stages[0];
    picture = rbShader_t{};
    Util_strncpyz(picture.name, shader->name, int(sizeof(picture.name)));
    picture.index = index;
    picture.stateBits = stage ? stage->stateBits : GLS_2D;
    picture.image = stage ? stage->bundle[0].image[0] : nullptr;
    return &picture;
}

}  // namespace

rbShader_t *R_GetPictureShader(int32_t handle) {
    if (R_ShaderCount()) {
        return R_RegistryPictureShader(handle);
    }
    if (!started) {
        return nullptr;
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

textureImage_t *R_DefaultImage() {
    return trImages.defaultImage;
}

textureImage_t *R_WhiteImage() {
    return trImages.whiteImage;
}

textureImage_t *R_DynamicLightImage() {
    return trImages.dlightImage;
}

textureImage_t *R_TempImage0() {
    return trImages.tempImages[0];
}

textureImage_t *R_ScratchImage(int32_t index) {
    if (index < 0 || index >= NUM_SCRATCH_IMAGES) {
        return nullptr;
    }
    return trImages.scratchImages[index];
}
