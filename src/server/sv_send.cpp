// Sending to clients: prints to one client or to all, the multicast buffer delivered by the
// visibility and hearing rows, each client's frame datagram within its rate (unreliable
// messages kept whole), reliable layouts that wait for room, and the packets of a demo the
// server plays back.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/sv_local.h"

namespace {

constexpr int FRAME_MESSAGE_DVX = 65536;   // frame message of a protocol-33 client
constexpr int IDLE_SEND_MS = 1000;         // a client still signing on hears from us this often
constexpr int DEMO_EMPTY_RUN = 64;         // empty demo blocks skipped in one call
constexpr int DEMO_INDEX_START = 4096;

bool Dedicated() { return com_dedicated && com_dedicated->value != 0; }

// Demo playback: the current packet and the index of packet positions for seeking back.
struct demo_play_t {
    byte packet[MAX_PACKETLEN];
    int length;
    int ended;
    long* index;       // file position of each packet
    int index_size;
    int count;         // packets read
    int first_playable;
    int step_pending;
    int total;         // packets in the file, once counted for the status line
    bool total_known;
};
demo_play_t demo;

void IndexPacket(long position)
{
    if (demo.count >= demo.index_size) {
        int size = demo.index_size ? demo.index_size * 2 : DEMO_INDEX_START;
        void* grown = std::realloc(demo.index, static_cast<size_t>(size) * sizeof(long));
        if (!grown) Com_RaiseError(ERR_FATAL, "SV_SendClientMessages: out of memory");
        demo.index = static_cast<long*>(grown);
        demo.index_size = size;
    }
    demo.index[demo.count++] = position;
}

// Reads the next packet of the demo into demo.packet. False when the demo ended: a missing or
// negative length, or a short read.
bool ReadDemoPacket()
{
    for (int empty = 0;; empty++) {
        long position = std::ftell(sv.demo_file);
        byte word[4];
        if (std::fread(word, 1, sizeof word, sv.demo_file) != sizeof word) return false;
        int length = LE_ReadS32(word);
        if (length < 0) return false;
        IndexPacket(position);
        if (demo.first_playable < 0 && (!sv_local_client_active || sv_local_client_active())) demo.first_playable = demo.count - 1;
        if (length == 0) {
            if (empty + 1 >= DEMO_EMPTY_RUN) {
                demo.length = 0;
                return true;
            }
            continue;
        }
        if (length > MAX_PACKETLEN) Com_RaiseError(ERR_DROP, "SV_SendClientMessages: msglen > MAX_MSGLEN");
        if (std::fread(demo.packet, 1, static_cast<size_t>(length), sv.demo_file) != static_cast<size_t>(length))
            return false;
        demo.length = length;
        return true;
    }
}

void PlayDemo()
{
    demo.length = 0;
    if (!sv.demo_file) return;
    cvar_t* timedemo = Cvar_FindOrCreate("timedemo", "0", 0);
    cvar_t* demowait = Cvar_FindOrCreate("cl_demowait", "1", CVAR_SAVED);
    if (demo.ended) return;
    if (sv_paused->value != 0) {
        if (!demo.step_pending) return;
        demo.step_pending--;
    }
    if (ReadDemoPacket()) return;
    demo.length = 0;
    if (timedemo->value != 0 || demowait->value == 0) {
        SV_ResetDemoSeek();
        std::fclose(sv.demo_file);
        sv.demo_file = nullptr;
        SV_GoToNextServer();
        return;
    }
    demo.ended = 1;
    Cvar_SetString("paused", "1");
}

bool OnLoopback(const sv_client_t& cl) { return cl.channel.remote_address.type == ADDR_LOOPBACK; }

int RecentBytes(const sv_client_t& cl)
{
    int total = 0;
    for (int size : cl.message_size) total += size;
    return total;
}

// The frame the client names as its base, when a delta may be built on it: a frame we built,
// not from the future, still whole in the entity ring after this frame's entities (and the
// base's own, should the message be cut) are appended, with its states still stored.
const sv_client_frame_t* DeltaBase(const sv_client_t& cl)
{
    int last = cl.last_frame;
    if (last <= 0 || last > sv.frame_num || sv.frame_num - last >= SV_DELTA_MAX_AGE) return nullptr;
    const sv_client_frame_t& base = cl.frames[last % SV_FRAME_RING];
    if (base.frame_num != last) return nullptr;
    long long reach = static_cast<long long>(svs.next_client_entity) + base.entity_count - base.first_entity;
    if (reach > svs.client_entity_count || !SV_FrameStatesKept(base)) return nullptr;
    return &base;
}

// The marks of the datagram describe its bytes; bytes written past them count as one message.
void SyncDatagramMarks(sv_client_t* cl)
{
    int n = cl->datagram_count;
    if (n > 0 && n <= SV_DATAGRAM_MARKS && cl->datagram_ends[n - 1] == cl->datagram.cursize) return;
    cl->datagram_count = 0;
    if (cl->datagram.cursize > 0) cl->datagram_ends[cl->datagram_count++] = cl->datagram.cursize;
}

// The frame goes out whole. Of the unreliable messages gathered for it, those that fit in the
// rest of the packet follow it whole; the others are left out, never cut in two.
void AppendDatagram(sv_client_t* cl, szbuf_t* msg)
{
    int room = msg->maxsize - msg->cursize;
    if (cl->datagram.cursize <= room) {
        SZ_Write(msg, cl->datagram.data, cl->datagram.cursize);
        return;
    }
    SyncDatagramMarks(cl);
    int start = 0, left_out = 0;
    for (int i = 0; i < cl->datagram_count; i++) {
        int end = cl->datagram_ends[i];
        if (end - start <= room) {
            SZ_Write(msg, cl->datagram.data + start, end - start);
            room -= end - start;
        } else {
            left_out++;
        }
        start = end;
    }
    Com_PrintAreaDebug(LOG_AREA_SERVER, "%s: %i unreliable messages left out of a full frame\n", cl->name, left_out);
}

bool LayoutFits(const sv_client_t* cl, int size)
{
    const szbuf_t& msg = cl->channel.message;
    return msg.maxsize - (msg.cursize + size) >= SV_LAYOUT_RESERVE;
}

// Waiting reliable messages move, whole and in order, into the reliable message while they fit.
void FlushBacklog(sv_client_t* cl)
{
    if (!cl->backlog_size) return;
    szbuf_t& msg = cl->channel.message;
    int at = 0;
    while (at < cl->backlog_size) {
        int length = LE_ReadU16(cl->backlog + at);
        if (msg.cursize + length > msg.maxsize) break;
        SZ_Write(&msg, cl->backlog + at + 2, length);
        at += 2 + length;
    }
    std::memmove(cl->backlog, cl->backlog + at, static_cast<size_t>(cl->backlog_size - at));
    cl->backlog_size -= at;
}

// A print as one whole reliable message.
void PutPrint(sv_client_t* cl, int level, const char* text)
{
    byte storage[MAX_PACKETLEN];
    szbuf_t print;
    SZ_Init(&print, storage, sizeof storage, cl->protocol);
    print.allowoverflow = 1;
    MSG_PutByte(&print, svc_print);
    MSG_PutByte(&print, level);
    MSG_PutString(&print, text);
    if (!print.overflowed) SV_ReliableAppend(cl, print.data, print.cursize);
}

// A layout that waited goes out once the reliable message has room again, after the messages
// that waited before it.
void SendWaitingLayout(sv_client_t* cl)
{
    if (!cl->waiting_layout || cl->backlog_size || !LayoutFits(cl, cl->waiting_layout_size)) return;
    SZ_Write(&cl->channel.message, cl->waiting_layout, cl->waiting_layout_size);
    SV_DropWaitingLayout(cl);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Unreliable datagrams

void SV_DatagramAppend(sv_client_t* cl, const szbuf_t* message)
{
    if (message->cursize <= 0) return;
    SyncDatagramMarks(cl);
    if (!cl->datagram.data || cl->datagram_count >= SV_DATAGRAM_MARKS ||
        cl->datagram.cursize + message->cursize > cl->datagram.maxsize) {
        Com_PrintAreaDebug(LOG_AREA_SERVER, "%s: an unreliable message of %i bytes left out of a full datagram\n",
                           cl->name, message->cursize);
        return;
    }
    SZ_Write(&cl->datagram, message->data, message->cursize);
    cl->datagram_ends[cl->datagram_count++] = cl->datagram.cursize;
}

void SV_DatagramClear(sv_client_t* cl)
{
    SZ_Clear(&cl->datagram);
    cl->datagram.overflowed = 0;
    cl->datagram_count = 0;
}

// ---------------------------------------------------------------------------------------
// Reliable messages that wait

void SV_ReliableAppend(sv_client_t* cl, const void* data, int length)
{
    szbuf_t& msg = cl->channel.message;
    if (length <= 0) return;
    if (!cl->backlog_size && msg.cursize + length <= msg.maxsize) {
        SZ_Write(&msg, data, length);
        return;
    }
    if (length > msg.maxsize || cl->backlog_size + 2 + length > SV_BACKLOG_LIMIT) {
        msg.overflowed = 1;   // the send loop drops the client as overflowed
        return;
    }
    if (!cl->backlog) {
        cl->backlog = static_cast<byte*>(std::malloc(SV_BACKLOG_LIMIT));
        if (!cl->backlog) Com_RaiseError(ERR_FATAL, "SV_ReliableAppend: out of memory");
    }
    LE_WriteU16(cl->backlog + cl->backlog_size, static_cast<uint16_t>(length));
    std::memcpy(cl->backlog + cl->backlog_size + 2, data, static_cast<size_t>(length));
    cl->backlog_size += 2 + length;
}

void SV_DropBacklog(sv_client_t* cl)
{
    std::free(cl->backlog);
    cl->backlog = nullptr;
    cl->backlog_size = 0;
}

void SV_ReliableText(sv_client_t* cl, const char* text)
{
    size_t length = std::strlen(text);
    std::vector<byte> message(length + 2);
    message[0] = svc_stufftext;
    std::memcpy(message.data() + 1, text, length + 1);
    SV_ReliableAppend(cl, message.data(), static_cast<int>(message.size()));
}

// Left unfilled: an extended client's reliable message may be hundreds of KiB.
sv_reply_t::sv_reply_t(const sv_client_t* cl)
    : shared(cl->backlog_size ? 0 : cl->channel.message.cursize),
      storage(new byte[static_cast<size_t>(cl->channel.message.maxsize > 0 ? cl->channel.message.maxsize : 1)])
{
    SZ_Init(&msg, storage.get(), cl->channel.message.maxsize > 0 ? cl->channel.message.maxsize : 1,
            cl->channel.message.protocol);
    msg.allowoverflow = 1;
}

void SV_SendReply(sv_client_t* cl, sv_reply_t* reply)
{
    // Too big for any reliable message: written straight, it would have overflowed it.
    if (reply->msg.overflowed) cl->channel.message.overflowed = 1;
    else SV_ReliableAppend(cl, reply->msg.data, reply->msg.cursize);
}

// ---------------------------------------------------------------------------------------
// Reliable layouts

void SV_ReliableLayout(sv_client_t* cl, const szbuf_t* message)
{
    if (!cl->backlog_size && LayoutFits(cl, message->cursize)) {
        SZ_Write(&cl->channel.message, message->data, message->cursize);
        SV_DropWaitingLayout(cl);   // older than the one just written
        return;
    }
    if (message->cursize > cl->channel.message.maxsize - SV_LAYOUT_RESERVE) return;   // never fits
    byte* copy = static_cast<byte*>(std::realloc(cl->waiting_layout, static_cast<size_t>(message->cursize)));
    if (!copy) return;
    std::memcpy(copy, message->data, static_cast<size_t>(message->cursize));
    cl->waiting_layout = copy;
    cl->waiting_layout_size = message->cursize;
}

void SV_DropWaitingLayout(sv_client_t* cl)
{
    std::free(cl->waiting_layout);
    cl->waiting_layout = nullptr;
    cl->waiting_layout_size = 0;
}

// ---------------------------------------------------------------------------------------
// Prints

void SV_ClientPrint(sv_client_t* cl, int level, const char* format, ...)
{
    if (level % 4 < cl->message_level) return;
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    PutPrint(cl, level, text);
}

void PF_PrintToAll(int level, const char* format, ...)
{
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (Dedicated()) {
        char copy[1024];
        Com_sprintf(copy, sizeof copy, "%s", text);
        for (char& c : copy) c = static_cast<char>(c & 0x7f);
        Com_PrintArea(LOG_AREA_SERVER, "%s", copy);
    }
    for (int i = 0; i < SV_MaxClients(); i++) {
        sv_client_t& cl = svs.clients[i];
        if (cl.state != SVCL_SPAWNED || level % 4 < cl.message_level) continue;
        PutPrint(&cl, level, text);
    }
}

// ---------------------------------------------------------------------------------------
// Multicast

void SV_ResetDemoMulticast()
{
    SZ_Init(&svs.demo_multicast, svs.demo_multicast_buf, sizeof svs.demo_multicast_buf,
            sv.extended ? PROTOCOL_DVX : PROTOCOL_LEGACY);
    svs.demo_multicast.allowoverflow = 1;
}

void SV_Multicast(const vec3_t origin, int kind)
{
    if (kind < MC_ALL || kind > MC_SEE_RELIABLE) Com_RaiseError(ERR_FATAL, "SV_Multicast: bad to:%i", kind);
    bool reliable = kind >= MC_ALL_RELIABLE;
    int base = kind % 3;
    const byte* row = nullptr;
    int area = 0;
    if (base != MC_ALL) {
        int leaf = CM_LeafCount() > 0 ? CM_LeafAtPoint(origin, 0) : 0;
        area = CM_LeafArea(leaf);
        int cluster = CM_LeafCluster(leaf);
        row = base == MC_HEAR ? CM_PhsRow(cluster) : CM_PvsRow(cluster);
    }
    if (svs.demo_file && svs.demo_multicast.data)
        SZ_Write(&svs.demo_multicast, sv.multicast.data, sv.multicast.cursize);
    bool no_entities = svs.game.features & GAMEFEAT_NO_ENTITIES;
    // Looked up once per multicast, not once per client: a lookup walks the cvar list.
    bool areas_apart = row && Cvar_ValueOf("map_noareas") == 0;
    for (int i = 0; i < SV_MaxClients(); i++) {
        sv_client_t& cl = svs.clients[i];
        if (cl.state == SVCL_FREE || cl.state == SVCL_ZOMBIE) continue;
        if (cl.state != SVCL_SPAWNED && !reliable) continue;
        if (row) {
            if (!cl.entity) continue;
            if (no_entities && cl.entity->client_record && SV_NoEntitiesFlag(cl.entity->client_record)) continue;
            int leaf = CM_LeafAtPoint(cl.entity->state.origin, 0);
            int cluster = CM_LeafCluster(leaf);
            if (areas_apart && !CM_AreasJoined(area, CM_LeafArea(leaf))) continue;
            // The row holds one bit per cluster of the loaded map.
            if (cluster < 0 || cluster >= CM_ClusterCount() || !(row[cluster >> 3] & (1 << (cluster & 7)))) continue;
        }
        if (reliable)
            SV_ReliableAppend(&cl, sv.multicast.data, sv.multicast.cursize);
        else
            SV_DatagramAppend(&cl, &sv.multicast);
    }
    SZ_Clear(&sv.multicast);
}

// ---------------------------------------------------------------------------------------
// Frames

void SV_SendFrameToClient(sv_client_t* cl)
{
    SV_CollectVisibleEntities(cl);
    sv_client_frame_t* frame = &cl->frames[sv.frame_num % SV_FRAME_RING];

    static byte storage[FRAME_MESSAGE_DVX];
    szbuf_t msg;
    bool wide = cl->protocol == PROTOCOL_DVX;
    SZ_Init(&msg, storage, wide ? FRAME_MESSAGE_DVX : MAX_PACKETLEN, wide ? PROTOCOL_DVX : PROTOCOL_LEGACY);
    msg.allowoverflow = 1;

    const sv_client_frame_t* base = DeltaBase(*cl);
    MSG_PutByte(&msg, svc_frame);
    MSG_PutLong(&msg, sv.frame_num);
    MSG_PutLong(&msg, base ? cl->last_frame : -1);
    MSG_PutByte(&msg, cl->suppress_count);
    cl->suppress_count = 0;
    MSG_PutByte(&msg, frame->area_bytes);
    SZ_Write(&msg, frame->area_bits, frame->area_bytes);
    SV_WritePlayerInfoDelta(base, frame, &msg);
    SV_WritePacketEntities(base, frame, &msg, cl->version);

    if (cl->datagram.overflowed)
        Com_PrintArea(LOG_AREA_SERVER, "WARNING: datagram overflowed for %s\n", cl->name);
    else
        AppendDatagram(cl, &msg);
    SV_DatagramClear(cl);

    if (msg.overflowed) {
        Com_PrintArea(LOG_AREA_SERVER, "WARNING: msg overflowed for %s\n", cl->name);
        SZ_Clear(&msg);
    }
    Netchan_Send(&cl->channel, msg.cursize, msg.data);
    cl->message_size[sv.frame_num % 10] = msg.cursize;
}

void SV_SendClientMessages()
{
    bool playing = sv.state == SS_DEMO && sv.demo_file;
    if (playing) PlayDemo();
    SV_NewFramePass();
    SV_ShareAmongClients(true);

    for (int i = 0; i < SV_MaxClients(); i++) {
        sv_client_t& cl = svs.clients[i];
        if (cl.state == SVCL_FREE) continue;
        FlushBacklog(&cl);
        if (cl.channel.message.overflowed) {
            SZ_Clear(&cl.channel.message);
            cl.channel.message.overflowed = 0;
            SV_DatagramClear(&cl);
            SV_DropBacklog(&cl);
            PF_PrintToAll(PRINT_HIGH, "%s overflowed\n", cl.name);
            SV_RemoveClient(&cl);
            SV_NewFramePass();   // the game heard of it and may have changed entities
        }
        if (sv.state >= SS_CINEMATIC && sv.state <= SS_PIC) {
            Netchan_Send(&cl.channel, sv.state == SS_DEMO ? demo.length : 0, demo.packet);
        } else if (cl.state == SVCL_SPAWNED) {
            SendWaitingLayout(&cl);
            if (!OnLoopback(cl) && RecentBytes(cl) > cl.rate) {
                cl.suppress_count++;
                cl.message_size[sv.frame_num % 10] = 0;
                continue;
            }
            SV_SendFrameToClient(&cl);
        } else {
            // Signing on; or dropped, with its farewell still to go out.
            bool idle = cl.state == SVCL_CONNECTED && NET_Milliseconds() - cl.channel.last_sent > IDLE_SEND_MS;
            if (cl.channel.message.cursize || idle) Netchan_Send(&cl.channel, 0, nullptr);
        }
        if (cl.state != SVCL_SPAWNED) {
            SV_DatagramClear(&cl);
            SV_DropWaitingLayout(&cl);   // the level it showed is over
        }
    }
    SV_ShareAmongClients(false);
}

// A client signing on asks for the level a piece at a time and waits for each answer; held for
// the frame's send, every piece cost a whole frame. An answer goes out as soon as its request
// is read, when no earlier reliable message is still unacknowledged: the same packet the
// frame would send, only sooner.
void SV_SendSignOnReplies()
{
    if (sv.state != SS_GAME) return;
    for (int i = 0; i < SV_MaxClients(); i++) {
        sv_client_t& cl = svs.clients[i];
        if (cl.state != SVCL_CONNECTED || cl.channel.reliable_length) continue;
        FlushBacklog(&cl);
        // An overflow is the frame's to deal with: it drops the client.
        if (cl.channel.message.overflowed || !cl.channel.message.cursize) continue;
        Netchan_Send(&cl.channel, 0, nullptr);
    }
}

// ---------------------------------------------------------------------------------------
// Demo playback state

void SV_ResetDemoSeek()
{
    std::free(demo.index);
    demo = demo_play_t{};
    demo.first_playable = -1;
}

void SV_DemoSeek(int delta, bool rewind)
{
    if (sv.state != SS_DEMO || !sv.demo_file || demo.first_playable < 0 || !demo.index) return;
    int current = demo.count - 1;
    int target = rewind ? demo.first_playable : current + delta;
    if (target < demo.first_playable) target = demo.first_playable;
    if (target >= current && !demo.ended) return;

    if (sv_demo_seek_hook) sv_demo_seek_hook(nullptr, 0);   // the client forgets sounds and effects
    demo.ended = 0;
    std::fseek(sv.demo_file, demo.index[demo.first_playable], SEEK_SET);
    demo.count = demo.first_playable;
    while (demo.count < target) {
        long position = std::ftell(sv.demo_file);
        byte word[4];
        if (std::fread(word, 1, sizeof word, sv.demo_file) != sizeof word) break;
        int length = LE_ReadS32(word);
        if (length < 0 || length > MAX_PACKETLEN) break;
        IndexPacket(position);
        if (length == 0) continue;
        if (std::fread(demo.packet, 1, static_cast<size_t>(length), sv.demo_file) != static_cast<size_t>(length))
            break;
        // The client catches up by parsing, without anything sent.
        if (demo.packet[0] != 1 && sv_demo_seek_hook) sv_demo_seek_hook(demo.packet, length);
    }
    demo.step_pending = 1;
}

sv_demo_seek_fn sv_demo_seek_hook;

namespace {
// Counts the blocks from the file position on without disturbing playback.
int CountRemainingPackets()
{
    const long position = std::ftell(sv.demo_file);
    int count = 0;
    for (;;) {
        byte word[4];
        if (std::fread(word, 1, sizeof word, sv.demo_file) != sizeof word) break;
        const int length = LE_ReadS32(word);
        if (length < 0 || length > MAX_PACKETLEN || std::fseek(sv.demo_file, length, SEEK_CUR) != 0) break;
        count++;
    }
    std::clearerr(sv.demo_file);
    std::fseek(sv.demo_file, position, SEEK_SET);
    return count;
}
}  // namespace

bool SV_DemoStatus(sv_demo_status_t* out)
{
    if (sv.state != SS_DEMO || !sv.demo_file) return false;
    if (!demo.total_known) {
        demo.total = demo.count + CountRemainingPackets();
        demo.total_known = true;
    }
    out->current = demo.count;
    out->count = std::max(demo.total, demo.count);
    out->ended = demo.ended;
    return true;
}

void SV_DemoStep()
{
    if (sv.state == SS_DEMO && sv.demo_file && !demo.ended) demo.step_pending = 1;
}
sv_client_active_fn sv_local_client_active;
