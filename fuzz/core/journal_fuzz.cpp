// A replayed "journal.dat" is outside input: its records are read through the
// real replay path (the file system, the record decoder, the event data
// blocks) and every event that is not fatal by design is dispatched by the
// event loop (console lines to the command buffer, packets to the message).
// A journal that ends mid-record or names a data length out of range is the
// fatal "Error reading from journal file" by design, so the target replays
// only the whole records before that point, as found by the same decoder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/events.h"
#include "fs/files.h"
#include "core/print.h"
#include "core/zone.h"
#include "tests/support/service_start.h"

namespace {

void DiscardPrint(const char *) {}

void WriteGameFile(const char *name, const uint8_t *data, size_t size) {
    const fileHandle_t f = FS_FOpenFileWrite(name);
    if (size > 0) {
        FS_Write(data, int(size), f);
    }
    FS_CloseFile(f);
}

// Whole, valid records at the start of the bytes.
int CountReplayableRecords(const uint8_t *data, size_t size) {
    int count = 0;
    size_t at = 0;
    while (size - at >= size_t(JOURNAL_RECORD_BYTES)) {
        uint8_t record[JOURNAL_RECORD_BYTES];
        memcpy(record, data + at, sizeof(record));
        systemEvent_t event;
        if (!Com_JournalDecodeRecord(record, &event) || size_t(event.dataLength) > size - at - sizeof(record)) {
            break;
        }
        at += sizeof(record) + size_t(event.dataLength);
        ++count;
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Services_Once([] {
        static char sink[4096];
        Com_StartPrintCapture(sink, sizeof(sink), DiscardPrint);
        Services_StartForMaps();  // its temporary root goes at exit, journal and all
    });
    WriteGameFile("journal.dat", data, size);
    WriteGameFile("journaldata.dat", nullptr, 0);
    const int records = CountReplayableRecords(data, size);

    Cvar_SetForced("journal", "2");
    Com_InitJournal();
    if (Com_JournalMode() != JOURNAL_REPLAY) {
        __builtin_trap();  // both files exist: the replay must open
    }
    for (int i = 0; i < records; ++i) {
        systemEvent_t event = Com_JournalReadEvent();
        // An empty event ends the loop; an unknown type is fatal by design.
        if (event.type > SE_NONE && event.type <= SE_PACKET) {
            Com_PushEvent(&event);
        } else if (event.data) {
            Z_Free(event.data);
        }
    }
    Com_CloseJournal();
    Cvar_SetForced("journal", "0");
    Com_EventLoop();
    Cbuf_Startup();
    return 0;
}
