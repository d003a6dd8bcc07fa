// The link stand-in of the file system the collision tests use (see the header).
#define DOZIVE_STANDINS_IMPLEMENT
#include "tests/support/service_standins.h"
