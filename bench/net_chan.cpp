// Channel throughput over real UDP sockets on 127.0.0.1: packets per second one way, with a
// reliable message in flight, each packet received and accepted by the peer channel.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <poll.h>

#include <cstring>
#include <string>

#include "common/msg.h"
#include "common/net_chan.h"

namespace {

net_address_t Local(int port)
{
    net_address_t a{};
    a.type = ADDR_IP;
    a.ip[0] = 127;
    a.ip[3] = 1;
    a.port = htons(static_cast<uint16_t>(port));
    return a;
}

void BM_ChannelPacketsOneWay(benchmark::State& state)
{
    NET_Init();
    for (const char* name : {"port", "hostport", "ip_hostport", "clientport", "ip_clientport"})
        Cvar_SetForced(name, "0");
    Cvar_SetForced("ip", "127.0.0.1");
    Cvar_SetForced("noipx", "1");
    NET_EnableSockets(true);

    netchan_t sender, receiver;
    Netchan_Open(NET_SIDE_SERVER, &sender, Local(NET_LocalPort(NET_SIDE_CLIENT)), 0);
    Netchan_Open(NET_SIDE_CLIENT, &receiver, Local(NET_LocalPort(NET_SIDE_SERVER)), 0);
    const std::string reliable(400, 'r');
    SZ_Write(&sender.message, reliable.data(), static_cast<int>(reliable.size()));
    byte unreliable[600] = {};

    int64_t accepted = 0;
    net_address_t from;
    for (auto _ : state) {
        Netchan_Send(&sender, sizeof unreliable, unreliable);
        // Each packet is taken off the socket before the next goes, so none is lost to a full buffer.
        for (int tries = 0; tries < 100000; tries++) {
            if (NET_GetPacket(NET_SIDE_CLIENT, &from, &net_message)) {
                accepted += Netchan_Receive(&receiver, &net_message);
                break;
            }
        }
    }
    state.counters["packets_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["accepted"] = static_cast<double>(accepted);
    NET_EnableSockets(false);
}

}  // namespace

BENCHMARK(BM_ChannelPacketsOneWay)->UseRealTime();
