// The first district's scripts and set pieces: the opening cut-scene, the quarrelling pair, the
// alarm that sends the two ambushers to their marker, the radio whose cheering crowd draws them
// away, and the reset marker that puts them back.
#include <cstring>

#include "game/episode/ep_local.h"
#include "game/g_save.h"
#include "game/world/w_triggers.h"

namespace {

// Named script events arrive in Script together with the entity that ran them, and they steer cast
// members by changing goals, enemies, animations and hold times. Delayed steps run on small timer
// entities that release themselves. The radio is a loop of think functions, RadioCycle to
// RadioDraw to RadioStand to RadioRest and round again, which pulls two characters in through
// goal_ent. The alarm ends that loop by releasing the radio and points the same two at the ambush
// marker. ResetAmbushers later sends them to start_ent. Markers are found by class name, so they
// must be spawned before the script that needs them.
constexpr int MASK_RESET_SPOT = 0x2010003;
constexpr float OPENING_TOP = 24;

}  // namespace

// The opening's two animations: they only play.
AI_MOVESET(ep_opening_a, 725, 755, nullptr, 0, nullptr, nullptr);
void EP_OpeningStandUp(edict_t* self);
// The last argument is run when these four frames end. It brings the actor out of the scene, so
// this move needs no timer for its own length.
AI_MOVESET(ep_opening_b, 570, 573, nullptr, 0, nullptr, EP_OpeningStandUp);

namespace {

bool Removed(int name_index)
{
    edict_t* c = EP_FindCast(name_index);
    if (!c)
        return false;
    ED_Release(c);
    return true;
}

edict_t* FirstOfClass(const char* classname, edict_t* from = nullptr)
{
    return G_FindByField(from, offsetof(edict_t, classname), classname);
}

// The box is 32 units square and 72 high with the origin 24 above its bottom. The marker is not
// solid, so the box takes up room without blocking anyone.
void MarkerBox(edict_t* e)
{
    e->solid = ENTSOLID_NONE;
    e->move_mask = 0;
    Vec3_Set(e->mins, -16, -16, -24);
    Vec3_Set(e->maxs, 16, 16, 48);
}

bool Deathmatch() { return deathmatch && deathmatch->value != 0; }

void StandUpTimer(edict_t* timer)
{
    // The owner may have been released during the 0.7 seconds the timer waited, so in_use is
    // tested before the pointer is used for anything else.
    edict_t* c = timer->owner;
    if (c && c->in_use) {
        if (edict_t* corner = G_FindByField(nullptr, offsetof(edict_t, targetname), "intro_corner1")) {
            c->goal_ent = corner;
            // The flag goes on the corner, not on the character who walks to it.
            corner->aiflags |= AIFL_KEEP_AS_GOAL;
        }
    }
    ED_Release(timer);
}

// Looks the character up when the timer fires instead of keeping a pointer, so a character removed
// in the meantime is simply skipped. The goal becomes null when no entity carries the target name.
void IntroStandThink(edict_t* timer)
{
    if (edict_t* c = EP_FindCast(CAST_INTRO)) {
        EP_StartMove(c, c->move_stand_up);
        c->maxs[2] = static_cast<float>(c->stand_top);
        c->last_talk_time = level.level_time;
        c->goal_ent = G_FindByField(nullptr, offsetof(edict_t, targetname), "intro_player_corner1a");
        c->goal_wait_time = level.level_time + 2.5f;
    }
    ED_Release(timer);
}

}  // namespace

G_SAVED_FUNCTION(StandUpTimer);
G_SAVED_FUNCTION(IntroStandThink);

// Undoes what intro_player_script1 did to the actor: the full standing height comes back and part
// 3, hidden there with 255, is shown again.
void EP_OpeningStandUp(edict_t* self)
{
    EP_StartMove(self, self->move_stand_up);
    self->maxs[2] = static_cast<float>(self->stand_top);
    self->state.parts[3].hidden_objects = 0;
    // The walk to the corner waits on a separate entity, which leaves the actor's own think
    // function and think time untouched.
    edict_t* timer = ED_Alloc();
    timer->classname = const_cast<char*>("ep_standup_timer");
    timer->owner = self;
    timer->think = StandUpTimer;
    timer->think_time = level.level_time + 0.7f;
}
G_SAVED_FUNCTION(EP_OpeningStandUp);

namespace first_district {

// Picks the action by script name and, for three cast members, by who ran it. A missing cast
// member makes a step do nothing, so a script can run after someone has been removed.
void Script(edict_t* ent, const char* name)
{
    float now = level.level_time;
    if (ent->name_index == CAST_VOND && std::strcmp(name, "vond_script") == 0) {
        if (edict_t* thudd = EP_FindCast(CAST_THUDD)) {
            ent->enemy = thudd;
            AI_RecordSighting(ent, thudd, Vec3_Distance(ent->state.origin, thudd->state.origin));
            EP_StartMove(ent, ent->move_evade);
        }
    } else if (ent->name_index == CAST_THUDD && std::strcmp(name, "thudd_script") == 0) {
        if (edict_t* vond = EP_FindCast(CAST_VOND)) {
            // Thudd gets his record of Vond first, then each group member near him gets one too,
            // so the whole group turns on the same target.
            AI_RecordSighting(ent, vond, Vec3_Distance(ent->state.origin, vond->state.origin));
            if (ent->avoid)
                ent->avoid(ent, vond, 0);
            ent->talk_ent = vond;
            // The character count is capped at the array size, which keeps the loop inside
            // level.characters.
            int count = level.num_characters < MAX_CHARACTERS ? level.num_characters : MAX_CHARACTERS;
            for (int i = 0; i < count; i++) {
                // Skips empty slots, Thudd himself, released entities, other groups and anyone
                // more than 256 units from Thudd. The distance is measured to Thudd, not to Vond.
                edict_t* c = level.characters[i];
                if (!c || c == ent || !c->in_use || c->cast_group != ent->cast_group ||
                    Vec3_Distance(c->state.origin, ent->state.origin) > 256)
                    continue;
                AI_RecordSighting(c, vond, Vec3_Distance(c->state.origin, vond->state.origin));
                // The record is fetched again after the sighting because the flag belongs to this
                // member's own memory of Vond. A null record just goes without the flag.
                if (aimemory_t* r = AI_Memory(c, vond))
                    r->flags |= MEM_ORDERED;
                c->talk_ent = vond;
                if (c->avoid)
                    c->avoid(c, vond, 0);
            }
        }
    } else if (ent->name_index == CAST_TOUGH1) {
        // This branch takes every script name run by this cast member. An intro_end run by him
        // would not reach the test further down, while the alarm test stands outside the chain and
        // still sees his names.
        if (std::strcmp(name, "intro_script1") == 0) {
            // The talk time is set two seconds ahead before talk is called, so the talk function
            // already sees the later time.
            ent->last_talk_time = now + 2;
            if (ent->talk)
                ent->talk(ent, ent);
            ent->hold_until = now + 7;
        } else if (std::strcmp(name, "intro_script2") == 0) {
            ent->yaw_speed = 40;
            if (edict_t* other = EP_FindCast(CAST_TOUGH2)) {
                other->last_talk_time = now + 2;
                if (other->talk)
                    other->talk(other, other);
                other->yaw_speed = 40;
                other->leader = ent;
                other->hold_until = now + 2;
            }
        }
    } else if (std::strcmp(name, "intro_player_script1") == 0) {
        if (edict_t* c = EP_FindCast(CAST_INTRO)) {
            c->yaw_speed = 5;
            EP_StartMove(c, &ep_opening_b);
            c->state.parts[3].hidden_objects = 255;
            // The lock counts only when its variable is nonzero and the override is absent or
            // zero. Lock 1 with override 1 is therefore unlocked, and parts 0 and 2 get the skin
            // after their base skin.
            bool locked = cl_parental_lock && cl_parental_lock->value &&
                          !(cl_parental_override && cl_parental_override->value);
            if (!locked)
                for (int part : {0, 2})
                    c->state.parts[part].skins[0] = static_cast<byte>(c->state.parts[part].base_skin + 1);
        }
    } else if (std::strcmp(name, "intro_camera3") == 0) {
        // The stand-up comes half a second after the camera event, on its own entity, because
        // Script itself returns at once.
        edict_t* timer = ED_Alloc();
        timer->classname = const_cast<char*>("ep_intro_timer");
        timer->think = IntroStandThink;
        timer->think_time = now + 0.5f;
    } else if (std::strcmp(name, "intro_player_script1a") == 0) {
        Removed(CAST_TOUGH1);
        Removed(CAST_TOUGH2);
    } else if (std::strcmp(name, "intro_player_script2") == 0) {
        ent->yaw_speed = 40;
        EP_StartMove(ent, &ep_opening_a);
        ent->maxs[2] = OPENING_TOP;
        // Passing the last trigger back in continues the search after it, so the loop visits each
        // one once. Only triggers whose think time has not passed get the wait of 20.
        for (edict_t* t = nullptr; (t = FirstOfClass("misc_cutscene_trigger", t));)
            if (t->think_time >= now)
                t->wait = 20;
    } else if (std::strcmp(name, "intro_end") == 0) {
        Removed(CAST_INTRO);
    }

    // Tested apart from the chain above, so whoever runs the alarm script sets it off.
    if (std::strcmp(name, "alarm") == 0) {
        if (edict_t* marker = FirstOfClass("misc_jaxmere_ambush")) {
            if (edict_t* w = EP_FindCast(CAST_WENDT)) {
                // start_ent is the place ResetAmbushers returns a character to, so Wendt's reset
                // spot becomes the marker here. Kesper below gets a new goal but keeps his
                // start_ent.
                w->start_ent = marker;
                w->goal_ent = marker;
                w->guard_ent = nullptr;
                w->target = nullptr;
            }
            if (edict_t* k = EP_FindCast(CAST_KESPER)) {
                k->goal_ent = marker;
                k->guard_ent = nullptr;
                k->target = nullptr;
            }
        } else {
            gi.game_log("EP_Jaxmere_Script: Can't find ambush marker!!\n");
        }
        // Releasing the radio also ends its think loop, so it cannot draw the two away from the
        // marker again. The low cheering runs on another entity and goes on.
        if (edict_t* radio = FirstOfClass("misc_jaxmere_radio"))
            ED_Release(radio);
    }
}

// Puts both ambushers back when a player touches the marker, until that player has COIL_TAKEN.
// Both must exist; if one is gone, neither is moved.
void ResetAmbushers(edict_t* marker, edict_t* other)
{
    (void)marker;
    if (!other->client_record || (other->client_record->pers.episode_flags & first_district::COIL_TAKEN))
        return;
    edict_t* k = EP_FindCast(CAST_KESPER);
    edict_t* w = EP_FindCast(CAST_WENDT);
    if (!k || !w)
        return;
    for (edict_t* c : {k, w}) {
        aimemory_t* r = AI_Memory(c, other);
        if (!r)
            continue;
        // The list kind is read before the list is released, and the record is not used again
        // afterwards, since it belongs to the enemy memories being given up.
        if (r->list_kind == MEM_LIST_ENEMY) {
            AI_ReleaseMemoryList(c, c->enemy_memory);
            c->enemy_memory = nullptr;
        }
        if (edict_t* start = c->start_ent) {
            // The character is moved straight to the start spot only if his box fits there, and is
            // linked again because his origin changed. If something stands in the way he stays put
            // and walks, as the start spot is also his goal below.
            if (AI_SpotIsClear(start->state.origin, c->mins, c->maxs, c, MASK_RESET_SPOT)) {
                Vec3_Copy(start->state.origin, c->state.origin);
                gi.link_entity(c);
            } else {
                start->aiflags |= AIFL_TEMP_MARKER;
            }
        }
        c->goal_ent = c->start_ent;
        c->enemy = nullptr;
        EP_StartMove(c, c->move_stand);
    }
}

}  // namespace first_district

// ---------------------------------------------------------------------------------------
// The radio and its crowd

namespace {

void CheerLowThink(edict_t* e)
{
    gi.entity_sound(e, CHAN_VOICE, gi.sound_index("world/cheerlow.wav"), 1, 1, 0);
    e->think_time = level.level_time + 1;
}

// Plays one cheer per call, with count as the step. The waits add up to 15 seconds: rise at 0,
// high at 1 and 7, fall at 13, release at 15. The range test comes before the arrays are indexed
// and also ends the sequence at count 4.
void CrowdThink(edict_t* e)
{
    static constexpr const char* sounds[4] = {"world/cheerup.wav", "world/cheerhigh.wav", "world/cheerhigh.wav",
                                              "world/cheerdown.wav"};
    static constexpr float waits[4] = {1, 6, 6, 2};
    if (e->count < 0 || e->count >= 4) {
        ED_Release(e);
        return;
    }
    gi.entity_sound(e, CHAN_VOICE, gi.sound_index(sounds[e->count]), 1, 1, 0);
    e->think_time = level.level_time + waits[e->count];
    e->count++;
}

// A character may be drawn when he has no goal or is only walking between corners. Any other goal,
// such as an ambush marker without that touch function, is left alone.
bool DrawnBy(const edict_t* goal)
{
    return !goal || goal->touch == cast_corner_touch;
}

void RadioRest(edict_t* radio);
void RadioStand(edict_t* radio);

// Repeats every 3 seconds until the timestamp, so a character who comes within 1024 units late is
// still drawn. The end is noticed only on a pass: with wait 10 the passes fall at 0, 3, 6, 9 and
// 12 seconds, and the one at 12 moves on to RadioStand.
void RadioDraw(edict_t* radio)
{
    for (int n : {CAST_WENDT, CAST_KESPER}) {
        edict_t* c = EP_FindCast(n);
        if (c && !c->enemy && DrawnBy(c->goal_ent) && Vec3_Distance(c->state.origin, radio->state.origin) <= 1024) {
            // The talk flag is taken away for the whole draw and comes back in RadioStand.
            c->aiflags &= ~AIFL_CAN_TALK;
            c->goal_ent = radio;
        }
    }
    if (level.level_time >= radio->timestamp) {
        radio->think = RadioStand;
        radio->think_time = level.level_time + FRAMETIME;
    } else {
        radio->think = RadioDraw;
        radio->think_time = level.level_time + 3;
    }
}

void RadioStand(edict_t* radio)
{
    for (int n : {CAST_WENDT, CAST_KESPER}) {
        edict_t* c = EP_FindCast(n);
        if (!c)
            continue;
        // Only a character still bound for the radio is released from it and held; one given
        // another goal in the meantime keeps it. Someone with an enemy loses the goal but is not
        // held.
        if (c->goal_ent == radio) {
            c->goal_ent = nullptr;
            if (!c->enemy)
                c->hold_until = level.level_time + radio->speed;
        }
        // Both get the flag back, drawn or not, so nobody is left without it.
        c->aiflags |= AIFL_CAN_TALK;
    }
    radio->think = RadioRest;
    radio->think_time = level.level_time + radio->speed;
}

// Starts a new crowd entity for this round and calls RadioDraw directly, which sets the radio's
// next think function and time.
void RadioCycle(edict_t* radio)
{
    edict_t* crowd = ED_Alloc();
    crowd->classname = const_cast<char*>("radio_crowd");
    crowd->think = CrowdThink;
    crowd->count = 0;
    crowd->think_time = level.level_time + FRAMETIME;
    gi.link_entity(crowd);
    RadioDraw(radio);
}

void RadioRest(edict_t* radio)
{
    radio->think = RadioCycle;
    radio->think_time = level.level_time + radio->delay;
    // The timestamp counts from the next cycle, not from now. With delay 20 and wait 10, a rest at
    // 100 starts the cycle at 120 and ends the draw from 130.
    radio->timestamp = radio->think_time + radio->wait;
}

}  // namespace

G_SAVED_FUNCTION(CheerLowThink);
G_SAVED_FUNCTION(CrowdThink);
G_SAVED_FUNCTION(RadioDraw);
G_SAVED_FUNCTION(RadioStand);
G_SAVED_FUNCTION(RadioCycle);
G_SAVED_FUNCTION(RadioRest);

// The first cycle uses the same delay and wait sums as RadioRest. The steady low cheer gets its
// own entity because the radio's single think slot is taken by the cycle.
void misc_jaxmere_radio(edict_t* ent)
{
    if (Deathmatch()) {
        ED_Release(ent);
        return;
    }
    MarkerBox(ent);
    ent->aiflags = AIFL_KEEP_AS_GOAL | AIFL_TEMP_MARKER;
    AI_MarkerDropToFloor(ent);
    ent->think = RadioCycle;
    ent->think_time = level.level_time + ent->delay;
    ent->timestamp = level.level_time + ent->delay + ent->wait;
    edict_t* low = ED_Alloc();
    low->classname = const_cast<char*>("radio_cheerlow");
    // Copied after the drop to the floor, so the sound sits at the radio's final place.
    Vec3_Copy(ent->state.origin, low->state.origin);
    low->think = CheerLowThink;
    low->think_time = level.level_time + 1;
    gi.link_entity(low);
    gi.link_entity(ent);
}

// A passive place: it has no think function and matters only when the alarm script looks it up.
void misc_jaxmere_ambush(edict_t* ent)
{
    if (Deathmatch()) {
        ED_Release(ent);
        return;
    }
    MarkerBox(ent);
    AI_MarkerDropToFloor(ent);
}

void misc_jaxmere_radio_repeater(edict_t* ent)
{
    ent->solid = ENTSOLID_NONE;
    ent->move_mask = 0;
    gi.link_entity(ent);
}

// Only a restored save holds this watch: it hands Dorvel's alarm to the alarm entity near him.
void EP_AlarmWatchThink(edict_t* self)
{
    edict_t* boss = EP_FindCast(CAST_DORVEL);
    // The watch belongs to one boss entity. If he is gone or another entity now has his cast
    // index, the think time goes to zero and no new think is booked.
    if (!boss || boss != self->owner) {
        self->think_time = 0;
        return;
    }
    for (edict_t* a = nullptr; (a = FirstOfClass("misc_alarm", a));) {
        if (Vec3_Distance(a->state.origin, boss->state.origin) <= 64) {
            // The goal flag is cleared before the alarm is used, so the alarm's use function
            // already sees him without it. The watch then ends even if the alarm has no use
            // function.
            boss->aiflags &= ~AIFL_GOAL_FIRST;
            if (a->use)
                a->use(a, boss, boss);
            ED_Release(self);
            return;
        }
    }
    // With no alarm within 64 units yet, the search runs again next frame.
    self->think_time = level.level_time + FRAMETIME;
}
G_SAVED_FUNCTION(EP_AlarmWatchThink);

