// The status widgets of the layout language: the body figure with health and armour, frags,
// cash with the carried items, hired characters, the talking head, ammunition and the bag's
// cash, placed on a 640 x 480 design grid that hudsize anchors or stretches.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/cl_local.h"
#include "client/cl_ref.h"
#include "client/hud/hud.h"
#include "client/scene/scene.h"

namespace {

constexpr int kEndStop = 100;        // stat 9: the end picture is up, the HUD stops
constexpr int kHeavyArmour = 1024;   // armour above this is heavy, of strength value - 1024
constexpr int kCashShown = 9999;

// Offsets for the digits of one number, in steps of 3 pixels. Each table has as many entries as
// the digit count passed to SCR_DrawDigits with it: 3 for health and ammunition, 4 for cash, 2 for
// the counter. Keep the two in step when changing either.
constexpr hud_offset_t kRising3[] = {{0, 0}, {0, 3}, {0, 6}};
constexpr hud_offset_t kRising4[] = {{0, 0}, {0, 3}, {0, 6}, {0, 9}};
constexpr hud_offset_t kFalling3[] = {{0, 0}, {0, -3}, {0, -6}};
constexpr hud_offset_t kFalling2[] = {{0, 0}, {0, -3}};

int W() { return viddef.width; }
int H() { return viddef.height; }
bool Stretched() { return SCR_HudStretched(); }
// Maps a design x to the screen by width / 640 and cuts off the fraction: at 1920 wide, 600
// becomes 1800. GY does the same with height / 480.
int GX(float v) { return static_cast<int>(static_cast<float>(W()) * 0.0015625f * v); }
int GY(float v) { return static_cast<int>(static_cast<float>(H()) * 0.0020833334f * v); }

void PicAlpha(int x, int y, const char* name, float a) { SCR_PicAlpha(x, y, name, a); }
void PicScaledAlpha(int x, int y, int w, int h, const char* name, float a) { SCR_PicScaledAlpha(x, y, w, h, name, a); }
void PicSize(int* w, int* h, const char* name) { SCR_PicSize(w, h, name); }
// Picks the digit style for a number: `steady` while its value is fine, otherwise one of two
// styles that alternate with the blink phase. Health 26 stays in style 0, health 25 alternates
// between 2 and 3.
int Blinking(int steady, int blink_value_when_1, int blink_value_when_0, bool steady_case)
{
    if (steady_case) return steady;
    return SCR_BlinkPhase() == 1 ? blink_value_when_1 : blink_value_when_0;
}

struct armour_pics_t {
    const char *light, *heavy, *green, *yellow, *red, *red2;
};

// Draws one body part's armour and returns its strength without the heavy marker, ready to be
// printed. A value of 1084 draws the heavy picture, leaves 60, adds the yellow overlay and returns
// 60. Zero draws no picture.
int ArmourRegion(int x, int y, int value, const armour_pics_t& p, float alpha)
{
    if (value > kHeavyArmour) {
        PicAlpha(x, y, p.heavy, alpha);
        value -= kHeavyArmour;
    } else if (value != 0) {
        PicAlpha(x, y, p.light, alpha);
    }
    const char* colour = nullptr;
    // The last band, below 25, swaps between two red pictures with the blink phase as a warning.
    if (value >= 75) colour = p.green;
    else if (value >= 50) colour = p.yellow;
    else if (value >= 25) colour = p.red;
    else if (value != 0) colour = SCR_BlinkPhase() == 1 ? p.red2 : p.red;
    if (colour) PicAlpha(x, y, colour, 1.0f);
    return value;
}

// The money icon's design x: just left of the digits of cash.
int MoneyX(int cash) { return cash <= 9 ? 585 : cash <= 99 ? 570 : cash <= 999 ? 555 : 540; }

}  // namespace

// Turns a design x into a screen x. Stretched, `a` is scaled and `b` ignored. Anchored, `b` is
// added first and the sum chooses what it sticks to: up to 200 the left edge, 201..439 the centre,
// from 440 the right edge. For (570, -14) on a 1280 wide screen that gives 1140 stretched and 556
// + 640 = 1196 anchored.
int SCR_HudX(int a, int b)
{
    const bool stretched = Stretched();
    const int c = stretched ? a : a + b;
    if (stretched) return GX(static_cast<float>(c));
    if (c <= 200) return c;
    if (c < 440) return W() / 2 + c - 320;
    return W() + c - 640;
}

// The vertical twin of SCR_HudX, with its bands ending at 160 and 320. On 1080 lines, (453, -13)
// gives 1019 stretched and 440 + 600 = 1040 anchored.
int SCR_HudY(int a, int b)
{
    const bool stretched = Stretched();
    const int c = stretched ? a : a + b;
    if (stretched) return GY(static_cast<float>(c));
    if (c <= 160) return c;
    if (c < 320) return H() / 2 + c - 240;
    return H() + c - 480;
}

void SCR_DrawScaledDigits(int x, int y, int value, float scale)
{
    // Room for the longest 32-bit number, "-2147483648", and its terminator.
    char text[12];
    const int n = std::min(SCR_FormatInt(text, value), 3);
    x += static_cast<int>(static_cast<float>(50 - 16 * n) * scale);
    for (int k = 0; k < n; k++) {
        const char* pic = SCR_DigitPic(0, text[k]);
        int w, h;
        PicSize(&w, &h, pic);
        PicScaledAlpha(x, y, static_cast<int>(static_cast<float>(w) * scale), static_cast<int>(static_cast<float>(h) * scale),
                       pic, 0.75f);
        x += static_cast<int>(16 * scale);
    }
}

// Returns false while the end picture is up, leaving x and y as they were; otherwise they receive
// the position of the head's armour number.
bool SCR_WidgetHnum(int* x, int* y)
{
    const int end = SCR_Stat(HUD_STAT_END_PICTURE);
    if (end != 0) {
        // The stat sets the opacity in tenths, so 5 is half visible. kEndStop draws at zero
        // opacity, yet the widget still reports false.
        PicScaledAlpha(0, 0, W(), H(), "/pics/end.tga", end == kEndStop ? 0.0f : static_cast<float>(end) * 0.1f);
        return false;
    }
    int w = 0, h = 0;
    PicSize(&w, &h, "/pics/armor.tga");
    const bool stretched = Stretched();
    int nx, ax, ay, hx, hy;
    ay = stretched ? GY(384) : H() - 96;
    // A figure wider than 64 pixels gets a layout derived from its own size; a smaller one uses
    // fixed design positions.
    if (w > 64) {
        nx = 3;
        ax = w - 61 + SCR_HudX(20, 10);
        // Lifts a tall figure off the bottom edge, and has to come before hy, which is measured
        // from ay. Anchored on 1080 lines, a 128 pixel high figure moves from 984 to 952, and its
        // health number lands at 952 + 47 = 999.
        if (h > 0 && ay + h > H()) ay = H() - h;
        hx = w - 7 + ax;
        hy = h > 85 ? ay + h * 37 / 100 : SCR_HudY(448, -28);
    } else {
        nx = stretched ? static_cast<int>(static_cast<float>(W()) * 0.0015625f) : 1;
        ax = SCR_HudX(20, 10);
        hx = SCR_HudX(63, 27);
        hy = SCR_HudY(448, -28);
    }
    const int health = SCR_Stat(STAT_HEALTH);
    SCR_DrawDigits(hx, hy, Blinking(0, 2, 3, health > 25), 3, health, kRising3, 0.75f);
    // The figure goes down before the armour overlays, which share its corner and have to lie on
    // top of it.
    PicAlpha(ax, ay, "/pics/armor.tga", 0.75f);

    static const armour_pics_t legs = {"/pics/armor_lt_l.tga", "/pics/armor_hv_l.tga", "/pics/armor_lg.tga",
                                       "/pics/armor_ly.tga",   "/pics/armor_lr.tga",   "/pics/armor_lr2.tga"};
    static const armour_pics_t body = {"/pics/armor_lt_b.tga", "/pics/armor_hv_b.tga", "/pics/armor_bg.tga",
                                       "/pics/armor_by.tga",   "/pics/armor_br.tga",   "/pics/armor_br2.tga"};
    static const armour_pics_t head = {"/pics/armor_lt_h.tga", "/pics/armor_hv_h.tga", "/pics/armor_hg.tga",
                                       "/pics/armor_hy.tga",   "/pics/armor_hr.tga",   "/pics/armor_hr2.tga"};
    // The legs' overlay is drawn at the widget's alpha, like the figure.
    SCR_DrawScaledDigits(nx, ay + 55, ArmourRegion(ax, ay, SCR_Stat(HUD_STAT_ARMOUR_LEGS), legs, 0.75f), 0.5f);
    // ArmourRegion runs as an argument, so the overlay is drawn before the digits, and the digits
    // show the strength it returns.
    SCR_DrawScaledDigits(nx, ay + 35, ArmourRegion(ax, ay, SCR_Stat(HUD_STAT_ARMOUR_BODY), body, 1.0f), 0.5f);
    SCR_DrawScaledDigits(nx, ay + 15, ArmourRegion(ax, ay, SCR_Stat(HUD_STAT_ARMOUR_HEAD), head, 1.0f), 0.5f);
    *x = nx;
    *y = ay + 15;
    return true;
}

// Shows the cash stat where SCR_WidgetCnum puts it, but without the icon or the upper limit, and
// blinking when it is negative.
void SCR_WidgetFrags()
{
    const int value = SCR_Stat(HUD_STAT_CASH);
    SCR_DrawDigits(SCR_HudX(570, -14), SCR_HudY(6, 8), Blinking(1, 2, 3, value >= 0), 4, value, kRising4, 0.75f);
}

void SCR_WidgetCnum(int* x, int* y)
{
    const bool stretched = Stretched();
    const int spacing = stretched ? GY(35) : 35;
    // Opacity grows with the stat and is full at 400; zero hides the notepad.
    if (const int notepad = SCR_Stat(HUD_STAT_NOTEPAD); notepad != 0)
        PicAlpha(GX(630) - 40, GY(375), "/pics/h_notepad3.tga", static_cast<float>(notepad) * 0.0025f);
    const int cash = SCR_Stat(HUD_STAT_CASH);
    // Outside 0..9999 no digits are drawn, just the icon at full strength with the flames.
    if (cash >= 0 && cash <= kCashShown) {
        SCR_DrawDigits(SCR_HudX(570, -14), SCR_HudY(6, 8), 1, 4, cash, kRising4, 0.75f);
        PicAlpha(SCR_HudX(MoneyX(cash), -15), SCR_HudY(3, 7), "/pics/h_money.tga", 0.25f);
    } else {
        // Too much (or a debt): the icon burns.
        PicAlpha(SCR_HudX(540, -15), SCR_HudY(3, 7), "/pics/h_money.tga", 1.0f);
        for (int flame = 0; flame < 2; flame++) {
            // New random numbers on each draw make the flames flicker. Anchored, they shift by
            // -4..3 pixels sideways and start 64 to 49 pixels above the top edge.
            const int r1 = Com_Rand();
            const int r2 = Com_Rand();
            if (stretched)
                PicAlpha(static_cast<int>(static_cast<float>((r2 & 7) - 4) * static_cast<float>(W()) * 0.0015625f + 625),
                         static_cast<int>(static_cast<float>((r1 & 15) - 64) * static_cast<float>(H()) * 0.0020833334f),
                         "/sprites/fire.tga", 0.5f);
            else
                PicAlpha(SCR_HudX(625, -15) + (r2 & 7) - 4, (r1 & 15) - 64, "/sprites/fire.tga", 0.5f);
        }
    }
    // The order is tied to the bits of HUD_STAT_ITEMS: bit 0 is the first picture. Inserting one
    // in the middle would shift the meaning of the later bits.
    static const char* const items[] = {"/pics/h_bat.tga",       "/pics/h_coil.tga",   "/pics/h_watch.tga",
                                        "/pics/h_safedocs.tga",  "/pics/h_fuse.tga",   "/pics/h_valve.tga",
                                        "/pics/h_mirelhead.tga", "/pics/h_bottle.tga", "/pics/h_oilcan.tga",
                                        "/pics/h_ticket.tga"};
    const int ix = stretched ? GX(600) : W() - 40;
    int iy = stretched ? GY(10) : 10;
    const int carried = SCR_Stat(HUD_STAT_ITEMS);
    for (int bit = 0; bit < static_cast<int>(std::size(items)); bit++) {
        if (!(carried & (1 << bit))) continue;
        // The row advances just for carried items, so the list has no gaps. Anchored, a stat of 5
        // puts the first picture at 45 and the third at 80. The caller gets the last row used, or
        // the starting row if nothing is carried.
        iy += spacing;
        int w, h;
        PicSize(&w, &h, items[bit]);
        PicScaledAlpha(ix, iy, static_cast<int>(static_cast<float>(w) * 0.6f), static_cast<int>(static_cast<float>(h) * 0.6f),
                       items[bit], 0.75f);
    }
    *x = ix;
    *y = iy;
}

void SCR_WidgetHire(int* x, int* y)
{
    if (Cvar_FindOrCreate("hudguys", "1", CVAR_SAVED)->value == 0) return;
    const bool stretched = Stretched();
    const int top = stretched ? GY(417) : H() - 63;
    struct hired_t {
        int left;
        int health_stat, order_stat;
    };
    // The second character's stats are read from the slots right after the first one's, so each
    // pair must stay adjacent.
    const hired_t hired[2] = {{stretched ? GX(482) : W() - 158, HUD_STAT_HIRED1_HEALTH, HUD_STAT_HIRED1_ORDER},
                              {stretched ? GX(514) : W() - 126, HUD_STAT_HIRED1_HEALTH + 1, HUD_STAT_HIRED1_ORDER + 1}};
    for (int i = 0; i < 2; i++) {
        // Done before the health test, so the position is set even when nobody is hired. With
        // hudguys at 0 it stays untouched.
        if (i == 1) {
            *x = 514;   // design values, not mapped
            *y = 417;
        }
        const int health = SCR_Stat(hired[i].health_stat);
        if (health == 0) continue;
        char pic[32];
        // Health is rounded down to tens to choose the picture: 57 uses h_man50, anything below 10
        // uses h_man00. Zero was skipped above as an empty place.
        if (health >= 100) std::snprintf(pic, sizeof pic, "/pics/h_man100.tga");
        else if (health >= 10) std::snprintf(pic, sizeof pic, "/pics/h_man%i.tga", health / 10 * 10);
        else std::snprintf(pic, sizeof pic, "/pics/h_man00.tga");
        PicAlpha(hired[i].left, top, pic, 0.8f);
        const int order = SCR_Stat(hired[i].order_stat);
        // Changes every 200 units of server time: off for 0..199, on for 200..399. Order 3 flashes
        // with it, while order 1 shows the same picture steadily.
        const bool flash_on = ((cl.frame.servertime / 100) & 2) != 0;
        if (order == 1 || (order == 3 && flash_on)) PicAlpha(hired[i].left, top, "/pics/h_man_at.tga", 0.8f);
        else if (order == 2) PicAlpha(hired[i].left, top, "/pics/h_man_hold.tga", 0.8f);
    }
}

void SCR_WidgetTalk(int* x, int* y, bool local_many)
{
    if (Cvar_FindOrCreate("hudtalk", "1", CVAR_SAVED)->value == 0 || local_many) return;
    static const char* const suffixes[6] = {"", "1", "2", "3", "2", "1"};
    static const char* const heads[5] = {nullptr, "/pics/head_pos", "/pics/head_negx", "/pics/head_neg",
                                         "/pics/head_posq"};
    // One step per 200 units of server time. The six suffixes run up to 3 and back down, so the
    // animation swings instead of jumping back to its start.
    const int phase = ((cl.frame.servertime / 100) >> 1) % 6;
    const int kind = SCR_Stat(HUD_STAT_TALK_HEAD);
    // Both checks guard the tables: heads[0] is null, and the remainder of a negative server time
    // would be negative.
    if (kind >= 1 && kind <= 4 && phase >= 0) {
        char pic[64];
        std::snprintf(pic, sizeof pic, "%s%s.tga", heads[kind], suffixes[phase]);
        PicAlpha(GX(168), GY(438), pic, static_cast<float>(SCR_Stat(HUD_STAT_TALK_HEAD_ALPHA)) / 255 * 0.6f);
    }
    *x = 118;
    *y = 438;
    const bool stretched = Stretched();
    const float a = static_cast<float>(SCR_Stat(HUD_STAT_TALK_MOOD_ALPHA)) / 255;
    const int mx = stretched ? GX(118) : 118;
    const int low = stretched ? GY(438) : H() - 42;
    const int high = stretched ? GY(436) : H() - 44;
    const int mood = SCR_Stat(HUD_STAT_TALK_MOOD);
    // Moods 1 and 8 share one picture, 3 and 7 another that sits two design pixels higher. Mood 9
    // shows the head alone, and an unlisted mood leaves before the head is drawn.
    switch (mood) {
        case 1:
        case 8: PicAlpha(mx, low, "/pics/pos.tga", a); break;
        case 3:
        case 7: PicAlpha(mx, high, "/pics/neg.tga", a); break;
        case 5: PicAlpha(mx, low, "/pics/neutral.tga", a); break;
        case 9: break;
        default: return;
    }
    PicAlpha(mx, low, "/pics/head.tga", a * 0.5f);
}

// A negative stat means there is no ammunition to show: the result is false and x and y stay
// untouched. Otherwise they receive screen coordinates, and five rounds or fewer blink.
bool SCR_WidgetAnumBegin(int* x, int* y)
{
    const int ammo = SCR_Stat(HUD_STAT_AMMO);
    if (ammo < 0) return false;
    *x = SCR_HudX(562, -22);
    *y = SCR_HudY(453, -13);
    SCR_DrawDigits(*x, *y, Blinking(0, 2, 3, ammo > 5), 3, ammo, kFalling3, 0.75f);
    return true;
}

// The caller chooses which stat holds the icon; one without a name draws nothing. The picture is
// shown at three quarters of its size.
void SCR_WidgetAnumIcon(int stat)
{
    const char* icon = SCR_IconName(SCR_Stat(stat));
    if (!icon) return;
    int w, h;
    PicSize(&w, &h, icon);
    PicScaledAlpha(SCR_HudX(606, -11), SCR_HudY(438, -8), static_cast<int>(static_cast<float>(w) * 0.75f),
                   static_cast<int>(static_cast<float>(h) * 0.75f), icon, 0.75f);
}

void SCR_WidgetWanum()
{
    const int value = SCR_Stat(HUD_STAT_COUNTER);
    // Negative hides the counter; 1 and 0 are still drawn, blinking.
    if (value < 0) return;
    SCR_DrawDigits(SCR_HudX(598, -10), SCR_HudY(414, -19), Blinking(0, 2, 3, value > 1), 2, value, kFalling2, 0.75f);
}

void SCR_WidgetBagcash(int* x, int*)
{
    // This is the same stat that SCR_WidgetTalk reads as the kind of head; here its value is taken
    // as an amount of cash.
    const int cash = SCR_Stat(HUD_STAT_TALK_HEAD);
    const int top = SCR_HudY(32, 24);
    SCR_DrawDigits(SCR_HudX(570, -14), top, 1, 4, cash, nullptr, 0.75f);
    *x = MoneyX(cash);   // the design value; y stays
    // The model follows the length of the number: 250 has the design x 555, which with the -15
    // becomes 1180 on an anchored 1280 wide screen.
    SCR_DrawMoneyModel(SCR_HudX(MoneyX(cash), -15), top);
}
