// The pawn shop: its 17 menu displays, the stock and prices per episode, the cursor and the
// vendor's offers, the deals and what each purchase gives, the greeting scripts and leaving.
// One shop exists per map; its state lives here for the map.
#include <cstring>

#include "game/ai/ai_services.h"
#include "game/combat/c_services.h"
#include "game/g_local.h"
#include "game/g_save.h"

// Runs on one file-local state record, which the key handlers change and a repeating think turns
// into model frames. A key first passes the input timer, then moves the cursor or, through
// Shop_Select, opens a category, asks for an offer or closes the deal. Shop_MakeOffer only decides
// and speaks; Shop_AcceptDeal takes the cash and Shop_Deliver hands over the goods, relying on the
// cursor not having moved since the offer. hock_a_rama must run first, since it resets the state,
// creates the displays and starts the display and greeting thinks.
shop_view_t g_shop_view;

namespace {

constexpr int DISPLAYS = 17;
constexpr int CATEGORIES = 8;        // the frame limit of the category light
constexpr int ENTRIES = 8;           // the frame limit of the entry light
constexpr int CATEGORY_LEAVE = 8;
constexpr int CATEGORY_NONE = 7;     // an empty slot of the category list
constexpr float INPUT_STEP = 0.2f;
constexpr float HUD_SECONDS = 2.0f;

// A frame_limit of 0 marks a display that DisplayThink leaves alone; the other displays have their
// frames driven from the cursor.
struct display_def_t {
    const char* model;
    int frame_limit;
};

const display_def_t display_defs[DISPLAYS] = {
    {"models/props/menu_mdx/select.mdx", 0},      {"models/props/menu_mdx/selections.mdx", 0},
    {"models/props/menu_mdx/light2.mdx", 8},      {"models/props/menu_mdx/frame.mdx", 0},
    {"models/props/menu_mdx/menu.mdx", 32},       {"models/props/menu_mdx/light.mdx", 8},
    {"models/props/menu_mdx/number1.mdx", 39},    {"models/props/menu_mdx/number2.mdx", 39},
    {"models/props/menu_mdx/number3.mdx", 39},    {"models/props/menu_mdx/slot1.mdx", 32},
    {"models/props/menu_mdx/slot2.mdx", 32},      {"models/props/menu_mdx/slot3.mdx", 32},
    {"models/props/menu_mdx/slot4.mdx", 32},      {"models/props/menu_mdx/slot5.mdx", 32},
    {"models/props/menu_mdx/slot6.mdx", 32},      {"models/props/menu_mdx/slot7.mdx", 32},
    {"models/props/menu_mdx/slot8.mdx", 32},
};
// Indexes into display_defs and shop.displays, so they must follow the table's order. D_DIGITS is
// the first of three price digits and D_SLOTS the first of eight entry slots.
enum : int { D_SELECT = 0, D_CATEGORY_LIGHT = 2, D_MENU = 4, D_ENTRY_LIGHT = 5, D_DIGITS = 6, D_SLOTS = 9 };

// Zero-based, while the cursor's highlight counts from 1: highlight 3 opens category 2, CAT_AMMO.
// CAT_GOODS is the number of categories with goods and sizes the tables below.
enum : int { CAT_WEAPONS, CAT_MODS, CAT_AMMO, CAT_HEAVY_AMMO, CAT_HEALTH, CAT_ARMOR, CAT_GOODS };

const char* const goods[CAT_GOODS][ENTRIES] = {
    {"Pistol", "Shotgun", "Tommygun", "Heavy machinegun", "Grenade Launcher", "Bazooka", "FlameThrower", nullptr},
    {"SPistol", "WEAPON_MOD_ROF", "WEAPON_MOD_DAMAGE", "WEAPON_MOD_RELOAD", "WEAPON_MOD_COOLING_JACKET", nullptr,
     nullptr, nullptr},
    {"Bullets", "Shells", "308cal", "Grenades", nullptr, nullptr, nullptr, nullptr},
    {"Rockets", "Gas", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"Med Kit", "Class 2", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"Helmet Armor", "Helmet Armor Heavy", "Jacket Armor", "Jacket Armor Heavy", "Legs Armor", "Legs Armor Heavy",
     nullptr, nullptr},
};

// Runs parallel to goods. The cursor can rest on any of the eight entries and shows the price
// found here even when the entry is not in stock. The display has three digits, so prices must
// stay below 1000.
const int prices[CAT_GOODS][ENTRIES] = {
    {50, 150, 250, 750, 200, 350, 500, 0},
    {10, 25, 50, 25, 50, 100, 200, 0},
    {5, 25, 20, 100, 50, 25, 50, 100},
    {100, 25, 25, 0, 0, 0, 0, 0},
    {25, 50, 0, 0, 0, 0, 0, 0},
    {100, 200, 150, 300, 100, 200, 0, 0},
};

// Entries sold, bit e-1 for entry e, per category; one row per shop.
struct stock_t {
    int episode;
    int shop;            // 0: any shop of the episode
    unsigned sold[CAT_GOODS];
};
// Entries count from 1, so E(3) is 4. Range includes both ends: Range(2, 4) is 15 with bit 0
// cleared, which gives 14.
constexpr unsigned E(int a) { return 1u << (a - 1); }
constexpr unsigned Range(int a, int b) { return ((1u << b) - 1) & ~((1u << (a - 1)) - 1); }
// Shop_Available takes the first row that fits, and an episode without a row, such as 5, sells
// nothing. Set a bit only for an entry that has a name in goods, because Shop_MakeOffer passes the
// name on without a null check.
const stock_t stock[] = {
    {1, 1, {E(1), E(2) | E(3), E(1), E(2), E(1) | E(2), E(1)}},
    {1, 2, {E(1) | E(2), Range(1, 4), E(1) | E(2), 0, E(1) | E(2), E(1) | E(3)}},
    {2, 0, {E(1) | E(2), Range(1, 4), E(1) | E(2), E(1), E(1) | E(2), E(1) | E(3) | E(5)}},
    {3, 0, {E(1) | E(2) | E(3) | E(7), Range(1, 5), Range(1, 3), 0, E(1) | E(2), E(1) | E(3) | E(5)}},
    {4, 0, {E(1) | E(2) | E(3) | E(5) | E(7), Range(1, 4), Range(1, 3), E(1), E(1) | E(2), Range(1, 3) | E(5)}},
    {6, 0, {Range(1, 7), Range(1, 5), Range(1, 4), E(1) | E(2), E(1) | E(2), Range(1, 6)}},
};

// Lines of the speech tables.
enum : int {
    G_GREETING = 0, G_RETURNING = 1, G_FURTHER = 2, G_COIL_ASK = 3, G_COIL_ASK_RICH = 4, G_WAITING = 5,
    G_REMINDER = 6, G_NOT_SOLD = 8, G_ALREADY = 10, G_FULL_SUPPLY = 12, G_FULL_HEALTH = 13, G_NEEDS_WEAPON = 14,
};
enum : int { D_WITHDRAW = 0, D_CLOSE = 3, D_DECLINE = 6, D_TOO_LITTLE = 9 };
// First lines of each group in the remark table. Weapons share nine lines picked at random,
// modifications and ammunition have two lines per entry, and health has one per entry.
enum : int { R_WEAPON = 0, R_MODS = 9, R_AMMO = 19, R_HEALTH = 31 };

// Modification bits by modification entry (2..5); the silenced pistol has none.
const int mod_bits[6] = {0, 0, 1, 4, 2, 8};
const char* const mod_icons[6] = {nullptr, nullptr, "/pics/h_pistol_rof.tga", "/pics/h_pistol_mag.tga",
                                  "/pics/h_pistol_rl.tga", "/pics/h_heavymachinegun_cooling.tga"};

struct ammo_sale_t {
    const char* name;
    int amount;
};
// Indexed by category and entry, so the two leading empty rows keep the ammunition rows at their
// category numbers. The order within a row must match goods.
const ammo_sale_t ammo_sales[CAT_GOODS][4] = {
    {},
    {},
    {{"Bullets", 10}, {"Shells", 5}, {"308cal", 30}, {"Grenades", 3}},
    {{"Rockets", 5}, {"Gas", 100}},
};
// Rounds that come with a weapon, in the order of the weapon entries. They differ from the
// ammunition sales: a shotgun brings 10 shells, while the shells entry sells 5.
const ammo_sale_t weapon_ammo[7] = {{"Bullets", 10}, {"Shells", 10}, {"Bullets", 50}, {"308cal", 30},
                                    {"Grenades", 3}, {"Rockets", 5}, {"Gas", 100}};

// slots_animate and digits_animate are requests: the key code sets them and DisplayThink clears
// them once the frames have caught up.
struct shop_state_t {
    shop_cursor_t cursor;
    int digits_animate;
    int slots_animate;
    int greeted;
    int shop_number;
    edict_t* displays[DISPLAYS];
    const char* caption;
    float caption_until;
};
shop_state_t shop;

edict_t* Player() { return game.maxclients >= 1 ? &g_edicts[1] : nullptr; }
float Random() { return G_Rand() / 32767.0f; }
int RandomOf(int n) { return n > 0 ? G_Rand() % n : 0; }

// Returns a reference into the inventory, so callers both read and assign through it. For an
// unknown item or a player without a client record it gives a shared dummy, set back to 0 on each
// such call so that an earlier write is not read as a holding.
int& Held(edict_t* player, const char* name)
{
    static int none;
    itemdef_t* item = G_ItemByName(name);
    if (!item || !player->client_record) {
        none = 0;
        return none;
    }
    return player->client_record->pers.inventory[G_ItemIndex(item)];
}

int Price(int category, int entry)
{
    if (category < 0 || category >= CAT_GOODS || entry < 1 || entry > ENTRIES)
        return 0;
    return prices[category][entry - 1];
}

// Without a vendor entity nothing is spoken and last_spoken stays as it was. Otherwise the time is
// recorded even when the line has no sound, because SayPair alternates by it.
void Say(int table, int line)
{
    edict_t* vendor = G_FindByField(nullptr, offsetof(edict_t, classname), "cast_runt");
    if (!vendor) {
        gi.game_log("this hockarama does not have a correct vendor\n");
        return;
    }
    voiceline_t* v = EP_ShopLine(table, line);
    if (v->wav)
        gi.entity_sound(vendor, CHAN_VOICE, gi.sound_index(v->wav), 1.0f, 1.0f, 0.0f);
    if (cl_captions && cl_captions->value != 0)
        gi.game_log("Grebble : %s\n", v->text);
    shop.caption = v->text;
    shop.caption_until = level.level_time + 2.0f;
    v->last_spoken = level.level_time;
}

// Of two lines for the same case, the one spoken longer ago.
void SayPair(int table, int first)
{
    voiceline_t* a = EP_ShopLine(table, first);
    voiceline_t* b = EP_ShopLine(table, first + 1);
    // Equal times choose the first line; after that the two take turns, as Say stamps the one it
    // speaks.
    Say(table, b->last_spoken < a->last_spoken ? first + 1 : first);
}

void MenuSound(edict_t* player)
{
    gi.entity_sound(player, CHAN_VOICE, gi.sound_index("world/hockarama/menu.wav"), 1.0f, 1.0f, 0.0f);
}

void CounterSound(edict_t* display)
{
    gi.entity_sound(display, CHAN_VOICE, gi.sound_index("world/hockarama/counter.wav"), 1.0f, 1.0f, 0.0f);
}

void ShowItem(edict_t* player, itemdef_t* item, float seconds)
{
    if (!item || !player->client_record)
        return;
    game_client_t* client = player->client_record;
    client->ps.stats[STAT_PICKUP_ICON] = static_cast<short>(gi.image_index(item->icon));
    client->ps.stats[STAT_PICKUP_STRING] = static_cast<short>(G_ItemsBase() + G_ItemIndex(item));
    client->pickup_display_time = level.level_time + seconds;
}

void GiveAmmo(edict_t* player, const char* name, int amount)
{
    if (itemdef_t* ammo = G_ItemByName(name))
        G_GiveAmmo(player, ammo, amount);
}

bool AmmoFull(edict_t* player, const char* name)
{
    itemdef_t* ammo = G_ItemByName(name);
    // An unknown item or one without a valid ammunition tag counts as full, so Shop_MakeOffer
    // refuses the sale instead of indexing max_ammo out of range.
    if (!ammo || ammo->tag < 0 || ammo->tag >= AMMO_KINDS)
        return true;
    return Held(player, name) >= player->client_record->pers.max_ammo[ammo->tag];
}

// Sets the next-input time; false while input is not yet accepted.
bool InputReady(bool select = false)
{
    if (level.level_time < shop.cursor.next_input)
        return false;
    // While the leave line waits for confirmation, a select must keep exit_pending, or Shop_Select
    // could never see the second press. Any other accepted key clears it and so cancels the
    // confirmation.
    if (!select || !shop.cursor.exit_pending) {
        shop.cursor.next_input = level.level_time + INPUT_STEP;
        shop.cursor.exit_pending = 0;
    }
    return true;
}

// Called before the cursor moves, so an open offer always belongs to the entry and price still
// under the cursor. It stays silent when there is no offer.
void Withdraw()
{
    if (!shop.cursor.offer)
        return;
    shop.cursor.offer = 0;
    Say(SHOP_TALK_DEAL, D_WITHDRAW + RandomOf(3));
}

void SetPrice(int price)
{
    if (price != shop.cursor.price)
        shop.digits_animate = 1;
    shop.cursor.price = price;
}

// Callers must keep highlights 7 and 8 out: 7 would give category 6, which is past the end of the
// goods tables. category_list and entries_open are switched together, so exactly one of them is
// set after spawning.
void OpenCategory()
{
    shop.cursor.category = shop.cursor.highlight - 1;
    shop.cursor.entry = 1;
    shop.cursor.category_list = 0;
    shop.cursor.entries_open = 1;
    shop.slots_animate = 1;
    SetPrice(Price(shop.cursor.category, 1));
}

// The display think: frames of the lights, the price digits and the slots.
void DisplayThink(edict_t* self)
{
    self->think_time = level.level_time + FRAMETIME;
    const shop_cursor_t& c = shop.cursor;
    for (int i = 0; i < DISPLAYS; i++) {
        edict_t* d = shop.displays[i];
        if (!d || !d->in_use || display_defs[i].frame_limit == 0)
            continue;
        if (i == D_CATEGORY_LIGHT)
            d->state.frame = c.category_list ? c.highlight : 0;
        else if (i == D_MENU)
            d->state.frame = c.entries_open ? c.highlight * 4 : 0;
        else if (i == D_ENTRY_LIGHT)
            d->state.frame = c.entries_open ? c.entry : 0;
    }
    if (shop.digits_animate) {
        // Price 150 splits into 1, 5 and 0, which become frames 4, 20 and 0. A digit already on
        // its frame makes no sound and does not hold back input.
        const int digits[3] = {c.price / 100 % 10, c.price / 10 % 10, c.price % 10};
        for (int i = 0; i < 3; i++) {
            edict_t* d = shop.displays[D_DIGITS + i];
            if (!d || d->state.frame == digits[i] * 4)
                continue;
            d->state.frame = digits[i] * 4;
            CounterSound(d);
            // A turning digit pushes the next input back again, so keys wait until the new price
            // is showing.
            shop.cursor.next_input = level.level_time + INPUT_STEP;
            shop.cursor.exit_pending = 0;
        }
        shop.digits_animate = 0;
    }
    for (int i = 0; i < ENTRIES; i++) {
        edict_t* d = shop.displays[D_SLOTS + i];
        if (!d)
            continue;
        if (c.category_list) {
            d->state.frame = 0;
            continue;
        }
        if (!shop.slots_animate)
            continue;
        // The slots start together at frame 0 and advance in step, so the first one found on the
        // target frame ends the turning for all. For highlight 2 the target is 8: eight calls turn
        // the slots and the ninth stops them.
        if (d->state.frame == c.highlight * 4) {
            shop.slots_animate = 0;
            break;
        }
        d->state.frame = d->state.frame + 1 > 32 ? 0 : d->state.frame + 1;
        CounterSound(d);
    }
}

void LeaveLaterThink(edict_t* self)
{
    // Leaves only if the cursor still rests on the leave line and the view is active. A second
    // select may already have left, in which case Shop_Leave has cleared active and this does
    // nothing but release the entity.
    if (shop.cursor.highlight == CATEGORY_LEAVE && shop.cursor.category_list && g_shop_view.active != 0)
        Shop_Leave(Player());
    ED_Release(self);
}

// ---------------------------------------------------------------------------------------
// Greeting scripts

void ShowPistolLater(edict_t* self)
{
    if (edict_t* player = Player())
        ShowItem(player, G_ItemByName("Pistol"), 5.5f);
    ED_Release(self);
}

// Takes the coil and gives 10 bullets; the pistol icon follows five seconds later through a
// one-shot entity. The weapon itself comes from GivePistol, which runs only in shop 1 for a player
// without a pistol.
void CoilTrade(edict_t* player)
{
    Held(player, "Coil") = 0;
    GiveAmmo(player, "Bullets", 10);
    edict_t* aux = ED_Alloc();
    Vec3_Copy(player->state.origin, aux->state.origin);
    aux->think = ShowPistolLater;
    aux->think_time = level.level_time + 5.0f;
}

void GivePistol(edict_t* player)
{
    itemdef_t* pistol = G_ItemByName("Pistol");
    if (!pistol)
        return;
    Held(player, "Pistol") = 1;
    player->client_record->newweapon = pistol;
    W_ApplyNewWeapon(player);
}

// Returns true on every path, which lets GreetingThink stop. The flags persist on the client: in
// episode 2, bit 0x1000 marks a first visit there, and bit 8, set in episode 1, selects the
// returning line.
bool RunGreeting(edict_t* player)
{
    game_client_t* client = player->client_record;
    int& flags = client->pers.episode_flags;
    int episode = level.current_episode;
    if (episode == 2) {
        if (!(flags & 0x1000)) {
            Say(SHOP_TALK_GREETING, G_GREETING);
            flags |= 0x1000;
        } else if (flags & 8) {
            Say(SHOP_TALK_GREETING, G_RETURNING);
        } else {
            Say(SHOP_TALK_GREETING, G_FURTHER);
        }
        return true;
    }
    if (episode != 1) {
        Say(SHOP_TALK_GREETING, G_GREETING);
        // Holds the keys back while the greeting plays. The episode 1 lines below do the same, for
        // 9 seconds on the first request and 1.3 or 2 seconds on a reminder.
        shop.cursor.next_input = level.level_time + 2.0f;
        static const int shop_flags[7] = {0, 0, 0, 0x10000000, 0x80, 0x10, 0x40};
        if (episode >= 3 && episode <= 6 && !(flags & shop_flags[episode]))
            EP_SetEpisodeFlags(player, shop_flags[episode]);
        return true;
    }
    bool coil = Held(player, "Coil") > 0;
    if (Held(player, "Pistol") > 0 || shop.shop_number != 1) {
        if (coil)
            CoilTrade(player);
        else
            Say(SHOP_TALK_GREETING, G_WAITING);
        return true;
    }
    // The first visit sets bit 8 whether or not the player has the coil. Without it the vendor
    // asks, and later visits only remind; with it, both cases fall through to the trade. Cash of
    // exactly 50 still gets the ordinary request.
    if (!(flags & 8)) {
        flags |= 8;
        if (!coil) {
            Say(SHOP_TALK_GREETING, client->pers.cash > 50 ? G_COIL_ASK_RICH : G_COIL_ASK);
            shop.cursor.next_input = level.level_time + 9.0f;
            return true;
        }
    } else if (!coil) {
        Say(SHOP_TALK_GREETING, G_REMINDER + RandomOf(2));
        shop.cursor.next_input = level.level_time + (Random() < 0.5f ? 1.3f : 2.0f);
        return true;
    }
    CoilTrade(player);
    GivePistol(player);
    return true;
}

void GreetingThink(edict_t* self)
{
    self->think_time = level.level_time + FRAMETIME;
    edict_t* player = Player();
    // Keeps trying every frame until the shop is open and the player is in the game with a client
    // record, then greets once and releases the entity.
    if (shop.greeted || !level.shop_open || !player || !player->in_use || !player->client_record)
        return;
    shop.greeted = RunGreeting(player);
    if (shop.greeted)
        ED_Release(self);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Stock, offers and deliveries

const shop_cursor_t& Shop_Cursor() { return shop.cursor; }
edict_t* Shop_Display(int index) { return index >= 0 && index < DISPLAYS ? shop.displays[index] : nullptr; }

// Takes a zero-based entry, unlike the cursor, so callers pass entry - 1. The range check also
// covers the cursor's starting entry of 0, which arrives here as -1.
int Shop_Available(int category, int entry_index)
{
    if (category < 0 || category >= CAT_GOODS || entry_index < 0 || entry_index >= ENTRIES)
        return 0;
    int number = shop.shop_number ? shop.shop_number : 1;
    for (const stock_t& s : stock) {
        if (s.episode == level.current_episode && (s.shop == 0 || s.shop == number))
            return (s.sold[category] >> entry_index) & 1;
    }
    return 0;
}

int Shop_ArmorPurchase(edict_t* player, int test)
{
    int entry = shop.cursor.entry;
    if (entry < 1 || entry > 6)
        return -1;
    const char* name = goods[CAT_ARMOR][entry - 1];
    bool heavy = std::strstr(name, "Heavy") != nullptr;
    // The region's light and heavy pieces are neighbouring entries.
    int light_entry = heavy ? entry - 1 : entry;
    int& light = Held(player, goods[CAT_ARMOR][light_entry - 1]);
    int& heavy_held = Held(player, goods[CAT_ARMOR][light_entry]);
    bool improves = heavy ? heavy_held < 100 : (light < 100 && heavy_held < 100);
    if (test)
        return improves ? (entry - 1) * 2 : -1;
    if (!improves)
        return -1;
    // A region keeps one kind of armor. A heavy piece replaces the light one, and a light piece
    // bought over heavy armor repairs it by 25: 60 becomes 85 and 80 stops at 100. Otherwise light
    // armor gains 50, up to 100.
    if (heavy) {
        light = 0;
        heavy_held = 100;
    } else if (heavy_held > 0) {
        heavy_held = heavy_held + 25 > 100 ? 100 : heavy_held + 25;
    } else {
        light = light + 50 > 100 ? 100 : light + 50;
    }
    ShowItem(player, G_ItemByName(name), HUD_SECONDS);
    return (entry - 1) * 2;
}

// Returns 1 when the vendor agrees to sell, but changes neither cash nor inventory; Shop_Select
// then sets the offer. The stock check comes first because it also proves category and entry valid
// for the table lookups that follow.
int Shop_MakeOffer()
{
    edict_t* player = Player();
    if (!player || !player->client_record)
        return 0;
    int cat = shop.cursor.category, entry = shop.cursor.entry;
    if (!Shop_Available(cat, entry - 1)) {
        SayPair(SHOP_TALK_GREETING, G_NOT_SOLD);
        return 0;
    }
    const char* name = goods[cat][entry - 1];
    switch (cat) {
    case CAT_MODS: {
        // Entry 5, the cooling jacket, fits the heavy machinegun; the other modifications need the
        // pistol.
        const char* needs = entry == 5 ? "Heavy machinegun" : "Pistol";
        if (Held(player, needs) <= 0) {
            SayPair(SHOP_TALK_GREETING, G_NEEDS_WEAPON);
            return 0;
        }
        bool have = entry == 1 ? Held(player, "SPistol") > 0 : (player->client_record->pers.weapon_mods & mod_bits[entry]) != 0;
        if (have) {
            SayPair(SHOP_TALK_GREETING, G_ALREADY);
            return 0;
        }
        SayPair(SHOP_TALK_REMARK, R_MODS + 2 * (entry - 1));
        return 1;
    }
    case CAT_AMMO:
    case CAT_HEAVY_AMMO:
        if (AmmoFull(player, name)) {
            Say(SHOP_TALK_GREETING, G_FULL_SUPPLY);
            return 0;
        }
        SayPair(SHOP_TALK_REMARK, R_AMMO + 2 * ((cat == CAT_AMMO ? 0 : 4) + entry - 1));
        return 1;
    case CAT_HEALTH:
        if (player->health == player->health_max) {
            Say(SHOP_TALK_GREETING, G_FULL_HEALTH);
            return 0;
        }
        Say(SHOP_TALK_REMARK, R_HEALTH + entry - 1);
        return 1;
    case CAT_ARMOR: {
        int line = Shop_ArmorPurchase(player, 1);
        if (line < 0) {
            SayPair(SHOP_TALK_GREETING, G_ALREADY);
            return 0;
        }
        SayPair(SHOP_TALK_ARMOR, line);
        return 1;
    }
    default:
        if (Held(player, name) > 0) {
            SayPair(SHOP_TALK_GREETING, G_ALREADY);
            return 0;
        }
        Say(SHOP_TALK_REMARK, R_WEAPON + RandomOf(9));
        return 1;
    }
}

// Takes the category from the cursor and only the entry from the caller, so it must run before the
// cursor moves. It does not check stock, cash or need; Shop_MakeOffer and Shop_AcceptDeal have
// done that.
void Shop_Deliver(edict_t* player, int entry)
{
    game_client_t* client = player->client_record;
    int cat = shop.cursor.category;
    if (!client || cat < 0 || cat >= CAT_GOODS || entry < 1 || entry > ENTRIES || !goods[cat][entry - 1])
        return;
    const char* name = goods[cat][entry - 1];
    switch (cat) {
    case CAT_WEAPONS: {
        itemdef_t* weapon = G_ItemByName(name);
        if (!weapon)
            return;
        Held(player, name) = 1;
        client->newweapon = weapon;
        ShowItem(player, weapon, HUD_SECONDS);
        GiveAmmo(player, weapon_ammo[entry - 1].name, weapon_ammo[entry - 1].amount);
        break;
    }
    case CAT_MODS: {
        itemdef_t* mods = G_ItemByName("Pistol_Mods");
        if (entry == 1) {
            itemdef_t* spistol = G_ItemByName("SPistol");
            Held(player, "SPistol") = 1;
            client->newweapon = spistol;
            W_ApplyNewWeapon(player);
            client->pers.silencer_shots = 20;
            ShowItem(player, spistol, HUD_SECONDS);
        } else {
            client->pers.weapon_mods |= mod_bits[entry];
            // The four modifications share one item record, so its icon is swapped before ShowItem
            // reads it.
            if (mods)
                mods->icon = mod_icons[entry];
            ShowItem(player, mods, HUD_SECONDS);
        }
        break;
    }
    case CAT_AMMO:
    case CAT_HEAVY_AMMO: {
        const ammo_sale_t& sale = ammo_sales[cat][entry - 1];
        GiveAmmo(player, sale.name, sale.amount);
        ShowItem(player, G_ItemByName(sale.name), HUD_SECONDS);
        break;
    }
    case CAT_HEALTH: {
        int gain = entry == 1 ? 10 : 25;
        // Health stops at the player's maximum: 90 of 100 plus 25 gives 100.
        player->health = player->health + gain > player->health_max ? player->health_max : player->health + gain;
        ShowItem(player, G_ItemByName(entry == 1 ? "Small Health" : "Large Health"), 5.5f);
        break;
    }
    case CAT_ARMOR:
        Shop_ArmorPurchase(player, 0);
        break;
    default:
        break;
    }
}

// Leaves by calling the touch function of the first trigger_multiple found, as if the player had
// walked into it. The view is cleared even when no such trigger exists, which also keeps a pending
// LeaveLaterThink from leaving again.
void Shop_Leave(edict_t* player)
{
    edict_t* exit = G_FindByField(nullptr, offsetof(edict_t, classname), "trigger_multiple");
    if (exit && exit->touch && player)
        exit->touch(exit, player, nullptr, nullptr);
    else
        gi.game_log("error\n");
    g_shop_view = {};
}

// ---------------------------------------------------------------------------------------
// Keys

namespace {

// A line up (-1) or down (+1), round from either end of a list of `count`.
int StepLine(int line, int step, int count)
{
    if (step < 0)
        return line <= 1 ? count : line - 1;
    return line >= count ? 1 : line + 1;
}

// The cursor moves a line in whichever list is open.
void StepCursor(edict_t* player, int step)
{
    if (!InputReady())
        return;
    Withdraw();
    MenuSound(player);
    shop_cursor_t& c = shop.cursor;
    if (c.category_list) {
        c.highlight = StepLine(c.highlight, step, CATEGORIES);
    } else if (c.entries_open) {
        c.entry = StepLine(c.entry, step, ENTRIES);
        SetPrice(Price(c.category, c.entry));
    }
}

}  // namespace

void Shop_Up(edict_t* player) { StepCursor(player, -1); }

void Shop_Down(edict_t* player) { StepCursor(player, 1); }

// The highlight is left alone, so the list reopens on the category the player came from.
void Shop_Left(edict_t* player)
{
    if (!InputReady())
        return;
    Withdraw();
    MenuSound(player);
    shop.cursor.category_list = 1;
    shop.cursor.entries_open = 0;
}

void Shop_Right(edict_t* player)
{
    if (!InputReady())
        return;
    Withdraw();
    shop_cursor_t& c = shop.cursor;
    // Right opens a category with goods, never the empty or the leave line. With entries already
    // open it opens the same category again, which puts the cursor back on entry 1.
    if (!((c.category_list && c.highlight < CATEGORY_NONE) || c.entries_open))
        return;
    MenuSound(player);
    OpenCategory();
}

void Shop_AcceptDeal(edict_t* player)
{
    shop_cursor_t& c = shop.cursor;
    // An open offer skips the timer check, because Shop_Select has just moved next_input ahead and
    // a second check would refuse the deal.
    if (!c.offer && !InputReady())
        return;
    if (c.offer) {
        c.next_input = level.level_time + INPUT_STEP;
        c.exit_pending = 0;
    }
    if (!c.offer) {
        gi.game_log("yo select something first\n");
        return;
    }
    // Cleared before the cash check, so a deal refused for lack of money also ends the offer and
    // the player must select again. Cash equal to the price is enough.
    c.offer = 0;
    game_client_t* client = player->client_record;
    if (!client || client->pers.cash < c.price) {
        Say(SHOP_TALK_DEAL, D_TOO_LITTLE);
        return;
    }
    Say(SHOP_TALK_DEAL, D_CLOSE + RandomOf(3));
    client->pers.cash -= c.price;
    Shop_Deliver(player, c.entry);
}

void Shop_DeclineDeal(edict_t* player)
{
    (void)player;
    if (!InputReady())
        return;
    shop.cursor.offer = 0;
    Say(SHOP_TALK_DEAL, D_DECLINE + RandomOf(3));
}

// The order of the cases matters: the leave line first, then an open offer, then a request for
// one, and last opening the highlighted category. Selecting an entry twice therefore asks for it
// and then buys it.
void Shop_Select(edict_t* player)
{
    if (!InputReady(true))
        return;
    MenuSound(player);
    shop_cursor_t& c = shop.cursor;
    if (c.category_list && c.highlight == CATEGORY_LEAVE) {
        if (c.exit_pending) {
            Shop_Leave(player);
            return;
        }
        // The first press speaks and blocks keys for 2 seconds. After that a second press leaves
        // at once; without one, LeaveLaterThink leaves 3.5 seconds after the first press.
        Say(SHOP_TALK_EXIT, 0);
        c.next_input = level.level_time + 2.0f;
        c.exit_pending = 1;
        edict_t* later = ED_Alloc();
        later->think = LeaveLaterThink;
        later->think_time = level.level_time + 3.5f;
        return;
    }
    if (c.offer) {
        Shop_AcceptDeal(player);
        return;
    }
    if (c.entries_open) {
        // The price is set again before the offer, since Shop_AcceptDeal charges cursor.price and
        // not the table.
        SetPrice(Price(c.category, c.entry));
        if (Shop_MakeOffer()) {
            c.offer = 1;
            gi.game_log("so do we have a deal?\n");
        }
        return;
    }
    if (c.highlight == CATEGORY_NONE)
        return;
    OpenCategory();
}

// ---------------------------------------------------------------------------------------
// Spawn

void hock_a_rama(edict_t* ent)
{
    // Drops everything kept from an earlier map, including pointers to its display entities,
    // before new ones are stored.
    shop = {};
    for (int i = 0; i < DISPLAYS; i++) {
        edict_t* d = ED_Alloc();
        d->classname = const_cast<char*>("hock_a_rama");
        std::memset(d->state.parts, 0, sizeof d->state.parts);
        mdxpart_t& part = d->state.parts[0];
        part.model_index = gi.model_index(display_defs[i].model);
        for (byte& skin : part.skins)
            skin = static_cast<byte>(ent->skin);
        gi.get_object_bounds(display_defs[i].model, &part);
        d->state.part_count = 1;
        d->movetype = ENTMOVE_STATIC;
        // All displays share the origin and angles of the spawning entity, so their places within
        // the menu come from the models themselves.
        Vec3_Copy(ent->state.origin, d->state.origin);
        Vec3_Copy(ent->state.angles, d->state.angles);
        d->state.render_flags2 |= 0x2000;
        d->state.render_flags |= 8;
        gi.link_entity(d);
        shop.displays[i] = d;
    }
    shop.displays[D_SELECT]->think = DisplayThink;
    shop.displays[D_SELECT]->think_time = level.level_time + FRAMETIME;

    shop.cursor.category_list = 1;
    shop.cursor.highlight = 1;
    // No entry is chosen until OpenCategory sets it to 1.
    shop.cursor.entry = 0;
    shop.cursor.offer = 0;
    shop.cursor.category = 0;
    shop.cursor.next_input = level.level_time + 0.5f;
    g_shop_view.active = 1.0f;
    Vec3_Copy(shop.displays[D_SELECT]->state.origin, g_shop_view.origin);

    edict_t* greeter = ED_Alloc();
    greeter->think = GreetingThink;
    greeter->think_time = level.level_time + 2.0f;
    // A count of 0 means shop 1, the shop where the coil is traded for the pistol in episode 1.
    shop.shop_number = ent->count ? ent->count : 1;
}

// Callbacks a saved entity may hold.
G_SAVED_FUNCTION(ShowPistolLater);
// Every think function assigned in this code has its line here; a new one needs its own.
G_SAVED_FUNCTION(LeaveLaterThink);
G_SAVED_FUNCTION(GreetingThink);
G_SAVED_FUNCTION(DisplayThink);
