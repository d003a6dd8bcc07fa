// The link stand-ins of the services the collision tests use (see the header).
#define DOZIVE_STANDINS_IMPLEMENT
#include "tests/support/service_standins.h"

#include <gtest/gtest.h>

// Weak as well, so a shared test main replaces it when one is linked in.
__attribute__((weak)) int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
