/*
 * Starts the core services once per process and gathers printed text in one file-wide string,
 * which the PrintCapture objects here share and a new one empties.
 */
#include "tests/support/core_fixture.h"

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/zone.h"

namespace {

std::string captured;
char captureBuffer[8192];

void Test_CaptureFlush(const char *text) {
    captured += text;
}

}  // namespace

void Test_StartCoreServices() {
    static bool started = false;
    if (started) {
        return;
    }
    // Set before the calls, so a start that throws is not tried again.
    started = true;
    Z_Startup();
    Cvar_Startup();
    Cbuf_Startup();
    Cmd_Startup();
}

PrintCapture::PrintCapture() {
    captured.clear();
    Com_StartPrintCapture(captureBuffer, sizeof(captureBuffer), Test_CaptureFlush);
}

PrintCapture::~PrintCapture() {
    Com_StopPrintCapture();
}

const std::string &PrintCapture::text() const {
    return captured;
}

void PrintCapture::clear() {
    captured.clear();
}
