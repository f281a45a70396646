// The HUD: the layout language the game module writes (status bar and svc_layout texts), its
// digit pictures and status widgets, the HUD scale, the centre print, the debug graph, the
// frame-rate counter and the screen's console commands.
#pragma once

#include <string>

// HUD digit pictures: four styles of the digits 0..9 and the minus sign.
constexpr int HUD_DIGIT_STYLES = 4;
constexpr int HUD_DIGIT_PICS = 11;
constexpr int HUD_DIGITS_WIDEST = 5;   // a digit field holds at most this many characters
const char* SCR_DigitPic(int style, char c);   // null for a character without a picture
// value as "%i" writes it into out (at least 12 bytes); returns its length.
int SCR_FormatInt(char* out, int value);

struct hud_offset_t {
    int dx, dy;
};
// Draws value right-aligned in a field of width digits (16 pixels each) with the style's
// pictures; offsets (one pair per drawn character) may be null.
void SCR_DrawDigits(int x, int y, int style, int width, int value, const hud_offset_t* offsets, float alpha);
// Each line of text centred in a 40-column field at x, characters XOR mask.
void SCR_DrawCenteredLines(const char* text, int x, int y, int mask);
// Each line left-aligned at x in the alternate set, 12 pixels apart.
void SCR_DrawNoteLines(const char* text, int x, int y);

// Interprets one layout text; mode 2 or more enables the cash widget.
void SCR_RunLayout(const char* text, int mode);
// The status bar text: configstring 7 and the slots it runs on over.
std::string SCR_StatusBarText();
// (client time / 255) & 1.
int SCR_BlinkPhase();
// The suppression countdown, the interpreter's lazily found handles and the tokens it keeps of
// the texts it drew last start afresh.
void SCR_ResetLayoutState();

// The scoped HUD scale (hudsize): the screen size shrinks to the virtual size while in force.
float SCR_HudScale();
void SCR_BeginHudScale();
void SCR_EndHudScale();
float SCR_UiScale();   // the 2D scale in force, 1 when none

// hudsize below 0: the HUD is stretched over the screen rather than anchored to its edges.
// A running layout reads the cvar once for all its tokens.
bool SCR_HudStretched();
// Design-grid positions (640 x 480) mapped to the screen in force under hudsize.
int SCR_HudX(int a, int b);
int SCR_HudY(int a, int b);
void SCR_DrawScaledDigits(int x, int y, int value, float scale);

// Widgets of the status bar, each drawn at the layout's position x, y (which some of them move).
// hnum returns false when the interpreter is to stop.
bool SCR_WidgetHnum(int* x, int* y);
void SCR_WidgetFrags();
void SCR_WidgetCnum(int* x, int* y);
void SCR_WidgetHire(int* x, int* y);
void SCR_WidgetTalk(int* x, int* y, bool local_many);
// Returns whether the operand (a stat index) is to be read: not when the ammunition is negative.
bool SCR_WidgetAnumBegin(int* x, int* y);
void SCR_WidgetAnumIcon(int stat);
void SCR_WidgetWanum();
void SCR_WidgetBagcash(int* x, int* y);

// The model views of the HUD, each a view of its own over the 2D drawing: the turning money
// bag (32 x 32 HUD pixels at x, y) and a client's animated character.
struct cl_player_t;
void SCR_DrawMoneyModel(int x, int y);
void SCR_DrawLeaderModels(const cl_player_t& info, int w, int h);
// The leader's animation: frames of the idle round (0..31) or a gesture, one step a 200 ms.
struct scr_leader_anim_t {
    int frame, oldframe;
    int first, last;   // the sequence
    int last_time;     // real time of the previous step, 0: never
};
// One step at real time t (ms); returns the back-lerp of the current frame.
float SCR_LeaderAnimStep(scr_leader_anim_t* anim, int t);

// Pictures through the renderer, when it offers the entry; a size is 0 x 0 without one.
void SCR_PicAlpha(int x, int y, const char* name, float alpha);
void SCR_PicScaledAlpha(int x, int y, int w, int h, const char* name, float alpha);
void SCR_PicSize(int* w, int* h, const char* name);

// The player stat i of the current frame; 0 outside 0..31.
int SCR_Stat(int i);
// The image configstring for an icon stat value: null when the value is negative; raises the
// drop error "Pic >= MAX_IMAGES" when it is at or above the image maximum.
const char* SCR_IconName(int value);

// Centre print.
void SCR_StartCenterPrint();   // the text was set: restart its time and count its lines
float SCR_CenterTimeLeft();
void SCR_DrawCenterText();

// The debug graph ring.
constexpr int SCR_GRAPH_SAMPLES = 4096;
void SCR_GraphSample(float value, int colour);
// The network's samples of one parsed message: dropped and suppressed packets, and the time
// the acknowledged move took to come back.
void SCR_AddNetGraph();
void SCR_DrawDebugGraph();
// The name of the player under the crosshair, when one is in sight close enough.
void SCR_DrawCrosshairNames();
// Its text and colour, or "" when nobody is picked out (the drawing and the tests share it).
struct scr_crosshair_name_t {
    char text[80];
    float rgb[3];
};
scr_crosshair_name_t SCR_CrosshairName();
void SCR_DrawFpsCounter();
void SCR_DrawDemoStatus();

// The digit and crosshair pictures for a prepared level.
void SCR_TouchPics();
struct scr_crosshair_t {
    char name[64];
    int width, height;
};
extern scr_crosshair_t scr_crosshair;

// The HUD layers of a normal frame over the game view, omit being the screenshot's flags.
void SCR_DrawHudLayers(int omit);

// The screen's cvars and commands (sizeup, sizedown, sky, loading, timerefresh).
void SCR_HudStartup();
