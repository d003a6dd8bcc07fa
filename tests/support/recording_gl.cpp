/*
 * Stands in for an OpenGL driver by handing out fake entry points that log their calls. The
 * binding layer asks RecordingGl_Lookup for each name and gets a function from a fixed table, or
 * null. A fake first calls Record, which checks the calling thread when that is switched on and
 * appends the name to recordingGl; some fakes then store arguments there or answer from values the
 * test has set. Context ownership and the count of wrong-thread calls live apart from recordingGl,
 * so its reset() leaves them as they are.
 */
#include "tests/support/recording_gl.h"

#include <GL/gl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <thread>

recordingGl_t recordingGl;

namespace {

std::atomic<bool> checkThreads;
// The default id stands for "no thread holds the context".
std::atomic<std::thread::id> contextOwner;
std::atomic<int> wrongThreadCalls;

}  // namespace

void RecordingGl_CheckThreads(bool on) {
    checkThreads = on;
    // Switching in either direction restarts the count, so read it before turning the check off.
    wrongThreadCalls = 0;
}

int RecordingGl_WrongThreadCalls() {
    return wrongThreadCalls;
}

bool RecordingGl_CurrentOnThisThread() {
    return contextOwner.load() == std::this_thread::get_id();
}

int recordingGl_t::count(const std::string &name) const {
    return int(std::count(calls.begin(), calls.end(), name));
}

namespace {

bool Record(const char *name) {
    // With the check off, a call is recorded from whatever thread makes it, even when no context
    // is current. With it on, false tells the fake to leave its own fields alone too.
    if (checkThreads && contextOwner.load() != std::this_thread::get_id()) {
        ++wrongThreadCalls;  // a call without the context: nothing else is touched
        return false;
    }
    recordingGl.calls.emplace_back(name);
    return true;
}

void Fake_glClear(GLbitfield mask) {
    if (Record("glClear")) {
        recordingGl.clearMasks.push_back(mask);
    }
}

void Fake_glBindTexture(GLenum, GLuint texture) {
    if (Record("glBindTexture")) {
        recordingGl.boundTextures.push_back(texture);
    }
}

// One context: releasing it affects only the thread that holds it, and
// taking it while another thread holds it is a fault, as with GLX.
int Fake_glXMakeCurrent(void *, unsigned long, void *context) {
    const std::thread::id self = std::this_thread::get_id();
    std::thread::id expected = self;
    if (!context) {
        // The exchange succeeds just when the caller is the owner. A release by another thread
        // changes nothing, yet still reports success.
        contextOwner.compare_exchange_strong(expected, std::thread::id());
        return 1;
    }
    expected = std::thread::id();
    // A free context passes to the caller. If the caller already holds it, the exchange fails but
    // loads the caller's own id into expected, so the call still succeeds. If another thread holds
    // it, expected becomes that thread's id and the call returns 0.
    if (!contextOwner.compare_exchange_strong(expected, self) && expected != self) {
        if (checkThreads) {
            ++wrongThreadCalls;
        }
        return 0;
    }
    return 1;
}

const GLubyte *Fake_glGetString(GLenum name) {
    // The result of Record is ignored because the caller needs an answer either way; on a wrong
    // thread the call is counted and the string is still returned.
    Record("glGetString");
    const std::string *text = nullptr;
    switch (name) {
    case GL_VENDOR: text = &recordingGl.vendor; break;
    case GL_RENDERER: text = &recordingGl.renderer; break;
    case GL_VERSION: text = &recordingGl.version; break;
    case GL_EXTENSIONS: text = &recordingGl.extensions; break;
    default: return nullptr;
    }
    // Points into recordingGl's own string, so the pointer is good until a test assigns that
    // string or calls reset().
    return reinterpret_cast<const GLubyte *>(text->c_str());
}

void Fake_glGetIntegerv(GLenum name, GLint *out) {
    // One integer is written whatever the name, and names not handled below read as 0, so the
    // caller's variable never stays unset.
    Record("glGetIntegerv");
    if (name == GL_CULL_FACE) {
        *out = recordingGl.cullFace ? 1 : 0;
    } else if (name == GL_MAX_TEXTURE_SIZE) {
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
    // Cleared once read, so code that loops until there is no error comes to an end after one
    // round.
    recordingGl.nextError = 0;
    return error;
}

void Fake_glDrawElements(GLenum, GLsizei count, GLenum, const GLvoid *) {
    if (Record("glDrawElements")) {
        recordingGl.drawnIndexCounts.push_back(count);
    }
}

void Fake_glArrayElement(GLint i) {
    if (Record("glArrayElement")) {
        recordingGl.arrayElements.push_back(i);
    }
}

void Fake_glEnable(GLenum cap) {
    if (Record("glEnable")) {
        // Enables and disables share one list in call order. GL_CULL_FACE, 0x0B44, is stored as it
        // is here and as 0x80000B44 by Fake_glDisable.
        recordingGl.stateFlags.push_back(cap);
        if (cap == GL_CULL_FACE) {
            recordingGl.cullFace = true;
        }
    }
}

void Fake_glDisable(GLenum cap) {
    if (Record("glDisable")) {
        recordingGl.stateFlags.push_back(cap | 0x80000000u);
        if (cap == GL_CULL_FACE) {
            recordingGl.cullFace = false;
        }
    }
}

void Fake_glVertexPointer(GLint, GLenum, GLsizei stride, const GLvoid *pointer) {
    if (Record("glVertexPointer")) {
        // Just the address is kept. The vertices are read when Fake_glDrawArrays runs, so the
        // array must still be alive then, and changes made in between are seen.
        recordingGl.vertexPointer = pointer;
        recordingGl.vertexStride = stride;
    }
}

void Fake_glColorPointer(GLint, GLenum type, GLsizei, const GLvoid *pointer) {
    if (Record("glColorPointer")) {
        recordingGl.colourPointer = pointer;
        recordingGl.colourType = type;
    }
}

void Fake_glDrawArrays(GLenum mode, GLint first, GLsizei count) {
    if (!Record("glDrawArrays")) {
        return;
    }
    recordingGl_t::drawnArrays_t drawn{mode, first, count, {}, {}};
    const auto *bytes = static_cast<const unsigned char *>(recordingGl.vertexPointer);
    // In OpenGL a stride of 0 means tightly packed, which for three floats is 12 bytes.
    const int stride = recordingGl.vertexStride ? recordingGl.vertexStride : 12;
    // A null pointer skips the loop and leaves xyz empty. With first 2, count 3 and stride 16,
    // vertices are read at byte offsets 32, 48 and 64.
    for (int i = first; bytes && i < first + count; ++i) {
        float v[3];
        // Copied by bytes, so the vertex data needs no float alignment.
        memcpy(v, bytes + size_t(i) * size_t(stride), sizeof(v));
        drawn.xyz.insert(drawn.xyz.end(), v, v + 3);
    }
    const auto *colours = static_cast<const unsigned char *>(recordingGl.colourPointer);
    if (colours && recordingGl.colourType == GL_UNSIGNED_BYTE) {
        // Takes colours as four packed bytes each, whatever stride was given: first 2 and count 3
        // copy bytes 8 to 19. Other colour types leave rgba empty.
        drawn.rgba.assign(colours + size_t(first) * 4, colours + size_t(first + count) * 4);
    }
    recordingGl.drawnArrays.push_back(std::move(drawn));
}

void Fake_glBegin(GLenum mode) {
    if (Record("glBegin")) {
        // Any other mode clears the flag, so vertices of lines or quads do not add to pointsDrawn.
        recordingGl.inPoints = mode == GL_POINTS;
    }
}

void Fake_glEnd() {
    if (Record("glEnd")) {
        recordingGl.inPoints = false;
    }
}

void Fake_glVertex3fv(const GLfloat *) {
    // Record stands first in the condition, so a vertex outside GL_POINTS is still logged by name
    // though it is not counted as a point.
    if (Record("glVertex3fv") && recordingGl.inPoints) {
        ++recordingGl.pointsDrawn;
    }
}

void Fake_glDepthRange(GLclampd nearValue, GLclampd farValue) {
    if (Record("glDepthRange")) {
        recordingGl.depthRange[0] = float(nearValue);
        recordingGl.depthRange[1] = float(farValue);
    }
}

// Entry points whose arguments the tests do not look at: recorded by name.
#define FAKE(name, params) void Fake_##name params { Record(#name); }
// These drop Record's result because they store nothing more; a call from the wrong thread is
// still counted there. A new fake also needs an ENTRY line in Functions(), or the lookup will not
// find it.
FAKE(glClearColor, (GLclampf, GLclampf, GLclampf, GLclampf))
FAKE(glClearDepth, (GLclampd))
FAKE(glCullFace, (GLenum))
FAKE(glColor4f, (GLfloat, GLfloat, GLfloat, GLfloat))
FAKE(glTexEnvf, (GLenum, GLenum, GLfloat))
FAKE(glShadeModel, (GLenum))
FAKE(glDepthFunc, (GLenum))
FAKE(glEnableClientState, (GLenum))
FAKE(glPolygonMode, (GLenum, GLenum))
FAKE(glDepthMask, (GLboolean))
FAKE(glBlendFunc, (GLenum, GLenum))
FAKE(glViewport, (GLint, GLint, GLsizei, GLsizei))
FAKE(glAccum, (GLenum, GLfloat))
FAKE(glActiveTextureARB, (GLenum))
FAKE(glClientActiveTextureARB, (GLenum))
FAKE(glMultiTexCoord2fARB, (GLenum, GLfloat, GLfloat))
FAKE(glLockArraysEXT, (GLint, GLsizei))
FAKE(glUnlockArraysEXT, ())
FAKE(glPointParameterfEXT, (GLenum, GLfloat))
FAKE(glPointParameterfvEXT, (GLenum, const GLfloat *))
FAKE(glTexImage2D, (GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const GLvoid *))
FAKE(glTexSubImage2D, (GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const GLvoid *))
FAKE(glTexParameterf, (GLenum, GLenum, GLfloat))
FAKE(glTexParameterfv, (GLenum, GLenum, const GLfloat *))
FAKE(glDeleteTextures, (GLsizei, const GLuint *))
FAKE(glMatrixMode, (GLenum))
FAKE(glLoadIdentity, ())
FAKE(glLoadMatrixf, (const GLfloat *))
FAKE(glOrtho, (GLdouble, GLdouble, GLdouble, GLdouble, GLdouble, GLdouble))
FAKE(glScissor, (GLint, GLint, GLsizei, GLsizei))
FAKE(glDrawBuffer, (GLenum))
FAKE(glFinish, ())
FAKE(glVertex2f, (GLfloat, GLfloat))
FAKE(glTexCoord2f, (GLfloat, GLfloat))
FAKE(glColor4ubv, (const GLubyte *))
FAKE(glColor4fv, (const GLfloat *))
FAKE(glColor3f, (GLfloat, GLfloat, GLfloat))
FAKE(glPushMatrix, ())
FAKE(glPopMatrix, ())
FAKE(glTranslatef, (GLfloat, GLfloat, GLfloat))
FAKE(glRotatef, (GLfloat, GLfloat, GLfloat, GLfloat))
FAKE(glReadPixels, (GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, GLvoid *))
FAKE(glAlphaFunc, (GLenum, GLclampf))
FAKE(glClipPlane, (GLenum, const GLdouble *))
FAKE(glVertex3f, (GLfloat, GLfloat, GLfloat))
FAKE(glTexCoord2fv, (const GLfloat *))
FAKE(glFogi, (GLenum, GLint))
FAKE(glFogf, (GLenum, GLfloat))
FAKE(glFogfv, (GLenum, const GLfloat *))
FAKE(glPolygonOffset, (GLfloat, GLfloat))
FAKE(glLineWidth, (GLfloat))
FAKE(glCallList, (GLuint))
FAKE(glTexCoordPointer, (GLint, GLenum, GLsizei, const GLvoid *))
FAKE(glDisableClientState, (GLenum))
FAKE(glStencilMask, (GLuint))
FAKE(glClearStencil, (GLint))
FAKE(glStencilFunc, (GLenum, GLint, GLuint))
FAKE(glStencilOp, (GLenum, GLenum, GLenum))
FAKE(glColor4ub, (GLubyte, GLubyte, GLubyte, GLubyte))
FAKE(glPointSize, (GLfloat))
FAKE(glFrustum, (GLdouble, GLdouble, GLdouble, GLdouble, GLdouble, GLdouble))
FAKE(glTexParameteri, (GLenum, GLenum, GLint))
#undef FAKE

int Fake_glXSwapIntervalMESA(unsigned) {
    // Goes around Record, so this call shows up in swapIntervalCalls but not in calls, and its
    // thread is not checked.
    ++recordingGl.swapIntervalCalls;
    return 0;
}

const std::map<std::string, void *> &Functions() {
#define ENTRY(name) {#name, reinterpret_cast<void *>(Fake_##name)}
    // Built on the first lookup and kept for the life of the process. ENTRY makes the key and the
    // function from one name, so the two cannot drift apart.
    static const std::map<std::string, void *> table = {
        ENTRY(glGetString), ENTRY(glGetIntegerv), ENTRY(glGetError), ENTRY(glClear), ENTRY(glClearColor),
        ENTRY(glClearDepth), ENTRY(glCullFace), ENTRY(glColor4f), ENTRY(glTexEnvf), ENTRY(glEnable),
        ENTRY(glDisable), ENTRY(glShadeModel), ENTRY(glDepthFunc), ENTRY(glEnableClientState),
        ENTRY(glPolygonMode), ENTRY(glDepthMask), ENTRY(glBlendFunc), ENTRY(glViewport), ENTRY(glBegin),
        ENTRY(glAccum), ENTRY(glActiveTextureARB), ENTRY(glClientActiveTextureARB),
        ENTRY(glMultiTexCoord2fARB), ENTRY(glLockArraysEXT), ENTRY(glUnlockArraysEXT),
        ENTRY(glPointParameterfEXT), ENTRY(glPointParameterfvEXT), ENTRY(glXSwapIntervalMESA),
        ENTRY(glXMakeCurrent), ENTRY(glBindTexture), ENTRY(glTexImage2D), ENTRY(glTexSubImage2D),
        ENTRY(glTexParameterf), ENTRY(glTexParameterfv), ENTRY(glDeleteTextures), ENTRY(glMatrixMode), ENTRY(glLoadIdentity), ENTRY(glLoadMatrixf), ENTRY(glOrtho),
        ENTRY(glScissor), ENTRY(glDrawBuffer), ENTRY(glFinish), ENTRY(glVertex2f), ENTRY(glTexCoord2f),
        ENTRY(glEnd), ENTRY(glColor4ubv), ENTRY(glColor4fv), ENTRY(glColor3f), ENTRY(glPushMatrix),
        ENTRY(glPopMatrix), ENTRY(glTranslatef), ENTRY(glRotatef), ENTRY(glReadPixels), ENTRY(glAlphaFunc),
        ENTRY(glClipPlane), ENTRY(glDrawElements), ENTRY(glVertexPointer), ENTRY(glTexCoordPointer),
        ENTRY(glColorPointer), ENTRY(glDisableClientState), ENTRY(glStencilMask), ENTRY(glClearStencil),
        ENTRY(glStencilFunc), ENTRY(glStencilOp), ENTRY(glArrayElement), ENTRY(glVertex3f),
        ENTRY(glVertex3fv), ENTRY(glTexCoord2fv), ENTRY(glFogi), ENTRY(glFogf), ENTRY(glFogfv),
        ENTRY(glDepthRange), ENTRY(glPolygonOffset), ENTRY(glLineWidth), ENTRY(glCallList),
        ENTRY(glDrawArrays), ENTRY(glColor4ub), ENTRY(glPointSize), ENTRY(glFrustum), ENTRY(glTexParameteri),
    };
#undef ENTRY
    return table;
}

void *Fake_glXGetProcAddressARB(const GLubyte *name) {
    // Uses the same lookup as the binding layer, so a name listed in missing is refused by this
    // route as well.
    return RecordingGl_Lookup(reinterpret_cast<const char *>(name));
}

}  // namespace

void *RecordingGl_Lookup(const char *name) {
    // Tested before anything else, so a test can withhold any name, even glXGetProcAddressARB. The
    // set is read at each lookup, but a pointer handed out earlier keeps working; fill it before
    // the driver is bound.
    if (recordingGl.missing.count(name)) {
        return nullptr;
    }
    if (!strcmp(name, "glXGetProcAddressARB")) {
        return reinterpret_cast<void *>(Fake_glXGetProcAddressARB);
    }
    const auto &table = Functions();
    const auto found = table.find(name);
    // An unknown name gives null, as a symbol lookup in a real library would, so the binding layer
    // sees it as not exported.
    return found == table.end() ? nullptr : found->second;
}
