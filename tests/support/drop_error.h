// The text of the drop error a call raises, for tests of error paths.
#pragma once

#include "core/common_local.h"
#include "core/cvar.h"
#include "core/print.h"

#include <functional>
#include <string>

// "" when the call raises none. The error state is reset after it, so a
// table of errors is not taken for an error storm.
inline std::string DropErrorText(const std::function<void()> &call) {
    try {
        call();
    } catch (const comThrownError_t &) {
        const std::string text = Cvar_TextOf("com_errorMessage");
        Com_ResetErrorState();
        return text;
    }
    return "";
}
