// System events, the pushed-event ring, the event loop and the journal.
#pragma once

#include "core/shared.h"

enum systemEventType_t : int32_t {
    SE_NONE = 0,       // queue empty; its time is the frame time
    SE_KEY = 1,        // value key number, value2 1 down / 0 up
    SE_CHAR = 2,       // value character code
    SE_MOUSE = 3,      // value dx, value2 dy
    SE_JOYSTICK_AXIS = 4,  // value axis, value2 position
    SE_CONSOLE = 5,    // data: the line with its terminator
    SE_PACKET = 6,     // data: a 20-byte netAddress_t, then the received bytes
};

// In memory the data pointer makes the record larger than the journal's
// 24 bytes; the journal writes it field by field.
struct systemEvent_t {
    int32_t time;        // milliseconds
    int32_t type;        // systemEventType_t
    int32_t value;
    int32_t value2;
    int32_t dataLength;  // bytes behind data; 0 when there are none
    void *data;          // zone block (tag EVENT) owned by the event, or nullptr
};

// Size of one journal record: five int32 fields and a data field readers ignore.
constexpr int JOURNAL_RECORD_BYTES = 24;
// Capacity of the packet message a received packet is copied into.
constexpr int EVENT_PACKET_CAPACITY = 49152;
// Bytes of the sender address in front of a packet's data.
constexpr int EVENT_PACKET_ADDRESS_BYTES = 20;
constexpr int SYS_EVENT_QUEUE_SIZE = 256;
constexpr int COM_PUSHED_EVENT_RING_SIZE = 1024;

// [SECTION] System queue (sys/sys_events.cpp)

// Appends an event (time 0 means now); a full queue drops its oldest event.
// Safe to call from any thread; the queue takes ownership of data.
void Sys_QueEvent(int32_t time, int32_t type, int32_t value, int32_t value2, int32_t dataLength,
                  void *data);
// The oldest queued event, else an empty event stamped with the raw timer.
systemEvent_t Sys_GetNextEvent();

// [SECTION] Common event loop (core/events.cpp)

// Empties the pushed-event ring, freeing the data of what it held.
void Com_ClearEventQueue();
// Appends to the pushed-event ring; a full ring drops its oldest event.
void Com_PushEvent(const systemEvent_t *event);
// The oldest pushed event, else the next system or journal event.
systemEvent_t Com_NextEvent();
// The next event from the journal (replay) or the system (recorded when recording).
systemEvent_t Com_ReadSystemEvent();
// Dispatches every pending event; returns the time of the empty event that ended it.
int32_t Com_EventLoop();
// The time of the next empty event; the events read on the way are pushed back.
int32_t Com_EventClock();

// [SECTION] Journal (core/journal.cpp)

// Journal modes of the `journal` cvar.
enum journalMode_t : int32_t {
    JOURNAL_OFF = 0,
    JOURNAL_RECORD = 1,
    JOURNAL_REPLAY = 2,
};

// Registers `journal` and opens the journal files for its mode.
void Com_InitJournal();
// The current mode, JOURNAL_OFF when the files could not be opened.
int32_t Com_JournalMode();
// The handle of "journaldata.dat" for the file reader, 0 when closed.
fileHandle_t Com_JournalDataFile();
// The largest event data a journal record may carry: a sender address and
// the largest datagram.
constexpr int32_t JOURNAL_MAX_EVENT_DATA = EVENT_PACKET_ADDRESS_BYTES + 65536;
// The 24-byte little-endian record of an event (its data not included).
void Com_JournalEncodeRecord(const systemEvent_t *event, uint8_t (&record)[JOURNAL_RECORD_BYTES]);
// Fills the fields from a record (data nullptr); false when its data length
// lies outside [0, JOURNAL_MAX_EVENT_DATA].
bool Com_JournalDecodeRecord(const uint8_t (&record)[JOURNAL_RECORD_BYTES], systemEvent_t *event);
// Writes one event record and its data; a short write is fatal.
void Com_JournalWriteEvent(const systemEvent_t *event);
// Reads one event record and its data; a short read is fatal.
systemEvent_t Com_JournalReadEvent();
// Closes both journal files (quit, fatal and teardown paths); a recorded
// journal then replaces the previous one.
void Com_CloseJournal();
