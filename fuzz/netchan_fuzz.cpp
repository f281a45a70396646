// Feeds arbitrary packets to a client and a server channel (standard and extended) with sends in
// between: the header, acknowledgement, fragment and reassembly paths.
#include <cstdint>
#include <cstring>

#include "common/msg.h"
#include "common/net_chan.h"
#include "fuzz/fuzz_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 65536) return 0;
    static bool ready = false;
    if (!ready) {
        Fuzz_StartCore();
        Fuzz_QuietNetwork();
        Netchan_Init();
        ready = true;
    }
    static netchan_t chans[2];
    for (int side = 0; side < 2; side++) {
        Netchan_DisableDVX(&chans[side]);
        Netchan_Open(side, &chans[side], net_address_t{}, 0);
        if (data[0] & (1 << side)) Netchan_EnableDVX(&chans[side], 1400 + (data[0] >> 2) * 100);
    }

    // Packets: a two-byte length (low 11 bits) then that many bytes; the top bits pick the channel
    // and whether it sends before receiving.
    size_t at = 1;
    while (at + 2 <= size) {
        unsigned word = data[at] | (data[at + 1] << 8);
        at += 2;
        size_t length = word & 0x7FF;
        if (length > size - at) length = size - at;
        netchan_t* chan = &chans[(word >> 11) & 1];
        fuzz_now += 5;
        if (word & 0x1000) {
            SZ_Write(&chan->message, data + at, static_cast<int>(length > 64 ? 64 : length));
            Netchan_Send(chan, static_cast<int>(length), data + at);
        }
        MSG_ResetNetMessage();
        SZ_Clear(&net_message);
        SZ_Write(&net_message, data + at, static_cast<int>(length));
        if (Netchan_Receive(chan, &net_message)) {
            // The accepted message must lie inside its buffer.
            if (net_message.readcount < 0 || net_message.cursize > net_message.maxsize) __builtin_trap();
            while (net_message.readcount < net_message.cursize) MSG_GetByte(&net_message);
        }
        at += length;
    }
    return 0;
}
