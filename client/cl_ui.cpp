// The user-interface module host: loading "dozive_ui" with its version
// check, unloading it on every stop path, and the calls the rest of the
// client makes into it (console commands, the active menu, the patch menu).
// Its system calls are served in cl_ui_traps.cpp.
#include "client/cl_local.h"

#include "skeletal/vesk_public.h"
#include "core/cvar.h"
#include "core/print.h"
#include "core/version_check.h"
#include "vm/vm.h"
#include "modules/ui_shared.h"

namespace {

// Releases the module record on every way out of the shutdown, so a module
// that raises an error in its shutdown export is still gone afterwards.
struct uiRelease_t {
    vm_t *vm;
    ~uiRelease_t() {
        if (vm) {
            VM_Release(vm);
        }
    }
};

void CL_OpenPatchMenu() {
    CL_SetUIActiveMenu(UIMENU_PATCH);
}

}  // namespace

int32_t CL_UIInGameFlag(int32_t state) {
    return state >= CA_AUTHORIZING && state <= CA_ACTIVE ? 1 : 0;
}

void CL_LoadUI() {
    // A pure server allows only the compiled bytecode from its archives.
    const vmLoadMode_t mode = (cls.state >= CA_CONNECTED && cl.pureServer)
                                  ? VM_LOAD_COMPILED
                                  : VM_LoadModeFromCvar(Cvar_IntOf("vm_ui"));
    uivm = VM_Create("dozive_ui", CL_DispatchUITrap, mode, "vm_ui_hunk");
    if (!uivm) {
        Com_RaiseError(ERR_FATAL, "VM_Create on UI failed");
    }
    const int32_t version = int32_t(VM_Call(uivm, UI_GETAPIVERSION));
    if (version != UI_API_VERSION && version != UI_API_VERSION_OLD) {
        // A module of another interface is never started nor shut down.
        VM_Release(uivm);
        uivm = nullptr;
        if (Com_ErrorEntered()) {
            // The error path that restarts the subsystems: the first error
            // (this same refusal, as a rule) already ends what was going on;
            // raising again inside it would end the program.
            Com_PrintMessage("User Interface is version %d, expected %d\n", version, UI_API_VERSION);
            return;
        }
        Com_RaiseError(ERR_DROP, "User Interface is version %d, expected %d", version, UI_API_VERSION);
    }
    Update_SetPatchMenuOpener(CL_OpenPatchMenu);
    VM_Call(uivm, UI_INIT, CL_UIInGameFlag(cls.state));
}

void CL_UnloadUI() {
    cls.keyCatchers &= ~KEYCATCH_UI;
    cls.uiStarted = 0;
    if (!uivm) {
        return;
    }
    Update_SetPatchMenuOpener(nullptr);
    uiRelease_t release{uivm};
    vm_t *vm = uivm;
    uivm = nullptr;  // an error in the export below must not call it again
    VM_Call(vm, UI_SHUTDOWN);
    V2API_FreeModuleModels(VESK_MODULE_UI);
}

int32_t CL_ForwardCommandToUI() {
    if (!uivm) {
        return 0;
    }
    return int32_t(VM_Call(uivm, UI_CONSOLE_COMMAND, cls.realTime));
}

void CL_SetUIActiveMenu(int32_t menu) {
    if (uivm) {
        VM_Call(uivm, UI_SET_ACTIVE_MENU, menu);
    }
}
