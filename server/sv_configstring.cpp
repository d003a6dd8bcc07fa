// Configstrings (the server state every client mirrors) and the client
// user-info accessors.
#include "server/sv_local.h"

#include "core/print.h"
#include "core/str.h"
#include "core/zone.h"

#include <cstring>

namespace {

// Pieces of a long configstring: "bcs0" first, "bcs1" while 1000 or more
// characters remain from the piece's start, "bcs2" last.
constexpr int CS_PIECE = 999;
constexpr int CS_LONG = 1000;

// A text of up to 999 characters goes out as one cs command; a longer one is cut in steps of 999.
// With 2500 characters the pieces start at 0 (bcs0), 999 (bcs1, 1501 remain) and 1998 (bcs2, 502
// remain). At least 1000 characters are needed to reach the loop, so a bcs2 always ends the
// series.
void SV_SendConfigstring(serverClient_t *client, int32_t index, const char *text) {
    const int32_t length = int32_t(strlen(text));
    if (length < CS_LONG) {
        SV_QueueServerCommand(client, "cs %i \"%s\"\n", index, text);
        return;
    }
    // The copy limit is the whole array, 999 characters plus the terminator, which matches the
    // loop step; a different size would lose or repeat characters.
    char piece[CS_PIECE + 1];
    for (int32_t start = 0; start < length; start += CS_PIECE) {
        const char *kind;
        if (start == 0) {
            kind = "bcs0";
        } else if (length - start >= CS_LONG) {
            kind = "bcs1";
        } else {
            kind = "bcs2";
        }
        Util_strncpyz(piece, text + start, sizeof piece);
        SV_QueueServerCommand(client, "%s %i \"%s\"\n", kind, index, piece);
    }
}

}  // namespace

void SV_SetConfigstring(int32_t index, const char *text) {
    if (index < 0 || index >= MAX_CONFIGSTRINGS) {
        Com_RaiseError(ERR_DROP, "SV_SetConfigstring: bad index %i\n", index);
    }
    if (!text) {
        text = "";
    }
    // The player's name is taken over before the unchanged test below, so it is refreshed even
    // when the configstring itself stays the same. Slots past the current client count have no
    // record to write to.
    if (index >= CS_PLAYERS && index < CS_PLAYERS + MAX_CLIENTS && svs.clients &&
        index - CS_PLAYERS < svs.clientCount) {
        Util_strncpyz(svs.clients[index - CS_PLAYERS].name, Info_ValueForKey(text, "n"), MAX_NAME_CHARS);
    }
    if (sv.configstrings[index] && !Util_CompareNoCase(sv.configstrings[index], text)) {
        return;
    }
    char *copy = Z_CopyText(text);  // before the free: text may point into the stored copy
    if (sv.configstrings[index]) {
        Z_Free(sv.configstrings[index]);
    }
    sv.configstrings[index] = copy;

    // Until the level reaches SS_GAME a text is only stored; a restart in progress still sends it.
    if ((sv.state != SS_GAME && !sv.restarting) || !svs.clients) {
        return;
    }
    for (int32_t i = 0; i < svs.clientCount; ++i) {
        serverClient_t *cl = &svs.clients[i];
        if (cl->state < CS_PRIMED) {
            continue;
        }
        if (index == CS_SERVERINFO && cl->gentity && (cl->gentity->svFlags & SVF_NOSERVERINFO)) {
            continue;
        }
        // Sends the new copy, since text may have pointed into the block freed above.
        SV_SendConfigstring(cl, index, copy);
    }
}

void SV_GetConfigstring(int32_t index, char *buffer, int32_t size) {
    if (size <= 0) {
        Com_RaiseError(ERR_DROP, "SV_GetConfigstring: bufferSize == %i", size);
    }
    if (index < 0 || index >= MAX_CONFIGSTRINGS) {
        Com_RaiseError(ERR_DROP, "SV_GetConfigstring: bad index %i\n", index);
    }
    Util_strncpyz(buffer, sv.configstrings[index] ? sv.configstrings[index] : "", size);
}

// Returns the offset from first, not the configstring index, and 0 for an empty text or a full
// range. Offset 0 is not handed out: with count 4 it tries first + 1 to first + 3. The search
// stops at the first empty slot, so an entry behind a gap is not found.
int32_t SV_FindOrAddConfigstring(const char *text, int32_t first, int32_t count) {
    if (!text || !text[0]) {
        return 0;
    }
    // One leading slash is dropped, so "/a" and "a" share a slot.
    if (text[0] == '/' || text[0] == '\\') {
        ++text;
        if (!text[0]) {
            return 0;
        }
    }
    for (int32_t i = 1; i < count; ++i) {
        const int32_t index = first + i;
        if (index < 0 || index >= MAX_CONFIGSTRINGS) {
            break;
        }
        const char *stored = sv.configstrings[index];
        if (!stored || !stored[0]) {
            SV_SetConfigstring(index, text);
            return i;
        }
        if (!Util_CompareNoCase(stored, text)) {
            return i;
        }
    }
    return 0;
}

void SV_SetUserinfo(int32_t client, const char *text) {
    if (client < 0 || !svs.clients || client >= svs.clientCount) {
        Com_RaiseError(ERR_DROP, "SV_SetUserinfo: bad index %i\n", client);
    }
    if (!text) {
        text = "";
    }
    serverClient_t *cl = &svs.clients[client];
    Util_strncpyz(cl->userinfo, text, sizeof cl->userinfo);
    Util_strncpyz(cl->name, Info_ValueForKey(text, "name"), sizeof cl->name);
}

void SV_GetUserinfo(int32_t client, char *buffer, int32_t size) {
    if (size <= 0) {
        Com_RaiseError(ERR_DROP, "SV_GetUserinfo: bufferSize == %i", size);
    }
    if (client < 0 || !svs.clients || client >= svs.clientCount) {
        Com_RaiseError(ERR_DROP, "SV_GetUserinfo: bad index %i\n", client);
    }
    Util_strncpyz(buffer, svs.clients[client].userinfo, size);
}
