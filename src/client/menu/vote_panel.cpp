// The vote panel that slides in from the left while a vote runs, the player's ballots (F1 to
// F3 and the vote_* commands), the local test vote, and the text and box drawing the panel
// and the vote menu share.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "client/cl_local.h"
#include "client/cl_ref.h"
#include "client/keys.h"
#include "client/menu/menu.h"
#include "client/menu/vote.h"
#include "client/scene/scene.h"

namespace {

// Time for a full slide in or out; Vote_UpdateHud turns it into a step for each frame.
constexpr float kSlideSeconds = 0.24f;
constexpr int kHoldMs = 2200;         // an ended vote stays this long
constexpr int kMoveExtraMs = 1200;    // a passed server move stays its countdown and this long
// The rows drawn in Vote_DrawHud sit at fixed offsets inside this height, and the accent strip's
// 52 is this less the two border lines.
constexpr int kPanelHeight = 54;

struct tint_t {
    float r, g, b;
};

// Accent colours of the status: open, passed, failed or timed out.
constexpr tint_t kOpenAccent = {0.95f, 0.74f, 0.22f};
constexpr tint_t kPassedAccent = {0.24f, 0.88f, 0.42f};
constexpr tint_t kFailedAccent = {0.92f, 0.26f, 0.28f};

// The chosen ballot's button: fill and border of yes, no and abstain.
struct button_look_t {
    // Red, green, blue and opacity, in the order Vote_DrawBox takes them.
    float fill[4], border[4];
    const float* label;
};
// Entry i belongs to ballot i + 1, which is how Vote_DrawHud compares it with the player's ballot.
constexpr button_look_t kChosen[3] = {
    {{0.14f, 0.42f, 0.2f, 0.88f}, {0.36f, 0.92f, 0.48f, 0.95f}, VOTE_GREEN},
    {{0.44f, 0.13f, 0.14f, 0.88f}, {0.95f, 0.38f, 0.38f, 0.95f}, VOTE_RED},
    {{0.12f, 0.3f, 0.44f, 0.88f}, {0.45f, 0.8f, 0.98f, 0.95f}, VOTE_BLUE},
};

// Leaves out both an open vote and no vote at all; only these states have an end time to hold the
// panel by.
bool Ended(int status)
{
    return status == VOTE_STATUS_PASSED || status == VOTE_STATUS_FAILED || status == VOTE_STATUS_TIMED_OUT;
}

// A passed vote with time left counts as one being carried out: the panel shows the countdown in
// place of the ballot buttons and is held for that time.
bool MoveCountdown() { return cl_vote.status == VOTE_STATUS_PASSED && cl_vote.time_left_ms > 0; }

void CastYes_f() { Vote_Cast(VOTE_YES); }
void CastNo_f() { Vote_Cast(VOTE_NO); }
void CastAbstain_f() { Vote_Cast(VOTE_ABSTAIN); }
// Without an argument the word "start" is passed on, which matches none of the special words and
// so begins the test vote.
void VoteTest_f() { Vote_TestCommand(Cmd_ArgCount() > 1 ? Cmd_ArgAt(1) : "start"); }
void VoteMenu_f()
{
    if (cl_vote.menu_open) Vote_CloseMenu();
    else Vote_OpenMenu();
}

void Fill(int x, int y, int w, int h, tint_t c, float a)
{
    if (re().Draw_FillColor) re().Draw_FillColor(x, y, w, h, c.r, c.g, c.b, a);
}

}  // namespace

// The variable is created at 1 and saved, so the menu is on unless the player turns it off. State
// is reset last, leaving no vote from before.
void Vote_Startup()
{
    Cvar_FindOrCreate("cl_vote_menu", "1", CVAR_SAVED);
    Cmd_AddCommand("votemenu", VoteMenu_f);
    Cmd_AddCommand("vote_yes", CastYes_f);
    Cmd_AddCommand("vote_no", CastNo_f);
    Cmd_AddCommand("vote_abstain", CastAbstain_f);
    Cmd_AddCommand("cl_vote_test", VoteTest_f);
    Vote_ResetState();
}

// Common path for the function keys, the menu's buttons and the console commands. It takes one
// ballot for each vote: with no open vote, or a ballot already recorded, the call is ignored, so
// callers need not check.
void Vote_Cast(int choice)
{
    if (cl_vote.status != VOTE_STATUS_OPEN || cl_vote.my_ballot != VOTE_NONE) return;
    if (choice < VOTE_YES || choice > VOTE_ABSTAIN) return;
    if (cl_vote.test_mode) {
        // In the test the player is ballot 0. The recount copies the choice into the player's
        // ballot, and nothing is sent to the server.
        cl_vote.test_ballots[0].choice = choice;
        Vote_RetallyTest();
        return;
    }
    // Recorded before sending, so a second press is ignored at once without waiting for an answer.
    cl_vote.my_ballot = choice;
    if (!cl_vote.has_vote_lines || cl_vote.from_prints) {
        // Older servers take the console vote; an abstention is only recorded here.
        if (choice == VOTE_YES) Cbuf_AddText("cmd vote yes\n");
        else if (choice == VOTE_NO) Cbuf_AddText("cmd vote no\n");
        return;
    }
    // Indexed by the ballot value, so the entries must follow the order none, yes, no, abstain;
    // the empty one is never sent because VOTE_NONE was refused above.
    static const char* const kWords[] = {"", "vcast yes", "vcast no", "vcast abstain"};
    Vote_SendCommand(kWords[choice]);
}

// Recounts the test ballots and takes counts, status and the player's ballot from the result, so
// changing a ballot and calling this is enough to update the panel.
void Vote_RetallyTest()
{
    if (!cl_vote.test_mode) return;
    vote_tally_t t;
    Vote_Tally(cl_vote.test_ballots, cl_vote.test_ballot_count, &t);
    Vote_SetCounts(t.yes, t.no, t.abstain, t.needed, t.score, t.pending);
    cl_vote.my_ballot = cl_vote.test_ballots[0].choice;
    cl_vote.status = t.outcome;
    cl_vote.status_time = Vote_Now();   // each recount restarts the countdown
    // An outcome other than open ends the vote now, which starts the time the panel stays up.
    if (t.outcome != VOTE_STATUS_OPEN) cl_vote.end_time = cl_vote.status_time;
}

// Runs a vote without a server, to exercise the panel. "clear" ends it, "sim_yes" and "sim_no" add
// one ballot, "server" shows a passed server move, and any other word starts a new open vote.
void Vote_TestCommand(const char* argument)
{
    const int now = Vote_Now();
    if (!std::strcmp(argument, "clear")) {
        cl_vote.test_mode = 0;
        cl_vote.status = VOTE_STATUS_NONE;
        return;
    }
    if (!std::strcmp(argument, "sim_yes") || !std::strcmp(argument, "sim_no")) {
        if (!cl_vote.test_mode || cl_vote.status != VOTE_STATUS_OPEN) return;
        // Starts at 1 to leave the player's ballot alone. Only the first undecided ballot is
        // filled, so repeated commands bring the votes in one by one.
        for (int i = 1; i < cl_vote.test_ballot_count; i++) {
            vote_ballot_t& b = cl_vote.test_ballots[i];
            if (b.in_use && b.choice == VOTE_NONE) {
                // The character after "sim_" tells the two words apart: 'y' for yes, otherwise no.
                b.choice = argument[4] == 'y' ? VOTE_YES : VOTE_NO;
                Vote_RetallyTest();
                return;
            }
        }
        return;
    }
    if (!std::strcmp(argument, "server")) {
        cl_vote.test_mode = 1;
        cl_vote.status = VOTE_STATUS_PASSED;
        Vote_SetCounts(6, 0, 0, 6, 6, 4);
        // Time left on a passed vote is what makes MoveCountdown true; with 3000 the panel stays
        // for 3000 + 1200 = 4200 ms before sliding out.
        cl_vote.duration_ms = cl_vote.time_left_ms = 3000;
        cl_vote.my_ballot = VOTE_YES;
        cl_vote.status_time = cl_vote.end_time = now;
        std::snprintf(cl_vote.text, sizeof cl_vote.text, "Move server: Brenholt DM (127.0.0.1:31511)");
        return;
    }
    // The player, five yes, one no and three still to vote.
    cl_vote.test_ballot_count = 10;
    for (int i = 0; i < VOTE_TEST_BALLOTS; i++) {
        // Index 0 is the player and undecided, 1 to 5 vote yes, 6 votes no, and 7 to 9 are
        // undecided. Ballots from 10 upward are cleared and marked not in use.
        const int choice = i >= 1 && i <= 5 ? VOTE_YES : i == 6 ? VOTE_NO : VOTE_NONE;
        cl_vote.test_ballots[i] = {i < 10 ? 1 : 0, 0, choice};
    }
    cl_vote.test_mode = 1;
    cl_vote.duration_ms = cl_vote.time_left_ms = VOTE_DEFAULT_MS;
    std::snprintf(cl_vote.text, sizeof cl_vote.text, "Change map: box (Box room)");
    // Called last, since it returns at once unless test mode is set, and it is what sets the
    // status and its start time.
    Vote_RetallyTest();
}

// Advances the panel by one frame: works out the time left, ends what has run out, and moves the
// slide. Returns whether any of the panel is still to be drawn; remaining_ms may be null.
bool Vote_UpdateHud(int now, float frame_seconds, int* remaining_ms)
{
    // The clamp keeps a long stall from making the panel jump: one frame moves it by at most 0.1 /
    // 0.24, or about 0.42. At 60 frames a second a full slide takes about 15 frames.
    const float step = std::clamp(frame_seconds, 0.001f, 0.1f) / kSlideSeconds;
    int remaining = 0;
    bool slide_in = false;
    if (cl_vote.status == VOTE_STATUS_OPEN) {
        // Time left is counted from when the status was last set, so a new status time restarts
        // the countdown.
        remaining = cl_vote.status_time + cl_vote.time_left_ms - now;
        if (remaining <= 0) {
            remaining = 0;
            // A server with vote lines ends its votes itself, by a status line.
            if (cl_vote.test_mode || !cl_vote.has_vote_lines || cl_vote.from_prints) {
                cl_vote.status = VOTE_STATUS_TIMED_OUT;
                cl_vote.end_time = now;
            }
        }
        slide_in = true;
    } else if (Ended(cl_vote.status)) {
        // A server move is held through its countdown and a little longer, other results for a
        // fixed time.
        const int hold = MoveCountdown() ? cl_vote.time_left_ms + kMoveExtraMs : kHoldMs;
        if (MoveCountdown()) remaining = std::max(0, cl_vote.end_time + cl_vote.time_left_ms - now);
        if (now - cl_vote.end_time < hold) {
            slide_in = true;
        } else if (cl_vote.hud_slide <= 0.001f) {
            // The status is cleared only after the panel has slid out fully, because the title and
            // colours still depend on it on the way.
            cl_vote.status = VOTE_STATUS_NONE;
        }
    }
    if (slide_in) {
        cl_vote.hud_slide = std::min(1.0f, cl_vote.hud_slide + step);
    } else {
        cl_vote.hud_slide -= step;
        if (cl_vote.hud_slide < 0) cl_vote.hud_slide = 0;
    }
    if (remaining_ms) *remaining_ms = remaining;
    return cl_vote.hud_slide > 0.001f;
}

// Places the panel for a slide from 0 (hidden) to 1 (in place). A notify_top above 0 gives the
// height of text to stay clear of; 0 or less uses 72 percent of the screen height instead.
vote_panel_rect_t Vote_PanelRect(int screen_w, int screen_h, int char_width, float notify_top, float slide)
{
    const int w = std::min(static_cast<int>(0.44f * static_cast<float>(screen_w)), char_width == 5 ? 236 : 284);
    const float top = notify_top > 0 ? notify_top : 0.72f * static_cast<float>(screen_h);
    // The bottom stays above 65 percent of the screen height and the top 62 above the notify line;
    // the next line then keeps the top from going over 20 percent, which wins if the limits
    // conflict.
    int t = std::min(static_cast<int>(0.65f * static_cast<float>(screen_h)) - kPanelHeight, static_cast<int>(top) - 62);
    t = std::max(t, static_cast<int>(0.2f * static_cast<float>(screen_h)));
    const float s = std::clamp(slide, 0.0f, 1.0f);
    // Fast at first and slow at the end: a slide of 0.5 has covered 0.875 of the way. At 0 the
    // panel lies 10 past its own width to the left of the screen, at 1 it is 8 inside.
    const float ease = 1 - (1 - s) * (1 - s) * (1 - s);
    const float a = static_cast<float>(-10 - w);
    return {static_cast<int>(a + (8 - a) * ease), t, w};
}

void Vote_MoveText(int remaining_ms, char* out, int size)
{
    // Rounds up, so 3000 ms reads 3s, 2001 ms still reads 3s, and 1 ms reads 1s. Zero or less
    // gives the connecting text.
    const int seconds = (std::max(0, remaining_ms) + 999) / 1000;
    if (seconds > 0) std::snprintf(out, static_cast<size_t>(size), "Moving all players in %ds...", seconds);
    else std::snprintf(out, static_cast<size_t>(size), "Connecting to new server...");
}

// Width of one character cell in menu units. Layouts divide by it, so it must never be 0.
int Vote_CharWidth()
{
    cvar_t* high = Cvar_Lookup("r_conchar_high");
    return high && high->value != 0 ? 5 : 8;
}

// Never below 1, which lets the draw functions skip setting the scale when it is exactly 1.
float Vote_UiScale() { return std::max(1.0f, SCR_ConsoleScale()); }

// A max_chars of 0 or less means no limit here, whereas in Vote_DrawTextFit it means no room. The
// text is not shortened with dots, only cut.
void Vote_DrawText(int x, int y, const char* text, int max_chars, const float* tint)
{
    if (!text) return;
    const int cw = Vote_CharWidth();
    for (int i = 0; text[i] && (max_chars <= 0 || i < max_chars); i++) {
        // Masking to seven bits keeps the index in the first 128 characters.
        const int c = static_cast<unsigned char>(text[i]) & 0x7F;
        // Without the tinted call the character is drawn plain, so text stays readable and only
        // loses its colour.
        if (tint && re().Draw_ConCharEx) re().Draw_ConCharEx(x + i * cw, y, c, tint);
        else if (re().Draw_ConChar) re().Draw_ConChar(x + i * cw, y, c);
    }
}

void Vote_DrawTextFit(int x, int y, const char* text, int max_chars, const float* tint)
{
    if (!text || max_chars <= 0) return;
    const int length = static_cast<int>(std::strlen(text));
    if (length <= max_chars) {
        Vote_DrawText(x, y, text, 0, tint);
        return;
    }
    // Keeps the shortened text within the buffer: 252 characters, three dots and the terminator
    // need 256 of the 260 bytes.
    max_chars = std::min(max_chars, 255);
    // With three cells or fewer the dots would fill all the room, so the first characters are
    // shown instead.
    if (max_chars <= 3) {
        Vote_DrawText(x, y, text, max_chars, tint);
        return;
    }
    char cut[260];
    // The dots count towards the limit: with 10 cells, 7 characters and three dots are drawn.
    std::snprintf(cut, sizeof cut, "%.*s...", max_chars - 3, text);
    Vote_DrawText(x, y, cut, 0, tint);
}

void Vote_DrawBox(int x, int y, int w, int h, float fr, float fg, float fb, float fa, float br, float bg, float bb,
                  float ba)
{
    Fill(x, y, w, h, {fr, fg, fb}, fa);
    // A border opacity of 0 or less gives a plain filled box.
    if (ba <= 0) return;
    Fill(x, y, w, 1, {br, bg, bb}, ba);
    Fill(x, y + h - 1, w, 1, {br, bg, bb}, ba);
    // The side lines leave out the corners, which the top and bottom lines have covered; drawn
    // twice, a translucent border would be stronger there.
    Fill(x, y + 1, 1, h - 2, {br, bg, bb}, ba);
    Fill(x + w - 1, y + 1, 1, h - 2, {br, bg, bb}, ba);
}

void Vote_DrawHud()
{
    if (cls.state != CA_ACTIVE) {
        // Outside a running game the panel is put away at once, so it slides in from the start
        // next time.
        cl_vote.hud_slide = 0;
        return;
    }
    Vote_PollMapList();
    int remaining = 0;
    // Has to run before the status is read below, since it may turn an open vote into a timed out
    // one. Leaving here is fine because the 2D scale has not been changed yet.
    if (!Vote_UpdateHud(Vote_Now(), cls.frametime, &remaining)) return;

    const float scale = Vote_UiScale();
    const int W = static_cast<int>(static_cast<float>(viddef.width) / scale);
    const int H = static_cast<int>(static_cast<float>(viddef.height) / scale);
    const int cw = Vote_CharWidth();
    // The notify lines sit at the top of this engine's screen: none lie below the panel.
    const vote_panel_rect_t r = Vote_PanelRect(W, H, cw, 0, cl_vote.hud_slide);
    const int x = r.x, t = r.top, w = r.width;
    if (scale > 1 && re().R_Set2DScale) re().R_Set2DScale(scale);

    Vote_DrawBox(x, t, w, kPanelHeight, 0.05f, 0.07f, 0.10f, 0.72f, 0.36f, 0.46f, 0.58f, 0.68f);
    const int status = cl_vote.status;
    const tint_t accent = status == VOTE_STATUS_OPEN ? kOpenAccent : status == VOTE_STATUS_PASSED ? kPassedAccent
                                                                                                  : kFailedAccent;
    Fill(x + 1, t + 1, 3, 52, accent, 0.92f);
    // The bar shrinks with the time left. With 15 of 30 seconds left and a panel 281 wide it is
    // 0.5 * 276 = 138 long. The duration test also prevents a division by zero.
    if ((status == VOTE_STATUS_OPEN || MoveCountdown()) && cl_vote.duration_ms > 0) {
        const float share = std::clamp(static_cast<float>(remaining) / static_cast<float>(cl_vote.duration_ms), 0.0f, 1.0f);
        const int length = static_cast<int>(share * static_cast<float>(w - 5));
        if (length > 0) Fill(x + 4, t + 1, length, 2, accent, 0.85f);
    }

    char line[VOTE_TEXT_CHARS];
    // The title line holds 159 characters: each precision cuts the text where the line ends.
    const char* format = status == VOTE_STATUS_OPEN     ? "VOTE: %.153s"
                         : status == VOTE_STATUS_PASSED ? "VOTE PASSED: %.146s"
                         : status == VOTE_STATUS_FAILED ? "VOTE FAILED: %.146s"
                                                        : "VOTE TIMED OUT: %.143s";
    std::snprintf(line, sizeof line, format, cl_vote.text);
    Vote_DrawTextFit(x + 8, t + 6, line, (w - 14) / cw,
                     status == VOTE_STATUS_OPEN ? VOTE_WHITE : status == VOTE_STATUS_PASSED ? VOTE_GREEN : VOTE_RED);

    // Counts: yes, no, then what is still needed or the final score.
    int cx = x + 8;
    std::snprintf(line, sizeof line, "Yes:%d", cl_vote.yes);
    Vote_DrawText(cx, t + 20, line, 0, VOTE_GREEN);
    // Each count starts two cells after the end of the one before, so the line adapts to numbers
    // of any length.
    cx += (static_cast<int>(std::strlen(line)) + 2) * cw;
    std::snprintf(line, sizeof line, "No:%d", cl_vote.no);
    Vote_DrawText(cx, t + 20, line, 0, VOTE_RED);
    cx += (static_cast<int>(std::strlen(line)) + 2) * cw;
    const float* last_tint = VOTE_AMBER;
    if (status == VOTE_STATUS_OPEN && cl_vote.no == 0) {
        std::snprintf(line, sizeof line, "Need:%d Yes", cl_vote.needed);
    } else if (status == VOTE_STATUS_OPEN) {
        // Once someone has voted no, the line gives both the votes still missing and the total of
        // yes votes this takes. With 6 needed, a score of 4 and one no it reads "Need:2 more (7
        // Yes)".
        std::snprintf(line, sizeof line, "Need:%d more (%d Yes)", std::max(0, cl_vote.needed - cl_vote.score),
                      cl_vote.needed + cl_vote.no);
    } else {
        std::snprintf(line, sizeof line, "Score:%d/%d", cl_vote.score, cl_vote.needed);
        last_tint = VOTE_SLATE;
    }
    Vote_DrawTextFit(cx, t + 20, line, (x + w - 6 - cx) / cw, last_tint);

    if (MoveCountdown()) {
        Vote_DrawBox(x + 8, t + 35, w - 16, 13, 0.12f, 0.34f, 0.18f, 0.9f, 0.36f, 0.9f, 0.48f, 0.95f);
        Vote_MoveText(remaining, line, sizeof line);
        Vote_DrawTextFit(x + 14, t + 37, line, (w - 26) / cw, VOTE_GREEN);
    } else {
        static const char* const kLabels[3] = {"F1 Yes", "F2 No", "F3 Abstain"};
        // Margins of 8 on both sides and two gaps of 4 make the 24. The last button takes the
        // rounding remainder: a panel 281 wide gives 85, 85 and 87, ending exactly 8 before the
        // edge.
        const int b = (w - 24) / 3;
        const int widths[3] = {b, b, w - 2 * b - 24};
        const int lefts[3] = {x + 8, x + b + 12, x + 2 * b + 16};
        for (int i = 0; i < 3; i++) {
            const bool chosen = cl_vote.my_ballot == i + 1;
            if (chosen) {
                const button_look_t& k = kChosen[i];
                Vote_DrawBox(lefts[i], t + 35, widths[i], 13, k.fill[0], k.fill[1], k.fill[2], k.fill[3], k.border[0],
                             k.border[1], k.border[2], k.border[3]);
            } else {
                Vote_DrawBox(lefts[i], t + 35, widths[i], 13, 0.1f, 0.13f, 0.17f, 0.65f, 0.26f, 0.34f, 0.42f, 0.55f);
            }
            const bool voted = cl_vote.my_ballot >= VOTE_YES && cl_vote.my_ballot <= VOTE_ABSTAIN;
            // The player's own choice keeps its colour and, once a ballot is cast, the other
            // labels turn grey to show they no longer act.
            const float* tint = chosen ? kChosen[i].label : voted ? VOTE_GREY : VOTE_WHITE;
            Vote_DrawTextFit(lefts[i] + 4, t + 37, kLabels[i], (widths[i] - 6) / cw, tint);
        }
    }
    if (scale > 1 && re().R_Set2DScale) re().R_Set2DScale(1.0f);
}

// Keys the vote takes while the menu is closed; returns 1 when one is used up. Outside plain play,
// such as with the console open, it takes nothing. Setting cl_vote_menu to 0 releases F1 to F3 as
// well as F4, but the vote_* commands still work.
int Vote_ClosedMenuKey(int key)
{
    if (cls.key_dest != KEY_GAME || cls.state != CA_ACTIVE) return 0;
    if (cvar_t* menu = Cvar_Lookup("cl_vote_menu"); menu && menu->value == 0) return 0;
    if (key == K_F1 + 3) {
        Vote_OpenMenu();
        return 1;
    }
    // Only an open vote claims these keys; at other times they go on to their own bindings.
    if (cl_vote.status == VOTE_STATUS_OPEN && key >= K_F1 && key <= K_F1 + 2) {
        Vote_Cast(VOTE_YES + (key - K_F1));   // used up even when the player voted already
        return 1;
    }
    return 0;
}
