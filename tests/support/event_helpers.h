// Helpers for tests that queue system events.
#pragma once

#include <cstdint>

// A zone copy of text with its terminator, as the console reader queues it.
void *EventTest_Text(const char *text, int32_t *length);
// Takes every queued system event and frees its data.
void EventTest_DrainSystemQueue();
