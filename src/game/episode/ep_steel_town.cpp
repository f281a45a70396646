// The steel-mill town: the prisoner specialist, the man who flees to his marker, the child
// workers and the office key.
#include <cstring>

#include "game/episode/ep_local.h"

namespace {

bool IsClient(const edict_t* e) { return e && e->client_record; }

// Kind 3 is the one gesture that keeps a quarrel going; every other value counts as making peace.
// The client record is read unchecked, so callers must have passed IsClient first, as Speech does.
bool Positive(const edict_t* player) { return player->client_record->gesture_kind != 3; }

int LuskSpeech(edict_t* s, edict_t* o, aimemory_t* r)
{
    int p = EP_PlayerFlags(o);
    // An insult is dealt with before any story step, so neither the first meeting nor the key can
    // come up until the mark is cleared.
    if (r && (r->flags & MEM_ABUSED)) {
        if (Positive(o)) {
            r->flags &= ~MEM_ABUSED;
            // With none of these bits and no MAP_MARK, the mark is still cleared but nothing is
            // said.
            if (p & (steel_town::EBRIN_DEAD | steel_town::EBRIN_FIRST))
                EP_SayRandom(s, o, "calm_ebrin", 3);
            else if (p & steel_town::MAP_MARK)
                EP_SayRandom(s, o, "calm", 3);
        } else {
            EP_SayRandom(s, o, "rebuff", 3);
        }
        return 1;
    }
    // The key bit is tested ahead of the Ebrin bits, which stay set; otherwise each later talk
    // would hand over another key.
    if (p & steel_town::OFFICE_KEY_GIVEN) {
        EP_SayRandom(s, o, "chat", 3);
    } else if (p & (steel_town::EBRIN_DEAD | steel_town::EBRIN_FREED)) {
        EP_SetEpisodeFlags(o, steel_town::OFFICE_KEY_GIVEN);
        // Death wins when both bits are set, as when Ebrin was freed and then killed.
        EP_Say(s, o, (p & steel_town::EBRIN_DEAD) ? "ebrin_dead" : "ebrin_free");
        EP_GiveItem(o, "Office_Key");
    } else if (p & steel_town::LUSK_MET) {
        EP_SayRandom(s, o, "chat", 3);
    } else {
        EP_SetEpisodeFlags(o, steel_town::LUSK_MET);
        EP_Say(s, o, "first");
    }
    return 1;
}

// Runs a repeating cycle of lines. With second 0, as for Marrow, talks go "first", chat, "first"
// again. With a second bit, as for Tolliver, they go "first", "second", chat, and then start over.
// The chat step clears the cycle bits but not extra, which stays as a lasting sign that the two
// have met.
int PairSpeech(edict_t* s, edict_t* o, aimemory_t* r, speech_mode_t mode, int first, int second, int extra)
{
    if (mode == SPEECH_ANSWERS_INSULT) {
        EP_SayRandom(s, o, "chat", 3);
        if (r && Positive(o))
            r->flags &= ~MEM_ABUSED;
        return 1;
    }
    int p = EP_PlayerFlags(o);
    if (second == 0) {
        if (p & first) {
            EP_SayRandom(s, o, "chat", 3);
            EP_ClearFlags(o, first);
        } else {
            EP_SetEpisodeFlags(o, first);
            EP_SetEpisodeFlags(o, extra);
            EP_Say(s, o, "first");
        }
        return 1;
    }
    if (p & first) {
        if (p & second) {
            EP_SayRandom(s, o, "chat", 3);
            EP_ClearFlags(o, first | second);
        } else {
            EP_SetEpisodeFlags(o, second);
            EP_Say(s, o, "second");
        }
    } else {
        EP_SetEpisodeFlags(o, first);
        EP_SetEpisodeFlags(o, extra);
        EP_Say(s, o, "first");
    }
    return 1;
}

int StavlinSpeech(edict_t* s, edict_t* o, aimemory_t* r)
{
    int p = EP_PlayerFlags(o);
    if (r && (r->flags & MEM_ABUSED)) {
        // STAVLIN_FLED is not set here but in ScriptedMoveDone, once his run is under way. Until
        // then an insult sends him to the door; afterwards it makes him an enemy.
        if (p & steel_town::STAVLIN_FLED) {
            AI_MakeEnemy(s, o, 0);
            return 1;
        }
        EP_Say(s, o, "to_safe");
        edict_t* door = G_FindByField(nullptr, offsetof(edict_t, targetname), "safe_door");
        if (!door) {
            gi.game_log("FIXME: failed to find safe_door\n");
        } else if (door->key == -1) {
            s->goal_ent = door->target ? G_FindByField(nullptr, offsetof(edict_t, targetname), door->target) : nullptr;
            EP_StartGoalWalk(s);
            EP_HideWeapon(s, 3);
        }
        return 1;
    }
    // Talking is enough to provoke him: the first talk warns, and the second turns him hostile
    // even without an insult.
    if (p & steel_town::STAVLIN_WARNED) {
        AI_MakeEnemy(s, o, 0);
    } else {
        EP_Say(s, o, "first");
        EP_SetEpisodeFlags(o, steel_town::STAVLIN_WARNED);
    }
    return 1;
}

int KidSpeech(edict_t* s, edict_t* o, aimemory_t* r)
{
    // Without a memory record the speech still counts as handled, though nothing is said.
    if (!r)
        return 1;
    if (r->flags & MEM_ABUSED) {
        EP_SayRandom(s, o, "abused", 3);
        return EP_CowerOrFlee(s, o, r, "misc_zelkirk_afraid", true);
    }
    // This bit is read from the child's own flags, not the player's, so it concerns this one
    // child. The story bits below are the player's and are shared by all the children: if one says
    // "first", the next one spoken to says "second".
    if (s->episode_flags & steel_town::KID_HIDES)
        return EP_CowerOrFlee(s, o, r, "misc_zelkirk_afraid", true);
    int p = EP_PlayerFlags(o);
    if (!(p & steel_town::KIDS_FIRST)) {
        EP_SetEpisodeFlags(o, steel_town::KIDS_FIRST);
        EP_Say(s, o, "first");
    } else if (!(p & steel_town::KIDS_SECOND)) {
        EP_SetEpisodeFlags(o, steel_town::KIDS_SECOND);
        EP_Say(s, o, "second");
    } else {
        EP_SayRandom(s, o, "chat", 3);
    }
    return 1;
}

}  // namespace

namespace steel_town {

int CheckSighting(edict_t* o, edict_t* b, aimemory_t* r)
{
    if (!IsClient(b))
        return 0;
    int n = o->name_index;
    if (n == CAST_EBRIN) {
        if (r->list_kind == MEM_LIST_ENEMY)
            EP_HideWeapon(o, 0);
        return 0;
    }
    if (n == CAST_MILL_CHATTER) {
        if (r->list_kind == MEM_LIST_ENEMY)
            EP_Forgive(o, r);
        return 1;
    }
    if (n == CAST_GUARD)
        return EP_DoorGuardSighting(o, b, r, steel_town::GUARD_ASKED);
    // The range test needs the children's cast numbers to stay contiguous, here and in Speech.
    if (n >= CAST_KID_FIRST && n <= CAST_KID_LAST) {
        if (EP_WeaponHolstered(b)) {
            o->aiflags &= ~AIFL_MUTE;
            r->flags &= ~MEM_WEAPON_SEEN;
        } else {
            r->flags |= MEM_WEAPON_SEEN;
        }
        if (r->list_kind == MEM_LIST_ENEMY)
            EP_Forgive(o, r);
        return 1;
    }
    if (n == CAST_STAVLIN) {
        // An enemy record becomes a neutral one marked as abused. The next StavlinSpeech therefore
        // takes its insult branch: the walk to the door if he has not fled, a fight if he has. The
        // record is unlinked from its old list before it joins the new one.
        if (r->list_kind == MEM_LIST_ENEMY) {
            o->enemy = nullptr;
            AI_UnlinkMemory(o, r);
            AI_LinkMemory(o, r, MEM_LIST_NEUTRAL);
            r->flags &= ~MEM_HOSTILE;
            r->flags |= MEM_ABUSED;
            return 1;
        }
        return (EP_PlayerFlags(b) & steel_town::STAVLIN_FLED) ? 0 : 1;
    }
    return 0;
}

// The guard and the chatter are handled before the client check, so they can answer listeners who
// are not players. The rest read the listener's client record or flags and must stay below it.
// Only PairSpeech is given the mode; the other helpers learn of an insult from the memory record.
int Speech(edict_t* s, edict_t* o, speech_mode_t mode)
{
    if (mode == SPEECH_AIM_MET)
        return 0;
    if (s->name_index == CAST_GUARD)
        return EP_DoorGuardSpeech(s, o, mode);
    if (s->name_index == CAST_MILL_CHATTER) {
        EP_SayRandom(s, o, mode == SPEECH_OPENS ? "chat" : "chat_abused", 3);
        return 1;
    }
    if (!IsClient(o))
        return 0;
    aimemory_t* r = AI_Memory(s, o);
    int n = s->name_index;
    if (n == CAST_LUSK)
        return LuskSpeech(s, o, r);
    if (n == CAST_MARROW)
        return PairSpeech(s, o, r, mode, steel_town::MARROW_FIRST, 0, steel_town::MARROW_MET);
    if (n == CAST_TOLLIVER)
        return PairSpeech(s, o, r, mode, steel_town::TOLLIVER_FIRST, steel_town::TOLLIVER_SECOND, steel_town::TOLLIVER_MET);
    if (n == CAST_STAVLIN)
        return StavlinSpeech(s, o, r);
    if (n >= CAST_KID_FIRST && n <= CAST_KID_LAST)
        return KidSpeech(s, o, r);
    return 0;
}

void CastSpawned(edict_t* c)
{
    if (c->name_index == CAST_GUARD) {
        EP_PostDoorGuard(c);
    } else if (c->name_index == CAST_EBRIN) {
        EP_HideWeapon(c, 3);
    }
}

void CharacterDied(edict_t* c)
{
    edict_t* player = EP_Player();
    // Ebrin's death counts only on maps whose name contains "zelk3"; elsewhere no story bit
    // changes.
    if (!player || c->name_index != CAST_EBRIN || !std::strstr(level.mapname, "zelk3"))
        return;
    EP_SetEpisodeFlags(player, steel_town::EBRIN_DEAD);
    // Whether the player had met Lusk by now picks one of two extra bits. EBRIN_DEAD is set either
    // way and is what makes Lusk hand over the key.
    bool known = EP_PlayerFlags(player) & steel_town::LUSK_MET;
    EP_SetEpisodeFlags(player, known ? steel_town::EBRIN_DIED_KNOWN : steel_town::EBRIN_DIED_UNKNOWN);
    EP_ScenarioSound(player, "scenaric/ebrindead.wav");
}

int IsOrderScripted(edict_t* p, edict_t* c) { return c->name_index == CAST_EBRIN && IsClient(p); }

int OrderResponse(edict_t* player, edict_t* c)
{
    if (c->name_index != CAST_EBRIN)
        return 1;
    int p = EP_PlayerFlags(player);
    // Each order moves Ebrin one step, because p is read once. Orders one to three say "first",
    // "second" and "third" and return 0; the third also sets EBRIN_FREED, which Lusk accepts for
    // the key. The fourth hires him and returns 1, and later ones return 1 without hiring again.
    if (!(p & steel_town::EBRIN_FREED)) {
        if (!(p & steel_town::EBRIN_FIRST)) {
            EP_SetEpisodeFlags(player, steel_town::EBRIN_FIRST);
            EP_Say(c, player, "first");
        } else if (!(p & steel_town::EBRIN_SECOND)) {
            EP_SetEpisodeFlags(player, steel_town::EBRIN_SECOND);
            EP_Say(c, player, "second");
        } else {
            EP_SetEpisodeFlags(player, steel_town::EBRIN_FREED);
            EP_Say(c, player, "third");
        }
        return 0;
    }
    if (p & steel_town::EBRIN_HIRED)
        return 1;
    EP_Hire(player, c);
    EP_HideWeapon(c, 0);
    EP_SetEpisodeFlags(player, steel_town::EBRIN_HIRED);
    return 1;
}

void Activate(edict_t* player, edict_t* e)
{
    if (!e)
        return;
    // An entity without a targetname ends the tow on both sides. This must come before the strcmp
    // below, which cannot take a null string.
    if (!e->targetname) {
        if (edict_t* c = EP_FindCast(CAST_EBRIN))
            c->aiflags &= ~AIFL_IN_TOW;
        player->aiflags &= ~AIFL_IN_TOW;
        return;
    }
    if (std::strcmp(e->targetname, "ebrin_door") != 0 || e->key != -1)
        return;
    const int order[] = {CAST_EBRIN};
    EP_SendSpecialist(player, e, order, 1, false);
}

void GoalReached(edict_t* c)
{
    if (!c->goal_ent || Vec3_Distance(c->state.origin, c->goal_ent->state.origin) > 32)
        return;
    if (c->name_index == CAST_STAVLIN) {
        EP_StartWork(c);
    } else if (c->name_index == CAST_EBRIN) {
        // Clearing the goal makes a further call return at the top, so the trigger is not fired
        // twice for one arrival. Stavlin keeps his goal until ScriptedMoveDone replaces it with
        // the marker.
        c->goal_ent = nullptr;
        EP_UseTargetname("trigger_ebrin", c);
        EP_StartWork(c);
    }
}

void ScriptedMoveDone(edict_t* c)
{
    if (c->name_index == CAST_EBRIN) {
        EP_StartMove(c, c->move_run);
        return;
    }
    if (c->name_index != CAST_STAVLIN)
        return;
    EP_StartMove(c, c->move_run);
    EP_UseTargetname("trigger_stavlin", c);
    edict_t* marker = G_FindByField(nullptr, offsetof(edict_t, classname), "misc_stavlin_afraid");
    if (!marker) {
        gi.game_log("didn't find misc_stavlin_afraid\n");
        return;
    }
    c->goal_ent = marker;
    marker->aiflags |= AIFL_TEMP_MARKER;
    c->aiflags |= AIFL_RUN_TO_GOAL;
    // From here on StavlinSpeech answers an insult with a fight, and CheckSighting returns 0 for
    // him unless he holds the player as an enemy.
    if (edict_t* player = EP_Player())
        EP_SetEpisodeFlags(player, steel_town::STAVLIN_FLED);
}

}  // namespace steel_town
