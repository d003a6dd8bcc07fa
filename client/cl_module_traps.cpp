// What the client-game and user-interface hosts serve alike: the key-code
// rule, the bot library's script precompiler and the renderer's exports,
// each with the trap's own arguments (args[1] on). The errors name the
// dispatcher that asked.
#include "client/cl_local.h"

#include <cstring>

#include "vm/vm_trap_args.h"
#include "server/botlib/botlib.h"
#include "server/botlib/precomp.h"
#include "core/server_services.h"

using vmTrapArgs::Text;

// Serves numbered trap requests by turning raw machine words into typed arguments and passing them
// to the bot library's precompiler or to the renderer's function table re. Both dispatchers read
// their arguments from a[1] on and answer 0 when the library or the renderer slot is not there.
// Addresses that must be present go through vmTrapArgs::Req with the dispatcher's name, so an
// error can say which host asked. Single polygons take the same path as polygon lists, through
// CL_AddPolysTrap. CL_KeyArg compares the full-width value before narrowing it, so 255 stays 255
// and 256 becomes -1 instead of wrapping into range.
int32_t CL_KeyArg(intptr_t key) {
    return key < 0 || key > 255 ? -1 : int32_t(key);
}

intptr_t CL_PrecompilerTrap(const char *dispatcher, int32_t operation, const intptr_t *a) {
    // Without the library's exports the answer is 0 for all operations, and output arguments are
    // left unwritten.
    const botlibExports_t *library = SV_BotLibExports();
    if (!library) {
        return 0;
    }
    const botlibTopExports_t &top = library->top;
    switch (operation) {
        case CL_PC_ADD_GLOBAL_DEFINE:
            return top.Precomp_DefineGlobal(Text(a[1]));
        case CL_PC_LOAD_SOURCE:
            return top.Precomp_OpenSourceHandle(Text(a[1]));
        case CL_PC_FREE_SOURCE:
            return top.Precomp_CloseSourceHandle(int(a[1]));
        case CL_PC_READ_TOKEN:
            return top.Precomp_ReadTokenFromHandle(int(a[1]), vmTrapArgs::Req<moduleToken_t>(dispatcher, a[2]));
        case CL_PC_SOURCE_FILE_AND_LINE:
            // The call passes no buffer length, so the whole PRECOMP_SOURCE_NAME_SIZE range is
            // resolved in module memory first.
            return top.Precomp_SourceFileAndLine(
                int(a[1]), static_cast<char *>(vmTrapArgs::Bytes(dispatcher, a[2], PRECOMP_SOURCE_NAME_SIZE)),
                vmTrapArgs::Req<int32_t>(dispatcher, a[3]));
        case CL_PC_LOAD_GLOBAL_DEFINES:
            return top.Precomp_LoadGlobalDefines(Text(a[1]));
        // Any operation without a case above lands here and clears the global defines, so a new
        // operation needs its own case.
        default:
            top.Precomp_RemoveAllGlobalDefines();
            return 0;
    }
}

void CL_AddPolysTrap(const char *dispatcher, intptr_t shader, intptr_t numVerts, intptr_t verts,
                     intptr_t numPolys) {
    // The vertex array is checked for every vertex of every polygon before
    // the renderer reads it; counts the renderer refuses translate nothing.
    const int32_t vertsEach = int32_t(numVerts);
    const int32_t polys = int32_t(numPolys);
    if (!re.AddPolyToScene || vertsEach < 3 || polys < 1) {
        return;
    }
    // The product is formed in 64 bits because two 32-bit counts can overflow: 65536 x 65536 would
    // wrap to 0 and pass the limit below.
    const int64_t total = int64_t(vertsEach) * polys;
    // Keeps the array's byte size within INT32_MAX, which also makes the later cast of total to
    // int32_t lossless. The code below relies on the raise not returning.
    if (total > INT32_MAX / int64_t(sizeof(polyVertex_t))) {
        Com_RaiseError(ERR_DROP, "%s: bad polygon counts %i x %i", dispatcher, vertsEach, polys);
    }
    re.AddPolyToScene(int32_t(shader), vertsEach, vmTrapArgs::Req<polyVertex_t>(dispatcher, verts, int32_t(total)),
                      polys);
}

// Where a case tests its slot first, an empty slot means the addresses are never resolved. The
// display configuration, model bounds and tag cases resolve their output address first, so a bad
// address is reported there even with no renderer bound.
intptr_t CL_RendererTrap(const char *dispatcher, clRendererTrap_t operation, const intptr_t *a) {
    using vmTrapArgs::Float;
    using vmTrapArgs::Text;
    // A colour of four floats, or none (white).
    const auto colour = [dispatcher](intptr_t address) { return vmTrapArgs::Ptr<float>(dispatcher, address, 4); };
    // A slot the bound renderer leaves empty (or no renderer) answers 0.
    switch (operation) {
        case CL_R_REGISTER_SHADER:
            return re.RegisterShaderByName ? re.RegisterShaderByName(Text(a[1])) : 0;
        case CL_R_REGISTER_SHADER_NOMIP:
            return re.RegisterShaderNoMipmaps ? re.RegisterShaderNoMipmaps(Text(a[1])) : 0;
        case CL_R_SET_COLOR:
            if (re.SetDrawColor) {
                re.SetDrawColor(colour(a[1]));
            }
            return 0;
        case CL_R_DRAW_STRETCH_PIC:
            if (re.DrawStretchedPic) {
                re.DrawStretchedPic(Float(a[1]), Float(a[2]), Float(a[3]), Float(a[4]), Float(a[5]), Float(a[6]),
                                    Float(a[7]), Float(a[8]), colour(a[9]), int32_t(a[10]));
            }
            return 0;
        case CL_R_REGISTER_FONT:
            return re.RegisterFontFile ? re.RegisterFontFile(Text(a[1])) : 0;
        case CL_R_TEXT_WIDTH:
            return re.FontTextWidth ? re.FontTextWidth(Text(a[1]), int32_t(a[2]), Float(a[3]), int32_t(a[4])) : 0;
        case CL_R_TEXT_HEIGHT:
            // The slot takes no text, so a[1] is skipped; the other arguments sit at the same
            // indexes as in the width trap.
            return re.FontTextHeight ? re.FontTextHeight(int32_t(a[2]), Float(a[3])) : 0;
        case CL_R_DRAW_TEXT:
            if (re.DrawText) {
                re.DrawText(int32_t(a[1]), int32_t(a[2]), int32_t(a[3]), Float(a[4]), colour(a[5]), Text(a[6]),
                            int32_t(a[7]), int32_t(a[8]));
            }
            return 0;
        case CL_R_DRAW_TEXT_WITH_CURSOR:
            if (re.DrawTextWithCursor) {
                // The last argument is cut to one byte, so 0x141 arrives as 0x41 and -1 as 255.
                re.DrawTextWithCursor(int32_t(a[1]), int32_t(a[2]), int32_t(a[3]), Float(a[4]), colour(a[5]),
                                      Text(a[6]), int32_t(a[7]), int32_t(a[8]), int32_t(a[9]), int32_t(a[10] & 0xff));
            }
            return 0;
        case CL_R_REMAP_SHADER:
            if (re.RemapShader) {
                re.RemapShader(Text(a[1]), Text(a[2]), Text(a[3]));
            }
            return 0;
        // Copied from cls rather than asked of the renderer, so it needs no slot check.
        case CL_R_DISPLAY_CONFIG:
            *vmTrapArgs::Req<displayConfig_t>(dispatcher, a[1]) = cls.displayConfig;
            return 0;
        case CL_R_CLEAR_SCENE:
            if (re.ResetScene) {
                re.ResetScene();
            }
            return 0;
        case CL_R_ADD_ENTITY:
            if (re.AddRefEntityToScene) {
                re.AddRefEntityToScene(vmTrapArgs::Req<renderEntity_t>(dispatcher, a[1]));
            }
            return 0;
        case CL_R_ADD_POLY:
            CL_AddPolysTrap(dispatcher, a[1], a[2], a[3], 1);
            return 0;
        case CL_R_ADD_LIGHT:
            if (re.AddSceneLight) {
                re.AddSceneLight(vmTrapArgs::Req<float>(dispatcher, a[1], 3), Float(a[2]), Float(a[3]), Float(a[4]),
                                 Float(a[5]));
            }
            return 0;
        case CL_R_RENDER_SCENE:
            if (re.RenderScene) {
                re.RenderScene(vmTrapArgs::Req<sceneView_t>(dispatcher, a[1]));
            }
            return 0;
        case CL_R_REGISTER_MODEL:
            return re.RegisterModel ? re.RegisterModel(Text(a[1])) : 0;
        case CL_R_REGISTER_SKIN:
            return re.RegisterSkin ? re.RegisterSkin(Text(a[1])) : 0;
        case CL_R_MODEL_BOUNDS: {
            // Both outputs are resolved before the slot is tested because either branch writes to
            // them.
            float *mins = vmTrapArgs::Req<float>(dispatcher, a[2], 3);
            float *maxs = vmTrapArgs::Req<float>(dispatcher, a[3], 3);
            if (re.GetModelBounds) {
                re.GetModelBounds(int32_t(a[1]), mins, maxs);
            } else {
                // Zero bounds keep the module from reading whatever its two arrays held before the
                // call.
                memset(mins, 0, sizeof(float) * 3);
                memset(maxs, 0, sizeof(float) * 3);
            }
            return 0;
        }
        case CL_R_LERP_TAG: {
            // Unlike the model bounds, these twelve floats are left as they were when the slot is
            // empty; only the 0 answer tells the module so.
            float *orientation = vmTrapArgs::Req<float>(dispatcher, a[1], 12);
            return re.InterpolateTag ? re.InterpolateTag(orientation, int32_t(a[2]), int32_t(a[3]), int32_t(a[4]),
                                                         Float(a[5]), Text(a[6]))
                                     : 0;
        }
    }
    // Each case returns by itself, so only an operation value without a case gets here.
    return 0;
}
