// The configuration file: a banner, the key bindings and a "seta" line for
// every archived cvar.
//
// The file is read back as a script, so what it writes must parse back to
// the same cvars: a text loses any '"', CR and LF (which would end its quoted
// token or its line and let the rest run as commands), and a line is cut
// inside its text so that it always fits ARCHIVE_LINE_CHARS with its closing
// quote and newline.
#include <cstring>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/str.h"

constexpr int ARCHIVE_LINE_CHARS = 1024;

// Copies text into out without the characters that would break its line.
static void Cvar_ArchiveText(const char *text, char *out, size_t size) {
    size_t used = 0;
    for (; *text && used + 1 < size; ++text) {
        if (*text != '"' && *text != '\n' && *text != '\r') {
            out[used++] = *text;
        }
    }
    out[used] = '\0';
}

void Cvar_ForEachArchiveLine(void (*emit)(const char *line, void *context), void *context) {
    for (const consoleVar_t *var = Cvar_First(); var; var = var->next) {
        if (!(var->flags & CVAR_ARCHIVE) || !var->name) {
            continue;
        }
        char text[ARCHIVE_LINE_CHARS];
        Cvar_ArchiveText(var->latched ? var->latched : var->text, text, sizeof(text));
        // "seta " + name + " \"" + text + "\"\n" must fit with the terminator.
        const int room = ARCHIVE_LINE_CHARS - 1 - 9 - int(strlen(var->name));
        if (room < 0) {
            continue;  // no line can hold the name
        }
        char line[ARCHIVE_LINE_CHARS];
        Com_sprintf(line, sizeof(line), "seta %s \"%.*s\"\n", var->name, room, text);
        emit(line, context);
    }
}

void Com_WriteConfigFile(const char *fileName) {
    // Writing goes through the file system, which is not in this tree yet:
    // the banner, the key bindings and the archive lines are written to
    // "<name>.tmp" (mode 0600), which then replaces the file, once it is.
    Com_PrintMessage("Couldn't write %s.\n", fileName);
}

void Com_WriteConfigCommand() {
    if (Cmd_ArgCount() != 2) {
        Com_PrintMessage("Usage: writeconfig <filename>\n");
        return;
    }
    char name[MAX_QPATH];
    Util_strncpyz(name, Cmd_Arg(1), sizeof(name));
    Util_AddDefaultExtension(name, sizeof(name), ".cfg");
    Com_PrintMessage("Writing %s.\n", name);
    Com_WriteConfigFile(name);
}
