// The journal: every event read is written to "journal.dat" (record) or read
// back from it (replay); the configuration files read meanwhile go through
// "journaldata.dat", which the file reader writes and reads.
//
// A replayed journal is outside input: a record's data length must lie in
// [0, JOURNAL_MAX_EVENT_DATA]; anything else, like a short read, is the fatal
// "Error reading from journal file". Records are written field by field in
// little-endian order, JOURNAL_RECORD_BYTES each, whatever the size of the
// event in memory. A recording is private to the user (mode 0600: typed
// passwords are in it). It replaces the previous journal from its start and
// is written unbuffered, record by record: a run that crashes leaves every
// record written before the crash, and a replay never takes an older journal
// for the one just recorded.
#include <cstring>
#include <initializer_list>

#include "core/common.h"
#include "core/cvar.h"
#include "core/events.h"
#include "fs/files.h"
#include "core/print.h"
#include "core/zone.h"

static const char JOURNAL_NAME[] = "journal.dat";
static const char JOURNAL_DATA_NAME[] = "journaldata.dat";

static int32_t journalMode;
static fileHandle_t journalFile;
static fileHandle_t journalDataFile;

int32_t Com_JournalMode() {
    return journalMode;
}

fileHandle_t Com_JournalDataFile() {
    return journalDataFile;
}

// [SECTION] Records

static void Com_PutInt32(uint8_t *out, int32_t value) {
    const uint32_t v = uint32_t(value);
    out[0] = uint8_t(v);
    out[1] = uint8_t(v >> 8);
    out[2] = uint8_t(v >> 16);
    out[3] = uint8_t(v >> 24);
}

static int32_t Com_GetInt32(const uint8_t *in) {
    return int32_t(uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 |
                   uint32_t(in[3]) << 24);
}

void Com_JournalEncodeRecord(const systemEvent_t *event, uint8_t (&record)[JOURNAL_RECORD_BYTES]) {
    Com_PutInt32(record + 0, event->time);
    Com_PutInt32(record + 4, event->type);
    Com_PutInt32(record + 8, event->value);
    Com_PutInt32(record + 12, event->value2);
    Com_PutInt32(record + 16, event->data ? event->dataLength : 0);
    Com_PutInt32(record + 20, 0);  // stands for the data reference; readers ignore it
}

bool Com_JournalDecodeRecord(const uint8_t (&record)[JOURNAL_RECORD_BYTES], systemEvent_t *event) {
    *event = systemEvent_t{};
    event->time = Com_GetInt32(record + 0);
    event->type = Com_GetInt32(record + 4);
    event->value = Com_GetInt32(record + 8);
    event->value2 = Com_GetInt32(record + 12);
    event->dataLength = Com_GetInt32(record + 16);
    return event->dataLength >= 0 && event->dataLength <= JOURNAL_MAX_EVENT_DATA;
}

// [SECTION] Journal files

static bool Com_JournalWrite(const void *bytes, int32_t length) {
    return FS_Write(bytes, length, journalFile) == length;
}

static bool Com_JournalRead(void *bytes, int32_t length) {
    return FS_Read(bytes, length, journalFile) == length;
}

static void Com_CloseJournalFiles() {
    for (fileHandle_t *handle : {&journalFile, &journalDataFile}) {
        if (*handle) {
            FS_CloseFile(*handle);
            *handle = 0;
        }
    }
    journalMode = JOURNAL_OFF;
}

static fileHandle_t Com_OpenJournalForRecord(const char *name) {
    const fileHandle_t f = Com_OpenPrivateFileWrite(name, false);
    if (f) {
        FS_ForceUnbuffered(f);
    }
    return f;
}

void Com_InitJournal() {
    Com_CloseJournalFiles();
    Com_ApplyStartupSet("journal");
    const consoleVar_t *journal = Cvar_Get("journal", "0", CVAR_INIT);
    if (journal->integer == JOURNAL_RECORD) {
        Com_PrintMessage("Journaling events\n");
        journalFile = Com_OpenJournalForRecord(JOURNAL_NAME);
        journalDataFile = Com_OpenJournalForRecord(JOURNAL_DATA_NAME);
    } else if (journal->integer == JOURNAL_REPLAY) {
        Com_PrintMessage("Replaying journaled events\n");
        FS_FOpenFileRead(JOURNAL_NAME, &journalFile, 1, 0);
        FS_FOpenFileRead(JOURNAL_DATA_NAME, &journalDataFile, 1, 0);
    } else {
        return;
    }
    if (!journalFile || !journalDataFile) {
        Com_CloseJournalFiles();
        Cvar_SetForced("journal", "0");
        Com_PrintMessage("Couldn't open journal files\n");
        return;
    }
    journalMode = journal->integer;
}

void Com_JournalWriteEvent(const systemEvent_t *event) {
    uint8_t record[JOURNAL_RECORD_BYTES];
    Com_JournalEncodeRecord(event, record);
    const int32_t dataLength = event->data ? event->dataLength : 0;
    if (!Com_JournalWrite(record, JOURNAL_RECORD_BYTES) ||
        (dataLength > 0 && !Com_JournalWrite(event->data, dataLength))) {
        Com_RaiseError(ERR_FATAL, "Error writing to journal file");
    }
}

systemEvent_t Com_JournalReadEvent() {
    uint8_t record[JOURNAL_RECORD_BYTES];
    systemEvent_t event;
    if (!Com_JournalRead(record, JOURNAL_RECORD_BYTES) ||
        !Com_JournalDecodeRecord(record, &event)) {
        Com_RaiseError(ERR_FATAL, "Error reading from journal file");
    }
    if (event.dataLength > 0) {
        // One byte more, zeroed: a console line always ends inside its block.
        event.data = Z_Malloc(event.dataLength + 1, TAG_EVENT, true);
        if (!Com_JournalRead(event.data, event.dataLength)) {
            Com_RaiseError(ERR_FATAL, "Error reading from journal file");
        }
    }
    return event;
}

void Com_CloseJournal() {
    Com_CloseJournalFiles();
}
