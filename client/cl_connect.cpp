// Joining and leaving a server: the connection commands, the challenge and
// connect handshake with its resend timing, the connectionless packets the
// client accepts, the dispatch of sequenced packets, the reliable-command
// ring and the remote console.
#include "client/cl_local.h"
#include "client/cl_servers.h"

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/print.h"
#include "core/str.h"
#include "core/version_check.h"
#include "modules/ui_shared.h"
#include "sound/snd_public.h"
#include "sys/sys_net.h"
#include "sys/sys_voice.h"
#include "core/server_services.h"
#include "fs/files.h"

#include <arpa/inet.h>
#include <sys/random.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Matches a sender against clc.serverAddress, which CL_Connect_f fills and CL_ChallengeResponse
// may replace, so it answers before a channel exists; sequenced packets are checked against
// clc.netchan.remoteAddress instead.
bool CL_FromServer(netAddress_t from) {
    return NET_CompareAdr(from, clc.serverAddress) != 0;
}

// [SECTION] commands

void CL_Connect_f() {
    if (Cmd_ArgCount() != 2) {
        Com_PrintMessage("usage: connect [server]\n");
        return;
    }
    char server[256];
    // The name is copied because Cmd_Arg reads from the line split last, and the steps below must
    // not depend on that line staying in place.
    Util_strncpyz(server, Cmd_Arg(1), sizeof server);

    Cvar_SetForced("ui_singlePlayerActive", "0");  // 1
    // The request's address and challenge are kept in cls, so the clearing of clc in
    // CL_DisconnectFromServer does not lose them and the answer can still be matched.
    CL_AskMessageOfTheDay();
    clc.serverMessage[0] = '\0';
    if (Cvar_IntOf("sv_running") && !strcmp(server, "localhost")) {  // 2
        SV_ShutdownServer("Server quit\n");
    }
    Cvar_SetForced("sv_killserver", "1");  // 3: a server frame of 0 ms stops it
    SV_RunFrame(0);
    // This must come before clc.serverAddress and the resend fields are set, since it resets cl
    // and clc as a whole. cls.serverName is in cls and is not touched by that reset.
    CL_DisconnectFromServer(1);  // 4
    Con_Close();
    Util_strncpyz(cls.serverName, server, sizeof cls.serverName);

    if (!NET_ParseAddress(cls.serverName, &clc.serverAddress)) {  // 5
        Com_PrintMessage("Bad server address\n");
        cls.state = CA_DISCONNECTED;
        return;
    }
    if (clc.serverAddress.port == 0) {  // 6
        // The port is held in network byte order, hence htons here and ntohs where it is printed.
        // Only a missing port is filled in; one given with the address stays.
        clc.serverAddress.port = htons(PORT_SERVER);
    }
    const uint8_t *ip = clc.serverAddress.ip;
    Com_PrintMessage("%s resolved to %i.%i.%i.%i:%i\n", cls.serverName, ip[0], ip[1], ip[2], ip[3],
                     int(int16_t(ntohs(clc.serverAddress.port))));
    // A loopback server needs no challenge: starting in CA_CHALLENGING makes CL_CheckForResend
    // send "connect" at once, while other addresses first go through "getchallenge".
    cls.state = NET_IsLoopbackAddress(clc.serverAddress) ? CA_CHALLENGING : CA_CONNECTING;  // 7
    cls.keyCatchers = 0;
    // A time far in the past makes the first CL_CheckForResend send without waiting: at realTime
    // 5000 the elapsed time comes out as 104999 ms.
    clc.connectTime = -99999;
    clc.connectPacketCount = 0;
    Cvar_SetForced("cl_currentServerAddress", server);
}

// Works from cls.serverName, which outlives a disconnect. An empty name, when no connect has set
// one, is refused with the same message as localhost.
void CL_Reconnect_f() {
    if (!cls.serverName[0] || !strcmp(cls.serverName, "localhost")) {
        Com_PrintMessage("Can't reconnect to localhost.\n");
        return;
    }
    Cvar_SetForced("ui_singlePlayerActive", "0");
    // Queued as a command line rather than called directly, because CL_Connect_f takes the server
    // name from the command arguments.
    Cbuf_AddText(Util_TempFormat("connect %s\n", cls.serverName));
}

// The video is stopped in every state, but the drop is raised only when there is something to
// leave: CA_DISCONNECTED and CA_CINEMATIC have no connection.
void CL_Disconnect_f() {
    CL_StopFullScreenVideo();
    Cvar_SetForced("ui_singlePlayerActive", "0");
    if (cls.state != CA_DISCONNECTED && cls.state != CA_CINEMATIC) {
        Com_RaiseError(ERR_QUIET_DROP, "Disconnected from server");
    }
}

// Strips its own word and queues the rest, so "cmd say hi" sends "say hi". A bare "cmd" sends
// nothing and prints nothing.
void CL_ForwardToServer_f() {
    if (cls.state != CA_ACTIVE || clc.demoPlaying) {
        Com_PrintMessage("Not connected to a server.\n");
        return;
    }
    if (Cmd_ArgCount() > 1) {
        CL_QueueReliableCommand(Cmd_ArgsJoinedFrom(1));
    }
}

// Appends " word" to the rcon text, the word in quotes when it holds a blank.
void CL_AppendRconWord(char *text, int size, const char *word) {
    Util_strcat(text, size, " ");
    if (strchr(word, ' ')) {
        Util_strcat(text, size, "\"");
        Util_strcat(text, size, word);
        Util_strcat(text, size, "\"");
    } else {
        Util_strcat(text, size, word);
    }
}

// Builds one connectionless packet from the password and the arguments. With password pw, "rcon
// say hi" becomes "rcon pw say hi " after the four marker bytes. It works without a connection, as
// long as the rconAddress cvar names a target.
void CL_Rcon_f() {
    const char *password = Cvar_TextOf("rconPassword");
    if (!password[0]) {
        Com_PrintMessage("You must set 'rcon_password' before\nissuing an rcon command.\n");
        return;
    }
    // The four 0xff bytes are the mark of a connectionless packet, the same one CL_PacketEvent
    // tests for. The last escape ends at the "r" because that is no hex digit; a word starting
    // with a to f would be swallowed by it.
    char text[MAX_STRING_CHARS] = "\xff\xff\xff\xffrcon ";
    Util_strcat(text, sizeof text, password);
    for (int32_t i = 1; i < Cmd_ArgCount(); ++i) {
        CL_AppendRconWord(text, sizeof text, Cmd_Arg(unsigned(i)));
    }
    Util_strcat(text, sizeof text, " ");

    netAddress_t to;
    if (cls.state >= CA_CONNECTED) {
        to = clc.netchan.remoteAddress;
    } else {
        const char *address = Cvar_TextOf("rconAddress");
        if (!address[0]) {
            Com_PrintMessage("You must either be connected,\nor set the 'rconAddress' cvar\nto issue rcon commands\n");
            return;
        }
        if (!NET_ParseAddress(address, &to)) {
            Com_PrintMessage("Bad server address\n");
            return;
        }
        if (to.port == 0) {
            to.port = htons(PORT_SERVER);
        }
    }
    cls.rconAddress = to;  // its "print" reply is accepted
    // The length counts the terminating zero, so the text arrives as a complete string.
    NET_RoutePacket(NS_CLIENT, int32_t(strlen(text)) + 1, text, to);
}

// The list is only borrowed: the call points addresses at it and returns the count. With a count
// of 0 the loop never touches the pointer.
void CL_ShowIp_f() {
    const uint8_t(*addresses)[4] = nullptr;
    const int count = NET_LocalAddressList(&addresses);
    for (int i = 0; i < count; ++i) {
        Com_PrintMessage("IP: %i.%i.%i.%i\n", addresses[i][0], addresses[i][1], addresses[i][2], addresses[i][3]);
    }
}

// Pairs a console word with its handler. Registration and removal both walk the one table below,
// so a command added there is handled by both.
struct connectionCommand_t {
    const char *name;
    void (*handler)();
};

const connectionCommand_t connectionCommands[] = {
    {"connect", CL_Connect_f}, {"reconnect", CL_Reconnect_f}, {"disconnect", CL_Disconnect_f},
    {"cmd", CL_ForwardToServer_f}, {"rcon", CL_Rcon_f},       {"showip", CL_ShowIp_f},
};

// [SECTION] connectionless packets

void CL_ChallengeResponse(netAddress_t from) {
    // Only the first answer counts. It moves the state on to CA_CHALLENGING, so answers to
    // repeated "getchallenge" packets end here.
    if (cls.state != CA_CONNECTING || !NET_CompareBaseAdr(from, clc.serverAddress)) {
        Com_PrintMessage("Unwanted challenge response received.  Ignored.\n");
        return;
    }
    clc.challenge = atoi(Cmd_Arg(1));
    clc.connectPacketCount = 0;
    // Backdated again so that the "connect" packet goes out on the next CL_CheckForResend instead
    // of waiting out the interval of the last "getchallenge".
    clc.connectTime = -99999;
    // The address the answer came from replaces the one parsed, so the "connect" packets and later
    // CL_FromServer checks use the sender's exact address.
    clc.serverAddress = from;
    cls.state = CA_CHALLENGING;
    Com_DevPrint("challenge: %d\n", clc.challenge);
}

// Completes the handshake, and only from CA_CHALLENGING. The connected states are tested first so
// that a repeated answer is reported as a duplicate and cannot open the channel a second time over
// a live one.
void CL_ConnectResponse(netAddress_t from) {
    if (cls.state >= CA_CONNECTED) {
        Com_PrintMessage("Dup connect received.  Ignored.\n");
        return;
    }
    if (cls.state != CA_CHALLENGING) {
        Com_PrintMessage("connectResponse packet while not connecting.  Ignored.\n");
        return;
    }
    if (!NET_CompareBaseAdr(from, clc.serverAddress)) {
        Com_PrintMessage("connectResponse from a different address.  Ignored.\n");
        char expected[64];
        // Copied before the second NET_AddressToString call, so the line below is right even if
        // both calls return the same buffer.
        Util_strncpyz(expected, NET_AddressToString(clc.serverAddress), sizeof expected);
        Com_PrintMessage("%s should have been %s\n", NET_AddressToString(from), expected);
        return;
    }
    // The qport comes from the same cvar that CL_BuildConnectInfo put into the connect text, so
    // both sides know the channel by one number.
    Netchan_OpenChannel(&clc.netchan, NS_CLIENT, from, Cvar_IntOf("net_qport"));
    cls.state = CA_CONNECTED;
    clc.lastPacketSentTime = -9999;
}

// Believed only from the channel's remote address and after at least 3 seconds of silence, so a
// live connection is not ended by it. With the last packet at 10000, a notice at 12500 is ignored
// and one at 13000 is acted on.
void CL_DisconnectPacket(netAddress_t from) {
    if (cls.state < CA_AUTHORIZING || !NET_CompareAdr(from, clc.netchan.remoteAddress) ||
        cls.realTime - clc.lastPacketTime < 3000) {
        return;
    }
    Com_PrintMessage("Server disconnected for unknown reason\n");
    Com_RaiseError(ERR_DISCONNECT, "Disconnected from server");
}

// The answer must come from the address asked and repeat the challenge text exactly as
// CL_AskMessageOfTheDay wrote it; otherwise it is dropped without a message.
void CL_MotdPacket(netAddress_t from) {
    const char *info = Cmd_Arg(1);
    if (!NET_CompareAdr(from, cls.motdAddress) || strcmp(Info_ValueForKey(info, "challenge"), cls.motdChallenge)) {
        return;
    }
    Util_strncpyz(cls.motdInfo, info, sizeof cls.motdInfo);
    Cvar_SetForced("cl_motdString", Info_ValueForKey(info, "motd"));
}

void CL_PrintPacket(netAddress_t from, bitMessage_t *msg) {
    const bool asked = (cls.state >= CA_CONNECTING && CL_FromServer(from)) || NET_CompareAdr(from, cls.rconAddress);
    if (!asked) {
        Com_DevPrint("print packet from %s ignored\n", NET_AddressToString(from));
        return;
    }
    // The caller has already read the first line, the word "print", so this takes the text after
    // it.
    Util_strncpyz(clc.serverMessage, MSG_ReadText(msg), sizeof clc.serverMessage);
    // Printed through "%s" so that a percent sign in the server's text is not read as a format.
    Com_PrintMessage("%s", clc.serverMessage);
}

}  // namespace

void CL_RegisterConnectionCommands() {
    for (const connectionCommand_t &c : connectionCommands) {
        Cmd_AddCommand(c.name, c.handler);
    }
}

void CL_RemoveConnectionCommands() {
    for (const connectionCommand_t &c : connectionCommands) {
        Cmd_DeleteCommand(c.name);
    }
}

// Takes the arguments of a print function and discards them; CL_PacketEvent uses it for packets
// that are dropped without a trace.
void CL_NullPrint(const char *, ...) {}

// [SECTION] reliable commands

void CL_QueueReliableCommand(const char *text) {
    // The difference is the number of commands the server has not acknowledged. At the limit, the
    // next one would overwrite a slot that may still have to be resent, so this relies on the
    // error not returning.
    if (clc.reliableSequence - clc.reliableAcknowledge >= CL_MAX_RELIABLE_COMMANDS) {
        Com_RaiseError(ERR_DROP, "Client command overflow");
    }
    clc.reliableSequence++;
    // The sequence is raised first, so reliableSequence always names the newest command and the
    // first one lands in slot 1. The mask works as a remainder only while the ring size is a power
    // of two.
    Util_strncpyz(clc.reliableCommands[clc.reliableSequence & (CL_MAX_RELIABLE_COMMANDS - 1)], text,
                  MAX_STRING_CHARS);
}

// Passes on a console line. Words starting with "-" are dropped first and silently, so a key
// release causes no message even when disconnected; "+" words are reported as unknown and never
// sent.
void CL_SendCommandToServer(const char *line) {
    Cmd_SplitLine(line);
    const char *word = Cmd_Arg(0);
    if (word[0] == '-') {
        return;
    }
    if (clc.demoPlaying || cls.state < CA_CONNECTED || word[0] == '+') {
        Com_PrintMessage("Unknown command \"%s\"\n", word);
        return;
    }
    // With arguments the original line is sent, which keeps its quotes and spacing; a lone word is
    // sent as split, without surrounding blanks.
    CL_QueueReliableCommand(Cmd_ArgCount() > 1 ? line : word);
}

void CL_QueuePureChecksums() {
    // The command word is kept scrambled so that it does not stand in the
    // program as plain text; the server's reader knows it.
    static const uint8_t scrambled[] = {'c' ^ 0x5a, 'p' ^ 0x5a, 0};
    // Must hold the whole word and its zero. The loop ends at the first zero byte, so the word
    // cannot contain a "Z", whose code 0x5a would scramble to zero.
    char word[8];
    int i = 0;
    for (; scrambled[i]; ++i) {
        word[i] = char(scrambled[i] ^ 0x5a);
    }
    word[i] = '\0';
    CL_QueueReliableCommand(Util_TempFormat("%s %d %s", word, cl.serverId, FS_ReferencedPakPureSums()));
}

// [SECTION] connection

void CL_LeaveVoiceChannel() {
    // Channels are numbered 1 to 3 and stored at 0 to 2; 0 means none. The number is cleared even
    // when the voice system is not up.
    if ((Cvar_IntOf("rw_initialized") & 2) && clc.voiceChannel >= 1 && clc.voiceChannel <= 3) {
        RW_LeaveChannel(cl.voice.channels[clc.voiceChannel - 1]);
    }
    clc.voiceChannel = 0;
}

// Tears the connection down in an order that matters: files, voice and the module are released
// while cl and clc still describe them, the notice is sent while the channel exists, and only then
// are both structures reset. If the client is not running, nothing is changed.
void CL_DisconnectFromServer(int32_t showMainMenu) {
    if (!CL_Running()) {  // 1
        return;
    }
    Cvar_SetForced("r_uiFullScreen", "1");  // 2
    CL_StopRecording();  // 3
    CL_CloseDownload();  // 4
    if (clc.demoPlaying && clc.demoFile) {  // 5
        FS_CloseFile(clc.demoFile);
        clc.demoFile = 0;
    }
    if (showMainMenu) {  // 6: the user interface leaves its menus
        CL_SetUIActiveMenu(UIMENU_NONE);
    }
    CL_StopFullScreenVideo();  // 7
    S_ClearChannels();
    CL_LeaveVoiceChannel();  // 8
    CL_UnloadCGame(0);  // the module's level ends with the connection
    // 9: a demo has no server to tell. A ring that is already full (the
    // server stopped acknowledging) cannot take the notice: queueing would
    // raise the overflow again from inside the error that is ending the
    // link, so the server times the client out instead.
    if (cls.state >= CA_CONNECTED && !clc.demoPlaying &&
        clc.reliableSequence - clc.reliableAcknowledge < CL_MAX_RELIABLE_COMMANDS) {
        CL_QueueReliableCommand("disconnect");
        for (int i = 0; i < 3; ++i) {  // one of them will arrive
            // Sent directly three times because no later frame will resend the command: the reset
            // below discards the ring and the channel.
            CL_SendPacket();
        }
    }
    cl = clientState_t{};  // 10
    clc = clientLink_t{};
    cls.state = CA_DISCONNECTED;
    Cvar_SetForced("sv_cheats", "1");
    if (FS_Started()) {
        FS_SetReferencedPakList("", "");  // the next server names its own archives
    }
}

// Writes the connect text and returns 1 only if all of it fits. Each key is read back after it is
// set, since a full info string shows up only as a value that did not change.
int CL_BuildConnectInfo(char *out, int size) {
    char info[MAX_INFO_STRING];
    Util_strncpyz(info, Cvar_FlagInfoString(CVAR_USERINFO), sizeof info);
    char qport[16], challenge[16];
    snprintf(qport, sizeof qport, "%i", Cvar_IntOf("net_qport"));
    snprintf(challenge, sizeof challenge, "%i", clc.challenge);
    const char *const pairs[3][2] = {{"protocol", "2002"}, {"qport", qport}, {"challenge", challenge}};
    for (const auto &pair : pairs) {
        Info_SetValueForKey(info, pair[0], pair[1]);
        if (strcmp(Info_ValueForKey(info, pair[0]), pair[1])) {
            return 0;  // refused: the text is full
        }
    }
    return Com_sprintf(out, size, "connect \"%s\"", info) < size;
}

// Drives the handshake by time and does nothing outside its two states. CA_CONNECTING repeats
// "getchallenge" and CA_CHALLENGING repeats "connect" until an answer changes the state.
void CL_CheckForResend() {
    if (clc.demoPlaying || (cls.state != CA_CONNECTING && cls.state != CA_CHALLENGING) ||
        cls.realTime - clc.connectTime < CL_CONNECT_RESEND_MS) {
        return;
    }
    clc.connectTime = cls.realTime;
    clc.connectPacketCount++;
    if (cls.state == CA_CONNECTING) {
        NET_SendOutOfBandText(NS_CLIENT, clc.serverAddress, "getchallenge");
        return;
    }
    // The word, its blank and the two quotes take 10 characters, so the 16 extra bytes leave room
    // for the longest info string and its zero.
    char text[MAX_INFO_STRING + 16];
    if (!CL_BuildConnectInfo(text, sizeof text)) {
        Com_RaiseError(ERR_DISCONNECT, "userinfo too long");
    }
    NET_SendOutOfBandData(NS_CLIENT, clc.serverAddress, reinterpret_cast<const uint8_t *>(text),
                          int32_t(strlen(text)));
    // The packet just carried the current userinfo, so the change is marked as delivered.
    cvarChangedFlags &= ~CVAR_USERINFO;
}

void CL_AskMessageOfTheDay() {
    if (!Cvar_IntOf("cl_motd")) {
        return;
    }
    // The master server of the version check and the server lists answers it too.
    const char *master = Cvar_TextOf("sys_master");
    Com_PrintMessage("Resolving %s\n", master);
    if (!master[0] || !NET_ParseAddress(master, &cls.motdAddress)) {
        Com_PrintMessage("Couldn't resolve address\n");
        return;
    }
    cls.motdAddress.port = htons(CL_MOTD_PORT);
    const uint8_t *ip = cls.motdAddress.ip;
    Com_PrintMessage("%s resolved to %i.%i.%i.%i:%i\n", master, ip[0], ip[1], ip[2], ip[3],
                     int(int16_t(CL_MOTD_PORT)));
    // The challenge is all that tells the real answer from a forged one: it
    // comes from the system's generator, not the program's guessable one.
    uint32_t challenge = 0;
    // Repeats until all four bytes are filled, since getrandom can return -1 when a signal
    // interrupts it.
    while (getrandom(&challenge, sizeof challenge, 0) != ssize_t(sizeof challenge)) {
    }
    // Dropping the top bit keeps the printed number from being negative: 0x80000005 becomes "5".
    // The text itself is stored because the answer is compared as text.
    snprintf(cls.motdChallenge, sizeof cls.motdChallenge, "%i", int32_t(challenge & 0x7fffffff));
    char info[MAX_INFO_STRING] = "";
    Info_SetValueForKey(info, "challenge", cls.motdChallenge);
    Info_SetValueForKey(info, "renderer", cls.displayConfig.rendererName);
    Info_SetValueForKey(info, "version", Cvar_TextOf("version"));
    Info_SetValueForKey(info, "cputype", Cvar_TextOf("sys_cpustring"));
    Info_SetValueForKey(info, "mhz", Cvar_TextOf("sys_cpuspeed"));
    Info_SetValueForKey(info, "memory", Cvar_TextOf("sys_memory"));
    Info_SetValueForKey(info, "joystick", Cvar_TextOf("in_joystick"));
    Info_SetValueForKey(info, "colorbits", Util_TempFormat("%d", cls.displayConfig.colourBits));
    Info_SetValueForKey(info, "os", Cvar_TextOf("arch"));
    NET_SendOutOfBandText(NS_CLIENT, cls.motdAddress, "getmotd \"%s\"\n", info);
}

// [SECTION] packets

void CL_HandleConnectionlessPacket(netAddress_t from, bitMessage_t *msg) {
    MSG_StartReadingOOB(msg);
    // Skips the four marker bytes. Only the first line is then split into arguments; handlers that
    // need more read on from msg.
    MSG_ReadInt32(msg);
    Cmd_SplitLine(MSG_ReadTextLine(msg));
    const char *word = Cmd_Arg(0);
    Com_DevPrint("CL packet %s: %s\n", NET_AddressToString(from), word);

    if (!Util_CompareNoCase(word, "challengeResponse")) {
        CL_ChallengeResponse(from);
    } else if (!Util_CompareNoCase(word, "connectResponse")) {
        CL_ConnectResponse(from);
    } else if (!Util_CompareNoCase(word, "disconnect")) {
        CL_DisconnectPacket(from);
    } else if (!Util_CompareNoCase(word, "echo")) {
        if (CL_FromServer(from)) {
            // Only the server gets an echo, so other senders cannot make the client send packets.
            // The text goes through "%s" because it comes from the network.
            NET_SendOutOfBandText(NS_CLIENT, from, "%s", Cmd_Arg(1));
        }
    } else if (!Util_CompareNoCase(word, "motd")) {
        CL_MotdPacket(from);
    } else if (!Util_CompareNoCase(word, "print")) {
        CL_PrintPacket(from, msg);
    } else if (!Util_CompareNoCase(word, "update")) {
        Update_ReceiveVersionURL(from, Cmd_Arg(1));  // it checks the sender and the window
    } else if (!Util_CompareNoCase(word, "infoResponse")) {
        CL_InfoResponsePacket(from, msg);  // each of the three checks that it asked the sender
    } else if (!Util_CompareNoCase(word, "statusResponse")) {
        CL_StatusResponsePacket(from, msg);
    } else if (!strncmp(word, "getserversResponse", 18)) {  // the address list follows without a blank
        CL_ServersResponsePacket(from, msg);
    } else {
        Com_DevPrint("Unknown connectionless packet command.\n");
    }
}

// Sorts packets into connectionless ones, recognised by their first four bytes, and sequenced
// ones, which must pass the state, length, sender and channel checks in that order before they are
// parsed.
void CL_PacketEvent(netAddress_t from, bitMessage_t *msg) {
    if (!CL_Running()) {
        return;
    }
    // Decided before the packet is handled, because a handler may replace clc.serverAddress.
    const bool fromServer = CL_FromServer(from);
    if (msg->length >= 4 && *reinterpret_cast<const int32_t *>(msg->buffer) == -1) {  // 1
        CL_HandleConnectionlessPacket(from, msg);
        // Refreshed only after the handler has run: CL_DisconnectPacket measures the silence
        // before this packet and would otherwise always find it to be zero.
        if (fromServer) {
            clc.lastPacketTime = cls.realTime;
        }
        return;
    }
    // A sequenced packet refreshes the last packet time only once it has been
    // read as the server's message (below): anyone can send from its address.
    if (cls.state < CA_CONNECTED) {  // 2
        CL_NullPrint("CL_PacketEvent: state invalid\n");
        return;
    }
    if (msg->length < 4) {  // 3
        static printLimit_t runts = {5, 0, 0, 0, false};
        Com_PrintLimited(&runts, "%s: Runt packet\n", NET_AddressToString(from));
        return;
    }
    // The state check above has to come first, since remoteAddress is set when CL_ConnectResponse
    // opens the channel.
    if (!NET_CompareAdr(from, clc.netchan.remoteAddress)) {  // 4
        Com_DevPrint("%s:sequenced packet without connection\n", NET_AddressToString(from));
        return;
    }
    if (!CL_Netchan_Receive(&clc.netchan, msg)) {  // 5
        CL_NullPrint("CL_PacketEvent: out of order / duplicate\n");
        return;
    }
    clc.serverMessageSequence = clc.netchan.pendingSequence;  // 6
    // Taken before parsing, which moves readPos on; the demo writer needs the position where the
    // header ended.
    const int32_t headerBytes = msg->readPos;  // the server message starts here
    CL_ParseServerMessage(msg);
    // Parsed whole: the message was the server's, so it becomes the newest.
    Netchan_AcceptPacket(&clc.netchan);
    clc.lastPacketTime = cls.realTime;
    CL_WriteDemoMessage(msg, headerBytes);  // 7: while recording past its first full snapshot
}
