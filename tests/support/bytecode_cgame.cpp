// Frames follow the engine's convention: a function's ENTER n lowers the
// program stack by n; its own calls store their return instruction at the
// new stack and their arguments at +8, +12, ...; its incoming arguments lie
// at n + 8, n + 12, ... (the caller's outgoing slots). A result stays on the
// operand stack across LEAVE.
#include "tests/support/bytecode_cgame.h"

#include "tests/support/archive_writer.h"
#include "tests/support/vm_assembler.h"

namespace {

// Text building shared by both modules; the line buffer is in .bss.
const char *const appendFunctions = R"(
; AppendText(dst, src): copies src with its NUL; returns the address of the NUL.
AppendText:
    ENTER 8
text_loop:
    LOCAL 16        ; *dst = *src
    LOAD4
    LOCAL 20
    LOAD4
    LOAD1
    STORE1
    LOCAL 20        ; stop after the NUL
    LOAD4
    LOAD1
    CONST 0
    EQ @text_end
    LOCAL 16        ; dst++
    LOCAL 16
    LOAD4
    CONST 1
    ADD
    STORE4
    LOCAL 20        ; src++
    LOCAL 20
    LOAD4
    CONST 1
    ADD
    STORE4
    CONST @text_loop
    JUMP
text_end:
    LOCAL 16
    LOAD4
    LEAVE 8

; AppendInt(dst, value): the decimal digits of value (with a '-' when it is
; negative; the digits come from unsigned division, so the most negative
; value prints right); returns the address of the NUL.
; Frame: 16 p, 20..43 digit buffer (its last byte the NUL).
AppendInt:
    ENTER 48
    LOCAL 60
    LOAD4
    CONST 0
    GEI @int_digits
    LOCAL 56        ; *dst++ = '-'
    LOAD4
    CONST 45
    STORE1
    LOCAL 56
    LOCAL 56
    LOAD4
    CONST 1
    ADD
    STORE4
    LOCAL 60        ; value = -value
    LOCAL 60
    LOAD4
    NEGI
    STORE4
int_digits:
    LOCAL 16        ; p = the buffer's last byte, a NUL
    LOCAL 43
    STORE4
    LOCAL 43
    CONST 0
    STORE1
int_loop:
    LOCAL 16        ; *--p = '0' + value % 10
    LOCAL 16
    LOAD4
    CONST 1
    SUB
    STORE4
    LOCAL 16
    LOAD4
    LOCAL 60
    LOAD4
    CONST 10
    MODU
    CONST 48
    ADD
    STORE1
    LOCAL 60        ; value /= 10
    LOCAL 60
    LOAD4
    CONST 10
    DIVU
    STORE4
    LOCAL 60
    LOAD4
    CONST 0
    NE @int_loop
    LOCAL 56
    LOAD4
    ARG 8
    LOCAL 16
    LOAD4
    ARG 12
    CONST @AppendText
    CALL
    LEAVE 48

; AppendField(dst, label, value): AppendInt(AppendText(dst, label), value).
AppendField:
    ENTER 16
    LOCAL 24
    LOAD4
    ARG 8
    LOCAL 28
    LOAD4
    ARG 12
    CONST @AppendText
    CALL
    ARG 8
    LOCAL 32
    LOAD4
    ARG 12
    CONST @AppendInt
    CALL
    LEAVE 16

.lit
t_newline: .string "\n"
.bss
line: .space 256
.code
)";

// With ENTER 24, vmMain finds its command at 24 + 8 = 32 and its arguments at 36, 40 and 44. Trap
// n is called as address -1 - n, so trap 68 is -69. Each append leaves the address of the NUL on
// the operand stack, where the next ARG 8 takes it as the place to go on writing. CG_DrawFrame
// counts frames and asks for the snapshot even when it prints nothing; lastSnapshot changes only
// with a printed line. If snapshot 7 lasts through frames 1 to 4 and 8 arrives in frame 5, frames
// 1, 2, 3 and 5 print.
const char *const cgameMain = R"(
; vmMain(command, a0, a1, a2): instruction 0.
vmMain:
    ENTER 24
    LOCAL 32
    LOAD4
    CONST 0
    EQ @main_init
    LOCAL 32
    LOAD4
    CONST 1
    EQ @main_shutdown
    LOCAL 32
    LOAD4
    CONST 3
    EQ @main_draw
    CONST 0
    LEAVE 24
main_init:
    LOCAL 36
    LOAD4
    ARG 8
    LOCAL 40
    LOAD4
    ARG 12
    LOCAL 44
    LOAD4
    ARG 16
    CONST @CG_Init
    CALL
    LEAVE 24
main_shutdown:
    CONST $t_shutdown
    ARG 8
    CONST -1        ; trap 0: print
    CALL
    POP
    CONST 0
    LEAVE 24
main_draw:
    LOCAL 36
    LOAD4
    ARG 8
    LOCAL 40
    LOAD4
    ARG 12
    LOCAL 44
    LOAD4
    ARG 16
    CONST @CG_DrawFrame
    CALL
    LEAVE 24

; CG_Init(serverMessageNum, serverCommandSequence, clientNum)
CG_Init:
    ENTER 24
    CONST $line
    ARG 8
    CONST $t_init
    ARG 12
    LOCAL 32
    LOAD4
    ARG 16
    CONST @AppendField
    CALL
    ARG 8
    CONST $t_sequence
    ARG 12
    LOCAL 36
    LOAD4
    ARG 16
    CONST @AppendField
    CALL
    ARG 8
    CONST $t_client
    ARG 12
    LOCAL 40
    LOAD4
    ARG 16
    CONST @AppendField
    CALL
    ARG 8
    CONST $t_newline
    ARG 12
    CONST @AppendText
    CALL
    POP
    CONST $line
    ARG 8
    CONST -1        ; trap 0: print
    CALL
    POP
    CONST 0
    LEAVE 24

; CG_DrawFrame(serverTime, stereoView, demoPlayback)
CG_DrawFrame:
    ENTER 24
    CONST $frames   ; frames++
    CONST $frames
    LOAD4
    CONST 1
    ADD
    STORE4
    CONST $snapshotNumber
    ARG 8
    CONST $snapshotTime
    ARG 12
    CONST -69       ; trap 68: current snapshot number and server time
    CALL
    POP
    CONST $drawLines
    LOAD4
    CONST 24
    GEI @draw_quiet
    CONST $frames
    LOAD4
    CONST 3
    LEI @draw_print
    CONST $snapshotNumber
    LOAD4
    CONST $lastSnapshot
    LOAD4
    EQ @draw_quiet
draw_print:
    CONST $drawLines
    CONST $drawLines
    LOAD4
    CONST 1
    ADD
    STORE4
    CONST $lastSnapshot
    CONST $snapshotNumber
    LOAD4
    STORE4
    CONST $line
    ARG 8
    CONST $t_draw
    ARG 12
    CONST $frames
    LOAD4
    ARG 16
    CONST @AppendField
    CALL
    ARG 8
    CONST $t_time
    ARG 12
    LOCAL 32
    LOAD4
    ARG 16
    CONST @AppendField
    CALL
    ARG 8
    CONST $t_stereo
    ARG 12
    LOCAL 36
    LOAD4
    ARG 16
    CONST @AppendField
    CALL
    ARG 8
    CONST $t_demo
    ARG 12
    LOCAL 40
    LOAD4
    ARG 16
    CONST @AppendField
    CALL
    ARG 8
    CONST $t_snapshot
    ARG 12
    CONST $snapshotNumber
    LOAD4
    ARG 16
    CONST @AppendField
    CALL
    ARG 8
    CONST $t_snapshotTime
    ARG 12
    CONST $snapshotTime
    LOAD4
    ARG 16
    CONST @AppendField
    CALL
    ARG 8
    CONST $t_newline
    ARG 12
    CONST @AppendText
    CALL
    POP
    CONST $line
    ARG 8
    CONST -1        ; trap 0: print
    CALL
    POP
draw_quiet:
    CONST 0
    LEAVE 24

.data
frames: .word 0
drawLines: .word 0
lastSnapshot: .word -1
snapshotNumber: .word 0
snapshotTime: .word 0
.lit
t_init: .string "CGT vm=bytecode export=0 serverMessageNum="
t_sequence: .string " serverCommandSequence="
t_client: .string " clientNum="
t_shutdown: .string "CGT vm=bytecode export=1\n"
t_draw: .string "CGT vm=bytecode draw frame="
t_time: .string " serverTime="
t_stereo: .string " stereo="
t_demo: .string " demo="
t_snapshot: .string " snapshot="
t_snapshotTime: .string " snapshotTime="
.code
)";

// The frame is laid out as in the client game: command at 32, first argument at 36. The version is
// returned by leaving 6 on the operand stack across LEAVE. AppendField, AppendText, `line` and
// t_newline come from appendFunctions, so this text does not assemble without it. The closing
// .code is needed because appendFunctions begins with instructions and names no section first;
// without it they would follow the strings into .lit.
const char *const uiMain = R"(
; vmMain(command, a0): instruction 0.
vmMain:
    ENTER 24
    LOCAL 32
    LOAD4
    CONST 0
    EQ @ui_version
    LOCAL 32
    LOAD4
    CONST 1
    EQ @ui_init
    CONST 0
    LEAVE 24
ui_version:
    CONST 6
    LEAVE 24
ui_init:
    CONST $line
    ARG 8
    CONST $t_ui
    ARG 12
    LOCAL 36
    LOAD4
    ARG 16
    CONST @AppendField
    CALL
    ARG 8
    CONST $t_newline
    ARG 12
    CONST @AppendText
    CALL
    POP
    CONST $line
    ARG 8
    CONST -2        ; trap 1: print
    CALL
    POP
    CONST 0
    LEAVE 24

.lit
t_ui: .string "UIT vm=bytecode export=1 inGame="
.code
)";

}  // namespace

// The text is joined on the first call and kept in a static, so the returned pointer stays valid
// for later callers.
const char *BytecodeCGame_Source() {
    // The main part goes first because vmMain has to be instruction 0; its calls to the append
    // functions are therefore forward references that the assembler resolves.
    static const std::string text = std::string(cgameMain) + appendFunctions;
    return text.c_str();
}

const char *BytecodeUI_Source() {
    // The same order as for the client game, for the same reason: vmMain must be the first
    // instruction.
    static const std::string text = std::string(uiMain) + appendFunctions;
    return text.c_str();
}

// Assembles anew on each call; only the source text is cached.
std::string BytecodeCGame_Image() { return VM_Assemble(BytecodeCGame_Source()); }

// The tag is pasted into quoted .string literals, so it must not hold characters the assembler
// treats specially there. It also lengthens lines built in the 256-byte `line` buffer, which
// AppendText does not bound. The longest, the draw line, has 77 characters of labels, six numbers
// of at most 11, a newline and a NUL: 145 bytes with the 8-letter "bytecode", which leaves room
// for a tag of up to 119 characters.
std::string BytecodeCGame_TaggedImage(const std::string &tag) {
    std::string source = BytecodeCGame_Source();
    const std::string from = "CGT vm=bytecode";
    const std::string to = "CGT vm=" + tag;
    // The search resumes behind the inserted text. With the tag "bytecode" the replacement equals
    // what is searched for, and starting again at `at` would find the same place forever. Three
    // literals match: the init, shutdown and draw lines.
    for (size_t at = source.find(from); at != std::string::npos; at = source.find(from, at + to.size())) {
        source.replace(at, from.size(), to);
    }
    return VM_Assemble(source);
}

std::string BytecodeUI_Image() { return VM_Assemble(BytecodeUI_Source()); }

// Both modules are assembled again for each archive, so a caller gets an independent copy of the
// bytes.
std::string BytecodeModules_Archive(const std::vector<archiveEntry_t> &extra) {
    ArchiveWriter archive;
    // One module is deflated and the other stored, so loading both takes a reader through both zip
    // methods.
    archive.add("vm/zezudi_vaduv.dzvm", BytecodeCGame_Image(), true);
    archive.add("vm/dozive_ui.dzvm", BytecodeUI_Image());
    // Extras follow the modules in the order given. An extra with a module's name does not replace
    // it: the archive then holds two entries of that name.
    for (const archiveEntry_t &entry : extra) {
        archive.add(entry.name, entry.bytes, true);
    }
    return archive.finish();
}
