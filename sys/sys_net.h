// The socket layer: one UDP socket (optionally relayed through a SOCKS5 proxy),
// address conversions, the local-network rule and datagram send and receive.
#pragma once

#include "core/net_address.h"

struct sockaddr_storage;

void NET_Startup();
void NET_Teardown();
// Opens (1) or closes (0) the sockets; reopens when a network cvar changed.
void NET_ConfigureSockets(int enable);
// "net_restart": reopens with the current state.
void NET_RestartCommand();

// Receives one datagram into buffer (at most capacity bytes). 1 with the
// sender and length filled, 0 when none is waiting. A datagram that fills the
// whole buffer is taken as cut off and dropped. A relayed datagram arrives
// without its relay header.
int NET_ReceiveDatagram(netAddress_t *from, unsigned char *buffer, int capacity, int *length);
// Sends one datagram; an unsendable address type is fatal.
void Sys_SendPacket(int length, const void *data, netAddress_t to);

// 1 with the address filled (port 0), 0 when the text cannot be resolved.
int Sys_ParseAddress(const char *text, netAddress_t *out);
void Sys_AddressToSockaddr(const netAddress_t *address, sockaddr_storage *out);
void Sys_SockaddrToAddress(const sockaddr_storage *in, netAddress_t *address);
int Sys_IsLocalNetworkAddress(netAddress_t address);
int NET_PortInUse(int port);
void NET_IdleWait(int milliseconds);
int Sys_HasInternetConnection();
const char *NET_LastErrorName();

// [SECTION] seams for tests
// Replaces the local address table (up to 16 IPv4 addresses).
void NET_SetLocalAddresses(const uint8_t (*addresses)[4], int count);
// The port the IP socket is bound to, or -1 when it is closed.
int NET_BoundPort();
bool NET_SocksRelayActive();
