/*
 * Builds zone-allocated event text and empties the system event queue, giving each payload back to
 * the zone.
 */
#include "tests/support/event_helpers.h"

#include <cstring>

#include "core/events.h"
#include "core/zone.h"

// The terminator counts: "abc" gives a length of 4.
void *EventTest_Text(const char *text, int32_t *length) {
    *length = int32_t(strlen(text)) + 1;
    void *data = Z_Malloc(*length, TAG_EVENT, false);
    memcpy(data, text, size_t(*length));
    return data;
}

void EventTest_DrainSystemQueue() {
    for (;;) {
        systemEvent_t event = Sys_GetNextEvent();
        if (event.type == SE_NONE) {
            return;
        }
        if (event.data) {
            Z_Free(event.data);
        }
    }
}
