// Keys: the 256 key records with their bindings, the key-name table, the
// routing of key presses and typed characters by the key catchers, the two
// edit fields (console line and chat line) with the console history, command
// completion, and "bind", "unbind", "unbindall", "bindlist".
//
// Key codes from modules and the platform are outside input: a code outside
// 0-255 acts as -1 (no key) everywhere. Edit fields hold at most 255
// characters; completion and copies into a field are cut to that.
//
// [SECTION] key table and names
// [SECTION] bindings and their commands
// [SECTION] edit fields
// [SECTION] completion
// [SECTION] console line, history and chat line
// [SECTION] key and character events
// [SECTION] system hooks
#include "client/cl_local.h"

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/print.h"
#include "core/str.h"
#include "vm/vm.h"
#include "core/zone.h"
#include "sys/sys.h"
#include "sound/snd_public.h"
#include "sys/sys_window.h"

#include <cctype>
#include <cstring>

// Keeps the state of 256 keys and carries key and character events to whoever holds the input: the
// console, the user interface, the game module, the chat line or the key's binding. CL_KeyEvent
// updates the key's record first, then sends a release to its "-" commands and a press through
// Key_Press, which tests the catcher bits in a fixed order. Bound "+" commands carry the key
// number and time, by which the button code pairs presses with releases. Text takes two paths:
// editing keys reach Field_KeyPress and characters reach Field_TypeChar, both working on edit
// fields that the history copies whole.
editField_t conEditLine;
editField_t chatEditLine;
int32_t chatTeam;
// -1 means no single recipient. Any other value wins over chatTeam when the line is sent.
int32_t chatTarget = -1;

namespace {

constexpr int MAX_KEYS = 256;
constexpr int32_t K_COMMAND = 128;
constexpr int32_t K_LAST_JOY = K_JOY1 + 31;
constexpr int32_t K_LAST_AUX = K_AUX1 + 15;
constexpr int32_t K_KP_STAR = 176;
constexpr int32_t K_KP_EQUALS = 177;
constexpr int32_t K_FIRST_UNNAMED_WARNING = 200;  // unbound keys from here on say so

struct keyState_t {
    int32_t down;
    int32_t repeats;  // presses since the last release
    // A key never bound has nullptr, one that was unbound has an empty string, so code looking for
    // a real binding tests for both.
    char *binding;    // zone copy, or nullptr
};

keyState_t keys[MAX_KEYS];
// Counts keys, not press events. CL_BuildUserCommand reads it through Key_HeldCount to report that
// some key is held.
int32_t keysHeld;
// One mode shared by the console line, the chat line and other fields, not a property of a field.
int32_t overstrikeMode;

editField_t historyEditLines[CON_HISTORY_LINES];
// A ring slot is this number modulo CON_HISTORY_LINES. The distance between the two counters tells
// how far back the recall has gone.
int32_t nextHistoryLine;  // counts up
int32_t historyLine;      // the entry being recalled

// [SECTION] key table and names

struct keyName_t {
    const char *name;
    int32_t key;
};

// Searched in this order both ways.
const keyName_t keyNames[] = {
    {"TAB", K_TAB}, {"ENTER", K_ENTER}, {"ESCAPE", K_ESCAPE}, {"SPACE", K_SPACE}, {"BACKSPACE", K_BACKSPACE},
    {"UPARROW", K_UPARROW}, {"DOWNARROW", K_DOWNARROW}, {"LEFTARROW", K_LEFTARROW},
    {"RIGHTARROW", K_RIGHTARROW}, {"ALT", K_ALT}, {"CTRL", K_CTRL}, {"SHIFT", K_SHIFT},
    {"COMMAND", K_COMMAND}, {"CAPSLOCK", K_CAPSLOCK},
    {"F1", K_F1}, {"F2", K_F1 + 1}, {"F3", K_F1 + 2}, {"F4", K_F1 + 3}, {"F5", K_F1 + 4}, {"F6", K_F1 + 5},
    {"F7", K_F1 + 6}, {"F8", K_F1 + 7}, {"F9", K_F1 + 8}, {"F10", K_F10}, {"F11", K_F11}, {"F12", K_F12},
    {"INS", K_INS}, {"DEL", K_DEL}, {"PGDN", K_PGDN}, {"PGUP", K_PGUP}, {"HOME", K_HOME}, {"END", K_END},
    {"MOUSE1", K_MOUSE1}, {"MOUSE2", K_MOUSE1 + 1}, {"MOUSE3", K_MOUSE1 + 2}, {"MOUSE4", K_MOUSE1 + 3},
    {"MOUSE5", K_MOUSE1 + 4}, {"MWHEELUP", K_MWHEELUP}, {"MWHEELDOWN", K_MWHEELDOWN},
    {"JOY1", K_JOY1}, {"JOY2", K_JOY1 + 1}, {"JOY3", K_JOY1 + 2}, {"JOY4", K_JOY1 + 3},
    {"JOY5", K_JOY1 + 4}, {"JOY6", K_JOY1 + 5}, {"JOY7", K_JOY1 + 6}, {"JOY8", K_JOY1 + 7},
    {"JOY9", K_JOY1 + 8}, {"JOY10", K_JOY1 + 9}, {"JOY11", K_JOY1 + 10}, {"JOY12", K_JOY1 + 11},
    {"JOY13", K_JOY1 + 12}, {"JOY14", K_JOY1 + 13}, {"JOY15", K_JOY1 + 14}, {"JOY16", K_JOY1 + 15},
    {"JOY17", K_JOY1 + 16}, {"JOY18", K_JOY1 + 17}, {"JOY19", K_JOY1 + 18}, {"JOY20", K_JOY1 + 19},
    {"JOY21", K_JOY1 + 20}, {"JOY22", K_JOY1 + 21}, {"JOY23", K_JOY1 + 22}, {"JOY24", K_JOY1 + 23},
    {"JOY25", K_JOY1 + 24}, {"JOY26", K_JOY1 + 25}, {"JOY27", K_JOY1 + 26}, {"JOY28", K_JOY1 + 27},
    {"JOY29", K_JOY1 + 28}, {"JOY30", K_JOY1 + 29}, {"JOY31", K_JOY1 + 30}, {"JOY32", K_LAST_JOY},
    {"AUX1", K_AUX1}, {"AUX2", K_AUX1 + 1}, {"AUX3", K_AUX1 + 2}, {"AUX4", K_AUX1 + 3},
    {"AUX5", K_AUX1 + 4}, {"AUX6", K_AUX1 + 5}, {"AUX7", K_AUX1 + 6}, {"AUX8", K_AUX1 + 7},
    {"AUX9", K_AUX1 + 8}, {"AUX10", K_AUX1 + 9}, {"AUX11", K_AUX1 + 10}, {"AUX12", K_AUX1 + 11},
    {"AUX13", K_AUX1 + 12}, {"AUX14", K_AUX1 + 13}, {"AUX15", K_AUX1 + 14}, {"AUX16", K_LAST_AUX},
    {"KP_HOME", K_KP_HOME}, {"KP_UPARROW", K_KP_UPARROW}, {"KP_PGUP", K_KP_PGUP},
    {"KP_LEFTARROW", K_KP_LEFTARROW}, {"KP_5", K_KP_5}, {"KP_RIGHTARROW", K_KP_RIGHTARROW},
    {"KP_END", K_KP_END}, {"KP_DOWNARROW", K_KP_DOWNARROW}, {"KP_PGDN", K_KP_PGDN},
    {"KP_ENTER", K_KP_ENTER}, {"KP_INS", K_KP_INS}, {"KP_DEL", K_KP_DEL}, {"KP_SLASH", K_KP_SLASH},
    {"KP_MINUS", K_KP_MINUS}, {"KP_PLUS", K_KP_PLUS}, {"KP_NUMLOCK", K_KP_NUMLOCK},
    {"KP_STAR", K_KP_STAR}, {"KP_EQUALS", K_KP_EQUALS}, {"PAUSE", K_PAUSE}, {"SEMICOLON", ';'},
};
static_assert(sizeof keyNames / sizeof keyNames[0] == 107, "every key name");

bool Key_Valid(int32_t key) {
    return key >= 0 && key < MAX_KEYS;
}

bool Key_CtrlHeld() {
    return keys[K_CTRL].down != 0;
}

}  // namespace

int32_t Key_HeldCount() {
    return keysHeld;
}

// Callers index the key records with any result other than -1, so every path has to stay within
// 0-255.
int32_t Key_NumberFromName(const char *name) {
    if (!name || !name[0]) {
        return -1;
    }
    if (!name[1]) {
        // A single character is its own code, case included: "a" is 97 and "A" is 65. The unsigned
        // cast keeps bytes above 127 from turning negative.
        return static_cast<unsigned char>(name[0]);
    }
    if (name[0] == '0' && name[1] == 'x' && strlen(name) == 4) {
        // Lower-case digits only; any other character counts as 0.
        const auto digit = [](char c) {
            if (c >= '0' && c <= '9') {
                return c - '0';
            }
            if (c >= 'a' && c <= 'f') {
                return c - 'a' + 10;
            }
            return 0;
        };
        // Two digits can't go beyond 255: "0x8f" gives 8 * 16 + 15 = 143.
        return digit(name[2]) * 16 + digit(name[3]);
    }
    for (const keyName_t &k : keyNames) {
        if (!Util_CompareNoCase(name, k.name)) {
            return k.key;
        }
    }
    return -1;
}

// The result may point into a static buffer that a later call overwrites, so use or copy it before
// asking for another name.
const char *Key_NameOfNumber(int32_t key) {
    static char text[8];
    if (key == -1) {
        return "<KEY NOT FOUND>";
    }
    if (!Key_Valid(key)) {
        return "<OUT OF RANGE>";
    }
    // A quote or semicolon as a bare name would break up the script line written by
    // Key_SaveBindings. The quote comes out as 0x22 and the semicolon as SEMICOLON, and
    // Key_NumberFromName reads both back.
    if (key > 32 && key < 127 && key != '"' && key != ';') {
        text[0] = char(key);
        text[1] = '\0';
        return text;
    }
    for (const keyName_t &k : keyNames) {
        if (k.key == key) {
            return k.name;
        }
    }
    static const char hex[] = "0123456789abcdef";
    text[0] = '0';
    text[1] = 'x';
    text[2] = hex[key >> 4];
    text[3] = hex[key & 15];
    text[4] = '\0';
    return text;
}

void Key_KeynumToStringBuf(int32_t key, char *buffer, int size) {
    // Folds every invalid code into -1, so callers get "<KEY NOT FOUND>" and not the out-of-range
    // text.
    Util_strncpyz(buffer, Key_NameOfNumber(Key_Valid(key) ? key : -1), size);
}

// [SECTION] bindings and their commands

void Key_SetBinding(int32_t key, const char *binding) {
    if (!Key_Valid(key)) {
        return;
    }
    // The record owns its text: the old copy is freed and a new one made, so the caller keeps its
    // own string. A null binding is stored as an empty one.
    Z_Free(keys[key].binding);
    keys[key].binding = Z_CopyText(binding ? binding : "");
    cvarChangedFlags |= CVAR_ARCHIVE;  // the configuration is written again
}

void Key_GetBindingBuf(int32_t key, char *buffer, int size) {
    const char *binding = Key_Valid(key) && keys[key].binding ? keys[key].binding : "";
    Util_strncpyz(buffer, binding, size);
}

int32_t Key_GetKey(const char *binding) {
    if (!binding) {
        return -1;
    }
    for (int32_t i = 0; i < MAX_KEYS; ++i) {
        // The lowest key number wins when several keys share a binding, and case is ignored.
        if (keys[i].binding && !Util_CompareNoCase(keys[i].binding, binding)) {
            return i;
        }
    }
    return -1;
}

int32_t Key_IsDown(int32_t key) {
    return Key_Valid(key) ? keys[key].down : 0;
}

int32_t Key_GetOverstrikeMode() {
    return overstrikeMode;
}

void Key_SetOverstrikeMode(int32_t on) {
    overstrikeMode = on != 0;
}

int32_t Key_GetCatcher() {
    return cls.keyCatchers;
}

void Key_SetCatcher(int32_t catchers) {
    cls.keyCatchers = catchers;
}

void Key_SaveBindings(void (*emit)(const char *line, void *context), void *context) {
    // Comes first so that running the file clears bindings made before it. Keys without a binding
    // can then be left out.
    emit("unbindall\n", context);
    // The extra bytes leave room for the command word, the key name and the quotes around a text
    // of full length.
    char line[MAX_STRING_CHARS + 64];
    char text[MAX_STRING_CHARS];
    for (int32_t i = 0; i < MAX_KEYS; ++i) {
        if (!keys[i].binding || !keys[i].binding[0]) {
            continue;
        }
        // The file runs as a script: a quote or a line end in a binding (a
        // module may set any text) would end its token or its line.
        int used = 0;
        for (const char *p = keys[i].binding; *p && used < int(sizeof text) - 1; ++p) {
            if (*p != '"' && *p != '\n' && *p != '\r') {
                text[used++] = *p;
            }
        }
        text[used] = '\0';
        Com_sprintf(line, sizeof line, "bind %s \"%s\"\n", Key_NameOfNumber(i), text);
        emit(line, context);
    }
}

void Key_ClearForTests() {
    for (keyState_t &k : keys) {
        // Freed before the record is overwritten, which would lose the pointer.
        Z_Free(k.binding);
        k = keyState_t{};
    }
    keysHeld = 0;
    overstrikeMode = 0;
    Key_ResetHistory();
    Field_Reset(&chatEditLine);
    chatTeam = 0;
    chatTarget = -1;
}

namespace {

void Key_Bind_f() {
    const int32_t argc = Cmd_ArgCount();
    if (argc < 2) {
        Com_PrintMessage("bind <key> [command] : attach a command to a key\n");
        return;
    }
    const int32_t key = Key_NumberFromName(Cmd_Arg(1));
    if (key == -1) {
        Com_PrintMessage("\"%s\" isn't a valid key\n", Cmd_Arg(1));
        return;
    }
    // With a key alone the command reports its binding and changes nothing.
    if (argc == 2) {
        if (keys[key].binding) {
            Com_PrintMessage("\"%s\" = \"%s\"\n", Cmd_Arg(1), keys[key].binding);
        } else {
            Com_PrintMessage("\"%s\" is not bound\n", Cmd_Arg(1));
        }
        return;
    }
    char binding[MAX_STRING_CHARS];
    // Joins the words from the third on, so a command of several words can be bound without
    // quotes.
    Key_SetBinding(key, Cmd_Join(2, binding, sizeof binding, cmdJoinRule_t{}));
}

void Key_Unbind_f() {
    if (Cmd_ArgCount() != 2) {
        Com_PrintMessage("unbind <key> : remove commands from a key\n");
        return;
    }
    const int32_t key = Key_NumberFromName(Cmd_Arg(1));
    if (key == -1) {
        Com_PrintMessage("\"%s\" isn't a valid key\n", Cmd_Arg(1));
        return;
    }
    Key_SetBinding(key, "");
}

void Key_Unbindall_f() {
    for (int32_t i = 0; i < MAX_KEYS; ++i) {
        if (keys[i].binding) {
            Key_SetBinding(i, "");
        }
    }
}

void Key_Bindlist_f() {
    for (int32_t i = 0; i < MAX_KEYS; ++i) {
        if (keys[i].binding && keys[i].binding[0]) {
            Com_PrintMessage("%s \"%s\"\n", Key_NameOfNumber(i), keys[i].binding);
        }
    }
}

// Calls back with each command of a binding split at ';', with the blanks
// and control characters between commands skipped.
template <typename F>
void Key_ForEachBoundCommand(const char *binding, F each) {
    // "+attack; say hi" calls back with "+attack" and then with "say hi". Quotes aren't looked at,
    // so a ';' inside them splits too.
    const char *p = binding;
    char command[MAX_STRING_CHARS];
    while (*p) {
        while (*p && (static_cast<unsigned char>(*p) <= ' ' || *p == ';')) {
            ++p;
        }
        if (!*p) {
            return;
        }
        int length = 0;
        while (*p && *p != ';') {
            // Text that doesn't fit is dropped but still stepped over, so the scan reaches the
            // next ';'.
            if (length < int(sizeof command) - 1) {
                command[length++] = *p;
            }
            ++p;
        }
        command[length] = '\0';
        each(command);
    }
}

void Key_SendPressCommands(int32_t key, const char *binding, uint32_t time) {
    // A plain binding goes to the command buffer whole. One that starts with '+' is taken apart,
    // because its '+' commands need the key and time: key 119 at time 5000 turns "+forward" into
    // "+forward 119 5000".
    if (binding[0] != '+') {
        Cbuf_AddText(binding);
        Cbuf_AddText("\n");
        return;
    }
    Key_ForEachBoundCommand(binding, [&](const char *command) {
        if (command[0] == '+') {
            Cbuf_AddText(Util_TempFormat("%s %i %i\n", command, key, int32_t(time)));
        } else {
            Cbuf_AddText(command);
            Cbuf_AddText("\n");
        }
    });
}

// A release undoes the '+' commands of the binding; its plain commands run
// again only after a '+' command.
void Key_SendReleaseCommands(int32_t key, const char *binding, uint32_t time) {
    if (!binding) {
        return;
    }
    bool sawPlus = false;
    Key_ForEachBoundCommand(binding, [&](const char *command) {
        if (command[0] == '+') {
            // For "+speed; say hi" the release sends "-speed" with key and time, then "say hi"
            // once more. The key number lets IN_ButtonRelease free the slot this key took.
            sawPlus = true;
            Cbuf_AddText(Util_TempFormat("-%s %i %i\n", command + 1, key, int32_t(time)));
        } else if (sawPlus) {
            Cbuf_AddText(command);
            Cbuf_AddText("\n");
        }
    });
}

}  // namespace

void Key_RegisterBindCommands() {
    Cmd_AddCommand("bind", Key_Bind_f);
    Cmd_AddCommand("unbind", Key_Unbind_f);
    Cmd_AddCommand("unbindall", Key_Unbindall_f);
    Cmd_AddCommand("bindlist", Key_Bindlist_f);
}

// [SECTION] edit fields

namespace {

int32_t Field_Length(const editField_t *field) {
    // The count stops at the last byte, which is kept for the terminator, so the result is at most
    // EDIT_FIELD_CHARS - 1.
    return int32_t(strnlen(field->buffer, EDIT_FIELD_CHARS - 1));
}

// Keeps the cursor within the text: a field can come back from the history
// with a cursor its text no longer reaches.
int32_t Field_ClampCursor(editField_t *field) {
    // The editing functions call this before anything else and rely on a cursor from 0 to the
    // returned length when they work out how many bytes to move.
    const int32_t length = Field_Length(field);
    if (field->cursor > length) {
        field->cursor = length;
    }
    if (field->cursor < 0) {
        field->cursor = 0;
    }
    return length;
}

// Sets the text (cut to the field) with the cursor at its end.
void Field_SetText(editField_t *field, const char *text) {
    Util_strncpyz(field->buffer, text, EDIT_FIELD_CHARS);
    field->cursor = Field_Length(field);
}

}  // namespace

void Field_Reset(editField_t *field) {
    memset(field->buffer, 0, sizeof field->buffer);
    field->cursor = 0;
    // The width isn't touched, so a field has to be given one separately.
    field->scroll = 0;
}

void Field_PasteClipboard(editField_t *field) {
    char *text = Sys_ReadClipboardText();
    if (!text) {
        return;
    }
    // Pasted text takes the same path as typing, so the length limit, the overstrike mode and the
    // control codes apply to it too. The unsigned cast keeps bytes above 127 from looking like
    // control codes.
    for (const char *p = text; *p; ++p) {
        Field_TypeChar(field, static_cast<unsigned char>(*p));
    }
    // The text belongs to this function once read, and is freed here.
    Z_Free(text);
}

void Field_KeyPress(editField_t *field, int32_t key) {
    const int32_t length = Field_ClampCursor(field);
    // Has to come before the plain INS test at the end, which toggles overstrike.
    if ((key == K_INS || key == K_KP_INS) && keys[K_SHIFT].down) {
        Field_PasteClipboard(field);
        return;
    }
    if (key == K_DEL) {
        if (field->cursor < length) {
            // The size includes the terminator. In "abc" with the cursor on "b", 3 - 1 = 2 bytes
            // move left: the "c" and the zero.
            memmove(field->buffer + field->cursor, field->buffer + field->cursor + 1,
                    size_t(length - field->cursor));
        }
        return;
    }
    if (key == K_RIGHTARROW) {
        if (field->cursor < length) {
            field->cursor++;
        }
        // Shifts the view when the cursor leaves it on the right: with width 10 and scroll 0,
        // reaching position 10 makes the scroll 1.
        if (field->cursor >= field->scroll + field->width && field->cursor <= length) {
            field->scroll++;
        }
        return;
    }
    if (key == K_LEFTARROW) {
        if (field->cursor > 0) {
            field->cursor--;
        }
        if (field->cursor < field->scroll) {
            field->scroll--;
        }
        return;
    }
    if (key == K_HOME || (tolower(key) == 'a' && Key_CtrlHeld())) {
        field->cursor = 0;
        return;
    }
    if (key == K_END || (tolower(key) == 'e' && Key_CtrlHeld())) {
        field->cursor = length;
        return;
    }
    if (key == K_INS) {
        overstrikeMode = !overstrikeMode;
    }
}

void Field_TypeChar(editField_t *field, int32_t character) {
    const int32_t length = Field_ClampCursor(field);
    switch (character) {
    case 22:  // ctrl-v
        Field_PasteClipboard(field);
        return;
    case 3:  // ctrl-c
        Field_Reset(field);
        return;
    case 8:  // backspace
        if (field->cursor > 0) {
            // The source starts at the cursor itself, one byte earlier than for DEL, so one more
            // byte is needed to bring the terminator along.
            memmove(field->buffer + field->cursor - 1, field->buffer + field->cursor,
                    size_t(length + 1 - field->cursor));
            field->cursor--;
            if (field->cursor < field->scroll) {
                field->scroll--;
            }
        }
        return;
    case 1:  // ctrl-a
        field->cursor = 0;
        field->scroll = 0;
        return;
    case 5:  // ctrl-e
        field->cursor = length;
        // Puts the end of the line at the right edge: length 40 and width 30 give a scroll of 10.
        field->scroll = field->cursor - field->width;
        if (field->scroll < 0) {
            field->scroll = 0;  // a line shorter than the field shows from its start
        }
        return;
    default:
        break;
    }
    if (character < 32) {
        return;
    }
    if (overstrikeMode) {
        // Overstrike can still change characters inside a full line. The last byte is off limits
        // because it holds the terminator.
        if (field->cursor == EDIT_FIELD_CHARS - 1) {
            return;
        }
        field->buffer[field->cursor] = char(character);
    } else {
        // An insertion lengthens the text, so a full line refuses it wherever the cursor stands.
        if (length == EDIT_FIELD_CHARS - 1) {
            return;
        }
        memmove(field->buffer + field->cursor + 1, field->buffer + field->cursor,
                size_t(length + 1 - field->cursor));
        field->buffer[field->cursor] = char(character);
    }
    field->cursor++;
    // The scroll can grow past the useful range here; Field_DrawSized limits it when it picks the
    // visible part.
    if (field->cursor >= field->width) {
        field->scroll++;
    }
    // True after typing at the end of the line. In overstrike mode the character has just replaced
    // the terminator, so a new one must follow it.
    if (field->cursor == length + 1) {
        field->buffer[field->cursor] = '\0';
    }
}

void Field_DrawSized(const editField_t *field, int32_t x, int32_t y, int32_t charWidth, int32_t showCursor) {
    // The visible part: the field's width of the text from its scroll, or a
    // shorter text whole. Both count the terminator, where the cursor stands
    // at the end of the line.
    int32_t drawLength = field->width;
    const int32_t length = Field_Length(field) + 1;
    int32_t first = 0;
    if (length > drawLength) {
        first = field->scroll;
        // A scroll too far to the right is pulled back to keep the view full. A text of 20 counts
        // as 21; with width 10 and scroll 15 the start becomes 21 - 10 = 11.
        if (first + drawLength > length) {
            first = length - drawLength;
        }
        if (first < 0) {
            first = 0;
        }
    } else {
        drawLength = length;
    }
    if (drawLength >= MAX_STRING_CHARS) {
        Com_RaiseError(ERR_DROP, "drawLen >= MAX_STRING_CHARS");
    }
    if (drawLength < 0) {
        drawLength = 0;
    }
    char visible[MAX_STRING_CHARS];
    Util_strncpyz(visible, field->buffer + first, drawLength + 1);  // below 1024: checked above
    static const float white[4] = {1, 1, 1, 1};
    if (charWidth == 8) {
        SCR_DrawPixelText(x, y, visible, white, 0);
    } else {
        SCR_DrawLargeText(float(x), float(y), visible, 1.0f);
    }
    // This bit of the clock changes every 256 ms, which makes the cursor blink.
    if (!showCursor || (cls.realTime & 256)) {
        return;
    }
    const int32_t cursorChar = overstrikeMode ? 11 : 10;
    const int32_t printed = Util_VisibleLength(visible);
    // Placed from the printed count, which can be lower than the number of stored characters. For
    // "abc" with the cursor at its end, drawLength is 4 with the terminator, so 3 - 0 - 4 + 3 + 1
    // = 3 character widths from x.
    const int32_t cursorX = x + (field->cursor - first - drawLength + printed + 1) * charWidth;
    if (charWidth == 8) {
        SCR_DrawPixelGlyph(cursorX, y, cursorChar);
    } else {
        const char text[2] = {char(cursorChar), '\0'};
        SCR_DrawLargeText(float(cursorX), float(y), text, 1.0f);
    }
}

void Field_DrawSmall(const editField_t *field, int32_t x, int32_t y, int32_t showCursor) {
    Field_DrawSized(field, x, y, 8, showCursor);
}

void Field_DrawBig(const editField_t *field, int32_t x, int32_t y, int32_t showCursor) {
    Field_DrawSized(field, x, y, 12, showCursor);
}

// [SECTION] completion

void Field_AutoComplete(editField_t *field) {
    char original[EDIT_FIELD_CHARS];
    Util_strncpyz(original, field->buffer, sizeof original);
    Cmd_SplitLine(original);
    const char *token = Cmd_Arg(0);
    const char *word = token;
    if (*word == '\\' || *word == '/') {
        ++word;
    }
    // An empty line or a lone slash has nothing to complete and stays as it is.
    if (!*word) {
        return;
    }
    char common[MAX_STRING_CHARS];
    const int matches = Cmd_CollectCompletions(word, common, sizeof common);
    if (matches == 0) {
        return;
    }
    // The rest of the line after the word, as it stood.
    char rest[EDIT_FIELD_CHARS] = "";
    if (const char *at = strstr(original, token)) {
        Util_strncpyz(rest, at + strlen(token), sizeof rest);
    } else {
        // Used when the first token doesn't occur literally in the line. The arguments are joined
        // again, with quotes around those that hold a space.
        for (int32_t i = 1; i < Cmd_ArgCount(); ++i) {
            const char *arg = Cmd_Arg(unsigned(i));
            Util_strcat(rest, sizeof rest, strchr(arg, ' ') ? Util_TempFormat(" \"%s\"", arg)
                                                            : Util_TempFormat(" %s", arg));
        }
    }
    const bool oneWord = Cmd_ArgCount() == 1;
    char completed[EDIT_FIELD_CHARS];
    Com_sprintf(completed, sizeof completed, "\\%s", common);
    if (matches == 1) {
        // With "map" as the one match, "ma" becomes "\map " ready for an argument, and "ma x"
        // becomes "\map x".
        Util_strcat(completed, sizeof completed, oneWord ? " " : rest);
        Field_SetText(field, completed);
        return;
    }
    const int32_t cursor = int32_t(strlen(completed));
    Util_strcat(completed, sizeof completed, rest);
    Field_SetText(field, completed);
    // With several matches the cursor goes right behind the completed part, not to the end of the
    // line, so further typing extends the command word.
    field->cursor = cursor;
    Com_PrintMessage("]%s\n", field->buffer);
    Cmd_PrintCompletions(common);
}

// [SECTION] console line, history and chat line

void Key_ResetHistory() {
    for (editField_t &h : historyEditLines) {
        Field_Reset(&h);
        h.width = conEditWidth;
    }
    nextHistoryLine = historyLine = 0;
}

namespace {

void Con_StoreHistory(const editField_t *field) {
    // Stores the whole field, cursor and scroll included. Once the ring is full this overwrites
    // the oldest entry.
    historyEditLines[nextHistoryLine % CON_HISTORY_LINES] = *field;
    nextHistoryLine++;
    // Recall restarts just past the newest entry, so one step back gives the line just entered.
    historyLine = nextHistoryLine;
}

void Con_RecallHistory(editField_t *field) {
    *field = historyEditLines[historyLine % CON_HISTORY_LINES];
}

bool Con_HistoryBack() {
    // Stops at the first line stored, or after CON_HISTORY_LINES steps, since older slots have
    // been overwritten. At the limit the position stays and the same entry is recalled again.
    if (nextHistoryLine - historyLine < CON_HISTORY_LINES && historyLine > 0) {
        historyLine--;
    }
    return true;
}

bool Con_HistoryForward() {
    if (historyLine == nextHistoryLine) {
        return false;
    }
    historyLine++;
    return true;
}

void Con_EnterLine() {
    editField_t *field = &conEditLine;
    // Outside a level a line is a command even without its backslash. A line
    // that fills the field has no room for one: it runs as it is, whole.
    bool command = false;
    if (cls.state != CA_ACTIVE && field->buffer[0] != '\\' && field->buffer[0] != '/') {
        if (Field_Length(field) + 1 < int(sizeof field->buffer)) {
            char line[EDIT_FIELD_CHARS];
            Com_sprintf(line, sizeof line, "\\%s", field->buffer);
            Util_strncpyz(field->buffer, line, sizeof field->buffer);
            // The text has moved right by one, so the cursor moves with it.
            field->cursor++;
            Field_ClampCursor(field);
        } else {
            command = true;
        }
    } else {
        // Decides between command and chat in a level: if the first word completes to a command
        // the line gains a backslash and runs, and if nothing matches it stays as typed and is
        // sent with "say".
        Field_AutoComplete(field);
        field->cursor = Field_Length(field);
    }
    Com_PrintMessage(command ? "]\\%s\n" : "]%s\n", field->buffer);
    if (command) {
        Cbuf_AddText(field->buffer);
        Cbuf_AddText("\n");
    } else if (field->buffer[0] == '\\' || field->buffer[0] == '/') {
        Cbuf_AddText(field->buffer + 1);
        Cbuf_AddText("\n");
    } else if (!field->buffer[0]) {
        return;
    } else {
        Cbuf_AddText("cmd say ");
        Cbuf_AddText(field->buffer);
        Cbuf_AddText("\n");
    }
    // Stored after completion and before the reset, so a recall brings back the line in the form
    // that was run.
    Con_StoreHistory(field);
    Field_Reset(field);
    field->width = conEditWidth;
    if (cls.state == CA_DISCONNECTED) {
        SCR_UpdateScreen(0);  // the line shows its effect before the command runs
    }
}

}  // namespace

void Con_KeyEvent(int32_t key) {
    if (key == 'l' && Key_CtrlHeld()) {
        Cbuf_AddText("clear\n");
        return;
    }
    if (key == K_ENTER || key == K_KP_ENTER) {
        Con_EnterLine();
        return;
    }
    if (key == K_TAB) {
        Field_AutoComplete(&conEditLine);
        return;
    }
    if (key == K_UPARROW || key == K_KP_UPARROW || (tolower(key) == 'p' && Key_CtrlHeld())) {
        Con_HistoryBack();
        Con_RecallHistory(&conEditLine);
        return;
    }
    if (key == K_DOWNARROW || key == K_KP_DOWNARROW || (tolower(key) == 'n' && Key_CtrlHeld())) {
        // With nothing newer to show, the line being typed is left alone.
        if (Con_HistoryForward()) {
            Con_RecallHistory(&conEditLine);
        }
        return;
    }
    if (key == K_PGUP) {
        Con_ScrollBack();
        return;
    }
    if (key == K_PGDN) {
        Con_ScrollForward();
        return;
    }
    // Has to be tested before Field_KeyPress, which takes HOME and END as cursor movement.
    if (key == K_HOME && Key_CtrlHeld()) {
        Con_ScrollToTop();
        return;
    }
    if (key == K_END && Key_CtrlHeld()) {
        Con_ScrollToBottom();
        return;
    }
    Field_KeyPress(&conEditLine, key);
}

void Chat_KeyEvent(int32_t key) {
    if (key == K_ENTER || key == K_KP_ENTER || key == K_ESCAPE) {
        // Escape, an empty line or being outside a level sends nothing. The line is cleared and
        // the chat closed in each case.
        if (key != K_ESCAPE && chatEditLine.buffer[0] && cls.state == CA_ACTIVE) {
            if (chatTarget != -1) {
                CL_QueueReliableCommand(Util_TempFormat("tell %i \"%s\"\n", chatTarget, chatEditLine.buffer));
            } else if (chatTeam) {
                CL_QueueReliableCommand(Util_TempFormat("say_team \"%s\"\n", chatEditLine.buffer));
            } else {
                CL_QueueReliableCommand(Util_TempFormat("say \"%s\"\n", chatEditLine.buffer));
            }
        }
        Field_Reset(&chatEditLine);
        cls.keyCatchers &= ~KEYCATCH_MESSAGE;
        return;
    }
    Field_KeyPress(&chatEditLine, key);
}

// [SECTION] key and character events

namespace {

void Key_Escape() {
    // One press of escape deals with a single holder: the chat line, then the game module, then
    // the user interface. The console's bit isn't tested here.
    if (cls.keyCatchers & KEYCATCH_MESSAGE) {
        Chat_KeyEvent(K_ESCAPE);
        return;
    }
    if (cls.keyCatchers & KEYCATCH_CGAME) {
        // Cleared before the call, so the module no longer holds the keys by the time it is told.
        cls.keyCatchers &= ~KEYCATCH_CGAME;
        if (cgvm) {
            VM_Call(cgvm, 8, 0);
        }
        return;
    }
    if (cls.keyCatchers & KEYCATCH_UI) {
        if (uivm) {
            VM_Call(uivm, 3, K_ESCAPE, 1);
        }
        return;
    }
    if (cls.state == CA_ACTIVE && !clc.demoPlaying) {
        if (uivm) {
            VM_Call(uivm, 7, 2);  // the in-game menu
        }
        return;
    }
    // Reached outside a level or during a demo. The disconnect runs at once instead of waiting in
    // the buffer, so the main menu opens after it.
    Cbuf_ExecuteText(EXEC_NOW, "disconnect\n");
    S_StopAllChannels();
    if (uivm) {
        VM_Call(uivm, 7, 1);  // the main menu
    }
}

void Key_Press(int32_t key, uint32_t time) {
    if (cls.keyCatchers & KEYCATCH_CONSOLE) {
        Con_KeyEvent(key);
        return;
    }
    if (cls.keyCatchers & KEYCATCH_UI) {
        if (!uivm) {
            return;
        }
        const intptr_t used = VM_Call(uivm, 3, key, 1);
        // With fall-through set, a key the user interface reports as unused goes on to the tests
        // below and can reach its binding.
        if (used || !(cls.keyCatchers & KEYCATCH_UI_FALLTHROUGH)) {
            return;
        }
    }
    if (cls.keyCatchers & KEYCATCH_CGAME) {
        // The catcher bit swallows the key even when no module is loaded.
        if (cgvm) {
            VM_Call(cgvm, 6, key, 1);
        }
        return;
    }
    if (cls.keyCatchers & KEYCATCH_MESSAGE) {
        Chat_KeyEvent(key);
        return;
    }
    // While disconnected, keys edit the console line even without the console's catcher bit.
    if (cls.state == CA_DISCONNECTED) {
        Con_KeyEvent(key);
        return;
    }
    const char *binding = keys[key].binding;
    if (!binding || !binding[0]) {
        if (key >= K_FIRST_UNNAMED_WARNING) {
            Com_PrintMessage("%s is unbound, use controls menu to set.\n", Key_NameOfNumber(key));
        }
        return;
    }
    Key_SendPressCommands(key, binding, time);
}

}  // namespace

void CL_KeyEvent(int32_t key, int32_t down, uint32_t time) {
    if (!Key_Valid(key) || !CL_Running()) {
        return;  // no key, or no client to take it (a dedicated server replaying a journal)
    }
    keys[key].down = down ? 1 : 0;
    if (down) {
        // A held key can send further presses; the first one alone raises the count of held keys.
        if (++keys[key].repeats == 1) {
            keysHeld++;
        }
    } else {
        keys[key].repeats = 0;
        // A release without a press before it would otherwise take the count below zero.
        if (--keysHeld < 0) {
            keysHeld = 0;
        }
    }
    if (key == '`' || key == '~') {
        if (down) {
            Cbuf_ExecuteText(EXEC_NOW, "toggleconsole");
        }
        return;
    }
    // Any key (or the first mouse button) skips a demo or a video.
    if (down && (key < 128 || key == K_MOUSE1) && (clc.demoPlaying || cls.state == CA_CINEMATIC) &&
        !cls.keyCatchers && !Cvar_IntOf("com_cameraMode")) {
        Cvar_SetForced("nextdemo", "");
        // From here on the press acts as escape. The record above was updated under the real key,
        // so the later release still finds it.
        key = K_ESCAPE;
    }
    if (key == K_ESCAPE && down) {
        Key_Escape();
        return;
    }
    if (!down) {
        // Runs whatever catcher is set: a button pressed in the game and released in a menu would
        // otherwise stay down.
        Key_SendReleaseCommands(key, keys[key].binding, time);
        if (cls.keyCatchers & KEYCATCH_UI) {
            if (uivm) {
                VM_Call(uivm, 3, key, 0);
            }
        } else if ((cls.keyCatchers & KEYCATCH_CGAME) && cgvm) {
            VM_Call(cgvm, 6, key, 0);
        }
        return;
    }
    Key_Press(key, time);
}

void CL_CharEvent(int32_t character) {
    if (!Key_Valid(character) || !CL_Running() || character == '`' || character == '~') {
        return;  // the fields hold bytes: a code outside 0-255 is no character
    }
    if (cls.keyCatchers & KEYCATCH_CONSOLE) {
        Field_TypeChar(&conEditLine, character);
    } else if (cls.keyCatchers & KEYCATCH_UI) {
        if (uivm) {
            // The offset tells characters from key codes, which stay below 256: "a" (97) arrives
            // as 1121.
            VM_Call(uivm, 3, character + 0x400, 1);
        }
    } else if (cls.keyCatchers & KEYCATCH_MESSAGE) {
        Field_TypeChar(&chatEditLine, character);
    } else if (cls.state == CA_DISCONNECTED) {
        Field_TypeChar(&conEditLine, character);
    }
}

void Key_ReleaseAllKeys() {
    // The releases below lower the count again, and the floor in CL_KeyEvent holds it at 0.
    keysHeld = 0;
    for (int32_t i = 0; i < MAX_KEYS; ++i) {
        if (keys[i].down) {
            // Goes through the normal release path so that "-" commands and modules hear of it.
            // Time 0 makes the button code credit half a command.
            CL_KeyEvent(i, 0, 0);
        }
        // Needed as well, because CL_KeyEvent returns before touching the record when the client
        // isn't running.
        keys[i].down = 0;
        keys[i].repeats = 0;
    }
}

// [SECTION] system hooks

namespace {

// The terminal's Tab: the console's completion on a field of its own, so the
// line being typed in the game's console stays as it is. A line too long for
// a field is left alone.
void Key_CompleteTerminalLine(char *line, int size) {
    // A line one character shorter than the limit still has room for the backslash that completion
    // puts in front.
    if (int(strnlen(line, size_t(size))) >= EDIT_FIELD_CHARS - 1) {
        return;
    }
    editField_t field{};
    field.width = conEditWidth;
    Field_SetText(&field, line);
    Field_AutoComplete(&field);
    Util_strncpyz(line, field.buffer, size);
}

// The terminal's entered lines share the console's history ring.
void Key_StoreTerminalLine(const char *line) {
    editField_t field{};
    field.width = conEditWidth;
    Field_SetText(&field, line);
    Con_StoreHistory(&field);
}

int Key_StepTerminalHistory(int32_t direction, char *line, int size) {
    if (direction < 0) {
        Con_HistoryBack();
    } else if (!Con_HistoryForward()) {
        // Tells the caller that there is no newer entry and that its line was not written.
        return 0;
    }
    Util_strncpyz(line, historyEditLines[historyLine % CON_HISTORY_LINES].buffer, size);
    return 1;
}

}  // namespace

void Key_InstallSystemHooks(bool installed) {
    // The four hooks are set and taken out together, so the system layer never holds a mix of the
    // two states once this returns.
    sysLayerHooks.releaseAllKeys = installed ? Key_ReleaseAllKeys : nullptr;
    sysLayerHooks.consoleAutoComplete = installed ? Key_CompleteTerminalLine : nullptr;
    sysLayerHooks.consoleHistoryStore = installed ? Key_StoreTerminalLine : nullptr;
    sysLayerHooks.consoleHistoryStep = installed ? Key_StepTerminalHistory : nullptr;
}
