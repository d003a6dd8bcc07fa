// The user-interface module's system calls: each trap number to the service
// that answers it.
//
// Every address a module passes is a module address, translated with the
// length it touches (a bad one is a drop error of the module host). Key
// codes outside 0..255 act as -1; command-buffer modes outside 0..2 and file
// modes outside their table are drop errors; copies of a size below 1 write
// nothing; the cvar sets refuse the cvars no module may change. A number the
// table does not hold is the drop error "Bad UI system trap: %i".
//
// Sounds and music (31, 32, 68, 69) go to client/cl_sound_traps.cpp,
// skeletal models (116-132, 138-141) to skeletal/vesk_traps.cpp.
//
// [SECTION] arguments
// [SECTION] services
// [SECTION] dispatcher
#include "client/cl_local.h"

#include "client/cl_cin.h"
#include "client/cl_sound_traps.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "fs/files.h"
#include "core/hunk.h"
#include "core/parental_lock.h"
#include "core/str.h"
#include "core/text_parser_traps.h"
#include "skeletal/vesk_traps.h"
#include "core/version_check.h"
#include "vm/vm_trap_args.h"
#include "core/zone.h"
#include "modules/ui_shared.h"
#include "sys/sys.h"
#include "sys/sys_net.h"

#include <cstring>

// [SECTION] arguments

namespace {

// Handed to the argument helpers, the renderer calls and the parser calls, and put in front of the
// bad-mode error below, so a message can say which module's dispatcher was at work.
const char *const uiDispatcherName = "CL_DispatchUITrap";

// The wrappers here fix the dispatcher name, so a case passes only the address and its extent. In
// Ptr and Req the count is in elements of T, while Bytes takes a length in bytes.
template <typename T>
T *Ptr(intptr_t address, int32_t count = 1) {
    return vmTrapArgs::Ptr<T>(uiDispatcherName, address, count);
}
void *Bytes(intptr_t address, intptr_t length) {
    return vmTrapArgs::Bytes(uiDispatcherName, address, length);
}
template <typename T>
T *Req(intptr_t address, int32_t count = 1) {
    return vmTrapArgs::Req<T>(uiDispatcherName, address, count);
}
const char *CvarName(intptr_t address) {
    return vmTrapArgs::CvarName(uiDispatcherName, address);
}
intptr_t Common(vmCommonTrap_t trap, const intptr_t *args) {
    return vmTrapArgs::CommonTrap(uiDispatcherName, trap, args);
}
using vmTrapArgs::Float;
using vmTrapArgs::FloatResult;
using vmTrapArgs::Text;

// A buffer of `size` bytes; null (nothing to write) for a size below 1.
char *TextBuffer(intptr_t address, intptr_t size) {
    // The size is tested before the address is translated, so an address that comes with a size of
    // 0 or -5 is never looked at. Callers test the result for null and skip the whole service.
    return size > 0 ? static_cast<char *>(Bytes(address, size)) : nullptr;
}

// The numbers without an operation.
bool CL_UITrapKnown(intptr_t trap) {
    // The range test comes first, on the full width of the argument, so a negative or very large
    // number is refused before the list of gaps is consulted.
    if (trap < 0 || trap > UI_TRAP_LAST) {
        return false;
    }
    // These are gaps inside the valid range: 95 lies in 92 to 99 and is refused, while 91 and 100
    // are outside the gaps. A new trap given one of these numbers must also be taken out of this
    // list, or the dispatcher raises its error before the switch sees it.
    return !(trap == 30 || trap == 53 || trap == 54 || trap == 87 || (trap >= 92 && trap <= 99) || trap == 108 ||
             trap == 109 || (trap >= 111 && trap <= 115) || (trap >= 160 && trap <= 163));
}

}  // namespace

// [SECTION] services

namespace {

void CL_UIExecuteText(intptr_t when, const char *text) {
    // The mode is checked before it is narrowed to 32 bits, so a wide value cannot wrap into a
    // valid one. Cbuf_ExecuteText answers an unknown mode with a fatal error; refusing it here
    // keeps a module's bad mode a drop error.
    if (when < EXEC_NOW || when > EXEC_APPEND) {
        Com_RaiseError(ERR_DROP, "%s: bad command buffer mode %ld", uiDispatcherName, static_cast<long>(when));
    }
    CL_ExecuteModuleText(int32_t(when), text);
}

// Trap 42: the clipboard's text, or the empty text.
void CL_UIClipboard(char *buffer, int32_t size) {
    char *text = Sys_ReadClipboardText();
    // Without clipboard text the empty text is copied, so the module does not read what its buffer
    // held before. The size must be at least 1, which the dispatcher ensures by calling this only
    // with a buffer from TextBuffer.
    Util_strncpyz(buffer, text ? text : "", size);
    // The clipboard text is a zone block that this function owns, so it is freed here, after the
    // copy has been taken.
    if (text) {
        Z_Free(text);
    }
}

// Trap 45: an index outside the configstrings leaves the buffer as it is.
int32_t CL_UIConfigstring(intptr_t index, intptr_t buffer, intptr_t size) {
    // The index is compared at full width, before the cast to int below, and before the buffer
    // address is translated. A bad index therefore answers 0 whatever the address is.
    if (index < 0 || index >= CL_MAX_CONFIGSTRINGS) {
        return 0;
    }
    char *out = TextBuffer(buffer, size);
    if (!out) {
        return 0;
    }
    const char *text = CL_Configstring(int(index));
    Util_strncpyz(out, text, int32_t(size));
    // The answer tells whether the configstring holds text. An empty one still empties the
    // module's buffer and answers 0, so 0 alone does not mean that the buffer was left untouched.
    return text[0] ? 1 : 0;
}

}  // namespace

void CL_FillUIConnectionInfo(uiConnectionInfo_t *info) {
    // The record lies in the module's own memory and may hold an earlier answer. Clearing it first
    // leaves no old bytes behind the ends of the shorter texts or in fields not set below.
    memset(info, 0, sizeof *info);
    // The state goes over as the client's own number, on the same scale that CL_UIInGameFlag
    // compares, so renumbering the connection states changes what the module reads.
    info->connState = cls.state;
    info->connectPacketCount = clc.connectPacketCount;
    info->clientNum = cl.snapshot.playerState.clientNum;
    // Each copy is bounded by the size of the destination field, not of the source, so a longer
    // client text is cut to fit the module's record.
    Util_strncpyz(info->servername, cls.serverName, sizeof info->servername);
    Util_strncpyz(info->updateInfoString, cls.motdInfo, sizeof info->updateInfoString);
    Util_strncpyz(info->messageString, clc.serverMessage, sizeof info->messageString);
}

// [SECTION] dispatcher

intptr_t CL_DispatchUITrap(intptr_t *args) {
    // Word 0 is the trap number and the module's arguments start at word 1. The cases read through
    // this const view; the server-list and TP_RunTrap calls at the end get the original pointer.
    const intptr_t *a = args;
    // This runs before everything else, so a refused number reaches neither the switch nor the
    // range tests after it. The error does not return here; it unwinds out of the dispatcher.
    if (!CL_UITrapKnown(a[0])) {
        Com_RaiseError(ERR_DROP, "Bad UI system trap: %i", int32_t(a[0]));
    }
    switch (a[0]) {
        case UI_ERROR:
            return Common(VM_TRAP_ERROR, a);
        case UI_PRINT:
            return Common(VM_TRAP_PRINT, a);
        case UI_MILLISECONDS:
            return Common(VM_TRAP_MILLISECONDS, a);

        case UI_CVAR_SET:
            CL_ModuleSetCvar(CvarName(a[1]), Text(a[2]));
            return 0;
        case UI_CVAR_VARIABLEVALUE:
            // A trap answers with an integer word, so a float has to go through FloatResult. A
            // plain conversion would cut the fraction off and turn 0.5 into 0.
            return FloatResult(Cvar_ModuleValueOf(CvarName(a[1])));
        case UI_CVAR_VARIABLESTRINGBUFFER:
            // The buffer is settled first: with a size below 1 the cvar name is not translated or
            // looked up either, and the call answers 0.
            if (char *buffer = TextBuffer(a[2], a[3])) {
                Cvar_ModuleCopyTextOf(CvarName(a[1]), buffer, int32_t(a[3]));
            }
            return 0;
        case UI_CVAR_SETVALUE: {
            const char *name = CvarName(a[1]);
            // Cvar_SetNumber is called directly here, so the permission has to be asked first. A
            // refused cvar is skipped, and the module gets 0 in both cases.
            if (CL_ModuleMaySetCvar(name)) {
                Cvar_SetNumber(name, Float(a[2]));
            }
            return 0;
        }
        case UI_CVAR_RESET:
            Cvar_RestoreDefault(CvarName(a[1]));
            return 0;
        case UI_CVAR_CREATE:
            Cvar_ModuleGet(CvarName(a[1]), Text(a[2]), int32_t(a[3]));
            return 0;
        case UI_CVAR_INFOSTRINGBUFFER:
            if (char *buffer = TextBuffer(a[2], a[3])) {
                Cvar_FlagInfoStringCopy(int32_t(a[1]), buffer, int32_t(a[3]));
            }
            return 0;
        case UI_CVAR_REGISTER:
            return Common(VM_TRAP_CVAR_REGISTER, a);
        case UI_CVAR_UPDATE:
            return Common(VM_TRAP_CVAR_UPDATE, a);

        case UI_ARGC:
            // The count and the texts come from the single token table that Cmd_SplitLine fills. A
            // line run through Cmd_RunLine in the meantime replaces them, so a module has to copy
            // its arguments before it causes another command to run.
            return Cmd_ArgCount();
        case UI_ARGV:
            if (char *buffer = TextBuffer(a[2], a[3])) {
                // The cast makes a negative index very large: -1 becomes 4294967295, which is past
                // the argument count, so Cmd_Arg answers the empty text and the buffer is emptied.
                Cmd_ArgCopy(unsigned(a[1]), buffer, int32_t(a[3]));
            }
            return 0;
        case UI_CMD_EXECUTETEXT:
            CL_UIExecuteText(a[1], Text(a[2]));
            return 0;

        case UI_FS_FOPENFILE:
            return FS_ModuleOpenFile(uivm, Text(a[1]), Ptr<fileHandle_t>(a[2]), int32_t(a[3]));
        case UI_FS_READ:
            // A length of 0 or less answers 0 before the address is translated, and the file
            // system is not called. The write below keeps the same rule.
            return a[2] > 0 ? FS_ModuleRead(uivm, Bytes(a[1], a[2]), int32_t(a[2]), fileHandle_t(a[3])) : 0;
        case UI_FS_WRITE:
            return a[2] > 0 ? FS_ModuleWrite(uivm, Bytes(a[1], a[2]), int32_t(a[2]), fileHandle_t(a[3])) : 0;
        case UI_FS_FCLOSEFILE:
            FS_ModuleCloseFile(uivm, fileHandle_t(a[1]));
            return 0;
        case UI_FS_GETFILELIST:
            if (char *buffer = TextBuffer(a[3], a[4])) {
                return FS_FileListToBuffer(Text(a[1]), Text(a[2]), buffer, int32_t(a[4]));
            }
            return 0;

        // The renderer through its export table; a slot the bound renderer
        // leaves empty (or no renderer) answers 0.
        case UI_R_REGISTERSHADERNOMIP:
            // CL_RendererTrap gets the client's own operation number and the whole argument array.
            // Nothing is translated in these cases, so a new renderer call needs its operation
            // there as well as its case here.
            return CL_RendererTrap(uiDispatcherName, CL_R_REGISTER_SHADER_NOMIP, a);
        case UI_R_CLEARSCENE:
            return CL_RendererTrap(uiDispatcherName, CL_R_CLEAR_SCENE, a);
        case UI_R_ADDREFENTITYTOSCENE:
            return CL_RendererTrap(uiDispatcherName, CL_R_ADD_ENTITY, a);
        case UI_R_ADDPOLYTOSCENE:
            return CL_RendererTrap(uiDispatcherName, CL_R_ADD_POLY, a);
        case UI_R_ADDLIGHTTOSCENE:
            return CL_RendererTrap(uiDispatcherName, CL_R_ADD_LIGHT, a);
        case UI_R_RENDERSCENE:
            return CL_RendererTrap(uiDispatcherName, CL_R_RENDER_SCENE, a);
        case UI_R_SETCOLOR:
            return CL_RendererTrap(uiDispatcherName, CL_R_SET_COLOR, a);
        case UI_R_DRAWSTRETCHPIC:
            return CL_RendererTrap(uiDispatcherName, CL_R_DRAW_STRETCH_PIC, a);
        case UI_R_REGISTERFONT:
            return CL_RendererTrap(uiDispatcherName, CL_R_REGISTER_FONT, a);
        case UI_R_FONT_STRLENPIXELS:
            return CL_RendererTrap(uiDispatcherName, CL_R_TEXT_WIDTH, a);
        case UI_R_FONT_STRHEIGHTPIXELS:
            return CL_RendererTrap(uiDispatcherName, CL_R_TEXT_HEIGHT, a);
        case UI_R_FONT_DRAWSTRING:
            return CL_RendererTrap(uiDispatcherName, CL_R_DRAW_TEXT, a);
        case UI_R_FONT_DRAWSTRING_CURSOR:
            return CL_RendererTrap(uiDispatcherName, CL_R_DRAW_TEXT_WITH_CURSOR, a);
        case UI_R_REMAP_SHADER:
            return CL_RendererTrap(uiDispatcherName, CL_R_REMAP_SHADER, a);
        case UI_GETGLCONFIG:
            return CL_RendererTrap(uiDispatcherName, CL_R_DISPLAY_CONFIG, a);
        case UI_R_REGISTERMODEL:
            return CL_RendererTrap(uiDispatcherName, CL_R_REGISTER_MODEL, a);
        case UI_R_REGISTERSKIN:
            return CL_RendererTrap(uiDispatcherName, CL_R_REGISTER_SKIN, a);
        case UI_R_MODELBOUNDS:
            return CL_RendererTrap(uiDispatcherName, CL_R_MODEL_BOUNDS, a);
        case UI_CM_LERPTAG:
            // Despite its name, this trap is answered by the renderer and not by the collision
            // world.
            return CL_RendererTrap(uiDispatcherName, CL_R_LERP_TAG, a);

        case UI_GETCLIPBOARDDATA:
            if (char *buffer = TextBuffer(a[1], a[2])) {
                CL_UIClipboard(buffer, int32_t(a[2]));
            }
            return 0;
        case UI_GETCLIENTSTATE:
            // CL_FillUIConnectionInfo writes through this pointer without a null test, and it
            // writes the full record, so the module's structure must have the same layout as
            // uiConnectionInfo_t.
            CL_FillUIConnectionInfo(Req<uiConnectionInfo_t>(a[1]));
            return 0;
        case UI_GETCONFIGSTRING:
            return CL_UIConfigstring(a[1], a[2], a[3]);
        case UI_MEMORY_REMAINING:
            return Hunk_FreeBytes();
        case UI_REAL_TIME:
            return Com_LocalTime(Ptr<comLocalTime_t>(a[1]));

        case UI_PC_ADD_GLOBAL_DEFINE:
        case UI_PC_LOAD_SOURCE:
        case UI_PC_FREE_SOURCE:
        case UI_PC_READ_TOKEN:
        case UI_PC_SOURCE_FILE_AND_LINE:
        case UI_PC_LOAD_GLOBAL_DEFINES:
        case UI_PC_REMOVE_ALL_GLOBAL_DEFINES:
            // The parser service counts its operations from 0: UI_PC_ADD_GLOBAL_DEFINE becomes 0
            // and the number after it becomes 1. The order of these trap numbers must therefore
            // match the order of the operations there.
            return CL_PrecompilerTrap(uiDispatcherName, int32_t(a[0] - UI_PC_ADD_GLOBAL_DEFINE), a);

        case UI_CIN_PLAYCINEMATIC:
            Com_DevPrint("UI_CIN_PlayCinematic\n");
            return CIN_PlayCinematic(Text(a[1]), int32_t(a[2]), int32_t(a[3]), int32_t(a[4]), int32_t(a[5]),
                                     int32_t(a[6]));
        case UI_CIN_STOPCINEMATIC:
            CIN_StopCinematic(int32_t(a[1]));
            // The answer is fixed and does not come from the stop call, so the module reads an
            // idle video for whatever handle it passed.
            return FMV_IDLE;
        case UI_CIN_RUNCINEMATIC:
            return CIN_RunCinematic(int32_t(a[1]));
        case UI_CIN_DRAWCINEMATIC:
            CIN_DrawCinematic(int32_t(a[1]));
            return 0;
        case UI_CIN_SETEXTENTS:
            CIN_SetVideoRect(int32_t(a[1]), int32_t(a[2]), int32_t(a[3]), int32_t(a[4]), int32_t(a[5]));
            return 0;

        case UI_MEMSET:
            return Common(VM_TRAP_MEMSET, a);
        case UI_MEMCPY:
            return Common(VM_TRAP_MEMCPY, a);
        case UI_STRNCPY:
            return Common(VM_TRAP_STRNCPY, a);
        case UI_SIN:
            return Common(VM_TRAP_SIN, a);
        case UI_COS:
            return Common(VM_TRAP_COS, a);
        case UI_ATAN2:
            return Common(VM_TRAP_ATAN2, a);
        case UI_SQRT:
            return Common(VM_TRAP_SQRT, a);
        case UI_FLOOR:
            return Common(VM_TRAP_FLOOR, a);
        case UI_CEIL:
            return Common(VM_TRAP_CEIL, a);

        case UI_PARENTAL_APPLY:
            Com_ParentalLockSync(nullptr);
            return 0;
        case UI_PARENTAL_SET_PASSWORD:
            Com_ParentalLockSetPassword(Text(a[1]));
            return 0;
        case UI_PARENTAL_GET_PASSWORD:
            // The module passes no size, so its buffer must hold 32 bytes. That full length is
            // what gets translated, however short the text is.
            Com_ParentalLockGetPassword(static_cast<char *>(Bytes(a[1], 32)));
            return 0;

        case UI_VM_LOCALALLOC:
        case UI_VM_LOCALALLOCUNALIGNED:
        case UI_VM_LOCALTEMPALLOC:
        case UI_VM_LOCALTEMPFREE:
        case UI_VM_LOCALSTRINGALLOC:
            // The subtraction makes the first of these numbers operation 0, so their order
            // matters. CL_UnloadUI clears uivm before it calls the shutdown export, so a request
            // made during that export answers 0.
            return uivm ? VM_LocalAreaTrap(uivm, int32_t(a[0] - UI_VM_LOCALALLOC), a[1]) : 0;

        case UI_INTERNET_CONNECTED:
            return Sys_HasInternetConnection();
        case UI_PATCH_DESCRIPTION:
            if (char *buffer = TextBuffer(a[1], a[2])) {
                Update_GetPatchDescription(buffer, int32_t(a[2]));
            }
            return 0;
        case UI_PATCH_LOCATION_COUNT:
            return Update_DownloadCount();
        case UI_PATCH_LOCATION_LABEL:
            if (char *buffer = TextBuffer(a[2], a[3])) {
                Update_GetDownloadLabel(int32_t(a[1]), buffer, int32_t(a[3]));
            }
            return 0;
        case UI_PATCH_CHOICE:
            Update_ChooseAction(int32_t(a[1]));
            return 0;

        case UI_UPDATESCREEN:
            // The flag is reduced to 0 or 1, so 2 or -1 from a module counts as 1. The overstrike
            // mode below is treated the same way.
            SCR_UpdateScreen(a[1] ? 1 : 0);
            return 0;

        case UI_KEY_KEYNUMTOSTRINGBUF:
            if (char *buffer = TextBuffer(a[2], a[3])) {
                // A key code out of range is not refused: 300 goes on as -1. The key functions
                // called through CL_KeyArg must therefore accept -1 as a key.
                Key_KeynumToStringBuf(CL_KeyArg(a[1]), buffer, int32_t(a[3]));
            }
            return 0;
        case UI_KEY_GETBINDINGBUF:
            if (char *buffer = TextBuffer(a[2], a[3])) {
                Key_GetBindingBuf(CL_KeyArg(a[1]), buffer, int32_t(a[3]));
            }
            return 0;
        case UI_KEY_SETBINDING:
            Key_SetBinding(CL_KeyArg(a[1]), Text(a[2]));
            return 0;
        case UI_KEY_ISDOWN:
            return Key_IsDown(CL_KeyArg(a[1]));
        case UI_KEY_GETOVERSTRIKEMODE:
            return Key_GetOverstrikeMode();
        case UI_KEY_SETOVERSTRIKEMODE:
            Key_SetOverstrikeMode(a[1] ? 1 : 0);
            return 0;
        case UI_KEY_CLEARSTATES:
            Key_ReleaseAllKeys();
            return 0;
        case UI_KEY_GETCATCHER:
            return Key_GetCatcher();
        case UI_KEY_SETCATCHER:
            // CL_UnloadUI takes KEYCATCH_UI back by itself, so that bit does not outlive the
            // module. It clears no other bit the module may have set.
            Key_SetCatcher(int32_t(a[1]));
            return 0;

        // Not an error: the numbers served as whole ranges or by other subsystems are tried one
        // after another below the switch.
        default:
            break;
    }
    // Three separate ranges belong to the server lists. The trap number is passed on as it is, not
    // counted from the start of its range as in the parser and local-area calls.
    if ((a[0] >= UI_LAN_FIRST && a[0] <= UI_LAN_PING_LAST) || (a[0] >= UI_LAN_LISTS_FIRST && a[0] <= UI_LAN_LISTS_LAST) ||
        (a[0] >= UI_LAN_STATUS_FIRST && a[0] <= UI_LAN_STATUS_LAST)) {
        return CL_ServerListUITrap(int32_t(a[0]), args);
    }
    // The returned bool says whether the number was taken, and the answer travels separately in
    // result. That way a sound call that answers 0 is not mistaken for one that must be offered to
    // the next subsystem.
    if (intptr_t result = 0; CL_SoundUITrap(a, &result)) {
        return result;
    }
    if (intptr_t result = 0; V2_UITrap(a, &result)) {
        return result;
    }
    // Outside these two ranges TP_RunTrap is not asked at all. When it returns false its result is
    // dropped and control falls to the final 0, so a number that passed CL_UITrapKnown but that
    // nobody takes is answered quietly instead of raising an error.
    if ((a[0] >= UI_TP_FIRST && a[0] <= UI_TP_ROOT_LAST) || (a[0] >= UI_TP_GROUP_FIRST && a[0] <= UI_TP_LAST)) {
        intptr_t result = 0;
        if (TP_RunTrap(TP_DISPATCH_UI, TP_CurrentModuleMemory(), args, &result)) {
            return result;
        }
    }
    return 0;  // a number no system of this build answers
}
