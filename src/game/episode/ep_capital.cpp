// The capital: the two gang leaders who want their price and their targets dead before the
// gang works for the player, the ticket seller and the initiation zone's watchers.
#include "game/episode/ep_local.h"
#include "game/g_save.h"

namespace {

// Decides how the capital's cast answer the player, by testing and setting bits in his episode
// flags. An order to a leader moves the player one step along a job or a price until GANG_WON is
// set, and the deaths noted by CharacterDied feed that choice. The ticket sale takes two halves:
// TrunchSpeech offers and puts EP_TrunchAnswer in the memory record, the answer takes the cash,
// and a later speech call reads the stored answer and hands over the ticket.
constexpr int PRICE = 500;

bool IsClient(const edict_t* e) { return e && e->client_record; }

// Takes in both leaders, whichever was asked. The partner gets the full EP_Hire with leader and
// order; the one asked is only marked hired and loses the waiting bit. EP_FindCast gives null for
// a dead partner, so then he is left out.
int HireLeaders(edict_t* player, edict_t* c)
{
    edict_t* other = EP_FindCast(c->name_index == CAST_DUNMO ? CAST_JORRIN : CAST_DUNMO);
    if (other)
        EP_Hire(player, other);
    EP_MarkHired(player, c);
    c->spawnflags &= ~2;
    return 1;
}

}  // namespace

// The ticket seller's answer: a yes costs fifty cash.
void EP_TrunchAnswer(edict_t* player, edict_t* seller, int answer)
{
    if (answer == 0) {
        client_persistent_t& pers = player->client_record->pers;
        // With the ticket already held or under 50 cash, a yes is turned into a no, and answer
        // becomes 1 so that the stored reply matches the spoken one. With 60 cash a yes leaves 10;
        // with 49 nothing is taken.
        if ((EP_PlayerFlags(player) & capital::TICKET_BOUGHT) || pers.cash < 50) {
            EP_SayAs("player", player, seller, "no", 0);
            answer = 1;
        } else {
            pers.cash -= 50;
            EP_SayAs("player", player, seller, "yes", 0);
            // The mark goes on the seller: TrunchSpeech reads it as sold, and sets the player's
            // own bit when it gives him the ticket.
            seller->episode_flags |= capital::TICKET_BOUGHT;
        }
    } else {
        EP_SayAs("player", player, seller, "no", 0);
        Voice_MarkTalking(player, 7);
    }
    seller->talk_ent = player;
    EP_StoreAnswer(player, seller, answer, false);
}
G_SAVED_FUNCTION(EP_TrunchAnswer);

namespace {

int TrunchSpeech(edict_t* s, edict_t* o, speech_mode_t mode)
{
    aimemory_t* r = AI_Memory(s, o);
    int p = EP_PlayerFlags(o);
    float now = level.level_time;
    // Once the player has his ticket this block answers insults too, and flips TRUNCH_AFTER so
    // that calls alternate between a random line and the last one.
    if (p & capital::TICKET_BOUGHT) {
        if (!(p & capital::TRUNCH_AFTER)) {
            EP_SetEpisodeFlags(o, capital::TRUNCH_AFTER);
            EP_SayRandom(s, o, "after_ticket", 3);
        } else {
            EP_Say(s, o, "after_ticket_last");
            EP_ClearFlags(o, capital::TRUNCH_AFTER);
        }
        return 1;
    }
    if (mode == SPEECH_ANSWERS_INSULT) {
        EP_AnswerGesture(s, o, r);
        return 1;
    }
    bool sold = s->episode_flags & capital::TICKET_BOUGHT;
    if (!(p & capital::TRUNCH_MET)) {
        EP_SetEpisodeFlags(o, capital::TRUNCH_MET);
        EP_SayRandom(s, o, "hello", 3);
    } else if (!(p & capital::TICKET_OFFERED) && !sold) {
        EP_SayRandom(s, o, "offer", 2);
        EP_SetEpisodeFlags(o, capital::TICKET_OFFERED);
        if (r)
            r->response = EP_TrunchAnswer;
    } else if ((p & capital::TICKET_ASKED) || sold) {
        if (EP_AnsweredRecently(o, s)) {
            EP_SayRandom(s, o, o->last_response == 1 ? "no" : "yes", 3);
            if (o->last_response == 0) {
                EP_GiveItem(o, "Ticket");
                EP_SetEpisodeFlags(o, capital::TICKET_BOUGHT);
                EP_SetEpisodeFlags(o, capital::TRAIN_TOLD);
            }
            // Without this the same no would be answered again on the next call while it is still
            // fresh.
            EP_ClearAnswer(o);
            if (r)
                r->response = nullptr;
        } else if (EP_Line("93", "offer", 0)->last_spoken < now - 3 && EP_Line("93", "offer", 1)->last_spoken < now - 4) {
            // The offer is repeated only when its first line is more than 3 seconds old and its
            // second more than 4.
            EP_SayRandom(s, o, "offer", 2);
            if (r)
                r->response = EP_TrunchAnswer;
        } else if (p & capital::TRAIN_TOLD) {
            EP_SayRandom(s, o, "chat", 3);
        } else {
            EP_SetEpisodeFlags(o, capital::TRAIN_TOLD);
            EP_Say(s, o, "train");
        }
    } else if (r) {
        EP_SayRandom(s, o, "offer", 2);
        // Reached when an offer was made but TICKET_ASKED is clear, as CheckSighting leaves it on
        // seeing the player; setting it opens the branch above to later calls.
        EP_SetEpisodeFlags(o, capital::TICKET_ASKED);
        EP_SetEpisodeFlags(o, capital::TICKET_OFFERED);
        r->response = EP_TrunchAnswer;
    }
    return 1;
}

// Flipping YARROW_SPOKE makes calls alternate between the first line and chat. The client record
// is read unchecked, so Speech must let only clients through.
int YarrowSpeech(edict_t* s, edict_t* o, speech_mode_t mode)
{
    aimemory_t* r = AI_Memory(s, o);
    if (mode == SPEECH_ANSWERS_INSULT && o->client_record->gesture_kind == 3) {
        EP_SayRandom(s, o, "abused", 3);
        return 1;
    }
    if (mode == SPEECH_ANSWERS_INSULT && r)
        r->flags &= ~MEM_ABUSED;
    if (EP_PlayerFlags(o) & capital::YARROW_SPOKE) {
        EP_SayRandom(s, o, "chat", 3);
        EP_ClearFlags(o, capital::YARROW_SPOKE);
    } else {
        EP_SetEpisodeFlags(o, capital::YARROW_SPOKE);
        EP_SetEpisodeFlags(o, capital::YARROW_MET);
        EP_Say(s, o, "first");
    }
    return 1;
}

}  // namespace

namespace capital {

int CheckSighting(edict_t* o, edict_t* b, aimemory_t* r)
{
    switch (o->name_index) {
    case CAST_TRUNCH:
        if (!IsClient(b))
            return 0;
        EP_ClearEntityFlags(b, capital::TICKET_ASKED);
        r->flags &= ~MEM_ABUSED;
        return 1;
    case CAST_YARROW:
        // An enemy record is forgiven only while the player has no weapon in hand; the result is 0
        // either way.
        if (IsClient(b) && r->list_kind == MEM_LIST_ENEMY && !EP_WeaponInHand(b))
            EP_Forgive(o, r);
        return 0;
    case CAST_GUARD:
        return EP_DoorGuardSighting(o, b, r, capital::GUARD_ASKED);
    default:
        return 0;
    }
}

int Speech(edict_t* s, edict_t* o, speech_mode_t mode)
{
    if (mode == SPEECH_AIM_MET)
        return 0;
    if (s->name_index == CAST_GUARD)
        return EP_DoorGuardSpeech(s, o, mode);
    if (!IsClient(o))
        return 0;
    if (s->name_index == CAST_TRUNCH)
        return TrunchSpeech(s, o, mode);
    if (s->name_index == CAST_YARROW)
        return YarrowSpeech(s, o, mode);
    return 0;
}

void CastSpawned(edict_t* c)
{
    if (c->name_index == CAST_GUARD)
        EP_PostDoorGuard(c);
}

void CharacterDied(edict_t* c)
{
    // Deaths count whoever caused them, but with no player there is nowhere to note them.
    // OrderResponse wants all three bits before the leaders give thanks.
    edict_t* player = EP_Player();
    if (!player)
        return;
    if (c->name_index == CAST_PUMMEL)
        EP_SetEpisodeFlags(player, capital::PUMMEL_DEAD);
    else if (c->name_index == CAST_SKIFFLE)
        EP_SetEpisodeFlags(player, capital::SKIFFLE_DEAD);
    else if (c->name_index == CAST_BRASK)
        EP_SetEpisodeFlags(player, capital::BRASK_DEAD);
}

int OrderResponse(edict_t* player, edict_t* c)
{
    // The flags are read once, so a bit set below first matters on the next call and a leader
    // moves on by one step at a time.
    int p = EP_PlayerFlags(player);
    bool not_won = !(p & capital::GANG_WON);
    bool all_dead = (p & capital::PUMMEL_DEAD) && (p & capital::SKIFFLE_DEAD) && (p & capital::BRASK_DEAD);
    if (c->name_index == CAST_DUNMO || c->name_index == CAST_JORRIN) {
        if (!not_won)
            return 1;
        // Stages are tested latest first because earlier bits stay set. After SHOT_HEARD, calls
        // bring the remark, the price, then the payment, and this path comes before the dead are
        // considered. With 499 cash nothing is taken; with 620 the hire leaves 120.
        if (p & capital::PRICE_NAMED) {
            client_persistent_t& pers = player->client_record->pers;
            if (pers.cash < PRICE) {
                EP_Say(c, player, "wants_money");
                return 0;
            }
            pers.cash -= PRICE;
            EP_SetEpisodeFlags(player, capital::GANG_WON);
            return HireLeaders(player, c);
        }
        if (p & capital::SHOOTING_REMARKED) {
            EP_SetEpisodeFlags(player, capital::PRICE_NAMED);
            EP_Say(c, player, "price");
            return 0;
        }
        if (p & capital::SHOT_HEARD) {
            EP_SetEpisodeFlags(player, capital::SHOOTING_REMARKED);
            EP_SayRandom(c, player, "heard", 3);
            return 0;
        }
        if (!all_dead) {
            if (!(p & capital::JOB_TOLD)) {
                EP_SetEpisodeFlags(player, capital::JOB_TOLD);
                EP_SayRandom(c, player, "job", 3);
            } else if (!(p & capital::JOB_NEXT_1)) {
                EP_SetEpisodeFlags(player, capital::JOB_NEXT_1);
                EP_Say(c, player, "job_next", 0);
            } else if (!(p & capital::JOB_NEXT_2)) {
                EP_SetEpisodeFlags(player, capital::JOB_NEXT_2);
                EP_Say(c, player, "job_next", 1);
            } else {
                // JOB_TOLD stays set, so further calls loop through the two job_next lines and the
                // reminder without telling the job again.
                EP_ClearFlags(player, capital::JOB_NEXT_1 | capital::JOB_NEXT_2);
                EP_Say(c, player, "reminder");
            }
            return 0;
        }
        EP_SetEpisodeFlags(player, capital::GANG_WON);
        EP_SayRandom(c, player, "thanks", 3);
        return HireLeaders(player, c);
    }
    if (not_won) {
        if (c->voice_kind != 1) {
            gi.game_log("ERROR no female jokers\n");
        } else if (p & capital::JOKER_REFUSED) {
            EP_SayRandom(c, player, "refuse", 3);
        } else {
            EP_SetEpisodeFlags(player, capital::JOKER_REFUSED);
            EP_SayRandom(c, player, "refuse_first", 3);
        }
        return 0;
    }
    aimemory_t* r = AI_Memory(c, player);
    if (!r || (r->flags & MEM_HIRED))
        return 1;
    // EP_HiredCount takes in living followers only, so a leader who follows fills one of the two
    // places and a death opens one.
    if (EP_HiredCount(player) < 2) {
        EP_MarkHired(player, c);
        EP_SayRandom(c, player, "accept", 3);
        c->spawnflags &= ~2;
        return 1;
    }
    EP_SayRandom(c, player, "crew_full", 3);
    return 0;
}

}  // namespace capital
