// Feeds the server list's readers of outside text: the master's reply, a server's status
// reply, the saved list file and an "info" line. The first byte picks the reader.
#include <cstdint>
#include <string>
#include <vector>

#include "client/cl_serverlist.h"
#include "fuzz/fuzz_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz_StartCore();
    if (size < 1 || size > 1100000) return 0;
    const char* text = reinterpret_cast<const char*>(data + 1);
    int length = static_cast<int>(size - 1);
    std::vector<serverlist_address_t> stored;
    switch (data[0] % 4) {
    case 0: {
        int accepted, complete;
        CL_ParseMasterReply(text, length, &stored, &accepted, &complete);
        break;
    }
    case 1: {
        serverlist_entry_t entry{};
        CL_ParseStatusReply(&entry, text, length);
        break;
    }
    case 2:
        CL_ParseServerListText(text, length, &stored, [](int, const char*) {});
        break;
    default: {
        std::string line(text, static_cast<size_t>(length));   // a packet's text stops at its zero
        char name[64], map[32], shown[70];
        int players, maximum;
        CL_SplitServerInfo(line.c_str(), name, sizeof name, map, sizeof map, &players, &maximum);
        CL_SanitizeText(shown, line.c_str(), data[0] / 4);
        CL_CheckHostPort(line.c_str());
        break;
    }
    }
    return 0;
}
