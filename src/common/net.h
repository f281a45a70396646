// Sockets and network addresses: the address record and its text forms, the loopback rings
// between the engine's two sides, UDP sockets per side with their port cvars, sending,
// receiving, the dedicated server's idle wait and socket error names.
#pragma once

#include <cstdint>

#include "common/common.h"

enum net_address_type_t : int {
    ADDR_LOOPBACK = 0,
    ADDR_BROADCAST = 1,       // IPv4 255.255.255.255
    ADDR_IP = 2,
    ADDR_IPX = 3,
    ADDR_BROADCAST_IPX = 4,
};

// 20 bytes, passed by value.
struct net_address_t {
    int type;          // net_address_type_t
    byte ip[4];        // network order
    byte ipx[10];      // network 4, node 6
    uint16_t port;     // network byte order
};
static_assert(sizeof(net_address_t) == 20);

enum net_side_t : int {
    NET_SIDE_CLIENT = 0,
    NET_SIDE_SERVER = 1,
};

constexpr int NET_LOOPBACK_SLOTS = 64;

// Registers noudp, noipx, net_shownet, showpackets, showdrop and pelport, starts the network
// clock. Sockets open later, on demand.
void NET_Init();
void NET_Shutdown();   // closes every socket

// Milliseconds since the first reading of the system timer with its low 16 bits cleared.
int NET_Milliseconds();

bool NET_SameAddress(net_address_t a, net_address_t b);
bool NET_SameHost(net_address_t a, net_address_t b);   // ports not compared
bool NET_IsLocalAddress(net_address_t a);
const char* NET_AddressToText(net_address_t a);         // engine-wide buffer, next call overwrites
bool NET_ParseAddress(const char* text, net_address_t* out);

// Next packet for a side into msg (up to its maxsize); true when one arrived.
bool NET_GetPacket(int side, net_address_t* from, szbuf_t* msg);
void NET_SendPacket(int side, int length, const void* data, net_address_t to);

void NET_EnableSockets(bool on);
void NET_WaitForPacket(int msec);
const char* NET_ErrorText();

// The local port of a side's UDP socket (host order), 0 when it has none.
int NET_LocalPort(int side);

// Test seams: a replacement for the clock, and an interceptor that takes every packet
// NET_SendPacket would send (return true to consume it). Null restores the default.
using net_clock_fn = int (*)();
using net_send_hook_fn = bool (*)(int side, int length, const void* data, net_address_t to);
void NET_SetClock(net_clock_fn clock);
void NET_SetSendHook(net_send_hook_fn hook);
