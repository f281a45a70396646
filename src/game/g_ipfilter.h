// The server console's IP filter list: the entries the "sv addip" family of commands edits
// and the test the player connection asks before it admits an address.
#pragma once

#include <cstdint>
#include <string>

constexpr int MAX_IPFILTERS = 1024;
constexpr uint32_t IPFILTER_FREE = 0xFFFFFFFFu;   // compare value of an unused entry

// Bytes of a dotted address in text order, the first part in the lowest byte.
struct ipfilter_t {
    uint32_t mask;
    uint32_t compare;
};

// Parses up to four dotted decimal parts into a filter (a part of 0 and missing parts are
// wildcards). Prints "Bad filter address" and returns false for a bad text.
bool G_ParseFilter(const char* text, ipfilter_t* out);
// True when the list refuses the address text ("a.b.c.d" with an optional ":port"); filterban
// decides whether the list bans the addresses it holds or admits only them.
bool SV_CheckAddressFilter(const char* address);

// The list, for the commands and their tests.
extern ipfilter_t ipfilters[MAX_IPFILTERS];
extern int num_ipfilters;

// Empties the list: it lives as long as the game does, from its start to its shutdown.
// The game folder's name when it is a plain folder name, else "main".
std::string G_GameFolder();
void G_ClearIpFilters();
void G_AddIpFilter();      // sv addip <mask>
void G_RemoveIpFilter();   // sv removeip <mask>
void G_ListIpFilters();    // sv listip
void G_WriteIpFilters();   // sv writeip
