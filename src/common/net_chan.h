// Network channel: sequenced packets to one peer with acknowledgement, one reliable message in
// flight with retransmission, unreliable data beside it, extended buffers with fragments, and
// connectionless packets.
#pragma once

#include "common/common.h"
#include "common/net.h"
#include "shared/state.h"

constexpr int NETCHAN_HEADER_ROOM = 16;   // packet bytes kept free for the header
constexpr int NETCHAN_FRAGMENT_SIZE = 1300;   // payload per fragment; larger payloads split

struct netchan_t {
    int fatal_error;              // a send found the message overflowed: the owner drops the peer
    int sock;                     // net_side_t
    int dropped;                  // packets missed before the last accepted one
    int last_received;            // ms
    int last_sent;                // ms
    net_address_t remote_address;
    int pelport;                  // the client's pelport (16 bits used)
    int incoming_sequence;
    int incoming_acknowledged;
    int incoming_reliable_acknowledged;   // reliable bit the peer last acknowledged
    int incoming_reliable_sequence;       // reliable bit of the last reliable message received
    int outgoing_sequence;                // next packet number (starts at 1)
    int reliable_sequence;                // bit of this side's pending reliable message
    int last_reliable_sequence;           // packet number that last carried reliable data
    szbuf_t message;                      // reliable data being collected (overflow allowed)
    byte message_buf[MAX_MSGLEN];
    int reliable_length;                  // reliable data in flight (0: none)
    byte reliable_buf[MAX_MSGLEN];
    int extended;                         // 1 while the extended buffers are in use
    int extended_size;
    byte* ext_message;
    byte* ext_reliable;
    byte* frag_send;
    byte* frag_recv;
    int fragment_sequence;                // packet being reassembled (0: none)
    int fragment_bytes;
    int fragment_reliable;
};

// Registers showpackets, showdrop and pelport (called by NET_Init).
void Netchan_Init();

void Netchan_SendConnectionless(int sock, int length, const void* data, net_address_t to);
void Netchan_SendConnectionlessText(int sock, net_address_t to, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void Netchan_Open(int sock, netchan_t* chan, net_address_t address, int pelport);
void Netchan_EnableDVX(netchan_t* chan, int size);
void Netchan_DisableDVX(netchan_t* chan);
void Netchan_Send(netchan_t* chan, int length, const void* data);
// 1 when the caller should process the message from its read position, 0 to ignore it.
// A completed fragmented message redirects msg to the channel's reassembly buffer.
int Netchan_Receive(netchan_t* chan, szbuf_t* msg);
