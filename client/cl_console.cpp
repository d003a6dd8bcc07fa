// The client console: a ring of coloured character cells that every print
// lands in, the notify lines shown at the top of the game view, the drop-down
// drawing with the version text and the console line, the slide, paging, and
// the console's commands.
//
// [SECTION] state
// [SECTION] printing
// [SECTION] paging and slide
// [SECTION] drawing
// [SECTION] commands and start-up
#include "client/cl_local.h"

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "fs/files.h"
#include "core/print.h"
#include "core/str.h"
#include "vm/vm.h"

#include <cstring>

// [SECTION] state

console_t con;
int32_t conEditWidth = CON_LINE_WIDTH;

const float conColourTable[8][4] = {
    {0.0f, 0.0f, 0.0f, 1.0f},     {1.0f, 0.1f, 0.1f, 1.0f}, {0.663f, 0.761f, 0.455f, 1.0f},
    {1.0f, 1.0f, 0.0f, 1.0f},     {0.3f, 0.3f, 1.0f, 1.0f}, {0.0f, 1.0f, 1.0f, 1.0f},
    {1.0f, 0.0f, 1.0f, 1.0f},     {1.0f, 1.0f, 1.0f, 1.0f},
};

namespace {

constexpr char CON_VERSION_TEXT[] = "DOZIVE V1.00";
constexpr uint16_t CON_BLANK_CELL = uint16_t((7 << 8) | ' ');
constexpr int32_t CHAR_WIDTH = 8;
constexpr int32_t ROW_HEIGHT = 16;

uint16_t *Con_LineCells(int32_t line) {
    const int32_t row = ((line % con.totalLines) + con.totalLines) % con.totalLines;
    return con.text + row * con.lineWidth;
}

void Con_BlankLine(int32_t line) {
    uint16_t *cells = Con_LineCells(line);
    for (int i = 0; i < con.lineWidth; ++i) {
        cells[i] = CON_BLANK_CELL;
    }
}

bool Con_LineIsBlank(int32_t line) {
    const uint16_t *cells = Con_LineCells(line);
    for (int i = 0; i < con.lineWidth; ++i) {
        if ((cells[i] & 0xFF) != ' ') {
            return false;
        }
    }
    return true;
}

void Con_MarkNotify(int32_t noNotify) {
    if (con.current >= 0) {
        con.notifyTimes[con.current % CON_NOTIFY_LINES] = noNotify ? 0 : cls.realTime;
    }
}

void Con_Linefeed(int32_t noNotify) {
    Con_MarkNotify(noNotify);
    con.x = 0;
    if (con.display == con.current) {
        con.display++;
    }
    con.current++;
    Con_BlankLine(con.current);
}

}  // namespace

// [SECTION] printing

void Con_FixLineWidth() {
    if (con.lineWidth == CON_LINE_WIDTH) {
        return;
    }
    // The first time: the ring starts blank at the fixed width (no text can
    // have been laid out at another one).
    con.lineWidth = CON_LINE_WIDTH;
    con.totalLines = CON_TOTAL_LINES;
    for (uint16_t &cell : con.text) {
        cell = CON_BLANK_CELL;
    }
    Con_ClearNotify();
    con.current = con.display = con.totalLines - 1;
}

void Con_AppendText(const char *text, int32_t noNotify) {
    if (!text || Cvar_IntOf("cl_noprint")) {
        return;
    }
    if (!con.initialised) {
        for (int i = 0; i < 4; ++i) {
            con.colour[i] = 1.0f;
        }
        con.lineWidth = -1;
        con.initialised = 1;
    }
    Con_FixLineWidth();
    int32_t colour = 7;
    bool wordStart = true;     // the next character begins a word
    bool literalCaret = false; // the second caret of "^^" is a character too
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    while (*p) {
        if (!literalCaret && p[0] == '^' && p[1] && p[1] != '^') {
            colour = p[1] & 7;
            p += 2;
            continue;
        }
        literalCaret = !literalCaret && p[0] == '^' && p[1] == '^';
        // A word that fits on a line of its own is not split across two; a
        // longer one is split at the line end. The word is measured where it
        // begins: measured again inside it, its rest would always seem to fit
        // on a line of its own and break it early.
        if (wordStart) {
            int32_t wordLength = 0;
            while (wordLength < con.lineWidth && p[wordLength] > ' ') {
                ++wordLength;
            }
            if (wordLength != con.lineWidth && con.x + wordLength >= con.lineWidth) {
                Con_Linefeed(noNotify);
            }
        }
        wordStart = *p <= ' ';
        const unsigned char c = *p++;
        if (c == '\n') {
            Con_Linefeed(noNotify);
        } else if (c == '\r') {
            con.x = 0;
        } else {
            Con_LineCells(con.current)[con.x] = uint16_t((colour << 8) | c);
            if (++con.x >= con.lineWidth) {
                Con_Linefeed(noNotify);
            }
        }
    }
    Con_MarkNotify(noNotify);
}

void Con_ClearNotify() {
    for (int32_t &t : con.notifyTimes) {
        t = 0;
    }
}

void Con_ResetForTests() {
    con = console_t{};
}

// [SECTION] paging and slide

void Con_ScrollBack() {
    con.display -= 2;
    if (con.current - con.display >= con.totalLines) {
        con.display = con.current - con.totalLines + 1;
    }
}

void Con_ScrollForward() {
    con.display += 2;
    if (con.display > con.current) {
        con.display = con.current;
    }
}

void Con_ScrollToTop() {
    con.display = con.totalLines;
    if (con.current - con.display >= con.totalLines) {
        con.display = con.current - con.totalLines + 1;
    }
}

void Con_ScrollToBottom() {
    con.display = con.current;
}

void Con_Slide() {
    con.finalFrac = (cls.keyCatchers & KEYCATCH_CONSOLE) ? 0.5f : 0.0f;
    const float step = Cvar_ValueOf("scr_conspeed") * float(cls.realFrameTime) * 0.001f;
    if (con.finalFrac < con.displayFrac) {
        con.displayFrac -= step;
        if (con.displayFrac < con.finalFrac) {
            con.displayFrac = con.finalFrac;
        }
    } else if (con.finalFrac > con.displayFrac) {
        con.displayFrac += step;
        if (con.displayFrac > con.finalFrac) {
            con.displayFrac = con.finalFrac;
        }
    }
}

void Con_Close() {
    if (!Cvar_IntOf("cl_running")) {
        return;
    }
    Field_Reset(&conEditLine);
    conEditLine.width = conEditWidth;
    Con_ClearNotify();
    cls.keyCatchers &= ~KEYCATCH_CONSOLE;
    con.finalFrac = 0.0f;
    con.displayFrac = 0.0f;
}

// [SECTION] drawing

namespace {

// The non-blank cells of one line, in their colours, from x in screen pixels.
void Con_DrawLineCells(int32_t line, int32_t x, int32_t y) {
    const uint16_t *cells = Con_LineCells(line);
    int32_t colour = -1;
    for (int32_t i = 0; i < con.lineWidth; ++i) {
        const int32_t c = cells[i] & 0xFF;
        if (c == ' ') {
            continue;
        }
        const int32_t cellColour = (cells[i] >> 8) & 7;
        if (cellColour != colour) {
            colour = cellColour;
            re.SetDrawColor(conColourTable[colour]);
        }
        SCR_DrawPixelGlyph(x + i * CHAR_WIDTH, y, c);
    }
}

void Con_DrawNotify() {
    int32_t v = 0;
    if (Cvar_IntOf("con_draw")) {
        const int32_t lifetime = int32_t(Cvar_ValueOf("con_notifytime") * 1000.0f);
        const int32_t xOffset = Cvar_IntOf("cl_conXOffset");
        for (int32_t line = con.current - (CON_NOTIFY_LINES - 1); line <= con.current; ++line) {
            if (line < 0) {
                continue;
            }
            const int32_t printed = con.notifyTimes[line % CON_NOTIFY_LINES];
            if (printed == 0 || cls.realTime - printed > lifetime) {
                continue;
            }
            // Under a menu or the client game's own input only a spectator-like view shows them.
            if ((cls.keyCatchers & (KEYCATCH_UI | KEYCATCH_CGAME)) && cl.snapshot.playerState.pm_type != 5) {
                continue;
            }
            Con_DrawLineCells(line, xOffset + CHAR_WIDTH + int32_t(con.xAdjust), v);
            v += ROW_HEIGHT;
        }
        re.SetDrawColor(nullptr);
    }
    if ((cls.keyCatchers & KEYCATCH_MESSAGE) && !(cls.keyCatchers & (KEYCATCH_UI | KEYCATCH_CGAME))) {
        if (chatTeam) {
            SCR_DrawLargeText(8, float(v), "say_team:", 1.0f);
            Field_DrawBig(&chatEditLine, 132, v, 1);
        } else {
            SCR_DrawLargeText(8, float(v), "say:", 1.0f);
            Field_DrawBig(&chatEditLine, 60, v, 1);
        }
    }
}

void Con_DrawSolidConsole(float fraction) {
    const int32_t screenWidth = cls.displayConfig.videoWidth;
    const int32_t screenHeight = cls.displayConfig.videoHeight;
    int32_t lines = int32_t(float(screenHeight) * fraction);
    if (lines <= 0) {
        return;
    }
    if (lines > screenHeight) {
        lines = screenHeight;
    }
    con.xAdjust = 0;
    SCR_ScaleFrom640x480(&con.xAdjust, nullptr, nullptr, nullptr);

    float y = fraction * 480.0f - 2.0f;
    if (y > 0) {
        SCR_DrawShaderBox(0, 0, 640, y, cls.consoleShader);
    } else {
        y = 0;
    }
    static const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    SCR_FillBox(0, y, 640, 2, red);

    const int32_t versionLength = int32_t(strlen(CON_VERSION_TEXT));
    re.SetDrawColor(conColourTable[1]);
    for (int32_t i = 0; i < versionLength; ++i) {
        SCR_DrawPixelGlyph(screenWidth + (i - versionLength) * CHAR_WIDTH, lines - 24, CON_VERSION_TEXT[i]);
    }

    con.visibleLines = lines;
    int32_t rows = (lines - 8) / 8;
    int32_t row = lines - 48;
    if (con.display != con.current) {
        // Scrolled back: a row of carets says more text lies below.
        re.SetDrawColor(conColourTable[1]);
        for (int32_t column = 0; column < con.lineWidth; column += 4) {
            SCR_DrawPixelGlyph(8 + column * CHAR_WIDTH, row, '^');
        }
        row -= ROW_HEIGHT;
        --rows;
    }
    int32_t line = con.display;
    if (con.x == 0) {
        --line;  // the line being printed to is still empty
    }
    for (int32_t i = 0; i < rows; ++i, --line, row -= ROW_HEIGHT) {
        if (line < 0 || con.current - line >= con.totalLines) {
            break;
        }
        Con_DrawLineCells(line, CHAR_WIDTH + int32_t(con.xAdjust), row);
    }

    if (cls.state == CA_DISCONNECTED || (cls.keyCatchers & KEYCATCH_CONSOLE)) {
        re.SetDrawColor(conColourTable[7]);
        SCR_DrawPixelGlyph(int32_t(con.xAdjust) + 8, lines - 32, ']');
        Field_DrawSmall(&conEditLine, int32_t(con.xAdjust) + 16, lines - 32, 1);
    }
    re.SetDrawColor(nullptr);
}

}  // namespace

void Con_DrawFrame() {
    Con_FixLineWidth();
    if (cls.state == CA_DISCONNECTED && !(cls.keyCatchers & (KEYCATCH_UI | KEYCATCH_CGAME))) {
        Con_DrawSolidConsole(1.0f);
        return;
    }
    if (con.displayFrac > 0) {
        Con_DrawSolidConsole(con.displayFrac);
    } else if (cls.state == CA_ACTIVE) {
        Con_DrawNotify();
    }
}

// [SECTION] commands and start-up

namespace {

void Con_ToggleConsole_f() {
    if (cls.state == CA_DISCONNECTED && cls.keyCatchers == KEYCATCH_CONSOLE) {
        Cbuf_AddText("d1\n");
        cls.keyCatchers = 0;
        return;
    }
    Field_Reset(&conEditLine);
    conEditLine.width = conEditWidth;
    Con_ClearNotify();
    cls.keyCatchers ^= KEYCATCH_CONSOLE;
}

void Con_OpenChat(int32_t team, int32_t width) {
    chatTeam = team;
    Field_Reset(&chatEditLine);
    chatEditLine.width = width;
    cls.keyCatchers ^= KEYCATCH_MESSAGE;
}

void Con_MessageMode_f() {
    chatTarget = -1;
    Con_OpenChat(0, 35);
}

void Con_MessageMode2_f() {
    chatTarget = -1;
    Con_OpenChat(1, 30);
}

// Chat to the client the client-game module names through one of its exports.
void Con_MessageModeTo(int32_t cgameExport) {
    if (!cgvm) {
        return;
    }
    const intptr_t target = VM_Call(cgvm, cgameExport);
    if (target < 0 || target >= 64) {
        chatTarget = -1;
        return;
    }
    chatTarget = int32_t(target);
    Con_OpenChat(0, 35);
}

void Con_MessageMode3_f() {
    Con_MessageModeTo(4);  // the player under the crosshair
}

void Con_MessageMode4_f() {
    Con_MessageModeTo(5);  // the last attacker
}

void Con_Clear_f() {
    if (con.lineWidth <= 0) {
        Con_FixLineWidth();
    }
    for (uint16_t &cell : con.text) {
        cell = CON_BLANK_CELL;
    }
    Con_ScrollToBottom();
}

void Con_Dump_f() {
    if (Cmd_ArgCount() != 2) {
        Com_PrintMessage("usage: condump <filename>\n");
        return;
    }
    char name[MAX_QPATH];
    Util_strncpyz(name, Cmd_Arg(1), sizeof name);
    Com_PrintMessage("Dumped console text to %s.\n", name);
    const fileHandle_t f = FS_FOpenFileWrite(name);
    if (!f) {
        Com_PrintMessage("ERROR: couldn't open.\n");
        return;
    }
    Con_FixLineWidth();
    int32_t line = con.current - con.totalLines + 1;
    while (line <= con.current && Con_LineIsBlank(line)) {
        ++line;
    }
    // Lines printed while dumping (a failing write reports itself) are not
    // part of the dump: it ends at the line that was current when it began.
    const int32_t last = con.current;
    bool written = true;
    char text[CON_LINE_WIDTH + 2];
    for (; line <= last && written; ++line) {
        const uint16_t *cells = Con_LineCells(line);
        int32_t length = 0;
        for (int32_t i = 0; i < con.lineWidth; ++i) {
            text[i] = char(cells[i] & 0xFF);
            if (text[i] != ' ') {
                length = i + 1;
            }
        }
        text[length] = '\n';
        written = FS_Write(text, length + 1, f) == length + 1;  // a full disk ends the dump
    }
    if (!FS_CloseWrittenFile(f) || !written) {
        Com_PrintMessage("ERROR: couldn't write %s.\n", name);
    }
}

struct consoleCommand_t {
    const char *name;
    void (*handler)();
};

const consoleCommand_t consoleCommands[] = {
    {"toggleconsole", Con_ToggleConsole_f}, {"messagemode", Con_MessageMode_f},
    {"messagemode2", Con_MessageMode2_f},   {"messagemode3", Con_MessageMode3_f},
    {"messagemode4", Con_MessageMode4_f},   {"clear", Con_Clear_f},
    {"condump", Con_Dump_f},
};

}  // namespace

void Con_Startup() {
    Cvar_Get("con_notifytime", "3", 0);
    Cvar_Get("con_draw", "1", 0);
    Cvar_Get("scr_conspeed", "3", 0);
    Field_Reset(&conEditLine);
    conEditLine.width = conEditWidth;
    Key_ResetHistory();
    for (const consoleCommand_t &c : consoleCommands) {
        Cmd_AddCommand(c.name, c.handler);
    }
}

void Con_Shutdown() {
    for (const consoleCommand_t &c : consoleCommands) {
        Cmd_DeleteCommand(c.name);
    }
}
