/*
 * The scene records the game modules and the effects system hand the
 * renderer: render entities, mini entities, the view of a scene and the
 * vertexes of polygons. Modules pass pointers to them through system calls,
 * so the byte layouts below are fixed (little-endian, int = int32, float =
 * IEEE single); the asserts pin every offset the host reads.
 *
 * The model-list field of a render entity is a 32-bit handle of the skeletal
 * model-list table, never a host address; 0 is none, and an unknown value
 * acts as none.
 */
#ifndef DOZIVE_RENDER_SHARED_H
#define DOZIVE_RENDER_SHARED_H

#include <stddef.h>
#include <stdint.h>

/* Render entity kinds (reType). */
enum {
    RT_MODEL = 0,
    RT_NOT_DRAWABLE = 1, /* a drop error when it reaches the view */
    RT_SPRITE = 2,
    RT_ORIENTED_QUAD = 3,
    RT_BEAM = 4,
    RT_ELECTRICITY = 5,
    RT_PORTALSURFACE = 6, /* no surface of its own: marks a portal's camera */
    RT_LINE = 7,
    RT_ORIENTEDLINE = 8,
    RT_CYLINDER = 9,
    RT_ENT_CHAIN = 10, /* opens a group of mini entities */
    RT_MAX_REF_ENTITY_TYPE = 11
};

/* renderFlags bits. */
enum {
    RF_MINLIGHT = 0x1,          /* never darker than a floor of ambient light */
    RF_THIRD_PERSON = 0x2,      /* drawn only in portal and mirror views */
    RF_FIRST_PERSON = 0x4,      /* not drawn in portal and mirror views */
    RF_DEPTHHACK = 0x8,         /* depth range 0..0.3 */
    RF_LIGHTING_ORIGIN = 0x80,  /* lit at lightOrigin instead of origin */
    RF_SHADOW_PLANE = 0x100,    /* casts a projected shadow */
    RF_WRAP_FRAMES = 0x200,     /* frame numbers wrap around the model's count */
    RF_FORKED = 0x1000,         /* electric bolt: branches */
    RF_TAPERED = 0x2000,        /* electric bolt: tapers toward its end */
    RF_GROW = 0x4000,           /* electric bolt: grows over time */
    RF_NO_FOG = 0x8000          /* skeletal models draw without fog */
};

/* sceneView_t flags. */
enum {
    RDF_NOWORLDMODEL = 1, /* the scene does not draw the world */
    RDF_NOTERRAIN = 2,    /* the back end skips terrain surfaces */
    RDF_HYPERSPACE = 4
};

#define SCENE_AREA_BYTES 32
#define SCENE_TEXT_LINES 8
#define SCENE_TEXT_LENGTH 32

typedef struct miniRefEntity_s {
    int32_t reType;
    int32_t renderFlags;
    int32_t modelHandle;
    float axis[3][3];       /* forward, left, up; an electric bolt keeps other values in row 0 */
    int32_t scaledAxes;     /* the axes carry scale */
    float origin[3];
    float secondOrigin[3];  /* the far end of beams, lines and bolts */
    int32_t overrideShader; /* shader for the whole entity, 0 none */
    uint8_t colourRGBA[4];
    float texCoordShift[2];
    float radius;
    float rotation;         /* degrees */
    float surfaceTime;      /* subtracted from the scene time for this entity's shaders */
    int32_t frame;
} miniRefEntity_t;

typedef struct renderEntity_s {
    /* the same 108 bytes as a miniRefEntity_t */
    int32_t reType;
    int32_t renderFlags;
    int32_t modelHandle;
    float axis[3][3];
    int32_t scaledAxes;
    float origin[3];
    float secondOrigin[3];
    int32_t overrideShader;
    uint8_t colourRGBA[4];
    float texCoordShift[2];
    float radius;
    float rotation;
    float surfaceTime;
    int32_t frame;
    /* full entities only */
    float lightOrigin[3];
    float shadowHeight;
    int32_t previousFrame;
    float previousWeight;   /* 0 = current frame, 1 = previous */
    int32_t skinIndex;
    int32_t overrideSkin;   /* skin handle, 0 none */
    int32_t groupFirst;     /* RT_ENT_CHAIN: set by the renderer in its own copy */
    int32_t groupCount;
    float lineWidth;        /* RT_ORIENTEDLINE: the full width */
    uint8_t unused[24];
    float angles[3];        /* skeletal models */
    float modelScale[3];    /* skeletal models; 0 counts as 1 */
    uint32_t modelListHandle;
} renderEntity_t;

typedef struct sceneView_s {
    int32_t x, y, width, height; /* pixels, y from the top */
    float fovX, fovY;            /* degrees */
    float viewOrigin[3];
    float viewAxis[3][3];
    int32_t time;                /* milliseconds */
    int32_t flags;               /* RDF_* */
    uint8_t areaMask[SCENE_AREA_BYTES];
    char text[SCENE_TEXT_LINES][SCENE_TEXT_LENGTH]; /* not NUL-terminated when full */
} sceneView_t;

typedef struct polyVertex_s {
    float xyz[3];
    float st[2];
    uint8_t modulate[4];
} polyVertex_t;

/* One fragment of a mark projected onto the world: a run of points in the
 * caller's point buffer. */
typedef struct markFragment_s {
    int32_t firstPoint;
    int32_t numPoints;
} markFragment_t;

#ifdef __cplusplus
#define DZ_RENDER_ASSERT(c, m) static_assert(c, m)
#else
#define DZ_RENDER_ASSERT(c, m) _Static_assert(c, m)
#endif

DZ_RENDER_ASSERT(sizeof(miniRefEntity_t) == 108, "miniRefEntity_t is part of the module interface");
DZ_RENDER_ASSERT(offsetof(miniRefEntity_t, renderFlags) == 4, "renderFlags");
DZ_RENDER_ASSERT(offsetof(miniRefEntity_t, modelHandle) == 8, "modelHandle");
DZ_RENDER_ASSERT(offsetof(miniRefEntity_t, axis) == 12, "axis");
DZ_RENDER_ASSERT(offsetof(miniRefEntity_t, scaledAxes) == 48, "scaledAxes");
DZ_RENDER_ASSERT(offsetof(miniRefEntity_t, origin) == 52, "origin");
DZ_RENDER_ASSERT(offsetof(miniRefEntity_t, secondOrigin) == 64, "secondOrigin");
DZ_RENDER_ASSERT(offsetof(miniRefEntity_t, overrideShader) == 76, "overrideShader");
DZ_RENDER_ASSERT(offsetof(miniRefEntity_t, colourRGBA) == 80, "colourRGBA");
DZ_RENDER_ASSERT(offsetof(miniRefEntity_t, texCoordShift) == 84, "texCoordShift");
DZ_RENDER_ASSERT(offsetof(miniRefEntity_t, radius) == 92, "radius");
DZ_RENDER_ASSERT(offsetof(miniRefEntity_t, rotation) == 96, "rotation");
DZ_RENDER_ASSERT(offsetof(miniRefEntity_t, surfaceTime) == 100, "surfaceTime");
DZ_RENDER_ASSERT(offsetof(miniRefEntity_t, frame) == 104, "frame");

DZ_RENDER_ASSERT(sizeof(renderEntity_t) == 204, "renderEntity_t is part of the module interface");
DZ_RENDER_ASSERT(offsetof(renderEntity_t, renderFlags) == 4, "renderFlags");
DZ_RENDER_ASSERT(offsetof(renderEntity_t, modelHandle) == 8, "modelHandle");
DZ_RENDER_ASSERT(offsetof(renderEntity_t, axis) == 12, "axis");
DZ_RENDER_ASSERT(offsetof(renderEntity_t, scaledAxes) == 48, "scaledAxes");
DZ_RENDER_ASSERT(offsetof(renderEntity_t, origin) == 52, "origin");
DZ_RENDER_ASSERT(offsetof(renderEntity_t, secondOrigin) == 64, "secondOrigin");
DZ_RENDER_ASSERT(offsetof(renderEntity_t, overrideShader) == 76, "overrideShader");
DZ_RENDER_ASSERT(offsetof(renderEntity_t, colourRGBA) == 80, "colourRGBA");
DZ_RENDER_ASSERT(offsetof(renderEntity_t, texCoordShift) == 84, "texCoordShift");
DZ_RENDER_ASSERT(offsetof(renderEntity_t, radius) == 92, "radius");
DZ_RENDER_ASSERT(offsetof(renderEntity_t, rotation) == 96, "rotation");
DZ_RENDER_ASSERT(offsetof(renderEntity_t, surfaceTime) == 100, "surfaceTime");
DZ_RENDER_ASSERT(offsetof(renderEntity_t, frame) == 104, "frame");
DZ_RENDER_ASSERT(offsetof(renderEntity_t, lightOrigin) == 108, "lightOrigin");
DZ_RENDER_ASSERT(offsetof(renderEntity_t, shadowHeight) == 120, "shadowHeight");
DZ_RENDER_ASSERT(offsetof(renderEntity_t, previousFrame) == 124, "previousFrame");
DZ_RENDER_ASSERT(offsetof(renderEntity_t, previousWeight) == 128, "previousWeight");
DZ_RENDER_ASSERT(offsetof(renderEntity_t, skinIndex) == 132, "skinIndex");
DZ_RENDER_ASSERT(offsetof(renderEntity_t, overrideSkin) == 136, "overrideSkin");
DZ_RENDER_ASSERT(offsetof(renderEntity_t, groupFirst) == 140, "groupFirst");
DZ_RENDER_ASSERT(offsetof(renderEntity_t, groupCount) == 144, "groupCount");
DZ_RENDER_ASSERT(offsetof(renderEntity_t, lineWidth) == 148, "lineWidth");
DZ_RENDER_ASSERT(offsetof(renderEntity_t, unused) == 152, "unused");
DZ_RENDER_ASSERT(offsetof(renderEntity_t, angles) == 176, "angles");
DZ_RENDER_ASSERT(offsetof(renderEntity_t, modelScale) == 188, "modelScale");
DZ_RENDER_ASSERT(offsetof(renderEntity_t, modelListHandle) == 200, "modelListHandle");

DZ_RENDER_ASSERT(sizeof(sceneView_t) == 368, "sceneView_t is part of the module interface");
DZ_RENDER_ASSERT(offsetof(sceneView_t, fovX) == 16, "fovX");
DZ_RENDER_ASSERT(offsetof(sceneView_t, viewOrigin) == 24, "viewOrigin");
DZ_RENDER_ASSERT(offsetof(sceneView_t, viewAxis) == 36, "viewAxis");
DZ_RENDER_ASSERT(offsetof(sceneView_t, time) == 72, "time");
DZ_RENDER_ASSERT(offsetof(sceneView_t, flags) == 76, "flags");
DZ_RENDER_ASSERT(offsetof(sceneView_t, areaMask) == 80, "areaMask");
DZ_RENDER_ASSERT(offsetof(sceneView_t, text) == 112, "text");

DZ_RENDER_ASSERT(sizeof(polyVertex_t) == 24, "polyVertex_t is part of the module interface");
DZ_RENDER_ASSERT(offsetof(polyVertex_t, st) == 12, "st");
DZ_RENDER_ASSERT(offsetof(polyVertex_t, modulate) == 20, "modulate");

DZ_RENDER_ASSERT(sizeof(markFragment_t) == 8, "markFragment_t is part of the module interface");

#undef DZ_RENDER_ASSERT

#endif
