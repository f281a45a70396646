// The game's own kick/ban vote: one vote at a time, started by "vote ban <name|id>" and answered
// with "yes" and "no"; a passed vote kicks, and a second pass on the same address adds it to the
// IP filter. Owns the vote record and the address last kicked by vote.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "game/g_save.h"
#include "game/player/p_services.h"
#include "game/player/p_vote.h"
#include "game/vehicle/v_vehicle.h"

namespace {

// Runs a single kick vote whose whole state is in one record, with a non-null target meaning that
// a vote is open. KickVote_Start checks the request, fills the record and creates a timer entity;
// answers change the count, and either enough yes votes or the timer leads to Decide, which queues
// the server commands. The serial ties players' answers and timers to one vote, and the stored
// address ties the vote to one person even if the player slot changes hands.
constexpr float VOTE_TIMEOUT = 15.0f;        // seconds a vote runs before it is decided
constexpr float CALLER_INTERVAL = 60.0f;     // one vote per player in this time
// This is longer than VOTE_TIMEOUT, so a vote is normally decided before another may start.
// KickVote_Start has no other check for a vote still running.
constexpr float VOTE_INTERVAL = 20.0f;       // one vote on the server in this time
constexpr int MIN_YES_VOTES = 3;
constexpr int ADDRESS_CHARS = 64;
constexpr size_t PLAYER_LIST_TEXT = 1276;
constexpr size_t PLAYER_LIST_CUT = 1180;

struct kickvote_state_t {
    edict_t* caller;
    edict_t* target;          // null while no vote runs
    edict_t* timer;
    int yes_count;
    char target_address[ADDRESS_CHARS];
    char last_kicked[ADDRESS_CHARS];
    int8_t serial;
    float last_vote_time;
    int eligible;
};

kickvote_state_t vote;

bool Playing(const edict_t* e) { return e && e->in_use && e->client_record; }

const char* Address(const edict_t* e) { return Info_Lookup(e->client_record->pers.userinfo, "ip"); }

int TeamOf(const edict_t* e) { return e->client_record->pers.team; }

// Teamplay limits a vote to the target's team; a target without a team is everyone's business.
bool SameSide(const edict_t* e, const edict_t* target)
{
    return !teamplay || !teamplay->value || TeamOf(target) == 0 || TeamOf(e) == TeamOf(target);
}

// The printed number is the client index plus one, which is the entity number that "vote ban"
// accepts as an id.
void PlayerList(edict_t* to)
{
    char text[PLAYER_LIST_TEXT] = "";
    int kept = 0;
    for (int i = 0; i < game.maxclients; i++) {
        const game_client_t* c = &game.client_array[i];
        if (!c->pers.connected)
            continue;
        kept++;
        char line[64];
        std::snprintf(line, sizeof line, "%3i - %s (%i frags)\n", i + 1, c->pers.name, c->ps.stats[STAT_FRAGS]);
        // Stopping at 1180 characters leaves room in the buffer of 1276 for the dots and the
        // terminator.
        if (std::strlen(text) + std::strlen(line) > PLAYER_LIST_CUT) {
            std::strcat(text, "...\n");
            break;
        }
        std::strcat(text, line);
    }
    gi.print_to_client(to, PRINT_HIGH, "%s\n%i players\n", text, kept);
}

// Closes the vote by clearing the target. A null timer is allowed and means there is no entity to
// release; the serial and the vote times stay.
void EndVote(edict_t* timer)
{
    vote.target = nullptr;
    if (timer && timer->in_use)
        ED_Release(timer);
    vote.timer = nullptr;
}

}  // namespace

// Recounts the eligible players on each call, so people joining or leaving move the threshold.
// Half of them rounded down is needed, but at least three: 5 eligible need 3, and 9 need 4. The
// target and the caller are part of the count.
int KickVote_Tally()
{
    vote.eligible = 0;
    for (int i = 1; i <= game.maxclients; i++) {
        const edict_t* e = &g_edicts[i];
        if (Playing(e) && (!vote.target || SameSide(e, vote.target)))
            vote.eligible++;
    }
    return vote.yes_count >= std::max(MIN_YES_VOTES, vote.eligible / 2);
}

namespace {

// The vote's outcome; the timer may already be gone when the last yes decides it.
void Decide(edict_t* timer)
{
    if (!vote.target || !Playing(vote.target)) {
        EndVote(timer);
        return;
    }
    const char* ip = Address(vote.target);
    // A different address means someone else now holds the target's slot, so the vote is dropped
    // without a kick.
    if (ip[0] && std::strcmp(ip, vote.target_address) != 0) {
        EndVote(timer);
        return;
    }
    if (KickVote_Tally()) {
        const char* name = vote.target->client_record->pers.name;
        gi.print_to_all(PRINT_HIGH, "%s was kicked by unanimous vote (next time they will be banned).\n", name);
        char line[ADDRESS_CHARS + 16];
        // Must be compared before last_kicked is overwritten below. A first pass only kicks; a
        // second in a row on the same address also adds the filter.
        if (std::strcmp(vote.target_address, vote.last_kicked) == 0) {
            gi.print_to_all(PRINT_HIGH, "Blocking %s from returning to game.\n", name);
            std::snprintf(line, sizeof line, "sv addip %s\n", vote.target_address);
            gi.add_command_text(line);
        }
        // The kick command takes the client number, which is one less than the entity number.
        std::snprintf(line, sizeof line, "kick %i\n", G_EntityNumber(vote.target) - 1);
        gi.add_command_text(line);
        std::memcpy(vote.last_kicked, vote.target_address, sizeof vote.last_kicked);
    } else if (Playing(vote.caller)) {
        gi.print_to_client(vote.caller, PRINT_HIGH, "Vote did not succeed.\n");
    }
    EndVote(timer);
}

}  // namespace

void KickVote_TimerThink(edict_t* timer)
{
    // A leftover timer releases only itself and leaves the running vote alone. With no vote open,
    // Decide merely cleans up.
    if (vote.target && timer->count != vote.serial) {   // the timer of an older vote
        ED_Release(timer);
        return;
    }
    Decide(timer);
}
G_SAVED_FUNCTION(KickVote_TimerThink);

// The checks come first and the record is written only when all have passed, so a refused request
// costs the caller neither waiting time.
void KickVote_Start(edict_t* caller, const char* name)
{
    game_client_t* cc = caller->client_record;
    // A vote at 100 seconds blocks this player until 160; zero means no vote yet.
    if (cc->last_vote_time != 0.0f && cc->last_vote_time > level.level_time - CALLER_INTERVAL) {
        gi.print_to_client(caller, PRINT_HIGH, "You can only VOTE once per 60 seconds\n");
        return;
    }
    if (vote.last_vote_time != 0.0f) {
        if (vote.last_vote_time > level.level_time)
            vote.last_vote_time = 0.0f;   // a new level began
        else if (vote.last_vote_time > level.level_time - VOTE_INTERVAL) {
            gi.print_to_client(caller, PRINT_HIGH, "Only one VOTE per 20 seconds allowed\n");
            return;
        }
    }

    edict_t* target = nullptr;
    int id = std::atoi(name);
    // atoi reads leading digits, so a name starting with a number in range is taken as an id.
    // Anything else is matched as a whole name, ignoring case, and the lowest slot wins among
    // duplicates.
    if (id > 0 && id <= game.maxclients) {
        target = &g_edicts[id];
        if (!Playing(target)) {
            gi.print_to_client(caller, PRINT_HIGH,
                               "\nUnable to match id '%i' with a current player.\n\nValid player id's are:\n\n", id);
            PlayerList(caller);
            return;
        }
    } else {
        for (int i = 1; i <= game.maxclients && !target; i++)
            if (Playing(&g_edicts[i]) && Com_CompareNoCase(g_edicts[i].client_record->pers.name, name) == 0)
                target = &g_edicts[i];
        if (!target) {
            gi.print_to_client(caller, PRINT_HIGH,
                               "\nUnable to match '%s' with a current player.\n\nTry using a player id from the "
                               "following list (eg. 'vote ban 4'):\n\n",
                               name);
            PlayerList(caller);
            return;
        }
    }
    if (teamplay && teamplay->value && TeamOf(target) && TeamOf(target) != TeamOf(caller)) {
        gi.print_to_client(caller, PRINT_HIGH, "You cannot kick a member of the other team.\n");
        return;
    }
    const char* ip = Address(target);
    // The address is what later shows that the target is still the same person, so there can be no
    // vote without one.
    if (!ip[0]) {
        gi.print_to_client(caller, PRINT_HIGH, "%s has an unknown IP address\n", name);
        return;
    }
    if (std::strcmp(ip, "loopback") == 0) {
        gi.print_to_client(caller, PRINT_HIGH, "%s is running the server, cannot BAN host\n", name);
        return;
    }

    std::snprintf(vote.target_address, sizeof vote.target_address, "%s", ip);
    // Stepping through an unsigned byte makes 127 go to -128 without signed overflow.
    vote.serial = static_cast<int8_t>(static_cast<uint8_t>(vote.serial) + 1);   // wraps after 127
    // Marks the caller as having voted, matching the yes_count that starts at 1.
    cc->vote_serial = vote.serial;
    cc->last_vote_time = vote.last_vote_time = level.level_time;
    vote.yes_count = 1;
    vote.caller = caller;
    vote.target = target;
    const char* target_name = target->client_record->pers.name;
    gi.print_to_client(caller, PRINT_HIGH, "You have voted to kick/ban %s.\nAwaiting responses from other players.\n",
                       target_name);
    gi.game_log("%s formed a vote to kick/ban %s.\n", cc->pers.name, target_name);

    edict_t* timer = ED_Alloc();
    timer->classname = const_cast<char*>("kickvote_timer");
    timer->owner = target;
    timer->think = KickVote_TimerThink;
    timer->think_time = level.level_time + VOTE_TIMEOUT;
    timer->count = vote.serial;
    vote.timer = timer;
    // Called here only to refresh vote.eligible for the message below.
    KickVote_Tally();

    for (int i = 1; i <= game.maxclients; i++) {
        edict_t* e = &g_edicts[i];
        if (!Playing(e) || e == caller || e == target || !SameSide(e, target))
            continue;
        gi.print_to_client(e, PRINT_CHAT,
                           ">> %s has voted to BAN %s. Type 'yes' in the consol if you agree, 'no' if you "
                           "disagree. %i votes required.",
                           cc->pers.name, target_name, vote.eligible);
    }
}

void PlayerCmd_Vote_f(edict_t* player)
{
    if (std::strcmp(gi.arg_at(1), "ban") != 0) {
        gi.print_to_client(player, PRINT_HIGH, "Unknown voting command.\n");
        return;
    }
    const char* name = gi.arg_at(2);
    if (!name[0]) {
        gi.print_to_client(player, PRINT_HIGH, "You must supply a name\n");
        return;
    }
    KickVote_Start(player, name);
}

// Serves both "yes" and "no", told apart by the command word. The player is marked as having voted
// only after every check, so a refused answer uses up nothing.
void KickVote_Answer_f(edict_t* player)
{
    game_client_t* pc = player->client_record;
    if (!vote.target) {
        gi.print_to_client(player, PRINT_HIGH, "Nothing to \"%s\" with.\n", gi.arg_at(0));
        return;
    }
    if (player == vote.target)
        return;
    if (pc->vote_serial == vote.serial) {
        gi.print_to_client(player, PRINT_HIGH, "You've already voted once.\n");
        return;
    }
    if (!Playing(vote.target)) {
        gi.print_to_client(player, PRINT_HIGH, "The player has already left.\n");
        // Clearing the target closes the vote at once; its timer is left to run out and release
        // itself.
        vote.target = nullptr;
        return;
    }
    const char* target_name = vote.target->client_record->pers.name;
    if (teamplay && teamplay->value && TeamOf(vote.target) && TeamOf(vote.target) != TeamOf(player)) {
        gi.print_to_client(player, PRINT_HIGH, "You cannot vote, %s is not on your team.\n", target_name);
        return;
    }
    const char* own = Address(player);
    if (own[0] && std::strcmp(own, vote.last_kicked) == 0) {
        gi.print_to_client(player, PRINT_HIGH, "You cannot vote.\n");
        return;
    }
    const char* ip = Address(vote.target);
    if (!ip[0]) {
        gi.print_to_client(player, PRINT_HIGH, "%s has an unknown IP address\n", target_name);
        vote.target = nullptr;
        return;
    }
    if (std::strcmp(ip, vote.target_address) != 0) {
        gi.print_to_client(player, PRINT_HIGH, "The player has left or been replaced with another player\n");
        vote.target = nullptr;
        return;
    }
    pc->vote_serial = vote.serial;
    if (Com_CompareNoCase(gi.arg_at(0), "no") == 0) {
        if (vote.caller && vote.caller->in_use)
            gi.print_to_client(vote.caller, PRINT_HIGH, "The vote did not succeed.\n");
        gi.print_to_client(player, PRINT_HIGH, "Objection noted.\n");
        // A "no" cancels one yes but does not end the vote. After the caller's own vote the count
        // falls to 0, and at least three more are then needed.
        vote.yes_count--;
        return;
    }
    vote.yes_count++;
    if (KickVote_Tally()) {
        edict_t* timer = vote.timer;
        // The entity slot may have been reused, so the timer is passed on only if it still belongs
        // to this vote. Otherwise EndVote would release an unrelated entity.
        if (timer && (!timer->in_use || timer->think != KickVote_TimerThink || timer->count != vote.serial))
            timer = nullptr;   // the level changed under the vote
        Decide(timer);
    } else
        gi.print_to_client(player, PRINT_HIGH, "Vote recorded, awaiting votes from other players.\n");
}

const char* KickVote_LastKickedAddress() { return vote.last_kicked; }

// Drops the pointers without releasing the timer. The serial and last_kicked are kept, so old
// timers remain recognisable and a repeat kick still counts as the second.
void KickVote_Forget()
{
    vote.caller = vote.target = vote.timer = nullptr;
    vote.yes_count = 0;
    vote.last_vote_time = 0.0f;
}

namespace {

struct extra_command_t {
    const char* name;
    void (*run)(edict_t* player);
    bool any_case;
};

const extra_command_t extra_commands[] = {
    {"vote", PlayerCmd_Vote_f, true},
    {"yes", KickVote_Answer_f, true},
    {"no", KickVote_Answer_f, true},
    {"burn_save", PlayerCmd_BurnSave_f, false},
    {"gear_up", PlayerCmd_GearUp_f, false},
    {"gear_down", PlayerCmd_GearDown_f, false},
};

}  // namespace

// Runs the first matching entry and returns true; false tells the caller that the word is not in
// this table. The vote words ignore case, while the others must match exactly.
bool Player_ExtraCommand(edict_t* player)
{
    const char* word = gi.arg_at(0);
    for (const extra_command_t& c : extra_commands) {
        if (c.any_case ? Com_CompareNoCase(word, c.name) == 0 : std::strcmp(word, c.name) == 0) {
            c.run(player);
            return true;
        }
    }
    return false;
}
