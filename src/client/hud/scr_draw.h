// The client's 2D drawing through the renderer: the frame, the console panel with its input
// line, the notify lines with their kill boxes, the chat input line, and the text helpers the
// HUD layout uses.
#pragma once

// The inventory overlay, while the layout stat asks for it.
void CL_DrawInventory();
constexpr int CL_STAT_LAYOUTS = 13;
constexpr int CL_LAYOUT_INVENTORY = 2;

// The console panel over fraction of the screen height.
void Con_DrawPanel(float fraction);
// The notify lines at the top of the screen (and the chat input line while it has the keys).
void Con_DrawNotify();

constexpr int CON_NOTIFY_MAX = 32;        // notify lines shown at most
constexpr int CON_NOTIFY_CANDIDATES = 256;

struct notify_candidate_t {
    int line;
    int age;      // ms since the line was printed
    int marked;   // a kill message naming the player
};
// Chooses at most maximum of the candidates (oldest first) to show: unmarked lines up to the
// notify time, marked ones up to the keep time; when too many, young marked lines are kept
// first. Returns the count written to out (line numbers).
int CL_SelectNotifyLines(const notify_candidate_t* candidates, int count, int maximum, int notify_ms, int keep_ms,
                         int* out);

void Con_FillQuad(const float corners[8], const float rgba[4]);
void Con_DrawRoundedBox(float x, float y, float width, float height, float radius, float r, float g, float b,
                        float alpha);
void Con_DrawText(int x, int y, const char* text);
void Con_DrawTextAlt(int x, int y, const char* text);
void Con_DrawTextEx(int x, int y, const char* text, const float rgb[3]);
