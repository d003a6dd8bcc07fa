// The text-file loaders: a file read whole through a unique module handle and
// handed to the generic text parser. A missing, empty or short-read file
// loads nothing.
#include "fs/files.h"

#include "core/print.h"
#include "core/text_parser.h"
#include "core/zone.h"

namespace {
// The file's text with a NUL after it; the handle and the text are released
// however the read ends.
struct tpFileText_t {
    fileHandle_t handle = 0;
    char *text = nullptr;
    ~tpFileText_t() {
        if (handle) {
            FS_CloseFile(handle);
        }
        if (text) {
            Z_Free(text);
        }
    }
    bool read(const char *name) {
        const int32_t length = FSH_FOpenFile(name, &handle, FS_READ);
        if (!handle || length <= 0) {
            return false;
        }
        text = static_cast<char *>(Z_Malloc(length + 1, TAG_TEMP_WORKSPACE, false));
        const int got = FS_Read(text, length, handle);
        if (got != length) {
            Com_PrintMessage("WARNING: short read of %s (%i of %i bytes)\n", name, got, length);
            return false;
        }
        text[length] = '\0';
        FS_CloseFile(handle);
        handle = 0;
        return true;
    }
};
}  // namespace

bool TP_LoadFileInto(const char *name, textParser_t *parser, bool cleanFirst) {
    tpFileText_t file;
    if (!file.read(name)) {
        return false;
    }
    const char *cursor = file.text;
    TextParser_Parse(parser, &cursor, cleanFirst, false);
    return true;
}

void TP_CleanLoaded(textParser_t *parser) {
    TextParser_Clean(parser);
}

textParser_t *TP_ParseFile(const char *name, bool cleanFirst, bool flag) {
    tpFileText_t file;
    if (!file.read(name)) {
        return nullptr;
    }
    textParser_t *parser = TextParser_New();
    const char *cursor = file.text;
    if (!TextParser_Parse(parser, &cursor, cleanFirst, flag)) {
        TextParser_Delete(parser);
        return nullptr;
    }
    return parser;
}
