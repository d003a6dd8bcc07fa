// The client-game module's system calls: each trap number to the service
// that answers it.
//
// Every address a module passes is a module address, translated with the
// length it touches (a bad one is a drop error of the module host). Key
// codes outside 0..255 act as -1; file modes outside their table are drop
// errors; copies and fills of a size below 1 write nothing; the cvar set
// refuses the cvars no module may change; a module removes only the command
// names modules added, never the system's own commands.
//
// Sounds and ambient sets (30-43, 117, 131, 132) go to client/cl_sound_traps.cpp;
// effects (130, 140-153) to client/cl_fx_traps.cpp; surface materials
// (190-197) and the automap (198, 199, 202, 203) to client/cl_world_traps.cpp;
// skeletal models (154-189) to skeletal/vesk_traps.cpp; the random mission
// (19) to client/cl_rmg_traps.cpp.
//
// Families whose system is not in this build answer 0 without touching their
// arguments: the renderer's terrain (228).
//
// [SECTION] arguments
// [SECTION] dispatcher
#include "client/cl_local.h"

#include "client/cl_cin.h"
#include "client/cl_fx_traps.h"
#include "client/cl_rmg_traps.h"
#include "client/cl_sound_traps.h"
#include "client/cl_world_traps.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "fs/files.h"
#include "core/hunk.h"
#include "core/str.h"
#include "core/text_parser_traps.h"
#include "skeletal/vesk_traps.h"
#include "vm/vm_trap_args.h"
#include "sys/sys.h"
#include "world/cm_public.h"
#include "world/cm_terrain.h"

#include <sys/random.h>

#include <cstdio>
#include <cstring>
#include <string>

// [SECTION] arguments

namespace {

// Passed to the argument helpers and to the shared renderer, polygon and precompiler traps, so
// that each is told which dispatcher is calling.
const char *const clDispatcherName = "CL_DispatchCGameTrap";

// The count is in elements of T, not in bytes. In this file a Ptr result goes straight on to a
// service, while Req is the one used where the dispatcher itself reads or writes through the
// address.
template <typename T>
T *Ptr(intptr_t address, int32_t count = 1) {
    return vmTrapArgs::Ptr<T>(clDispatcherName, address, count);
}
void *Bytes(intptr_t address, intptr_t length) {
    return vmTrapArgs::Bytes(clDispatcherName, address, length);
}
template <typename T>
T *Req(intptr_t address, int32_t count = 1) {
    return vmTrapArgs::Req<T>(clDispatcherName, address, count);
}
const char *CvarName(intptr_t address) {
    return vmTrapArgs::CvarName(clDispatcherName, address);
}
intptr_t Common(vmCommonTrap_t trap, const intptr_t *args) {
    return vmTrapArgs::CommonTrap(clDispatcherName, trap, args);
}
using vmTrapArgs::Float;
using vmTrapArgs::Text;

// A buffer of `size` bytes; null (nothing to write) for a size below 1.
char *TextBuffer(intptr_t address, intptr_t size) {
    // The size is tested before the address is translated, so a module that passes a size of 0
    // gets no error for the address beside it. A positive size is translated in full, which lets
    // the callers hand the same size on to the service as the room available.
    return size > 0 ? static_cast<char *>(Bytes(address, size)) : nullptr;
}

// Refused numbers: they name nothing in the module interface.
bool CL_TrapNumberKnown(intptr_t trap) {
    // The number is compared at its full width, before anything narrows it to 32 bits, so a large
    // value cannot wrap round into the table.
    if (trap < 0 || trap > CG_TRAP_LAST || trap == 23) {
        return false;
    }
    // Both ends of the run are refused: 90 and 100 pass this test, 91 and 99 do not.
    if ((trap >= 91 && trap <= 99) || trap == 107 || trap == 108 || trap == 111 || trap == 112 || trap == 115 ||
        trap == 116) {
        return false;
    }
    // Known means that the number exists, not that something answers it. A known number that no
    // case and no family takes ends in the dispatcher's final 0.
    return true;
}

// True means refused. The same test serves the direct cvar set trap and, as a callback given to
// Cvar_GuardModuleText, the console text of modules, so a rule added here holds on both paths.
bool CL_CvarRefused(const char *name) {
    // The comparisons ignore case, so another spelling of the same name is refused as well. The
    // first is on the three-letter prefix alone, the second on the whole name.
    if (!Util_CompareNoCaseN(name, "vm_", 3) || !Util_CompareNoCase(name, "com_blindlyLoadDLLs")) {
        return true;
    }
    // The names caught are those that begin with fs_ and end in path. For fs_basepath the length
    // is 11 and the tail starts at 7, which gives path, so it is refused; fs_game has the tail
    // game and passes this rule. The minimum of 7 is the prefix plus the tail (3 + 4): it keeps
    // the two from overlapping and keeps the tail pointer from falling before the start of a short
    // name.
    const int length = int(strlen(name));
    if (!Util_CompareNoCaseN(name, "fs_", 3) && length >= 7 && !Util_CompareNoCase(name + length - 4, "path")) {
        return true;
    }
    // A name that no cvar has yet is not refused here, so a module can still create cvars of its
    // own. For an existing one, either of the two flags is enough.
    const consoleVar_t *var = Cvar_Find(name);
    return var && (var->flags & (CVAR_INIT | CVAR_ROM));
}

// Trap 20: the client's own collision world, or a sub-map ("#name").
void CL_LoadCollisionMap(const char *name, intptr_t subModel) {
    // The first character of a sub-map name is skipped whatever it is: "#yard" loads
    // maps/yard.bsp. An empty name is left as it is, because stepping over its terminator would
    // read past the string. A whole map, in contrast, is loaded under the name exactly as the
    // module gave it.
    if (subModel) {
        CM_LoadSubBSP(Util_TempFormat("maps/%s.bsp", name[0] ? name + 1 : name), 1);
        return;
    }
    // CM_LoadMap wants a place for the checksum; the trap has no use for the value and drops it.
    int32_t checksum = 0;
    CM_LoadMap(name, 1, &checksum);
}

// Trap 29: fragments of the world under a polygon. Each buffer is checked
// for the count the renderer may fill; a count it refuses translates nothing.
int32_t CL_MarkFragments(const intptr_t *a) {
    // The counts are narrowed first and tested afterwards, so the tests see the same values that
    // the renderer is given.
    const int32_t numPoints = int32_t(a[1]);
    const int32_t maxPoints = int32_t(a[4]);
    const int32_t maxFragments = int32_t(a[6]);
    // The divisions keep count times element size within 32 bits when the buffers are translated.
    // With a 12-byte vec3_t, for example, the largest maxPoints let through is 178956970. The test
    // for an empty renderer slot comes first, so without a renderer the answer is 0 whatever the
    // counts are.
    if (!re.ProjectMarkFragments || numPoints < 3 || numPoints > 64 || maxPoints < 1 || maxFragments < 1 ||
        maxPoints > INT32_MAX / int32_t(sizeof(vec3_t)) || maxFragments > INT32_MAX / int32_t(sizeof(markFragment_t))) {
        return 0;
    }
    // Each buffer is translated for the count that travels with it: a[2] for numPoints, a[5] for
    // maxPoints and a[7] for maxFragments, while a[3] is a single vector of three floats.
    return re.ProjectMarkFragments(numPoints, Req<vec3_t>(a[2], numPoints), Req<float>(a[3], 3), maxPoints,
                                   Req<vec3_t>(a[5], maxPoints), maxFragments, Req<markFragment_t>(a[7], maxFragments));
}

// Trap 70: baseline n when the server marked it for the module.
int32_t CL_CopyBaseline(intptr_t number, intptr_t out) {
    // The index is tested before it is narrowed or used. In both refusals the output address is
    // not even translated, so the module's structure keeps what it held and the 0 is the sole sign
    // that nothing was copied.
    if (number < 0 || number >= MAX_GENTITIES) {
        return 0;
    }
    const netEntityState_t &baseline = cl.baselines[number];
    // An entity without this flag counts as having no baseline for the module, even though its
    // slot in the array exists.
    if (!(baseline.eFlags & CG_EF_PERMANENT)) {
        return 0;
    }
    *Req<netEntityState_t>(out) = baseline;
    return 1;
}

}  // namespace

// [SECTION] module console text

namespace {

// Module console text runs between two marker lines that raise and lower
// the cvar guard; nested texts count. The markers carry a key no module
// can know, so a module's own text cannot lower the guard it runs under.
int32_t moduleTextDepth;
// Holds 16 hex digits and a terminator, 17 of the 24 bytes. A zero first byte means that no key
// has been made yet.
char moduleTextKey[24];

const char *CL_ModuleTextKey() {
    // The key is made on first use and then kept, since a start marker and its end marker may run
    // long after they were written and both must match it.
    if (!moduleTextKey[0]) {
        uint64_t key = 0;
        // A failed or short read is tried again until all eight bytes have come, so a half-filled
        // key is not used.
        while (getrandom(&key, sizeof key, 0) != ssize_t(sizeof key)) {
        }
        // The zero padding gives the key a fixed length. Even a value of 0 becomes sixteen '0'
        // characters, whose first byte is not the terminator, so the test for a missing key still
        // works. With no spaces in it, the key stays one command argument.
        snprintf(moduleTextKey, sizeof moduleTextKey, "%016llx", static_cast<unsigned long long>(key));
    }
    return moduleTextKey;
}

// The one place that changes the depth, so the counter and the guard cannot disagree. The guard is
// on for a depth of 1 or more and is taken off at 0; an end marker too many stops at 0 instead of
// leaving a negative depth that the next start marker would merely cancel.
void CL_SetModuleTextDepth(int32_t depth) {
    moduleTextDepth = depth < 0 ? 0 : depth;
    Cvar_GuardModuleText(moduleTextDepth ? CL_CvarRefused : nullptr);
}

// "moduletext <1|0> <key>": a module text begins or ends.
void CL_ModuleTextMark_f() {
    // Three arguments are the command's own name, the digit and the key. A line with another shape
    // or another key is ignored without a message.
    if (Cmd_ArgCount() != 3 || strcmp(Cmd_Arg(2), CL_ModuleTextKey())) {
        return;
    }
    // A first character other than '1' lowers the depth, so the digit is not checked further.
    CL_SetModuleTextDepth(moduleTextDepth + (Cmd_Arg(1)[0] == '1' ? 1 : -1));
}

}  // namespace

// Has to run before module text is put into the command buffer, because the marker lines around
// that text are carried out by this command.
void CL_RegisterModuleTextCommand() {
    Cmd_AddCommand("moduletext", CL_ModuleTextMark_f);
}

// The depth is cleared along with the command: an end marker still waiting in the buffer would
// find no handler and could not lower it.
void CL_RemoveModuleTextCommand() {
    Cmd_DeleteCommand("moduletext");
    CL_SetModuleTextDepth(0);
}

// Text that runs at once is guarded by the scope of a local object; text that is buffered carries
// its guard with it as marker lines, because by the time it runs this call has long returned.
void CL_ExecuteModuleText(int32_t when, const char *text) {
    if (when == EXEC_NOW) {
        // Runs here and now: the guard is held around the call itself.
        struct guard_t {
            guard_t() { CL_SetModuleTextDepth(moduleTextDepth + 1); }
            // Lowering in the destructor covers a return as well as an exception passing through
            // the call. The depth goes down by one rather than to 0, so a module text that runs
            // inside another leaves the outer guard up.
            ~guard_t() { CL_SetModuleTextDepth(moduleTextDepth - 1); }
        } guard;
        Cbuf_ExecuteText(EXEC_NOW, text);
        return;
    }
    const char *key = CL_ModuleTextKey();
    // For the text "say hi" the buffer receives three lines: moduletext 1 with the key, say hi,
    // and moduletext 0 with the key. The newline put before the end marker matters when the text
    // does not end in one; without it the marker would become part of the text's last command and
    // the guard would stay up.
    std::string marked = std::string("moduletext 1 ") + key + "\n" + text + "\nmoduletext 0 " + key + "\n";
    Cbuf_ExecuteText(when, marked.c_str());
}

void CL_EndStrayModuleText() {
    // While the buffer still holds text, the end marker may be in it, so the depth is left alone.
    if (moduleTextDepth && !Cbuf_Length()) {
        CL_SetModuleTextDepth(0);  // the buffer was emptied before an end marker ran
    }
}

// Separate from the set itself so that other code can ask before it changes a cvar in its own way.
// A refusal is reported as a developer message, not as an error, and the module goes on.
bool CL_ModuleMaySetCvar(const char *name) {
    if (CL_CvarRefused(name)) {
        Com_DevPrint("a module may not set %s\n", name);
        return false;
    }
    return true;
}

// Asks the refusal list directly and so does not depend on the console text guard, which is off at
// depth 0. The result tells the caller whether the cvar was set.
bool CL_ModuleSetCvar(const char *name, const char *text) {
    if (!CL_ModuleMaySetCvar(name)) {
        return false;
    }
    Cvar_SetForced(name, text);
    return true;
}

// [SECTION] dispatcher

intptr_t CL_DispatchCGameTrap(intptr_t *args) {
    // a[0] is the trap number and the arguments start at a[1]. The read-only alias serves the
    // cases below; args itself is still needed for the text parser, which is handed the original
    // pointer.
    const intptr_t *a = args;
    // Unknown numbers are sorted out before the switch, so that the 0 at the end of the function
    // is left for numbers that do exist.
    if (!CL_TrapNumberKnown(a[0])) {
        Com_RaiseError(ERR_DROP, "Bad cgame system trap: %i", int32_t(a[0]));
    }
    switch (a[0]) {
        case CG_PRINT:
            return Common(VM_TRAP_PRINT, a);
        case CG_ERROR:
            return Common(VM_TRAP_ERROR, a);
        case CG_MILLISECONDS:
            return Common(VM_TRAP_MILLISECONDS, a);
        case CG_CVAR_REGISTER:
            return Common(VM_TRAP_CVAR_REGISTER, a);
        case CG_CVAR_UPDATE:
            return Common(VM_TRAP_CVAR_UPDATE, a);
        case CG_CVAR_SET:
            // The module gets 0 whether the cvar was set or refused; it can find out by reading
            // the value back.
            CL_ModuleSetCvar(CvarName(a[1]), Text(a[2]));
            return 0;
        case CG_CVAR_VARIABLESTRINGBUFFER:
            if (char *buffer = TextBuffer(a[2], a[3])) {
                Cvar_ModuleCopyTextOf(CvarName(a[1]), buffer, int32_t(a[3]));
            }
            return 0;
        case CG_ARGC:
            return Cmd_ArgCount();
        case CG_ARGV:
            if (char *buffer = TextBuffer(a[2], a[3])) {
                Cmd_ArgCopy(unsigned(a[1]), buffer, int32_t(a[3]));
            }
            return 0;
        case CG_ARGS:
            if (char *buffer = TextBuffer(a[1], a[2])) {
                Cmd_ArgsJoinedCopy(buffer, int32_t(a[2]));
            }
            return 0;

        case CG_FS_FOPENFILE:
            return FS_ModuleOpenFile(cgvm, Text(a[1]), Ptr<fileHandle_t>(a[2]), int32_t(a[3]));
        case CG_FS_READ:
            // With a length below 1 neither the address nor the handle is looked at and the answer
            // is 0. The module itself is passed to the file calls along with the handle.
            return a[2] > 0 ? FS_ModuleRead(cgvm, Bytes(a[1], a[2]), int32_t(a[2]), fileHandle_t(a[3])) : 0;
        case CG_FS_WRITE:
            return a[2] > 0 ? FS_ModuleWrite(cgvm, Bytes(a[1], a[2]), int32_t(a[2]), fileHandle_t(a[3])) : 0;
        case CG_FS_FCLOSEFILE:
            FS_ModuleCloseFile(cgvm, fileHandle_t(a[1]));
            return 0;
        case CG_FS_GETFILELIST:
            if (char *buffer = TextBuffer(a[3], a[4])) {
                return FS_FileListToBuffer(Text(a[1]), Text(a[2]), buffer, int32_t(a[4]));
            }
            return 0;

        case CG_SENDCONSOLECOMMAND:
            // The text is appended and runs later, not inside this trap, so a module cannot count
            // on its effect when the call returns.
            CL_ExecuteModuleText(EXEC_APPEND, Text(a[1]));
            return 0;
        case CG_ADDCOMMAND:
            // The missing handler is also what CG_REMOVECOMMAND goes by: a name that exists
            // without a handler is taken for a module's, a name with one is left in place.
            Cmd_AddCommand(Text(a[1]), nullptr);  // a name only: the line comes back as export 2
            return 0;
        case CG_REMOVECOMMAND:
            // Only a name a module added: the system's own commands stay.
            if (const char *name = Text(a[1]); Cmd_Exists(name) && !Cmd_HandlerOf(name)) {
                Cmd_DeleteCommand(name);
            }
            return 0;
        case CG_SENDCLIENTCOMMAND:
            CL_QueueReliableCommand(Text(a[1]));
            return 0;
        case CG_UPDATESCREEN:
            SCR_UpdateScreen(0);
            return 0;

        case CG_CM_REGISTER_TERRAIN:
            return CM_AddTerrain(Text(a[1]), 0)->id;
        case CG_CM_LOADMAP:
            CL_LoadCollisionMap(Text(a[1]), a[2]);
            return 0;
        case CG_CM_NUMINLINEMODELS:
            return CM_TotalInlineModelCount();
        case CG_CM_INLINEMODEL:
            return CM_InlineModel(int32_t(a[1]));
        case CG_CM_TEMPBOXMODEL:
        case CG_CM_TEMPCAPSULEMODEL:
            // The box and capsule numbers share one call and differ in the last argument. The
            // trace cases below use the same scheme.
            return CM_MakeBoxModel(*Req<vec3_t>(a[1]), *Req<vec3_t>(a[2]), a[0] == CG_CM_TEMPCAPSULEMODEL ? 1 : 0);
        case CG_CM_POINTCONTENTS:
            return CM_ContentsAtPoint(*Req<vec3_t>(a[1]), int32_t(a[2]));
        case CG_CM_TRANSFORMEDPOINTCONTENTS:
            return CM_ContentsAtPointTransformed(*Req<vec3_t>(a[1]), int32_t(a[2]), *Req<vec3_t>(a[3]),
                                                 *Req<vec3_t>(a[4]));
        case CG_CM_BOXTRACE:
        case CG_CM_CAPSULETRACE:
            // An address of 0 in a[4] or a[5] is a legal argument and reaches the trace as null;
            // the result and the other two vectors must be real addresses.
            CM_TraceBox(Req<collisionTrace_t>(a[1]), *Req<vec3_t>(a[2]), *Req<vec3_t>(a[3]),
                        a[4] ? *Req<vec3_t>(a[4]) : nullptr, a[5] ? *Req<vec3_t>(a[5]) : nullptr, int32_t(a[6]),
                        int32_t(a[7]), a[0] == CG_CM_CAPSULETRACE ? 1 : 0);
            return 0;
        case CG_CM_TRANSFORMEDBOXTRACE:
        case CG_CM_TRANSFORMEDCAPSULETRACE:
            // The arguments are those of the plain trace, with two more required vectors in a[8]
            // and a[9].
            CM_TraceBoxTransformed(Req<collisionTrace_t>(a[1]), *Req<vec3_t>(a[2]), *Req<vec3_t>(a[3]),
                                   a[4] ? *Req<vec3_t>(a[4]) : nullptr, a[5] ? *Req<vec3_t>(a[5]) : nullptr,
                                   int32_t(a[6]), int32_t(a[7]), *Req<vec3_t>(a[8]), *Req<vec3_t>(a[9]),
                                   a[0] == CG_CM_TRANSFORMEDCAPSULETRACE ? 1 : 0);
            return 0;

        // The renderer through its export table; a slot the bound renderer
        // leaves empty (or no renderer) answers 0.
        case CG_R_LOADWORLDMAP:
            if (re.LoadWorld) {
                re.LoadWorld(Text(a[1]));
            }
            return 0;
        case CG_GET_ENTITY_TOKEN:
            if (char *buffer = TextBuffer(a[1], a[2])) {
                // The buffer is checked for the module's size even when the renderer has no such
                // function, so a bad address is reported in either case.
                return re.GetEntityToken ? re.GetEntityToken(buffer, int32_t(a[2])) : 0;
            }
            return 0;
        case CG_R_INPVS:
            // The vectors are translated after the slot has been tested, so without this function
            // their addresses are not looked at.
            return re.inPVS ? re.inPVS(*Req<vec3_t>(a[1]), *Req<vec3_t>(a[2])) : 0;
        case CG_R_REGISTERSHADER:
            // CL_RendererTrap receives the whole argument array, trap number included, and picks
            // its arguments from it. The cases that use it therefore translate nothing here.
            return CL_RendererTrap(clDispatcherName, CL_R_REGISTER_SHADER, a);
        case CG_R_REGISTERSHADERNOMIP:
            return CL_RendererTrap(clDispatcherName, CL_R_REGISTER_SHADER_NOMIP, a);
        case CG_R_SETVISIONMODE:
            if (re.SetVisionMode) {
                re.SetVisionMode(int32_t(a[1]), int32_t(a[2]), Float(a[3]), Float(a[4]));
            }
            return 0;
        case CG_R_SETCOLOR:
            return CL_RendererTrap(clDispatcherName, CL_R_SET_COLOR, a);
        case CG_R_DRAWSTRETCHPIC:
            return CL_RendererTrap(clDispatcherName, CL_R_DRAW_STRETCH_PIC, a);
        case CG_R_DRAWROTATEPIC:
        case CG_R_DRAWROTATEPIC2:
            // The two table entries take the same ten arguments, so the trap number merely selects
            // the function. A null entry skips the drawing.
            if (auto draw = a[0] == CG_R_DRAWROTATEPIC ? re.DrawRotatedPic : re.DrawRotatedPicCentered) {
                draw(Float(a[1]), Float(a[2]), Float(a[3]), Float(a[4]), Float(a[5]), Float(a[6]), Float(a[7]),
                     Float(a[8]), Float(a[9]), int32_t(a[10]));
            }
            return 0;
        case CG_R_DRAWTEXT:
            return CL_RendererTrap(clDispatcherName, CL_R_DRAW_TEXT, a);
        case CG_R_DRAWTEXTWITHCURSOR:
            return CL_RendererTrap(clDispatcherName, CL_R_DRAW_TEXT_WITH_CURSOR, a);
        case CG_R_GETTEXTWIDTH:
            return CL_RendererTrap(clDispatcherName, CL_R_TEXT_WIDTH, a);
        case CG_R_GETTEXTHEIGHT:
            return CL_RendererTrap(clDispatcherName, CL_R_TEXT_HEIGHT, a);
        case CG_R_REGISTERFONT:
            return CL_RendererTrap(clDispatcherName, CL_R_REGISTER_FONT, a);
        case CG_R_REMAP_SHADER:
            return CL_RendererTrap(clDispatcherName, CL_R_REMAP_SHADER, a);
        case CG_R_GET_LIGHT_STYLE:
            if (re.GetLightStyle) {
                // The address is checked for four bytes, the room the renderer is given to write
                // one style.
                re.GetLightStyle(int32_t(a[1]), Req<uint8_t>(a[2], 4));
            }
            return 0;
        case CG_R_SET_LIGHT_STYLE:
            if (re.SetLightStyle) {
                re.SetLightStyle(int32_t(a[1]), int32_t(a[2]));
            }
            return 0;
        case CG_GETGLCONFIG:
            return CL_RendererTrap(clDispatcherName, CL_R_DISPLAY_CONFIG, a);
        case CG_R_REGISTERMODEL:
            return CL_RendererTrap(clDispatcherName, CL_R_REGISTER_MODEL, a);
        case CG_R_REGISTERSKIN:
            return CL_RendererTrap(clDispatcherName, CL_R_REGISTER_SKIN, a);
        case CG_R_MODELBOUNDS:
            return CL_RendererTrap(clDispatcherName, CL_R_MODEL_BOUNDS, a);
        case CG_R_LERPTAG:
            return CL_RendererTrap(clDispatcherName, CL_R_LERP_TAG, a);

        // The scene.
        case CG_R_CLEARSCENE:
            return CL_RendererTrap(clDispatcherName, CL_R_CLEAR_SCENE, a);
        case CG_R_CLEARDECALS:
            if (re.FlushDecals) {
                re.FlushDecals();
            }
            return 0;
        case CG_R_ADDREFENTITYTOSCENE:
            return CL_RendererTrap(clDispatcherName, CL_R_ADD_ENTITY, a);
        case CG_R_ADDPOLYTOSCENE:
            return CL_RendererTrap(clDispatcherName, CL_R_ADD_POLY, a);
        case CG_R_ADDPOLYSTOSCENE:
            CL_AddPolysTrap(clDispatcherName, a[1], a[2], a[3], a[4]);
            return 0;
        case CG_R_ADDDECALTOSCENE:
            if (re.AddDecalToScene) {
                re.AddDecalToScene(int32_t(a[1]), Req<float>(a[2], 3), Req<float>(a[3], 3), Float(a[4]), Float(a[5]),
                                   Float(a[6]), Float(a[7]), Float(a[8]), int32_t(a[9]), Float(a[10]), int32_t(a[11]));
            }
            return 0;
        case CG_R_ADDLIGHTTOSCENE:
            return CL_RendererTrap(clDispatcherName, CL_R_ADD_LIGHT, a);
        case CG_R_ADDADDITIVELIGHTTOSCENE:
            if (re.AddAdditiveSceneLight) {
                re.AddAdditiveSceneLight(Req<float>(a[1], 3), Float(a[2]), Float(a[3]), Float(a[4]), Float(a[5]));
            }
            return 0;
        case CG_R_RENDERSCENE:
            return CL_RendererTrap(clDispatcherName, CL_R_RENDER_SCENE, a);
        case CG_R_LIGHTFORPOINT:
            // Without this function the answer is 0 and none of the four vectors is touched, so a
            // module should look at the result before it uses them.
            return re.SampleLightAtPoint ? re.SampleLightAtPoint(Req<float>(a[1], 3), Req<float>(a[2], 3),
                                                                 Req<float>(a[3], 3), Req<float>(a[4], 3))
                                         : 0;
        case CG_CM_MARKFRAGMENTS:
            return CL_MarkFragments(a);

        case CG_GETGAMESTATE:
            *Req<gameStateBlock_t>(a[1]) = cl.gameState;
            return 0;
        // Both words come from the same cl.snapshot, so the number and the time belong together.
        case CG_GETCURRENTSNAPSHOTNUMBER:
            *Req<int32_t>(a[1]) = cl.snapshot.messageNum;
            *Req<int32_t>(a[2]) = cl.snapshot.serverTime;
            return 0;
        case CG_GETSNAPSHOT:
            return CL_GetSnapshot(int32_t(a[1]), Req<cgSnapshot_t>(a[2]));
        case CG_GETDEFAULTSTATE:
            return CL_CopyBaseline(a[1], a[2]);
        case CG_GETSERVERCOMMAND:
            return CL_GetServerCommand(int32_t(a[1]));
        case CG_GETCURRENTCMDNUMBER:
            return cl.commandNumber;
        case CG_GETUSERCMD:
            return CL_GetUserCmd(int32_t(a[1]), Req<userCommand_t>(a[2]));
        case CG_SETUSERCMDVALUE:
            // Both values stay in clInput until the module sets them again; they are not tied to a
            // single command.
            clInput.commandValue = int32_t(a[1]);
            clInput.sensitivityScale = Float(a[2]);
            return 0;
        case CG_RW_SETTEAM:
            CL_JoinVoiceChannel(int32_t(a[1]), int32_t(a[2]));
            return 0;
        case CG_RESETAUTORUN:
            clInput.autorun = 0;
            return 0;
        case CG_MEMORY_REMAINING:
            return Hunk_FreeBytes();

        case CG_KEY_ISDOWN:
            return Key_IsDown(CL_KeyArg(a[1]));
        case CG_KEY_GETCATCHER:
            return Key_GetCatcher();
        case CG_KEY_SETCATCHER:
            Key_SetCatcher(int32_t(a[1]));
            return 0;
        case CG_KEY_GETKEY:
            return Key_GetKey(Text(a[1]));

        case CG_PC_ADD_GLOBAL_DEFINE:
        case CG_PC_LOAD_SOURCE:
        case CG_PC_FREE_SOURCE:
        case CG_PC_READ_TOKEN:
        case CG_PC_SOURCE_FILE_AND_LINE:
        case CG_PC_LOAD_GLOBAL_DEFINES:
        case CG_PC_REMOVE_ALL_GLOBAL_DEFINES:
            // The trap is passed on as its distance from the first of the family, so
            // CG_PC_ADD_GLOBAL_DEFINE arrives as 0. The numbers of these seven cases must keep
            // their order and spacing for the index to mean the same thing on both sides.
            return CL_PrecompilerTrap(clDispatcherName, int32_t(a[0] - CG_PC_ADD_GLOBAL_DEFINE), a);

        case CG_MEMSET:
            return Common(VM_TRAP_MEMSET, a);
        case CG_MEMCPY:
            return Common(VM_TRAP_MEMCPY, a);
        case CG_STRNCPY:
            return Common(VM_TRAP_STRNCPY, a);
        case CG_SIN:
            return Common(VM_TRAP_SIN, a);
        case CG_COS:
            return Common(VM_TRAP_COS, a);
        case CG_ATAN2:
            return Common(VM_TRAP_ATAN2, a);
        case CG_SQRT:
            return Common(VM_TRAP_SQRT, a);
        case CG_FLOOR:
            return Common(VM_TRAP_FLOOR, a);
        case CG_CEIL:
            return Common(VM_TRAP_CEIL, a);
        case CG_ACOS:
            return Common(VM_TRAP_ACOS, a);
        case CG_ASIN:
            return Common(VM_TRAP_ASIN, a);
        case CG_REAL_TIME:
            return Com_LocalTime(Ptr<comLocalTime_t>(a[1]));
        case CG_SNAPVECTOR:
            Sys_RoundVector(*Req<vec3_t>(a[1]));
            return 0;

        case CG_CIN_PLAYCINEMATIC:
            // The answer is a slot handle, which the other video traps take as their first
            // argument, or -1 when the video could not be opened.
            return CIN_PlayCinematic(Text(a[1]), int32_t(a[2]), int32_t(a[3]), int32_t(a[4]), int32_t(a[5]),
                                     int32_t(a[6]));
        case CG_CIN_STOPCINEMATIC:
            CIN_StopCinematic(int32_t(a[1]));
            // Stopping returns nothing by itself, so the answer is fixed, also for a handle that
            // names no open video.
            return FMV_IDLE;
        case CG_CIN_RUNCINEMATIC:
            return CIN_RunCinematic(int32_t(a[1]));
        case CG_CIN_DRAWCINEMATIC:
            CIN_DrawCinematic(int32_t(a[1]));
            return 0;
        case CG_CIN_SETEXTENTS:
            CIN_SetVideoRect(int32_t(a[1]), int32_t(a[2]), int32_t(a[3]), int32_t(a[4]), int32_t(a[5]));
            return 0;

        case CG_SET_SHARED_BUFFER:
            // Checked once here: every later exchange writes these words.
            Req<int32_t>(a[1], CG_SHARED_BUFFER_WORDS);
            // What is stored is the module's own address, not the translated pointer; code that
            // uses the buffer has to translate it again.
            cl.sharedBuffer = a[1];
            return 0;
        case CG_VM_LOCALALLOC:
        case CG_VM_LOCALALLOCUNALIGNED:
        case CG_VM_LOCALTEMPALLOC:
        case CG_VM_LOCALTEMPFREE:
        case CG_VM_LOCALSTRINGALLOC:
            // Like the precompiler family, these five are passed on as an offset from their first
            // number, here together with the module that is running.
            return VM_LocalAreaTrap(VM_CurrentModule(), int32_t(a[0] - CG_VM_LOCALALLOC), a[1]);
        case CG_UI_SETACTIVE_MENU:
            // 7 and 11 are export numbers of the user interface module. While that module is not
            // loaded, both traps answer 0.
            return uivm ? VM_Call(uivm, 7, a[1]) : 0;
        case CG_UI_CLOSEMENU:
            return uivm ? VM_Call(uivm, 11) : 0;
        default:
            break;
    }
    // The families are asked in turn. One that knows the number returns true and leaves its answer
    // in result, which may well be 0; the return value, not the answer, decides whether the search
    // goes on.
    if (intptr_t result = 0; CL_SoundCGameTrap(a, &result)) {
        return result;
    }
    if (intptr_t result = 0; CL_FxCGameTrap(a, &result)) {
        return result;
    }
    if (intptr_t result = 0; CL_WorldCGameTrap(a, &result)) {
        return result;
    }
    if (intptr_t result = 0; V2_CGameTrap(a, &result)) {
        return result;
    }
    if (intptr_t result = 0; CL_RmgCGameTrap(a, &result)) {
        return result;
    }
    if (a[0] >= CG_TP_FIRST && a[0] <= CG_TP_LAST) {
        intptr_t result = 0;
        // A parser trap that is not handled falls through to the common 0 below. The parser also
        // needs the memory of the module that is running, since it translates addresses by itself.
        if (TP_RunTrap(TP_DISPATCH_CGAME, TP_CurrentModuleMemory(), args, &result)) {
            return result;
        }
    }
    return 0;  // a family whose system is not in this build (see the top of the file)
}
