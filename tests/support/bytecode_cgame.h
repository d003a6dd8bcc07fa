// Small bytecode modules written in the test assembler's language, for the
// paths that run real bytecode: a client game and a user interface that
// report what the host calls through print traps, and an archive holding
// them as "vm/zezudi_vaduv.dzvm" and "vm/dozive_ui.dzvm".
//
// The client game answers:
//   export 0 (init: server message sequence, last server command, client number)
//       "CGT vm=bytecode export=0 serverMessageNum=%d serverCommandSequence=%d clientNum=%d\n"
//   export 1 (shutdown) "CGT vm=bytecode export=1\n"
//   export 3 (draw frame: server time, stereo view, demo playback), for the
//       first three frames and then each frame that sees a new snapshot
//       number (trap 68), at most 24 lines:
//       "CGT vm=bytecode draw frame=%d serverTime=%d stereo=%d demo=%d snapshot=%d snapshotTime=%d\n"
//   every other export: 0.
// Its prints go through client-game trap 0 (print text).
//
// The user interface answers export 0 (version) with 6, prints
// "UIT vm=bytecode export=1 inGame=%d\n" through user-interface trap 1 on
// export 1 (start-up), and answers every other export with 0.
#pragma once

#include <string>
#include <vector>

// The assembler text of each module.
const char *BytecodeCGame_Source();
const char *BytecodeUI_Source();
// The assembled images.
std::string BytecodeCGame_Image();
// The client game with "vm=<tag>" in place of "vm=bytecode" in every line it
// prints: another module of the same name, to tell the two apart.
std::string BytecodeCGame_TaggedImage(const std::string &tag);
std::string BytecodeUI_Image();

// Client-game traps the module makes.
constexpr int BYTECODE_CGAME_TRAP_PRINT = 0;
constexpr int BYTECODE_CGAME_TRAP_SNAPSHOT_NUMBER = 68;  // (number out, server time out)
// The draw-frame lines the module writes at most.
constexpr int BYTECODE_CGAME_DRAW_LINES = 24;

// An archive with vm/zezudi_vaduv.dzvm and vm/dozive_ui.dzvm (the client
// game deflated, the user interface stored) and the extra entries given.
struct archiveEntry_t {
    std::string name;
    std::string bytes;
};
std::string BytecodeModules_Archive(const std::vector<archiveEntry_t> &extra = {});
