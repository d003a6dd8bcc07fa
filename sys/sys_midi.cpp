// MIDI note input through the ALSA sequencer. The input layer owns one
// sequencer client with one writable port; `in_mididevice` picks one of the
// readable ports of other clients, which is connected to it. A reader thread
// waits on the sequencer and queues note keys straight into the system event
// queue, whose producer side takes its own lock.
#include "sys/sys_input.h"

#include "core/cvar.h"
#include "core/events.h"
#include "core/print.h"

#include <alsa/asoundlib.h>
#include <poll.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Start-up opens the sequencer, lists the source ports and connects the one whose list index the
// cvar gives; only when all of that worked does it keep the handle and start the reader thread.
// The reader rebuilds a MIDI status byte from each note event and lets IN_MidiMessageKey decide
// whether it is a key. The run flag and the listened channel are atomic because both threads use
// them. Shutdown joins the reader before closing the sequencer, which the reader uses until it
// returns.
struct midiDevice_t {
    char name[128];
    int client;
    int port;
};

midiDevice_t devices[MIDI_MAX_DEVICES];
int deviceCount;
// Null unless a device is connected and the reader was started on it.
snd_seq_t *sequencer;
std::thread reader;
std::atomic<bool> readerRunning;
// Counted from 1. The reader loads it for each note, so a changed channel takes effect without
// reopening the device.
std::atomic<int32_t> listenedChannel{1};

// The readable ports of every other client, at most MIDI_MAX_DEVICES.
void IN_ListMidiDevices(snd_seq_t *seq) {
    deviceCount = 0;
    snd_seq_client_info_t *clientInfo;
    snd_seq_port_info_t *portInfo;
    snd_seq_client_info_alloca(&clientInfo);
    snd_seq_port_info_alloca(&portInfo);
    const int self = snd_seq_client_id(seq);
    // The query moves on to the next higher number, so -1 starts before the first client; the port
    // search below restarts the same way for each client.
    snd_seq_client_info_set_client(clientInfo, -1);
    while (deviceCount < MIDI_MAX_DEVICES && snd_seq_query_next_client(seq, clientInfo) >= 0) {
        const int client = snd_seq_client_info_get_client(clientInfo);
        if (client == self || client == SND_SEQ_CLIENT_SYSTEM) {
            continue;
        }
        snd_seq_port_info_set_client(portInfo, client);
        snd_seq_port_info_set_port(portInfo, -1);
        while (deviceCount < MIDI_MAX_DEVICES && snd_seq_query_next_port(seq, portInfo) >= 0) {
            const unsigned caps = snd_seq_port_info_get_capability(portInfo);
            const unsigned wanted = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
            // A subscription needs both the read and the subscribe-read capability; ports marked
            // as not for export are left out.
            if ((caps & wanted) != wanted || (caps & SND_SEQ_PORT_CAP_NO_EXPORT)) {
                continue;
            }
            midiDevice_t &d = devices[deviceCount++];
            d.client = client;
            d.port = snd_seq_port_info_get_port(portInfo);
            // Client and port numbers tell apart ports with equal names; a long name is cut to
            // fit.
            snprintf(d.name, sizeof(d.name), "%s (%d:%d)", snd_seq_port_info_get_name(portInfo),
                     d.client, d.port);
        }
    }
}

void IN_MidiReader(snd_seq_t *seq) {
    const int count = snd_seq_poll_descriptors_count(seq, POLLIN);
    std::vector<pollfd> fds(size_t(std::max(count, 1)));
    const int filled = snd_seq_poll_descriptors(seq, fds.data(), unsigned(fds.size()), POLLIN);
    while (readerRunning.load()) {
        // The 50 ms limit makes the loop look at the run flag even when no notes arrive, which
        // bounds how long shutdown waits in join.
        if (poll(fds.data(), nfds_t(std::max(filled, 0)), 50) <= 0) {
            continue;
        }
        snd_seq_event_t *event = nullptr;
        int got;
        // Empties the queue before polling again. The sequencer is open in non-blocking mode, so
        // an empty queue returns an error and ends this loop instead of blocking.
        while ((got = snd_seq_event_input(seq, &event)) >= 0 || got == -ENOSPC) {
            if (got < 0 || !event) {
                continue;  // an overrun lost events; go on with the next ones
            }
            if (event->type != SND_SEQ_EVENT_NOTEON && event->type != SND_SEQ_EVENT_NOTEOFF) {
                continue;
            }
            const uint8_t status = uint8_t((event->type == SND_SEQ_EVENT_NOTEON ? 0x90 : 0x80) |
                                           (event->data.note.channel & 0x0F));
            const midiKey_t key = IN_MidiMessageKey(status, event->data.note.note,
                                                    event->data.note.velocity,
                                                    listenedChannel.load());
            if (key.key >= 0) {
                IN_QueueKey(0, key.key, key.down);
            }
        }
    }
}

// The library's own messages would reach the terminal unfiltered; the
// warnings of this layer say what failed.
void IN_QuietAlsaErrors(const char *, int, const char *, int, const char *, ...) {}

}  // namespace

// With channel 1, status 0x90, note 60 and velocity 100 give key 217 down. Note 98 gives 255, the
// highest valid key number. A note-on with velocity 0 counts as a release, as MIDI defines it.
midiKey_t IN_MidiMessageKey(uint8_t status, uint8_t note, uint8_t velocity, int32_t channel) {
    const int type = status >> 4;
    // The status byte counts channels from 0, the cvar from 1.
    if ((type != 9 && type != 8) || (status & 0x0F) + 1 != channel) {
        return {-1, false};
    }
    if (note < MIDI_LOWEST_NOTE || note > MIDI_HIGHEST_NOTE) {
        return {-1, false};
    }
    return {IN_KeyNumberOrNone(note + MIDI_KEY_OFFSET), type == 9 && velocity > 0};
}

void IN_UpdateMidiChannel() {
    // Without the cvar the previous channel stays in force.
    if (const consoleVar_t *channel = Cvar_Find("in_midichannel")) {
        listenedChannel.store(channel->integer);
    }
}

void IN_StartupMidi() {
    IN_UpdateMidiChannel();
    snd_seq_t *seq = nullptr;
    deviceCount = 0;
    // Installed before the open, so that messages from a failing open are silenced too.
    snd_lib_error_set_handler(IN_QuietAlsaErrors);
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) < 0) {
        seq = nullptr;
    }
    int port = -1;
    if (seq) {
        snd_seq_set_client_name(seq, "dozive");
        port = snd_seq_create_simple_port(seq, "MIDI input",
                                          SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                          SND_SEQ_PORT_TYPE_MIDI_GENERIC |
                                              SND_SEQ_PORT_TYPE_APPLICATION);
        IN_ListMidiDevices(seq);
    }
    const int device = Cvar_IntOf("in_mididevice");
    const bool known = device >= 0 && device < deviceCount;
    // The order matters: the device table is indexed only after the index is known to be in range.
    if (!seq || port < 0 || !known ||
        snd_seq_connect_from(seq, port, devices[device].client, devices[device].port) < 0) {
        Com_PrintMessage("WARNING: could not open MIDI device %d: '%s'\n", device,
                         known ? devices[device].name : "");
        if (seq) {
            snd_seq_close(seq);
        }
        // The device list is kept after a failure, so `midiinfo` can still show which numbers
        // would work.
        return;
    }
    sequencer = seq;
    // Set before the thread starts; otherwise the reader could see false and return at once.
    readerRunning.store(true);
    reader = std::thread(IN_MidiReader, seq);
}

void IN_ShutdownMidi() {
    // Not joinable when start-up failed or shutdown already ran, so a repeated call does no harm.
    if (reader.joinable()) {
        readerRunning.store(false);
        reader.join();
    }
    if (sequencer) {
        snd_seq_close(sequencer);
        sequencer = nullptr;
    }
    deviceCount = 0;
}

void IN_MidiInfoCommand() {
    const int32_t current = Cvar_IntOf("in_mididevice");
    Com_PrintMessage("\nMIDI control:       %s\n", Cvar_IntOf("in_midi") ? "enabled" : "disabled");
    Com_PrintMessage("port:               %d\n", Cvar_IntOf("in_midiport"));
    Com_PrintMessage("channel:            %d\n", Cvar_IntOf("in_midichannel"));
    Com_PrintMessage("current device:     %d\n", current);
    Com_PrintMessage("number of devices:  %d\n", deviceCount);
    for (int i = 0; i < deviceCount; ++i) {
        // The sequencer has no manufacturer or product numbers.
        Com_PrintMessage("%s", i == current ? "***" : "...");
        Com_PrintMessage("device %2d:       %s\n", i, devices[i].name);
        Com_PrintMessage("...manufacturer ID: 0x%hx\n", static_cast<unsigned short>(0));
        Com_PrintMessage("...product ID:      0x%hx\n", static_cast<unsigned short>(0));
        Com_PrintMessage("\n");
    }
}
