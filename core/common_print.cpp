// Printing: the client console, the system console, "dzconsole.log" and
// print capture. Every print formats into a fixed stack buffer; nothing is
// allocated on this path.
#include "core/print.h"

#include "core/client_services.h"

#include "core/cvar.h"
#include "core/events.h"
#include "fs/files.h"
#include "sys/sys.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

static char *captureBuffer;
static unsigned captureSize;
static printFlush_t captureFlush;

static fileHandle_t logFile;
static bool logOpening;  // guards the nested print that announces the log
static bool logWriting;  // set while the log is written

// A capture started while another runs (a remote command inside a captured
// test) hands the outer one its text and gives it back the printing on stop.
static char *outerBuffer;
static unsigned outerSize;
static printFlush_t outerFlush;

void Com_StartPrintCapture(char *buffer, unsigned size, printFlush_t flush) {
    if (!buffer || !size || !flush) {
        return;
    }
    if (captureBuffer && captureFlush && !outerBuffer) {
        captureFlush(captureBuffer);
        captureBuffer[0] = '\0';
        outerBuffer = captureBuffer;
        outerSize = captureSize;
        outerFlush = captureFlush;
    }
    captureBuffer = buffer;
    captureSize = size;
    captureFlush = flush;
    captureBuffer[0] = '\0';
}

void Com_StopPrintCapture() {
    if (captureBuffer && captureFlush) {
        captureFlush(captureBuffer);
    }
    captureBuffer = outerBuffer;
    captureSize = outerSize;
    captureFlush = outerFlush;
    outerBuffer = nullptr;
    outerSize = 0;
    outerFlush = nullptr;
}

// Appends to the capture, flushing first when the new text would not fit.
static void Com_CapturePrint(const char *text) {
    size_t held = strlen(captureBuffer);
    const size_t len = strlen(text);
    if (held + len > captureSize - 1) {
        captureFlush(captureBuffer);
        captureBuffer[0] = '\0';
        held = 0;
    }
    const size_t room = captureSize - 1 - held;
    const size_t n = len < room ? len : room;
    memcpy(captureBuffer + held, text, n);
    captureBuffer[held + n] = '\0';
    captureFlush(captureBuffer);
    captureBuffer[0] = '\0';
}

// The log is private to the user: it holds whatever was printed, values the
// user queried (passwords among them) included.
static void Com_OpenLog(const consoleVar_t *logfile) {
    logOpening = true;
    logFile = Com_OpenPrivateFileWrite("dzconsole.log", false);
    if (logFile) {
        const time_t now = time(nullptr);
        char stamp[32];
        tm local;
        localtime_r(&now, &local);
        strftime(stamp, sizeof(stamp), "%a %b %e %H:%M:%S %Y\n", &local);
        Com_PrintMessage("logfile opened on %s\n", stamp);
        if (logfile->integer > 1) {
            FS_ForceUnbuffered(logFile);
        }
    }
    logOpening = false;
}

// A write that fails (a full disk) turns the log off, with one message on the
// terminal: the prints the failing write makes itself are dropped, so they
// cannot come back to the log.
static void Com_LogPrint(const char *text) {
    const consoleVar_t *logfile = Cvar_Find("logfile");
    if (!logfile || !logfile->integer) {
        return;
    }
    if (!logFile && FS_Started() && !logOpening) {
        Com_OpenLog(logfile);
    }
    if (!logFile || !FS_Started()) {
        return;
    }
    const int32_t length = int32_t(strlen(text));
    logWriting = true;
    const bool written = FS_Write(text, length, logFile) == length;
    if (!written) {
        Com_CloseLogFile();
        Cvar_SetForced("logfile", "0");
    }
    logWriting = false;
    if (!written) {
        Sys_ConsolePrint("WARNING: writing dzconsole.log failed; logfile turned off\n");
    }
}

static void Com_PrintText(char *text) {
    if (logWriting) {
        return;  // a report of the log write itself
    }
    if (captureBuffer) {
        Com_CapturePrint(text);
        return;
    }

    // A leading '@' is removed. It also keeps the line out of the client
    // console's notify area (unless the text left then has '@' as its second
    // character).
    int32_t noNotify = 0;
    if (text[0] == '@') {
        memmove(text, text + 1, strlen(text));
        noNotify = !(text[0] && text[1] == '@');
    }
    const consoleVar_t *dedicatedVar = Cvar_Find("dedicated");
    if (dedicatedVar && !dedicatedVar->integer) {
        Con_AppendText(text, noNotify);
    }

    Sys_ConsolePrint(text);
    Com_LogPrint(text);
}

static void Com_DebugText(char *text) {
    fputs(text, stderr);
}

// The one formatting path of the printf-style calls: 4095 characters at most
// into a stack buffer, handed to `sink`.
__attribute__((format(printf, 2, 0))) static void Com_FormatTo(void (*sink)(char *text), const char *fmt,
                                                                va_list ap) {
    char text[4096];
    vsnprintf(text, sizeof(text), fmt, ap);
    sink(text);
}

void Com_PrintMessage(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    Com_FormatTo(Com_PrintText, fmt, ap);
    va_end(ap);
}

void Com_DevPrint(const char *fmt, ...) {
    const consoleVar_t *developer = Cvar_Find("developer");
    if (!developer || !developer->integer) {
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    Com_FormatTo(Com_PrintText, fmt, ap);
    va_end(ap);
}

void Com_PrintLimited(printLimit_t *limit, const char *fmt, ...) {
    const int32_t now = Com_EventClock();
    // Differences in 64 bits: the clock may be anywhere in its range.
    if (!limit->started || int64_t(now) - limit->windowStart >= 1000 || int64_t(now) < limit->windowStart) {
        limit->started = true;
        limit->windowStart = now;
        limit->printed = 0;
    }
    if (limit->printed >= limit->perSecond) {
        limit->suppressed++;
        return;
    }
    limit->printed++;
    if (limit->suppressed > 0) {
        Com_PrintMessage("(%i lines like the next one suppressed)\n", limit->suppressed);
        limit->suppressed = 0;
    }
    va_list ap;
    va_start(ap, fmt);
    Com_FormatTo(Com_PrintText, fmt, ap);
    va_end(ap);
}

void Com_DebugOutput(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    Com_FormatTo(Com_DebugText, fmt, ap);
    va_end(ap);
}

void Com_CloseLogFile() {
    if (logFile) {
        FS_CloseFile(logFile);
        logFile = 0;
    }
}
