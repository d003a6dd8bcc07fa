// Downloads of the archives a server references and the client lacks,
// fetched one after the other before the level is entered.
//
// Each block goes to "<local name>.tmp" below the home path; after the last
// block the file takes its local name. The names come from the download list
// ("@remote@local" pairs) and are taken only when the remote name is a
// ".dzk" of the server's referenced list lying directly in a game folder of
// the home path, and the local name is that name or its checksum-tagged form
// "<name>.<8 hex digits>.dzk": nothing else is ever written. An archive is
// fetched once per connection, so a server whose file never matches its own
// checksum cannot keep the client downloading.
//
// [SECTION] names
// [SECTION] the download sequence
// [SECTION] blocks
#include "client/cl_local.h"

#include "core/cvar.h"
#include "fs/files.h"
#include "core/print.h"
#include "core/str.h"

#include <cstring>
#include <initializer_list>

namespace {

const char *const ARCHIVE_EXTENSION = ".dzk";
constexpr int ARCHIVE_EXTENSION_LENGTH = 4;

// [SECTION] names

// The game folders the search path reads on the home root: "base" (with its
// "MP" folder when the home root is the base root), the base game and the mod.
// File names are case-sensitive here, so the names must match exactly: a
// folder differing in case only is one the search path never reads.
bool CL_HomeGameFolder(const char *folder) {
    const bool homeIsBase = !strcmp(Cvar_TextOf("fs_homepath"), Cvar_TextOf("fs_basepath"));
    if (!strcmp(folder, "base") || (homeIsBase && !strcmp(folder, "base/MP"))) {
        return true;
    }
    for (const char *game : {Cvar_TextOf("fs_basegame"), Cvar_TextOf("fs_game")}) {
        if (game[0] && !strcmp(folder, game)) {
            return true;
        }
    }
    return false;
}

// An archive stem "<game folder>/<file>" that stays inside that folder.
bool CL_SafeArchiveStem(const char *stem) {
    if (!stem[0] || strstr(stem, "..") || strstr(stem, "::") || strpbrk(stem, "\\:") || stem[0] == '/') {
        return false;
    }
    const char *slash = Util_FindLastChar(stem, '/');
    if (!slash || !slash[1] || slash[1] == '.') {
        return false;
    }
    char folder[MAX_OSPATH];
    const int folderLength = int(slash - stem);
    if (folderLength >= int(sizeof folder)) {
        return false;
    }
    memcpy(folder, stem, size_t(folderLength));
    folder[folderLength] = '\0';
    return CL_HomeGameFolder(folder);
}

// True when the stem is a name of the server's referenced list.
bool CL_ReferencedByServer(const char *stem) {
    char names[BIG_INFO_STRING];
    Util_strncpyz(names, Info_ValueForKey(CL_Configstring(1), "sv_referencedPakNames"), sizeof names);
    const char *cursor = names;
    for (;;) {
        const char *token = Util_ParseTokenEx(&cursor, false);
        if (!token[0]) {
            return false;
        }
        if (!Util_CompareNoCase(token, stem)) {
            return true;
        }
    }
}

bool CL_EndsWithArchiveExtension(const char *name, int length) {
    return length > ARCHIVE_EXTENSION_LENGTH && !strcmp(name + length - ARCHIVE_EXTENSION_LENGTH, ARCHIVE_EXTENSION);
}

// The local name is the remote one, or "<stem>.<8 hex digits>.dzk" when a
// file of the remote name already exists.
bool CL_LocalNameOf(const char *stem, const char *remoteName, const char *localName) {
    if (!strcmp(localName, remoteName)) {
        return true;
    }
    const int stemLength = int(strlen(stem));
    if (strncmp(localName, stem, size_t(stemLength)) || localName[stemLength] != '.') {
        return false;
    }
    const char *tag = localName + stemLength + 1;
    for (int i = 0; i < 8; ++i) {
        if (Util_HexDigitValue(tag[i]) < 0) {
            return false;
        }
    }
    return !strcmp(tag + 8, ARCHIVE_EXTENSION);
}

// "@remote" was fetched before on this connection.
bool CL_DownloadedBefore(const char *remoteName) {
    const int length = int(strlen(remoteName));
    for (const char *p = strchr(clc.downloadedNames, '@'); p; p = strchr(p + 1, '@')) {
        if (!strncmp(p + 1, remoteName, size_t(length)) && (p[1 + length] == '@' || !p[1 + length])) {
            return true;
        }
    }
    return false;
}

// Ends the current download's names (its file is closed by the caller).
void CL_ClearDownloadNames() {
    clc.downloadName[0] = '\0';
    clc.downloadTempName[0] = '\0';
    Cvar_SetForced("cl_downloadName", "");
}

// A download that cannot go on: the server stops sending, the next one starts.
void CL_AbandonDownload(const char *verb) {
    Com_PrintMessage("Could not %s %s\n", verb, clc.downloadTempName);
    CL_QueueReliableCommand("stopdl");
    if (clc.downloadFile) {
        FS_CloseFile(clc.downloadFile);
        clc.downloadFile = 0;
    }
    CL_ClearDownloadNames();
    CL_StartNextDownload();
}

}  // namespace

bool CL_DownloadPairAllowed(const char *remoteName, const char *localName) {
    const int length = int(strlen(remoteName));
    if (!CL_EndsWithArchiveExtension(remoteName, length) || length >= MAX_OSPATH) {
        return false;
    }
    char stem[MAX_OSPATH];
    Util_strncpyz(stem, remoteName, length - ARCHIVE_EXTENSION_LENGTH + 1);
    // Room for the local name with ".tmp".
    if (int(strlen(localName)) + 5 > int(sizeof clc.downloadTempName)) {
        return false;
    }
    return CL_SafeArchiveStem(stem) && CL_ReferencedByServer(stem) && CL_LocalNameOf(stem, remoteName, localName);
}

// [SECTION] the download sequence

void CL_CheckMissingPaks() {
    if (Cvar_IntOf("cl_allowDownload")) {  // 1
        // A demo only replays what was received: nothing is fetched.
        if (!clc.demoPlaying && FS_ListMissingPaks(clc.downloadList, int(sizeof clc.downloadList), true)) {
            Com_PrintMessage("Need paks: %s\n", clc.downloadList);
            if (clc.downloadList[0]) {
                cls.state = CA_CONNECTED;
                CL_StartNextDownload();
                return;
            }
        }
    } else {  // 2
        char missing[MAX_STRING_CHARS];
        if (FS_ListMissingPaks(missing, int(sizeof missing), false)) {
            Com_PrintMessage("\nWARNING: You are missing some files referenced by the server:\n%sYou might not be able "
                             "to join the game\nGo to the setting menu to turn on autodownload, or get the file "
                             "elsewhere\n\n",
                             missing);
        }
    }
    CL_EnterLevel();  // 3
}

void CL_StartNextDownload() {
    while (clc.downloadList[0] && !clc.demoPlaying) {  // 1
        char *remote = clc.downloadList;
        if (*remote == '@') {
            ++remote;
        }
        char *remoteEnd = strchr(remote, '@');
        if (!remoteEnd) {
            break;
        }
        *remoteEnd = '\0';
        char *local = remoteEnd + 1;
        char *localEnd = strchr(local, '@');
        if (localEnd) {
            *localEnd = '\0';
        }
        char remoteName[MAX_OSPATH], localName[MAX_OSPATH];
        Util_strncpyz(remoteName, remote, sizeof remoteName);
        Util_strncpyz(localName, local, sizeof localName);
        if (localEnd) {  // the rest of the list, from its '@', to the front
            memmove(clc.downloadList, localEnd + 1, strlen(localEnd + 1) + 1);
        } else {
            clc.downloadList[0] = '\0';
        }
        if (!CL_DownloadPairAllowed(remoteName, localName)) {
            Com_PrintMessage("WARNING: refusing to download \"%s\" as \"%s\"\n", remoteName, localName);
            continue;
        }
        if (CL_DownloadedBefore(remoteName)) {
            Com_PrintMessage("WARNING: \"%s\" was downloaded already and still does not match the server's\n",
                             remoteName);
            continue;
        }
        Util_strcat(clc.downloadedNames, int(sizeof clc.downloadedNames), "@");
        Util_strcat(clc.downloadedNames, int(sizeof clc.downloadedNames), remoteName);
        CL_BeginDownload(localName, remoteName);
        clc.downloadRestart = 1;
        return;
    }
    clc.downloadList[0] = '\0';
    CL_EnterLevel();  // 2
}

void CL_BeginDownload(const char *localName, const char *remoteName) {
    Com_DevPrint("***** CL_BeginDownload *****\nLocalname: %s\nRemotename: %s\n****************************\n",
                 localName, remoteName);
    Util_strncpyz(clc.downloadName, localName, sizeof clc.downloadName);
    Com_sprintf(clc.downloadTempName, sizeof clc.downloadTempName, "%s.tmp", localName);
    Cvar_SetForced("cl_downloadName", remoteName);
    Cvar_SetForced("cl_downloadSize", "0");
    Cvar_SetForced("cl_downloadCount", "0");
    Cvar_SetNumber("cl_downloadTime", float(cls.realTime));
    clc.downloadBlock = 0;
    clc.downloadCount = 0;
    CL_QueueReliableCommand(Util_TempFormat("download %s", remoteName));
}

// [SECTION] blocks

void CL_WriteDownloadBlock(int32_t block, const uint8_t *data, int32_t length) {
    if (clc.demoPlaying || !clc.downloadName[0]) {
        return;
    }
    if (!clc.downloadFile) {  // the first data: the temporary file is made
        clc.downloadFile = FS_SV_FOpenFileWrite(clc.downloadTempName);
        if (!clc.downloadFile) {
            CL_AbandonDownload("create");
            return;
        }
    }
    if (length > 0 && FS_Write(data, length, clc.downloadFile) != length) {
        CL_AbandonDownload("write");
        return;
    }
    CL_QueueReliableCommand(Util_TempFormat("nextdl %d", block));
    clc.downloadCount += length;
    Cvar_SetNumber("cl_downloadCount", float(clc.downloadCount));
    clc.downloadBlock++;
    if (length > 0) {
        return;
    }
    // An empty block ends the file.
    const bool written = FS_CloseWrittenFile(clc.downloadFile);
    clc.downloadFile = 0;
    if (written) {
        FS_SV_Rename(clc.downloadTempName, clc.downloadName);
    } else {
        Com_PrintMessage("Could not write %s\n", clc.downloadTempName);
    }
    CL_ClearDownloadNames();
    for (int i = 0; i < 2; ++i) {
        CL_SendPacket();
    }
    CL_StartNextDownload();
}

void CL_CloseDownload() {
    if (clc.downloadFile) {
        FS_CloseFile(clc.downloadFile);
        clc.downloadFile = 0;
    }
    if (clc.downloadName[0] || clc.downloadTempName[0]) {
        CL_ClearDownloadNames();
    }
}
