// What the effects system uses of its host: the renderer's table, the
// client-game module (its exports, its shared buffer and its memory) and the
// skeletal bolt computation. The client installs these when the client-game
// module starts the system; tests install fakes. Every call is safe without
// an installed service: nothing is drawn, module calls answer 0 and the
// shared buffer reads zeros.
#pragma once

#include "core/mathlib.h"
#include "renderer/tr_public.h"
#include "world/cm_public.h"

#include <cstdint>

// The bolt matrix of a skeletal model: 3 x 4, column 3 the position and
// columns 0-2 the axis vectors. Non-zero when it could be computed.
using fxBoltMatrixFn_t = int32_t (*)(intptr_t modelList, int32_t modelIndex, int32_t boltIndex,
                                     float matrix[3][4], const vec3_t angles, const vec3_t position,
                                     int32_t time, intptr_t modelHandles, const vec3_t scale);

struct fxServices_t {
    const rendererExports_t *renderer;  // the client's copy of the renderer table
    // Runs a client-game export with one argument; 0 without a module.
    intptr_t (*callModule)(int32_t command, intptr_t argument);
    // The module's shared buffer (CG_SHARED_BUFFER_WORDS words), null when it has none.
    int32_t *(*sharedBuffer)();
    // Host pointer of `length` bytes at a module address: null for 0 or without
    // a module; a drop error when the bytes leave the module's memory.
    void *(*moduleMemory)(intptr_t address, int32_t length);
    fxBoltMatrixFn_t computeBoltMatrix;  // null while no skeletal system answers
};

void FX_SetServices(const fxServices_t &services);
const fxServices_t &FX_Services();

// The renderer slots the effects system uses, null while none is bound.
const rendererExports_t *FX_Renderer();

// Host pointer of a module record of `length` bytes (null for address 0).
void *FX_ModuleRecord(intptr_t address, int32_t length);

// The client-game exports the effects system calls. Each fills its result
// from the shared buffer right after the call; without a buffer the results
// are zero.
void FX_EntityPosition(int32_t entityNum, vec3_t out);  // export 10
// Exports 10, 11, 12, 14 and 13 in that order, then the bolt matrix: false
// when it cannot be computed. axis[i] is the matrix's column i.
bool FX_BoltOrientation(int32_t entityNum, int32_t modelIndex, int32_t boltIndex, int32_t time, vec3_t position,
                        vec3_t axis[3]);
void FX_NoticeEntityPlay(int32_t entityNum);  // export 15
int32_t FX_PointContents(const vec3_t point, int32_t skipNumber);  // export 9
// Export 16; a zero trace with fraction 1 and end = end without a module.
void FX_Trace(collisionTrace_t *trace, const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end,
              int32_t skipNumber, int32_t contentMask);
void FX_ShakeCamera(const vec3_t position, float intensity, int32_t radius, int32_t duration);  // export 21
