// The socket layer: one UDP socket (optionally relayed through a SOCKS5 proxy),
// address conversions, the local-network rule and datagram send and receive.
// Main thread only.
#pragma once

#include "net/net_address.h"

struct sockaddr_storage;

// Registers the network cvars, lets the voice hookup test its port and opens
// the sockets; prints "Winsock Initialized". Never fails: a socket that does
// not open leaves the program on loopback.
void NET_Startup();
// The local IPv4 addresses the socket layer found: their count, the table in *addresses.
int NET_LocalAddressList(const uint8_t (**addresses)[4]);
// Closes every socket; nothing when NET_Startup never ran.
void NET_Teardown();
// Opens (1) or closes (0) the sockets; with 1 and a network cvar changed
// since the last call, closes and reopens. Both net_noudp and net_noipx set
// close them whatever is asked. Failures print warnings and leave that socket
// closed.
void NET_ConfigureSockets(int enable);
// "net_restart": NET_ConfigureSockets with the state last asked for, so a
// restart after net_noudp and net_noipx are cleared opens the sockets again.
void NET_RestartCommand();

// Receives one datagram into buffer (at most capacity bytes): 1 with the
// sender and length filled, 0 when none is waiting or it was dropped. A
// datagram that fills the whole buffer is taken as cut off and dropped with
// "Oversize packet from %s". A relayed datagram arrives without its relay
// header, from the address the header names.
int NET_ReceiveDatagram(netAddress_t *from, unsigned char *buffer, int capacity, int *length);
// Sends one datagram (through the relay when one is active); IPX and a closed
// socket send nothing, an address of any other unsendable type is fatal. A
// send error is a developer message.
void Sys_SendPacket(int length, const void *data, netAddress_t to);

// 1 with the address filled (port 0), 0 when the text cannot be resolved:
// 21 characters with '.' at position 8 are IPX, a leading digit a dotted
// IPv4 address, anything else a host name looked up by the resolver.
int Sys_ParseAddress(const char *text, netAddress_t *out);
// IP and IP broadcast to an IPv4 socket address; anything else zeroed.
void Sys_AddressToSockaddr(const netAddress_t *address, sockaddr_storage *out);
// An IPv4 socket address to an NA_IP address; other families leave it untouched.
void Sys_SockaddrToAddress(const sockaddr_storage *in, netAddress_t *address);
// 1 for loopback, IPX and addresses in the networks of this machine's
// addresses (by address class, with the private ranges), else 0.
int Sys_IsLocalNetworkAddress(netAddress_t address);
// 1 when a UDP socket cannot be bound to the port on net_ip (taken), else 0.
int NET_PortInUse(int port);
// Waits up to that long for a datagram on the socket (the dedicated server between frames).
void NET_IdleWait(int milliseconds);
// 1 when an interface other than loopback is up and running, else 0.
int Sys_HasInternetConnection();
// The name of the last socket error ("WSAEWOULDBLOCK"), or "NO ERROR".
const char *NET_LastErrorName();

// [SECTION] SOCKS5 replies
// The checks of the proxy's three replies. Each prints what is wrong and
// returns false, or returns true with what the reply says.
// The method choice: 0 (no authentication) or 2 (user and password) in *method.
bool NET_SocksCheckMethodReply(const unsigned char *reply, int length, int *method);
// The login answer: true when the proxy accepted user and password.
bool NET_SocksCheckAuthReply(const unsigned char *reply, int length);
// The association answer: the relay's IPv4 address and port in *relay.
bool NET_SocksCheckAssociateReply(const unsigned char *reply, int length, netAddress_t *relay);

// [SECTION] seams for tests
// Replaces the local address table (up to 16 IPv4 addresses).
void NET_SetLocalAddresses(const uint8_t (*addresses)[4], int count);
// The port the IP socket is bound to, or -1 when it is closed.
int NET_BoundPort();
bool NET_SocksRelayActive();
// How long the whole SOCKS handshake may take (5000 ms unless changed).
void NET_SetSocksTimeLimit(int milliseconds);
// Switches the relay on with that address (nullptr: off) without a proxy.
void NET_SetSocksRelay(const netAddress_t *relay);
// The receive path after the socket: `received` bytes from `sender` in
// buffer (of `capacity` bytes). As NET_ReceiveDatagram: 1 with the real
// sender and the payload's length, 0 when the datagram is dropped.
int NET_AcceptDatagram(netAddress_t sender, unsigned char *buffer, int received, int capacity, netAddress_t *from,
                       int *length);
// Reports an oversize datagram from `from` at time `now` (ms): true when it
// printed, false when it was counted for the source's next report (one line
// per source per second at most).
bool NET_ReportOversize(netAddress_t from, int32_t now);
