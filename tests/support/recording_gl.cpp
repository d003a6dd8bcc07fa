#include "tests/support/recording_gl.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstring>
#include <map>

recordingGl_t recordingGl;

int recordingGl_t::count(const std::string &name) const {
    return int(std::count(calls.begin(), calls.end(), name));
}

namespace {

void Record(const char *name) {
    recordingGl.calls.emplace_back(name);
}

const GLubyte *Fake_glGetString(GLenum name) {
    Record("glGetString");
    const std::string *text = nullptr;
    switch (name) {
    case GL_VENDOR: text = &recordingGl.vendor; break;
    case GL_RENDERER: text = &recordingGl.renderer; break;
    case GL_VERSION: text = &recordingGl.version; break;
    case GL_EXTENSIONS: text = &recordingGl.extensions; break;
    default: return nullptr;
    }
    return reinterpret_cast<const GLubyte *>(text->c_str());
}

void Fake_glGetIntegerv(GLenum name, GLint *out) {
    Record("glGetIntegerv");
    if (name == GL_MAX_TEXTURE_SIZE) {
        *out = recordingGl.maxTextureSize;
    } else if (name == 0x84E2) {  // GL_MAX_ACTIVE_TEXTURES_ARB
        *out = recordingGl.textureUnits;
    } else {
        *out = 0;
    }
}

GLenum Fake_glGetError() {
    Record("glGetError");
    const GLenum error = recordingGl.nextError;
    recordingGl.nextError = 0;
    return error;
}

// Entry points whose arguments the tests do not look at: recorded by name.
#define FAKE(name, params) void Fake_##name params { Record(#name); }
FAKE(glClear, (GLbitfield))
FAKE(glClearColor, (GLclampf, GLclampf, GLclampf, GLclampf))
FAKE(glClearDepth, (GLclampd))
FAKE(glCullFace, (GLenum))
FAKE(glColor4f, (GLfloat, GLfloat, GLfloat, GLfloat))
FAKE(glTexEnvf, (GLenum, GLenum, GLfloat))
FAKE(glEnable, (GLenum))
FAKE(glDisable, (GLenum))
FAKE(glShadeModel, (GLenum))
FAKE(glDepthFunc, (GLenum))
FAKE(glEnableClientState, (GLenum))
FAKE(glPolygonMode, (GLenum, GLenum))
FAKE(glDepthMask, (GLboolean))
FAKE(glBlendFunc, (GLenum, GLenum))
FAKE(glViewport, (GLint, GLint, GLsizei, GLsizei))
FAKE(glBegin, (GLenum))
FAKE(glAccum, (GLenum, GLfloat))
FAKE(glActiveTextureARB, (GLenum))
FAKE(glClientActiveTextureARB, (GLenum))
FAKE(glMultiTexCoord2fARB, (GLenum, GLfloat, GLfloat))
FAKE(glLockArraysEXT, (GLint, GLsizei))
FAKE(glUnlockArraysEXT, ())
FAKE(glPointParameterfEXT, (GLenum, GLfloat))
FAKE(glPointParameterfvEXT, (GLenum, const GLfloat *))
#undef FAKE

int Fake_glXSwapIntervalMESA(unsigned) {
    ++recordingGl.swapIntervalCalls;
    return 0;
}

const std::map<std::string, void *> &Functions() {
#define ENTRY(name) {#name, reinterpret_cast<void *>(Fake_##name)}
    static const std::map<std::string, void *> table = {
        ENTRY(glGetString), ENTRY(glGetIntegerv), ENTRY(glGetError), ENTRY(glClear), ENTRY(glClearColor),
        ENTRY(glClearDepth), ENTRY(glCullFace), ENTRY(glColor4f), ENTRY(glTexEnvf), ENTRY(glEnable),
        ENTRY(glDisable), ENTRY(glShadeModel), ENTRY(glDepthFunc), ENTRY(glEnableClientState),
        ENTRY(glPolygonMode), ENTRY(glDepthMask), ENTRY(glBlendFunc), ENTRY(glViewport), ENTRY(glBegin),
        ENTRY(glAccum), ENTRY(glActiveTextureARB), ENTRY(glClientActiveTextureARB),
        ENTRY(glMultiTexCoord2fARB), ENTRY(glLockArraysEXT), ENTRY(glUnlockArraysEXT),
        ENTRY(glPointParameterfEXT), ENTRY(glPointParameterfvEXT), ENTRY(glXSwapIntervalMESA),
    };
#undef ENTRY
    return table;
}

void *Fake_glXGetProcAddressARB(const GLubyte *name) {
    return RecordingGl_Lookup(reinterpret_cast<const char *>(name));
}

}  // namespace

void *RecordingGl_Lookup(const char *name) {
    if (recordingGl.missing.count(name)) {
        return nullptr;
    }
    if (!strcmp(name, "glXGetProcAddressARB")) {
        return reinterpret_cast<void *>(Fake_glXGetProcAddressARB);
    }
    const auto &table = Functions();
    const auto found = table.find(name);
    return found == table.end() ? nullptr : found->second;
}
