// Operator commands: selecting a player, kick and kickban, the status table, serverinfo and
// userinfo dumps, master servers, console chat to all or to one player, server-side demos and
// moving every player to another server. Run from rcon, their output follows the rcon redirect to the sender.
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/msg.h"
#include "server/server.h"
#include "server/sv_local.h"

namespace {

// The port for a master address typed without one, kept in host order; SetMaster_f converts it
// with htons before storing it.
constexpr int MASTER_PORT = 27900;
constexpr int SIGNON_BYTES = 32768;
constexpr int PRINT_CHAT_LEVEL = 3;

// A null com_dedicated counts as not dedicated, so the test is safe to make before the variable
// exists.
bool Dedicated() { return com_dedicated && com_dedicated->value != 0; }

bool Running() { return svs.initialised != 0; }

// The player the first argument names: a slot number when it starts with a digit, else an
// exact name. Null (with the reason printed) when there is none.
sv_client_t* NamedPlayer()
{
    // This one case returns null without printing, so callers check the argument count first and
    // print their own usage line.
    if (Cmd_ArgCount() < 2) return nullptr;
    const char* word = Cmd_ArgAt(1);
    // The first character alone decides: "12abc" selects slot 12, and a player whose name begins
    // with a digit can be reached by slot number only.
    if (word[0] >= '0' && word[0] <= '9') {
        int slot = std::atoi(word);
        if (slot < 0 || slot >= SV_MaxClients()) {
            Com_PrintMessage("Bad client slot: %i\n", slot);
            return nullptr;
        }
        sv_client_t* cl = &svs.clients[slot];
        // Only a free slot is refused. A client still connecting or already a zombie is returned,
        // so callers that need a spawned player must test the state themselves, as Tell_f does.
        if (cl->state == SVCL_FREE) {
            Com_PrintMessage("Clinet %i is not active\n", slot);
            return nullptr;
        }
        return cl;
    }
    // The comparison is case-sensitive, and where two players share a name the lowest slot wins.
    for (int i = 0; i < SV_MaxClients(); i++) {
        sv_client_t& cl = svs.clients[i];
        if (cl.state == SVCL_FREE || std::strcmp(cl.name, word) != 0) continue;
        return &cl;
    }
    Com_PrintMessage("Userid %s is not on the server\n", word);
    return nullptr;
}

void Kick_f()
{
    if (!Running()) {
        Com_PrintMessage("No server running.\n");
        return;
    }
    if (Cmd_ArgCount() != 2) {
        Com_PrintMessage("Usage: kick <userid>\n");
        return;
    }
    sv_client_t* cl = NamedPlayer();
    if (!cl) return;
    // Both messages go out before the removal, while the player still holds the slot and its name.
    PF_PrintToAll(PRINT_HIGH, "%s was kicked\n", cl->name);
    SV_ClientPrint(cl, PRINT_HIGH, "You were kicked from the game\n");
    SV_RemoveClient(cl);
    // Restarts the count that the status table shows as lastmsg for this slot.
    cl->last_message = svs.real_time;
}

void KickBan_f()
{
    if (!Running()) {
        Com_PrintMessage("No server running.\n");
        return;
    }
    if (Cmd_ArgCount() != 2) {
        Com_PrintMessage("Usage: kickban <userid>\n");
        return;
    }
    sv_client_t* cl = NamedPlayer();
    if (!cl) return;
    const char* ip = Info_Lookup(cl->userinfo, "ip");
    if (!ip || !ip[0]) {
        Com_PrintMessage("Unkown ip for %s, kicking instead\n", cl->name);
        // Kick_f reads the same command arguments, so it finds the same player again; nothing has
        // been sent or removed yet, and no ban is queued.
        Kick_f();
        return;
    }
    // The address goes into command text: take only its host part and only address characters.
    char address[32];
    int n = 0;
    for (const char* c = ip; *c && *c != ':' && n < static_cast<int>(sizeof address) - 1; c++)
        if ((*c >= '0' && *c <= '9') || *c == '.') address[n++] = *c;
    address[n] = 0;
    PF_PrintToAll(PRINT_HIGH, "%s was kicked, and banned from returning\n", cl->name);
    SV_ClientPrint(cl, PRINT_HIGH, "You were kicked from the game\n");
    SV_RemoveClient(cl);
    char command[64];
    // At most 9 characters of prefix, 31 of address and a newline, 41 in all, so the 64-byte
    // buffer never cuts the command short.
    Com_sprintf(command, sizeof command, "sv addip %s\n", address);
    // The two commands are queued in this order so that the list is written with the new address
    // in it.
    Cbuf_AddText(command);
    Cbuf_AddText("sv writeip\n");
    cl->last_message = svs.real_time;
}

// Text padded with blanks to a width (a longer text keeps its length), then one blank.
void Column(char* line, int size, const char* text, int width)
{
    // Appends at the current end, so the line must already be a terminated string shorter than
    // size; Status_f starts with an empty one for this reason.
    int used = static_cast<int>(std::strlen(line));
    std::snprintf(line + used, static_cast<size_t>(size - used), "%-*s ", width, text);
}

void Status_f()
{
    // Tests the client array itself because the loop below indexes it.
    if (!svs.clients) {
        Com_PrintMessage("No server running.\n");
        return;
    }
    Com_PrintMessage("map              : %s\n", sv.name);
    char header[128] = "";
    static const struct {
        const char* title;
        int width;
    } columns[] = {{"num", 3}, {"score", 5}, {"ping", 4}, {"name", 15}, {"lastmsg", 7}, {"address", 21}, {"pelport", 5}};
    for (const auto& c : columns) Column(header, sizeof header, c.title, c.width);
    Com_PrintMessage("%sver\n", header);
    Com_PrintMessage("--- ----- ---- --------------- ------- --------------------- ----- ----\n");
    for (int i = 0; i < SV_MaxClients(); i++) {
        const sv_client_t& cl = svs.clients[i];
        if (cl.state == SVCL_FREE) continue;
        char line[256];
        // A client without an entity or a game record shows a score of 0.
        int frags = cl.entity && cl.entity->client_record ? cl.entity->client_record->ps.stats[STAT_FRAGS] : 0;
        // The cast reads the low 16 bits as a signed number, so a stored 65535 prints as -1.
        int used = std::snprintf(line, sizeof line, "%3i %5i ", i, static_cast<int16_t>(frags));
        // The state words take the place of the ping and have its width, four characters and a
        // blank, so the later columns stay aligned. For the same reason a ping is capped at 9999.
        if (cl.state == SVCL_CONNECTED)
            used += std::snprintf(line + used, sizeof line - used, "CNCT ");
        else if (cl.state == SVCL_ZOMBIE)
            used += std::snprintf(line + used, sizeof line - used, "ZMBI ");
        else
            used += std::snprintf(line + used, sizeof line - used, "%4i ", cl.ping < 9999 ? cl.ping : 9999);
        used += std::snprintf(line + used, sizeof line - used, "%-16s", cl.name);
        used += std::snprintf(line + used, sizeof line - used, "%7i ", svs.real_time - cl.last_message);
        used += std::snprintf(line + used, sizeof line - used, "%-22s", NET_AddressToText(cl.channel.remote_address));
        used += std::snprintf(line + used, sizeof line - used, "%5i ", cl.channel.pelport);
        // The version is held in hundredths: 342 prints as 3.42.
        std::snprintf(line + used, sizeof line - used, "%1.2f\n", cl.version / 100.0);
        // The row holds a player's name, so it is passed as an argument; as the format string, a
        // '%' in the name would be interpreted.
        Com_PrintMessage("%s", line);
    }
    Com_PrintMessage("\n");
}

void Serverinfo_f()
{
    Com_PrintMessage("Server info settings:\n");
    Com_PrintInfoString(Cvar_BuildInfo(CVAR_IN_SERVERINFO));
}

void DumpUser_f()
{
    if (Cmd_ArgCount() != 2) {
        Com_PrintMessage("Usage: info <userid>\n");
        return;
    }
    sv_client_t* cl = NamedPlayer();
    if (!cl) return;
    Com_PrintMessage("userinfo\n");
    // A line of dashes alone would be taken for a debug rule and hidden from the console.
    Com_WriteOutput(LOG_AREA_CORE, LOG_LEVEL_INFO, 0, "--------\n");
    Com_PrintInfoString(cl->userinfo);
}

void SetMaster_f()
{
    if (!Dedicated()) {
        Com_PrintMessage("Only dedicated servers use masters.\n");
        return;
    }
    // Happens before any address is read, so the command makes the server public even when no
    // address is given or all are bad.
    Cvar_SetString("public", "1");
    // Slot 0 is neither cleared here nor filled below; the command replaces only the entries from
    // 1 up.
    for (int i = 1; i < SV_MAX_MASTERS; i++) sv_masters[i] = net_address_t{};
    int slot = 1;
    for (int i = 1; i < Cmd_ArgCount() && slot < SV_MAX_MASTERS; i++) {
        net_address_t address{};
        if (!NET_ParseAddress(Cmd_ArgAt(i), &address)) {
            Com_PrintMessage("Bad address: %s\n", Cmd_ArgAt(i));
            // A bad address uses up no slot; the next good one takes it.
            continue;
        }
        if (address.port == 0) address.port = htons(MASTER_PORT);
        sv_masters[slot++] = address;
        Com_PrintMessage("Master server at %s\n", NET_AddressToText(address));
        Com_PrintMessage("Sending a ping.\n");
        Netchan_SendConnectionlessText(NET_SIDE_SERVER, address, "ping");
    }
    // Puts the last heartbeat far in the past, so the time elapsed since then is large even on a
    // server that has just started.
    svs.last_heartbeat = -9999999;
}

void Say_f()
{
    if (Cmd_ArgCount() < 2) return;
    char line[1024];
    Com_sprintf(line, sizeof line, "%s", Cmd_ArgLine());
    char* start = line;
    if (start[0] == '"') {
        start++;
        // Removes the closing quote by cutting the last character, so "hello" in quotes becomes
        // hello. A lone quote leaves an empty text, and the length test then prevents a write
        // before its start.
        size_t n = std::strlen(start);
        if (n) start[n - 1] = 0;
    }
    char text[1024];
    Com_sprintf(text, sizeof text, "console: %s", start);
    for (int i = 0; i < SV_MaxClients(); i++) {
        sv_client_t& cl = svs.clients[i];
        if (cl.state == SVCL_SPAWNED) SV_ClientPrint(&cl, PRINT_CHAT_LEVEL, "%s\n", text);
    }
}

// Console chat to one player: "tell <userid> <text>", the text as "say" sends it.
void Tell_f()
{
    if (Cmd_ArgCount() < 3) {
        Com_PrintMessage("Usage: tell <userid> <message>\n");
        return;
    }
    sv_client_t* cl = svs.clients ? NamedPlayer() : nullptr;
    if (!cl) return;
    // No blank after the colon, because the loop puts one before each word: "tell 3 hello there"
    // gives "console: hello there". Text past the buffer is cut off.
    char text[1024] = "console:";
    for (int i = 2; i < Cmd_ArgCount(); i++) {
        size_t used = std::strlen(text);
        std::snprintf(text + used, sizeof text - used, " %s", Cmd_ArgAt(i));
    }
    if (cl->state == SVCL_SPAWNED) SV_ClientPrint(cl, PRINT_CHAT_LEVEL, "%s\n", text);
}

void ServerRecord_f()
{
    if (Cmd_ArgCount() != 2) {
        Com_PrintMessage("serverrecord <demoname>\n");
        return;
    }
    // The open file doubles as the recording flag; ServerStop_f clears it.
    if (svs.demo_file) {
        Com_PrintMessage("Already recording.\n");
        return;
    }
    if (sv.state != SS_GAME) {
        Com_PrintMessage("You must be in a level to record.\n");
        return;
    }
    const char* name = Cmd_ArgAt(1);
    // The name builds a path: no way out of the demos folder.
    if (!SV_ValidName(name) || std::strchr(name, '\\') || std::strchr(name, ':')) {
        Com_PrintMessage("Invalid demo name \"%s\".\n", name);
        return;
    }
    char path[MAX_OSPATH];
    Com_sprintf(path, sizeof path, "%s/demos/%s.dm2", FS_GameDirName(), name);
    Com_PrintMessage("recording to %s.\n", path);
    // Must come before fopen, which creates a file but not its folders. Mode "wb" empties an
    // existing demo of the same name.
    FS_MakeDirs(path);
    svs.demo_file = std::fopen(path, "wb");
    if (!svs.demo_file) {
        Com_PrintMessage("ERROR: couldn't open.\n");
        return;
    }
    SV_ResetDemoMulticast();

    // Static, so the 32 KB stay off the stack; each recording starts it afresh through SZ_Init.
    static byte storage[SIGNON_BYTES];
    szbuf_t msg;
    SZ_Init(&msg, storage, sizeof storage, sv.extended ? PROTOCOL_DVX : PROTOCOL_LEGACY);
    for (int i = 0; i < sv.limits.cs_total; i++) {
        const char* text = SV_Configstring(i);
        // Empty strings are left out, so each entry carries its index for the reader to place it.
        if (!text || !text[0]) continue;
        MSG_PutByte(&msg, svc_configstring);
        MSG_PutShort(&msg, i);
        MSG_PutString(&msg, text);
    }
    Com_PrintDebug("signon message length: %i\n", msg.cursize);
    // The block is stored as a four-byte little-endian length followed by its data; a length of
    // 1000 is written as E8 03 00 00.
    byte length[4];
    LE_WriteU32(length, static_cast<uint32_t>(msg.cursize));
    std::fwrite(length, 1, sizeof length, svs.demo_file);
    std::fwrite(msg.data, 1, static_cast<size_t>(msg.cursize), svs.demo_file);
}

void ServerStop_f()
{
    if (!svs.demo_file) {
        Com_PrintMessage("Not doing a serverrecord.\n");
        return;
    }
    std::fclose(svs.demo_file);
    // Allows a new recording to start and keeps a second stop from closing the file twice.
    svs.demo_file = nullptr;
    Com_PrintMessage("Recording completed.\n");
}

// A host with an optional ":port": letters, digits, '.' and '-', no empty or dotted edges.
bool ValidHostPort(const char* text)
{
    size_t length = std::strlen(text);
    // With at most 60 characters, the "connect" line built in MoveAll_f is at most 69 long and
    // fits its 128-byte buffer.
    if (length < 1 || length > 60) return false;
    const char* colon = std::strchr(text, ':');
    if (colon && std::strchr(colon + 1, ':')) return false;
    size_t host = colon ? static_cast<size_t>(colon - text) : length;
    if (host == 0 || host > 63) return false;
    // The text ends up in a command run by clients, so blanks, quotes, semicolons and line breaks
    // must not pass.
    for (size_t i = 0; i < length; i++) {
        char c = text[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '-' || c == ':';
        if (!ok) return false;
    }
    if (text[0] == '.' || text[0] == '-' || text[host - 1] == '.' || text[host - 1] == '-') return false;
    for (size_t i = 1; i < host; i++)
        if (text[i] == '.' && text[i - 1] == '.') return false;
    return true;
}

void MoveAll_f()
{
    if (Cmd_ArgCount() != 2) {
        Com_PrintMessage("Usage: moveall <address:port>\n");
        return;
    }
    const char* target = Cmd_ArgAt(1);
    net_address_t address{};
    // The text check runs first, so the parser sees only well-formed names; after a failure the
    // address stays zeroed.
    bool parsed = ValidHostPort(target) && NET_ParseAddress(target, &address);
    // The all-ones address is a broadcast whatever kind the parser gave it.
    bool all_ones = address.ip[0] == 255 && address.ip[1] == 255 && address.ip[2] == 255 && address.ip[3] == 255;
    if (!parsed || address.type == ADDR_BROADCAST || address.type == ADDR_BROADCAST_IPX || all_ones) {
        Com_PrintMessage("Bad server address.\n");
        return;
    }
    if (!svs.clients) return;
    char text[128];
    Com_sprintf(text, sizeof text, "connect %s\n", target);
    for (int i = SV_MaxClients() - 1; i >= 0; i--) {
        sv_client_t& cl = svs.clients[i];
        if (cl.state != SVCL_CONNECTED && cl.state != SVCL_SPAWNED) continue;
        // Sends the target as typed, not the address parsed here, so a host name is resolved by
        // each client.
        SV_ReliableText(&cl, text);
    }
}

struct command_row_t {
    const char* name;
    cmd_handler_fn handler;
};

const command_row_t operator_commands[] = {
    {"kick", Kick_f},           {"kickban", KickBan_f},       {"status", Status_f},
    {"serverinfo", Serverinfo_f}, {"dumpuser", DumpUser_f},   {"setmaster", SetMaster_f},
    {"serverrecord", ServerRecord_f}, {"serverstop", ServerStop_f}, {"moveall", MoveAll_f},
    {"tell", Tell_f},
};

}  // namespace

void SV_AddOperatorCommands()
{
    // A new command needs only a row in the table. The dedicated test below is made once, at
    // registration, so com_dedicated must have its value by then.
    for (const auto& row : operator_commands) Cmd_AddCommand(row.name, row.handler);
    // A listen server's "say" is the local player's chat.
    if (Dedicated()) Cmd_AddCommand("say", Say_f);
}
