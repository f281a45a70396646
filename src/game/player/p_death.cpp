// Causes of death and a player's death: the words of every cause, the obituary with its frag
// and team-score changes, and the player's die function (weapon and cash drops, the emptied
// inventory, the death animation and sound, and the gib of a hard blow).
#include <cmath>
#include <cstdio>
#include <cstring>

#include "game/combat/c_services.h"
#include "game/player/p_services.h"
#include "game/g_save.h"

namespace {

// Turns a player's fatal damage into its consequences. Player_Die is the entry, and Player_Suicide
// reaches it with the player as his own attacker. On the first death it works out the killer's
// direction, has Player_Obituary print the line and change the scores, then throws the weapon,
// empties the inventory and drops the cash. The cause travels in the global g_damage_cause, which
// must be set before Player_Die runs. dead_state separates the first death from later blows to the
// body, which can still gib it but bring no second obituary, drop or sound.
constexpr unsigned RF2_DEATH_CLEARS = 0x100 | 0x800;
constexpr unsigned RF2_GIBBED = 0x20;
constexpr int ENTFLAG_DEATH_CLEARS = 0x1000;
constexpr int ITEM_KEY = 0x10;
constexpr int TEAM_SCORE_MODE = 4;   // the team mode whose team scores follow the frags
// Both limits must be met for a gib: damage of exactly 50 is enough, but health of exactly -30 is
// not, while -31 is.
constexpr float GIB_DAMAGE = 50.0f;
constexpr int GIB_HEALTH = -30;

// Words of a cause: when another player killed the victim (before and after the killer's
// name), and for a world death or one's own.
struct cause_words_t {
    int cause;
    // Null when the cause has no line that names a killer. by_player_after is then null too, so it
    // may be printed only once by_player has been tested.
    const char* by_player;
    const char* by_player_after;
    // Words here win over the killer's line in Player_Obituary, so a row that filled both would
    // cost the victim a point and credit nobody.
    const char* alone;
};
const cause_words_t cause_words[] = {
    {KILL_SHOTGUN, "accepted", "'s load", nullptr},
    {KILL_TOMMYGUN, "bows to", "'s Tommygun", nullptr},
    {KILL_GRENADE_SPLASH, "was mortally wounded by", "'s shrapnel", nullptr},
    {KILL_ROCKET, "was minced by", "'s rocket", nullptr},
    {KILL_ROCKET_SPLASH, "couldn't escape", "'s blast", nullptr},
    {KILL_WATER, nullptr, nullptr, "sank like a rock"},
    {KILL_SLIME, nullptr, nullptr, "melted"},
    {KILL_LAVA, nullptr, nullptr, "does a back flip into the lava"},
    {KILL_CRUSH, nullptr, nullptr, "was squished"},
    {KILL_TELEFRAG, "couldn't co-exist with", "", nullptr},
    {KILL_FALLING, nullptr, nullptr, "cratered"},
    {KILL_SUICIDE, nullptr, nullptr, "suicides"},
    {KILL_EXPLOSIVE, nullptr, nullptr, "blew up"},
    {KILL_BARREL, nullptr, nullptr, "blew up"},
    {KILL_EXIT, nullptr, nullptr, "found a way out"},
    {KILL_SPLASH, nullptr, nullptr, "was in the wrong place"},
    {KILL_TARGET_LASER, nullptr, nullptr, "saw the light"},
    {KILL_HURT, nullptr, nullptr, "was in the wrong place"},
    {KILL_FLAMETHROWER, "roasted in", "'s torch", nullptr},
    {KILL_BLACKJACK, "was mashed by", "", nullptr},
    {KILL_SILENCER, "was silenced by", "", nullptr},
    {KILL_CROWBAR, "was severely dented by", "", nullptr},
    {KILL_PISTOL, "was busted by", "'s cap", nullptr},
    {KILL_HMG, "was maimed by", "'s H.M.G.", nullptr},
    {KILL_ELECTRIC, nullptr, nullptr, "was electrocuted"},
};

// A cause without a row gives null, which the obituary turns into a plain "died" unless the victim
// killed himself.
const cause_words_t* WordsOf(int cause)
{
    for (const cause_words_t& w : cause_words)
        if (w.cause == cause)
            return &w;
    return nullptr;
}

// Own-death words by voice kind: 0 neuter, 1 male (and anyone without a client), 2 female.
const char* OwnWords(const edict_t* victim, int cause)
{
    // Any kind other than 0 or 2 ends up with the male words in the choices below, so an
    // unexpected voice_kind cannot index past the three strings.
    int kind = victim->client_record ? victim->voice_kind : 1;
    if (cause == KILL_GRENADE_SPLASH) {
        static const char* const grenade[3] = {"tripped on its own grenade", "tripped on his own grenade",
                                               "tripped on her own grenade"};
        return victim->client_record && kind == 0 ? grenade[0] : kind == 2 ? grenade[2] : grenade[1];
    }
    if (cause == KILL_ROCKET_SPLASH) {
        static const char* const rocket[3] = {"blew itself up", "blew himself up", "blew herself up"};
        return rocket[kind == 0 || kind == 2 ? kind : 1];
    }
    static const char* const general[3] = {"killed itself", "killed himself", "killed herself"};
    return general[kind == 0 || kind == 2 ? kind : 1];
}

const char* NameOf(const edict_t* ent) { return ent->client_record ? ent->client_record->pers.name : "?"; }

void ChangeScore(edict_t* ent, int delta)
{
    game_client_t* client = ent->client_record;
    if (!client)
        return;
    client->resp.score += delta;
    // Team 0 has no team score, and the range test also keeps the index between 1 and TEAM_COUNT -
    // 1. In mode 4 a frag takes a team from 7 to 8, and a lost point takes it from 7 to 6.
    int team = client->pers.team;
    if (static_cast<int>(teamplay->value) == TEAM_SCORE_MODE && team > 0 && team < TEAM_COUNT)
        team_score[team] += delta;
}

// A dropped cash piece flies off at 100 with an upward 300.
void ThrowCash(edict_t* piece)
{
    piece->velocity[0] = G_CRandom() * 100.0f;
    piece->velocity[1] = G_CRandom() * 100.0f;
    // Height is zeroed before the vector is made unit length, so the 100 is purely horizontal; the
    // upward speed has to come after the scaling or it would be scaled too. Random values of 0.3
    // and 0.4 give (30, 40), then (0.6, 0.8), then (60, 80) with 300 upward.
    piece->velocity[2] = 0.0f;
    Vec3_MakeUnit(piece->velocity);
    Vec3_Scale(piece->velocity, 100.0f, piece->velocity);
    piece->velocity[2] = 300.0f;
}

void DropCash(edict_t* self, edict_t* attacker)
{
    game_client_t* client = self->client_record;
    // The return comes before either amount is zeroed, so a self-kill or a guarding player keeps
    // both the cash and the bag in pers.
    if (attacker == self || client->pers.guarding)
        return;
    // A kill by a player of another team, in a team mode other than 4, adds to what the victim is
    // about to drop. The bonus lies in the dropped pieces and is not handed to the killer here.
    if (teamplay->value && team_game_kind != TEAM_SCORE_MODE && attacker && attacker->client_record &&
        attacker->client_record->pers.team != client->pers.team) {
        if (client->pers.cash < MAX_CARRIED_CASH)
            client->pers.cash += 10;
        if (client->pers.bagcash < MAX_BAGGED_CASH) {
            for (edict_t* safe = G_FindByField(nullptr, offsetof(edict_t, classname), "dm_safebag"); safe;
                 safe = G_FindByField(safe, offsetof(edict_t, classname), "dm_safebag")) {
                // Safes of the victim's own team are passed over, and the first other one settles
                // the matter: the break ends the search whether or not it was close enough. Within
                // 512 units, or when points_audible accepts the two origins, the bag grows by 30
                // but is held at MAX_BAGGED_CASH.
                if (safe->style == client->pers.team)
                    continue;
                if (gi.points_audible(self->state.origin, safe->state.origin) ||
                    Vec3_Distance(self->state.origin, safe->state.origin) <= 512.0f)
                    client->pers.bagcash = client->pers.bagcash + 30 > MAX_BAGGED_CASH ? MAX_BAGGED_CASH
                                                                                   : client->pers.bagcash + 30;
                break;
            }
        }
    }
    if (client->pers.cash) {
        if (edict_t* roll = G_DropDeathWeapon(self, "item_cashroll")) {
            roll->currentcash = client->pers.cash;
            ThrowCash(roll);
        }
        // Zeroed even when no entity came back, so the cash cannot be dropped a second time. The
        // bag below follows the same rule.
        client->pers.cash = 0;
    }
    if (client->pers.bagcash) {
        // 100 in the bag still makes a small one, 101 a large one.
        const char* bag = client->pers.bagcash > 100 ? "item_cashbaglarge" : "item_cashbagsmall";
        if (edict_t* dropped = G_DropDeathWeapon(self, bag)) {
            dropped->think_time = level.level_time + 120.0f;
            // A bag carries its amount negated while a roll carries it positive: 40 in the bag
            // becomes -40. Code that reads currentcash has to expect both signs.
            dropped->currentcash = -client->pers.bagcash;
            ThrowCash(dropped);
        }
        client->pers.bagcash = 0;
    }
}

float YawToward(const edict_t* from, const edict_t* to)
{
    // The result is in degrees from -180 to 180, measured on the ground plane: a target straight
    // along +y gives 90, one along -x gives 180.
    return std::atan2(to->state.origin[1] - from->state.origin[1], to->state.origin[0] - from->state.origin[0]) *
           180.0f / static_cast<float>(M_PI);
}

int death_anim_counter;   // the four standing deaths in turn, game-wide

}  // namespace

void Player_Obituary(edict_t* victim, edict_t* inflictor, edict_t* attacker)
{
    (void)inflictor;
    if (!victim || !victim->client_record)
        return;   // only players have obituaries
    bool dm = deathmatch->value != 0;
    // In co-op a death at the hands of any player, the victim included, is marked friendly. The
    // bit shares g_damage_cause with the cause itself, so it is masked off below before the table
    // is searched.
    if (coop->value && attacker && attacker->client_record)
        g_damage_cause |= KILL_FRIENDLY_FIRE;
    if (!dm && !coop->value) {
        gi.print_to_all(PRINT_MEDIUM, "%s died.\n", NameOf(victim));
        return;
    }
    bool friendly = (g_damage_cause & KILL_FRIENDLY_FIRE) != 0;
    int cause = g_damage_cause & ~KILL_FRIENDLY_FIRE;
    game_client_t* client = victim->client_record;
    // Counted ahead of the branches, so own deaths, frags and unexplained deaths all add one.
    // Outside team play the scoreboard subtracts this count from the score.
    if (dm_realmode->value && !teamplay->value)
        client->resp.deaths++;

    const cause_words_t* words = WordsOf(cause);
    const char* alone = words ? words->alone : nullptr;
    // A self-kill replaces whatever the table held, even for a cause with words of its own.
    // Player_Suicide therefore prints the "killed himself" kind of line.
    if (attacker == victim)
        alone = OwnWords(victim, cause);
    if (alone) {
        gi.print_to_all(PRINT_MEDIUM, "%s %s.\n", NameOf(victim), alone);
        if (dm)
            ChangeScore(victim, -1);
        // With no enemy left, the scoreboard has no killer's row to colour.
        victim->enemy = nullptr;
        return;
    }
    // The scoreboard functions pass this on as the second row to highlight, which is how a dead
    // player finds his killer in the table.
    victim->enemy = attacker;
    if (attacker && attacker->client_record && words && words->by_player) {
        gi.print_to_all(PRINT_MEDIUM, "%s %s %s%s\n", NameOf(victim), words->by_player, NameOf(attacker),
                        words->by_player_after);
        // A friendly kill costs the killer a point instead of earning one; the victim's score
        // stays as it was in both cases.
        if (dm)
            ChangeScore(attacker, friendly ? -1 : 1);
        return;
    }
    // Left for an unknown cause, or for killer's words without a player behind them, such as a
    // rocket whose attacker has no client. It counts against the victim like an own death.
    gi.print_to_all(PRINT_MEDIUM, "%s died.\n", NameOf(victim));
    if (dm)
        ChangeScore(victim, -1);
}

void Player_Die(edict_t* self, edict_t* inflictor, edict_t* attacker, int damage, float* point, int part,
                int object)
{
    (void)point, (void)part, (void)object;
    game_client_t* client = self->client_record;
    if (!client)
        return;
    bool dm = deathmatch->value != 0;
    self->state.render_flags2 &= ~RF2_DEATH_CLEARS;
    Vec3_Clear(self->angular_velocity);
    self->damage_mode = 1;
    self->movetype = ENTMOVE_FALL;
    self->state.parts[PART_WEAPON].model_index = 0;
    self->state.angles[0] = 0;
    self->state.angles[2] = 0;
    self->state.sound = 0;
    self->server_flags |= SVFLAG_CORPSE;
    // The top of the box drops below the origin so that the body lies low. The world learns of the
    // new box from link_entity at the end.
    self->maxs[2] = -8;

    // Health has already been reduced here, so adding the damage back tells whether the player was
    // alive before the blow: health -30 after damage 50 gives 20, a fresh death.
    if (self->dead_state == 0 && self->health + damage > 0) {
        client->respawn_time = level.level_time + 1.0f;
        edict_t* toward = nullptr;
        if (attacker && attacker != g_edicts && attacker != self)
            toward = attacker;
        else if (inflictor && inflictor != g_edicts && inflictor != self)
            toward = inflictor;
        // The attacker is preferred, then the inflictor; the world (g_edicts itself) and the
        // player himself do not count. With neither, the view keeps the yaw it had, which is why
        // only angles 0 and 2 were cleared above.
        client->killer_yaw = toward ? YawToward(self, toward) : self->state.angles[1];
        client->ps.move.move_type = MOVE_DEAD;
        Player_Obituary(self, inflictor, attacker);

        // This has to precede the loop that empties the inventory, since it looks at the
        // ammunition still held. A weapon with no ammunition index, or none left, is not thrown.
        if (dm && client->pers.weapon && client->ammo_index && client->pers.inventory[client->ammo_index]) {
            if (edict_t* thrown = G_DropItemEntity(self, client->pers.weapon))
                thrown->spawnflags |= ITEM_DROPPED_AT_DEATH;
        }
        if (dm)
            client->show_scores = 1;
        for (int i = 0; i < game.item_count && i < MAX_ITEMS; i++) {
            // Keys are copied to the saved state before the slot is cleared, so in co-op they
            // outlive the emptied inventory.
            if (coop->value && (g_item_list[i].item_flags & ITEM_KEY))
                client->resp.saved_pers.inventory[i] = client->pers.inventory[i];
            client->pers.inventory[i] = 0;
        }
        if (dm)
            DropCash(self, attacker);
    }

    self->flags &= ~ENTFLAG_DEATH_CLEARS;
    self->moveout_ent = nullptr;
    self->state.render_flags2 = 0;

    // Outside the first-death test, so a corpse can be gibbed by a later blow. The gib bit goes in
    // after render_flags2 was zeroed, or it would be lost.
    if (damage >= GIB_DAMAGE && self->health < GIB_HEALTH && inflictor && !inflictor->client_record) {
        G_GibBody(self, inflictor, static_cast<float>(damage));
        self->state.render_flags2 |= RF2_GIBBED;
    }

    if (self->dead_state == 0) {
        // Advanced before use, so the first death of a game starting at 0 takes entry 1, frames
        // 249 to 265. A ducked death moves the counter on too, though it plays 373 to 385.
        death_anim_counter = (death_anim_counter + 1) % 4;
        client->anim_priority = DEATH_PRIORITY;
        static const int deaths[4][2] = {{230, 249}, {249, 265}, {265, 293}, {293, 306}};
        if (client->ps.move.flags & MOVEFLAG_DUCKED) {
            self->state.frame = 373;
            client->anim_end = 385;
        } else {
            self->state.frame = deaths[death_anim_counter][0];
            client->anim_end = deaths[death_anim_counter][1];
        }
        char sound[32];
        std::snprintf(sound, sizeof sound, "*death%i.wav", G_Rand() % 4 + 1);
        gi.entity_sound(self, CHAN_VOICE, gi.sound_index(sound), 1.0f, 1.0f, 0.0f);
    }
    // Set last because both first-death blocks above test it; setting it earlier would drop the
    // animation and the sound.
    self->dead_state = DEAD;
    gi.link_entity(self);
}

void Player_Suicide(edict_t* ent)
{
    ent->flags &= ~ENTFLAG_IMMORTAL;
    ent->health = 0;
    g_damage_cause = KILL_SUICIDE;
    vec3_t zero = {0, 0, 0};
    // Damage 1 with health 0 gives 1 in Player_Die's was-alive test; damage 0 would skip the
    // obituary. With the player as attacker and inflictor there is no cash drop, no turn toward a
    // killer and no gib.
    Player_Die(ent, ent, ent, 1, zero, 0, 0);
}

// Callbacks a saved entity may hold.
G_SAVED_FUNCTION(Player_Die);
