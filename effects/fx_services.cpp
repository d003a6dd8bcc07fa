// The client-game module's side of the effects system: the exports it calls
// and the words of the shared buffer each exchange uses.
#include "effects/fx_services.h"

#include "modules/cgame_shared.h"

#include <cstring>

namespace {

// Carries the effects system's requests to the client-game module and the renderer through one
// installed table of function pointers. An exchange writes its arguments into fixed words of the
// module's shared buffer, runs an export through Call and copies the answer back out of that
// buffer. The exports share those words, so an answer has to be taken before the next call is
// made. Until a table is installed its pointers are null, and the helpers test them before use.
fxServices_t fxServices{};

int32_t *Buffer() {
    return fxServices.sharedBuffer ? fxServices.sharedBuffer() : nullptr;
}

intptr_t Call(int32_t command, intptr_t argument = 0) {
    return fxServices.callModule ? fxServices.callModule(command, argument) : 0;
}

void PutVector(int32_t *buffer, int word, const vec3_t v) {
    memcpy(buffer + word, v, sizeof(vec3_t));
}

void GetVector(const int32_t *buffer, int word, vec3_t out) {
    if (buffer) {
        memcpy(out, buffer + word, sizeof(vec3_t));
    } else {
        Util_VectorClear(out);
    }
}

// Exports 10, 11 and 12 leave a vector in words 1-3 of an entity named in word 0.
void EntityVector(int32_t command, int32_t entityNum, vec3_t out) {
    // The entity number must be in the buffer before the export runs, because Call passes it only
    // the default argument 0.
    if (int32_t *buffer = Buffer()) {
        buffer[CG_SHARED_ENTITY] = entityNum;
    }
    Call(command);
    // The buffer is asked for again instead of keeping the earlier pointer across the module call.
    GetVector(Buffer(), CG_SHARED_VECTOR, out);
}

}  // namespace

void FX_SetServices(const fxServices_t &services) {
    fxServices = services;
}

const fxServices_t &FX_Services() {
    return fxServices;
}

const rendererExports_t *FX_Renderer() {
    return fxServices.renderer;
}

void *FX_ModuleRecord(intptr_t address, int32_t length) {
    if (!address || !fxServices.moduleMemory) {
        return nullptr;
    }
    return fxServices.moduleMemory(address, length);
}

void FX_EntityPosition(int32_t entityNum, vec3_t out) {
    EntityVector(CG_GET_ORIGIN, entityNum, out);
}

bool FX_BoltOrientation(int32_t entityNum, int32_t modelIndex, int32_t boltIndex, int32_t time, vec3_t position,
                        vec3_t axis[3]) {
    vec3_t origin, angles, scale;
    // All three answers arrive in the same words, so each is copied to its own local before the
    // next export runs.
    EntityVector(CG_GET_ORIGIN, entityNum, origin);
    EntityVector(CG_GET_ANGLES, entityNum, angles);
    EntityVector(CG_GET_MODEL_SCALE, entityNum, scale);
    // These two exports take the entity as their argument and answer through the return value, not
    // through the buffer.
    const intptr_t handles = Call(CG_GET_MODEL_HANDLES, entityNum);
    const intptr_t modelList = Call(CG_GET_MODEL_LIST, entityNum);
    if (!fxServices.computeBoltMatrix) {
        return false;
    }
    float matrix[3][4] = {};
    if (!fxServices.computeBoltMatrix(modelList, modelIndex, boltIndex, matrix, angles, origin, time, handles,
                                      scale)) {
        return false;
    }
    // Rows are world components and columns are vectors: axis[1][2] comes from matrix[2][1] and
    // position[2] from matrix[2][3]. On the false returns above, position and axis are left
    // unwritten.
    for (int k = 0; k < 3; ++k) {
        position[k] = matrix[k][3];
        for (int i = 0; i < 3; ++i) {
            axis[i][k] = matrix[k][i];
        }
    }
    return true;
}

void FX_NoticeEntityPlay(int32_t entityNum) {
    Call(CG_NOTICE_ENTITY_PLAY, entityNum);
}

int32_t FX_PointContents(const vec3_t point, int32_t skipNumber) {
    int32_t *buffer = Buffer();
    if (!buffer) {
        return 0;
    }
    PutVector(buffer, CG_SHARED_POINT, point);
    buffer[CG_SHARED_POINT_SKIP] = skipNumber;
    return int32_t(Call(CG_POINT_CONTENTS));
}

void FX_Trace(collisionTrace_t *trace, const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end,
              int32_t skipNumber, int32_t contentMask) {
    // The result is copied as raw words, so a change in the size of the struct has to stop the
    // build.
    static_assert(sizeof(collisionTrace_t) == 14 * 4, "the trace fills words 0-13");
    // The defaults are filled in first, so that both exits without a buffer leave a complete
    // result.
    memset(trace, 0, sizeof *trace);
    trace->fraction = 1.0f;
    Util_VectorAssign(end, trace->endPos);
    int32_t *buffer = Buffer();
    if (!buffer) {
        return;
    }
    PutVector(buffer, CG_SHARED_TRACE_START, start);
    PutVector(buffer, CG_SHARED_TRACE_MINS, mins);
    PutVector(buffer, CG_SHARED_TRACE_MAXS, maxs);
    PutVector(buffer, CG_SHARED_TRACE_END, end);
    buffer[CG_SHARED_TRACE_SKIP] = skipNumber;
    buffer[CG_SHARED_TRACE_MASK] = contentMask;
    Call(CG_TRACE);
    if ((buffer = Buffer()) != nullptr) {
        memcpy(trace, buffer + CG_SHARED_TRACE_RESULT, sizeof *trace);
    }
}

void FX_ShakeCamera(const vec3_t position, float intensity, int32_t radius, int32_t duration) {
    int32_t *buffer = Buffer();
    if (!buffer) {
        return;
    }
    PutVector(buffer, CG_SHARED_SHAKE_POSITION, position);
    // The bits of the float are copied, since an assignment to the integer word would convert it:
    // 0.5 would arrive as 0.
    memcpy(buffer + CG_SHARED_SHAKE_INTENSITY, &intensity, sizeof intensity);
    buffer[CG_SHARED_SHAKE_RADIUS] = radius;
    buffer[CG_SHARED_SHAKE_DURATION] = duration;
    Call(CG_CAMERA_SHAKE);
}
