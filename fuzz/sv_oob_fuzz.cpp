// Feeds arbitrary packets to the server's connectionless dispatch (every command, the connect
// handshake up to the game module's consent, the remote console without a password) and to
// the query port's dispatcher. The first byte picks the path and the sender.
#include <netinet/in.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_engine.h"
#include "server/sv_local.h"

namespace {
char sink[1024];
void Quiet() { Com_BeginRedirect(1, sink, sizeof sink, [](int, char*) {}); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4096) return 0;
    static bool ready = false;
    if (!ready) {
        Fuzz_StartCore();
        Fuzz_QuietNetwork();
        // Many named players make replies of several packets, so the reply limits cut some.
        Cvar_FindOrCreate("maxclients", "64", 0);
        svs.client_count = 64;
        svs.clients = static_cast<sv_client_t*>(std::calloc(64, sizeof(sv_client_t)));
        for (int i = 1; i < 64; i++) {
            svs.clients[i].state = SVCL_SPAWNED;
            Com_sprintf(svs.clients[i].name, sizeof svs.clients[i].name, "fuzzplayer%02d_long_name_here", i);
        }
        Com_sprintf(sv.name, sizeof sv.name, "box");
        ready = true;
    }
    fuzz_now += 20;
    Quiet();
    uint8_t how = data[0];
    if (how & 1) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(0x0a000000u | (how >> 1));
        char query[1025];
        size_t n = size - 1 > 1023 ? 1023 : size - 1;
        std::memcpy(query, data + 1, n);
        query[n] = 0;
        SV_QueryDispatch(query, from, sizeof from);
        return 0;
    }
    // A connectionless packet as it comes off the socket: the marker, then the text.
    static uint8_t packet[MAX_PACKETLEN];
    size_t n = size - 1 > MAX_PACKETLEN - 4 ? MAX_PACKETLEN - 4 : size - 1;
    std::memset(packet, 0xff, 4);
    std::memcpy(packet + 4, data + 1, n);
    szbuf_t msg{};
    SZ_Init(&msg, packet, MAX_PACKETLEN);
    msg.cursize = static_cast<int>(n + 4);
    net_address_t from{};
    from.type = (how & 2) ? ADDR_IP : ADDR_LOOPBACK;
    from.ip[0] = 10;
    from.ip[3] = static_cast<byte>(how >> 2);
    from.port = static_cast<uint16_t>(how);
    SV_HandleOutOfBand(from, &msg);
    return 0;
}
