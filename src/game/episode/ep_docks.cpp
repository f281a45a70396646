// The docks: the boss and his guards, the trophy that hires the hirelings, the bar owner's
// keys.
#include <cstring>
#include <strings.h>

#include "game/episode/ep_local.h"
#include "game/g_save.h"

namespace {

// Runs the docks episode's cast, driven by hooks for sightings, speech, pickups, spawns, deaths
// and orders. Progress is kept as flags on the player, so each hook reads them, does one step and
// sets the next flag; a step done in one hook opens lines or deals in another, as the trophy
// picked up in ItemPickup later unlocks the hiring in OrderResponse. Huxo's moods build up in
// HuxoMood, whose last insult starts EP_WxAfraidThink on his marker. That think polls his distance
// and sets his guards on him when he gets there.
bool IsClient(const edict_t* e) { return e && e->client_record; }

// A character that lives says a line to the player a moment after the boss fell.
void HuxoDeadThink(edict_t* timer)
{
    // Tibbs and the player are looked up again here, not stored in the timer, because either may
    // be gone by the time it fires.
    edict_t* tibbs = EP_FindCast(CAST_TIBBS);
    edict_t* player = EP_Player();
    if (tibbs && player)
        EP_Say(tibbs, player, "boss_dead");
    // The timer entity is used once, so it is freed whether or not the line was spoken.
    ED_Release(timer);
}

// The docks boss's mood: praise climbs one chain, insults the other; at the end of either he
// turns on the player or runs for his escape point.
int HuxoMood(edict_t* s, edict_t* o, aimemory_t* r, bool positive)
{
    // p is a snapshot taken before any flag is set below, so one call climbs one step at most.
    int p = EP_PlayerFlags(o);
    // Once he has run, nothing moves his mood again, and 0 tells the caller that he did not react.
    if (p & docks::HUXO_FLED)
        return 0;
    if (positive) {
        r->flags &= ~MEM_ABUSED;
        if (!(p & docks::HUXO_PRAISED_1)) {
            // The first praise wipes the insult chain, as the first insult wipes the praise chain.
            // A player who changes his tone therefore starts the other chain from its first step.
            EP_ClearFlags(o, docks::HUXO_INSULTS);
            EP_SetEpisodeFlags(o, docks::HUXO_PRAISED_1);
            EP_SayRandom(s, o, "praise", 3);
        } else if (!(p & docks::HUXO_PRAISED_2)) {
            EP_SetEpisodeFlags(o, docks::HUXO_PRAISED_2);
            EP_SayRandom(s, o, "praise", 3);
        } else if (!(p & docks::HUXO_PRAISED_3)) {
            EP_SetEpisodeFlags(o, docks::HUXO_PRAISED_3);
            EP_SayRandom(s, o, "praise", 3);
        } else {
            // The fourth praise in a row ends the chain: three answers from "praise", then this
            // line and the fight.
            EP_Say(s, o, "last");
            // He turns on whoever he is talking to, and on the praising player only when talk_ent
            // is empty. Both guards get the same target.
            edict_t* target = s->talk_ent ? s->talk_ent : o;
            AI_MakeEnemy(s, target, 0);
            for (int n : {CAST_TIBBS, CAST_SORREL})
                if (edict_t* g = EP_FindCast(n))
                    AI_MakeEnemy(g, target, 0);
        }
    } else if (!(p & docks::HUXO_INSULTED_1)) {
        EP_ClearFlags(o, docks::HUXO_PRAISE);
        EP_SetEpisodeFlags(o, docks::HUXO_INSULTED_1);
        EP_SetEpisodeFlags(o, docks::HUXO_ANGERED);
        EP_SayRandom(s, o, "insulted", 3);
    } else if (!(p & docks::HUXO_INSULTED_2)) {
        EP_SetEpisodeFlags(o, docks::HUXO_INSULTED_2);
        EP_SayRandom(s, o, "insulted", 3);
    } else if (!(p & docks::HUXO_INSULTED_3)) {
        EP_SetEpisodeFlags(o, docks::HUXO_INSULTED_3);
        EP_SayRandom(s, o, "insulted", 3);
    } else if (edict_t* m = G_FindByField(nullptr, offsetof(edict_t, classname), "misc_wx_afraid")) {
        // The marker is both his goal and the clock that watches him: its think function starts
        // one frame from now and repeats until he is close.
        s->goal_ent = m;
        m->aiflags |= 8;
        m->think = EP_WxAfraidThink;
        m->think_time = level.level_time + FRAMETIME;
        s->aiflags &= ~AIFL_CAN_TALK;
        // Set only when a marker was found. Without one the flag stays clear, and the next insult
        // comes to this branch again.
        EP_SetEpisodeFlags(o, docks::HUXO_FLED);
    } else {
        gi.game_log("huxo missing misc_wx_afraid marker\n");
    }
    // Holds the shared remark clock for two seconds after each reaction, whichever step was taken.
    ep_next_remark_time = level.level_time + 2;
    return 1;
}

// The opening line marks the record, and a marked record makes each later opening count as praise.
// Without insults in between, the calls run: greeting, praise 1, praise 2, praise 3, and the fifth
// starts the fight. An insult takes the mark off, so after it a gesture of kind 1 is needed before
// praise counts again.
int HuxoSpeech(edict_t* s, edict_t* o, speech_mode_t mode)
{
    aimemory_t* r = EP_RecordOf(s, o);
    if (!r)
        return 0;
    if (mode == SPEECH_ANSWERS_INSULT) {
        r->flags &= ~MEM_MARKED;
        return HuxoMood(s, o, r, false);
    }
    if (!(EP_PlayerFlags(o) & docks::HUXO_GREETED)) {
        EP_SetEpisodeFlags(o, docks::HUXO_GREETED);
        EP_Say(s, o, "opening");
        r->flags |= MEM_MARKED;
        return 1;
    }
    if (o->client_record->gesture_kind == 1 || (r->flags & MEM_MARKED)) {
        r->flags |= MEM_MARKED;
        return HuxoMood(s, o, r, true);
    }
    return 0;
}

// Walks through three introductory lines, one a call, and then hands over to the trophy lambda.
// The third is given only while nobody is hired; otherwise it is passed over without its flag
// being set, so it can still come later. An answer to an insult never moves this chain.
int GrintSpeech(edict_t* s, edict_t* o, speech_mode_t mode)
{
    aimemory_t* r = AI_Memory(s, o);
    // Shared by the insult answer and the end of the chain. The closing line comes once after the
    // head is taken; before and after that it is random chat.
    auto trophy = [&] {
        if (EP_PlayerFlags(o) & docks::MIREL_HEAD_TAKEN) {
            if (!(EP_PlayerFlags(o) & docks::GRINT_CLOSING)) {
                EP_SetEpisodeFlags(o, docks::GRINT_CLOSING);
                EP_Say(s, o, "closing");
            } else {
                EP_SayRandom(s, o, "chat", 3);
            }
        } else {
            EP_SayRandom(s, o, "chat", 3);
        }
    };
    if (mode == SPEECH_ANSWERS_INSULT) {
        if (o->client_record->gesture_kind == 3) {
            EP_SayRandom(s, o, "abused", 3);
        } else {
            // AI_Memory may give no record, so it is tested before the flag is cleared.
            if (r)
                r->flags &= ~MEM_ABUSED;
            trophy();
        }
        return 1;
    }
    if (Vec3_Distance(s->state.origin, o->state.origin) > 192)
        EP_Say(s, o, "far");
    int p = EP_PlayerFlags(o);
    if (!(p & docks::GRINT_FIRST)) {
        EP_SetEpisodeFlags(o, docks::GRINT_FIRST);
        EP_Say(s, o, "first");
    } else if (!(p & docks::GRINT_SECOND)) {
        EP_SetEpisodeFlags(o, docks::GRINT_SECOND);
        EP_Say(s, o, "second");
    } else if (EP_HiredCount(o) == 0 && !(p & docks::GRINT_THIRD)) {
        EP_SetEpisodeFlags(o, docks::GRINT_THIRD);
        EP_Say(s, o, "third");
    } else {
        trophy();
    }
    return 1;
}

}  // namespace

G_SAVED_FUNCTION(HuxoDeadThink);

namespace docks {

int CheckSighting(edict_t* o, edict_t* b, aimemory_t* r)
{
    if (o->name_index == CAST_HUXO) {
        // When Huxo has not seen the player for a long time the greeting flag comes off the player
        // entity, which lets HuxoSpeech open afresh.
        if (IsClient(b) && EP_UnseenLong(r))
            EP_ClearEntityFlags(b, docks::HUXO_GREETED);
        return 0;
    }
    if (o->name_index == CAST_GUARD)
        return EP_DoorGuardSighting(o, b, r, docks::GUARD_ASKED);
    // Grint gives up a grudge as soon as he sees the player with no weapon in hand.
    if (o->name_index == CAST_GRINT && IsClient(b) && r->list_kind == MEM_LIST_ENEMY && !EP_WeaponInHand(b))
        EP_Forgive(o, r);
    return 0;
}

int Speech(edict_t* s, edict_t* o, speech_mode_t mode)
{
    // This test stands before the cast checks, so a met aim gets no answer from anyone here, the
    // guard included.
    if (mode == SPEECH_AIM_MET)
        return 0;
    if (s->name_index == CAST_GUARD)
        return EP_DoorGuardSpeech(s, o, mode);
    if (IsClient(o) && s->name_index == CAST_HUXO)
        return HuxoSpeech(s, o, mode);
    if (IsClient(o) && s->name_index == CAST_GRINT)
        return GrintSpeech(s, o, mode);
    // These two chat with whoever addresses them; unlike the two cases above they do not ask for a
    // client.
    if (s->name_index == CAST_BPEMMIE || s->name_index == CAST_BASKIN) {
        EP_SayRandom(s, o, "chat", 3);
        return 1;
    }
    return 0;
}

void ItemPickup(edict_t* item, edict_t* player)
{
    bool head = item->classname && strcasecmp(item->classname, "item_mirelhead") == 0;
    // The flag doubles as a guard, so the sound plays for the first head only. The class name is
    // compared without regard to case.
    if (head && !(EP_PlayerFlags(player) & docks::MIREL_HEAD_TAKEN)) {
        EP_SetEpisodeFlags(player, docks::MIREL_HEAD_TAKEN);
        EP_ScenarioSound(player, "scenaric/tellpemmy.wav");
    }
}

void CastSpawned(edict_t* c)
{
    if (c->name_index == CAST_GUARD)
        EP_PostDoorGuard(c);
}

void CharacterDied(edict_t* c)
{
    edict_t* player = EP_Player();
    // The timer is made only if Tibbs can be found now. It fires 1.5 seconds later, and
    // HuxoDeadThink checks for him once more.
    if (c->name_index == CAST_HUXO && EP_FindCast(CAST_TIBBS)) {
        edict_t* t = ED_Alloc();
        t->classname = const_cast<char*>("ep_huxo_dead");
        t->think = HuxoDeadThink;
        t->think_time = level.level_time + 1.5f;
    } else if (player && c->name_index == CAST_BIGPEMMIE) {
        // This flag and the hireling's are read in OrderResponse, where either death lets Wenlow
        // be hired as a replacement.
        EP_SetEpisodeFlags(player, docks::BIGPEMMIE_DEAD);
    } else if (player && c->name_index == CAST_HIRELING) {
        EP_SetEpisodeFlags(player, docks::HIRELING_DEAD);
    }
}

int OrderResponse(edict_t* player, edict_t* c)
{
    // The flags are read once, before the switch, so a flag set below counts from the next order
    // on. That is why terms and payment take two separate orders.
    int p = EP_PlayerFlags(player);
    switch (c->name_index) {
    case CAST_BIGPEMMIE: {
        if (p & docks::TROPHY_HANDED)
            return 1;
        if ((p & docks::MIREL_HEAD_TAKEN) && !(p & docks::PEMMIE_TERMS)) {
            EP_SetEpisodeFlags(player, docks::PEMMIE_TERMS);
            EP_Say(c, player, "terms");
            return 0;
        }
        if (!(p & docks::MIREL_HEAD_TAKEN))
            return 1;
        EP_SetEpisodeFlags(player, docks::TROPHY_HANDED);
        EP_TakeItem(player, "Mirel Head");
        int hired = EP_HiredCount(player);
        // With nobody hired the trophy buys two men, Wenlow and Bigpemmie; with one already hired
        // it buys Bigpemmie alone.
        if (hired == 0) {
            if (edict_t* w = EP_FindCast(CAST_WENLOW))
                EP_Hire(player, w);
            EP_SetEpisodeFlags(player, docks::WENLOW_HIRED);
        } else if (hired == 2) {
            gi.game_log("FIXME: level problem with Bigpemmie\n");
            return 1;
        } else if (hired > 2) {
            return 1;
        }
        EP_Hire(player, c);
        EP_GiveItem(player, "Wexmoor_Key");
        return 1;
    }
    case CAST_HIRELING:
        if (!(p & docks::HIRELING_FIRST)) {
            EP_SetEpisodeFlags(player, docks::HIRELING_FIRST);
            EP_Say(c, player, "first");
            return 0;
        }
        if (!(p & docks::HIRELING_SECOND)) {
            EP_Say(c, player, "second");
            EP_SetEpisodeFlags(player, docks::HIRELING_SECOND);
            return 0;
        }
        if (p & docks::HIRELING_HIRED)
            return 1;
        // Two hired men are the limit. HIRELING_HIRED is not set on a refusal, so he can be asked
        // again once a place is free.
        if (EP_HiredCount(player) >= 2) {
            EP_SayRandom(c, player, "refuse", 3);
            return 0;
        }
        EP_SetEpisodeFlags(player, docks::HIRELING_HIRED);
        EP_Hire(player, c);
        EP_GiveItem(player, "Warehouse_Key");
        return 1;
    case CAST_WENLOW:
        if (p & docks::WENLOW_HIRED)
            return 1;
        if (p & docks::TROPHY_HANDED) {
            // After the trophy is handed over, Wenlow comes only to fill a gap: Bigpemmie or the
            // hireling must be dead and fewer than two men hired.
            int dead = EP_ClientFlags(player) & (docks::BIGPEMMIE_DEAD | docks::HIRELING_DEAD);
            if (!dead || EP_HiredCount(player) >= 2) {
                EP_SayRandom(c, player, "refuse", 3);
                return 0;
            }
            EP_Hire(player, c);
            EP_SetEpisodeFlags(player, docks::WENLOW_HIRED);
            return 1;
        }
        // Before the trophy is handed over Wenlow answers like Snorvo and shares his SNORVO_MET
        // flag, so whichever of them is addressed first uses up the "first" line for both.
        [[fallthrough]];
    case CAST_SNORVO:
        if (!(p & docks::SNORVO_MET)) {
            EP_SetEpisodeFlags(player, docks::SNORVO_MET);
            EP_Say(c, player, "first");
        } else {
            EP_SayRandom(c, player, (p & docks::MIREL_HEAD_TAKEN) ? "chat_trophy" : "chat", 3);
        }
        return 0;
    default:
        return 1;
    }
}

}  // namespace docks

// The docks boss's escape point: once he is near it his guards turn on him.
void EP_WxAfraidThink(edict_t* m)
{
    edict_t* huxo = EP_FindCast(CAST_HUXO);
    // No new think time is set here, so the watch ends if Huxo can no longer be found.
    if (!huxo)
        return;
    if (Vec3_Distance(huxo->state.origin, m->state.origin) > 256) {
        // Still more than 256 units away: look again next frame. Within that range the think is
        // not renewed, so what follows happens once per flight.
        m->think_time = level.level_time + FRAMETIME;
        return;
    }
    huxo->aiflags &= ~AIFL_CAN_TALK;
    EP_StartGoalWalk(huxo);
    for (int n : {CAST_TIBBS, CAST_SORREL}) {
        edict_t* g = EP_FindCast(n);
        if (!g)
            continue;
        EP_RecordOf(g, huxo);
        AI_MakeEnemy(g, huxo, 0);
    }
}
G_SAVED_FUNCTION(EP_WxAfraidThink);
