// The bar door guard of every episode but the fifth: he meets the player, asks a fee that grows
// with each insult, takes it and opens the bar's doors. Only the bits and the door name differ.
#include <cstring>

#include "game/episode/ep_local.h"
#include "game/g_save.h"

namespace {

// Leads a player through a paid entry, with the progress held in three bits of the player's word:
// met, then asked, then paid. The table row of the current episode supplies the bits and the door
// name; where the row has no door, speech, answer and count do nothing. Speech installs the answer
// callback on the guard's memory record, and a later speech call reads the stored answer, takes
// the fee and unlocks the doors. The talk stage in that record, raised by the count function, sets
// the price for an insulting player.
struct guard_bits_t {
    int paid, met, asked;
    const char* door;
};

// Indexed directly by the episode number, so the rows must stay in episode order; a null door
// marks an episode without this guard.
constexpr guard_bits_t guard_bits[EP_EPISODES + 1] = {
    {0, 0, 0, nullptr},
    {first_district::GUARD_PAID, first_district::GUARD_MET, first_district::GUARD_ASKED, "bardoor_jx"},
    {toxic_district::GUARD_PAID, toxic_district::GUARD_MET, toxic_district::GUARD_ASKED, "bardoor_zv"},
    {docks::GUARD_PAID, docks::GUARD_MET, docks::GUARD_ASKED, "bardoor_wx"},
    {steel_town::GUARD_PAID, steel_town::GUARD_MET, steel_town::GUARD_ASKED, "bardoor_zk"},
    {0, 0, 0, nullptr},
    {capital::GUARD_PAID, capital::GUARD_MET, capital::GUARD_ASKED, "bardoor_gw"},
};

constexpr int FEE = 10, FEE_INSULTED = 20, FEE_ANGRY = 30;
constexpr int ANGRY_STAGE = 3;

const guard_bits_t* Bits()
{
    const guard_bits_t& g = guard_bits[EP_Current()];
    return g.door ? &g : nullptr;
}

}  // namespace

void EP_UnlockDoors(const char* name)
{
    for (int i = 1; i < g_export.num_edicts; i++) {
        edict_t* e = &g_edicts[i];
        if (e->in_use && e->targetname && std::strcmp(e->targetname, name) == 0 && e->key == -1) {
            e->key = 0;
            e->targetname = nullptr;
        }
    }
}

void EP_PostDoorGuard(edict_t* guard)
{
    guard->aiflags |= AIFL_SCRIPTED;
    EP_HideWeapon(guard, 3);
}

void EP_DoorGuardAnswer(edict_t* player, edict_t* guard, int answer)
{
    const guard_bits_t* g = Bits();
    if (!g || (EP_PlayerFlags(player) & g->paid))
        return;
    EP_StoreAnswer(player, guard, answer, true);
}
G_SAVED_FUNCTION(EP_DoorGuardAnswer);

int EP_DoorGuardSpeech(edict_t* guard, edict_t* other, speech_mode_t mode)
{
    const guard_bits_t* g = Bits();
    if (!g || (mode != SPEECH_OPENS && mode != SPEECH_ANSWERS_INSULT) || !other->client_record)
        return 0;
    aimemory_t* r = EP_RecordOf(guard, other);
    if (!r)
        return 0;
    bool insulted = r->flags & MEM_ABUSED;
    int p = EP_PlayerFlags(other);
    // Tested before the paid bit, so this flag turns away even a player who has paid.
    if (r->flags & MEM_LAST_WORD) {
        EP_SayRandom(guard, other, "refuse", 3);
        return 1;
    }
    if (p & g->paid) {
        EP_Say(guard, other, "go_in", (insulted ? 1 : 0) + G_Rand() % 2);
        return 1;
    }
    if ((p & g->met) && !(p & g->asked)) {
        // The stage can be nonzero here when the greeting was given but the sighting rule has
        // since cleared the asked bit from the entity word.
        if (EP_TalkStage(r) != 0) {
            EP_Say(guard, other, "reminder");
        } else if (!insulted) {
            EP_SayRandom(guard, other, "greeting", 3);
            EP_SetTalkStage(r, 1);
        } else {
            EP_Say(guard, other, "cold_greeting");
            EP_SetTalkStage(r, 2);
        }
        EP_SetEpisodeFlags(other, g->asked);
        r->response = EP_DoorGuardAnswer;
        return 1;
    }
    if ((p & g->met) && (p & g->asked)) {
        if (EP_AnsweredRecently(other, guard)) {
            if (other->last_response == 1) {
                EP_SayRandom(guard, other, "refuse", 3);
            } else {
                // Without an insult the fee is 10. A cold greeting leaves the stage at 2, so the
                // fee is 20; one count raises the stage to 3 and the fee to 30.
                int fee = !insulted ? FEE : EP_TalkStage(r) < ANGRY_STAGE ? FEE_INSULTED : FEE_ANGRY;
                client_persistent_t& pers = other->client_record->pers;
                if (pers.cash < fee) {
                    EP_Say(guard, other, "cant_pay");
                } else {
                    pers.cash -= fee;
                    guard->currentcash += fee;
                    EP_SetEpisodeFlags(other, g->paid);
                    EP_Say(guard, other, "thanks");
                    EP_UnlockDoors(g->door);
                }
            }
            // Uses up the answer; left in place, it would be taken again at the next speech while
            // still recent.
            EP_ClearAnswer(other);
            r->response = nullptr;
            return 1;
        }
        if (!insulted || (r->flags & MEM_MARKED)) {
            voiceline_t* v = EP_SayRandom(guard, other, "fee", insulted ? 4 : 5);
            if (EP_SaidNow(v))
                r->response = EP_DoorGuardAnswer;
            return 1;
        }
        // The mark lets the fee_stage or fee_angry line come once; later speeches use the random
        // fee lines.
        r->flags |= MEM_MARKED;
        EP_Say(guard, other, EP_TalkStage(r) < ANGRY_STAGE ? "fee_stage" : "fee_angry");
        return 1;
    }
    EP_Say(guard, other, "first");
    EP_SetEpisodeFlags(other, g->met);
    return 1;
}

void EP_DoorGuardCount(edict_t* player, aimemory_t* record)
{
    const guard_bits_t* g = Bits();
    if (g && (EP_PlayerFlags(player) & g->asked))
        EP_SetTalkStage(record, EP_TalkStage(record) + 1);
}

int EP_DoorGuardSighting(edict_t* o, edict_t* b, aimemory_t* r, int asked_bit)
{
    (void)o;
    if (!b->client_record)
        return 0;
    // The client copy keeps the bit, so the next flag change brings it back.
    if (EP_UnseenLong(r))
        EP_ClearEntityFlags(b, asked_bit);
    if (r->list_kind == MEM_LIST_ENEMY)
        EP_Forgive(o, r);
    return 1;
}
