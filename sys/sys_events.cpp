// The system event queue: a ring of SYS_EVENT_QUEUE_SIZE events filled by the
// window, the input devices (the MIDI reader thread among them) and the
// console, and emptied by the common event loop on the main thread.
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "core/events.h"
#include "core/print.h"
#include "core/zone.h"
#include "sys/sys.h"
#include "sys/sys_console.h"
#include "sys/sys_net.h"
#include "sys/sys_window.h"

#include <cstring>

static std::mutex sysEventLock;
static systemEvent_t sysEventQueue[SYS_EVENT_QUEUE_SIZE];
static uint32_t sysEventHead;  // both counters only grow (wrapping); slot = counter % size
static uint32_t sysEventTail;

// The zone and the console belong to the main thread. An overflow met on
// another thread leaves the dropped data and the message for the main thread,
// which settles them on its next read.
static const std::thread::id sysMainThread = std::this_thread::get_id();
static std::vector<void *> sysDroppedData;
static int sysDroppedReports;

static void Sys_SettleDropped() {
    std::vector<void *> data;
    int reports;
    {
        std::lock_guard<std::mutex> hold(sysEventLock);
        data.swap(sysDroppedData);
        reports = sysDroppedReports;
        sysDroppedReports = 0;
    }
    for (int i = 0; i < reports; ++i) {
        Com_PrintMessage("Sys_QueEvent: overflow\n");
    }
    for (void *block : data) {
        Z_Free(block);
    }
}

void Sys_QueEvent(int32_t time, int32_t type, int32_t value, int32_t value2, int32_t dataLength,
                  void *data) {
    if (time == 0) {
        time = Sys_ClockMilliseconds(0);
    }
    const bool mainThread = std::this_thread::get_id() == sysMainThread;
    void *dropped = nullptr;
    bool overflowed = false;
    {
        std::lock_guard<std::mutex> hold(sysEventLock);
        if (sysEventHead - sysEventTail >= SYS_EVENT_QUEUE_SIZE) {
            overflowed = true;
            dropped = sysEventQueue[sysEventTail % SYS_EVENT_QUEUE_SIZE].data;
            ++sysEventTail;
            if (!mainThread) {
                ++sysDroppedReports;
                if (dropped) {
                    sysDroppedData.push_back(dropped);
                }
            }
        }
        systemEvent_t &slot = sysEventQueue[sysEventHead % SYS_EVENT_QUEUE_SIZE];
        slot.time = time;
        slot.type = type;
        slot.value = value;
        slot.value2 = value2;
        slot.dataLength = data && dataLength > 0 ? dataLength : 0;
        slot.data = data;
        ++sysEventHead;
    }
    if (overflowed && mainThread) {
        Com_PrintMessage("Sys_QueEvent: overflow\n");
        if (dropped) {
            Z_Free(dropped);
        }
    }
}

// Takes the oldest queued event; false when the queue is empty.
static bool Sys_TakeQueuedEvent(systemEvent_t *out) {
    std::lock_guard<std::mutex> hold(sysEventLock);
    if (sysEventHead == sysEventTail) {
        return false;
    }
    *out = sysEventQueue[sysEventTail % SYS_EVENT_QUEUE_SIZE];
    ++sysEventTail;
    return true;
}

// Receives at most one datagram and queues it with its sender in front.
static void Sys_QueueNetworkPacket() {
    static unsigned char packet[EVENT_PACKET_CAPACITY];
    netAddress_t from;
    int length = 0;
    if (!NET_ReceiveDatagram(&from, packet, sizeof(packet), &length)) {
        return;
    }
    auto *data = static_cast<unsigned char *>(Z_Malloc(EVENT_PACKET_ADDRESS_BYTES + length, TAG_EVENT, true));
    memcpy(data, &from, EVENT_PACKET_ADDRESS_BYTES);
    memcpy(data + EVENT_PACKET_ADDRESS_BYTES, packet, size_t(length));
    Sys_QueEvent(0, SE_PACKET, 0, 0, EVENT_PACKET_ADDRESS_BYTES + length, data);
}

systemEvent_t Sys_GetNextEvent() {
    Sys_SettleDropped();
    systemEvent_t event{};
    if (Sys_TakeQueuedEvent(&event)) {
        return event;
    }
    // The window's events (a quit posted by the console ends the program
    // here), then a line typed into the terminal as a console event, then at
    // most one network packet.
    Sys_PumpWindowEvents();
    if (const char *typed = Sys_ConsoleInput()) {
        const int32_t length = int32_t(strlen(typed)) + 1;
        char *text = static_cast<char *>(Z_Malloc(length, TAG_EVENT, false));
        memcpy(text, typed, size_t(length));
        Sys_QueEvent(0, SE_CONSOLE, 0, 0, length, text);
    }
    Sys_QueueNetworkPacket();
    if (Sys_TakeQueuedEvent(&event)) {
        return event;
    }
    event = systemEvent_t{};
    event.time = Sys_ClockMilliseconds(1);
    return event;
}
