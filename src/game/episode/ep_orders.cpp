// The hiring and orders dialogue with friendly characters: the price offer, the agreement, the
// hire and the follow, move-out and hold orders; and the activate key's order to the followers.
#include <cstdlib>
#include <cstring>

#include "game/episode/ep_local.h"
#include "game/player/p_services.h"

namespace {

// Turns a player's order word into a staged bargain with one character, then into orders for the
// hired follower. The stage lives in the flags of the character's memory of the player: terms
// named, agreed, hired; a call normally advances one stage and returns, so hiring takes several
// follow words. Once hired, orders go straight to OrderStep, which resets the old order and
// applies the new one. A move-out order also sets the player flags that let the activate key pick
// a target. Two file-wide variables, shared by all characters, limit repeated answers and order
// voices.
enum : int { ORDER_NONE = 0, ORDER_MOVE_OUT = 1, ORDER_HOLD = 2, ORDER_FOLLOW = 3 };
constexpr int GESTURE_YES = 8, GESTURE_NO = 7;
constexpr int CREW_LIMIT = 2;
constexpr float ORDER_VOICE_GAP = 0.5f;
constexpr float ANSWER_REPEAT = 2.0f;
constexpr int SPAWNFLAG_WAITING = 0x2;
constexpr int MASK_ORDER = 0x6000003;

int last_dialogue_response;
float last_order_voice_time;

// Starts at a random line and takes the one spoken longest ago; the strict comparison gives ties
// to the first one met. With count 3 and a start of 2 the order is 2, 0, 1.
voiceline_t* SayFrom(const char* owner, edict_t* s, edict_t* l, int first, int count)
{
    int at = G_Rand() % (count > 0 ? count : 1);
    voiceline_t* best = nullptr;
    for (int k = 0; k < count; k++, at = (at + 1) % count) {
        voiceline_t* v = EP_Line(owner, "line", first + at);
        // A stamp ahead of the level clock would make the line look the most recent until the
        // clock caught up, so it counts as never spoken.
        if (v->last_spoken > level.level_time)
            v->last_spoken = 0;
        if (!best || v->last_spoken < best->last_spoken)
            best = v;
    }
    Voice_Say(s, l, best, 1);
    return best;
}

void SayOne(const char* owner, edict_t* s, edict_t* l, int line)
{
    Voice_Say(s, l, EP_Line(owner, "line", line), 0);
}

// The same answer is not repeated within 2 s: the character just gestures.
bool Repeated(edict_t* c, int kind)
{
    // Both tests must hold, so a different kind of answer is spoken at once. The kind is shared,
    // so an answer from another character replaces it.
    if (c->last_talk_time >= level.level_time - ANSWER_REPEAT && last_dialogue_response == kind) {
        if (c->talk)
            c->talk(c, c);
        return true;
    }
    last_dialogue_response = kind;
    return false;
}

void Gesture(edict_t* player, int order)
{
    game_client_t* client = player->client_record;
    if (order == ORDER_FOLLOW || order == ORDER_HOLD) {
        client->gesture_kind = order == ORDER_FOLLOW ? GESTURE_YES : GESTURE_NO;
        client->gesture_until = level.level_time + 2;
    }
}

bool VoiceFree() { return level.level_time - last_order_voice_time > ORDER_VOICE_GAP; }

// Finds the set by its frame range in the null-terminated talk list; on null the caller leaves the
// current move alone.
moveset_t* ThugHireSet()
{
    for (moveset_t* const* m = Cast_Type(CAST_THUG).talk; m && *m; m++)
        if ((*m)->first_frame == 102 && (*m)->last_frame == 125)
            return *m;
    return nullptr;
}

void OrderStep(edict_t* p, edict_t* c, int order, bool new_hire)
{
    // Must come before the resets below, so that a refused move-out leaves the standing order
    // intact.
    if (order == ORDER_MOVE_OUT && level.no_weapons_level)
        return;
    c->spawnflags &= ~SPAWNFLAG_WAITING;
    c->aiflags &= ~(AIFL_STAY | AIFL_ORDER_FOLLOW | AIFL_HOLD_POSITION);
    c->currentcash = 0;
    c->leader = p;
    // The character owns its hold marker; it is released here before a new hold order allocates
    // another.
    if (c->holdpos_ent) {
        ED_Release(c->holdpos_ent);
        c->holdpos_ent = nullptr;
    }
    if (order == ORDER_MOVE_OUT) {
        if (EP_IsOrderScripted(p, c)) {
            p->aiflags |= AIFL_IN_TOW;
            c->aiflags |= AIFL_IN_TOW;
        } else {
            p->aiflags |= AIFL_ORDER_FOLLOW;
            c->aiflags |= AIFL_ORDER_FOLLOW;
            // Drops the old target; the activate key names the next one.
            p->moveout_ent = nullptr;
        }
    }
    if (last_order_voice_time > level.level_time)
        last_order_voice_time = 0;
    // Only the voice depends on this. When two followers get an order in the same frame, the
    // second finds a gap of 0 and obeys without a line.
    bool free = VoiceFree();
    if (order == ORDER_MOVE_OUT) {
        if (free)
            SayFrom("hired_orders", p, c, 0, 5);
    } else if (order == ORDER_HOLD) {
        if (free)
            Voice_SayRandom(p, c, VOICE_PLAYER_HOLD, 5);
        c->aiflags |= AIFL_HOLD_ORDER;
        edict_t* hold = ED_Alloc();
        hold->classname = const_cast<char*>("holdpos");
        Vec3_Copy(c->state.origin, hold->state.origin);
        c->holdpos_ent = hold;
    } else if (order == ORDER_FOLLOW) {
        if (new_hire) {
            if (c->voice_kind == 2)
                SayFrom("hired_female", c, p, 8, 3);
            else
                SayOne("hired_male", c, p, 8 + G_Rand() % 3);
        } else if (free) {
            Voice_SayRandom(p, c, VOICE_PLAYER_FOLLOWME, 5);
        }
        if (c->aiflags & AIFL_COMBAT_GOAL)
            c->aiflags &= ~(AIFL_COMBAT_GOAL | AIFL_PURSUIT);
    }
    if (free)
        last_order_voice_time = level.level_time;
}

}  // namespace

void Player_OrderCharacter(edict_t* p, edict_t* c, const char* word)
{
    if (deathmatch && deathmatch->value) {
        gi.print_to_client(p, PRINT_HIGH, "No orders in deathmatch\n");
        return;
    }
    int order = Player_OrderOfWord(word ? word : "");
    p->order = order;
    p->order_timestamp = level.level_time;
    // A zero ends the usual dialogue here; the character only gestures, and only if it spoke in
    // this very frame.
    if (!EP_OrderResponse(p, c)) {
        if (c->last_talk_time == level.level_time && c->talk)
            c->talk(c, c);
        return;
    }
    aimemory_t* r = AI_Memory(c, p);
    if (!r)
        return;
    const char* hire = c->voice_kind == 1 ? "hired_male" : "hired_female";
    const char* offers = c->voice_kind == 1 ? "offer_male" : "offer_female";
    int price = std::abs(c->currentcash);
    client_persistent_t& pers = p->client_record->pers;
    if (!(r->flags & MEM_HIRED)) {
        if (order == ORDER_MOVE_OUT)
            return;
        // Checked only for characters not yet hired, so a full crew can still be given orders.
        if (EP_HiredCount(p) >= CREW_LIMIT) {
            if (!Repeated(c, 6))
                SayFrom(hire, c, p, 6, 2);
            return;
        }
    }
    if (!(r->flags & MEM_TERMS)) {
        // Set before the repeat test, so the terms count as named even when the offer line is held
        // back.
        r->flags |= MEM_TERMS;
        Gesture(p, order);
        if (Repeated(c, 1))
            return;
        int pair = price / 25 > 4 ? 4 : price / 25;
        voiceline_t* a = EP_Line(offers, "line", 2 * pair);
        voiceline_t* b = EP_Line(offers, "line", 2 * pair + 1);
        Voice_Say(c, p, b->last_spoken < a->last_spoken ? b : a, 0);
        return;
    }
    if (!(r->flags & MEM_AGREED)) {
        Gesture(p, order);
        if (pers.cash >= price) {
            if (order == ORDER_FOLLOW) {
                // Agreeing costs nothing yet; the price is taken at the next follow order.
                r->flags |= MEM_AGREED;
                if (!Repeated(c, 2))
                    SayFrom(hire, c, p, 0, 2);
            } else if (order == ORDER_HOLD) {
                if (!Repeated(c, 3))
                    SayFrom(hire, c, p, 4, 2);
            } else {
                gi.game_log("\nInvalid response.\nkey1 = YES\nkey3 = NO\n");
            }
        } else if (!Repeated(c, 4)) {
            if (c->voice_kind == 1)
                SayFrom(hire, c, p, 11, 3);
            else
                SayOne(hire, c, p, 3);
        }
        return;
    }
    if (r->flags & MEM_HIRED) {
        OrderStep(p, c, order, false);
        return;
    }
    Gesture(p, order);
    // The cash is tested again because the player may have spent it since agreeing, and the
    // subtraction below relies on it.
    if (pers.cash < price) {
        if (!Repeated(c, 6))
            SayOne(hire, c, p, 3);
        return;
    }
    if (order == ORDER_FOLLOW) {
        r->flags |= MEM_HIRED;
        pers.cash -= price;
        c->currentcash = 0;
        if (c->voice_kind == 1 && c->classname && std::strcmp(c->classname, "cast_thug") == 0)
            if (moveset_t* set = ThugHireSet())
                c->currentmove = set;
        EP_OrderGiven(p, c);
        OrderStep(p, c, ORDER_FOLLOW, true);
    } else if (order == ORDER_HOLD) {
        // Only the agreement is withdrawn. The terms stay named, so a later follow order agrees
        // again without a new offer.
        r->flags &= ~MEM_AGREED;
        if (!Repeated(c, 5))
            SayOne(hire, c, p, 2);
    } else {
        OrderStep(p, c, order, false);
    }
}

// The activate key with followers out: a living character of another gang in the view line
// becomes the move-out target; otherwise the episode's specialists hear of the entity.
void Player_OrderFollowersAt(edict_t* p)
{
    if (!(p->aiflags & (AIFL_ORDER_FOLLOW | AIFL_IN_TOW)) || EP_HiredCount(p) <= 0)
        return;
    vec3_t eye, forward, end;
    Vec3_Copy(p->state.origin, eye);
    eye[2] += static_cast<float>(p->eye_height);
    Vec3_AnglesToAxes(p->client_record->ps.viewangles, forward, nullptr, nullptr);
    Vec3_MA(eye, 2048, forward, end);
    trace_result_t tr = gi.trace(eye, nullptr, nullptr, end, p, MASK_ORDER);
    // A trace that runs its full length hit nothing, and the null is passed on to EP_Activate
    // below.
    edict_t* hit = tr.fraction < 1.0f ? tr.ent : nullptr;
    // A member of the player's own group or a dead character fails this test and is treated like
    // any other entity.
    if (hit && G_IsCharacter(hit) && hit->health > 0 && hit->cast_group != p->cast_group) {
        p->moveout_ent = hit;
        int count = level.num_characters < MAX_CHARACTERS ? level.num_characters : MAX_CHARACTERS;
        for (int i = 0; i < count; i++) {
            edict_t* c = level.characters[i];
            // The first living follower on a move-out order is the one addressed, so one line is
            // spoken however many follow.
            if (c && c->in_use && c->health > 0 && c->leader == p && (c->aiflags & AIFL_ORDER_FOLLOW)) {
                EP_SayRandomAs("player", p, c, "combat", 5);
                break;
            }
        }
        return;
    }
    if (p->aiflags & AIFL_IN_TOW)
        EP_Activate(p, hit);
}
