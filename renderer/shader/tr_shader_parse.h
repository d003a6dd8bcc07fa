// The ".shader" script language: a definition is a name and a braced block
// of general keywords and braced stages. The reader fills only the registry's
// scratch records (scratchShader, scratchStages); FinishShader makes the
// permanent record. Problems with a keyword are warnings that leave the rest
// going; a "failure" ends the definition, and the registry then marks the
// shader default.
#pragma once

#include "renderer/shader/tr_shader.h"

#include <cstdint>

// The braced block of a definition at the cursor (its name already read):
// true when it parsed and has a stage, is a sky or is a fog volume.
bool R_ParseShaderText(const char **text);

// "(" count numbers ")"; false after a warning when an element or a
// parenthesis is missing.
bool R_ParseVector(const char **text, int count, float *out);
// Function name, base, amplitude, phase, frequency; a missing one warns and
// leaves the rest as they were.
void R_ParseWaveParams(const char **text, waveParams_t *wave);
// GF_SIN for an unknown name, after a warning.
int32_t R_WaveFuncByName(const char *name);
// The blend factor bits of a state word; GL_ONE after a warning for an unknown name.
uint32_t R_SrcBlendBitsByName(const char *name);
uint32_t R_DstBlendBitsByName(const char *name);
// 0 (no test) after a warning for an unknown name.
uint32_t R_AlphaTestBitsByName(const char *name);
// One texture modifier from a "tcMod" line (the rest of the line, joined).
void R_ParseTexCoordMod(const char *line, stageRecord_t *stage);
// One vertex deformation; at most three per shader.
void R_ParseDeform(const char **text);
void R_ParseSort(const char **text);
// The surface-sprite block of a stage from a "surfaceSprites" line.
void R_ParseSurfaceSprites(const char *line, stageRecord_t *stage);
// One "ss..." option of the surface-sprite block.
void R_ParseSurfaceSpriteOption(const char *keyword, const char *line, stageRecord_t *stage);
// An 8-bit PNG data image for hit locations (".png" added without an
// extension); the pixels are a zone block the caller frees. False for names
// shorter than 5 or longer than 63 characters and for files that do not load.
bool R_LoadHitLocationImage(const char *name, uint8_t **data, int32_t *width, int32_t *height);

// The 32 surface material names, index 0..31.
extern const char *const shaderMaterialNames[32];
