// Feeds arbitrary bytes to the effect message readers as the message loop would: a message
// code, then the reader, until the message ends or a reader drops the connection. A reader
// never reads beyond what it consumed: the read position only grows, by its fields' widths.
// Every kind acts on a connected client's state, and each message is followed by the scene's
// update of particles, weather, explosions, lights and spots, so what the payloads spawn is
// exercised too.
#include <cstdint>

#include "client/cl_local.h"
#include "client/scene/scene.h"
#include "common/msg.h"
#include "fuzz/fuzz_client.h"
#include "shared/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz_StartClient();
    static bool pools;
    if (!pools) {
        pools = true;
        V_EnsurePools();
    }
    if (size < 1 || size > 65536) return 0;
    CL_ResetSceneEffects();
    cls.state = CA_ACTIVE;
    cl_time = 1000;
    static byte storage[65536];
    szbuf_t sb;
    SZ_Init(&sb, storage, sizeof storage);
    sb.protocol = (data[0] & 1) ? PROTOCOL_DVX : PROTOCOL_LEGACY;
    SZ_Write(&sb, data + 1, static_cast<int>(size - 1));
    MSG_BeginReading(&sb);
    int limit = (data[0] & 2) ? MAX_EDICTS_DVX : MAX_EDICTS_LEGACY;
    try {
        while (sb.readcount < sb.cursize) {
            int before = sb.readcount;
            switch (MSG_GetByte(&sb) % 3) {
            case 0: CL_ParseMuzzleFlash(&sb, limit); break;
            case 1: CL_ParseMuzzleFlash2(&sb, limit); break;
            default: CL_ParseTEnt(&sb); break;
            }
            if (sb.readcount <= before) __builtin_trap();
            cl_time += 50;
            cl_scene.num_entities = cl_scene.num_lights = cl_scene.num_particles = cl_scene.num_weather = 0;
            cl_scene.num_light_spots = 0;
            CL_RunDLights();
            CL_RunLightStyles();
            CL_AddExplosions();
            CL_AddLasers();
            CL_AddParticles();
            CL_AddWeatherParticles();
            CL_AddDLights();
            CL_AddLightSpots();
        }
    } catch (const com_unwind_t&) {
    }
    return 0;
}
