// The code of a bytecode server game whose export 100 forwards a system call:
// trap arg0 with arg1..arg5, so the dispatcher sees real module addresses.
// Each user appends its own data sections. Header-only, for the fuzz build too.
#pragma once

#include <string>

inline std::string ForwardingGameSource(const char *dataSections) {
    static const char code[] = R"(
    ENTER 28
    LOCAL 36
    LOAD4
    CONST 100
    EQ @forward
    CONST 0
    LEAVE 28
forward:
    LOCAL 44
    LOAD4
    ARG 8
    LOCAL 48
    LOAD4
    ARG 12
    LOCAL 52
    LOAD4
    ARG 16
    LOCAL 56
    LOAD4
    ARG 20
    LOCAL 60
    LOAD4
    ARG 24
    CONST -1
    LOCAL 40
    LOAD4
    SUB
    CALL
    LEAVE 28
)";
    return code + std::string(dataSections);
}
