// The client's side of a connection: the state machine, connect, reconnect, disconnect and
// changing, the challenge and connect requests with their resends, the connectionless packets
// the client answers, reading sequenced packets with the runt and time-out checks, the
// minimum-version gate, the end of a connection and the pools that follow the server's limits.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "client/cl_demo.h"
#include "client/cl_download.h"
#include "client/cl_cin.h"
#include "client/cl_local.h"
#include "client/menu/menu.h"
#include "client/cl_serverlist.h"
#include "client/cl_models.h"
#include "client/client.h"
#include "common/files.h"
#include "common/host_hooks.h"
#include "common/ragdoll.h"
#include "shared/ragdoll_api.h"
#include "shared/version.h"
#include "client/scene/scene.h"

cl_level_t cl;
cl_parse_entities_t cl_parse_entities;
cvar_t* cl_timeout;

float CL_ShowNet() { return Cvar_ValueOf("cl_shownet"); }

namespace {
// Stored as the last send time, this makes CL_RetryConnect send on its next call: even at realtime
// 0 the difference is 99999, well over the 3000 it waits for.
constexpr float kConnectAtOnce = -99999.0f;
constexpr int kResendMs = 3000;
constexpr int kVersionCheckMs = 8000;
// A power of two, so the doubling in CL_EnsureParseEntities lands on it exactly and the index mask
// stays valid.
constexpr int kParseRingMax = 1048576;

// Lays the two bytes out in memory high byte first, whatever the host's order: port 258 is stored
// as 01 02.
uint16_t PortWord(int port)
{
    uint16_t host = static_cast<uint16_t>(port);
    byte b[2] = {static_cast<byte>(host >> 8), static_cast<byte>(host & 0xFF)};   // network order
    uint16_t word;
    std::memcpy(&word, b, 2);
    return word;
}

bool LocalServerRuns() { return Com_GetServerState() != SS_DEAD; }

// A server name's address with the default port filled in.
bool ServerAddress(const char* name, net_address_t* adr)
{
    if (!NET_ParseAddress(name, adr)) return false;
    // A port given in the name is kept; only a missing one is filled in, and loopback has none to
    // fill.
    if (adr->type != ADDR_LOOPBACK && adr->port == 0) adr->port = PortWord(CL_DEFAULT_PORT);
    return true;
}

void CopyName(char* dst, int size, const char* src)
{
    std::snprintf(dst, static_cast<size_t>(size), "%s", src);
}

// The status answer of the server being connected to: refuse to go on when the server asks for
// a newer client than this one.
void ApplyVersionGate(const char* text)
{
    char info[512];
    int n = 0;
    // Only the first line, the info string, is wanted; it is cut at 511 characters to leave room
    // for the terminator.
    while (text[n] && text[n] != '\n' && n < static_cast<int>(sizeof info) - 1) {
        info[n] = text[n];
        n++;
    }
    info[n] = 0;
    char minimum[64], note[192];
    CopyName(minimum, sizeof minimum, Info_Lookup(info, "dvx_minversion"));
    CopyName(note, sizeof note, Info_Lookup(info, "dvx_minversion_msg"));
    int maj, mi, pa, own_major, own_minor, own_patch;
    // With no minimum given, or one that cannot be parsed, the connection simply goes on.
    if (!minimum[0] || !Ver_Parse(minimum, &maj, &mi, &pa) ||
        !Ver_Parse(CL_VERSION_TEXT, &own_major, &own_minor, &own_patch))
        return;
    const char* latest = Cvar_StringOf("dvx_latest_version");
    int lmaj, lmin, lpat;
    // The demand counts only if an update could meet it. With a known latest version, a minimum
    // above it is ignored, and so is any demand on a client already at the latest. Without one,
    // the major number decides: for an own major of 2, a minimum of 3.0 still counts and 4.0 is
    // ignored.
    if (Ver_Parse(latest, &lmaj, &lmin, &lpat)) {
        if (Ver_Compare(minimum, latest) > 0) return;
        if (Ver_Compare(CL_VERSION_TEXT, latest) >= 0) return;
    } else if (maj > own_major + 1 || maj >= 10) {
        return;
    }
    if (Ver_Compare(CL_VERSION_TEXT, minimum) >= 0) return;
    std::string message = std::string("DVX update required: this server requires DVX v") + minimum +
                          " or newer (you have v" + CL_VERSION_TEXT + ").\nOpen the DVX Launcher and click Update." +
                          (note[0] ? "\nServer note: " : "") + note;
    if (message.size() > 383) message.resize(383);
    // The note is the server's text, so the message is passed as an argument and not as the
    // format, where a percent sign would be read as a directive.
    Com_RaiseError(ERR_DROP, "%s", message.c_str());
}

// ---------------------------------------------------------------------------------------
// Commands

void CL_Connect_f()
{
    if (Cmd_ArgCount() != 2) {
        Com_PrintMessage("usage: connect <server>\n");
        return;
    }
    if (LocalServerRuns())
        Com_CloseServer("Server quit\n", false);
    else
        CL_EndConnection();
    NET_EnableSockets(true);
    // Closing a local server need not have ended the client's own connection. After the other
    // branch this second call returns at once, as the state is already disconnected.
    CL_EndConnection();
    // Ending a connection closes the menus and gives the keys to the game; without one to end
    // (the console opened over the main menu) that is done here, or the console would stay down
    // over the level.
    M_CloseAll();
    cls.state = CA_CONNECTING;
    CopyName(cls.servername, sizeof cls.servername, Cmd_ArgAt(1));
    // A typed connect starts afresh and allows again the single redownload that CL_DropConnection
    // grants.
    cls.differs_seen = 0;
    cls.redownload_tried = 0;
    cls.connect_time = kConnectAtOnce;
}

void CL_Reconnect_f()
{
    // Set before anything else because CL_EndConnection reads it to log the reason as "reconnect",
    // and CL_RetryConnect to keep its message out of the console.
    cls.reconnecting = 1;
    // The channel is still open here, so asking for the sign-on again is enough; no new challenge
    // is needed.
    if (cls.state == CA_CONNECTED) {
        Com_PrintAreaDebug(LOG_AREA_CLIENT, "reconnecting...\n");
        CL_AddReliableCommand("new");
        return;
    }
    if (!cls.servername[0]) return;
    if (cls.state == CA_ACTIVE) {
        CL_EndConnection();
        // Must follow CL_EndConnection, which sets connect_time to 0. Backdating by 1500 ms leaves
        // 1500 of the 3000 ms resend wait, so the server gets a moment before the next request.
        cls.connect_time = static_cast<float>(cls.realtime - 1500);
    } else {
        cls.connect_time = kConnectAtOnce;
    }
    cls.state = CA_CONNECTING;
    Com_PrintAreaDebug(LOG_AREA_CLIENT, "reconnecting...\n");
}

void CL_Disconnect_f()
{
    // Recorded first, since raising the error leaves this function; CL_EndConnection later logs
    // the reason.
    Com_SetDisconnectReason("user");
    Com_RaiseError(ERR_DROP, "Disconnected from server");
}

void CL_Changing_f()
{
    SCR_ShowLoadingScreen();
    // Stepping back to connected keeps the channel, so a reconnect that follows only sends "new"
    // over it.
    cls.state = CA_CONNECTED;
    Com_PrintAreaDebug(LOG_AREA_CLIENT, "\nChanging map...\n");
    cls.reconnecting = 1;
}

void CL_ForwardCmd_f()
{
    if (cls.state != CA_CONNECTED && cls.state != CA_ACTIVE) return;
    if (Cmd_ArgCount() < 2) return;
    CL_AddReliableCommand(Cmd_ArgLine());
}

void CL_Pause_f()
{
    // Pausing is for a local game with one player. In any other case the cvar is forced back to 0,
    // so a pause cannot carry over into a shared game.
    if ((Cvar_Lookup("maxclients") && Cvar_ValueOf("maxclients") > 1) || !LocalServerRuns()) {
        Cvar_SetString("paused", "0");
        return;
    }
    Cvar_SetString("paused", Cvar_ValueOf("paused") != 0 ? "0" : "1");
}

void CL_Setenv_f()
{
    int argc = Cmd_ArgCount();
    if (argc > 2) {
        std::string value;
        // Each word is followed by a space, the last one too, so "setenv A b c" stores "b c " with
        // a trailing space.
        for (int i = 2; i < argc; i++) value += std::string(Cmd_ArgAt(i)) + " ";
        std::string entry = std::string(Cmd_ArgAt(1)) + "=" + value;
        if (entry.size() > 999) entry.resize(999);
        // The joined text is split at the first equals sign, so an equals sign typed inside the
        // name moves the rest of it into the value.
        size_t eq = entry.find('=');
        setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
    } else if (argc == 2) {
        const char* value = getenv(Cmd_ArgAt(1));
        if (value)
            Com_PrintMessage("%s=%s\n", Cmd_ArgAt(1), value);
        else
            Com_PrintMessage("%s undefined\n", Cmd_ArgAt(1));
    }
}

void CL_Rcon_f()
{
    const char* password = Cvar_StringOf("rcon_password");
    if (!password[0]) {
        Com_PrintMessage("You must set 'rcon_password' before\nissuing an rcon command.\n");
        return;
    }
    std::string packet = "\xff\xff\xff\xffrcon ";
    packet += password;
    packet += ' ';
    for (int i = 1; i < Cmd_ArgCount(); i++) packet += std::string(Cmd_ArgAt(i)) + " ";
    // The terminator is sent as well, so a packet is at most 1024 bytes.
    if (packet.size() > 1023) packet.resize(1023);
    NET_EnableSockets(true);
    net_address_t to;
    // While connected the command goes to the current server, and rcon_address is not looked at.
    if (cls.state >= CA_CONNECTED) {
        to = cls.netchan.remote_address;
    } else {
        const char* address = Cvar_StringOf("rcon_address");
        if (!address[0]) {
            Com_PrintMessage("You must either be connected,\nor set the 'rcon_address' cvar\nto issue rcon commands\n");
            return;
        }
        if (!ServerAddress(address, &to)) {
            Com_PrintMessage("Bad server address\n");
            return;
        }
    }
    NET_SendPacket(NET_SIDE_CLIENT, static_cast<int>(packet.size()) + 1, packet.c_str(), to);
}

void CL_Time_f()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    Com_PrintMessage("The current time is: %02d:%02d:%02d\n", local.tm_hour, local.tm_min, local.tm_sec);
}

void CL_Userinfo_f()
{
    Com_PrintMessage("User info settings:\n");
    Com_PrintInfoString(Cvar_BuildInfo(CVAR_IN_USERINFO));
}
}  // namespace

char* CL_ConfigString(int index)
{
    static char empty[MAX_CS_CHARS];
    // The index is tested against the announced total and against the storage itself. A bad one
    // gets a shared scratch string, emptied on each such call, so text written there is lost. A
    // good pointer holds only until CL_EnsureParseEntities refills the table.
    if (index < 0 || index >= CL_ConfigTotal() ||
        static_cast<size_t>(index + 1) * MAX_CS_CHARS > cl.configstrings.size()) {
        empty[0] = 0;
        return empty;
    }
    return &cl.configstrings[static_cast<size_t>(index) * MAX_CS_CHARS];
}

// Only queues the text in the channel's message buffer. CL_ResetState empties that buffer, so a
// command queued before a reset is lost.
void CL_AddReliableCommand(const char* text)
{
    MSG_PutByte(&cls.netchan.message, clmsg_command);
    MSG_PutString(&cls.netchan.message, text);
}

void CL_ConnectShutdown()
{
    // CL_ReceivePackets reads this pointer without a test while connected, so it must not run
    // after this.
    cl_timeout = nullptr;
    CL_InputShutdown();
}

void CL_ConnectStartup()
{
    Cvar_FindOrCreate("cl_shownet", "0", 0);
    cl_timeout = Cvar_FindOrCreate("cl_timeout", "120", 0);
    Cvar_FindOrCreate("dvx_version", CL_VERSION_TEXT, CVAR_WRITE_PROTECTED);
    Cvar_FindOrCreate("dvx_latest_version", "", CVAR_SAVED);
    Cvar_FindOrCreate("net_compress", "0", CVAR_SAVED);
    Cvar_FindOrCreate("dv_extlimits_game", "0", 0);
    Cmd_AddCommand("connect", CL_Connect_f);
    Cmd_AddCommand("reconnect", CL_Reconnect_f);
    Cmd_AddCommand("disconnect", CL_Disconnect_f);
    Cmd_AddCommand("changing", CL_Changing_f);
    Cmd_AddCommand("cmd", CL_ForwardCmd_f);
    Cmd_AddCommand("userinfo", CL_Userinfo_f);
    Cmd_AddCommand("pause", CL_Pause_f);
    Cmd_AddCommand("setenv", CL_Setenv_f);
    Cmd_AddCommand("rcon", CL_Rcon_f);
    Cmd_AddCommand("time", CL_Time_f);
    CL_InputStartup();
    CL_PrecacheStartup();
    CL_ServerListStartup();
    CL_ModelsStartup();
    CL_InstallPeerPolicy();
    cls.protocol = PROTOCOL_LEGACY;
    cls.last_reliable_ack = -1;
    CL_ResetDownloadState();
    CL_EnsureParseEntities(nullptr);
    CL_ResetState();
}

void CL_ForwardCommand()
{
    const char* name = Cmd_ArgAt(0);
    // Before the level is active there is nobody to forward to, and words starting with + or - are
    // not passed on; both are reported as unknown.
    if (cls.state < CA_ACTIVE || name[0] == '-' || name[0] == '+') {
        Com_PrintMessage("Unknown command \"%s\"\n", name);
        return;
    }
    std::string text = name;
    if (Cmd_ArgCount() > 1) {
        text += ' ';
        text += Cmd_ArgLine();
    }
    CL_AddReliableCommand(text.c_str());
}

int CL_ConnectionState() { return cls.state; }

void CL_SendConnectPacket()
{
    net_address_t adr;
    if (!ServerAddress(cls.servername, &adr)) {
        Com_PrintMessage("Bad server address\n");
        cls.connect_time = 0;
        return;
    }
    // Kept in cls because the channel opened when the server answers must use the same number that
    // this packet announced.
    cls.pelport = static_cast<int>(Cvar_ValueOf("pelport"));
    // The connect line carries the whole userinfo, so earlier changes need no separate update.
    userinfo_modified = 0;
    CL_ResetDownloadState();
    const char* userinfo = Cvar_BuildInfo(CVAR_IN_USERINFO);
    Netchan_SendConnectionlessText(NET_SIDE_CLIENT, adr, "connect %i %i %i \"%s\"%s%s%s%s modstack=1 vote=1\n",
                                   PROTOCOL_LEGACY, cls.pelport, cls.challenge, userinfo ? userinfo : "", " fps",
                                   " snp", Cvar_ValueOf("net_compress") != 0 ? " cmp=1" : "",
                                   Cvar_ValueOf("dv_extlimits_game") != 0 ? " dvx=1" : "");
}

void CL_RetryConnect()
{
    // With a server running in this process, the connect line is sent at once, without asking for
    // a challenge first.
    if (cls.state == CA_DISCONNECTED && LocalServerRuns()) {
        cls.state = CA_CONNECTING;
        CopyName(cls.servername, sizeof cls.servername, "localhost");
        if (cls.attempts++ == 0) cls.first_attempt_time = Log_Seconds();
        CL_SendConnectPacket();
        return;
    }
    if (cls.state != CA_CONNECTING) return;
    // A request sent at 10000 is repeated from 13000 on.
    if (cls.realtime - cls.connect_time < kResendMs) return;
    net_address_t adr;
    if (!ServerAddress(cls.servername, &adr)) {
        Com_PrintMessage("Bad server address\n");
        cls.state = CA_DISCONNECTED;
        return;
    }
    cls.attempts++;
    cls.connect_time = static_cast<float>(cls.realtime);
    if (cls.attempts == 1) cls.first_attempt_time = Log_Seconds();
    if (cls.attempts == 1 && !cls.reconnecting)
        Com_PrintMessage("Connecting to %s...\n", cls.servername);
    else
        Com_PrintAreaDebug(LOG_AREA_CLIENT, "Connecting to %s... (attempt %d)\n", cls.servername, cls.attempts);
    Netchan_SendConnectionlessText(NET_SIDE_CLIENT, adr, "getchallenge\n");
    // The status request goes out once per connection attempt series. Its answer comes back as a
    // "print" packet, which CL_HandleOutOfBand matches by the address and time stored here.
    if (cls.attempts == 1 && adr.type != ADDR_LOOPBACK) {
        cls.version_armed = true;
        cls.version_time = cls.realtime;
        cls.version_address = adr;
        Netchan_SendConnectionlessText(NET_SIDE_CLIENT, adr, "status\n");
    }
}

void CL_HandleOutOfBand(net_address_t from)
{
    MSG_BeginReading(&net_message);
    // Skips the four marker bytes that CL_ReadPackets has already tested.
    MSG_GetLong(&net_message);
    const char* line = MSG_GetLine(&net_message);
    Cmd_SplitLine(line, false);
    const char* c = Cmd_ArgAt(0);
    Com_PrintAreaDebug(LOG_AREA_CLIENT, "%s: %s\n", NET_AddressToText(from), c);

    net_address_t server{};
    bool from_server = ServerAddress(cls.servername, &server) && NET_SameAddress(from, server);

    if (!std::strcmp(c, "client_connect")) {
        if (cls.state == CA_CONNECTED) {
            Com_PrintMessage("Dup connect received.  Ignored.\n");
            return;
        }
        // A stray or late acceptance must not open a channel, so both the state and the sender
        // have to fit.
        if (cls.state != CA_CONNECTING || !from_server) return;
        // The channel is opened before "new" is queued, as the command goes into that channel's
        // own buffer.
        Netchan_Open(NET_SIDE_CLIENT, &cls.netchan, from, cls.pelport);
        CL_AddReliableCommand("new");
        cls.state = CA_CONNECTED;
        cls.connected_time = Log_Seconds();
        // Time since the first attempt, rounded: 12.25 s to 12.5 s gives 250 ms. With no start
        // recorded it is 0.
        int ms = cls.first_attempt_time > 0
                     ? static_cast<int>(std::lround((cls.connected_time - cls.first_attempt_time) * 1000.0))
                     : 0;
        std::string server_q = Log_QuoteText(cls.servername);
        std::string address_q = Log_QuoteText(NET_AddressToText(from));
        Log_Event(LOG_AREA_CLIENT, cls.reconnecting ? LOG_LEVEL_DEBUG : LOG_LEVEL_INFO, "client.connect",
                  "server=%s address=%s loopback=%d attempts=%d ms=%d", server_q.c_str(), address_q.c_str(),
                  from.type == ADDR_LOOPBACK ? 1 : 0, cls.attempts, ms);
        cls.reconnecting = 0;
        // Back to zero, so the next connection counts its attempts from one and prints its first
        // message again.
        cls.attempts = 0;
        cls.first_attempt_time = 0;
        return;
    }
    if (!std::strcmp(c, "info")) {
        const char* text = MSG_GetString(&net_message);
        CL_AddInfoServer(from, text);
        Com_PrintMessage("%s\n", text);
        return;
    }
    if (!std::strcmp(c, "cmd")) {
        // The text goes straight into the console command buffer, so only a packet from the
        // loopback address may supply it.
        if (from.type != ADDR_LOOPBACK) {
            Com_PrintMessage("Command packet from remote host.  Ignored.\n");
            return;
        }
        std::string text = MSG_GetString(&net_message);
        text += '\n';
        Cbuf_AddText(text.c_str());
        return;
    }
    if (!std::strcmp(c, "print")) {
        const char* text = MSG_GetString(&net_message);
        // An info string, known by its leading backslash, from the expected address within 8000 ms
        // is taken as the status answer and not printed. Anything else is printed as usual, and a
        // late packet ends the wait.
        if (cls.version_armed) {
            if (cls.realtime - cls.version_time > kVersionCheckMs) {
                cls.version_armed = false;
            } else if (NET_SameAddress(from, cls.version_address) && text[0] == '\\') {
                // Disarmed before the call, because ApplyVersionGate may raise an error and not
                // return.
                cls.version_armed = false;
                ApplyVersionGate(text);
                return;
            }
        }
        Com_PrintMessage("%s", text);
        return;
    }
    if (!std::strcmp(c, "ping")) {
        Netchan_SendConnectionlessText(NET_SIDE_CLIENT, from, "ack");
        return;
    }
    if (!std::strcmp(c, "challenge")) {
        // Only the server being connected to, only while connecting: anyone else could steer
        // the connect line.
        if (cls.state != CA_CONNECTING || !from_server) return;
        // The state stays at connecting until "client_connect" arrives, so if this exchange is
        // lost CL_RetryConnect asks for a new challenge.
        cls.challenge = std::atoi(Cmd_ArgAt(1));
        CL_SendConnectPacket();
        return;
    }
    if (!std::strcmp(c, "echo")) {
        // Not answered: it would make the client reflect any text to any address.
        return;
    }
    Com_PrintMessage("Unknown command.\n");
}

void CL_ReadPackets()
{
    net_address_t from;
    while (NET_GetPacket(NET_SIDE_CLIENT, &from, &net_message)) {
        // Four bytes of 0xFF read as -1 in either byte order, so the test needs no conversion. It
        // comes first because these packets belong to no channel.
        if (net_message.cursize >= 4 && *reinterpret_cast<const int32_t*>(net_message.data) == -1) {
            CL_HandleOutOfBand(from);
            continue;
        }
        // Tried ahead of the state test, so such replies are also taken while disconnected.
        if (CL_HandleStatusReply(from)) continue;
        if (cls.state == CA_DISCONNECTED || cls.state == CA_CONNECTING) continue;
        if (net_message.cursize < 8) {
            Com_PrintMessage("%s: Runt packet\n", NET_AddressToText(from));
            continue;
        }
        if (!NET_SameAddress(from, cls.netchan.remote_address)) {
            Com_PrintAreaDebug(LOG_AREA_CLIENT, "%s:sequenced packet without connection\n",
                               NET_AddressToText(from));
            continue;
        }
        if (!Netchan_Receive(&cls.netchan, &net_message)) continue;
        CL_ProcessPacket(&net_message);
        if (cls.state < CA_CONNECTED) break;   // the packet ended the connection
    }
}

void CL_ReceivePackets()
{
    CL_PollMasterQuery();
    CL_ReadPackets();
    if (cls.state >= CA_CONNECTED &&
        NET_Milliseconds() - cls.netchan.last_received > static_cast<int>(cl_timeout->value * 1000)) {
        // The limit must be exceeded on six calls in a row. After a long stall the waiting packets
        // are read first and clear the count, so one hitch does not end a live connection. The
        // default of 120 means 120000 ms without a packet.
        if (++cls.timeout_count > 5) {
            Com_PrintMessage("\nServer connection timed out.\n");
            CL_EndConnection();
        }
    } else {
        cls.timeout_count = 0;
    }
}

void CL_EndConnection()
{
    cls.version_armed = false;
    // Makes repeated calls harmless, which CL_Connect_f relies on. The server name is kept
    // throughout, so a later reconnect knows where to go.
    if (cls.state == CA_DISCONNECTED || cls.state == CA_UNINITIALIZED) return;
    M_CloseAll();
    CL_StopRecording();

    const char* recorded = Com_DisconnectReason();
    std::string reason = recorded ? recorded : (cls.reconnecting ? "reconnect" : "other");
    int level = reason == "reconnect" ? LOG_LEVEL_DEBUG : LOG_LEVEL_INFO;
    if (Log_Passes(LOG_AREA_CLIENT, level)) {
        std::string server_q = cls.servername[0] ? Log_QuoteText(cls.servername) : "-";
        // The map name has to be read before CL_ResetState below wipes the configstrings.
        const char* map = CL_ConfigString(CS_SECTIONS_START + 1);
        std::string map_q = map[0] ? Log_QuoteText(map) : "-";
        double seconds = cls.connected_time > 0 ? Log_Seconds() - cls.connected_time : 0.0;
        std::string msg;
        if (reason == "error" || reason == "server") msg = std::string(" msg=") + Log_QuoteText(Com_LastError());
        Log_Event(LOG_AREA_CLIENT, level, "client.disconnect", "reason=%s server=%s map=%s seconds=%.1f demo=%d%s",
                  reason.c_str(), server_q.c_str(), map_q.c_str(), seconds, 0, msg.c_str());
    }
    // Cleared once used, so the next disconnect does not log this one's reason.
    Com_SetDisconnectReason(nullptr);
    cls.connected_time = 0;
    cls.attempts = 0;
    cls.connect_time = 0;

    // Needs the channel as it still stands, so it comes before the resets. The message is sent
    // three times in case packets are lost; a client that was only connecting has no channel and
    // sends nothing.
    if (cls.state >= CA_CONNECTED) {
        byte final[32];
        szbuf_t sb;
        SZ_Init(&sb, final, sizeof final);
        MSG_PutByte(&sb, clmsg_command);
        MSG_PutString(&sb, "disconnect");
        for (int i = 0; i < 3; i++) Netchan_Send(&cls.netchan, sb.cursize, sb.data);
    }

    CIN_Stop();
    CL_ResetState();
    if (const ragdoll_plugin_api_t* plugin = Com_RagdollPlugin())
        if (plugin->OnClientDisconnected) plugin->OnClientDisconnected();
    cls.ragdoll_tuning[0] = 0;
    // A local server that still runs keeps its mod stack.
    if (!LocalServerRuns()) FS_SetServerModStack(nullptr);
    Netchan_DisableDVX(&cls.netchan);
    CL_ResetDownloadState();
    CL_ClearSeenModels();
    cls.state = CA_DISCONNECTED;
}

void CL_DropConnection()
{
    if (cls.state == CA_UNINITIALIZED || cls.state == CA_DISCONNECTED) return;
    // Read before CL_EndConnection, which clears the recorded reason.
    const char* reason = Com_DisconnectReason();
    bool map_differs = false;
    if (reason && std::strcmp(reason, "error") == 0) {
        const char* error = Com_LastError();
        // The case is recognised by the wording of the error, so this text must stay in step with
        // the message raised for it.
        map_differs = std::strstr(error, "Local map version differs from server") != nullptr;
        CL_SetAsideRefusedDownloads(error, map_differs ? CL_MismatchedMap() : "");
    }
    // Needs the cvar on, a map or file that differed, a server name to return to, and no earlier
    // try. It is worked out before the connection ends, while that state is still in place.
    const bool redownload = Cvar_ValueOf("cl_redownload") != 0 && (CL_MismatchedMap()[0] || cls.differs_seen) &&
                            !cls.redownload_tried && cls.servername[0];
    if (map_differs && !redownload) CL_ExplainMismatchedMap(CL_MismatchedMap());
    CL_EndConnection();
    SCR_HideLoadingScreen();
    cls.differs_seen = 0;
    if (redownload) {
        // Set before the command is queued, so a second mismatch ends in a plain disconnect and
        // not in a loop; CL_Connect_f clears it.
        cls.redownload_tried = 1;
        Cbuf_AddTextFrom("redownload\n", cmd_origin_t::local);   // the client's own decision, not the server's
    }
}

// Puts the transfer and pacing values back to their defaults. It runs before a connect line goes
// out and again when a connection ends, so one server's rates do not carry over to the next.
void CL_ResetDownloadState()
{
    cls.download_cap = 250;
    cls.last_chunk_early = 0;
    cls.cpacket_notice_armed = 1;
    cls.server_rate = 0;
    cls.update_rate = 10;
    cls.round_nearest = 0;
    cls.last_update_sent = 0;
    cls.frame_ms = 100;
    CL_ResetDownloads();
}

void CL_ResetState()
{
    cl.frame = {};
    for (auto& f : cl.frames) f = {};
    cl.suppress_count = 0;

    cl.sound_ready = false;
    cl.layout[0] = 0;
    std::memset(cl.inventory, 0, sizeof cl.inventory);
    CL_ResetSceneEffects();
    CL_ClearBeamCaches();
    CL_ResetFlashlights();   // slots and spots of the old frame numbers
    cl.playernum = 0;
    cl_time = 0;
    cl.frame_ms_seen = 0;
    V_ClearLevel();
    // Falls back to the classic limits, so limits agreed with a server have to be applied again
    // after a reset.
    CL_EnsureParseEntities(nullptr);
    SZ_Clear(&cls.netchan.message);
}

// Sizes the pools to the given limits, or to the classic ones when caps is null. The pools are
// refilled with empty entries even at an unchanged size, so pointers and content taken from them
// earlier are gone after this call.
void CL_EnsureParseEntities(const server_caps_t* caps)
{
    server_caps_t limits;
    if (caps) {
        limits = *caps;
        cl.has_caps = true;
    } else {
        MSG_ClassicServerCaps(&limits);
        MSG_ComputeConfigLayout(&limits);
        cl.has_caps = false;
    }
    cl.caps = limits;
    try {
        cl.configstrings.assign(static_cast<size_t>(limits.cs_total) * MAX_CS_CHARS, 0);
        cl.entities.assign(static_cast<size_t>(limits.max_entities), cl_entity_t{});
        cl.lightsources.assign(static_cast<size_t>(limits.max_lightsources), cl_lightsource_t{});
        cl.flares.assign(static_cast<size_t>(limits.max_flares), cl_lightflare_t{});
    } catch (const std::bad_alloc&) {
        Com_RaiseError(ERR_FATAL, "CL_AllocStatePools: out of memory");
    }
    cl.num_lightsources = 0;
    cl.num_flares = 0;
    CL_AnimResize(caps ? limits.max_entities : 2048);

    // Room for two full sets of entities, raised to a floor and then rounded up to a power of two
    // so that an index wraps with a mask: 3000 entities want 6000, which gives 8192 and mask 8191.
    // Growth stops at kParseRingMax even if more is wanted.
    int want = limits.max_entities * 2;
    int floor = Cvar_ValueOf("dv_extlimits_world") != 0 ? 32768 : 2048;
    if (want < floor) want = floor;
    int size = 1;
    while (size < want && size < kParseRingMax) size <<= 1;
    // Unlike the pools above, the ring keeps its content when the size is unchanged.
    if (static_cast<int>(cl_parse_entities.ring.size()) != size) {
        try {
            cl_parse_entities.ring.assign(static_cast<size_t>(size), ent_state_t{});
        } catch (const std::bad_alloc&) {
            Com_RaiseError(ERR_FATAL, "CL_EnsureParseEntities: out of memory (%i)", size);
        }
        cl_parse_entities.mask = size - 1;
    }
}

