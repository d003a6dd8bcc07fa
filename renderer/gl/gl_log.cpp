// The GL call log: while it is on, every active pointer of the binding table
// points at a wrapper that writes one line per call into "gl.log" under
// fs_basepath and then calls the driver. The log is a debugging aid: lines are
// not flushed one by one.
//
// [SECTION] switch
// [SECTION] name tables
// [SECTION] wrappers
#include "renderer/gl/gl_binding.h"

#include "core/cvar.h"
#include "renderer/tr_local.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// The wrappers write through this pointer without testing it, so it has to be set before `dgl` is
// pointed at them.
FILE *logFile;
// Only zero or non-zero matters here. The value is stored when a log opens and does not count
// down; the countdown lives in the r_logFile variable itself.
int32_t logSwitch;  // the last non-zero request; 0 while off

// Declared ahead because the switch copies the table, while its definition must come after every
// wrapper, at the end.
extern const dglTable_t loggingTable;

// Ends a logging run: clears the switch, closes the file with its closing line and puts the
// driver's own pointers back.
void DGL_LogOff() {
    logSwitch = 0;
    // The file may be gone already, as DGL_CloseLogFile closes it and leaves the switch on.
    if (logFile) {
        fprintf(logFile, "*** CLOSING LOG ***\n");
        fclose(logFile);
        logFile = nullptr;
    }
    // DGL_Unload clears `dgl` but leaves the old addresses in `dglDriver`. Copying them without a
    // loaded driver would bring back pointers into a closed library.
    if (DGL_Loaded()) {
        dgl = dglDriver;
    }
}

}  // namespace

// [SECTION] switch

void DGL_SetCallLogging(int32_t request) {
    // With a log running, each call is one frame end and takes one off r_logFile. A request of 2
    // opens the log; the next call stores 1 and goes on, and the one after stores 0 and closes it.
    // A request of 0 closes it at once.
    if (logSwitch) {
        if (request) {
            char text[32];
            snprintf(text, sizeof(text), "%d", request - 1);
            consoleVar_t *var = ri.Cvar_SetForced("r_logFile", text);
            // A variable that could not be set counts as finished, so the log is closed rather
            // than left running without a countdown.
            if (var && var->integer != 0) {
                return;
            }
        }
        DGL_LogOff();
        return;
    }
    if (!request) {
        return;
    }
    char basePath[1024];
    ri.Cvar_CopyTextOf("fs_basepath", basePath, sizeof(basePath));
    // The base path has at most 1023 characters; with "/gl.log" and the terminator that makes 1031
    // bytes, so the path is not cut.
    char path[1100];
    snprintf(path, sizeof(path), "%s/gl.log", basePath);
    // Without a file the wrappers have nowhere to write: the log stays off.
    FILE *f = fopen(path, "w");
    // The switch is still 0 here, so the next call with a non-zero request tries to open the file
    // again. A successful open has emptied any earlier log.
    if (!f) {
        R_Printf(PRINT_WARNING, "GL call log: couldn't open %s\n", path);
        return;
    }
    logFile = f;
    logSwitch = request;
    const time_t now = time(nullptr);
    char date[32];
    struct tm local;
    localtime_r(&now, &local);
    strftime(date, sizeof(date), "%a %b %d %H:%M:%S %Y", &local);
    fprintf(logFile, "%s\n\n", date);
    // Without a driver the wrappers would have nothing valid to forward to, so `dgl` stays as it
    // is. DGL_Load marks the driver loaded and fills `dglDriver` before it calls in here.
    if (DGL_Loaded()) {
        dgl = loggingTable;
    }
}

bool DGL_LogFileOpen() {
    return logFile != nullptr;
}

void DGL_CloseLogFile() {
    if (logFile) {
        fclose(logFile);
        logFile = nullptr;
    }
}

// The text goes through "%s", so percent signs in it are written as they stand.
void GLimp_WriteLogComment(const char *text) {
    if (logFile) {
        fprintf(logFile, "%s", text);
    }
}

// [SECTION] name tables

namespace {

struct glName_t {
    GLenum value;
    const char *name;
};

// The "0x%x" texts of unnamed primitives and capabilities share static
// buffers, as the log lines are written at once.
char primitiveBuffer[16];
char capabilityBuffer[16];

// Searches the table in order and returns its constant text. For a value not found, `unknown` wins
// when given; otherwise the number is formatted into the buffer, so the buffer may be null only
// together with a non-null `unknown`. GL_FOG as a capability gives "0xb60"; the longest such text
// needs 11 bytes.
const char *DGL_LookupName(const glName_t *names, size_t count, GLenum value, const char *unknown,
                           char *buffer, size_t bufferSize) {
    for (size_t i = 0; i < count; ++i) {
        if (names[i].value == value) {
            return names[i].name;
        }
    }
    if (unknown) {
        return unknown;
    }
    snprintf(buffer, bufferSize, "0x%x", value);
    return buffer;
}

// The # operator takes the argument as spelled, before macro expansion, so the text is "GL_LINES"
// and not its number.
#define NAMED(x) {x, #x}
const glName_t primitiveNames[] = {
    NAMED(GL_POINTS), NAMED(GL_LINES), NAMED(GL_LINE_LOOP), NAMED(GL_LINE_STRIP), NAMED(GL_TRIANGLES),
    NAMED(GL_TRIANGLE_STRIP), NAMED(GL_TRIANGLE_FAN), NAMED(GL_QUADS), NAMED(GL_QUAD_STRIP), NAMED(GL_POLYGON),
};
// Each kind of argument has a table of its own because GL reuses small values: 0 is GL_ZERO here
// but GL_POINTS among the primitives.
const glName_t blendNames[] = {
    NAMED(GL_ZERO), NAMED(GL_ONE), NAMED(GL_SRC_ALPHA), NAMED(GL_ONE_MINUS_SRC_ALPHA), NAMED(GL_DST_ALPHA),
    NAMED(GL_DST_COLOR), NAMED(GL_ONE_MINUS_DST_COLOR),
};
// Serves both glEnable/glDisable and the client-state calls, hence the array names among the
// capabilities.
const glName_t capabilityNames[] = {
    NAMED(GL_CULL_FACE), NAMED(GL_DEPTH_TEST), NAMED(GL_STENCIL_TEST), NAMED(GL_ALPHA_TEST), NAMED(GL_BLEND),
    NAMED(GL_TEXTURE_2D), NAMED(GL_CLIP_PLANE0), NAMED(GL_VERTEX_ARRAY), NAMED(GL_COLOR_ARRAY),
    NAMED(GL_TEXTURE_COORD_ARRAY),
};
const glName_t typeNames[] = {
    NAMED(GL_BYTE), NAMED(GL_UNSIGNED_BYTE), NAMED(GL_SHORT), NAMED(GL_UNSIGNED_SHORT), NAMED(GL_INT),
    NAMED(GL_UNSIGNED_INT), NAMED(GL_FLOAT), NAMED(GL_DOUBLE),
};
const glName_t comparisonNames[] = {
    NAMED(GL_NEVER), NAMED(GL_LESS), NAMED(GL_EQUAL), NAMED(GL_LEQUAL), NAMED(GL_GREATER), NAMED(GL_NOTEQUAL),
    NAMED(GL_GEQUAL), NAMED(GL_ALWAYS),
};
#undef NAMED

// Takes the entry count from the array's type, so a table can grow without a count to keep in
// step.
template <size_t N>
const char *Named(const glName_t (&names)[N], GLenum value, const char *unknown, char *buffer, size_t size) {
    return DGL_LookupName(names, N, value, unknown, buffer, size);
}

const char *CapabilityName(GLenum cap) {
    return Named(capabilityNames, cap, nullptr, capabilityBuffer, sizeof(capabilityBuffer));
}
// The null buffer is never written, since the fixed text answers for every type outside the table.
const char *TypeName(GLenum type) {
    return Named(typeNames, type, "!!! UNKNOWN !!!", nullptr, 0);
}

}  // namespace

// The text for an unnamed mode sits in a static buffer and lasts only until the next unnamed mode
// is looked up.
const char *DGL_PrimitiveName(GLenum mode) {
    return Named(primitiveNames, mode, nullptr, primitiveBuffer, sizeof(primitiveBuffer));
}

// [SECTION] wrappers

namespace {

// The 306 plain wrappers write the bare name.
#define DGL_ENTRY(ret, name, params, args)                                                                   \
    ret log_##name params {                                                                                  \
        fprintf(logFile, "%s\n", #name);                                                                     \
        return dglDriver.name args;                                                                          \
    }
// These entries get only a declaration here; their bodies are written by hand below and must match
// the listed signatures.
#define DGL_ENTRY_ARGS(ret, name, params, args) ret log_##name params;
#include "renderer/gl/gl_entry_points.h"
#undef DGL_ENTRY
#undef DGL_ENTRY_ARGS

// The 30 that show their arguments.
void log_glAlphaFunc(GLenum func, GLclampf ref) {
    fprintf(logFile, "glAlphaFunc( 0x%x, %f )\n", func, double(ref));
    dglDriver.glAlphaFunc(func, ref);
}
void log_glBegin(GLenum mode) {
    fprintf(logFile, "glBegin( %s )\n", DGL_PrimitiveName(mode));
    dglDriver.glBegin(mode);
}
void log_glBindTexture(GLenum target, GLuint texture) {
    fprintf(logFile, "glBindTexture( 0x%x, %u )\n", target, texture);
    dglDriver.glBindTexture(target, texture);
}
// Both factors can be unnamed in one line, so each has its own buffer: GL_SRC_COLOR with
// GL_ONE_MINUS_SRC_COLOR logs "0x300, 0x301". One shared buffer would show the same text twice.
void log_glBlendFunc(GLenum sfactor, GLenum dfactor) {
    char source[16];
    char destination[16];
    fprintf(logFile, "glBlendFunc( %s, %s )\n", Named(blendNames, sfactor, nullptr, source, sizeof(source)),
            Named(blendNames, dfactor, nullptr, destination, sizeof(destination)));
    dglDriver.glBlendFunc(sfactor, dfactor);
}
void log_glCallList(GLuint list) {
    fprintf(logFile, "glCallList( %u )\n", list);
    dglDriver.glCallList(list);
}
// Builds one line in pieces: colour and depth together give "glClear( 0x4100 = GL_COLOR_BUFFER_BIT
// GL_DEPTH_BUFFER_BIT )". Bits other than these four show only in the hex value.
void log_glClear(GLbitfield mask) {
    fprintf(logFile, "glClear( 0x%x = ", mask);
    if (mask & GL_COLOR_BUFFER_BIT) {
        fprintf(logFile, "GL_COLOR_BUFFER_BIT ");
    }
    if (mask & GL_DEPTH_BUFFER_BIT) {
        fprintf(logFile, "GL_DEPTH_BUFFER_BIT ");
    }
    if (mask & GL_STENCIL_BUFFER_BIT) {
        fprintf(logFile, "GL_STENCIL_BUFFER_BIT ");
    }
    if (mask & GL_ACCUM_BUFFER_BIT) {
        fprintf(logFile, "GL_ACCUM_BUFFER_BIT ");
    }
    fprintf(logFile, ")\n");
    dglDriver.glClear(mask);
}
void log_glClearDepth(GLclampd depth) {
    fprintf(logFile, "glClearDepth( %f )\n", depth);
    dglDriver.glClearDepth(depth);
}
void log_glClearStencil(GLint s) {
    fprintf(logFile, "glClearStencil( %d )\n", s);
    dglDriver.glClearStencil(s);
}
void log_glColor4f(GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha) {
    fprintf(logFile, "glColor4f( %f,%f,%f,%f )\n", double(red), double(green), double(blue), double(alpha));
    dglDriver.glColor4f(red, green, blue, alpha);
}
// Reads four floats through the pointer before the driver does, so `v` must be valid for all four.
void log_glColor4fv(const GLfloat *v) {
    fprintf(logFile, "glColor4fv( %f,%f,%f,%f )\n", double(v[0]), double(v[1]), double(v[2]), double(v[3]));
    dglDriver.glColor4fv(v);
}
// The log shows "MEM" in place of the pointer; the driver gets the real one.
void log_glColorPointer(GLint size, GLenum type, GLsizei stride, const GLvoid *ptr) {
    fprintf(logFile, "glColorPointer( %d, %s, %d, MEM )\n", size, TypeName(type), stride);
    dglDriver.glColorPointer(size, type, stride, ptr);
}
void log_glCullFace(GLenum mode) {
    fprintf(logFile, "glCullFace( %s )\n", mode == GL_FRONT ? "GL_FRONT" : "GL_BACK");
    dglDriver.glCullFace(mode);
}
void log_glDepthFunc(GLenum func) {
    fprintf(logFile, "glDepthFunc( %s )\n", Named(comparisonNames, func, "!!! UNKNOWN !!!", nullptr, 0));
    dglDriver.glDepthFunc(func);
}
// GLboolean is a whole byte, so a value such as 2 can arrive. The log marks it, and the driver
// still receives it unchanged.
void log_glDepthMask(GLboolean flag) {
    const uint8_t value = uint8_t(flag);
    fprintf(logFile, "glDepthMask( %s )\n",
            value == 0 ? "GL_FALSE" : value == 1 ? "GL_TRUE" : "OUT OF RANGE FOR BOOLEAN");
    dglDriver.glDepthMask(flag);
}
void log_glDepthRange(GLclampd near_val, GLclampd far_val) {
    fprintf(logFile, "glDepthRange( %f, %f )\n", near_val, far_val);
    dglDriver.glDepthRange(near_val, far_val);
}
void log_glDisable(GLenum cap) {
    fprintf(logFile, "glDisable( %s )\n", CapabilityName(cap));
    dglDriver.glDisable(cap);
}
void log_glDisableClientState(GLenum cap) {
    fprintf(logFile, "glDisableClientState( %s )\n", CapabilityName(cap));
    dglDriver.glDisableClientState(cap);
}
// Two lookups can share this line because only the primitive name may need a buffer; the type name
// is always constant text.
void log_glDrawElements(GLenum mode, GLsizei count, GLenum type, const GLvoid *indices) {
    fprintf(logFile, "glDrawElements( %s, %d, %s, MEM )\n", DGL_PrimitiveName(mode), count, TypeName(type));
    dglDriver.glDrawElements(mode, count, type, indices);
}
void log_glEnable(GLenum cap) {
    fprintf(logFile, "glEnable( %s )\n", CapabilityName(cap));
    dglDriver.glEnable(cap);
}
void log_glEnableClientState(GLenum cap) {
    fprintf(logFile, "glEnableClientState( %s )\n", CapabilityName(cap));
    dglDriver.glEnableClientState(cap);
}
void log_glHint(GLenum target, GLenum mode) {
    fprintf(logFile, "glHint( 0x%x, 0x%x )\n", target, mode);
    dglDriver.glHint(target, mode);
}
void log_glPolygonMode(GLenum face, GLenum mode) {
    fprintf(logFile, "glPolygonMode( 0x%x, 0x%x )\n", face, mode);
    dglDriver.glPolygonMode(face, mode);
}
void log_glScissor(GLint x, GLint y, GLsizei width, GLsizei height) {
    fprintf(logFile, "glScissor( %d, %d, %d, %d )\n", x, y, width, height);
    dglDriver.glScissor(x, y, width, height);
}
void log_glTexCoordPointer(GLint size, GLenum type, GLsizei stride, const GLvoid *ptr) {
    fprintf(logFile, "glTexCoordPointer( %d, %s, %d, MEM )\n", size, TypeName(type), stride);
    dglDriver.glTexCoordPointer(size, type, stride, ptr);
}
// Enum values passed as floats appear in decimal: GL_MODULATE logs as 8448.000000 here and as
// 0x2100 through glTexEnvi.
void log_glTexEnvf(GLenum target, GLenum pname, GLfloat param) {
    fprintf(logFile, "glTexEnvf( 0x%x, 0x%x, %f )\n", target, pname, double(param));
    dglDriver.glTexEnvf(target, pname, param);
}
void log_glTexEnvi(GLenum target, GLenum pname, GLint param) {
    fprintf(logFile, "glTexEnvi( 0x%x, 0x%x, 0x%x )\n", target, pname, param);
    dglDriver.glTexEnvi(target, pname, param);
}
void log_glTexParameterf(GLenum target, GLenum pname, GLfloat param) {
    fprintf(logFile, "glTexParameterf( 0x%x, 0x%x, %f )\n", target, pname, double(param));
    dglDriver.glTexParameterf(target, pname, param);
}
void log_glTexParameteri(GLenum target, GLenum pname, GLint param) {
    fprintf(logFile, "glTexParameteri( 0x%x, 0x%x, 0x%x )\n", target, pname, param);
    dglDriver.glTexParameteri(target, pname, param);
}
void log_glVertexPointer(GLint size, GLenum type, GLsizei stride, const GLvoid *ptr) {
    fprintf(logFile, "glVertexPointer( %d, %s, %d, MEM )\n", size, TypeName(type), stride);
    dglDriver.glVertexPointer(size, type, stride, ptr);
}
void log_glViewport(GLint x, GLint y, GLsizei width, GLsizei height) {
    fprintf(logFile, "glViewport( %d, %d, %d, %d )\n", x, y, width, height);
    dglDriver.glViewport(x, y, width, height);
}

// Built from the same entry list as dglTable_t, so each wrapper lands in the slot of its own entry
// point and the compiler checks its signature. Turning the log on copies the whole table into
// `dgl`.
const dglTable_t loggingTable = {
#define DGL_ENTRY(ret, name, params, args) log_##name,
#include "renderer/gl/gl_entry_points.h"
#undef DGL_ENTRY
};

}  // namespace
