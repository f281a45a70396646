// Server state and frame: the server cvars and start-up, the per-frame clock with its clamps
// and g_idle suspension, time-outs, reading packets, userinfo, dropping clients, the status
// and uptime texts, heartbeats and shutdown.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "common/msg.h"
#include "server/server.h"
#include "server/sv_local.h"

// Holds the level and server records and drives them frame by frame. SV_RunFrame adds the caller's
// milliseconds to svs.real_time, expires silent slots and reads packets, then runs a game step
// once that clock has caught up with sv.time, or at once under timedemo. A slot leaves play
// through SV_RemoveClient, which makes it a zombie, and CheckTimeouts later releases its buffers
// and frees it. SV_Startup has to come first, because the frame reads cvars through pointers it
// fills. SV_Close sends the farewells while the channels still exist, then frees and zeroes both
// records.
sv_level_t sv;
sv_persistent_t svs;
net_address_t sv_masters[SV_MAX_MASTERS];

cvar_t* sv_paused;
cvar_t* sv_timeout;
cvar_t* sv_zombietime;
cvar_t* sv_showclamp;
cvar_t* sv_timedemo;
cvar_t* sv_maxclients;
cvar_t* sv_public;
cvar_t* sv_uptime;
cvar_t* sv_g_idle;
cvar_t* sv_allow_download;
cvar_t* sv_noreload;
cvar_t* sv_dvx_force;

long long sv_start_time;

namespace {

void WaitOnSocket(int ms) { NET_WaitForPacket(ms); }
long long WallClock() { return static_cast<long long>(std::time(nullptr)); }

bool suspended;          // g_idle held the game on the last frame
bool suspended_printed;  // the suspension notice went out for this suspension


bool Dedicated() { return com_dedicated && com_dedicated->value != 0; }

bool Active(const sv_client_t& cl) { return cl.state == SVCL_CONNECTED || cl.state == SVCL_SPAWNED; }

// Releases what a slot owns but leaves its state to the caller. The datagram is set up again
// without storage, so nothing points at the freed block and a second call frees only null.
void FreeSlotBuffers(sv_client_t& cl)
{
    Netchan_DisableDVX(&cl.channel);
    std::free(cl.datagram_buf);
    cl.datagram_buf = nullptr;
    SZ_Init(&cl.datagram, nullptr, 0);
    cl.datagram_count = 0;
    SV_DropWaitingLayout(&cl);
    SV_DropBacklog(&cl);
}

// ---- operator commands owned here

void KillServer_f()
{
    // SV_Close zeroes svs, so a repeated command ends here.
    if (!svs.initialised) return;
    SV_Close("Server was killed.\n", false);
    // The sockets close last because SV_Close still sends the farewells and the masters' notice
    // through them.
    NET_EnableSockets(false);
}

void Heartbeat_f()
{
    // Lies far enough back that the interval test passes at once: at real_time 5000 the gap is
    // 10004999 ms, well over the 300000 required.
    svs.last_heartbeat = -9999999;
    SV_QueryHeartbeatNow();
}

void ServerCommand_f()
{
    if (!ge) {
        Com_PrintMessage("No game loaded.\n");
        return;
    }
    ge->server_command();
}

struct command_row_t {
    const char* name;
    cmd_handler_fn handler;
};

const command_row_t sv_commands[] = {
    {"heartbeat", Heartbeat_f}, {"killserver", KillServer_f}, {"sv", ServerCommand_f},
};

struct cvar_row_t {
    cvar_t** store;
    const char* name;
    const char* value;
    int flags;
};

// Shared target for rows whose pointer is not kept here. SV_Startup writes through every row's
// store, so it can't be null; each such row overwrites the last, and the final value carries no
// meaning.
cvar_t* unused_cvar;

// The sv_features text, 777, is GAMEFEAT_SUPPORTED (0x309) written in decimal.
const cvar_row_t sv_cvars[] = {
    {&unused_cvar, "sv_allow_vote", "1", CVAR_SAVED | CVAR_IN_SERVERINFO},
    {&unused_cvar, "sv_allow_vote_server", "1", CVAR_SAVED | CVAR_IN_SERVERINFO},
    {&unused_cvar, "sv_vote_duration", "30", CVAR_SAVED},
    {&unused_cvar, "sv_vote_maplist", "", CVAR_SAVED},
    {&unused_cvar, "rcon_password", "", 0},
    {&unused_cvar, "skill", "1", 0},
    {&unused_cvar, "deathmatch", "0", CVAR_LATCHED},
    {&unused_cvar, "coop", "0", CVAR_LATCHED},
    {&unused_cvar, "dmflags", "784", CVAR_SAVED | CVAR_IN_SERVERINFO},
    {&unused_cvar, "fraglimit", "0", CVAR_IN_SERVERINFO},
    {&unused_cvar, "timelimit", "0", CVAR_IN_SERVERINFO},
    {&unused_cvar, "cashlimit", "0", CVAR_IN_SERVERINFO},
    {&unused_cvar, "cheats", "0", CVAR_IN_SERVERINFO | CVAR_LATCHED},
    {&unused_cvar, "protocol", "32", CVAR_IN_SERVERINFO | CVAR_WRITE_PROTECTED},
    {&sv_maxclients, "maxclients", "1", CVAR_IN_SERVERINFO | CVAR_LATCHED},
    {&unused_cvar, "hostname", "noname", CVAR_SAVED | CVAR_IN_SERVERINFO},
    {&sv_timeout, "timeout", "125", 0},
    {&sv_zombietime, "zombietime", "2", 0},
    {&sv_showclamp, "showclamp", "0", 0},
    {&sv_paused, "paused", "0", 0},
    {&sv_timedemo, "timedemo", "0", 0},
    {&unused_cvar, "sv_enforcetime", "0", 0},
    {&sv_allow_download, "allow_download", "1", 0},
    {&unused_cvar, "allow_download_players", "1", CVAR_SAVED},
    {&unused_cvar, "allow_download_models", "1", 0},
    {&unused_cvar, "allow_download_sounds", "1", 0},
    {&unused_cvar, "allow_download_maps", "1", 0},
    {&unused_cvar, "g_vehicle_test", "0", 0},
    {&unused_cvar, "net_origin_offset", "1", 0},
    {&unused_cvar, "voice_test", "1.0", 0},
    {&unused_cvar, "sv_features", "777", CVAR_WRITE_PROTECTED},
    {&unused_cvar, "g_features", "0", CVAR_WRITE_PROTECTED},
    {&sv_g_idle, "g_idle", "0", CVAR_WRITE_PROTECTED},
    {&sv_uptime, "sv_uptime", "0", 0},
    {&unused_cvar, "sv_snap_nearest", "0", 0},
    {&sv_dvx_force, "sv_dvx_force", "0", CVAR_IN_SERVERINFO},
    {&unused_cvar, "sv_dvx_advertise", "1", CVAR_SAVED},
    {&sv_noreload, "sv_noreload", "0", 0},
    {&sv_public, "public", nullptr, 0},   // default depends on the kind of server
    {&unused_cvar, "sv_reconnect_limit", "3", CVAR_SAVED},
};

}  // namespace

sv_wait_fn sv_wait_for_packet = WaitOnSocket;
sv_wallclock_fn sv_wallclock = WallClock;

// The bound for the loops over svs.clients: without an array they run zero times instead of
// reading through null.
int SV_MaxClients() { return svs.clients ? svs.client_count : 0; }

void SV_Startup()
{
    for (const auto& row : sv_commands) Cmd_AddCommand(row.name, row.handler);
    SV_AddOperatorCommands();
    SV_AddSaveCommands();
    for (const auto& row : sv_cvars) {
        // Only a null default asks for the kind of server, so com_dedicated must already be
        // settled here; a null com_dedicated counts as not dedicated.
        const char* value = row.value ? row.value : (Dedicated() ? "1" : "0");
        *row.store = Cvar_FindOrCreate(row.name, value, row.flags);
    }
    sv_start_time = sv_wallclock();
    MSG_ResetNetMessage();
}

// ---------------------------------------------------------------------------------------
// Frame

void SV_StepGame()
{
    bool stamps = Cvar_ValueOf("host_speeds") != 0;
    if (stamps) com_time_game_start = Sys_ClockMs();
    sv.frame_num++;
    // Computed from the frame number rather than summed, so it can't drift: frame 25 is always
    // 2500 ms. Both advance even when the pause below skips the game.
    sv.time = static_cast<uint32_t>(sv.frame_num) * 100u;
    // The pause holds only a single-player game; with more than one slot allowed, the cvar is
    // ignored.
    if (sv_paused->value == 0 || sv_maxclients->value > 1) {
        const ragdoll_plugin_api_t* ragdoll = SV_Ragdoll();
        if (ragdoll && ragdoll->OnServerBeforeGameFrame) ragdoll->OnServerBeforeGameFrame(sv.frame_num);
        if (ge) ge->run_frame();
        // Still behind after a whole step: the excess is dropped instead of being made up with a
        // burst of steps. With real_time 1250 and frame 12, real_time falls back to 1200 and the
        // next step is due 100 ms later.
        if (sv.time < static_cast<uint32_t>(svs.real_time)) {
            if (sv_showclamp->value != 0) Com_PrintMessage("sv highclamp\n");
            svs.real_time = static_cast<int>(sv.time);
        }
    }
    if (stamps) com_time_game_end = Sys_ClockMs();
}

namespace {

void CheckTimeouts()
{
    // With the default of 125 seconds and real_time 200000 the limit is 75000, so a client last
    // heard at 74999 is dropped. Fractions of a second in the cvar are cut off.
    int drop_point = svs.real_time - 1000 * static_cast<int>(sv_timeout->value);
    int zombie_point = svs.real_time - 1000 * static_cast<int>(sv_zombietime->value);
    for (int i = 0; i < SV_MaxClients(); i++) {
        sv_client_t& cl = svs.clients[i];
        // The clamps can move real_time backwards; a stamp left in the future would give the
        // client extra time before it counts as silent.
        if (cl.last_message > svs.real_time) cl.last_message = svs.real_time;
        bool free_it = false;
        if (cl.state == SVCL_ZOMBIE && cl.last_message < zombie_point) free_it = true;
        if (Active(cl) && cl.last_message < drop_point) {
            // Printed before the removal, which empties the name.
            PF_PrintToAll(PRINT_HIGH, "%s timed out\n", cl.name);
            SV_RemoveClient(&cl);
            // A timed-out client skips the zombie wait: SV_RemoveClient makes it a zombie and the
            // slot is freed in this same pass.
            free_it = true;
        }
        if (free_it) {
            FreeSlotBuffers(cl);
            cl.state = SVCL_FREE;
        }
    }
}

bool AnyClientActive()
{
    for (int i = 0; i < SV_MaxClients(); i++)
        if (Active(svs.clients[i])) return true;
    return false;
}

void UpdatePings()
{
    for (int i = 0; i < SV_MaxClients(); i++) {
        sv_client_t& cl = svs.clients[i];
        if (cl.state != SVCL_SPAWNED) continue;
        int total = 0, count = 0;
        // Entries of zero or less are left out of both sum and count: samples 40 and 60 among
        // fourteen zeros give 50, not 6. With no usable sample the ping is 0.
        for (int sample : cl.frame_latency)
            if (sample > 0) {
                total += sample;
                count++;
            }
        cl.ping = count ? total / count : 0;
        if (cl.entity && cl.entity->client_record) cl.entity->client_record->ping = cl.ping;
    }
}

// Holds the game while nobody is connected; true when the frame ends here.
bool HoldForIdle()
{
    // g_idle is write-protected, hence the forced set. The value is tested again just below, so
    // the arrival of a client lets this same frame go on.
    if (sv_g_idle->value != 0 && AnyClientActive()) Cvar_SetForced("g_idle", "0");
    if (sv_g_idle->value != 0) {
        if (!suspended_printed) Com_PrintMessage("Game suspended until a client connects (g_idle)\n");
        suspended_printed = true;
        suspended = true;
        // The frame ends here, before its usual query and heartbeat steps, so both are served now
        // to keep an idle server listed and answering.
        SV_QueryPoll();
        SV_SendHeartbeat();
        if (Dedicated()) sv_wait_for_packet(100);
        return true;
    }
    suspended_printed = false;
    if (suspended) {
        suspended = false;
        // Nobody may time out and the game must not run catch-up frames for the pause.
        int d = svs.real_time - static_cast<int>(sv.time);
        // During the hold real_time kept growing while sv.time stood still. With sv.time 5000 and
        // real_time 65000, d is 60000; taking it from every stamp as well keeps their ages, so a
        // message 1000 ms old stays 1000 ms old.
        if (d > 0) {
            svs.real_time -= d;
            svs.last_heartbeat -= d;
            for (int i = 0; i < SV_MaxClients(); i++) {
                svs.clients[i].last_message -= d;
                svs.clients[i].last_connect -= d;
            }
        }
    }
    return false;
}

}  // namespace

void SV_RunFrame(int msec)
{
    // Comes before the initialised test, so that a module released by SV_Close is still closed
    // when no server is running.
    SV_CloseRetiredModule();
    // Cleared so that a frame which never reaches the game step doesn't show the times of an
    // earlier one.
    com_time_game_start = com_time_game_end = 0;
    if (!svs.initialised) return;
    svs.real_time += msec;
    (void)Com_Rand();

    CheckTimeouts();
    SV_ReadPackets();
    const ragdoll_plugin_api_t* ragdoll = SV_Ragdoll();
    if (ragdoll && ragdoll->OnServerPacketsRead) ragdoll->OnServerPacketsRead();
    // Placed ahead of the early returns, so clients signing on get their answers between game
    // steps too.
    SV_SendSignOnReplies();
    if (HoldForIdle()) return;

    // Too early for the next step. Packets have been read already, so returning here delays only
    // the game and the client frames.
    if (sv_timedemo->value == 0 && static_cast<uint32_t>(svs.real_time) < sv.time) {
        // The wait is held to one step: with sv.time 1200 and real_time 1050 the gap is 150, so
        // real_time moves up to 1100 and at most 100 ms remain.
        if (sv.time - static_cast<uint32_t>(svs.real_time) > 100) {
            if (sv_showclamp->value != 0) Com_PrintMessage("sv lowclamp\n");
            svs.real_time = static_cast<int>(sv.time) - 100;
        }
        if (Dedicated()) sv_wait_for_packet(static_cast<int>(sv.time) - svs.real_time);
        return;
    }

    UpdatePings();
    // Sixteen steps last 1600 ms and the allowance is 1800, which leaves 200 ms of slack. It is
    // set, not added, so unused time can't pile up.
    if (sv.frame_num % 16 == 0)
        for (int i = 0; i < SV_MaxClients(); i++)
            if (svs.clients[i].state != SVCL_FREE) svs.clients[i].command_msec = 1800;

    SV_StepGame();
    // Asked for again, so that a pointer taken before the game step isn't relied on after it.
    ragdoll = SV_Ragdoll();
    if (ragdoll && ragdoll->OnServerAfterGameFrame) ragdoll->OnServerAfterGameFrame();
    SV_QueryPoll();
    SV_RunVote();
    SV_SendClientMessages();
    SV_WriteDemoFrame();
    SV_SendHeartbeat();

    // Events last one frame. They are cleared only after the client frames and the demo frame have
    // been written; left in place, they would go out again with the next frame.
    if (ge) {
        for (int i = 0; i < ge->num_edicts; i++)
            if (edict_t* ent = SV_EntityAt(i)) ent->state.event = 0;
    }
}

// ---------------------------------------------------------------------------------------
// Packets and clients

int sv_read_limit = SV_READ_LIMIT;
bool sv_read_by_slots = false;

namespace {

// Each slot's sender, apart from the slots: finding the sender of a packet reads this small
// array instead of the state and address in every slot's large record, which at hundreds of
// clients made each packet cost a walk through memory. Made again at each frame's reading and
// after each connectionless packet, the only ways a slot starts matching a sender.
struct sender_key_t {
    int type;   // ADDR_* of the slot's address; -1 for a free slot
    int pelport;
    byte ip[4];
};
// Entry i belongs to slot i. FindSender goes back to walking the slots when the size no longer
// equals the slot count.
std::vector<sender_key_t> sender_keys;

void IndexSenders()
{
    int count = SV_MaxClients();
    sender_keys.resize(static_cast<size_t>(count > 0 ? count : 0));
    for (int i = 0; i < count; i++) {
        const sv_client_t& cl = svs.clients[i];
        sender_key_t& key = sender_keys[static_cast<size_t>(i)];
        // -1 keeps a free slot from matching, whatever address its channel still holds.
        key.type = cl.state == SVCL_FREE ? -1 : cl.channel.remote_address.type;
        key.pelport = cl.channel.pelport;
        std::memcpy(key.ip, cl.channel.remote_address.ip, sizeof key.ip);
    }
}

// The port is left out because a router may change it; pelport tells apart players who share one
// host.
bool IsSender(const sv_client_t& cl, const net_address_t& from, int pelport)
{
    return cl.state != SVCL_FREE && NET_SameHost(from, cl.channel.remote_address) && cl.channel.pelport == pelport;
}

// The first slot whose player sends from this host with this pelport, or null.
sv_client_t* FindSender(const net_address_t& from, int pelport)
{
    int count = SV_MaxClients();
    if (sv_read_by_slots || static_cast<int>(sender_keys.size()) != count) {
        for (int i = 0; i < count; i++)
            if (IsSender(svs.clients[i], from, pelport)) return &svs.clients[i];
        return nullptr;
    }
    for (int i = 0; i < count; i++) {
        const sender_key_t& key = sender_keys[static_cast<size_t>(i)];
        // The keys only rule slots out; a match is confirmed against the slot itself before it is
        // returned.
        if (key.type != from.type || key.pelport != pelport) continue;
        // The address bytes are compared only for ADDR_IP; other kinds pass on type and pelport
        // and leave the rest to IsSender.
        if (key.type == ADDR_IP && std::memcmp(key.ip, from.ip, sizeof key.ip) != 0) continue;
        if (IsSender(svs.clients[i], from, pelport)) return &svs.clients[i];
        // The slot changed since the index was made: make it again and look once more.
        IndexSenders();
        // Searches the slots rather than the fresh keys, so this answer can't come from a stale
        // entry; the new index serves the packets after it.
        for (int j = 0; j < count; j++)
            if (IsSender(svs.clients[j], from, pelport)) return &svs.clients[j];
        return nullptr;
    }
    return nullptr;
}

}  // namespace

void SV_ReadPackets()
{
    net_address_t from;
    IndexSenders();
    // A flood that arrives as fast as it is read must not hold the frame: the rest waits.
    for (int read = 0; read < sv_read_limit; read++) {
        if (!NET_GetPacket(NET_SIDE_SERVER, &from, &net_message)) break;
        // Four 0xFF bytes read as -1 mark a connectionless packet; the size test keeps the read
        // inside the message.
        if (net_message.cursize >= 4 && LE_ReadS32(net_message.data) == -1) {
            SV_HandleOutOfBand(from, &net_message);
            IndexSenders();
            continue;
        }
        // The number sits in bytes 8 and 9, so at least 10 bytes are needed. A shorter packet gets
        // -1, which no 16-bit value equals.
        int pelport = net_message.cursize > 9 ? LE_ReadU16(net_message.data + 8) : -1;
        if (sv_client_t* sender = FindSender(from, pelport)) {
            sv_client_t& cl = *sender;
            // Host and pelport already match, so only the port has moved; replies must follow it
            // or they would go to the old one.
            if (cl.channel.remote_address.port != from.port) {
                Com_PrintDebug("SV_ReadPackets: fixing up a translated port\n");
                cl.channel.remote_address.port = from.port;
            }
            szbuf_t* received = &net_message;
            // A zombie's packets still pass through its channel, but they don't refresh
            // last_message or get parsed, so the slot expires on schedule.
            if (Netchan_Receive(&cl.channel, received) && cl.state != SVCL_ZOMBIE) {
                cl.last_message = svs.real_time;
                SV_ReadClientMessage(&cl, received);
            }
        }
    }
    SV_SummariseBadPackets();
}

bool SV_StampAddress(char* userinfo, const net_address_t& from)
{
    char address[64];
    Com_sprintf(address, sizeof address, "%s", NET_AddressToText(from));
    Info_Store(userinfo, "ip", address);
    // Reading the value back shows whether the store took effect. When there was no room, the
    // lookup gives something other than the address and the caller learns of it.
    return std::strcmp(Info_Lookup(userinfo, "ip"), address) == 0;
}

void SV_ApplyUserinfo(sv_client_t* cl)
{
    // The game is told first; the fields below are then read from the userinfo as it stands after
    // that call.
    if (ge && cl->entity) ge->client_userinfo_changed(cl->entity, cl->userinfo);
    Com_sprintf(cl->name, sizeof cl->name, "%s", Info_Lookup(cl->userinfo, "name"));
    // Clears the high bit of each character: 0xC1 becomes 0x41, a plain "A".
    for (char& c : cl->name) c = static_cast<char>(c & 0x7f);

    const char* rate = Info_Lookup(cl->userinfo, "rate");
    if (rate[0]) {
        int r = std::atoi(rate);
        // Held to 100..15000: "50" gives 100 and "20000" gives 15000. Text that isn't a number
        // reads as 0 and so gives 100 as well; only a missing rate gets 5000.
        cl->rate = r < 100 ? 100 : r > 15000 ? 15000 : r;
    } else {
        cl->rate = 5000;
    }
    const char* ver = Info_Lookup(cl->userinfo, "ver");
    int v = ver[0] ? std::atoi(ver) : 0;
    // 100 is the floor, and also the result for a missing or unreadable version.
    cl->version = v < 100 ? 100 : v;
    const char* msg = Info_Lookup(cl->userinfo, "msg");
    // Without the key the earlier level stays, unlike rate and version, which fall back to
    // defaults.
    if (msg[0]) cl->message_level = std::atoi(msg);
}

void SV_RemoveClient(sv_client_t* cl)
{
    // The farewell ends the reliable stream: what still waits behind it would never be read.
    SV_DropBacklog(cl);
    byte disconnect = svc_disconnect;
    SV_ReliableAppend(cl, &disconnect, 1);
    if (ge && cl->entity) {
        // A spawned player's departure always reaches the game; one still connecting is reported
        // only if the module declared that it wants all disconnects. The state must not change
        // before this test.
        if (cl->state == SVCL_SPAWNED ||
            (cl->state == SVCL_CONNECTED && (svs.game.features & GAMEFEAT_ALL_DISCONNECTS)))
            ge->client_disconnect(cl->entity);
    }
    if (cl->download) {
        Z_Free(cl->download);
        cl->download = nullptr;
    }
    cl->vote_capable = 0;
    cl->vote_maplist_pos = -1;
    // The channel and buffers stay with the zombie so the farewell can still be sent.
    // CheckTimeouts frees them, counting from the last packet heard, not from this moment.
    cl->state = SVCL_ZOMBIE;
    cl->name[0] = 0;
}

// ---------------------------------------------------------------------------------------
// Status, uptime and heartbeats

const char* SV_FormatUptime()
{
    // One static buffer, overwritten by the next call; a caller that needs the text longer must
    // copy it.
    static char text[MAX_INFO_STRING];
    Com_sprintf(text, sizeof text, "%s", Cvar_BuildInfo(CVAR_IN_SERVERINFO));
    if (sv_uptime && sv_uptime->value != 0) {
        long long s = sv_wallclock() - sv_start_time;
        // These are running totals, and the formats subtract the larger unit: 90061 seconds give 1
        // day, 25 hours and 1501 minutes, printed as "1d 1h 1m".
        long long days = s / 86400, hours = s / 3600, minutes = s / 60;
        char up[64];
        if (days > 0)
            Com_sprintf(up, sizeof up, "%lldd %lldh %lldm", days, hours - 24 * days, minutes - 60 * hours);
        else if (hours > 0)
            Com_sprintf(up, sizeof up, "%lldh %lldm", hours, minutes - 60 * hours);
        else if (minutes > 0)
            Com_sprintf(up, sizeof up, "%lldm", minutes);
        else
            Com_sprintf(up, sizeof up, "%llds", s);
        Info_Store(text, "uptime", up);
    }
    return text;
}

const char* SV_BuildStatusText()
{
    static char status[LIMITS_CLASSIC.max_message_size];
    Com_sprintf(status, sizeof status, "%s\n", SV_FormatUptime());
    size_t length = std::strlen(status);
    for (int i = 0; i < SV_MaxClients(); i++) {
        const sv_client_t& cl = svs.clients[i];
        if (!Active(cl)) continue;
        int frags = 0;
        // Only the low 16 bits count, read as signed, so 0xFFFF shows as -1.
        if (cl.entity && cl.entity->client_record)
            frags = static_cast<int16_t>(cl.entity->client_record->ps.stats[STAT_FRAGS]);
        char line[128];
        Com_sprintf(line, sizeof line, "%i %i \"%s\"\n", frags, cl.ping, cl.name);
        size_t add = std::strlen(line);
        // Equality also stops the list, as the terminator needs the last byte. The text is
        // therefore cut between players, never inside a line.
        if (length + add >= sizeof status) break;
        std::memcpy(status + length, line, add + 1);
        length += add;
    }
    return status;
}

void SV_SendHeartbeat()
{
    if (!Dedicated() || !sv_public || sv_public->value == 0) return;
    // real_time can move backwards, and a stamp left ahead of it would put off the next heartbeat
    // by that much more.
    if (svs.real_time < svs.last_heartbeat) svs.last_heartbeat = svs.real_time;
    if (svs.real_time - svs.last_heartbeat < SV_HEARTBEAT_MS) return;
    svs.last_heartbeat = svs.real_time;
    const char* status = SV_BuildStatusText();
    for (const net_address_t& master : sv_masters) {
        // Port 0 marks an empty entry.
        if (!master.port) continue;
        Com_PrintMessage("Sending heartbeat to %s\n", NET_AddressToText(master));
        Netchan_SendConnectionlessText(NET_SIDE_SERVER, master, "heartbeat\n%s", status);
    }
}

// ---------------------------------------------------------------------------------------
// Shutdown

void SV_SendShutdownMessage(const char* message, bool reconnect)
{
    szbuf_t buf;
    byte storage[LIMITS_CLASSIC.max_message_size];
    SZ_Init(&buf, storage, sizeof storage);
    MSG_PutByte(&buf, svc_print);
    MSG_PutByte(&buf, PRINT_HIGH);
    MSG_PutString(&buf, message ? message : "");
    MSG_PutByte(&buf, reconnect ? svc_reconnect : svc_disconnect);
    // Twice: a lost packet must not leave a client waiting for a dead server.
    for (int pass = 0; pass < 2; pass++)
        for (int i = 0; i < SV_MaxClients(); i++)
            if (Active(svs.clients[i])) Netchan_Send(&svs.clients[i].channel, buf.cursize, buf.data);
}

void SV_Close(const char* message, bool reconnect)
{
    const ragdoll_plugin_api_t* ragdoll = SV_Ragdoll();
    if (ragdoll && ragdoll->OnServerShutdown) ragdoll->OnServerShutdown();
    SV_QueryClose();
    if (svs.clients) SV_SendShutdownMessage(message, reconnect);
    if (Dedicated() && sv_public && sv_public->value != 0) {
        for (int i = 0; i < SV_MAX_MASTERS; i++) {
            if (!sv_masters[i].port) continue;
            if (i > 0) Com_PrintMessage("Sending heartbeat to %s\n", NET_AddressToText(sv_masters[i]));
            Netchan_SendConnectionlessText(NET_SIDE_SERVER, sv_masters[i], "shutdown");
        }
    }
    // Done before the frame and level buffers are freed, so that anything the module's shutdown
    // calls back into still finds them.
    SV_ShutdownGameModule();
    SV_ResetVotes();

    if (sv.demo_file) std::fclose(sv.demo_file);
    SV_ResetDemoSeek();
    SV_FreeFrameBuffers();
    SV_FreeLevelBuffers();
    // Also clears the pointers whose buffers were just freed and the closed demo file, so a second
    // SV_Close finds nothing to release twice.
    sv = {};
    // A new game may read another file under the same map name (other game folder, edited map).
    CM_FreeMap();
    Com_SetServerState(SS_DEAD);

    if (svs.clients) {
        // Each slot owns buffers of its own, which would be lost if the array went first.
        for (int i = 0; i < SV_MaxClients(); i++) FreeSlotBuffers(svs.clients[i]);
        std::free(svs.clients);
    }
    std::free(svs.client_entities);
    if (svs.demo_file) std::fclose(svs.demo_file);
    // Leaves initialised at zero, which makes SV_RunFrame return early until a new game starts.
    svs = sv_persistent_t{};
    // A hold left over from this server would otherwise shift the next one's clock and keep its
    // suspension notice from printing.
    suspended = suspended_printed = false;
}
