// The link stand-ins the collision tests still need (see the header).
#define DOZIVE_STANDINS_IMPLEMENT
#include "tests/support/service_standins.h"
