// Client messages: the records a connected client sends (moves, userinfo, string commands),
// the running of movement commands through the game, and the client command table with the
// sign-on chain (new, configstrings, baselines, begin) and the small connection commands.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/pmove.h"
#include "server/sv_local.h"

// Reads what a connected client sends and acts on it. SV_ReadClientMessage makes its client
// current in sv_client and walks the records: moves go through ReadMove to the game, and strings
// go to SV_ExecuteClientCommand, which tries the command table, then the vote hook, then the game.
// Handlers take no arguments but read sv_client and the split command words, so both must be set
// first. In a game level, sign-on is a chain of replies that each end with a command for the
// client to run, and the spawn count travels along so that answers meant for an earlier level are
// refused.
sv_client_t* sv_client;
sv_activate_fn sv_activate_hook;
sv_local_client_t sv_local_screen;

// Keeps a copy of the whole record and also spreads its members over the separate hooks, so a
// change of local client has to come through here to keep them in step.
void SV_SetLocalClient(const sv_local_client_t& local)
{
    sv_local_screen = local;
    sv_activate_hook = local.activate;
    sv_local_client_active = local.in_game;
    sv_demo_seek_hook = local.demo_seek;
}
// Takes vote words before the game sees them. A null hook is allowed and lets those words pass on
// to the game.
sv_vote_command_fn sv_vote_command_hook = SV_VoteClientCommand;

namespace {

constexpr int COMMANDS_PER_MESSAGE = 7;   // string commands run from one message
constexpr int LOST_MOVES_LIMIT = 20;      // past this many lost packets no old move is replayed
constexpr int SIGNON_BUDGET_LEGACY = 700; // reliable bytes a sign-on reply fills at most
constexpr int SIGNON_BUDGET_DVX = 32768;
constexpr int PRIVATE_COMMAND = 0x7F;     // first byte of the engines' private commands

int SignonBudget(const sv_client_t* cl) { return cl->protocol == PROTOCOL_DVX ? SIGNON_BUDGET_DVX : SIGNON_BUDGET_LEGACY; }

const char* UpgradeLocation() { return Cvar_StringOf("sv_dvx_url"); }

// The text becomes a command line on the client's console. The sign-on handlers use this to make
// the client ask for the next part.
void Stuff(szbuf_t* out, const char* text)
{
    MSG_PutByte(out, svc_stufftext);
    MSG_PutString(out, text);
}

// The attribute has the compiler treat the second parameter as a printf format. A format with one
// number simply leaves b unused.
void StuffFormat(szbuf_t* out, const char* format, int a, int b = 0) __attribute__((format(printf, 2, 0)));
void StuffFormat(szbuf_t* out, const char* format, int a, int b)
{
    char text[64];
    std::snprintf(text, sizeof text, format, a, b);
    Stuff(out, text);
}

// A sign-on reply stops adding records once it and what it shares fill the budget.
bool WithinBudget(const sv_client_t* cl, const sv_reply_t& reply)
{
    // Tested before each record, not after, so the last record may carry the reply past the budget
    // by its own length.
    return reply.shared + reply.msg.cursize < SignonBudget(cl);
}

// The sign-on arguments are numbers from the peer: a negative or huge start restarts or ends
// the walk instead of indexing outside the tables.
int StartIndex(int arg, int limit)
{
    // A missing argument counts as 0. The value stays a long until it has been compared with the
    // limit, so the narrowing cast cannot wrap: with a limit of 1000, "-5" gives 0 and "70000"
    // gives 1000, which ends the walk at once.
    const char* text = Cmd_ArgAt(arg);
    long value = text[0] ? std::strtol(text, nullptr, 10) : 0;
    if (value < 0) return 0;
    return value > limit ? limit : static_cast<int>(value);
}

// True means the caller must stop. If the level is at spawn count 12 and the client answers with
// 11, SV_New_f runs in place of the handler and starts the sign-on over with the current count.
bool StaleLevel(const char* what)
{
    if (std::atoi(Cmd_ArgAt(1)) == svs.spawn_count) return false;
    Com_PrintMessage("%s from different level\n", what);
    SV_New_f();
    return true;
}

// Gives the client an empty datagram buffer sized for the protocol and switches the channel to
// match. Buffer, cl->protocol and channel mode must change together. Whatever was gathered in the
// old datagram is dropped.
void ReplaceDatagram(sv_client_t* cl, int protocol)
{
    int size = protocol == PROTOCOL_DVX ? sv.limits.max_message_size : MAX_PACKETLEN;
    byte* storage = static_cast<byte*>(std::calloc(static_cast<size_t>(size), 1));
    // The new buffer is obtained before the old one is freed, so datagram_buf is not left pointing
    // at released memory when the allocation fails.
    if (!storage) Com_RaiseError(ERR_FATAL, "SV_New_f: out of memory");
    std::free(cl->datagram_buf);
    cl->datagram_buf = storage;
    SZ_Init(&cl->datagram, storage, size, protocol);
    cl->datagram_count = 0;
    cl->datagram.allowoverflow = 1;
    cl->protocol = protocol;
    if (protocol == PROTOCOL_DVX) Netchan_EnableDVX(&cl->channel, size);
    else Netchan_DisableDVX(&cl->channel);
}

// Accepts a private command and ignores it. Without a table row, such a word would fall through to
// the vote hook and the game.
void SV_Nop_f() {}

// Sends the non-empty strings from the requested index until the budget is full, then has the
// client ask again from where the walk stopped. No progress is kept on the server: the index
// travels in the stuffed command.
void SV_Configstrings_f()
{
    sv_client_t* cl = sv_client;
    Com_PrintAreaDebug(LOG_AREA_SERVER, "Configstrings() from %s\n", cl->name);
    if (cl->state != SVCL_CONNECTED) {
        Com_PrintMessage("configstrings not valid -- already spawned\n");
        return;
    }
    if (StaleLevel("SV_Configstrings_f")) return;

    // The local client shares our process and reads the table in place; see svc_configstring_pointer.
    if (cl->channel.remote_address.type == ADDR_LOOPBACK && Cvar_ValueOf("deathmatch") == 0 && Cvar_ValueOf("dedicated") == 0 &&
        cl->protocol == PROTOCOL_LEGACY && sv_configstring_pointer) {
        // The pointer stands for the whole table, so the client goes straight on to baselines.
        sv_reply_t reply(cl);
        MSG_PutByte(&reply.msg, svc_configstring_pointer);
        MSG_PutLong(&reply.msg, sv_configstring_pointer());
        StuffFormat(&reply.msg, "cmd baselines %i 0\n", svs.spawn_count);
        SV_SendReply(cl, &reply);
        return;
    }

    int total = sv.limits.cs_total;
    int images = sv.limits.cs_images;
    int images_end = images + sv.limits.max_images;
    int index = StartIndex(2, total);
    sv_reply_t reply(cl);
    szbuf_t& out = reply.msg;
    while (WithinBudget(cl, reply) && index < total) {
        // While offers exist, the image range carries the offered names in place of the real
        // strings. SV_Begin_f sends the real ones later.
        if (sv.offer_count > 0 && index >= images && index < images_end) {
            int position = index - images;
            // Past the last offer the rest of the image range is skipped in one jump. With images
            // at 100, 50 slots and 3 offers, indexes 100 to 102 are sent and 103 jumps to 150. The
            // continue is needed so that the string at 150 is still looked at.
            if (position >= sv.offer_count) {
                index = images_end;
                continue;
            }
            MSG_PutByte(&out, svc_configstring);
            MSG_PutShort(&out, index);
            MSG_PutString(&out, sv.offers + static_cast<size_t>(position) * MAX_CS_CHARS);
        } else if (const char* cs = SV_Configstring(index); cs && cs[0]) {
            MSG_PutByte(&out, svc_configstring);
            MSG_PutShort(&out, index);
            MSG_PutString(&out, cs);
        }
        index++;
    }
    // Only a finished walk moves on to baselines; otherwise the same command returns with the next
    // unsent index.
    if (index >= total) StuffFormat(&out, "cmd baselines %i 0\n", svs.spawn_count);
    else StuffFormat(&out, "cmd configstrings %i %i\n", svs.spawn_count, index);
    SV_SendReply(cl, &reply);
}

// Works like the configstrings walk, one entity number at a time, and ends by stuffing precache
// instead of another cmd line.
void SV_Baselines_f()
{
    sv_client_t* cl = sv_client;
    Com_PrintAreaDebug(LOG_AREA_SERVER, "Baselines() from %s\n", cl->name);
    if (cl->state != SVCL_CONNECTED) {
        Com_PrintMessage("baselines not valid -- already spawned\n");
        return;
    }
    if (StaleLevel("SV_Baselines_f")) return;

    sv_reply_t reply(cl);
    szbuf_t& out = reply.msg;
    // The entity delta is written in the client's protocol, so the buffer takes it for the loop
    // and gets its own back before the closing text is added.
    int saved = out.protocol;
    out.protocol = cl->protocol;
    int limit = sv.limits.max_entities;
    int number = StartIndex(2, limit);
    // Each baseline is a delta from an all-zero state, so the client needs no earlier state to
    // read it.
    static const ent_state_t none{};
    while (WithinBudget(cl, reply) && number < limit) {
        const ent_state_t& base = sv.baselines[number];
        // An entity with no model, sound or effects gets no record. Its number is still counted,
        // so the walk goes on.
        if (base.model_index || base.sound || base.effects) {
            MSG_PutByte(&out, svc_spawnbaseline);
            MSG_PutEntityDelta(&none, &base, &out, 1, 1, 0, 100);
        }
        number++;
    }
    out.protocol = saved;
    if (number >= limit) StuffFormat(&out, "precache %i\n", svs.spawn_count);
    else StuffFormat(&out, "cmd baselines %i %i\n", svs.spawn_count, number);
    SV_SendReply(cl, &reply);
}

// Last step of the sign-on. If images were offered, it first takes as many round trips as it needs
// to replace them with the real strings, and only then spawns the client.
void SV_Begin_f()
{
    sv_client_t* cl = sv_client;
    Com_PrintAreaDebug(LOG_AREA_SERVER, "Begin() from %s\n", cl->name);
    if (StaleLevel("SV_Begin_f")) return;

    if (sv.offer_count > 0 && cl->state == SVCL_CONNECTED) {
        int count = sv.limits.max_images;
        int index = StartIndex(2, count);
        bool sent = false;
        sv_reply_t reply(cl);
        szbuf_t& out = reply.msg;
        while (WithinBudget(cl, reply) && index < count) {
            const char* real = SV_Configstring(sv.limits.cs_images + index);
            // A slot that held an offer is sent even when its real string is empty, since the
            // client would otherwise keep the offered name.
            if ((real && real[0]) || index < sv.offer_count) {
                MSG_PutByte(&out, svc_configstring);
                MSG_PutShort(&out, sv.limits.cs_images + index);
                MSG_PutString(&out, real ? real : "");
                sent = true;
            }
            index++;
        }
        // A pass that sent anything asks for one more begin, even when it reached the end. That
        // next call starts at index == count, sends nothing and falls through to the spawn, so the
        // client has answered the last strings before it enters the level.
        if (index < count || sent) {
            StuffFormat(&out, "cmd begin %i %i\n", svs.spawn_count, index);
            SV_SendReply(cl, &reply);
            return;
        }
    }

    // The state is set before the game's begin runs, so code reached from there already sees a
    // spawned client.
    cl->state = SVCL_SPAWNED;
    if (ge && cl->entity) ge->client_begin(cl->entity);

    // -1 means no map list is due. 0 makes SV_SendVoteMapList start from the opening line, so a
    // client with the vote interface gets the list again on each spawn while voting is allowed.
    cl->vote_maplist_pos = -1;
    if (cl->vote_capable) {
        SV_SendVoteConfig(cl);
        cvar_t* allow = Cvar_Lookup("sv_allow_vote");
        if (!allow || allow->value != 0) cl->vote_maplist_pos = 0;
        SV_CheckVote();   // a running vote counts the new voter
    }

    // The notice goes to clients that neither asked for the extended protocol nor showed the vote
    // interface, and not in a single-player game. upgrade_noticed keeps a later begin from
    // repeating it.
    cvar_t* advertise = Cvar_FindOrCreate("sv_dvx_advertise", "1", CVAR_SAVED);
    if (advertise->value != 0 && (Cvar_ValueOf("dedicated") != 0 || Cvar_ValueOf("maxclients") > 1) &&
        !cl->extended_request && !cl->vote_capable && !cl->upgrade_noticed) {
        cl->upgrade_noticed = 1;
        SV_ClientPrint(cl, PRINT_HIGH,
                       "\n[DVX] This server supports Drovack Extended (DVX): dynamic shadow flashlight,\n[DVX] "
                       "reload animations, GUI voting (F4), and extended maps.\n[DVX] Upgrade free at: %s\n\n",
                       UpgradeLocation());
    }

    // Commands that followed the map command run now that a player is in the level.
    Cbuf_InsertDeferred();
}

void SV_NextServer_f()
{
    if (std::atoi(Cmd_ArgAt(1)) != svs.spawn_count) return;   // left over from an earlier level
    SV_GoToNextServer();
}

void SV_Disconnect_f() { SV_RemoveClient(sv_client); }

void SV_Info_f() { Com_PrintInfoString(Cvar_BuildInfo(CVAR_IN_SERVERINFO)); }

}  // namespace

// The client command table: searched in order, exact and case-sensitive on the first word.
// Download and vote rows join it here.
const sv_client_command_t sv_client_commands[] = {
    {"new", SV_New_f},
    {"configstrings", SV_Configstrings_f},
    {"baselines", SV_Baselines_f},
    {"begin", SV_Begin_f},
    {"nextserver", SV_NextServer_f},
    {"disconnect", SV_Disconnect_f},
    {"info", SV_Info_f},
    {"download", SV_Download_f},
    {"nextdl", SV_NextDl_f},
    {"download5", SV_Download5_f},
    {"nextdl2", SV_NextDl2_f},
    {"download2", SV_OldDownload_f},
    {"download3", SV_OldDownload_f},
    {"download4", SV_OldDownload_f},
    {"\x7F" "c", SV_Nop_f},
    {"\x7F" "n", SV_Nop_f},
    {"\x7F" "p", SV_PrivateCommand_f},
    {nullptr, nullptr},
};

// Stays null until something sets it. While it is null, SV_Configstrings_f sends the strings one
// by one to a local client too.
sv_configstring_pointer_fn sv_configstring_pointer;

// Opens the sign-on: settles the protocol, sends the server data and, in a game level, binds the
// client to its entity and asks for configstrings. StaleLevel also calls it to start a client
// over, so it has to work when run again on the same connection.
void SV_New_f()
{
    sv_client_t* cl = sv_client;
    Com_PrintAreaDebug(LOG_AREA_SERVER, "New() from %s\n", cl->name);
    if (cl->state != SVCL_CONNECTED) {
        Com_PrintMessage("New not valid -- already spawned\n");
        return;
    }
    if (sv.state == SS_DEMO) {
        // The first client to arrive opens the demo; later ones find it open. In either case no
        // server data is sent from here.
        if (!sv.demo_file) {
            char path[MAX_OSPATH];
            Com_sprintf(path, sizeof path, "demos/%s", sv.name);
            fs_found_t found = FindFile(path, false);
            if (!found) Com_RaiseError(ERR_DROP, "Couldn't open %s\n", path);
            // Ownership of the stream moves to sv.demo_file. Without release() it would go away
            // with found at the end of the block.
            sv.demo_file = found.stream.release();
            SV_ResetDemoSeek();
        }
        return;
    }

    // An extended map cannot be played over the legacy protocol, so a client that did not ask for
    // the extended one is told why and removed.
    if (sv.extended && !cl->extended_request) {
        SV_ClientPrint(cl, PRINT_HIGH,
                       "This map (%s) requires DVX (Drovack Extended Limits, Protocol %i).\nGet DVX at %s (or "
                       "select Full DVX in the DVX launcher).\n",
                       sv.name, PROTOCOL_DVX, UpgradeLocation());
        SV_RemoveClient(cl);
        Netchan_Send(&cl->channel, 0, nullptr);
        return;
    }
    // The map decides the protocol, not the client: one that can speak the extended protocol still
    // gets the legacy one on an ordinary map. The buffer is rebuilt only on a change or on first
    // use.
    int protocol = sv.extended ? PROTOCOL_DVX : PROTOCOL_LEGACY;
    if (cl->protocol != protocol || !cl->datagram_buf) ReplaceDatagram(cl, protocol);

    sv_reply_t reply(cl);
    szbuf_t& out = reply.msg;
    MSG_PutByte(&out, svc_serverdata);
    MSG_PutLong(&out, cl->protocol ? cl->protocol : PROTOCOL_LEGACY);
    if (cl->protocol == PROTOCOL_DVX) MSG_PutServerCaps(&out, &sv.limits);
    MSG_PutLong(&out, svs.spawn_count);
    MSG_PutByte(&out, sv.attract_loop);
    cvar_t* gamedir = Cvar_Lookup("gamedir");
    MSG_PutString(&out, gamedir ? gamedir->string : "");
    int slot = static_cast<int>(cl - svs.clients);
    // A cinematic or a still picture has no player to control, so the slot goes out as -1.
    MSG_PutShort(&out, sv.state == SS_CINEMATIC || sv.state == SS_PIC ? -1 : slot);
    MSG_PutString(&out, SV_Configstring(CS_NAME));

    // Tells the client that its moves will be rounded its way here. SV_MovePlayer passes the same
    // flag to the movement code, and both sides must round alike for prediction to agree.
    if (cl->snap_nearest) Stuff(&out, "\x7Fp snp\n");

    if (sv.state == SS_GAME) {
        // Entity 0 is the world, so slot 0 plays entity 1, slot 1 plays entity 2 and so on.
        edict_t* ent = SV_EntityAt(slot + 1);
        if (ent) ent->state.number = slot + 1;
        cl->entity = ent;
        // ReadMove replays last_command after packet loss, so a move left from the last level must
        // not survive into this one.
        cl->last_command = movecmd_t{};
        StuffFormat(&out, "cmd configstrings %i 0\n", svs.spawn_count);
    }
    SV_SendReply(cl, &reply);
}

// Does nothing during a game or a still picture. Raising the spawn count makes the switch happen
// once: if two clients both send "nextserver 7", the first raises the count to 8 and the second no
// longer matches in SV_NextServer_f.
void SV_GoToNextServer()
{
    if (sv.state == SS_GAME || sv.state == SS_PIC) return;
    svs.spawn_count++;   // pending commands of the old level are refused from now on
    const char* next = Cvar_StringOf("nextserver");
    if (next[0]) {
        Cbuf_AddText(next);
        Cbuf_AddText("\n");
    } else {
        Cbuf_AddText("killserver\n");
    }
    // Cleared once it is queued, so the same value is not used again at the end of the next level.
    Cvar_SetString("nextserver", "");
}

// Tells a client with the vote interface what it may offer. A missing cvar counts as off, and
// server moves are reported as on only when voting itself is on, so "0 1" is not sent.
void SV_SendVoteConfig(sv_client_t* cl)
{
    if (!cl || !cl->vote_capable || cl->state < SVCL_CONNECTED) return;
    cvar_t* allow = Cvar_Lookup("sv_allow_vote");
    cvar_t* allow_server = Cvar_Lookup("sv_allow_vote_server");
    int voting = allow && allow->value != 0;
    int server = voting && allow_server && allow_server->value != 0;
    char text[64];
    std::snprintf(text, sizeof text, "\x7Fp vcfg %d %d\n", voting, server);
    SV_ReliableText(cl, text);
}

void SV_ExecuteClientCommand(const char* text)
{
    Cmd_SplitLine(text, false);   // a peer's text never expands macros
    const char* word = Cmd_ArgAt(0);
    bool handled = false;
    for (const sv_client_command_t* c = sv_client_commands; c->name; c++) {
        if (std::strcmp(word, c->name) == 0) {
            c->handler();
            handled = true;
            break;
        }
    }
    // The activate words go to the hook but do not count as handled, so in a game level they still
    // travel on to the game.
    if (std::strcmp(word, "+activate") == 0 && sv_activate_hook) sv_activate_hook(true);
    if (std::strcmp(word, "-activate") == 0 && sv_activate_hook) sv_activate_hook(false);
    // Outside a game level an unknown word ends here. In one, the vote hook has first refusal and
    // the game gets the rest.
    if (handled || sv.state != SS_GAME) return;
    if (sv_vote_command_hook && sv_vote_command_hook(sv_client)) return;
    if (ge && sv_client && sv_client->entity) ge->client_command(sv_client->entity);
}

void SV_RunMoveCommand(sv_client_t* cl, movecmd_t* command)
{
    // The time is charged even when the move is then refused. With 30 ms left, a 50 ms move brings
    // the balance to -20 and is dropped if sv_enforcetime is on; with it off, the move runs
    // anyway.
    cl->command_msec -= command->msec;
    if (cl->command_msec < 0 && Cvar_ValueOf("sv_enforcetime") != 0) {
        Com_PrintAreaDebug(LOG_AREA_SERVER, "commandMsec underflow from %s\n", cl->name);
        return;
    }
    if (!ge || !cl->entity) return;
    ge->client_think(cl->entity, command);   // steps through SV_MovePlayer with cl current
}

// The game's movement imports. Only a client's think moves a player, and it runs while that
// client's message is read, so the step rounds as the current client asked.
void SV_MovePlayer(move_context_t* context) { Move_Player(context, sv_client && sv_client->snap_nearest); }

void SV_MovePlayerExtended(move_context_t* context, int32_t* origin32, int32_t* velocity32)
{
    Move_PlayerExtended(context, origin32, velocity32, sv_client && sv_client->snap_nearest);
}

namespace {

void BadRead(sv_client_t* cl)
{
    Com_PrintArea(LOG_AREA_SERVER, "SV_ReadClientMessage: badread\n");
    SV_RemoveClient(cl);
}

// One move record; false when the rest of the message is to be left unread.
bool ReadMove(sv_client_t* cl, szbuf_t* msg)
{
    // The record starts with its checksum byte, which does not cover itself. With readcount at 10,
    // the covered bytes run from 11 to the end of the third move.
    int covered_from = msg->readcount + 1;
    int checksum = MSG_GetByte(msg);
    int last_frame = MSG_GetLong(msg);
    movecmd_t zero{}, oldest, second, newest;
    // Each move is a delta from the one before it and the first from zero, so the three must be
    // read in this order.
    MSG_GetMoveDelta(msg, &zero, &oldest);
    MSG_GetMoveDelta(msg, &oldest, &second);
    MSG_GetMoveDelta(msg, &second, &newest);
    if (MSG_ReadPastEnd(msg)) {
        BadRead(cl);
        return false;
    }
    // Latency is measured once per acknowledged frame, so later packets naming the same frame do
    // not stretch it. The test for a positive number keeps the ring index from going negative.
    if (last_frame != cl->last_frame) {
        cl->last_frame = last_frame;
        if (last_frame > 0) {
            sv_client_frame_t& f = cl->frames[last_frame % SV_FRAME_RING];
            cl->frame_latency[last_frame % SV_FRAME_RING] = svs.real_time - f.sent_time;
        }
    }
    // A client still signing on has its move read but not run, and the records after it are still
    // handled. SV_SendVoteMapList treats a last_frame of -1 as not ready.
    if (cl->state != SVCL_SPAWNED) {
        cl->last_frame = -1;
        return true;
    }
    int expected = Com_MoveChecksum(msg->data + covered_from, msg->readcount - covered_from,
                                    cl->channel.incoming_sequence, cl->challenge) & 0xFF;
    // A mismatch drops this move and the rest of the message but keeps the client connected.
    if (expected != checksum) {
        Com_PrintAreaDebug(LOG_AREA_SERVER, "Failed command checksum for %s\n", cl->name);
        return false;
    }
    if (!sv_paused || sv_paused->value == 0) {
        // Each packet repeats the two previous moves to cover loss. With 5 packets lost,
        // last_command runs three times, then oldest, second and newest once each; with 1 lost,
        // only second and newest run. From 20 lost on, only newest runs.
        int lost = cl->channel.dropped;
        if (lost < LOST_MOVES_LIMIT) {
            for (; lost > 2; lost--) SV_RunMoveCommand(cl, &cl->last_command);
            if (lost > 1) SV_RunMoveCommand(cl, &oldest);
            if (lost > 0) SV_RunMoveCommand(cl, &second);
        }
        SV_RunMoveCommand(cl, &newest);
    }
    // Stored during a pause as well, so a replay after it starts from the latest input.
    cl->last_command = newest;
    return true;
}

}  // namespace

void SV_ReadClientMessage(sv_client_t* cl, szbuf_t* msg)
{
    // Command handlers and the movement imports find their client here, so it must be set before
    // any record is handled.
    sv_client = cl;
    bool move_seen = false;
    int commands = 0;
    for (;;) {
        if (MSG_ReadPastEnd(msg)) {
            BadRead(cl);
            return;
        }
        int type = MSG_GetByte(msg);
        // -1 is the normal end of the message. It is tested before the loop comes round to the
        // read-past-end check, which would remove the client.
        if (type == -1) return;
        switch (type) {
        case clmsg_nop:
            break;
        case clmsg_move:
            // One move record is allowed per message; a second one ends the reading.
            if (move_seen) return;
            move_seen = true;
            if (!ReadMove(cl, msg)) return;
            break;
        case clmsg_userinfo: {
            const char* text = MSG_GetString(msg);
            if (MSG_ReadPastEnd(msg)) {
                BadRead(cl);
                return;
            }
            // The update is prepared in a copy, so a refusal leaves cl->userinfo untouched.
            char userinfo[sizeof cl->userinfo];
            Com_sprintf(userinfo, sizeof userinfo, "%s", text);
            // The address is the channel's, whatever the update says; one with no room for it
            // leaves the userinfo as it was.
            if (!SV_StampAddress(userinfo, cl->channel.remote_address)) {
                Com_PrintDebug("userinfo from %s has no room for its address; ignored\n", cl->name);
                break;
            }
            std::memcpy(cl->userinfo, userinfo, sizeof userinfo);
            SV_ApplyUserinfo(cl);
            break;
        }
        case clmsg_command: {
            char text[MAX_MSG_STRING];
            Com_sprintf(text, sizeof text, "%s", MSG_GetString(msg));
            if (MSG_ReadPastEnd(msg)) {
                BadRead(cl);
                return;
            }
            // Commands past the seventh are still read, to keep the position in the message right,
            // but they are not run.
            if (++commands <= COMMANDS_PER_MESSAGE) SV_ExecuteClientCommand(text);
            // A command may have removed its own client, as disconnect does. The remaining records
            // must then not be acted on.
            if (cl->state == SVCL_ZOMBIE) return;
            break;
        }
        default:
            Com_PrintArea(LOG_AREA_SERVER, "SV_ReadClientMessage: unknown command char\n");
            SV_RemoveClient(cl);
            return;
        }
    }
}
