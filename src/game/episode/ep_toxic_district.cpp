// The toxic district: the frightened woman and her pair, the errand giver, and the two
// specialists (demolition and safecracking) who open the safe when the player brings them.
#include <cstring>
#include <strings.h>

#include "game/combat/c_services.h"
#include "game/episode/ep_local.h"
#include "game/g_save.h"

namespace {

// JOB_REACH is the farthest a specialist may stand from the door's destination and still be sent;
// GOAL_REACH is how close counts as having arrived.
constexpr float JOB_REACH = 384, GOAL_REACH = 32;

bool IsClient(const edict_t* e) { return e && e->client_record; }
bool Specialist(const edict_t* c) { return c->name_index == CAST_THUDD || c->name_index == CAST_TWEEZLE; }

// A character that cannot be found counts as not hired, so callers may pass the result of
// EP_FindCast directly.
bool HiredBy(edict_t* c, edict_t* player) { return c && (AI_MemoryFlags(c, player) & MEM_HIRED); }

}  // namespace

// The frightened woman's answer: a yes costs ten cash and sends her to her hiding place.
void EP_TaviaAnswer(edict_t* player, edict_t* tavia, int answer)
{
    // Once she is paid, further answers are ignored, so the ten cash cannot be taken twice.
    if (EP_PlayerFlags(player) & toxic_district::TAVIA_PAID)
        return;
    if (answer == 0) {
        client_persistent_t& pers = player->client_record->pers;
        // A yes without the money becomes a no. With 9 cash the player says "no", 1 is stored as
        // the answer and nothing is paid, so she can plead again. With 10 the player is left with
        // 0 and she gains 10.
        if (pers.cash < 10) {
            EP_SayAs("player", player, tavia, "no", 0);
            answer = 1;
        } else {
            EP_SayAs("player", player, tavia, "yes", 0);
            pers.cash -= 10;
            tavia->currentcash += 10;
            EP_SetEpisodeFlags(player, toxic_district::TAVIA_PAID);
            EP_Say(tavia, player, "thanks");
            if (edict_t* marker = G_FindByField(nullptr, offsetof(edict_t, classname), "misc_zv_afraid")) {
                tavia->goal_ent = marker;
                marker->aiflags |= AIFL_TEMP_MARKER;
                // The marker runs the rest of the scene through its think function, starting two
                // seconds from now. She cannot talk until GoalReached gives the flag back.
                marker->think = EP_ZvAfraidThink;
                marker->think_time = level.level_time + 2;
                tavia->aiflags &= ~AIFL_CAN_TALK;
            } else {
                gi.game_log("tavia missing misc_zv_afraid marker\n");
            }
        }
    } else {
        EP_Say(tavia, player, "no");
        Voice_MarkTalking(player, 7);
    }
    EP_StoreAnswer(player, tavia, answer, false);
}
// Memory records hold this function's address in their response field, so it is registered with
// the save code.
G_SAVED_FUNCTION(EP_TaviaAnswer);

// The errand giver's answer: a no takes back the question's two bits.
void EP_DorvelAnswer(edict_t* player, edict_t* dorvel, int answer)
{
    if (answer == 1) {
        Voice_MarkTalking(player, 7);
        // JOB_1 and JOB_3 stay set, so the next talk repeats "job2" and the one after it asks the
        // question again.
        EP_ClearFlags(player, toxic_district::JOB_2 | toxic_district::JOB_QUESTION);
    } else {
        Voice_MarkTalking(player, 8);
        if (aimemory_t* r = AI_Memory(dorvel, player))
            r->response = nullptr;
    }
    EP_StoreAnswer(player, dorvel, answer, false);
}
G_SAVED_FUNCTION(EP_DorvelAnswer);

namespace {

// Marks every errand as given, so a player who already took the documents is not sent through
// them.
void DocumentsBits(edict_t* player)
{
    for (int bit : toxic_district::ERRANDS)
        EP_SetEpisodeFlags(player, bit);
}

int DorvelSpeech(edict_t* s, edict_t* o, speech_mode_t mode)
{
    aimemory_t* r = AI_Memory(s, o);
    if (mode == SPEECH_ANSWERS_INSULT) {
        if (EP_PlayerFlags(o) & toxic_district::DOCUMENTS_TAKEN) {
            DocumentsBits(o);
            EP_SayRandom(s, o, "chat", 3);
            if (r)
                r->flags &= ~MEM_ABUSED;
        } else {
            EP_AnswerGesture(s, o, r);
        }
        return 1;
    }
    // This has to run before the errand loop, which would otherwise give out the first missing
    // errand and return.
    if (EP_PlayerFlags(o) & toxic_district::DOCUMENTS_TAKEN)
        DocumentsBits(o);
    const int* chain = toxic_district::ERRANDS;
    for (int n = 0; n < 4; n++)
        if (!(EP_PlayerFlags(o) & chain[n])) {
            EP_SetEpisodeFlags(o, chain[n]);
            EP_Say(s, o, "errand", n);
            return 1;
        }
    int p = EP_PlayerFlags(o);
    if (p & toxic_district::DOCUMENTS_HANDED) {
        // The key comes in the first talk after the documents were handed over, together with
        // "closing". Later talks say only "closing".
        if (!(EP_ClientFlags(o) & toxic_district::PLANT_KEY_GIVEN)) {
            EP_SetEpisodeFlags(o, toxic_district::PLANT_KEY_GIVEN);
            EP_Say(s, o, "plant_key");
            EP_GiveItem(o, "Chem_Plant_Key");
        }
        EP_Say(s, o, "closing");
        return 1;
    }
    // Both the item and the taken bit are needed. Setting DOCUMENTS_HANDED sends the next talk
    // into the branch above, so the papers are collected once.
    if (EP_Carries(o, "Safe docs") && (p & toxic_district::DOCUMENTS_TAKEN)) {
        EP_Say(s, o, "documents");
        EP_SetEpisodeFlags(o, toxic_district::DOCUMENTS_HANDED);
        EP_TakeItem(o, "Safe docs");
        return 1;
    }
    // With the errands done and no documents yet, successive talks say "job1", "job2", "job3", the
    // question, and then chat.
    for (int bit : {toxic_district::JOB_1, toxic_district::JOB_2})
        if (!(EP_PlayerFlags(o) & bit)) {
            EP_SetEpisodeFlags(o, bit);
            EP_Say(s, o, bit == toxic_district::JOB_1 ? "job1" : "job2");
            return 1;
        }
    p = EP_PlayerFlags(o);
    if (p & toxic_district::JOB_3) {
        if (p & toxic_district::JOB_QUESTION) {
            EP_SayRandom(s, o, "chat", 3);
        } else {
            EP_Say(s, o, "question");
            EP_SetEpisodeFlags(o, toxic_district::JOB_QUESTION);
            // The question only gets its effect through this hook: the player's reply is passed to
            // EP_DorvelAnswer.
            if (r)
                r->response = EP_DorvelAnswer;
        }
    } else {
        EP_Say(s, o, "job3");
        EP_SetEpisodeFlags(o, toxic_district::JOB_3);
    }
    return 1;
}

}  // namespace

namespace toxic_district {

int CheckSighting(edict_t* o, edict_t* b, aimemory_t* r)
{
    if (!IsClient(b))
        return 0;
    switch (o->name_index) {
    case CAST_GUARD:
        return EP_DoorGuardSighting(o, b, r, toxic_district::GUARD_ASKED);
    case CAST_TAVIA:
        // If she has not seen the player for long and was not paid, the plea is forgotten, and
        // Speech opens with "plea_first" again.
        if (EP_UnseenLong(r) && !(EP_PlayerFlags(b) & toxic_district::TAVIA_PAID))
            EP_ClearEntityFlags(b, toxic_district::TAVIA_PLEADED);
        // She forgives an enemy only when the player has no weapon in hand.
        if (r->list_kind == MEM_LIST_ENEMY && !EP_WeaponInHand(b))
            EP_Forgive(o, r);
        return 0;
    case CAST_MUNCY:
    case CAST_FESSEL:
        return EP_AmbushWait(o, b);
    default:
        return 0;
    }
}

int Speech(edict_t* s, edict_t* o, speech_mode_t mode)
{
    if (mode == SPEECH_AIM_MET)
        return 0;
    // Null when the listener is another character. Tavia then just chats, Dorvel declines, and her
    // two watchers can still address her.
    edict_t* player = IsClient(o) ? o : nullptr;
    aimemory_t* r = AI_Memory(s, o);
    switch (s->name_index) {
    case CAST_GUARD:
        return EP_DoorGuardSpeech(s, o, mode);
    case CAST_DORVEL:
        return player ? DorvelSpeech(s, o, mode) : 0;
    case CAST_MUNCY:
    case CAST_FESSEL:
        if (mode == SPEECH_OPENS && o->name_index == CAST_TAVIA) {
            EP_SayRandom(s, o, "to_tavia", 3);
            return 1;
        }
        return 0;
    case CAST_TAVIA:
        if (mode == SPEECH_ANSWERS_INSULT) {
            // The mute is lifted for her answer and put back only if the player insults her again;
            // any other gesture earns forgiveness.
            s->aiflags &= ~AIFL_MUTE;
            if (r && (r->flags & MEM_ABUSED) && player && player->client_record->gesture_kind == 3) {
                EP_SayRandom(s, o, "abused", 3);
                s->aiflags |= AIFL_MUTE;
            } else {
                EP_ForgiveChat(s, o, r);
            }
            return 1;
        }
        if (!player) {
            EP_SayRandom(s, o, "chat", 3);
            return 1;
        }
        // She pleads only after a specialist has been given an order and while both her watchers
        // can be found; otherwise she just chats.
        if ((EP_PlayerFlags(player) & toxic_district::SPECIALIST_ORDERED) && EP_FindCast(CAST_MUNCY) &&
            EP_FindCast(CAST_FESSEL)) {
            int p = EP_PlayerFlags(player);
            if (p & toxic_district::TAVIA_PAID) {
                EP_SayRandom(s, o, "thankful", 3);
            } else if (p & toxic_district::TAVIA_PLEADED) {
                voiceline_t* v = EP_SayRandom(s, o, "plea", 3);
                // The answer is hooked up only if the plea was really spoken at this moment, so a
                // yes is not taken as a reply to a line that was held back.
                if (EP_SaidNow(v) && r)
                    r->response = EP_TaviaAnswer;
            } else {
                EP_Say(s, o, "plea_first");
                EP_SetEpisodeFlags(player, toxic_district::TAVIA_PLEADED);
                if (r)
                    r->response = EP_TaviaAnswer;
            }
        } else {
            EP_SayRandom(s, o, "chat", 3);
        }
        return 1;
    default:
        return 0;
    }
}

void ItemPickup(edict_t* item, edict_t* player)
{
    if (item->classname && strcasecmp(item->classname, "item_safedocs") == 0) {
        EP_SetEpisodeFlags(player, toxic_district::DOCUMENTS_TAKEN);
        // Taking the papers also counts as opening the safe, so the deaths of both specialists no
        // longer end the job in CharacterDied.
        EP_SetEpisodeFlags(player, toxic_district::SAFE_OPENED);
    }
}

void CastSpawned(edict_t* c)
{
    if (c->name_index == CAST_GUARD) {
        EP_PostDoorGuard(c);
    } else if (std::strstr(level.mapname, "bar_") && (c->voice_kind == 1 || c->voice_kind == 2)) {
        EP_HideWeapon(c, 3);
    }
}

void CharacterDied(edict_t* c)
{
    edict_t* player = EP_Player();
    if (!player)
        return;
    if (c->name_index == CAST_THUDD)
        EP_SetEpisodeFlags(player, toxic_district::THUDD_DEAD);
    else if (c->name_index == CAST_TWEEZLE)
        EP_SetEpisodeFlags(player, toxic_district::TWEEZLE_DEAD);
    // The flags are read after this death was recorded, so the second specialist to die completes
    // the pair at once.
    int p = EP_PlayerFlags(player);
    if ((p & toxic_district::THUDD_DEAD) && (p & toxic_district::TWEEZLE_DEAD) && !(p & toxic_district::SAFE_OPENED)) {
        edict_t* t = G_FindByField(nullptr, offsetof(edict_t, targetname), "trigger_idiot");
        if (t) {
            if (t->use)
                t->use(t, player, player);
        } else {
            gi.game_log("error you are an idiot\n");
        }
        // Every bit of -1 is set, so the mask covers all flags, including the two death bits just
        // tested.
        EP_ClearFlags(player, -1);
    }
}

int IsOrderScripted(edict_t* p, edict_t* c)
{
    // Tweezle's orders are scripted whoever gives them; Thudd's only when a player does.
    if (c->name_index == CAST_TWEEZLE)
        return 1;
    return c->name_index == CAST_THUDD && IsClient(p);
}

void OrderGiven(edict_t* p, edict_t* c)
{
    // This bit is what lets Tavia begin her plea in Speech.
    if (Specialist(c))
        EP_SetEpisodeFlags(p, toxic_district::SPECIALIST_ORDERED);
}

int OrderResponse(edict_t* player, edict_t* c)
{
    int p = EP_PlayerFlags(player);
    if (Specialist(c)) {
        aimemory_t* r = EP_RecordOf(c, player);
        if (!r)
            return 0;
        edict_t* other = EP_FindCast(c->name_index == CAST_THUDD ? CAST_TWEEZLE : CAST_THUDD);
        // A specialist still hired when the papers are handed over gets past this check; one who
        // is not hired says the job is done.
        if ((p & toxic_district::DOCUMENTS_HANDED) && !(r->flags & MEM_HIRED)) {
            EP_Say(c, player, "job_done");
            return 0;
        }
        // Dorvel's first errand must have been given before either specialist will listen.
        if (!(p & toxic_district::ERRAND_1)) {
            EP_SayRandom(c, player, "refuse", 4);
            return 0;
        }
        // Only one of the two can be in the player's hire at a time.
        if (HiredBy(other, player)) {
            EP_Say(c, player, "have_one");
            return 0;
        }
        // The first order that gets this far states the terms and returns 0; the next finds
        // MEM_TERMS set and returns 1.
        if (r->flags & MEM_TERMS)
            return 1;
        r->flags |= MEM_TERMS;
        EP_Say(c, player, "terms");
        return 0;
    }
    if (p & toxic_district::DOCUMENTS_HANDED)
        return 1;
    if (!(p & toxic_district::SPECIALIST_REFUSED))
        EP_SetEpisodeFlags(player, toxic_district::SPECIALIST_REFUSED);
    // The refusals are stored under a shared owner name instead of the speaker's number, so these
    // characters need no lines of their own. Voice kind 2 takes the female set and every other
    // kind the male one.
    EP_SayRandomAs(c->voice_kind == 2 ? "refuse_female" : "refuse_male", c, player, "refuse", 4);
    return 0;
}

}  // namespace toxic_district

// The specialists' job: an activated locked door sends the first one in tow to its destination.
bool EP_SendSpecialist(edict_t* player, edict_t* door, const int* cast, int count, bool hide_weapon)
{
    // The result tells whether anyone in the list was in tow, not whether he set off. The first
    // one found ends the search, and true comes back even if the door has no destination, he is
    // busy with both a goal and an enemy, or he is out of sight or more than 384 units away.
    edict_t* dest = door->target ? G_FindByField(nullptr, offsetof(edict_t, targetname), door->target) : nullptr;
    for (int i = 0; i < count; i++) {
        edict_t* c = EP_FindCast(cast[i]);
        if (!c || !(c->aiflags & AIFL_IN_TOW))
            continue;
        if (!dest || (c->goal_ent && c->enemy))
            return true;
        if (!AI_ClearLineOfSight(c, dest) || Vec3_Distance(c->state.origin, dest->state.origin) > JOB_REACH)
            return true;
        c->goal_ent = dest;
        // The tow ends on both sides once he is sent, so using the door again does not send him a
        // second time.
        c->aiflags &= ~AIFL_IN_TOW;
        player->aiflags &= ~AIFL_IN_TOW;
        if (hide_weapon)
            EP_HideWeapon(c, 3);
        EP_StartGoalWalk(c);
        return true;
    }
    gi.game_log("there is no one to open the safe\n");
    return false;
}

namespace toxic_district {

void Activate(edict_t* player, edict_t* e)
{
    if (!e)
        return;
    if (!e->targetname) {
        for (int n : {CAST_THUDD, CAST_TWEEZLE})
            if (edict_t* c = EP_FindCast(n))
                c->aiflags &= ~AIFL_IN_TOW;
        player->aiflags &= ~AIFL_IN_TOW;
        return;
    }
    if (std::strcmp(e->targetname, "safe_door") != 0 || e->key != -1)
        return;
    // Thudd goes first when both are in tow, and keeps his weapon out. The other branch also
    // covers nobody being in tow: EP_SendSpecialist then logs it and returns false.
    edict_t* thudd = EP_FindCast(CAST_THUDD);
    if (thudd && (thudd->aiflags & AIFL_IN_TOW)) {
        const int order[] = {CAST_THUDD};
        EP_SendSpecialist(player, e, order, 1, false);
    } else {
        const int order[] = {CAST_TWEEZLE};
        EP_SendSpecialist(player, e, order, 1, true);
    }
}

void GoalReached(edict_t* c)
{
    if (!c->goal_ent || Vec3_Distance(c->state.origin, c->goal_ent->state.origin) > GOAL_REACH)
        return;
    switch (c->name_index) {
    case CAST_THUDD:
        EP_StartWork(c);
        break;
    case CAST_TWEEZLE:
        // The goal is dropped before the trigger fires, so another call for the same arrival
        // returns at the top.
        c->goal_ent = nullptr;
        EP_UseTargetname("trigger_tweezle", c);
        EP_StartWork(c);
        break;
    case CAST_TAVIA:
        c->aiflags |= AIFL_CAN_TALK;
        c->goal_ent = nullptr;
        EP_StartMove(c, c->move_stand);
        // Fessel gets his speech flag back before he speaks, since EP_ZvAfraidThink took it away
        // when he set off after her.
        if (edict_t* f = EP_FindCast(CAST_FESSEL)) {
            c->ideal_yaw = static_cast<float>(G_YawToward(c, f));
            f->aiflags |= AIFL_CAN_TALK;
            EP_Say(f, c, "to_tavia_safe");
        }
        break;
    default:
        break;
    }
}

void ScriptedMoveDone(edict_t* c)
{
    edict_t* player = EP_Player();
    if (c->name_index == CAST_THUDD) {
        EP_StartMove(c, c->move_run);
        EP_UseTargetname("trigger_thudd", c);
        const vec3_t aim = {0, 0, 0};
        W_ThrowDynamite(c, c->state.origin, aim, 120, 750, 5, 256);
        if (player) {
            EP_Say(c, player, "job");
            // With this set, losing both specialists later no longer fires the failure trigger.
            EP_SetEpisodeFlags(player, toxic_district::SAFE_OPENED);
        }
    } else if (c->name_index == CAST_TWEEZLE) {
        EP_StartMove(c, c->move_run);
        if (player) {
            EP_Say(c, player, "job");
            EP_SetEpisodeFlags(player, toxic_district::SAFE_OPENED);
        }
        // Ends the hiding that Activate asked for when it sent him; Thudd's weapon was never
        // hidden for the job.
        EP_HideWeapon(c, 0);
    }
}

void SafeMapEntered(edict_t* player, ep_safe_map_t kind)
{
    EP_SetEpisodeFlags(player, kind == EP_MAP_BAR ? toxic_district::BAR_ENTERED : toxic_district::OFFICE_ENTERED);
}

}  // namespace toxic_district

// The frightened woman's hiding place: she walks to it, and her two watchers follow.
void EP_ZvAfraidThink(edict_t* m)
{
    edict_t* tavia = EP_FindCast(CAST_TAVIA);
    // The marker's count is the stage of the scene: 0 not begun, 1 her sound has played, 2 Fessel
    // is on his way, 3 Muncy is too and nothing is left to do.
    if (m->count == 0) {
        if (!tavia)
            return;
        m->count = 1;
        gi.entity_sound(tavia, CHAN_VOICE, gi.sound_index("actors/female/tavia/shakin.wav"), 1, 1, 0);
    }
    if (m->count >= 3 || !tavia)
        return;
    if (Vec3_Distance(tavia->state.origin, m->state.origin) > 128) {
        // Until she is within 128 units, the check repeats every frame without changing the stage.
        m->think_time = level.level_time + FRAMETIME;
        return;
    }
    if (m->count == 1) {
        tavia->aiflags &= ~AIFL_CAN_TALK;
        EP_StartGoalWalk(tavia);
    }
    edict_t* fessel = EP_FindCast(CAST_FESSEL);
    edict_t* muncy = EP_FindCast(CAST_MUNCY);
    if (fessel && m->count == 1) {
        edict_t* first = G_FindByField(nullptr, offsetof(edict_t, classname), "misc_zv_afraid");
        fessel->goal_ent = first;
        if (first)
            first->aiflags |= AIFL_TEMP_MARKER;
        fessel->aiflags &= ~AIFL_CAN_TALK;
        fessel->talk_ent = nullptr;
        EP_StartMove(fessel, fessel->move_run);
        m->count = 2;
        // Muncy sets off on a later think, two seconds after Fessel, provided Tavia is still near
        // the marker.
        m->think_time = level.level_time + 2;
    } else if (muncy && m->count == 2) {
        // He follows Fessel, or Tavia herself if Fessel can no longer be found.
        muncy->goal_ent = fessel ? fessel : tavia;
        muncy->aiflags &= ~AIFL_CAN_TALK;
        muncy->talk_ent = nullptr;
        EP_StartMove(muncy, muncy->move_run);
        m->count = 3;
    }
}
// The marker keeps this function in its think field, so it is registered with the save code like
// the answers above.
G_SAVED_FUNCTION(EP_ZvAfraidThink);
