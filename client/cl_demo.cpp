// Demos: a recording of the server messages one client received, played
// back later through the same message parser as a live connection.
//
// The file "demos/<name>.dm_2002" is a run of records, each an int32 server
// message sequence, an int32 length and that many message bytes (the server
// message from its reliable acknowledge on, Huffman-coded as it arrived after
// the channel header); integers are little-endian. The first record is a
// game state built when the recording starts, the last has sequence and
// length -1.
//
// Limits on reading a file: a length above 49152 bytes is a drop error, a
// negative length ends playback, and a file that stops inside a record ends
// playback too. Nothing is written while a demo plays.
//
// [SECTION] file records
// [SECTION] recording
// [SECTION] playback
// [SECTION] commands
#include "client/cl_local.h"

#include "core/cmd.h"
#include "core/cvar.h"
#include "fs/files.h"
#include "core/print.h"
#include "core/str.h"
#include "core/server_services.h"
#include "sys/sys.h"

#include <cstring>

namespace {

const char *const DEMO_FOLDER = "demos";
constexpr int DEMO_MAX_AUTO_NAMES = 10000;  // "demo0000" to "demo9999"

// [SECTION] file records

void CL_PackInt32(uint8_t *out, int32_t value) {
    const uint32_t v = uint32_t(value);
    out[0] = uint8_t(v);
    out[1] = uint8_t(v >> 8);
    out[2] = uint8_t(v >> 16);
    out[3] = uint8_t(v >> 24);
}

int32_t CL_UnpackInt32(const uint8_t *in) {
    return int32_t(uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24);
}

// Writes one record; false when the disk refused it.
bool CL_WriteDemoRecord(int32_t sequence, const uint8_t *bytes, int32_t length) {
    uint8_t head[8];
    CL_PackInt32(head, sequence);
    CL_PackInt32(head + 4, length);
    if (FS_Write(head, int(sizeof head), clc.demoFile) != int(sizeof head)) {
        return false;
    }
    return length <= 0 || FS_Write(bytes, length, clc.demoFile) == length;
}

// Reads one int32 of the file; false when fewer than 4 bytes are left.
bool CL_ReadDemoInt32(int32_t *value) {
    uint8_t bytes[4];
    if (FS_Read(bytes, int(sizeof bytes), clc.demoFile) != int(sizeof bytes)) {
        return false;
    }
    *value = CL_UnpackInt32(bytes);
    return true;
}

// A recording that cannot be written any more stops, keeping what it holds.
void CL_AbandonRecording() {
    Com_PrintMessage("ERROR: couldn't write the demo, recording stopped.\n");
    FS_CloseFile(clc.demoFile);
    clc.demoFile = 0;
    clc.demoRecording = 0;
    clc.spDemoRecording = 0;
}

// [SECTION] recording

// "demos/<name>.dm_2002" of the first automatic name whose file is missing
// or empty; when all are taken, the last one, with a warning.
void CL_PickAutomaticDemoName(char *demoName, int nameSize, char *fileName, int fileSize) {
    for (int n = 0; n < DEMO_MAX_AUTO_NAMES; ++n) {
        Com_sprintf(demoName, nameSize, "demo%i%i%i%i", n / 1000, n / 100 % 10, n / 10 % 10, n % 10);
        Com_sprintf(fileName, fileSize, "%s/%s.dm_%d", DEMO_FOLDER, demoName, CL_DEMO_PROTOCOL);
        if (FS_ReadFile(fileName, nullptr) <= 0) {
            return;
        }
    }
    Com_PrintMessage("WARNING: demo0000 to demo9999 all exist, %s is overwritten.\n", fileName);
}

// The first record: a game state holding what the client holds now.
bool CL_WriteDemoGamestate() {
    static uint8_t buffer[MAX_MSGLEN];
    bitMessage_t msg;
    MSG_InitBuffer(&msg, buffer, int32_t(sizeof buffer));
    MSG_WriteInt32(&msg, clc.reliableSequence);
    MSG_WriteUInt8(&msg, SVC_GAMESTATE);
    MSG_WriteInt32(&msg, clc.serverCommandSequence);
    for (int i = 0; i < CL_MAX_CONFIGSTRINGS; ++i) {
        const char *text = CL_Configstring(i);
        if (!text[0]) {
            continue;
        }
        MSG_WriteUInt8(&msg, SVC_CONFIGSTRING);
        MSG_WriteInt16(&msg, i);
        MSG_WriteLongString(&msg, text);
    }
    const netEntityState_t none{};
    for (const netEntityState_t &baseline : cl.baselines) {
        if (!baseline.entityNumber) {
            continue;
        }
        MSG_WriteUInt8(&msg, SVC_BASELINE);
        MSG_WriteDeltaEntity(&msg, &none, &baseline, 1);
    }
    MSG_WriteUInt8(&msg, SVC_EOF);
    MSG_WriteInt32(&msg, cl.clientNum);
    MSG_WriteInt32(&msg, clc.checksumFeed);
    MSG_WriteInt32(&msg, 0);  // no voice-chat channel
    MSG_WriteUInt8(&msg, SVC_EOF);
    if (msg.hasOverflowed) {
        Com_PrintMessage("ERROR: the game state does not fit a demo message.\n");
        return false;
    }
    return CL_WriteDemoRecord(clc.serverMessageSequence - 1, buffer, msg.length);
}

void CL_RecordDemo_f() {
    const int32_t argc = Cmd_ArgCount();
    if (argc > 2) {  // 1
        Com_PrintMessage("record <demoname>\n");
        return;
    }
    if (clc.demoRecording) {  // 2
        if (!clc.spDemoRecording) {
            Com_PrintMessage("Already recording.\n");
        }
        return;
    }
    if (clc.demoPlaying) {  // a playback writes nothing
        Com_PrintMessage("Cannot record while a demo plays.\n");
        return;
    }
    if (cls.state != CA_ACTIVE) {  // 3
        Com_PrintMessage("You must be in a level to record.\n");
        return;
    }
    if (!Cvar_IntOf("g_synchronousClients")) {  // 4
        Com_PrintMessage("The server must have 'g_synchronousClients 1' set for demos\n");
        return;
    }
    char demoName[MAX_QPATH];  // 5
    char fileName[MAX_OSPATH];
    if (argc == 2) {
        // The name is cut as "demo" cuts it, so what is recorded can be played under the same name.
        Util_strncpyz(demoName, Cmd_Arg(1), sizeof demoName);
        Com_sprintf(fileName, sizeof fileName, "%s/%s.dm_%d", DEMO_FOLDER, demoName, CL_DEMO_PROTOCOL);
    } else {
        CL_PickAutomaticDemoName(demoName, sizeof demoName, fileName, sizeof fileName);
    }
    Com_PrintMessage("recording to %s.\n", fileName);  // 6
    clc.demoFile = FS_FOpenFileWrite(fileName);
    if (!clc.demoFile) {
        Com_PrintMessage("ERROR: couldn't open.\n");
        return;
    }
    clc.demoRecording = 1;  // 7
    clc.spDemoRecording = Cvar_IntOf("ui_recordSPDemo") ? 1 : 0;
    Util_strncpyz(clc.demoName, demoName, sizeof clc.demoName);
    clc.demoWaiting = 1;
    if (!CL_WriteDemoGamestate()) {  // 8, 9
        CL_AbandonRecording();
        return;
    }
    // On disk at once: a process killed soon after still leaves a demo that
    // starts with its game state.
    FS_FlushHandle(clc.demoFile);
}

void CL_StopRecording_f() {
    if (!clc.demoRecording) {
        Com_PrintMessage("Not recording a demo.\n");
        return;
    }
    CL_StopRecording();
}

// [SECTION] playback

// The file name "demo" opens: the name as given inside the demo folder when
// it already ends in the extension (any case), else with the extension.
void CL_DemoFileName(const char *name, char *fileName, int size) {
    char extension[32];
    Com_sprintf(extension, sizeof extension, ".dm_%d", CL_DEMO_PROTOCOL);
    const int length = int(strlen(name));
    const int extensionLength = int(strlen(extension));
    if (length > extensionLength && !Util_CompareNoCase(name + length - extensionLength, extension)) {
        Com_sprintf(fileName, size, "%s/%s", DEMO_FOLDER, name);
    } else {
        Com_sprintf(fileName, size, "%s/%s%s", DEMO_FOLDER, name, extension);
    }
}

void CL_DemoPlay_f() {
    if (Cmd_ArgCount() != 2) {  // 1
        Com_PrintMessage("demo <demoname>\n");
        return;
    }
    char name[MAX_QPATH];
    Util_strncpyz(name, Cmd_Arg(1), sizeof name);
    char fileName[MAX_OSPATH];  // 3 before 2: the old session stays while the file is sought
    CL_DemoFileName(name, fileName, sizeof fileName);
    fileHandle_t file = 0;
    FS_FOpenFileRead(fileName, &file, 1, 0);
    if (!file) {
        // Only a demo that can be played ends the session: a drop error
        // here would take the game and a local server down with it.
        Com_PrintMessage("couldn't open %s\n", fileName);
        return;
    }
    CL_DisconnectFromServer(1);  // 2
    if (Cvar_IntOf("sv_running")) {
        SV_ShutdownServer("Server was killed.\n");
    }
    clc.demoFile = file;  // 4
    Util_strncpyz(clc.demoName, name, sizeof clc.demoName);
    Con_Close();
    cls.state = CA_CONNECTED;
    clc.demoPlaying = 1;
    Util_strncpyz(cls.serverName, name, sizeof cls.serverName);
    // 5: messages up to the game state; its level entry is deferred to the
    // client frame, which then takes the level on to the client-game module.
    while (clc.demoPlaying && (cls.state == CA_CONNECTED || cls.state == CA_LOADING) && !cl.levelEntryPending) {
        CL_ReadDemoMessage();
    }
    clc.firstDemoFrameSkipped = 0;  // 6
}

struct demoCommand_t {
    const char *name;
    void (*handler)();
};

const demoCommand_t demoCommands[] = {
    {"record", CL_RecordDemo_f},
    {"stoprecord", CL_StopRecording_f},
    {"demo", CL_DemoPlay_f},
};

}  // namespace

void CL_WriteDemoMessage(const bitMessage_t *msg, int32_t headerBytes) {
    if (!clc.demoRecording || clc.demoWaiting || clc.demoPlaying || !clc.demoFile) {
        return;
    }
    const int32_t length = msg->length - headerBytes;
    if (length < 0 || length > MAX_MSGLEN) {
        return;  // no message a playback could read
    }
    if (!CL_WriteDemoRecord(clc.serverMessageSequence, msg->buffer + headerBytes, length)) {
        CL_AbandonRecording();
    }
}

void CL_StopRecording() {
    if (!clc.demoRecording) {
        return;
    }
    const uint8_t end[8] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    const bool written = FS_Write(end, int(sizeof end), clc.demoFile) == int(sizeof end);
    if (!FS_CloseWrittenFile(clc.demoFile) || !written) {
        Com_PrintMessage("ERROR: couldn't write the demo.\n");  // a full disk: its end is missing
    }
    clc.demoFile = 0;
    clc.demoRecording = 0;
    clc.spDemoRecording = 0;
    Com_PrintMessage("Stopped demo.\n");
}

void CL_ReadDemoMessage() {
    static uint8_t buffer[MAX_MSGLEN];
    if (!clc.demoFile) {  // 1
        CL_FinishDemo();
        return;
    }
    int32_t sequence = 0;  // 2
    if (!CL_ReadDemoInt32(&sequence)) {
        CL_FinishDemo();
        return;
    }
    clc.serverMessageSequence = sequence;
    int32_t length = 0;  // 3: the end record, or any negative length, ends the file
    if (!CL_ReadDemoInt32(&length) || length < 0) {
        CL_FinishDemo();
        return;
    }
    if (length > MAX_MSGLEN) {  // 4
        Com_RaiseError(ERR_DROP, "CL_ReadDemoMessage: demoMsglen > MAX_MSGLEN");
    }
    if (FS_Read(buffer, length, clc.demoFile) != length) {  // 5
        Com_PrintMessage("Demo file was truncated.\n");
        CL_FinishDemo();
        return;
    }
    clc.lastPacketTime = cls.realTime;  // 6
    bitMessage_t msg;
    MSG_InitBuffer(&msg, buffer, int32_t(sizeof buffer));
    msg.length = length;
    CL_ParseServerMessage(&msg);
}

void CL_FinishDemo() {
    if (Cvar_IntOf("timedemo")) {
        const int32_t elapsed = Sys_ClockMilliseconds(0) - clc.timeDemoStart;
        if (elapsed > 0) {
            Com_PrintMessage("%i frames, %3.1f seconds: %3.1f fps\n", clc.timeDemoFrames, elapsed / 1000.0,
                             clc.timeDemoFrames * 1000.0 / elapsed);
        }
    }
    CL_DisconnectFromServer(1);
    CL_NextDemo();
}

void CL_NextDemo() {
    char text[MAX_STRING_CHARS];
    Cvar_CopyTextOf("nextdemo", text, sizeof text);
    Com_DevPrint("CL_NextDemo: %s\n", text);
    if (!text[0]) {
        return;
    }
    Cvar_SetForced("nextdemo", "");
    Cbuf_AddText(text);
    Cbuf_AddText("\n");
    Cbuf_RunCommands();
}

// [SECTION] commands

void CL_RegisterDemoCommands() {
    Cvar_Get("nextdemo", "", 0);
    // A server sets it through its system info; "record" needs it on.
    Cvar_Get("g_synchronousClients", "0", CVAR_SYSTEMINFO);
    for (const demoCommand_t &c : demoCommands) {
        Cmd_AddCommand(c.name, c.handler);
    }
}

void CL_RemoveDemoCommands() {
    for (const demoCommand_t &c : demoCommands) {
        Cmd_DeleteCommand(c.name);
    }
}
