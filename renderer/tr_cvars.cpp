// The renderer's configuration surface: its 127 cvars, the three range
// checks, its 13 commands, the video-mode table, and the handlers of the
// commands that belong to no other part ("modelist", "gfxinfo", the fog
// commands).
//
// [SECTION] cvars
// [SECTION] commands
// [SECTION] video modes
// [SECTION] gfxinfo
// [SECTION] fog commands
#include "core/cvar.h"
#include "core/mathlib.h"
#include "renderer/image/tr_image.h"
#include "renderer/model/tr_model.h"
#include "renderer/tr_local.h"
#include "renderer/scene/tr_weather.h"
#include "renderer/shader/tr_shader.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

// [SECTION] cvars

consoleVar_t *r_glDriver, *r_allowExtensions, *r_ext_gamma_control, *r_ext_multitexture,
    *r_ext_compiled_vertex_array, *r_ext_texture_env_add, *r_ext_texture_filter_anisotropic, *r_picmip,
    *r_texturebits, *r_texturebitslm, *r_colorbits, *r_stereo, *r_stencilbits, *r_depthbits, *r_overBrightBits,
    *r_ignorehwgamma, *r_mode, *r_fullscreen, *r_customwidth, *r_customheight, *r_customaspect, *r_vertexLight,
    *r_smp, *r_displayRefresh, *r_znear, *r_ignoreGLErrors, *r_finish, *r_textureMode, *r_swapInterval,
    *r_primitives, *r_verbose, *r_logFile, *r_drawBuffer, *r_maxpolys, *r_maxpolyverts;
// Read by the scene, view, lighting, decal and flare code.
consoleVar_t *r_fullbright, *r_flares, *r_dynamiclight, *r_markcount, *r_ambientScale, *r_directedScale,
    *r_debuglight, *r_portalOnly, *r_flareSize, *r_flareFade, *r_norefresh, *r_drawentities, *r_nocull,
    *r_debugSurface, *r_noportals;
// These pointers, like the other slots above, start out null and are set only when
// R_RegisterCvarsAndCommands stores what Cvar_Get returned. Code that reads one before that call
// would dereference null.
consoleVar_t *r_measureOverdraw, *r_gamma, *r_showSmp, *r_skipBackEnd, *r_speeds, *r_clear, *r_showImages,
    *r_showlimits, *r_nobind, *r_fastsky, *r_tf_cinematic;

namespace {

// Short names that keep the flags column of the table below narrow. The values are bits, so a row
// joins them with |, and a row with 0 has no flags. RANGE goes with the last two columns: the rows
// that carry it give a minimum and a maximum there, and the rows without it leave both at 0.
constexpr int32_t A = CVAR_ARCHIVE, L = CVAR_LATCH, C = CVAR_CHEAT, T = CVAR_TEMP, R = CVAR_ROM,
                  RANGE = CVAR_RANGE;

}  // namespace

// In registration order. The three range checks run after the rows named in
// R_RegisterCvarsAndCommands.
const rendererCvar_t rendererCvars[RENDERER_CVAR_COUNT] = {
    {&r_glDriver, "r_glDriver", "opengl32", A | L, 0, 0},
    {&r_allowExtensions, "r_allowExtensions", "1", A | L, 0, 0},
    {&r_ext_gamma_control, "r_ext_gamma_control", "1", A | L, 0, 0},
    {&r_ext_multitexture, "r_ext_multitexture", "1", A | L, 0, 0},
    {&r_ext_compiled_vertex_array, "r_ext_compiled_vertex_array", "1", A | L, 0, 0},
    {&r_ext_texture_env_add, "r_ext_texture_env_add", "1", A | L, 0, 0},
    {&r_ext_texture_filter_anisotropic, "r_ext_texture_filter_anisotropic", "1", A, 0, 0},
    {nullptr, "r_maxTextureSize", "0", A | L, 0, 0},
    {nullptr, "r_force_compressed_textures", "1", A | L, 0, 0},
    {nullptr, "r_ext_compressed_textures", "1", A | L, 0, 0},
    {nullptr, "r_tf_solid_compressed", "GL_COMPRESSED_RGBA_DXT5", A | L, 0, 0},
    {nullptr, "r_tf_alpha_compressed", "GL_COMPRESSED_RGBA_DXT5", A | L, 0, 0},
    {nullptr, "r_tf_solid_uncompressed", "GL_RGB8", A | L, 0, 0},
    {nullptr, "r_tf_alpha_uncompressed", "GL_RGBA8", A | L, 0, 0},
    {nullptr, "r_tf_lightmap", "GL_RGB8", A | L, 0, 0},
    {&r_tf_cinematic, "r_tf_cinematic", "GL_RGB8", A | L, 0, 0},
    {&r_picmip, "r_picmip", "2", A | L | RANGE, 0, 4},
    {nullptr, "r_roundImagesDown", "1", A | L, 0, 0},
    {nullptr, "r_colorMipLevels", "0", L, 0, 0},
    {nullptr, "r_detailtextures", "0", A | L, 0, 0},
    {&r_texturebits, "r_texturebits", "0", A | L, 0, 0},
    {&r_texturebitslm, "r_texturebitslm", "0", A | L, 0, 0},
    {&r_colorbits, "r_colorbits", "0", A | L, 0, 0},
    {&r_stereo, "r_stereo", "0", A | L, 0, 0},
    {&r_stencilbits, "r_stencilbits", "8", A | L, 0, 0},
    {&r_depthbits, "r_depthbits", "0", A | L, 0, 0},
    {&r_overBrightBits, "r_overBrightBits", "0", A | L | RANGE, 0, 1},
    {&r_ignorehwgamma, "r_ignorehwgamma", "0", A | L, 0, 0},
    {&r_mode, "r_mode", "3", A | L | RANGE, -1, 10},
    {&r_fullscreen, "r_fullscreen", "1", A | L, 0, 0},
    {&r_customwidth, "r_customwidth", "1600", A | L, 0, 0},
    {&r_customheight, "r_customheight", "1024", A | L, 0, 0},
    {&r_customaspect, "r_customaspect", "1", A | L, 0, 0},
    {nullptr, "r_simpleMipMaps", "1", A | L, 0, 0},
    {&r_vertexLight, "r_vertexLight", "0", A | L | C, 0, 0},
    {nullptr, "r_uifullscreen", "0", 0, 0, 0},
    {nullptr, "r_subdivisions", "4", A | L, 0, 0},
    {&r_smp, "r_smp", "0", R, 0, 0},
    {&r_displayRefresh, "r_displayRefresh", "0", L, 0, 0},
    {&r_fullbright, "r_fullbright", "0", L | C, 0, 0},
    {nullptr, "r_mapOverBrightBits", "1", L | RANGE, 0, 1},
    {nullptr, "r_intensity", "1", L | RANGE, 0, 1},
    {nullptr, "r_singleShader", "0", L | C, 0, 0},
    {nullptr, "r_lodCurveError", "250", A | C, 0, 0},
    {nullptr, "r_lodbias", "0", A, 0, 0},
    {&r_flares, "r_flares", "0", A, 0, 0},
    {&r_znear, "r_znear", "4", C, 0, 0},
    {&r_ignoreGLErrors, "r_ignoreGLErrors", "1", A, 0, 0},
    {&r_fastsky, "r_fastsky", "0", A, 0, 0},
    {nullptr, "r_inGameVideo", "1", A, 0, 0},
    {nullptr, "r_drawSun", "0", A, 0, 0},
    {&r_dynamiclight, "r_dynamiclight", "1", A, 0, 0},
    {nullptr, "r_dlightBacks", "1", A, 0, 0},
    {&r_finish, "r_finish", "0", A, 0, 0},
    {&r_textureMode, "r_textureMode", "GL_LINEAR_MIPMAP_NEAREST", A, 0, 0},
    {&r_swapInterval, "r_swapInterval", "0", A, 0, 0},
    {&r_markcount, "r_markcount", "100", A | RANGE, 0, 500},
    {&r_gamma, "r_gamma", "1", A, 0, 0},
    {nullptr, "r_facePlaneCull", "1", A, 0, 0},
    {&r_primitives, "r_primitives", "0", A, 0, 0},
    {&r_ambientScale, "r_ambientScale", "0.6", C, 0, 0},
    {&r_directedScale, "r_directedScale", "1", C, 0, 0},
    {&r_showImages, "r_showImages", "0", T, 0, 0},
    {&r_debuglight, "r_debuglight", "0", T, 0, 0},
    {nullptr, "r_debugSort", "0", C, 0, 0},
    {nullptr, "r_printShaders", "0", 0, 0, 0},
    {nullptr, "r_saveFontData", "0", 0, 0, 0},
    {nullptr, "r_surfaceSprites", "1", C, 0, 0},
    {nullptr, "r_surfaceWeather", "0", 0, 0, 0},
    {nullptr, "r_ssCheap", "0", A | RANGE, 0, 0.4f},
    {nullptr, "r_windSpeed", "0", 0, 0, 0},
    {nullptr, "r_windAngle", "0", 0, 0, 0},
    {nullptr, "r_windGust", "0", 0, 0, 0},
    {nullptr, "r_windDampFactor", "0.1", 0, 0, 0},
    {nullptr, "r_windPointForce", "0", 0, 0, 0},
    {nullptr, "r_windPointX", "0", 0, 0, 0},
    {nullptr, "r_windPointY", "0", 0, 0, 0},
    {nullptr, "r_nocurves", "0", C, 0, 0},
    {nullptr, "r_drawworld", "1", C, 0, 0},
    {nullptr, "r_drawfog", "2", C, 0, 0},
    {nullptr, "r_lightmap", "0", C, 0, 0},
    {&r_portalOnly, "r_portalOnly", "0", C, 0, 0},
    {&r_flareSize, "r_flareSize", "40", C, 0, 0},
    {&r_flareFade, "r_flareFade", "7", C, 0, 0},
    {&r_showSmp, "r_showSmp", "0", C, 0, 0},
    {&r_skipBackEnd, "r_skipBackEnd", "0", C, 0, 0},
    {&r_measureOverdraw, "r_measureOverdraw", "0", C, 0, 0},
    {nullptr, "r_lodscale", "5", C, 0, 0},
    {&r_norefresh, "r_norefresh", "0", C, 0, 0},
    {&r_drawentities, "r_drawentities", "1", C, 0, 0},
    {nullptr, "r_ignore", "1", C, 0, 0},
    {&r_nocull, "r_nocull", "0", C, 0, 0},
    {nullptr, "r_novis", "0", C, 0, 0},
    {nullptr, "r_showcluster", "0", C, 0, 0},
    {&r_speeds, "r_speeds", "0", C, 0, 0},
    {&r_verbose, "r_verbose", "0", C, 0, 0},
    {&r_logFile, "r_logFile", "0", C, 0, 0},
    {&r_debugSurface, "r_debugSurface", "0", C, 0, 0},
    {&r_nobind, "r_nobind", "0", C, 0, 0},
    {nullptr, "r_showtris", "0", C, 0, 0},
    {&r_showlimits, "r_showlimits", "0", C, 0, 0},
    {nullptr, "r_showsky", "0", C, 0, 0},
    {nullptr, "r_shownormals", "0", C, 0, 0},
    {&r_clear, "r_clear", "0", C, 0, 0},
    {nullptr, "r_offsetfactor", "-1", C, 0, 0},
    {nullptr, "r_offsetunits", "-2", C, 0, 0},
    {&r_drawBuffer, "r_drawBuffer", "GL_BACK", C, 0, 0},
    {nullptr, "r_lockpvs", "0", C, 0, 0},
    {&r_noportals, "r_noportals", "0", C, 0, 0},
    {nullptr, "cg_shadows", "1", 0, 0, 0},
    {&r_maxpolys, "r_maxpolys", "800", 0, 0, 0},
    {&r_maxpolyverts, "r_maxpolyverts", "4000", 0, 0, 0},
    {nullptr, "r_noservervesk2", "0", 0, 0, 0},
    {nullptr, "r_novesk2", "0", 0, 0, 0},
    {nullptr, "r_vesk2fastnormals", "1", 0, 0, 0},
    {nullptr, "r_vesk2animsmooth", ".6", 0, 0, 0},
    {nullptr, "r_vesk2unsqashaftersmooth", "0", 0, 0, 0},
    {nullptr, "r_vesk2nopcj", "0", 0, 0, 0},
    {nullptr, "sarbane", "1", 0, 0, 0},
    {nullptr, "sarbane_kickbones", "1", 0, 0, 0},
    {nullptr, "sarbane_kickorigin", "1", 0, 0, 0},
    {nullptr, "sarbane_dontstopanim", "0", 0, 0, 0},
    {nullptr, "sarbane_waitforshot", "0", 0, 0, 0},
    {nullptr, "sarbane_playflop", "1", 0, 0, 0},
    {nullptr, "sarbane_smallbbox", "0", 0, 0, 0},
    {nullptr, "r_modelpoolmegs", "10", A, 0, 0},
    {nullptr, "RMG", "0", 0, 0, 0},
};

// Corrects a cvar by writing text back through Cvar_SetForced, after a warning that shows the
// rejected value. The integral test comes first and the bounds are tested afterwards, so a value
// can be corrected twice in one call. Both bounds are inclusive: with 0 and 200, a value of 200
// stays and 250 is replaced by 200. The pointer is used unchecked, so the cvar must already be
// registered.
void R_ClampCvarRange(consoleVar_t *var, float min, float max, bool integral) {
    char text[64];
    // A fractional value is detected by comparing the float with the cvar's own integer form. With
    // value 2.5 and integer 2, the two differ and the text "2" is forced.
    if (integral && var->value != float(var->integer)) {
        R_Printf(PRINT_WARNING, "WARNING: cvar '%s' must be integral (%f)\n", var->name, double(var->value));
        snprintf(text, sizeof(text), "%d", var->integer);
        ri.Cvar_SetForced(var->name, text);
    }
    // var->value is read afresh here, so after an integral correction this test sees the new
    // number only if the forced set has updated this same cvar.
    if (var->value < min) {
        R_Printf(PRINT_WARNING, "WARNING: cvar '%s' out of range (%f < %f)\n", var->name, double(var->value),
                 double(min));
        // The bound is written with six decimals, so 0.001 becomes "0.001000". A bound smaller
        // than that precision would be written as zero.
        snprintf(text, sizeof(text), "%f", double(min));
        ri.Cvar_SetForced(var->name, text);
    } else if (var->value > max) {
        R_Printf(PRINT_WARNING, "WARNING: cvar '%s' out of range (%f > %f)\n", var->name, double(var->value),
                 double(max));
        snprintf(text, sizeof(text), "%f", double(max));
        ri.Cvar_SetForced(var->name, text);
    }
}

// [SECTION] commands

const rendererCommand_t rendererCommands[RENDERER_COMMAND_COUNT] = {
    {"imagelist", R_ListImages_f},
    {"shaderlist", R_PrintShaderList_f},
    {"skinlist", R_ListSkins_f},
    {"modellist", R_ListModels_f},
    {"modelist", R_PrintModeTable_f},
    {"screenshot", R_JpegScreenshot_f},
    {"screenshot_TGA", R_TgaScreenshot_f},
    {"gfxinfo", R_PrintDisplayInfo_f},
    {"r_we", R_WeatherConsole_f},
    {"modelcacheinfo", RE_RegisterModels_Info_f},
    {"imagecacheinfo", R_ImageCacheInfo_f},
    {"r_fogDistance", R_FogDistance_f},
    {"r_fogColor", R_FogColor_f},
};

// Registers the cvars first and the commands second, both by walking their tables. The function
// table ri must be filled in beforehand. The order of the cvar rows matters, because each range
// check reads a slot that an earlier or the current pass of the loop has to have stored.
void R_RegisterCvarsAndCommands() {
    for (const rendererCvar_t &c : rendererCvars) {
        consoleVar_t *var = ri.Cvar_Get(c.name, c.defaultText, c.flags, c.rangeMin, c.rangeMax);
        // Rows with a null slot are still registered, but the returned pointer is not kept here.
        if (c.slot) {
            *c.slot = var;
        }
        // The three range checks, each right after the row it follows.
        if (!strcmp(c.name, "r_colorMipLevels")) {
            // Runs two rows after r_picmip's own, so the slot is already set. Moving r_picmip
            // below r_colorMipLevels in the table would pass a null pointer here.
            R_ClampCvarRange(r_picmip, 0, 16, true);
        } else if (!strcmp(c.name, "r_displayRefresh")) {
            // The slot for this row was stored just above in the same pass, so the check can use
            // it at once. The same holds for r_znear below.
            R_ClampCvarRange(r_displayRefresh, 0, 200, true);
        } else if (!strcmp(c.name, "r_znear")) {
            R_ClampCvarRange(r_znear, 0.001f, 200, true);
        }
    }
    // This test has to stay after the cvar loop, so that a host without command support still gets
    // its cvars.
    if (!ri.Cmd_AddCommand) {
        return;  // a dedicated server gets the cvars only
    }
    for (const rendererCommand_t &c : rendererCommands) {
        // A row without a handler is skipped. R_RemoveCommands makes the same test, so the names
        // removed match the names added.
        if (c.handler) {
            ri.Cmd_AddCommand(c.name, c.handler);
        }
    }
}

// The counterpart of the command half of R_RegisterCvarsAndCommands: it walks the same table, so a
// new row is added and removed without further edits. The cvars stay registered.
void R_RemoveCommands() {
    // Adding and deleting are separate entries in ri, so this one is tested for itself and not
    // inferred from Cmd_AddCommand.
    if (!ri.Cmd_DeleteCommand) {
        return;
    }
    for (const rendererCommand_t &c : rendererCommands) {
        if (c.handler) {
            ri.Cmd_DeleteCommand(c.name);
        }
    }
}

// [SECTION] video modes

const videoMode_t videoModes[VIDEO_MODE_COUNT] = {
    {"Mode  0: 320x240", 320, 240, 1},       {"Mode  1: 400x300", 400, 300, 1},
    {"Mode  2: 512x384", 512, 384, 1},       {"Mode  3: 640x480", 640, 480, 1},
    {"Mode  4: 800x600", 800, 600, 1},       {"Mode  5: 960x720", 960, 720, 1},
    {"Mode  6: 1024x768", 1024, 768, 1},     {"Mode  7: 1152x864", 1152, 864, 1},
    {"Mode  8: 1280x1024", 1280, 1024, 1},   {"Mode  9: 1600x1200", 1600, 1200, 1},
    {"Mode 10: 2048x1536", 2048, 1536, 1},   {"Mode 11: 856x480 (wide)", 856, 480, 1},
};

// Turns a mode number into a size and an aspect ratio. Returns 1 on success, and 0 for a number
// outside -1 to VIDEO_MODE_COUNT - 1, in which case the three outputs are left untouched. The
// caller must therefore check the result before using them.
int R_LookupVideoMode(int32_t *width, int32_t *height, float *windowAspect, int32_t mode) {
    if (mode < -1 || mode >= VIDEO_MODE_COUNT) {
        return 0;
    }
    // Mode -1 takes its numbers from the r_custom cvars as they are, with no check on size. The
    // aspect is the cvar's value and is not computed from width and height. It has to be handled
    // before the table lookup, where -1 would index in front of the array.
    if (mode == -1) {
        *width = r_customwidth->integer;
        *height = r_customheight->integer;
        *windowAspect = r_customaspect->value;
        return 1;
    }
    // The mode number is the array index, so the order of the rows is part of the meaning of
    // r_mode. Mode 8 gives 1280 x 1024 and an aspect of 1280 / (1024 * 1) = 1.25.
    const videoMode_t &m = videoModes[mode];
    *width = m.width;
    *height = m.height;
    *windowAspect = float(m.width) / (float(m.height) * m.pixelAspect);
    return 1;
}

// Prints the description strings as stored. The mode number shown is part of that text and is not
// derived from the row's position, so inserting or moving a row means editing the strings too. The
// custom mode -1 has no row and is not listed.
void R_PrintModeTable_f() {
    R_Printf(PRINT_ALL, "\n");
    for (const videoMode_t &m : videoModes) {
        R_Printf(PRINT_ALL, "%s\n", m.description);
    }
    R_Printf(PRINT_ALL, "\n");
}

// [SECTION] gfxinfo

namespace {

const char *EnabledText(bool on) {
    return on ? "enabled" : "disabled";
}

}  // namespace

// Gathers its report from three places: glConfig for what the driver and window gave, the cvars
// for what was asked for, and the dgl function pointers for which extensions are loaded. The cvar
// slots are read without null checks, so registration must have run.
void R_PrintDisplayInfo_f() {
    R_Printf(PRINT_ALL, "\nGL_VENDOR: %s\n", glConfig.vendorName);
    R_Printf(PRINT_ALL, "GL_RENDERER: %s\n", glConfig.rendererName);
    R_Printf(PRINT_ALL, "GL_VERSION: %s\n", glConfig.versionText);
    // The list can outgrow one print: it goes out in pieces.
    R_Printf(PRINT_ALL, "GL_EXTENSIONS: ");
    constexpr int PIECE = 2048;
    const char *list = glConfig.extensionList;
    // Each pass prints at most PIECE characters starting at the offset, and the precision in
    // "%.*s" ends the piece without needing a terminator there. A list of 5000 characters goes out
    // as 2048, 2048 and 904. An empty list prints nothing between the label and the newline.
    for (size_t at = 0, length = strlen(list); at < length; at += PIECE) {
        R_Printf(PRINT_ALL, "%.*s", PIECE, list + at);
    }
    R_Printf(PRINT_ALL, "\n");
    R_Printf(PRINT_ALL, "GL_MAX_TEXTURE_SIZE: %d\n", glConfig.maxTextureDim);
    R_Printf(PRINT_ALL, "GL_MAX_ACTIVE_TEXTURES_ARB: %d\n", glConfig.textureUnitCount);
    R_Printf(PRINT_ALL, "\nPIXELFORMAT: color(%d-bits) Z(%d-bit) stencil(%d-bits)\n", glConfig.colourBits,
             glConfig.depthBits, glConfig.stencilBits);
    // This line is left open after "hz:" and is finished by the refresh rate or "N/A" below, so
    // nothing should be printed between the two.
    R_Printf(PRINT_ALL, "MODE: %d, %d x %d %s hz:", r_mode->integer, glConfig.videoWidth, glConfig.videoHeight,
             r_fullscreen->integer == 1 ? "fullscreen" : "windowed");
    // A rate of 0 is treated as unknown.
    if (glConfig.refreshRate) {
        R_Printf(PRINT_ALL, "%d\n", glConfig.refreshRate);
    } else {
        R_Printf(PRINT_ALL, "N/A\n");
    }
    // The condition picks only the format string. Both strings take the same single %d, so the one
    // argument after them serves either case.
    R_Printf(PRINT_ALL, glConfig.hardwareGamma ? "GAMMA: hardware w/ %d overbright bits\n"
                                               : "GAMMA: software w/ %d overbright bits\n",
             tr.overbrightBits);
    char cpu[256];
    ri.Cvar_CopyTextOf("sys_cpustring", cpu, sizeof(cpu));
    R_Printf(PRINT_ALL, "CPU: %s\n", cpu);

    R_Printf(PRINT_ALL, "rendering primitives: ");
    // The number selects a drawing method by name. Value 0 leaves the choice open, so what is
    // printed depends on whether the lock-arrays entry point is loaded, while 1, 2 and 3 name a
    // method regardless of that.
    switch (r_primitives->integer) {
    case 0:
        R_Printf(PRINT_ALL, dglLockArraysEXT ? "single glDrawElements\n" : "multiple glArrayElement\n");
        break;
    case -1:
        R_Printf(PRINT_ALL, "none\n");
        break;
    case 1:
        R_Printf(PRINT_ALL, "multiple glArrayElement\n");
        break;
    case 2:
        R_Printf(PRINT_ALL, "single glDrawElements\n");
        break;
    case 3:
        R_Printf(PRINT_ALL, "multiple glColor4ubv + glTexCoord2fv + glVertex3fv\n");
        break;
    default:
        break;
    }
    R_Printf(PRINT_ALL, "texturemode: %s\n", r_textureMode->text);
    R_Printf(PRINT_ALL, "picmip: %d\n", r_picmip->integer);
    R_Printf(PRINT_ALL, "texture bits: %d\n", r_texturebits->integer);
    R_Printf(PRINT_ALL, "lightmap texture bits: %d\n", r_texturebitslm->integer);
    // A non-null entry point is what counts as enabled here and on the next line, not the value of
    // the matching r_ext cvar.
    R_Printf(PRINT_ALL, "multitexture: %s\n", EnabledText(dglActiveTextureARB != nullptr));
    R_Printf(PRINT_ALL, "compiled vertex arrays: %s\n", EnabledText(dglLockArraysEXT != nullptr));
    R_Printf(PRINT_ALL, "texenv add: %s\n", EnabledText(glConfig.textureEnvAddAvailable != 0));
    // Needs both the user's setting and the driver's support, so either one being 0 reports
    // "disabled".
    R_Printf(PRINT_ALL, "anisotropic filtering: %s\n",
             EnabledText(r_ext_texture_filter_anisotropic->integer && glConfig.anisotropyAvailable));
    // Either the cvar or this one hardware kind is enough to print the line.
    if (r_vertexLight->integer || glConfig.hardwareKind == GLHW_PERMEDIA2) {
        R_Printf(PRINT_ALL, "HACK: using vertex lightmap approximation\n");
    }
    if (glConfig.hardwareKind == GLHW_RAGEPRO) {
        R_Printf(PRINT_ALL, "HACK: ragePro approximations\n");
    }
    if (glConfig.hardwareKind == GLHW_RIVA128) {
        R_Printf(PRINT_ALL, "HACK: riva128 approximations\n");
    }
    if (glConfig.renderThreadActive) {
        R_Printf(PRINT_ALL, "Using dual processor acceleration\n");
    }
    if (r_finish->integer) {
        R_Printf(PRINT_ALL, "Forcing glFinish\n");
    }
}

// [SECTION] fog commands

namespace {

// The common opening of both fog commands: the cheat check, then the world
// and its global fog. Null when the command must stop.
worldFog_t *R_GlobalFogFor(const char *commandName, const char *functionName) {
    // The checks run from permission to data: cheats, then a loaded world, then its fog. sv_cheats
    // is fetched as text on each call, so a change applies to the next command. atoi gives 0 for
    // text that does not start with a number, which counts as cheats off. Each refusal prints its
    // own message, so callers just return on null.
    char cheats[32];
    ri.Cvar_CopyTextOf("sv_cheats", cheats, sizeof(cheats));
    if (atoi(cheats) == 0) {
        R_Printf(PRINT_ALL, "%s is cheat protected.\n", commandName);
        return nullptr;
    }
    if (!tr.worldLoaded) {
        R_Printf(PRINT_WARNING, "%s: World is not initialized\n", functionName);
        return nullptr;
    }
    if (!tr.globalFog) {
        R_Printf(PRINT_WARNING, "%s: World does not have a global fog\n", functionName);
        return nullptr;
    }
    return tr.globalFog;
}

}  // namespace

// With no argument prints the current distance, with one argument sets it. The cheat check comes
// first, so even the readout needs sv_cheats.
void R_FogDistance_f() {
    worldFog_t *fog = R_GlobalFogFor("r_fogdistance", "R_FogDistance_f");
    if (!fog) {
        return;
    }
    // The count includes the command's own name, so 1 means no argument was given and 2 means a
    // distance follows.
    if (ri.Cmd_ArgCount() <= 1) {
        // Inverts the formula used when setting: a distance of 1000 is stored as 1 / 8000 =
        // 0.000125, and 1 / (8 * 0.000125) gives 1000 again.
        R_Printf(PRINT_ALL, "R_FogDistance_f: Current Distance: %.0f\n", double(1.0f / (8.0f * fog->tcScale)));
        return;
    }
    if (ri.Cmd_ArgCount() != 2) {
        R_Printf(PRINT_ALL, "R_FogDistance_f: Invalid number of arguments to set distance\n");
        return;
    }
    float distance = float(atof(ri.Cmd_Arg(1)));
    // Keeps the division below away from zero and negative distances. Text that is not a number
    // reads as 0 from atof and so also ends up as 1.
    if (distance < 1) {
        distance = 1;
    }
    // Both fields describe the same distance, one as a scale and one directly, and have to change
    // together. The readout above uses only tcScale.
    fog->tcScale = 1.0f / (distance * 8);
    fog->depthForOpaque = distance;
}

// With no argument prints the current color, with three arguments sets it. Colors are typed and
// shown unscaled, but stored multiplied by tr.identityLight, so setting multiplies by f and the
// readout divides by it.
void R_FogColor_f() {
    worldFog_t *fog = R_GlobalFogFor("r_fogcolor", "R_FogColor_f");
    if (!fog) {
        return;
    }
    const float f = tr.identityLight;
    if (ri.Cmd_ArgCount() <= 1) {
        // The packed color is read byte by byte in memory order, with byte 0 shown as red, so this
        // depends on the layout that Util_PackColorRGBA produces. Each channel has only 8 bits, so
        // the printed number can differ slightly from the one typed.
        const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&fog->colourInt);
        R_Printf(PRINT_ALL, "R_FogColor_f: Current Color: %0f %0f %0f\n", double(bytes[0] / 255.0f / f),
                 double(bytes[1] / 255.0f / f), double(bytes[2] / 255.0f / f));
        return;
    }
    // Four counts the command name plus red, green and blue.
    if (ri.Cmd_ArgCount() != 4) {
        R_Printf(PRINT_ALL, "R_FogColor_f: Invalid number of arguments to set color\n");
        return;
    }
    float rgb[3];
    for (int i = 0; i < 3; ++i) {
        // Argument 0 is the command name, so red is argument 1. Text that is not a number becomes
        // 0, and no range check is applied to the result.
        rgb[i] = float(atof(ri.Cmd_Arg(unsigned(i + 1))));
    }
    // Alpha is passed as 1 without the scaling by f. With f at 0.5, a typed red of 1 is packed as
    // 0.5.
    fog->colourInt = uint32_t(Util_PackColorRGBA(rgb[0] * f, rgb[1] * f, rgb[2] * f, 1));
    // Stores the same scaled channels as floats, so that the float color and the packed one agree.
    // Only the first three elements are written.
    for (int i = 0; i < 3; ++i) {
        fog->colour[i] = rgb[i] * f;
    }
}
