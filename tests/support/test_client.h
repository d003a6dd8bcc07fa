// A scripted game client for the server's tests, built on the program's own
// bit messages, delta coding and channel: it asks for a challenge, connects,
// takes the game state, sends user-command blocks with its reliable
// commands and decodes snapshots against its own copies of earlier frames.
//
// The transport is the caller's: `send` gets every datagram the client puts
// out (connectionless or sequenced, channel header included), and the caller
// hands received datagrams to receive(). The channel itself runs on a
// loopback address, so its datagrams are taken from the loopback queue and
// passed to `send`.
#pragma once

#include "net/net_address.h"
#include "net/net_types.h"
#include "net/net_chan.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct testSnapshot_t {
    bool valid = false;
    int32_t messageNum = 0;
    int32_t deltaNum = -1;
    int32_t serverTime = 0;
    int32_t flags = 0;
    std::vector<uint8_t> areaBits;
    netPlayerState_t ps{};
    std::vector<netEntityState_t> entities;  // ascending numbers
};

class TestClient {
public:
    using Sender = std::function<void(const std::vector<uint8_t> &datagram)>;
    explicit TestClient(Sender send, int32_t qport = 0x1234);

    // Connectionless requests.
    void sendText(const std::string &text);
    // "connect" with the user-info (protocol, challenge and qport are added), compressed as the client sends it.
    void sendConnect(const std::string &userinfo);

    // One received datagram: connectionless texts are kept, sequenced
    // messages parsed (a drop error of the parser fails the message).
    void receive(const std::vector<uint8_t> &datagram);

    // Queues a reliable client command (sent with every packet until acknowledged).
    void queueCommand(const std::string &text);
    // Uses up a command sequence that is never sent (the server sees a gap).
    void skipCommand();
    // A client message: the acknowledges, the unacknowledged commands and
    // `userCommands` user commands (with delta when a valid snapshot is current).
    void sendPacket(int userCommands = 1, bool noDelta = false);

    // What arrived.
    int32_t challenge = 0;
    bool connected = false;      // "connectResponse" seen
    bool haveGamestate = false;
    std::string lastPrint;       // the text of the last "print" packet
    std::string lastReply;       // every other connectionless text
    std::vector<std::string> connectionless;
    std::map<int, std::string> configstrings;
    std::map<int, netEntityState_t> baselines;
    std::vector<std::string> serverCommands;  // in order of arrival, each once
    int32_t clientNum = -1;
    int32_t checksumFeed = 0;
    int32_t serverId = 0;
    testSnapshot_t current;      // the newest valid snapshot
    int32_t snapshotsDecoded = 0;
    int32_t invalidSnapshots = 0;
    std::string error;           // the parser's complaint, if any
    std::vector<uint8_t> download;  // bytes of the download in progress
    int32_t downloadSize = -2;   // -2 none, -1 refused
    std::string downloadRefusal;
    bool downloadDone = false;
    netChannel_t chan{};
    int32_t commandTime = 0;
    int32_t moveForward = 0;

private:
    void parseConnectionless(const std::vector<uint8_t> &datagram);
    void parseServerMessage(bitMessage_t *msg);
    void parseGamestate(bitMessage_t *msg);
    void parseSnapshot(bitMessage_t *msg);
    void parseDownload(bitMessage_t *msg);
    void flushChannel();

    Sender send_;
    int32_t qport_;
    // Server commands by sequence (ring of 128) and the newest sequence.
    std::string serverCommandRing_[128];
    int32_t serverCommandSequence_ = 0;
    // Own reliable commands.
    std::string reliableRing_[128];
    int32_t reliableSequence_ = 0;
    int32_t reliableAcknowledge_ = 0;
    testSnapshot_t frames_[32];
    int32_t lastMessageNum_ = 0;
    int32_t downloadBlock_ = 0;
};
