// The first district: its reactions, conversations and the cowering of its frightened
// characters.
#include <cstring>
#include <strings.h>

#include "game/episode/ep_local.h"
#include "game/g_save.h"

namespace {

// Drives the first district's characters through hooks for sightings, speech, bodies, pickups and
// lost players. Each hook switches on the character's name index and keeps what has happened in
// three places: episode flags on the player, flags on the character's memory record of him, and
// the character's own AI flags. CheckSighting handles what a character does on seeing someone,
// Speech what he says, and the shared helpers carry out longer exchanges. Selling the crowbar
// takes several calls: Speech makes the offer and installs EP_TobricAnswer, that function takes
// the money and stores the answer, and a later Speech hands over the goods.
constexpr int GANG_BAR = 3;

bool IsClient(const edict_t* e) { return e && e->client_record; }

// Waiting at the ambush marker: answer 1 keeps waiting, 0 lets the AI go on.
int AmbushWait(edict_t* o, edict_t* b)
{
    // A character who already has an enemy drops the marker as his goal, so that the ambush no
    // longer holds him.
    if (o->enemy) {
        o->goal_ent = nullptr;
        return 0;
    }
    float d = Vec3_Distance(o->state.origin, b->state.origin);
    // He strikes only at someone in his own territory group and within 200 units: at 150 he
    // attacks, at 250 he waits on.
    if (b->territory_group != o->cast_group || d > 200)
        return 1;
    AI_MakeEnemy(o, b, 0);
    AI_EngageEnemy(o, b);
    o->goal_ent = nullptr;
    return 0;
}

}  // namespace

// Episodes 2's pair and 1's ambushers share the wait.
int EP_AmbushWait(edict_t* o, edict_t* b) { return AmbushWait(o, b); }

// Answers 0 when there is nothing to fear and 1 when this has taken charge of the character. Under
// 200 units he runs for a marker, from there up to 384 he warns and cowers, and beyond that, or
// once the record is hostile, he does nothing here.
int EP_CowerOrFlee(edict_t* o, edict_t* player, aimemory_t* r, const char* marker_class, bool from_marker_step)
{
    if (!from_marker_step) {
        // A call from the marker step skips these tests, so a flight under way goes on even if the
        // weapon has been put away.
        if (!IsClient(player) || EP_WeaponHolstered(player) || !EP_WeaponInHand(player) || !(r->flags & MEM_WEAPON_SEEN))
            return 0;
        // Already running: leave the goal alone, or a new marker could be picked on every
        // sighting.
        if (o->currentmove && o->currentmove == o->move_run)
            return 1;
    }
    float d = Vec3_Distance(o->state.origin, player->state.origin);
    if (d < 200 && !(r->flags & MEM_HOSTILE)) {
        edict_t* found[8];
        int n = 0;
        // Gathers at most eight markers, and only those more than 384 units from the character, so
        // that he never runs to a spot close by.
        for (edict_t* m = nullptr; n < 8 && (m = G_FindByField(m, offsetof(edict_t, classname), marker_class));)
            if (Vec3_Distance(m->state.origin, o->state.origin) > 384)
                found[n++] = m;
        if (n == 0) {
            // With nowhere to run the sight of the weapon is forgotten. Until the flag is set
            // again, the test at the top ends the reaction.
            r->flags &= ~MEM_WEAPON_SEEN;
            return 1;
        }
        // Flight starts only with ground underfoot; in the air he is still handled, but no move is
        // chosen.
        if (o->groundentity) {
            edict_t* far = found[0];
            // Takes the farthest marker from him. With markers at 300, 400 and 900 units, the
            // first was dropped above and he runs to the one at 900; on a tie the first found
            // stays.
            for (int i = 1; i < n; i++)
                if (Vec3_Distance(found[i]->state.origin, o->state.origin) > Vec3_Distance(far->state.origin, o->state.origin))
                    far = found[i];
            // The flag on the marker remembers that the cry was given, so it is not repeated for
            // that marker while the flag stays on.
            if (!(far->aiflags & AIFL_TEMP_MARKER))
                EP_Say(o, player, "flee");
            far->aiflags |= AIFL_TEMP_MARKER;
            o->aiflags |= AIFL_RUN_TO_GOAL;
            o->goal_ent = far;
            EP_StartMove(o, o->move_run);
        }
    } else if (d < 384 && !(r->flags & MEM_HOSTILE)) {
        // warn_time is the moment a warning runs out. A warning at 100 sets it to 105, and nothing
        // is said until then. After 105 and before 110 he cowers, and from 110 on the warning
        // counts as stale and is given anew.
        if (r->warn_time < level.level_time) {
            if (r->warn_time > level.level_time - 5) {
                if (!(o->aiflags & AIFL_MUTE)) {
                    // Variant 1 is picked two times out of three. AIFL_MUTE then keeps him from
                    // repeating it; for Tobric it comes off when the player holsters his weapon.
                    EP_Say(o, player, "cower", G_Rand() % 3 == 0 ? 0 : 1);
                    o->aiflags |= AIFL_MUTE;
                }
                if (G_CvarValue("ai_debug_memory", "0"))
                    gi.game_log("AI_RecordSighting: is cowering!\n");
            } else {
                EP_SayRandom(o, player, "warn", 3);
                r->warn_time = level.level_time + 5;
                if (G_CvarValue("ai_debug_memory", "0"))
                    gi.game_log("AI_RecordSighting: i'm about to run in %d seconds\n", 5);
                // He steps aside only from a stand, and only if he has both avoidance moves.
                if (o->avoid && o->move_avoid_walk && o->move_avoid_run && o->currentmove == o->move_stand)
                    o->avoid(o, player, 0);
            }
        }
        // Tested again because the avoidance above may have changed his move. He turns to face the
        // player, and with moral below 4 goes into the evading stand if he has one.
        if (o->currentmove == o->move_stand) {
            o->ideal_yaw = static_cast<float>(G_YawToward(o, player));
            if (o->move_stand_evade && o->moral < 4) {
                EP_StartMove(o, o->move_stand_evade);
                o->last_evade_time = level.level_time;
            }
        }
    }
    return 1;
}

namespace first_district {

int CheckSighting(edict_t* o, edict_t* b, aimemory_t* r)
{
    edict_t* player = EP_Player();
    switch (o->name_index) {
    case CAST_GUARD:
        return EP_DoorGuardSighting(o, b, r, first_district::GUARD_ASKED);
    case CAST_DACE:
        // Dace alone loses this flag on each sighting of a player, then shares the forgiveness
        // below.
        if (IsClient(b))
            EP_ClearEntityFlags(b, first_district::DACE_ASKED_AGAIN);
        [[fallthrough]];
    case CAST_ERRAND:
    case CAST_CHATTER:
        // These three drop their enmity when they see the player with empty hands.
        if (IsClient(b) && r->list_kind == MEM_LIST_ENEMY && !EP_WeaponInHand(b))
            EP_Forgive(o, r);
        return 1;
    case CAST_OBLAN:
        // AIFL_NO_COMBAT_GOAL also serves as the mark that Oblan has reacted, so the battery line
        // is spoken once.
        if (IsClient(b) && !(o->aiflags & AIFL_NO_COMBAT_GOAL) && EP_Carries(b, "Battery")) {
            o->aiflags |= AIFL_NO_COMBAT_GOAL;
            o->aiflags &= ~AIFL_COMBAT_GOAL;
            EP_Say(o, b, "battery");
            o->combat_goalent = nullptr;
            o->combat_hold_until = 99999;
        }
        return 0;
    case CAST_KESPER:
    case CAST_WENDT:
        // Only an ambusher still bound for his marker waits here; once goal_ent is cleared, later
        // sightings skip this block.
        if (IsClient(b) && o->goal_ent && o->goal_ent->classname &&
            std::strcmp(o->goal_ent->classname, "misc_jaxmere_ambush") == 0) {
            if (o->enemy) {
                o->goal_ent = nullptr;
                return 0;
            }
            float d = Vec3_Distance(o->state.origin, b->state.origin);
            if (b->territory_group != o->cast_group || d > 384 || d > 200)
                return 1;
            AI_MakeEnemy(o, b, 0);
            AI_EngageEnemy(o, b);
            o->goal_ent = nullptr;
        }
        return 0;
    case CAST_MIRLA:
        o->aiflags |= AIFL_MUTE;
        break;
    case CAST_RAVEK:
        // When Ravek has an enemy he falls silent and leaves the rest to the AI; otherwise his
        // fear decides.
        if (o->enemy) {
            o->aiflags |= AIFL_MUTE;
            return 0;
        }
        return EP_CowardSighting(o, b, r);
    case CAST_PELL:
        // The warning needs a drawn weapon within 384 units and three seconds of silence from
        // Pell. MEM_WARNED limits it to one per record, for as long as the flag stays.
        if (IsClient(b) && o->last_talk_time < level.level_time - 3 && EP_WeaponInHand(b) && !EP_WeaponHolstered(b) &&
            !(r->flags & MEM_WARNED) && Vec3_Distance(o->state.origin, b->state.origin) < 384) {
            r->flags |= MEM_WARNED;
            EP_SayRandom(o, b, "weapon_warning", 3);
        }
        return 0;
    case CAST_TOBRIC:
        if (!IsClient(b))
            return 0;
        // The record must be brought up to date before EP_CowerOrFlee, which does nothing unless
        // MEM_WEAPON_SEEN is set. Holstering clears it and lets him speak again.
        if (EP_WeaponHolstered(b)) {
            o->aiflags &= ~AIFL_MUTE;
            r->flags &= ~MEM_WEAPON_SEEN;
        } else {
            r->flags |= MEM_WEAPON_SEEN;
        }
        return EP_CowerOrFlee(o, b, r, "misc_jaxmere_afraid", false);
    default:
        break;
    }
    if (o->cast_group == GANG_BAR) {
        if (IsClient(b) && !(EP_PlayerFlags(b) & first_district::GANG_SEEN))
            EP_SetEpisodeFlags(b, first_district::GANG_SEEN);
        if ((r->flags & MEM_GAVE_UP) && ep_next_remark_time > level.level_time && o->talk_ent) {
            // Cleared before the line, so that each time he gives up a chase yields one remark.
            r->flags &= ~MEM_GAVE_UP;
            EP_SayRandom(o, o->talk_ent, "remark", 4);
            // Three seconds plus a random 0 to 9: a draw of 7 puts the next remark 10 seconds off.
            ep_next_remark_time = level.level_time + 3 + static_cast<float>(G_Rand() % 10);
            EP_StartMove(o, o->move_stand);
        }
    }
    (void)player;
    return 0;
}

int NoticeDeadBody(edict_t* e, edict_t* other)
{
    // Only Dorvel's corpse matters. The finder makes the body his goal and drops his old target,
    // and the body is flagged as a temporary marker.
    if (other->name_index != CAST_DORVEL || other->health > 0)
        return 0;
    e->goal_ent = other;
    e->target = nullptr;
    other->aiflags |= AIFL_TEMP_MARKER;
    return 1;
}

void ItemPickup(edict_t* item, edict_t* player)
{
    // Recorded for Pell, whose chat changes once the coil is taken.
    if (item->classname && strcasecmp(item->classname, "item_coil") == 0)
        EP_AddFlagsDirect(player, first_district::COIL_TAKEN);
}

void CastSpawned(edict_t* c)
{
    if (c->name_index == CAST_GUARD)
        EP_PostDoorGuard(c);
}

}  // namespace first_district

// The crowbar seller's answer: a yes costs one cash.
void EP_TobricAnswer(edict_t* player, edict_t* seller, int answer)
{
    // Answer 0 is yes and 1 is no. The flag on the seller keeps a second yes from charging the
    // player again.
    if (answer == 0 && !(seller->episode_flags & first_district::CROWBAR_BOUGHT)) {
        client_persistent_t& pers = player->client_record->pers;
        if (pers.cash <= 0) {
            EP_SayAs("player", player, seller, "cant_pay", 0);
            // A yes without money is turned into a no, so Speech later refuses instead of handing
            // over the crowbar.
            answer = 1;
        } else {
            // Payment happens here and delivery in Speech. With 1 cash the player ends at 0 and
            // the seller has one more.
            pers.cash -= 1;
            seller->currentcash += 1;
            seller->episode_flags |= first_district::CROWBAR_BOUGHT;
        }
    }
    // Stored last, since the answer may have been changed above.
    EP_StoreAnswer(player, seller, answer, true);
}
G_SAVED_FUNCTION(EP_TobricAnswer);

// The pair of regulars and a player who insulted one of them: the second warns in three steps
// and then turns on him.
int EP_BarPairWarns(edict_t* s, edict_t* player)
{
    // Without Ottie there is no pair to defend, and 0 lets the caller know that nothing was done.
    if (!EP_FindCast(CAST_OTTIE))
        return 0;
    s->last_talk_time = level.level_time;
    edict_t* quint = EP_FindCast(CAST_QUINT);
    if (!quint)
        return 1;
    aimemory_t* r = EP_RecordOf(quint, player);
    if (!r)
        return 1;
    float wait = 3;
    // The record's flags count the insults: the first sets MEM_ABUSED, the second MEM_MARKED, and
    // each one after that MEM_LAST_WORD. The pause before the next remark grows with them: 3, 6,
    // then 13 seconds.
    if (!(r->flags & MEM_ABUSED)) {
        EP_SayRandom(quint, player, "warning", 3);
        r->flags |= MEM_ABUSED;
    } else if (!(r->flags & MEM_MARKED)) {
        EP_SayRandom(quint, player, "warning", 3);
        r->flags |= MEM_MARKED;
        wait = 6;
    } else {
        r->flags |= MEM_LAST_WORD;
        voiceline_t* last = EP_Line("14", "final", 0);
        // A time later than the present clock cannot belong to this run, so it is reset to 0,
        // which the next test reads as never spoken.
        if (last->last_spoken > level.level_time)
            last->last_spoken = 0;   // said on an earlier game
        // The final line is held back if it was spoken within the last ten seconds; the flag and
        // the attack below do not depend on it.
        if (last->last_spoken < level.level_time - 10 || last->last_spoken == 0)
            EP_Say(quint, player, "final");
        wait = 13;
    }
    // Words turn to blows only after the last word, and only while the player closely faces the
    // insulted one. This can happen in the same call that set the flag.
    if ((r->flags & MEM_LAST_WORD) && AI_FacesClosely(player, s) && s->talk_ent) {
        AI_MakeEnemy(quint, s->talk_ent, 0);
        quint->enemy = s->talk_ent;
    }
    ep_next_remark_time = level.level_time + wait;
    // Quint talks if he stands with the player in view; otherwise he steps aside if he can.
    if (AI_InViewCone(quint, player) && quint->currentmove == quint->move_stand) {
        if (quint->talk)
            quint->talk(quint, player);
    } else if (quint->avoid) {
        quint->avoid(quint, player, 0);
    }
    return 1;
}

namespace first_district {

int Speech(edict_t* s, edict_t* o, speech_mode_t mode)
{
    if (mode == SPEECH_AIM_MET) {
        if (o == s->enemy)
            return 0;
        aimemory_t* before = AI_Memory(s, o);
        // Must be worked out before AI_RecordSighting, which notes the player as seen now. Someone
        // last seen 4 seconds ago counts as recent and gets no reaction.
        bool recent = before && before->last_seen > level.level_time - 10;
        AI_RecordSighting(s, o, Vec3_Distance(s->state.origin, o->state.origin));
        if (recent)
            return 0;
        // Fetched again because there may have been no record before the sighting. Only a hostile
        // record gives 1.
        aimemory_t* r = AI_Memory(s, o);
        return r && (r->flags & MEM_HOSTILE) ? 1 : 0;
    }
    // Ravek says nothing, and 1 reports the speech as handled.
    if (s->name_index == CAST_RAVEK)
        return 1;
    // player stays null when the other party is another character; the cases below use it to keep
    // their lines for the player.
    edict_t* player = IsClient(o) ? o : nullptr;
    if (player && level.no_weapons_level && !(EP_PlayerFlags(player) & first_district::BAR_ENTERED))
        EP_AddFlagsDirect(player, first_district::BAR_ENTERED);
    aimemory_t* r = AI_Memory(s, o);
    switch (s->name_index) {
    case CAST_GUARD:
        return EP_DoorGuardSpeech(s, o, mode);
    case CAST_MIRLA:
        return player ? EP_MirlaSpeech(s, o, mode) : 0;
    case CAST_PRUETT:
        return player ? EP_PruettSpeech(s, o, mode) : 0;
    case CAST_CHATTER:
        if (!player)
            return 0;
        EP_SayRandom(s, o, mode == SPEECH_OPENS ? "chat" : "chat_abused", 3);
        return 1;
    case CAST_PELL:
        if (!player)
            return 0;
        if (mode == SPEECH_ANSWERS_INSULT) {
            // Draws of 0 to 75 give the retort, so it comes 76 times in 100.
            if (G_Rand() % 100 < 76)
                EP_Say(s, o, "retort");
            else
                EP_SayRandom(s, o, "abused", 3);
        } else {
            EP_SayRandom(s, o, (EP_PlayerFlags(player) & first_district::COIL_TAKEN) ? "chat_coil" : "chat", 3);
        }
        return 1;
    case CAST_VANDA:
        if (!player || mode != SPEECH_OPENS)
            return 0;
        // The order is the priority: Ruddle's absence outranks the pistol, and the pistol outranks
        // the map mark.
        if (!EP_FindCast(CAST_RUDDLE))
            EP_Say(s, o, "ruddle_gone");
        else if (EP_Carries(player, "Pistol"))
            EP_SayRandom(s, o, "pistol", 3);
        else if (EP_PlayerFlags(player) & first_district::MAP_MARK)
            EP_SayRandom(s, o, "bit8", 3);
        else
            EP_SayRandom(s, o, "chat", 3);
        return 1;
    case CAST_TOBRIC:
        if (!player)
            return 0;
        if (mode == SPEECH_ANSWERS_INSULT) {
            // A player marked as abusive is answered in kind, with the retort 4 times in 10;
            // otherwise Tobric forgives him.
            if (r && r->flags & MEM_ABUSED) {
                if (G_Rand() % 10 < 4)
                    EP_Say(s, o, "retort");
                else
                    EP_SayRandom(s, o, "abused", 3);
            } else {
                EP_ForgiveChat(s, o, r);
            }
            return 1;
        }
        if (EP_PlayerFlags(player) & first_district::CROWBAR_BOUGHT) {
            EP_SayRandom(s, o, "chat", 3);
            return 1;
        }
        if (!(EP_PlayerFlags(player) & first_district::CROWBAR_OFFERED)) {
            // The answer function hangs on the memory record, so without a record no offer is made
            // and the flag stays clear for another try.
            if (r) {
                EP_Say(s, o, "offer", 0);
                EP_SetEpisodeFlags(player, first_district::CROWBAR_OFFERED);
                r->response = EP_TobricAnswer;
            }
            return 1;
        }
        if (EP_AnsweredRecently(player, s)) {
            // EP_TobricAnswer has already settled the money, and 1 stands for a refusal or an
            // empty purse.
            if (player->last_response == 1) {
                EP_Say(s, o, "refuse");
            } else {
                EP_Say(s, o, "thanks");
                EP_GiveItem(player, "Crowbar");
                EP_SetEpisodeFlags(player, first_district::CROWBAR_BOUGHT);
            }
            // Answer and handler are both removed, so that one reply is acted on once.
            EP_ClearAnswer(player);
            // With no recent answer the offer is renewed, but only when its first wording is over
            // 30 seconds old and its second over 40.
            if (r)
                r->response = nullptr;
        } else if (EP_Line("3", "offer", 0)->last_spoken < level.level_time - 30 &&
                   EP_Line("3", "offer", 1)->last_spoken < level.level_time - 40) {
            EP_Say(s, o, "offer", 1);
            if (r)
                r->response = EP_TobricAnswer;
        }
        return 1;
    case CAST_OTTIE:
    case CAST_QUINT:
        if (player && mode == SPEECH_ANSWERS_INSULT)
            return EP_BarPairWarns(s, player);
        // Quint also taunts Ottie unprompted, speaking to his current talk partner if he has one.
        if (s->name_index == CAST_QUINT && o->name_index == CAST_OTTIE) {
            EP_SayRandom(s, s->talk_ent ? s->talk_ent : o, "taunt", 3);
            return 1;
        }
        break;
    case CAST_THUDD:
        if (o->name_index == CAST_VOND) {
            aimemory_t* rv = EP_RecordOf(s, o);
            if (!rv)
                return 1;
            int said = EP_TalkStage(rv);
            // The stage is kept in Thudd's record of Vond. Stages 0, 1 and 2 pick the quarrel line
            // of that number; the fourth call finds 3 and starts the fight.
            EP_SetTalkStage(rv, said + 1);
            if (said >= 3) {
                EP_Say(s, o, "last");
                AI_MakeEnemy(s, o, 0);
                s->enemy = o;
            } else {
                EP_Say(s, o, "quarrel", said);
            }
            o->last_talk_time = level.level_time + 2;
            return 1;
        }
        break;
    case CAST_DACE:
    case CAST_ERRAND:
        if (!player)
            return 0;
        if (mode == SPEECH_ANSWERS_INSULT) {
            if (r)
                r->flags &= ~MEM_ABUSED;
            if (s->name_index == CAST_DACE)
                EP_SayRandom(s, o, "chat", 3);
            else if (!(EP_PlayerFlags(player) & first_district::ERRAND_1)) {
                // An answer to an insult can use up the first step of the errand chain too, so the
                // next opening goes on from the second.
                EP_Say(s, o, "first");
                EP_SetEpisodeFlags(player, first_district::ERRAND_1);
            } else {
                EP_SayRandom(s, o, "chat", 3);
            }
            return 1;
        }
        if (s->name_index == CAST_ERRAND) {
            // One step per call: first, next, errand, errand, wrap_up. The sixth call is back at
            // "next".
            int p = EP_PlayerFlags(player);
            if (!(p & first_district::ERRAND_1)) {
                EP_Say(s, o, "first");
                EP_SetEpisodeFlags(player, first_district::ERRAND_1);
            } else if (!(p & first_district::ERRAND_2)) {
                EP_Say(s, o, "next");
                EP_SetEpisodeFlags(player, first_district::ERRAND_2);
            } else if (!(p & first_district::ERRAND_3)) {
                EP_SayRandom(s, o, "errand", 3);
                EP_SetEpisodeFlags(player, first_district::ERRAND_3);
            } else if (!(p & first_district::ERRAND_4)) {
                EP_SayRandom(s, o, "errand", 3);
                EP_SetEpisodeFlags(player, first_district::ERRAND_4);
            } else {
                EP_Say(s, o, "wrap_up");
                // ERRAND_1 is left set, so the introduction is not repeated when the round starts
                // over. The client's saved flags are then overwritten with the entity's, to keep
                // both copies equal.
                for (int bit : {first_district::ERRAND_2, first_district::ERRAND_3, first_district::ERRAND_4}) {
                    player->episode_flags &= ~bit;
                    player->client_record->pers.episode_flags = player->episode_flags;
                }
            }
            return 1;
        }
        return EP_DaceSpeech(s, o);
    default:
        break;
    }
    return 0;
}

// Kesper, having lost the player in the dark, goes back to Dorvel while Dorvel lives and the
// player is near him (or has no way there).
edict_t* LostPlayerGoal(edict_t* searcher, edict_t* player)
{
    if (searcher->name_index != CAST_KESPER)
        return nullptr;
    edict_t* keeper = nullptr;
    // Slots may be empty or hold entities no longer in use, so each is checked before its name.
    // The search stops at the first match, and health is tested afterwards.
    for (int i = 0; i < MAX_CHARACTERS && !keeper; i++) {
        edict_t* c = level.characters[i];
        if (c && c->in_use && c->name_index == CAST_DORVEL && G_IsCharacter(c))
            keeper = c;
    }
    nav_route_t way{};
    if (keeper && keeper->health > 0 &&
        (!NAV_RouteToEntity(player, nullptr, keeper, 1, 0, &way) || way.route_dist < 3000))
        return keeper;
    return nullptr;
}

void SafeMapEntered(edict_t* player, ep_safe_map_t kind)
{
    // Speech sets the same flag on levels without weapons, for a player who does not have it yet.
    if (kind == EP_MAP_BAR)
        EP_SetEpisodeFlags(player, first_district::BAR_ENTERED);
}

}  // namespace first_district
