// Team games: the names of the two gangs, joining a team, the per-team totals of the cash
// game, and its map entities: the cash spawner and the cash it throws out, the safe bags with
// their guards, deposits and robberies, and the team banners.
#include <cstdio>
#include <cstring>

#include "game/g_local.h"
#include "game/player/p_services.h"
#include "game/g_save.h"

// These arrays are indexed by team number. Slot 0 belongs to the spectators, so teams 1 and 2 need
// no offset.
int team_score[TEAM_COUNT];
int team_cash[TEAM_COUNT];
float team_deposit_time[TEAM_COUNT];
float team_robbery_time[TEAM_COUNT];
int team_game_kind;
// Pieces thrown by the cash spawners and not yet taken or expired. CashSpawnerThink raises it and
// holds back at MAX_CASH_PIECES, so a piece that goes away without lowering it would take up a
// place for the rest of the map.
int cash_pieces;
const char* const team_names[TEAM_COUNT] = {"(spectator)", "Halvetts", "Quillanes"};

namespace {

constexpr int CASH_ROLL_VALUE = 10;
constexpr int CASH_BAG_VALUE = 25;
constexpr float CASH_LIFE_SECONDS = 60.0f;
// Both the think interval of a safe bag and the amount guard_time moves per think, so guard_time
// counts seconds: 8.0 / 0.2 makes 40 thinks to a full guard.
constexpr float GUARD_STEP = 0.2f;
constexpr float GUARD_FULL = 8.0f;
constexpr int CAMPING_OWN_TEAM = 75;    // counted touches (0.1 s apart) before the bag kills
constexpr int CAMPING_OTHERS = 50;

// Safe-bag touch state: shared by every bag, as one player at a time camps on one.
float camp_last_time;
// Compared by address and not read through, so it may outlast the player it names.
edict_t* camp_last_toucher;
int camp_count;

float Random() { return G_Rand() / 32767.0f; }
// Stretches Random() about its middle: 0 gives -1, 0.5 gives 0 and 1 gives 1.
float Crandom() { return 2.0f * (Random() - 0.5f); }
int TeamOf(const edict_t* player) { return player->client_record ? player->client_record->pers.team : 0; }

// The fallback text sits in one static buffer, so the name of a second unnamed player overwrites
// the first. Use the result before calling again.
const char* PlayerName(edict_t* player)
{
    if (player->client_record && player->client_record->pers.name[0])
        return player->client_record->pers.name;
    static char name[32];
    std::snprintf(name, sizeof name, "player %i", G_EntityNumber(player));
    return name;
}

edict_t* LivingPlayer(int n)
{
    edict_t* e = &g_edicts[n];
    return e->in_use && e->client_record && e->health > 0 ? e : nullptr;
}

// Lowers the count and releases the piece together. The floor at zero matters because dm_cashspawn
// and Team_ResetTotals set the count to 0 on their own, and a negative count would let the
// spawners exceed their limit.
void CashPieceGone(edict_t* piece)
{
    if (cash_pieces > 0)
        cash_pieces--;
    ED_Release(piece);
}

void CashBagExpire(edict_t* bag) { CashPieceGone(bag); }

// Runs every frame while the roll exists. Each think takes a tenth off the horizontal speed, which
// leaves about 48 percent after seven thinks; the vertical speed is left alone.
void CashRollThink(edict_t* roll)
{
    roll->velocity[0] *= 0.9f;
    roll->velocity[1] *= 0.9f;
    // The roll's think is taken up by the per-frame movement, so its lifetime is kept in
    // event_time. The return keeps the released record from being written to and scheduled again.
    if (level.level_time > roll->event_time) {
        CashPieceGone(roll);
        return;
    }
    if (roll->movetype != ENTMOVE_STATIC) {
        if (Vec3_Distance(roll->state.origin, roll->move_origin) < 1.0f)
            roll->count++;
        else
            roll->count = 0;
        // Three thinks in a row with less than one unit of movement count as rest, so a single
        // slow moment in a bounce does not stop the roll. Pitch and roll are zeroed to lay it flat
        // and the yaw stays. It keeps thinking afterwards, because it still has to expire.
        if (roll->count >= 3) {
            Vec3_Clear(roll->velocity);
            Vec3_Clear(roll->angular_velocity);
            roll->state.angles[0] = roll->state.angles[2] = 0;
            roll->movetype = ENTMOVE_STATIC;
        }
    }
    Vec3_Copy(roll->state.origin, roll->move_origin);
    roll->think_time = level.level_time + FRAMETIME;
}

void CashPieceTouch(edict_t* piece, edict_t* other, plane_t* plane, cm_surface_t* surf)
{
    if (!other->client_record) {
        // Only floor-like surfaces slow the piece: a normal with z above 0.5 means a slope of less
        // than 60 degrees. G_RunTouchingTriggers passes no plane, so contacts from there end here
        // unless a player is touching.
        if (!plane || plane->normal[2] <= 0.5f)
            return;
        piece->state.angles[0] = piece->state.angles[2] = 0;
        piece->angular_velocity[0] = piece->angular_velocity[2] = 0;
        float speed = Vec3_Magnitude(piece->velocity);
        // A fast landing halves the spin and scatters the piece. At speed 100 that is up to 30
        // either way on x and y and up to 15 upwards; at 10 or less the piece stops for good.
        if (speed > 10.0f) {
            piece->angular_velocity[1] *= 0.5f;
            piece->velocity[0] += Crandom() * 0.3f * speed;
            piece->velocity[1] += Crandom() * 0.3f * speed;
            piece->velocity[2] += Random() * 0.15f * speed;
        } else {
            Vec3_Clear(piece->velocity);
            Vec3_Clear(piece->angular_velocity);
            piece->movetype = ENTMOVE_STATIC;
        }
        return;
    }
    if (other->health <= 0 || other->client_record->pers.cash >= MAX_CARRIED_CASH)
        return;
    bool roll = piece->item && piece->item == G_ItemByName("Cash");
    bool resting = piece->movetype == ENTMOVE_STATIC;
    bool crouched = (other->client_record->ps.move.flags & MOVEFLAG_DUCKED) != 0;
    // A roll lying still is picked up only by a crouching player. Rolls still in motion, and cash
    // bags in either state, go to a standing player too.
    if (roll && resting && !crouched)
        return;
    G_ItemTouch(piece, other, plane, surf);
    // The piece is no longer in use once G_ItemTouch has taken it, so only the count is left to
    // settle here. A piece that was refused stays in use and stays counted.
    if (!piece->in_use) {
        if (cash_pieces > 0)
            cash_pieces--;
    }
}

// Throws one piece along the spawner's angles if there is room. At the limit it throws nothing but
// still schedules itself, so throwing resumes once pieces are taken or expire.
void CashSpawnerThink(edict_t* spawner)
{
    if (cash_pieces < MAX_CASH_PIECES) {
        edict_t* piece = ED_Alloc();
        Vec3_Copy(spawner->state.origin, piece->state.origin);
        piece->movetype = ENTMOVE_BOUNCE;
        piece->solid = ENTSOLID_TRIGGER;
        vec3_t forward;
        Vec3_AnglesToAxes(spawner->state.angles, forward, nullptr, nullptr);
        float speed = spawner->speed;
        Vec3_Scale(forward, speed, piece->velocity);
        // With the default speed of 10 this adds up to 3 either way on x and y, and up to 1.5 on
        // z.
        piece->velocity[0] += Crandom() * 0.3f * speed;
        piece->velocity[1] += Crandom() * 0.3f * speed;
        piece->velocity[2] += Crandom() * 0.15f * speed;
        piece->state.render_flags2 |= 0x2000;
        piece->touch = CashPieceTouch;
        cash_pieces++;
        if (spawner->type && std::strcmp(spawner->type, "cashroll") == 0) {
            piece->classname = const_cast<char*>("item_cashroll");
            gi.set_model(piece, "models/pu_icon/cash/tris.md2");
            // Gravity falls between 0.1 and 0.6 and the spin follows from it, from 1000 to 6000,
            // so the slower a roll falls the slower it turns.
            piece->gravity_scale = 0.1f + Random() * 0.5f;
            piece->state.angles[0] = 10;
            piece->angular_velocity[1] = 10000.0f * piece->gravity_scale;
            Vec3_Set(piece->mins, -4, -4, -15);
            Vec3_Set(piece->maxs, 4, 4, -13);
            piece->item = G_ItemByName("Cash");
            piece->currentcash = CASH_ROLL_VALUE;
            piece->event_time = level.level_time + CASH_LIFE_SECONDS;
            piece->think = CashRollThink;
            piece->think_time = level.level_time + FRAMETIME;
        } else {
            piece->classname = const_cast<char*>("item_cashbagsmall");
            gi.set_model(piece, "models/pu_icon/money/money_sm.md2");
            piece->gravity_scale = 1;
            Vec3_Set(piece->mins, -12, -12, -15);
            Vec3_Set(piece->maxs, 12, 12, 10);
            piece->item = G_ItemByName("Small Cash Bag");
            piece->currentcash = CASH_BAG_VALUE;
            // A bag needs no per-frame think, since CashPieceTouch brings it to rest. Its single
            // think is the end of its life.
            piece->think = CashBagExpire;
            piece->think_time = level.level_time + CASH_LIFE_SECONDS;
        }
        // Linked last, because linking works out the world box from the origin and the bounds set
        // above.
        gi.link_entity(piece);
    }
    spawner->think_time = level.level_time + spawner->delay;
}

// Works in two passes: an intruder in sight suspends guarding for the whole team, and otherwise
// each living member's guard time is moved up or down.
void SafeBagGuardThink(edict_t* bag)
{
    bag->think_time = level.level_time + GUARD_STEP;
    int team = bag->style;
    for (int n = 1; n <= game.maxclients; n++) {
        edict_t* p = LivingPlayer(n);
        // The distance is tested first, so the sight check runs only for players within 512 units.
        if (p && TeamOf(p) != team && Vec3_Distance(p->state.origin, bag->state.origin) <= 512.0f &&
            gi.points_visible(bag->state.origin, p->state.origin)) {
            for (int m = 1; m <= game.maxclients; m++) {
                edict_t* q = &g_edicts[m];
                if (q->in_use && q->client_record && TeamOf(q) == team)
                    q->client_record->pers.guarding = 0;
            }
            // Leaving here keeps guard_time as it was. A member with a full 8 seconds who is still
            // near the bag is guarding again at the first think without an intruder.
            return;
        }
    }
    for (int n = 1; n <= game.maxclients; n++) {
        edict_t* p = LivingPlayer(n);
        if (!p || TeamOf(p) != team)
            continue;
        client_persistent_t& pers = p->client_record->pers;
        // Within 128 units the time grows by 0.2 up to 8, and outside it shrinks by 0.2 down to 0.
        // One think away from a full guard gives 7.8, which already ends the guarding.
        if (Vec3_Distance(p->state.origin, bag->state.origin) <= 128.0f)
            pers.guard_time = pers.guard_time + GUARD_STEP > GUARD_FULL ? GUARD_FULL : pers.guard_time + GUARD_STEP;
        else
            pers.guard_time = pers.guard_time - GUARD_STEP < 0 ? 0 : pers.guard_time - GUARD_STEP;
        // Steps of 0.2 do not add up to exactly 8 in floats.
        pers.guarding = pers.guard_time >= GUARD_FULL - 0.001f;
    }
}

// Each touch goes through the camping count, then the bag's one-second pause, and then becomes a
// deposit for a team member or a robbery for anyone else.
void SafeBagTouch(edict_t* bag, edict_t* other, plane_t* plane, cm_surface_t* surf)
{
    (void)plane;
    (void)surf;
    if (!other->client_record || other->health <= 0)
        return;
    float now = level.level_time;
    int team = bag->style;
    bool own = TeamOf(other) == team;

    // The count starts over for a different player, after a gap of more than two seconds, or when
    // the clock has gone backwards.
    if (other != camp_last_toucher || now - camp_last_time > 2.0f || now < camp_last_time) {
        camp_last_toucher = other;
        camp_last_time = now;
        camp_count = 0;
    } else if (now - camp_last_time < FRAMETIME - 0.001f) {
        // Touches closer together than one frame are dropped altogether, cash included. The margin
        // of 0.001 lets a gap that floats make slightly short of a frame still count.
        return;
    } else {
        camp_count++;
        camp_last_time = now;
        // The first touch sets the count to 0, so a team member dies on the 76th counted touch
        // after it, about 7.6 seconds of standing there, and anyone else on the 51st, after about
        // 5.1 seconds.
        if (camp_count > (own ? CAMPING_OWN_TEAM : CAMPING_OTHERS)) {
            camp_count = 0;
            static const vec3_t zero = {0, 0, 0};
            G_ApplyDamage(other, other, other, zero, other->state.origin, zero, 9999, 0, 0, KILL_SAFE);
            return;
        }
    }

    if (bag->event_time > 0 && now < bag->event_time + 1.0f && now >= bag->event_time)
        return;
    // Set before any cash is looked at, so a touch that moves no money also starts the pause, for
    // every player.
    bag->event_time = now;

    client_persistent_t& pers = other->client_record->pers;
    int cash_sound = gi.sound_index("world/pickups/cash.wav");
    if (own) {
        int amount = pers.cash + pers.bagcash;
        if (amount <= 0)
            return;
        // The safe's contents live in team_cash, so bags of the same team share one total; the
        // bag's currentcash is a copy refreshed at each deposit or robbery.
        team_cash[team] += amount;
        other->client_record->resp.deposited += amount;
        pers.cash = 0;
        pers.bagcash = 0;
        bag->currentcash = team_cash[team];
        gi.entity_sound(other, 3, cash_sound, 1.0f, 3.0f, 0.0f);
        gi.entity_sound(bag, 3, gi.sound_index("world/doors/dr1_end.wav"), 1.0f, 1.0f, 0.0f);
        gi.print_to_all(PRINT_MEDIUM, "%s deposited $%i\n", PlayerName(other), amount);
        team_deposit_time[team] = now;
        return;
    }
    if (pers.bagcash >= MAX_BAGGED_CASH || team_cash[team] <= 0)
        return;
    // The robber takes what still fits, but no more than the safe holds: with room for 50 and 30
    // in the safe, 30 is taken.
    int take = MAX_BAGGED_CASH - pers.bagcash;
    if (take > team_cash[team])
        take = team_cash[team];
    pers.bagcash += take;
    team_cash[team] -= take;
    bag->currentcash = team_cash[team];
    gi.entity_sound(other, 3, cash_sound, 1.0f, 3.0f, 0.0f);
    gi.entity_sound(bag, 3, gi.sound_index("misc/cashmatch_alarm.wav"), 1.0f, 1.0f, 0.0f);
    gi.print_to_all(PRINT_MEDIUM, "%s stole $%i from %s's safe!\n", PlayerName(other), take, team_names[team]);
    team_robbery_time[team] = now;
}

}  // namespace

// Must run before the map's entities are spawned, because dm_cashspawn sets team_game_kind and a
// later reset would switch the cash game off.
void Team_ResetTotals()
{
    for (int t = 0; t < TEAM_COUNT; t++) {
        team_score[t] = 0;
        team_cash[t] = 0;
        team_deposit_time[t] = 0;
        team_robbery_time[t] = 0;
    }
    cash_pieces = 0;
    team_game_kind = 0;   // a cash spawner of the new map sets it again
    camp_last_time = 0;
    camp_last_toucher = nullptr;
    camp_count = 0;
}

// True only when teamplay is on and the map has brought a cash spawner that set the game kind.
bool Team_CashGame() { return teamplay && teamplay->value != 0 && team_game_kind == TEAM_GAME_CASH; }

// Joins the smaller team, and team 1 on a tie: 3 against 2 gives team 2, 2 against 2 gives team 1.
// The player is left out of the count so that a former team does not weigh in.
void Team_AutoJoin(edict_t* player)
{
    int members[TEAM_COUNT] = {};
    for (int n = 1; n <= game.maxclients; n++) {
        edict_t* e = &g_edicts[n];
        if (e->client_record && e != player) {
            int t = e->client_record->pers.team;
            if (t >= 1 && t <= 2)
                members[t]++;
        }
    }
    Team_Join(player, members[1] > members[2] ? 2 : 1);
}

// Returns 1 when the player has joined, and 0 with nothing changed when there is no client record
// or the team is not 1 or 2. The team is set and saved before Player_Spawn runs, so it is already
// in place there.
int Team_Join(edict_t* player, int team)
{
    game_client_t* client = player->client_record;
    if (!client || team < 1 || team > 2)
        return 0;
    player->server_flags &= ~SVFLAG_NOT_SENT;
    player->movetype = ENTMOVE_PLAYER;
    player->solid = ENTSOLID_BOX;
    client->pers.team = team;
    player->health = 0;
    client->resp.enter_frame = level.frame_number;
    Player_SavePersistent(client);
    Player_Spawn(player);
    gi.print_to_all(PRINT_HIGH, "%s joined %s\n", PlayerName(player), team_names[team]);
    return 1;
}

void dm_cashspawn(edict_t* ent)
{
    int tp = teamplay ? static_cast<int>(teamplay->value) : 0;
    if (tp != 1 && tp != 3)
        return;
    team_game_kind = TEAM_GAME_CASH;
    cash_pieces = 0;
    float interval = g_cashspawndelay ? g_cashspawndelay->value : 5.0f;
    // Bags come half as often as rolls: with an interval of 5, rolls every 5 seconds and bags
    // every 10. A spawner without a type counts as a bag spawner, matching the test in
    // CashSpawnerThink.
    if (!ent->type || std::strcmp(ent->type, "cashroll") != 0)
        interval *= 2;
    ent->delay = interval;
    if (ent->speed == 0)
        ent->speed = 10;
    ent->think = CashSpawnerThink;
    ent->think_time = level.level_time + interval;
}

void dm_safebag(edict_t* ent)
{
    if (!teamplay || teamplay->value == 0) {
        ED_Release(ent);
        return;
    }
    // The style is the owning team and later indexes team_cash and team_names, so other values
    // must be turned away here.
    if (ent->style != 1 && ent->style != 2) {
        gi.game_log("dm_safebag has invalid \"style\" at %s, should be 1 or 2.\n", G_VecToText(ent->state.origin));
        ED_Release(ent);
        return;
    }
    gi.set_model(ent, "models/pu_icon/money/money_lg.md2");
    Vec3_Set(ent->mins, -12, -12, -16);
    Vec3_Set(ent->maxs, 12, 12, 12);
    ent->movetype = ENTMOVE_STATIC;
    ent->solid = ENTSOLID_TRIGGER;
    gi.link_entity(ent);
    ent->touch = SafeBagTouch;
    ent->currentcash = 0;
    ent->think = SafeBagGuardThink;
    // The first guard check waits two seconds; after that SafeBagGuardThink sets its own pace of
    // 0.2.
    ent->think_time = level.level_time + 2.0f;
}

void dm_props_banner(edict_t* ent)
{
    if (!deathmatch || deathmatch->value == 0 || !teamplay || teamplay->value == 0) {
        ED_Release(ent);
        return;
    }
    if (ent->style == 0) {
        gi.game_log("%s has invalid style (should be 1 or 2) at %s\n", ent->classname, G_VecToText(ent->state.origin));
        ED_Release(ent);
        return;
    }
    ent->movetype = ENTMOVE_STATIC;
    gi.set_model(ent, ent->style == 2 ? "models/props/flag/flag1.md2" : "models/props/flag/flag3.md2");
    ent->state.render_flags2 |= 0x2000 | 0xc;
    ent->state.render_flags |= 1;
    ent->state.effects |= 0x10000000;
    float s = ent->scale != 0 ? ent->scale : 1.0f;
    // The sent scale is the difference from normal size, so an unset scale becomes 1 and sends 0.
    // A scale of 1.5 sends 0.5 and leaves 0.45 in ent->scale.
    ent->state.scale = s - 1.0f;
    ent->scale = s * 0.3f;
    gi.link_entity(ent);
}

// Callbacks a saved entity may hold.
G_SAVED_FUNCTION(SafeBagTouch);
// A new think or touch function given to an entity in these game modes needs its own line here.
G_SAVED_FUNCTION(SafeBagGuardThink);
G_SAVED_FUNCTION(CashSpawnerThink);
G_SAVED_FUNCTION(CashRollThink);
G_SAVED_FUNCTION(CashPieceTouch);
G_SAVED_FUNCTION(CashBagExpire);
