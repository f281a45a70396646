// Client demos: `record` writes the connection's initial state (server data, frame rates,
// configstrings, baselines) and then every server message the client parses as length-prefixed
// records into "<game>/demos/<name>.dm2"; `stop` ends the file with the -1 marker. The file is
// written under a temporary name and takes its final name only when it is whole.
#include <cstdio>
#include <cstring>
#include <string>

#include "client/cl_demo.h"
#include "client/cl_local.h"
#include "common/files.h"
#include "common/log.h"
#include "shared/byteorder.h"

namespace {
// The initial state goes into records of at most one server packet's payload, under either
// protocol: playback sends each record as one packet of a classic channel.
constexpr int kInitialRecord = MAX_PACKETLEN - 8;
constexpr int kPacketCopy = 65536;   // a parsed packet, reassembled fragments included
constexpr int kMaxExcluded = 16;
constexpr int kMaxNameChars = 127;
constexpr int kServerCountMark = 0x10000;   // the spawn count a playback sees
constexpr int kBaselineRoom = 64;
constexpr int kConfigRoom = 32;

struct demo_record_t {
    FILE* file = nullptr;
    char name[128] = {};       // final path
    char temp[136] = {};       // path while recording
    double start_time = 0;     // log seconds
    int start_frame = 0;
    long bytes = 0;            // written so far
    int excluded_count = 0;
    int excluded[kMaxExcluded][2] = {};   // download byte ranges of the packet being parsed
};
demo_record_t demo;

// Closes and removes the unfinished file, leaving nothing under either name.
void Abandon(const char* why)
{
    if (demo.file) std::fclose(demo.file);
    demo.file = nullptr;
    std::remove(demo.temp);
    cls.demo_recording = 0;
    cls.demo_waiting = 0;
    Com_PrintMessage("ERROR: demo recording stopped: %s (%s).\n", why, demo.name);
}

bool WriteBytes(const void* data, size_t length)
{
    if (!demo.file) return false;
    if (length && std::fwrite(data, 1, length, demo.file) != length) {
        Abandon("write failed");
        return false;
    }
    demo.bytes += static_cast<long>(length);
    return true;
}

bool WriteRecord(const byte* data, int length)
{
    byte word[4];
    LE_WriteU32(word, static_cast<uint32_t>(length));
    return WriteBytes(word, sizeof word) && WriteBytes(data, static_cast<size_t>(length));
}

bool Flush(szbuf_t* msg)
{
    bool ok = WriteRecord(msg->data, msg->cursize);
    SZ_Clear(msg);
    return ok;
}

// A plain file name: no folders, no way out of the demos folder, nothing the shell or the
// console would read differently.
bool PlainName(const char* name)
{
    if (!name[0] || name[0] == '.') return false;
    for (const char* p = name; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '-' || c == '.';
        if (!ok) return false;
    }
    return std::strstr(name, "..") == nullptr;
}

// Adds one item (a whole message) to the record being built: a record that has no room for
// it goes out first, and an item larger than any record becomes a record of its own.
bool Append(szbuf_t* msg, szbuf_t* item)
{
    bool ok = true;
    if (msg->cursize + item->cursize > msg->maxsize && msg->cursize) ok = Flush(msg);
    if (ok && item->cursize > msg->maxsize)
        ok = WriteRecord(item->data, item->cursize);
    else if (ok)
        SZ_Write(msg, item->data, item->cursize);
    SZ_Clear(item);
    return ok;
}

bool WriteInitialState()
{
    bool wide = cls.protocol == PROTOCOL_DVX;
    int protocol = wide ? PROTOCOL_DVX : PROTOCOL_LEGACY;
    static byte storage[kInitialRecord];
    static byte item_storage[kPacketCopy];
    szbuf_t msg, item;
    SZ_Init(&msg, storage, kInitialRecord, protocol);
    SZ_Init(&item, item_storage, kPacketCopy, protocol);
    item.allowoverflow = 1;

    MSG_PutByte(&item, svc_serverdata);
    MSG_PutLong(&item, protocol);
    if (wide) MSG_PutServerCaps(&item, &cl.caps);
    MSG_PutLong(&item, cl.servercount + kServerCountMark);
    MSG_PutByte(&item, 1);
    MSG_PutString(&item, cl.gamedir);
    MSG_PutShort(&item, cl.playernum);
    MSG_PutString(&item, cl.configstrings.empty() ? "" : CL_ConfigString(CS_NAME));
    if (!Append(&msg, &item)) return false;

    if (cls.frame_ms != 100) {
        char text[64];
        if (cls.server_rate > 0) {
            std::snprintf(text, sizeof text, "\x7Fp fps %i\n", cls.server_rate);
            MSG_PutByte(&item, svc_stufftext);
            MSG_PutString(&item, text);
        }
        std::snprintf(text, sizeof text, "\x7Fp upd %i 1\n", cls.update_rate);
        MSG_PutByte(&item, svc_stufftext);
        MSG_PutString(&item, text);
        if (!Append(&msg, &item)) return false;
    }

    for (int i = 0; i < CL_ConfigTotal(); i++) {
        const char* text = CL_ConfigString(i);
        if (!text[0]) continue;
        if (msg.cursize + static_cast<int>(std::strlen(text)) + kConfigRoom > msg.maxsize && !Flush(&msg)) return false;
        MSG_PutByte(&item, svc_configstring);
        MSG_PutShort(&item, i);
        MSG_PutString(&item, text);
        if (!Append(&msg, &item)) return false;
    }

    static const ent_state_t none{};
    for (int i = 0; i < CL_MaxEntities() && i < static_cast<int>(cl.entities.size()); i++) {
        const ent_state_t& base = cl.entities[static_cast<size_t>(i)].baseline;
        if (!base.model_index) continue;
        if (msg.cursize + kBaselineRoom > msg.maxsize && !Flush(&msg)) return false;
        MSG_PutByte(&item, svc_spawnbaseline);
        MSG_PutEntityDelta(&none, &base, &item, 1, 1, 0, 100);
        if (!Append(&msg, &item)) return false;
    }

    MSG_PutByte(&item, svc_stufftext);
    MSG_PutString(&item, "precache\n");
    return Append(&msg, &item) && Flush(&msg);
}

void CL_Record_f()
{
    if (Cmd_ArgCount() != 2) {
        Com_PrintMessage("record <demoname>\n");
        return;
    }
    if (cls.demo_recording) {
        Com_PrintMessage("Already recording.\n");
        return;
    }
    if (cls.state != CA_ACTIVE) {
        Com_PrintMessage("You must be in a level to record.\n");
        return;
    }
    const char* name = Cmd_ArgAt(1);
    char path[MAX_OSPATH + 16];
    int n = PlainName(name) ? std::snprintf(path, sizeof path, "%s/demos/%s.dm2", FS_GameDirName(), name) : -1;
    if (n < 0 || n > kMaxNameChars) {
        Com_PrintMessage("Invalid demo name \"%s\".\n", name);
        return;
    }
    // Fits: the path is at most 127 characters.
    std::memcpy(demo.name, path, static_cast<size_t>(n) + 1);
    std::memcpy(demo.temp, path, static_cast<size_t>(n));
    std::memcpy(demo.temp + n, ".tmp", 5);
    Com_PrintMessage("recording to %s.\n", demo.name);
    FS_MakeDirs(demo.temp);
    demo.file = std::fopen(demo.temp, "wb");
    if (!demo.file) {
        Com_PrintMessage("ERROR: couldn't open.\n");
        return;
    }
    cls.demo_recording = 1;
    cls.demo_waiting = 1;
    demo.bytes = 0;
    demo.start_time = Log_Seconds();
    demo.start_frame = cl.frame.serverframe;
    demo.excluded_count = 0;
    WriteInitialState();
}

void CL_Stop_f()
{
    if (!cls.demo_recording) {
        Com_PrintMessage("Not recording a demo.\n");
        return;
    }
    CL_StopRecording();
}
}  // namespace

void CL_DemoStartup()
{
    Cmd_AddCommand("record", CL_Record_f);
    Cmd_AddCommand("stop", CL_Stop_f);
}

void CL_StopRecording()
{
    if (!cls.demo_recording || !demo.file) return;
    byte marker[4];
    LE_WriteU32(marker, 0xFFFFFFFFu);
    if (!WriteBytes(marker, sizeof marker)) return;
    bool ok = std::fflush(demo.file) == 0;
    ok = std::fclose(demo.file) == 0 && ok;
    demo.file = nullptr;
    if (!ok || std::rename(demo.temp, demo.name) != 0) {
        std::remove(demo.temp);
        cls.demo_recording = 0;
        cls.demo_waiting = 0;
        Com_PrintMessage("ERROR: demo recording stopped: write failed (%s).\n", demo.name);
        return;
    }
    cls.demo_recording = 0;
    cls.demo_waiting = 0;
    Com_PrintDebug("Stopped demo.\n");
    if (Log_Passes(LOG_AREA_CLIENT, LOG_LEVEL_INFO)) {
        std::string file = Log_QuoteText(demo.name);
        const char* map_name = CL_ConfigString(cl.caps.cs_models + 1);
        std::string map = Log_QuoteText(map_name);
        Log_Event(LOG_AREA_CLIENT, LOG_LEVEL_INFO, "demo.record", "file=%s seconds=%.1f server_frames=%lld bytes=%ld map=%s",
                  file.c_str(), Log_Seconds() - demo.start_time,
                  static_cast<long long>(cl.frame.serverframe) - demo.start_frame, demo.bytes,
                  map.c_str());
    }
}

void CL_DemoExcludeRange(int start, int end)
{
    if (!cls.demo_recording || demo.excluded_count >= kMaxExcluded || end <= start) return;
    demo.excluded[demo.excluded_count][0] = start;
    demo.excluded[demo.excluded_count][1] = end;
    demo.excluded_count++;
}

void CL_DemoWritePacket(const byte* message, int start, int length)
{
    int ranges = demo.excluded_count;
    demo.excluded_count = 0;
    if (!cls.demo_recording || cls.demo_waiting || !demo.file || start < 0 || length < start) return;
    // Download pieces stay out of the demo: copy what lies between the marked ranges.
    static byte copy[kPacketCopy];
    int used = 0, at = start;
    auto keep = [&](int from, int to) {
        if (to > from && used + (to - from) <= static_cast<int>(sizeof copy)) {
            std::memcpy(copy + used, message + from, static_cast<size_t>(to - from));
            used += to - from;
        }
    };
    for (int r = 0; r < ranges; r++) {
        int a = demo.excluded[r][0] < at ? at : demo.excluded[r][0] > length ? length : demo.excluded[r][0];
        int b = demo.excluded[r][1] > length ? length : demo.excluded[r][1];
        keep(at, a);
        if (b > at) at = b;
    }
    keep(at, length);
    WriteRecord(copy, used);
}

long CL_DemoBytes() { return demo.bytes; }
