// The pushed-event ring, the event clock and the event loop that hands each
// event on.
//
// Events come from the system layer or, in a replay, from "journal.dat", so
// their contents are outside input: a console line must hold its terminator
// within its data, a packet must hold at least its sender address and at
// most EVENT_PACKET_CAPACITY bytes after it, and the type must be a known one
// (anything else is fatal). Dropped events still have their data freed.
#include "core/events.h"

#include <cstring>
#include <string>

#include "core/client_services.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/mathlib.h"
#include "net/msg.h"
#include "core/print.h"
#include "core/str.h"
#include "core/zone.h"
#include "net/net_chan.h"
#include "core/server_services.h"
#include "sys/sys.h"

// [SECTION] Pushed-event ring

static systemEvent_t comPushedEvents[COM_PUSHED_EVENT_RING_SIZE];
static uint32_t comPushedHead;  // both counters only grow (wrapping); slot = counter % size
static uint32_t comPushedTail;
static bool comPushedQuiet;    // the overflow warning was shown for this run

void Com_ClearEventQueue() {
    for (; comPushedTail != comPushedHead; ++comPushedTail) {
        systemEvent_t &slot = comPushedEvents[comPushedTail % COM_PUSHED_EVENT_RING_SIZE];
        if (slot.data) {
            Z_Free(slot.data);
            slot.data = nullptr;
        }
    }
    comPushedHead = 0;
    comPushedTail = 0;
    comPushedQuiet = false;
}

void Com_PushEvent(const systemEvent_t *event) {
    if (comPushedHead - comPushedTail >= COM_PUSHED_EVENT_RING_SIZE) {
        if (!comPushedQuiet) {
            Com_PrintMessage("WARNING: Com_PushEvent overflow\n");
            comPushedQuiet = true;
        }
        systemEvent_t &oldest = comPushedEvents[comPushedTail % COM_PUSHED_EVENT_RING_SIZE];
        if (oldest.data) {
            Z_Free(oldest.data);
            oldest.data = nullptr;
        }
        ++comPushedTail;
    } else {
        comPushedQuiet = false;
    }
    comPushedEvents[comPushedHead % COM_PUSHED_EVENT_RING_SIZE] = *event;
    ++comPushedHead;
}

systemEvent_t Com_NextEvent() {
    if (comPushedHead != comPushedTail) {
        return comPushedEvents[comPushedTail++ % COM_PUSHED_EVENT_RING_SIZE];
    }
    return Com_ReadSystemEvent();
}

// [SECTION] Reading events, recorded or replayed

systemEvent_t Com_ReadSystemEvent() {
    if (Com_JournalMode() == JOURNAL_REPLAY) {
        return Com_JournalReadEvent();
    }
    systemEvent_t event = Sys_GetNextEvent();
    if (Com_JournalMode() == JOURNAL_RECORD) {
        // Empty events too: their times are the frame times a replay repeats.
        Com_JournalWriteEvent(&event);
    }
    return event;
}

// An empty event carries no data, but one read from a damaged journal may;
// whatever an event holds is freed once it has been handled or dropped.
static void Com_FreeEventData(const systemEvent_t &event) {
    if (event.data) {
        Z_Free(event.data);
    }
}

int32_t Com_EventClock() {
    for (;;) {
        systemEvent_t event = Com_ReadSystemEvent();
        if (event.type == SE_NONE) {
            Com_FreeEventData(event);
            return event.time;
        }
        Com_PushEvent(&event);
    }
}

// [SECTION] Dispatch

// True when the line's first command is "quit" (any case).
static bool Com_IsQuitLine(const char *line, size_t length) {
    size_t i = 0;
    while (i < length && (line[i] == ' ' || line[i] == '\t')) {
        ++i;
    }
    if (length - i < 4 || Util_CompareNoCaseN(line + i, "quit", 4) != 0) {
        return false;
    }
    i += 4;
    return i == length || line[i] == ' ' || line[i] == '\t' || line[i] == ';' || line[i] == '\r';
}

// The text of a console event may hold several lines. A line whose first
// command is "quit" is not queued: it becomes the quit request, which the
// frame runs after the command buffer, so a script waiting in a loop cannot
// keep it from running; the lines after it are left out.
static void Com_ConsoleEvent(const systemEvent_t &event) {
    const char *text = static_cast<const char *>(event.data);
    if (!text || !memchr(text, 0, size_t(event.dataLength))) {
        Com_PrintMessage("Com_EventLoop: console line without terminator dropped\n");
        return;
    }
    // A line typed as "/cmd" or "\cmd" runs as "cmd".
    if (*text == '\\' || *text == '/') {
        ++text;
    }
    for (const char *line = text; *line;) {
        const char *end = strchr(line, '\n');
        const size_t length = end ? size_t(end - line) : strlen(line);
        if (Com_IsQuitLine(line, length)) {
            // Everything before it is queued; it ends the program after them.
            std::string before(text, size_t(line - text));
            Cbuf_AddText(before.c_str());
            Com_RequestQuit(std::string(line, length).c_str());
            return;
        }
        if (!end) {
            break;
        }
        line = end + 1;
    }
    Cbuf_AddText(text);
    Cbuf_AddText("\n");
}

// Simulated packet loss draws from a generator of its own, so that it does
// not disturb the shared sequence.
static uint32_t comDropSimSeed = 0x2F6B1D3Au;

// Each packet is copied into a message of its own before dispatch, so a
// handler may keep reading it while new packets arrive.
static uint8_t comPacketBytes[EVENT_PACKET_CAPACITY];
static bitMessage_t comPacketMessage;

// A packet for the running server, timed for com_speeds.
static void Com_ServerPacket(netAddress_t from, bitMessage_t *msg) {
    if (!Cvar_IntOf("sv_running")) {
        return;
    }
    const int32_t speeds = Cvar_IntOf("com_speeds");
    const int32_t start = speeds ? Sys_ClockMilliseconds(0) : 0;
    SV_ReadPackets(from, msg);
    if (speeds == 3) {
        Com_PrintMessage("SV_PacketEvent time: %i\n", Sys_ClockMilliseconds(0) - start);
    }
}

static void Com_PacketEvent(const systemEvent_t &event) {
    const float dropSim = Cvar_ValueOf("com_dropsim");
    if (dropSim > 0.0f && Util_RandomUnit(&comDropSimSeed) < dropSim) {
        return;
    }
    if (!event.data || event.dataLength < EVENT_PACKET_ADDRESS_BYTES) {
        Com_PrintMessage("Com_EventLoop: packet without sender address dropped\n");
        return;
    }
    const int32_t bytes = event.dataLength - EVENT_PACKET_ADDRESS_BYTES;
    if (bytes > EVENT_PACKET_CAPACITY) {
        Com_PrintMessage("Com_EventLoop: oversize packet\n");
        return;
    }
    const uint8_t *bytesAt = static_cast<const uint8_t *>(event.data) + EVENT_PACKET_ADDRESS_BYTES;
    memcpy(comPacketMessage.buffer, bytesAt, size_t(bytes));
    comPacketMessage.length = bytes;
    netAddress_t from;
    memcpy(&from, event.data, sizeof from);
    // With a running server the packet is the server's, else the client's.
    if (Cvar_IntOf("sv_running")) {
        Com_ServerPacket(from, &comPacketMessage);
    } else {
        CL_PacketEvent(from, &comPacketMessage);
    }
}

int32_t Com_EventLoop() {
    MSG_InitBuffer(&comPacketMessage, comPacketBytes, sizeof(comPacketBytes));
    for (;;) {
        systemEvent_t event = Com_NextEvent();
        switch (event.type) {
        case SE_NONE: {
            // Queued loopback packets: the client side's to the client, then
            // the server side's to the running server.
            netAddress_t from;
            while (NET_ReadLoopbackPacket(NS_CLIENT, &from, &comPacketMessage)) {
                CL_PacketEvent(from, &comPacketMessage);
                MSG_InitBuffer(&comPacketMessage, comPacketBytes, sizeof(comPacketBytes));
            }
            while (NET_ReadLoopbackPacket(NS_SERVER, &from, &comPacketMessage)) {
                Com_ServerPacket(from, &comPacketMessage);
                MSG_InitBuffer(&comPacketMessage, comPacketBytes, sizeof(comPacketBytes));
            }
            Com_FreeEventData(event);
            return event.time;
        }
        case SE_MOUSE:
            CL_MouseMoveEvent(event.value, event.value2);
            break;
        case SE_JOYSTICK_AXIS:
            // A replayed journal is outside input: an axis the client has not is dropped here.
            if (event.value >= 0 && event.value < 6) {
                CL_JoystickEvent(event.value, event.value2);
            } else {
                Com_DevPrint("Com_EventLoop: joystick axis %i dropped\n", event.value);
            }
            break;
        case SE_KEY:
            CL_KeyEvent(event.value, event.value2, uint32_t(event.time));
            break;
        case SE_CHAR:
            CL_CharEvent(event.value);
            break;
        case SE_CONSOLE:
            Com_ConsoleEvent(event);
            break;
        case SE_PACKET:
            Com_PacketEvent(event);
            break;
        default:
            Com_RaiseError(ERR_FATAL, "Com_EventLoop: bad event type %i", event.type);
        }
        Com_FreeEventData(event);
    }
}
