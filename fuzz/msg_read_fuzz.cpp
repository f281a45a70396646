// Feeds arbitrary bytes to every message reader: the primitives, strings and lines, the move
// and entity deltas, directions and the capability record, under both protocols.
#include <cstdint>
#include <cstring>

#include "common/msg.h"
#include "fuzz/fuzz_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz_StartCore();
    if (size < 1 || size > 65536) return 0;
    net_message.protocol = (data[0] & 1) ? PROTOCOL_DVX : PROTOCOL_LEGACY;
    MSG_ResetNetMessage();
    SZ_Clear(&net_message);
    SZ_Write(&net_message, data + 1, static_cast<int>(size - 1));
    MSG_BeginReading(&net_message);

    ent_state_t from{}, to{};
    movecmd_t cmd_from{}, cmd{};
    server_caps_t caps;
    vec3_t v;
    // Each step reads at least one byte, so the walk ends with the message.
    while (net_message.readcount < net_message.cursize) {
        switch (MSG_GetByte(&net_message) % 9) {
        case 0: {
            uint32_t bits;
            int number = MSG_GetEntityHeader(&net_message, &bits);
            MSG_GetEntityDelta(&net_message, &from, &to, number, bits);
            from = to;
            break;
        }
        case 1: MSG_GetMoveDelta(&net_message, &cmd_from, &cmd); cmd_from = cmd; break;
        case 2: MSG_GetString(&net_message); break;
        case 3: MSG_GetLine(&net_message); break;
        case 4: MSG_GetPosition(&net_message, v); MSG_GetAngle(&net_message); MSG_GetAngle16From(&net_message); break;
        case 5:
            try {
                MSF_ReadDir(&net_message, v);
            } catch (const com_unwind_t&) {
            }
            break;
        case 6:
            MSG_GetServerCaps(&net_message, &caps);
            MSG_ServerCapsValid(&caps);
            break;
        case 7: MSG_GetLong(&net_message); MSG_GetFloat(&net_message); break;
        default: {
            char block[64];
            MSG_GetData(&net_message, block, MSG_GetByte(&net_message) & 63);
            break;
        }
        }
    }
    return 0;
}
