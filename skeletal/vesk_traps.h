// The skeletal model system's side of the module system calls: client game
// 154-189, server game 584-599 and 630-633, user interface 116-132 and
// 138-141. Each dispatcher calls its entry point after its own table.
#pragma once

#include <cstdint>

// True when args[0] is a skeletal call of that module, answered into *result.
bool V2_CGameTrap(const intptr_t *args, intptr_t *result);
bool V2_GameTrap(const intptr_t *args, intptr_t *result);
bool V2_UITrap(const intptr_t *args, intptr_t *result);
