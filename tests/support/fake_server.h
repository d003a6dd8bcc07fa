// A scripted server for client tests: it hands the client connectionless
// packets and sequenced server messages exactly as a server would send them
// (channel header, scrambling, end operation), and reads what the client
// sent through the loopback path.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "net/msg.h"
#include "net/net_address.h"
#include "net/net_chan.h"

class FakeServer {
public:
    // A server at `address` ("localhost" or "a.b.c.d:port").
    explicit FakeServer(const char *address = "localhost");

    std::string text;  // as given to "connect"
    netAddress_t address;
    int32_t challenge = 0;
    // What the server executed last of the client's commands: the message
    // acknowledge and the scrambling key.
    int32_t lastClientCommand = 0;
    std::string lastClientCommandText;
    netChannel_t channel{};

    // A connectionless packet "\xff\xff\xff\xff" + text, from `from` (default: the server).
    void sendConnectionless(const std::string &text);
    void sendConnectionlessFrom(netAddress_t from, const std::string &text);
    // Raw bytes as one packet.
    void sendBytes(netAddress_t from, const std::vector<uint8_t> &bytes);

    // Opens the server's channel towards the client (after connectResponse).
    void openChannel();
    // One sequenced message: the acknowledge, what `body` writes, the end op;
    // scrambled and sent through the channel, then handed to the client.
    // Without `end` the end operation is left out.
    void sendMessage(const std::function<void(bitMessage_t *)> &body, bool end = true);

    // Everything the client sent through loopback since the last call.
    std::vector<std::vector<uint8_t>> takeClientPackets();
    // The text of connectionless packets the client sent (after the four 0xFF bytes).
    std::vector<std::string> takeClientTexts();

    // Message writers.
    static void writeConfigstring(bitMessage_t *msg, int index, const char *text);
    static void writeGamestateEnd(bitMessage_t *msg, int32_t clientNum, int32_t checksumFeed);
};
