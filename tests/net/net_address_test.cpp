// The address helpers: parsing, printing and comparing addresses.
#include "net/net_address.h"

#include "tests/support/console_capture.h"

#include <gtest/gtest.h>

// Without a port the printed address shows 20100. Leading zeros are accepted up to five digits, so
// 00080 prints as 80, while the nine digits of 000065535 are refused although their value is in
// range.
TEST(NetAddress, ParseAndPrint) {
    Console_StartOnce();
    struct {
        const char *text;
        int ok;
        const char *printed;
    } cases[] = {
        {"localhost", 1, "loopback"},
        {"127.0.0.1", 1, "127.0.0.1:20100"},
        {"10.1.2.3:27960", 1, "10.1.2.3:27960"},
        {"192.168.0.255:0", 1, "192.168.0.255:0"},
        {"1.2.3.4:65535", 1, "1.2.3.4:65535"},
        {"1.2.3.4:00080", 1, "1.2.3.4:80"},
        {"0a0b0c0d.0102030405ff", 1, "0a0b0c0d.0102030405ff:20100"},
        {"300.1.1.1", 0, nullptr},
        {"no-such-host.invalid", 0, nullptr},
        // A port that is not a decimal number from 0 to 65535 is refused,
        // never cut to 16 bits or read as 0.
        {"1.2.3.4:99999", 0, nullptr},
        {"1.2.3.4:65536", 0, nullptr},
        {"1.2.3.4:000065535", 0, nullptr},
        {"1.2.3.4:abc", 0, nullptr},
        {"1.2.3.4:12ab", 0, nullptr},
        {"1.2.3.4:-1", 0, nullptr},
        {"1.2.3.4:+80", 0, nullptr},
        {"1.2.3.4: 80", 0, nullptr},
        {"1.2.3.4:", 0, nullptr},
        {":abc", 0, nullptr},
        {"1.2.3.4:80:81", 0, nullptr},
    };
    for (const auto &c : cases) {
        // Left uninitialised on purpose: a failed parse must itself set the type to NA_BAD, which
        // the else branch checks.
        netAddress_t a;
        EXPECT_EQ(NET_ParseAddress(c.text, &a), c.ok) << c.text;
        if (c.ok) {
            EXPECT_STREQ(NET_AddressToString(a), c.printed) << c.text;
        } else {
            EXPECT_EQ(a.type, NA_BAD) << c.text;
        }
    }
}

TEST(NetAddress, Compare) {
    netAddress_t a{}, b{};
    NET_ParseAddress("10.0.0.1:1", &a);
    NET_ParseAddress("10.0.0.1:2", &b);
    // The base comparison ignores the port, so two ports on one host match here but not in
    // NET_CompareAdr.
    EXPECT_EQ(NET_CompareBaseAdr(a, b), 1);
    EXPECT_EQ(NET_CompareAdr(a, b), 0);
    EXPECT_EQ(NET_CompareAdr(a, a), 1);
    netAddress_t l{};
    l.type = NA_LOOPBACK;
    EXPECT_EQ(NET_IsLoopbackAddress(l), 1);
    EXPECT_EQ(NET_IsLoopbackAddress(a), 0);
    // Different types are unequal whatever the other fields hold.
    EXPECT_EQ(NET_CompareAdr(l, a), 0);
}
