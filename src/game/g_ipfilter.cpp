// IP filters: the list of address masks, the commands that edit, list and save it, and the
// check the player connection makes with a connecting address.
#include "game/g_ipfilter.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "game/g_local.h"

// Keeps a list of address masks and decides from it whether a connecting address is refused. The
// console commands turn text into mask and compare pairs through G_ParseFilter, and
// SV_CheckAddressFilter packs an address the same way, so a match is one AND and one comparison.
// Entries from 0 to num_ipfilters - 1 are in use or marked IPFILTER_FREE. G_WriteIpFilters stores
// the list as console commands that rebuild it when executed.
ipfilter_t ipfilters[MAX_IPFILTERS];
int num_ipfilters;

namespace {

constexpr int MAX_FILTER_DIGITS = 127;   // longest number part accepted
constexpr const char* FILTER_FILE = "listip.cfg";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Read at each use, so a change to filterban takes effect with the next connection.
int FilterBan()
{
    cvar_t* ban = gi.cvar_find_or_create("filterban", "1", 0);
    return ban ? static_cast<int>(ban->value) : 1;
}

void Print(const char* format, const char* text = "")
{
    gi.print_to_client(nullptr, PRINT_HIGH, format, text);
}

// Part 0 is the lowest byte, which is the first number of the dotted address.
int Byte(uint32_t value, int part) { return static_cast<int>((value >> (8 * part)) & 0xff); }

}  // namespace

// A name that is empty, a dot name or contains a separator or colon is replaced by "main", so the
// result is one folder name and cannot lead elsewhere.
std::string G_GameFolder()
{
    cvar_t* game_var = gi.cvar_find_or_create("game", "", 0);
    std::string name = game_var && game_var->string ? game_var->string : "";
    bool plain = !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string::npos;
    return plain ? name : "main";
}

void G_ClearIpFilters() { num_ipfilters = 0; }

// A part of 0 gets mask 0 and so matches anything. "192.168" gives mask 0x0000FFFF and compare
// 0x0000A8C0. out is written only on success, and text after the fourth part is ignored.
bool G_ParseFilter(const char* text, ipfilter_t* out)
{
    uint8_t mask[4] = {};
    uint8_t compare[4] = {};
    const char* p = text;
    for (int part = 0; part < 4; part++) {
        // Each part must start with a digit, so "10." is refused: the separator promises a part
        // that is missing.
        if (!IsDigit(*p)) {
            Print("Bad filter address: %s\n", text);
            return false;
        }
        unsigned value = 0;   // the low eight bits of the decimal number
        int digits = 0;
        while (IsDigit(*p)) {
            if (++digits > MAX_FILTER_DIGITS) {
                Print("Bad filter address: %s\n", text);
                return false;
            }
            // Reduced at every digit, so long numbers cannot overflow: 300 becomes 44, and 256
            // becomes 0 and hence a wildcard.
            value = (value * 10 + static_cast<unsigned>(*p - '0')) & 0xff;
            p++;
        }
        compare[part] = static_cast<uint8_t>(value);
        mask[part] = value ? 255 : 0;
        if (!*p) break;
        p++;   // any one separator
    }
    out->mask = mask[0] | (mask[1] << 8) | (mask[2] << 16) | (static_cast<uint32_t>(mask[3]) << 24);
    out->compare = compare[0] | (compare[1] << 8) | (compare[2] << 16) | (static_cast<uint32_t>(compare[3]) << 24);
    return true;
}

// With filterban nonzero a match is refused and the rest admitted; with 0 it is the reverse, so an
// empty list then refuses everyone. A null address is treated as 0.0.0.0.
bool SV_CheckAddressFilter(const char* address)
{
    uint8_t parts[4] = {};
    const char* p = address ? address : "";
    for (int part = 0; part < 4 && *p && *p != ':'; part++) {
        unsigned value = 0;
        while (IsDigit(*p)) value = (value * 10 + static_cast<unsigned>(*p++ - '0')) & 0xff;   // wraps at 256
        parts[part] = static_cast<uint8_t>(value);
        if (!*p || *p == ':') break;
        p++;
    }
    uint32_t in = parts[0] | (parts[1] << 8) | (parts[2] << 16) | (static_cast<uint32_t>(parts[3]) << 24);
    int ban = FilterBan();
    for (int i = 0; i < num_ipfilters; i++) {
        if (ipfilters[i].compare == IPFILTER_FREE) continue;
        // Compare bytes are zero wherever the mask is, which lets wildcard parts match. Any match
        // gives the same answer, so the order of entries does not matter.
        if ((in & ipfilters[i].mask) == ipfilters[i].compare) return ban != 0;
    }
    return ban == 0;
}

void G_AddIpFilter()
{
    if (gi.arg_count() < 3) {
        Print("Usage:  addip <ip-mask>\n");
        return;
    }
    // Reuses the first free entry before growing the list, so a full list can still accept a mask
    // if one was freed.
    int i = 0;
    while (i < num_ipfilters && ipfilters[i].compare != IPFILTER_FREE) i++;
    if (i == num_ipfilters) {
        if (num_ipfilters == MAX_IPFILTERS) {
            Print("IP filter list is full\n");
            return;
        }
        num_ipfilters++;
    }
    if (!G_ParseFilter(gi.arg_at(2), &ipfilters[i])) {
        // A failed parse leaves the entry untouched, and it may hold old data since clearing the
        // list only resets the count. Marking it keeps the check from using that.
        ipfilters[i].mask = IPFILTER_FREE;
        ipfilters[i].compare = IPFILTER_FREE;   // the entry stays free
    }
}

void G_RemoveIpFilter()
{
    if (gi.arg_count() < 3) {
        Print("Usage:  sv removeip <ip-mask>\n");
        return;
    }
    ipfilter_t f;
    if (!G_ParseFilter(gi.arg_at(2), &f)) return;
    for (int i = 0; i < num_ipfilters; i++) {
        // Both fields must be equal, so removing "192.168" leaves "192.168.1" in place. Only the
        // first of several equal entries goes.
        if (ipfilters[i].mask != f.mask || ipfilters[i].compare != f.compare) continue;
        // The ranges overlap, hence memmove. For the last entry the length is zero.
        std::memmove(&ipfilters[i], &ipfilters[i + 1], sizeof(ipfilter_t) * static_cast<std::size_t>(num_ipfilters - i - 1));
        num_ipfilters--;
        Print("Removed.\n");
        return;
    }
    Print("Didn't find %s.\n", gi.arg_at(2));
}

void G_ListIpFilters()
{
    Print("Filter list:\n");
    for (int i = 0; i < num_ipfilters; i++) {
        uint32_t c = ipfilters[i].compare;
        gi.print_to_client(nullptr, PRINT_HIGH, "%3i.%3i.%3i.%3i\n", Byte(c, 0), Byte(c, 1), Byte(c, 2), Byte(c, 3));
    }
}

// Written beside the old file and renamed over it: a failed write never leaves half a list.
void G_WriteIpFilters()
{
    std::string path = G_GameFolder() + "/" + FILTER_FILE;
    std::string temp = path + ".tmp";
    Print("Writing %s.\n", path.c_str());
    FILE* f = std::fopen(temp.c_str(), "w");
    if (!f) {
        Print("Couldn't open %s\n", path.c_str());
        return;
    }
    bool ok = std::fprintf(f, "set filterban %d\n", FilterBan()) > 0;
    for (int i = 0; i < num_ipfilters && ok; i++) {
        // The mask need not be written: a wildcard part is stored as 0, and G_ParseFilter reads 0
        // back as a wildcard.
        uint32_t c = ipfilters[i].compare;
        ok = std::fprintf(f, "sv addip %i.%i.%i.%i\n", Byte(c, 0), Byte(c, 1), Byte(c, 2), Byte(c, 3)) > 0;
    }
    // fclose comes first so that it also runs after a failed write. Its result counts because
    // buffered text may only reach the disk here.
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        Print("Couldn't open %s\n", path.c_str());
    }
}
