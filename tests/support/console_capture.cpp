#include "tests/support/console_capture.h"

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/print.h"
#include "core/zone.h"
#include "tests/support/service_start.h"

static std::string *captureSink;

static void PrintCapture_Flush(const char *text) {
    if (captureSink) {
        captureSink->append(text);
    }
}

PrintCapture::PrintCapture() {
    captureSink = &text_;
    Com_StartPrintCapture(buffer_, sizeof(buffer_), PrintCapture_Flush);
}

PrintCapture::~PrintCapture() {
    Com_StopPrintCapture();
    captureSink = nullptr;
}

std::string PrintCapture::take() {
    // The print layer holds text until its buffer fills or capture stops;
    // restarting hands over what it holds.
    Com_StopPrintCapture();
    Com_StartPrintCapture(buffer_, sizeof(buffer_), PrintCapture_Flush);
    std::string out;
    out.swap(text_);
    return out;
}

void Console_StartOnce() {
    Services_StartCore();
}
