// Address texts: "localhost", dotted IPv4 and IPX texts with an optional
// port. Texts that would go to the resolver (a host name) get a leading digit
// instead, so no case waits on a name lookup. A parsed IP or IPX address
// prints as a text that parses back to the same address.
#include "net/net_address.h"
#include "tests/support/service_start.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Services_StartCore();
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.substr(0, text.find('\0'));
    const std::string host = text.substr(0, text.find(':'));
    bool ipx = host.size() == 21 && host[8] == '.';
    for (size_t i = 0; ipx && i < host.size(); ++i) {
        ipx = i == 8 || isxdigit(static_cast<unsigned char>(host[i]));
    }
    if (text != "localhost" && !ipx && (host.empty() || host[0] < '0' || host[0] > '9')) {
        text.insert(0, "1");
    }
    netAddress_t address;
    if (!NET_ParseAddress(text.c_str(), &address)) {
        if (address.type != NA_BAD) {
            abort();
        }
        return 0;
    }
    if (address.type == NA_IP || address.type == NA_IPX) {
        const std::string printed = NET_AddressToString(address);
        netAddress_t again;
        if (!NET_ParseAddress(printed.c_str(), &again) || !NET_CompareAdr(address, again)) {
            abort();
        }
    }
    return 0;
}
