/*
 * Plays the client side of a connection, from challenge and connect through game state, snapshots
 * and downloads. Replies enter through receive(), which splits connectionless texts from channel
 * messages; a connectResponse opens the channel, and before that sendPacket does nothing. Both
 * directions share the two command rings: the last server command keys what goes out, and the own
 * command the server acknowledges unscrambles what comes in. A decoded snapshot goes into a ring
 * of 32 frames, from which later deltas are rebuilt. Parsers may queue commands, but these leave
 * only with the next sendPacket.
 */
#include "tests/support/test_client.h"

#include "core/common.h"
#include "core/common_local.h"
#include "net/msg.h"
#include "core/print.h"
#include "core/str.h"
#include "net/huffman.h"

#include <cstring>

namespace {

// The byte that opens each part of a server message; OP_EOF ends the message and also the list
// inside a game state.
constexpr int OP_NOP = 1;
constexpr int OP_GAMESTATE = 2;
constexpr int OP_CONFIGSTRING = 3;
constexpr int OP_BASELINE = 4;
constexpr int OP_SERVERCOMMAND = 5;
constexpr int OP_DOWNLOAD = 6;
constexpr int OP_SNAPSHOT = 7;
constexpr int OP_MAPCHANGE = 8;
constexpr int OP_EOF = 9;

netAddress_t LoopbackAddress() {
    netAddress_t a{};
    a.type = NA_LOOPBACK;
    return a;
}

}  // namespace

// The qport is cut to 16 bits here, so the connect text and the channel opened later carry the
// same number.
TestClient::TestClient(Sender send, int32_t qport) : send_(std::move(send)), qport_(qport & 0xFFFF) {}

void TestClient::sendText(const std::string &text) {
    std::vector<uint8_t> d = {0xFF, 0xFF, 0xFF, 0xFF};
    d.insert(d.end(), text.begin(), text.end());
    d.push_back(0);
    send_(d);
}

void TestClient::sendConnect(const std::string &userinfo) {
    std::string info = userinfo;
    // A protocol given by the caller is kept, which lets a test connect with another one.
    if (info.find("\\protocol\\") == std::string::npos) {
        info += "\\protocol\\2002";
    }
    info += "\\challenge\\" + std::to_string(challenge) + "\\qport\\" + std::to_string(qport_);
    const std::string text = "connect \"" + info + "\"";
    static uint8_t buffer[MAX_MSGLEN];
    bitMessage_t msg;
    MSG_InitBufferOOB(&msg, buffer, sizeof buffer);
    buffer[0] = buffer[1] = buffer[2] = buffer[3] = 0xFF;
    memcpy(buffer + 4, text.c_str(), text.size() + 1);
    msg.length = int32_t(4 + text.size() + 1);
    // Offset 12 is the four 0xFF bytes plus the 8 characters of "connect ", so those stay plain
    // and compression starts at the opening quote.
    Huffman_CompressMessage(&msg, 12);
    send_(std::vector<uint8_t>(buffer, buffer + msg.length));
}

void TestClient::queueCommand(const std::string &text) {
    // Sequences start at 1 and their low seven bits pick the slot, so 130 lands in slot 2. No more
    // than 128 commands may wait unacknowledged, or the oldest texts are overwritten.
    ++reliableSequence_;
    reliableRing_[reliableSequence_ & 127] = text;
}

void TestClient::skipCommand() {
    // Counting the new sequence as acknowledged keeps sendPacket from writing it; earlier commands
    // still waiting are given up with it.
    ++reliableSequence_;
    reliableAcknowledge_ = reliableSequence_;
}

// Takes what Netchan_Transmit left in the loopback queue. The channel sends as NS_CLIENT, so its
// datagrams are read from the server's side.
void TestClient::flushChannel() {
    netAddress_t from;
    static uint8_t bytes[MAX_MSGLEN];
    bitMessage_t out;
    MSG_InitBufferOOB(&out, bytes, sizeof bytes);
    while (NET_ReadLoopbackPacket(NS_SERVER, &from, &out)) {
        send_(std::vector<uint8_t>(bytes, bytes + out.length));
    }
}

void TestClient::sendPacket(int userCommands, bool noDelta) {
    if (!connected) {
        return;
    }
    static uint8_t buffer[MAX_MSGLEN];
    bitMessage_t msg;
    MSG_InitBuffer(&msg, buffer, sizeof buffer);
    MSG_WriteInt32(&msg, serverId);
    MSG_WriteInt32(&msg, lastMessageNum_);
    MSG_WriteInt32(&msg, serverCommandSequence_);
    // Where the plain words end: the rest is scrambled.
    const int32_t start = (msg.bitPos + 7) >> 3 > 12 ? (msg.bitPos + 7) >> 3 : 12;
    // Everything unacknowledged is written again, oldest first: with acknowledge 3 and sequence 5,
    // commands 4 and 5 go out.
    for (int32_t i = reliableAcknowledge_ + 1; i <= reliableSequence_; ++i) {
        MSG_WriteUInt8(&msg, 4);
        MSG_WriteInt32(&msg, i);
        MSG_WriteString(&msg, reliableRing_[i & 127].c_str());
    }
    if (userCommands > 0) {
        // Delta is requested only if the newest message brought the current snapshot, because the
        // header names that message as the last one received.
        const bool delta = !noDelta && current.valid && current.messageNum == lastMessageNum_;
        MSG_WriteUInt8(&msg, delta ? 2 : 3);
        MSG_WriteUInt8(&msg, userCommands);
        const std::string &acked = serverCommandRing_[serverCommandSequence_ & 127];
        // The message number and the command text belong to the sequences in the header, so a
        // receiver with the same feed can form the same key.
        const int32_t key = checksumFeed ^ lastMessageNum_ ^ Com_StringHash(acked.c_str(), 32);
        // The first command is coded against an all-zero one and each later one against its
        // predecessor. Times step by 10 across packets: three commands from 0 carry 10, 20 and 30.
        userCommand_t previous{};
        for (int i = 0; i < userCommands; ++i) {
            userCommand_t cmd{};
            commandTime += 10;
            cmd.cmdTime = commandTime;
            cmd.moveForward = int8_t(moveForward);
            MSG_WriteUserCommandKeyed(&msg, key, &previous, &cmd);
            previous = cmd;
        }
    }
    MSG_WriteUInt8(&msg, 5);
    // Must follow the last write, since it scrambles everything from start on. The three header
    // words stay plain because they tell the receiver which command text is the key.
    Netchan_ScrambleMessage(&msg, start, challenge, serverCommandRing_[serverCommandSequence_ & 127].c_str());
    Netchan_Transmit(&chan, msg.length, msg.buffer);
    flushChannel();
}

void TestClient::receive(const std::vector<uint8_t> &datagram) {
    // Tested before the connected check, because the challenge and connect replies arrive while no
    // channel is open.
    if (datagram.size() >= 4 && datagram[0] == 0xFF && datagram[1] == 0xFF && datagram[2] == 0xFF &&
        datagram[3] == 0xFF) {
        parseConnectionless(datagram);
        return;
    }
    if (!connected || datagram.size() < 4) {
        return;
    }
    static uint8_t buffer[MAX_MSGLEN + 8];
    bitMessage_t msg;
    MSG_InitBufferOOB(&msg, buffer, sizeof buffer);
    memcpy(buffer, datagram.data(), datagram.size());
    msg.length = int32_t(datagram.size());
    if (!Netchan_Process(&chan, &msg)) {
        return;
    }
    // A view of the payload behind the channel header, so that bit positions, and the start offset
    // below, count from the payload's first byte.
    bitMessage_t in = msg;
    in.buffer = msg.buffer + msg.readPos;
    in.length = msg.length - msg.readPos;
    in.capacity = msg.capacity - msg.readPos;
    MSG_StartReading(&in);
    // This word is read plain: it selects the own command whose text unscrambles the rest.
    const int32_t acked = MSG_ReadInt32(&in);
    const int32_t start = (in.bitPos + 7) >> 3 > 4 ? (in.bitPos + 7) >> 3 : 4;
    Netchan_ScrambleMessage(&in, start, challenge, reliableRing_[acked & 127].c_str());
    // The acknowledge only moves forward and never beyond what was queued, so a late or impossible
    // number drops no waiting command.
    if (acked > reliableAcknowledge_ && acked <= reliableSequence_) {
        reliableAcknowledge_ = acked;
    }
    // Set before parsing, so the next packet acknowledges this message even if its content fails
    // to parse.
    lastMessageNum_ = chan.incomingSequence;
    // A parse error ends only this datagram; parts handled before it stay applied.
    try {
        parseServerMessage(&in);
    } catch (const comThrownError_t &e) {
        error = e.text;
        Com_ResetErrorState();
    }
}

void TestClient::parseConnectionless(const std::vector<uint8_t> &datagram) {
    std::string text(datagram.begin() + 4, datagram.end());
    // The closing zero has to go, or the exact comparison with "connectResponse" below would fail.
    if (!text.empty() && text.back() == '\0') {
        text.pop_back();
    }
    connectionless.push_back(text);
    if (!text.compare(0, 6, "print\n")) {
        lastPrint = text.substr(6);
        return;
    }
    lastReply = text;
    if (!text.compare(0, 17, "challengeResponse")) {
        challenge = atoi(text.c_str() + 17);
    } else if (text == "connectResponse") {
        connected = true;
        Netchan_OpenChannel(&chan, NS_CLIENT, LoopbackAddress(), qport_);
    }
}

void TestClient::parseServerMessage(bitMessage_t *msg) {
    for (;;) {
        // Checked once per part, so a part that ran past the end is noticed before the next byte
        // is taken as an operation.
        if (msg->readPos > msg->length) {
            Com_RaiseError(ERR_DROP, "CL_ParseServerMessage: read past end of server message");
        }
        const int32_t op = MSG_ReadUInt8(msg);
        switch (op) {
        case OP_EOF:
            return;
        case OP_NOP:
            break;
        case OP_GAMESTATE:
            parseGamestate(msg);
            break;
        case OP_SERVERCOMMAND: {
            const int32_t sequence = MSG_ReadInt32(msg);
            const std::string text = MSG_ReadText(msg);
            // A command that arrives again has a sequence no higher than the newest and is read
            // but not recorded twice.
            if (sequence > serverCommandSequence_) {
                serverCommandSequence_ = sequence;
                serverCommandRing_[sequence & 127] = text;
                serverCommands.push_back(text);
            }
            break;
        }
        case OP_DOWNLOAD:
            parseDownload(msg);
            break;
        case OP_SNAPSHOT:
            parseSnapshot(msg);
            break;
        case OP_MAPCHANGE:
            break;
        default:
            Com_RaiseError(ERR_DROP, "CL_ParseServerMessage: Illegible server message\n");
        }
    }
}

void TestClient::parseGamestate(bitMessage_t *msg) {
    // Taken as it is, even if lower than the sequence held so far.
    serverCommandSequence_ = MSG_ReadInt32(msg);
    configstrings.clear();
    baselines.clear();
    for (;;) {
        const int32_t op = MSG_ReadUInt8(msg);
        if (op == OP_EOF) {
            break;
        }
        if (op == OP_CONFIGSTRING) {
            const int32_t index = MSG_ReadInt16(msg);
            configstrings[index] = MSG_ReadLongText(msg);
        } else if (op == OP_BASELINE) {
            const int32_t number = MSG_ReadBitValue(msg, GENTITYNUM_BITS);
            const netEntityState_t empty{};
            netEntityState_t base{};
            MSG_ParseDeltaEntity(msg, &empty, &base, number);
            baselines[number] = base;
        } else {
            Com_RaiseError(ERR_DROP, "CL_ParseGamestate: bad command byte");
        }
    }
    clientNum = MSG_ReadInt32(msg);
    checksumFeed = MSG_ReadInt32(msg);
    const int32_t voicePort = MSG_ReadInt32(msg);
    // A nonzero value is followed by six strings, which are read and discarded to reach the end of
    // this part.
    if (voicePort) {
        for (int i = 0; i < 6; ++i) {
            MSG_ReadText(msg);
        }
    }
    // Needs configstring 1, so it comes after the list has been read.
    serverId = atoi(Info_ValueForKey(configstrings[1].c_str(), "sv_serverid"));
    haveGamestate = true;
    // Old frames may not serve as delta bases after a new game state. Clearing current also makes
    // the next sendPacket ask for no delta.
    for (testSnapshot_t &f : frames_) {
        f = testSnapshot_t{};
    }
    current = testSnapshot_t{};
}

void TestClient::parseSnapshot(bitMessage_t *msg) {
    testSnapshot_t snap;
    snap.messageNum = chan.incomingSequence;
    snap.serverTime = MSG_ReadInt32(msg);
    const int32_t deltaByte = MSG_ReadUInt8(msg);
    // The byte counts messages back: 3 in message 40 means base 37, and 0 means no base.
    snap.deltaNum = deltaByte ? snap.messageNum - deltaByte : -1;
    snap.flags = MSG_ReadUInt8(msg);
    const testSnapshot_t *old = nullptr;
    bool valid = true;
    if (snap.deltaNum > 0) {
        // Message 37 sits in slot 5, which 69 would reuse, hence the number check. With a wrong
        // base the parse still goes on, so the parts behind the snapshot can be reached; the
        // result is dropped at the end.
        old = &frames_[snap.deltaNum & 31];
        valid = old->valid && old->messageNum == snap.deltaNum;
    }
    const int32_t areaBytes = MSG_ReadUInt8(msg);
    snap.areaBits.resize(size_t(areaBytes));
    MSG_ReadBlock(msg, snap.areaBits.data(), areaBytes);
    MSG_ParsePlayerStateDelta(msg, old ? &old->ps : nullptr, &snap.ps);
    // The entity walk against the old frame's list.
    size_t oldIndex = 0;
    const std::vector<netEntityState_t> empty;
    const std::vector<netEntityState_t> &oldList = old ? old->entities : empty;
    // Past the end of the old list, 99999 is above any number the message can hold, so nothing
    // more is copied or matched.
    auto oldNumber = [&]() { return oldIndex < oldList.size() ? oldList[oldIndex].entityNumber : 99999; };
    for (;;) {
        const int32_t number = MSG_ReadBitValue(msg, GENTITYNUM_BITS);
        if (msg->readPos > msg->length) {
            Com_RaiseError(ERR_DROP, "CL_ParsePacketEntities: end of message");
        }
        if (number == MAX_GENTITIES - 1) {
            break;
        }
        // Entities the message skips are unchanged. With old entities 2, 5, 9 and a message naming
        // 5 and 7, 2 is copied, 5 updated, 7 built from its baseline, and 9 copied after the loop.
        while (oldNumber() < number) {
            snap.entities.push_back(oldList[oldIndex++]);
        }
        netEntityState_t to{};
        if (oldNumber() == number) {
            MSG_ParseDeltaEntity(msg, &oldList[oldIndex], &to, number);
            ++oldIndex;
        } else {
            auto base = baselines.find(number);
            const netEntityState_t zero{};
            MSG_ParseDeltaEntity(msg, base != baselines.end() ? &base->second : &zero, &to, number);
        }
        // A removed entity comes back with this reserved number and is left out of the new list.
        if (to.entityNumber != MAX_GENTITIES - 1) {
            snap.entities.push_back(to);
        }
    }
    while (oldIndex < oldList.size()) {
        snap.entities.push_back(oldList[oldIndex++]);
    }
    // current keeps the last good snapshot, whose number no longer matches lastMessageNum_, so
    // sendPacket requests a full one.
    if (!valid) {
        ++invalidSnapshots;
        return;
    }
    snap.valid = true;
    frames_[snap.messageNum & 31] = snap;
    current = snap;
    ++snapshotsDecoded;
}

void TestClient::parseDownload(bitMessage_t *msg) {
    // The mask makes the signed 16-bit value unsigned, so -1 becomes 65535.
    const int32_t block = MSG_ReadInt16(msg) & 0xFFFF;
    // Only block 0 carries the total size; a negative size is a refusal, followed by its reason
    // instead of data.
    if (block == 0) {
        downloadSize = MSG_ReadInt32(msg);
        if (downloadSize < 0) {
            downloadRefusal = MSG_ReadText(msg);
            return;
        }
        download.clear();
        downloadBlock_ = 0;
    }
    const int32_t size = MSG_ReadInt16(msg) & 0xFFFF;
    // The data is read before the block number is judged, so that a repeated block still leaves
    // the message at its next part.
    std::vector<uint8_t> data(static_cast<size_t>(size));
    if (size > 0) {
        MSG_ReadBlock(msg, data.data(), size);
    }
    if (block != downloadBlock_) {
        return;  // a repeat of a block already taken
    }
    download.insert(download.end(), data.begin(), data.end());
    // Each block taken is confirmed, including the empty one that ends the download.
    queueCommand("nextdl " + std::to_string(block));
    ++downloadBlock_;
    if (size == 0) {
        downloadDone = true;
    }
}
