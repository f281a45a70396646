// Feeds arbitrary client messages to a connected (or spawned) client slot of a classic level:
// move records with their checksums, userinfo, and string commands through the client command
// table, the sign-on commands included.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_engine.h"
#include "server/sv_local.h"

namespace {

void Setup()
{
    Fuzz_StartCore();
    Fuzz_QuietNetwork();
    Netchan_Init();
    SV_Startup();
    SV_AllocLevelBuffers(false);
    sv.state = SS_GAME;
    std::strcpy(SV_Configstring(CS_NAME), "fuzz");
    sv.baselines[3].number = 3;
    sv.baselines[3].model_index = 1;
    svs.client_count = 2;
    svs.clients = static_cast<sv_client_t*>(std::calloc(2, sizeof(sv_client_t)));
    svs.client_entity_count = 2 * 16 * 64;
    svs.client_entities =
        static_cast<sv_frame_entity_t*>(std::calloc(svs.client_entity_count, sizeof(sv_frame_entity_t)));
    svs.initialised = 1;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4096) return 0;
    static bool ready = false;
    if (!ready) {
        Setup();
        ready = true;
    }
    sv_client_t& cl = svs.clients[0];
    Netchan_DisableDVX(&cl.channel);
    std::free(cl.datagram_buf);
    cl = sv_client_t{};
    cl.state = (data[0] & 1) ? SVCL_SPAWNED : SVCL_CONNECTED;
    cl.challenge = 1234;
    cl.rate = 5000;
    cl.last_frame = -1;
    Netchan_Open(NET_SIDE_SERVER, &cl.channel, net_address_t{}, 0);
    cl.channel.dropped = data[0] >> 3;   // lost packets replay old moves
    cl.datagram_buf = static_cast<byte*>(std::calloc(MAX_PACKETLEN, 1));
    SZ_Init(&cl.datagram, cl.datagram_buf, MAX_PACKETLEN);
    cl.datagram.allowoverflow = 1;
    cl.protocol = PROTOCOL_LEGACY;
    svs.spawn_count = 7;
    fuzz_now += 10;

    static byte storage[4096];
    szbuf_t msg;
    SZ_Init(&msg, storage, sizeof storage);
    SZ_Write(&msg, data + 1, static_cast<int>(size - 1));
    try {
        SV_ReadClientMessage(&cl, &msg);
    } catch (...) {
        // A drop error unwinds here as it would to the frame's recovery point.
    }
    return 0;
}
