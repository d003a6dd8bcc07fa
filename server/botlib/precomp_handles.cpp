// Source handles for the modules (the bot library's top-level slots 4 to 10)
// and the process-wide global define table.
#include "server/botlib/precomp_local.h"

#include "core/str.h"
#include "server/botlib/botlib_imports.h"

#include <cstdint>
#include <cstring>

// Handle 0 is never handed out.
static precompSource_t *precompSources[MAX_SOURCE_HANDLES];

static precompDefine_t *precompGlobalDefines[DEFINE_HASH_SIZE];
bool precompGlobalMode;

precompDefine_t **Precomp_GlobalDefines() {
    return precompGlobalDefines;
}

static precompSource_t *Precomp_HandleSource(int handle) {
    if (handle < 1 || handle >= MAX_SOURCE_HANDLES) {
        return nullptr;
    }
    return precompSources[handle];
}

int Precomp_DefineGlobal(const char *) {
    return 1;
}

int Precomp_OpenSourceHandle(const char *fileName) {
    int handle = 1;
    while (handle < MAX_SOURCE_HANDLES && precompSources[handle]) {
        ++handle;
    }
    if (handle >= MAX_SOURCE_HANDLES) {
        return 0;
    }
    Script_SetBaseFolder("");
    precompSource_t *source = Precomp_OpenSourceFile(fileName);
    if (!source) {
        return 0;
    }
    precompSources[handle] = source;
    return handle;
}

int Precomp_CloseSourceHandle(int handle) {
    precompSource_t *source = Precomp_HandleSource(handle);
    if (!source) {
        return 0;
    }
    Precomp_CloseSource(source);
    precompSources[handle] = nullptr;
    return 1;
}

int Precomp_ReadTokenFromHandle(int handle, moduleToken_t *out) {
    precompSource_t *source = Precomp_HandleSource(handle);
    if (!source) {
        return 0;
    }
    scriptToken_t token;
    memset(&token, 0, sizeof(token));
    const int result = Precomp_NextToken(source, &token);
    out->type = token.type;
    out->subtype = token.subtype;
    out->intValue = int32_t(token.intValue);
    out->floatValue = float(token.floatValue);
    memcpy(out->text, token.text, sizeof(out->text));
    out->text[sizeof(out->text) - 1] = '\0';
    if (out->type == TT_STRING && out->text[0] != '@') {
        Script_StripDoubleQuotes(out->text);
    }
    return result;
}

int Precomp_SourceFileAndLine(int handle, char *fileName, int *line) {
    const precompSource_t *source = Precomp_HandleSource(handle);
    if (!source) {
        return 0;
    }
    Util_strncpyz(fileName, source->fileName, PRECOMP_SOURCE_NAME_SIZE);
    *line = source->scriptStack ? source->scriptStack->line : 0;
    return 1;
}

int Precomp_LoadGlobalDefines(const char *fileName) {
    const int handle = Precomp_OpenSourceHandle(fileName);
    if (!handle) {
        return 0;
    }
    // Restored on every way out, so a thrown error cannot leave it set.
    struct globalMode_t {
        globalMode_t() { precompGlobalMode = true; }
        ~globalMode_t() { precompGlobalMode = false; }
    } mode;
    // Read to the end of the file: a directive that fails does not lose the
    // defines after it, but the load does not count as clean.
    precompSource_t *source = precompSources[handle];
    int failures = 0;
    scriptToken_t token;
    for (;;) {
        const lexScript_t *script = source->scriptStack;
        const char *position = script->scriptPos;
        const int pushed = source->numPushed;
        if (Precomp_NextToken(source, &token)) {
            continue;
        }
        if (Precomp_SourceAtEnd(source)) {
            break;
        }
        ++failures;
        // A failure that moved nothing would fail again at once.
        if (source->scriptStack == script && script->scriptPos == position && source->numPushed == pushed) {
            break;
        }
    }
    Precomp_CloseSourceHandle(handle);
    return failures ? 0 : 1;
}

int precompGlobalGeneration;

// Retires every live global define: sources opened from now on see none of
// them, the open ones keep seeing theirs until they close.
void Precomp_RemoveAllGlobalDefines() {
    const int generation = ++precompGlobalGeneration;
    for (precompDefine_t *head : precompGlobalDefines) {
        for (precompDefine_t *define = head; define; define = define->globalNext) {
            if (define->removedAt == INT32_MAX) {
                define->removedAt = generation;
            }
        }
    }
    Precomp_FreeUnseenGlobals();
}

void Precomp_FreeUnseenGlobals() {
    int oldest = INT32_MAX;  // the oldest generation an open source sees
    for (const precompSource_t *source = Precomp_OpenSources(); source; source = source->nextOpen) {
        oldest = source->globalGeneration < oldest ? source->globalGeneration : oldest;
    }
    for (precompDefine_t *&head : precompGlobalDefines) {
        for (precompDefine_t **link = &head; *link;) {
            precompDefine_t *define = *link;
            if (define->removedAt != INT32_MAX && define->removedAt <= oldest) {
                *link = define->globalNext;
                Precomp_FreeDefine(define);
            } else {
                link = &define->globalNext;
            }
        }
    }
}

void Precomp_ReportOpenHandles() {
    for (int i = 1; i < MAX_SOURCE_HANDLES; ++i) {
        if (const precompSource_t *source = precompSources[i]) {
            botimport.Print(PRT_ERROR, "file %s still open in precompiler\n",
                            source->scriptStack ? source->scriptStack->fileName : source->fileName);
        }
    }
}
