// The HUD layout interpreter: the tokens of the status bar and svc_layout texts that the game
// module writes, the digit pictures, the centred and note text lines, and the scoped HUD scale.
// Layout text comes from the server: every stat, client and picture operand is bounded here.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/hud/scr_draw.h"
#include "client/cl_local.h"
#include "client/cl_models.h"
#include "client/cl_ref.h"
#include "client/hud/hud.h"
#include "client/scene/scene.h"

namespace {

constexpr int kStatBarChars = 1407;       // the status bar runs on over the following slots
constexpr int kNoteChars = 256;           // a note page's second text
constexpr int kNameColumns = 13;          // of a score line's name
constexpr int kSuppressCalls = 8;         // calls the HUD stays hidden after stat 30 clears
constexpr int kAnyClient = 999;           // a score line without a name
constexpr float kDefaultPicAlpha = 0.75f;
// Layout numbers come from the server: an operand is held to a million pixels and a position
// to four million, far off any screen (positions are not clipped to it), so that no sum the
// tokens and the drawing add to them can overflow.
constexpr int kOperandMax = 1 << 20;
constexpr int kPositionMax = 1 << 22;

int suppress_countdown;
cvar_t* maxclients;

// The tokens of a text as the token reader gives them, read once: the status bar and the layout
// are drawn every frame but change seldom. Each is kept with room for a note page's second text;
// an ordinary read of a token longer than the reader's 127 characters gives the empty text.
struct layout_tokens_t {
    std::string text;              // what they were read from
    std::string chars;             // every token, each with its terminator
    std::vector<uint32_t> starts;  // where each token begins in chars
};
constexpr int kTokenCaches = 2;    // the status bar and the layout of one frame
layout_tokens_t token_caches[kTokenCaches];
int token_cache_next;

const layout_tokens_t& TokensOf(const char* text)
{
    for (const layout_tokens_t& cached : token_caches)
        if (!cached.starts.empty() && cached.text == text) return cached;
    layout_tokens_t& t = token_caches[token_cache_next];
    token_cache_next = (token_cache_next + 1) % kTokenCaches;
    t.text = text;
    t.chars.clear();
    t.starts.clear();
    const char* cursor = text;
    for (;;) {
        char word[kNoteChars];
        Com_NextTokenInto(&cursor, word, sizeof word);
        if (!cursor) break;
        t.starts.push_back(static_cast<uint32_t>(t.chars.size()));
        t.chars.append(word, std::strlen(word) + 1);
    }
    t.starts.push_back(static_cast<uint32_t>(t.chars.size()));   // the end, never empty
    return t;
}

struct layout_t {
    const layout_tokens_t* tokens;
    size_t next;   // the next token to read
    bool done;     // a read ran past the last token
    int x, y;
    int line_inc;
    float alpha;   // < 0: not set
    int mode;
    bool stop;
};

// The next token (up to 255 characters for a note's text, else 127), or "" past the end.
const char* WordUpTo(layout_t& l, size_t most)
{
    if (l.next + 1 >= l.tokens->starts.size()) {
        l.done = true;
        return "";
    }
    const char* word = l.tokens->chars.data() + l.tokens->starts[l.next];
    const size_t length = l.tokens->starts[l.next + 1] - l.tokens->starts[l.next] - 1;
    l.next++;
    return length <= most ? word : "";
}
const char* Word(layout_t& l) { return WordUpTo(l, MAX_TOKEN_CHARS - 1); }

// The C library's reading of a whole number (blanks, a sign, the leading digits; 0 when none),
// held to the int range; done here because the HUD reads thousands of operands a second.
int ToInt(const char* text)
{
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) text++;
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+') text++;
    long long v = 0;
    for (; *text >= '0' && *text <= '9'; text++)
        if (v <= 0x7fffffffLL) v = v * 10 + (*text - '0');
    return static_cast<int>(std::clamp<long long>(negative ? -v : v, -0x7fffffffLL, 0x7fffffffLL));
}

// Copies a token (operands are read into one shared buffer) into out, cut to fit.
void CopyWord(char* out, size_t size, const char* text)
{
    const size_t n = strnlen(text, size - 1);
    std::memcpy(out, text, n);
    out[n] = 0;
}

// value right-aligned in width columns (wider when it needs more), as "%*i" writes it.
char* PutInt(char* out, int value, int width)
{
    char digits[12];
    const int n = SCR_FormatInt(digits, value);
    for (int i = n; i < width; i++) *out++ = ' ';
    std::memcpy(out, digits, static_cast<size_t>(n));
    return out + n;
}
int Int(layout_t& l) { return ToInt(Word(l)); }
// An operand that is added to a position or an index.
int Offset(layout_t& l) { return std::clamp(Int(l), -kOperandMax, kOperandMax); }
int Place(long long position) { return static_cast<int>(std::clamp<long long>(position, -kPositionMax, kPositionMax)); }
void NextLine(layout_t& l) { l.y = Place(static_cast<long long>(l.y) + l.line_inc); }

int W() { return viddef.width; }
int H() { return viddef.height; }
// hudsize as the running layout read it once for all its tokens; -1 outside a layout.
int layout_stretched = -1;

int ImagesBase() { return cl.caps.cs_images > 0 ? cl.caps.cs_images : 672; }
int PlayerSkinsBase() { return cl.caps.cs_playerskins > 0 ? cl.caps.cs_playerskins : 1696; }
int MaxClients() { return cl.caps.max_clients > 0 ? cl.caps.max_clients : 256; }
int MaxImages() { return cl.caps.max_images > 0 ? cl.caps.max_images : 256; }

void PicAlpha(int x, int y, const char* name, float a) { SCR_PicAlpha(x, y, name, a); }
void PicScaledAlpha(int x, int y, int w, int h, const char* name, float a) { SCR_PicScaledAlpha(x, y, w, h, name, a); }
void PicSize(int* w, int* h, const char* name) { SCR_PicSize(w, h, name); }
void ConChar(int x, int y, int c)
{
    if (re().Draw_ConChar) re().Draw_ConChar(x, y, c);
}
void HighChars(int x, int y, const char* text, const float rgb[3])
{
    if (!re().Draw_HighCharColored) return;
    for (int k = 0; text[k]; k++)
        re().Draw_HighCharColored(x + 10 * k, y, static_cast<unsigned char>(text[k]), rgb, 1.0f, 1.0f);
}
void ConChars(int x, int y, const char* text, int mask)
{
    for (; *text; text++, x += 8) ConChar(x, y, static_cast<unsigned char>(*text) ^ mask);
}

// A colour from the first three characters of an operand, zero at the character zero; a
// shorter operand is white.
void ColourOf(const char* rgb, char zero, float out[3])
{
    if (std::strlen(rgb) < 3) {
        out[0] = out[1] = out[2] = 1.0f;
        return;
    }
    for (int i = 0; i < 3; i++) out[i] = static_cast<float>(rgb[i] - zero) * 0.1f;
}

// A player's name from its skin configstring, cut at the first backslash; false when it has none.
bool ClientName(int c, char* out, int size)
{
    out[0] = 0;
    if (c < 0 || c >= MaxClients()) return false;
    const char* text = CL_ConfigString(PlayerSkinsBase() + c);
    const char* cut = std::strchr(text, '\\');
    if (!cut) return false;
    const size_t n = std::min(static_cast<size_t>(cut - text), static_cast<size_t>(size) - 1);
    std::memcpy(out, text, n);
    out[n] = 0;
    return true;
}

// A client without a first model part is shown as the base player.
const cl_player_t& InfoOf(int c)
{
    std::vector<cl_player_t>& players = CL_Players();
    if (c < 0 || c >= static_cast<int>(players.size()) || players[static_cast<size_t>(c)].model[0] == 0)
        return CL_BasePlayer();
    return players[static_cast<size_t>(c)];
}

int CheckedClient(layout_t& l)
{
    const int c = Int(l);
    if (c < 0 || c >= MaxClients()) Com_RaiseError(ERR_DROP, "client >= MAX_CLIENTS");
    return c;
}

// The digit style of a team's score by its state; states outside 0..3 have no style of their
// own and use the plain digits.
int TeamStyle(int state)
{
    if (state == 2) return 2 + SCR_BlinkPhase();
    if (state == 0) return 1;
    return state == 1 || state == 3 ? state : 0;
}

// ---------------------------------------------------------------------------------------
// Tokens

void XL(layout_t& l) { l.x = Offset(l); }
void XR(layout_t& l) { l.x = Place(W() + Offset(l)); }
void XV(layout_t& l) { l.x = Place(W() / 2 - 160 + Offset(l)); }
void XM(layout_t& l) { l.x = Place(W() / 2 + Offset(l)); }
void YT(layout_t& l) { l.y = Offset(l); }
void YB(layout_t& l) { l.y = Place(H() + Offset(l)); }
void YV(layout_t& l) { l.y = Place(H() / 2 - 120 + Offset(l)); }
void YM(layout_t& l) { l.y = Place(H() / 2 + Offset(l)); }
void YI(layout_t& l) { l.line_inc = Offset(l); }
void Pica(layout_t& l) { l.alpha = std::clamp(static_cast<float>(Int(l)) * 0.01f, 0.0f, 1.0f); }
void Alpha(layout_t& l)
{
    const float f = std::strtof(Word(l), nullptr);
    l.alpha = std::isnan(f) ? 0.0f : std::clamp(f, 0.0f, 1.0f);
}
void Pic(layout_t&) {}

void Leader(layout_t& l)
{
    const int c = CheckedClient(l);
    const cl_player_t& info = InfoOf(c);
    static const float caption[3] = {0.4f, 0.4f, 0.2f};
    static const float white[3] = {1, 1, 1};
    SCR_DrawLeaderModels(info, W() * 2 / 3, H());
    const char* title = "Current Drovack";
    Con_DrawTextEx(W() / 4 - static_cast<int>(std::strlen(title)) / 2 * 10, 30, title, caption);
    Con_DrawTextEx(W() / 4 - static_cast<int>(std::strlen(info.name)) / 2 * 10, H() - 80, info.name, white);
}

void DS(layout_t& l)
{
    char rgb[MAX_TOKEN_CHARS];
    CopyWord(rgb, sizeof rgb, Word(l));
    const int c = Int(l), a = Int(l), b = Int(l), d = Int(l);
    float colour[3];
    ColourOf(rgb, '0', colour);
    // The name padded or cut to 13 columns (none for any client), then "%4i %4i %5i".
    char text[kNameColumns + 3 * 12 + 3];
    char* p = text;
    if (c != kAnyClient) {
        char found[MAX_CS_CHARS];
        const char* name = ClientName(c, found, sizeof found) ? found : "(unknown)";
        const size_t n = strnlen(name, kNameColumns);
        std::memcpy(p, name, n);
        std::memset(p + n, ' ', kNameColumns - n);
        p += kNameColumns;
    }
    p = PutInt(p, a, 4);
    *p++ = ' ';
    p = PutInt(p, b, 4);
    *p++ = ' ';
    p = PutInt(p, d, 5);
    *p = 0;
    HighChars(l.x, l.y, text, colour);
    NextLine(l);
}

void DT(layout_t& l)
{
    char rgb[MAX_TOKEN_CHARS];
    CopyWord(rgb, sizeof rgb, Word(l));
    const int c = Int(l);
    const char* text = Word(l);
    float colour[3];
    ColourOf(rgb, '0', colour);
    // "%-13s%s": the name cut to 13 columns and padded, then the text (a token fits the line).
    char found[MAX_CS_CHARS];
    const char* name = ClientName(c, found, sizeof found) ? found : "(unknown)";
    char line[256];
    const size_t n = strnlen(name, kNameColumns);
    std::memcpy(line, name, n);
    std::memset(line + n, ' ', kNameColumns - n);
    CopyWord(line + kNameColumns, sizeof line - kNameColumns, text);
    Con_DrawTextEx(l.x, l.y, line, colour);
    NextLine(l);
}

void Dmstr(layout_t& l)
{
    char rgb[MAX_TOKEN_CHARS];
    CopyWord(rgb, sizeof rgb, Word(l));
    float colour[3];
    ColourOf(rgb, '1', colour);
    HighChars(l.x, l.y, Word(l), colour);
    NextLine(l);
}

void Teampic(layout_t& l)
{
    const int t = Int(l);
    char name[64];
    Com_sprintf(name, sizeof name, "/pics/team%i_icon.tga", t);
    PicScaledAlpha(l.x, l.y + 20, 256, t == 1 ? 512 : 256, name, 0.2f);
}

void Teams(layout_t&)
{
    const int r = SCR_HudStretched() ? static_cast<int>(static_cast<float>(H()) * 0.0020833334f * 260) : H() / 2 + 20;
    const float f = static_cast<float>(r) + static_cast<float>(H() - 480) * 0.25f;
    struct team_row_t {
        const char* icon;
        float top;
        int digits_dy;
        int state_stat, score_stat;
    };
    const team_row_t rows[2] = {{"/pics/team1_icon.tga", f, 36, HUD_STAT_TEAM_STATE_BASE + 1, HUD_STAT_TEAM_SCORE_BASE + 1},
                                  {"/pics/team2_icon.tga", f + 68, 12, HUD_STAT_TEAM_STATE_BASE + 2, HUD_STAT_TEAM_SCORE_BASE + 2}};
    for (const team_row_t& row : rows) {
        PicAlpha(W() - 37, static_cast<int>(row.top), row.icon, 0.75f);
        const int state = SCR_Stat(row.state_stat);
        if (state == 1 && SCR_BlinkPhase() != 1) continue;
        SCR_DrawDigits(W() - 117, static_cast<int>(row.top + static_cast<float>(row.digits_dy)), TeamStyle(state), 5,
                       SCR_Stat(row.score_stat), nullptr, 0.75f);
    }
}

void Tscore(layout_t& l)
{
    const int t = Offset(l);
    const int state = SCR_Stat(HUD_STAT_TEAM_STATE_BASE + t);
    const int score = SCR_Stat(HUD_STAT_TEAM_SCORE_BASE + t);
    SCR_DrawDigits(l.x, l.y, TeamStyle(state), 5, score, nullptr, 0.75f);
}

void Bagcash(layout_t& l) { SCR_WidgetBagcash(&l.x, &l.y); }

void Client(layout_t& l)
{
    l.x = Place(W() / 2 - 160 + Offset(l));
    l.y = Place(H() / 2 - 120 + Offset(l));
    SCR_AddDirtyPoint(l.x, l.y);
    SCR_AddDirtyPoint(l.x + 159, l.y + 31);
    Word(l);   // the icon operand is not used
    const int c = CheckedClient(l);
    const int score = Int(l), ping = Int(l), time = Int(l);
    const cl_player_t& info = InfoOf(c);
    char text[64];
    ConChars(l.x + 32, l.y, info.name, 0x80);
    ConChars(l.x + 32, l.y + 8, "Score: ", 0);
    Com_sprintf(text, sizeof text, "%i", score);
    ConChars(l.x + 88, l.y + 8, text, 0x80);
    Com_sprintf(text, sizeof text, "Ping:  %i", ping);
    ConChars(l.x + 32, l.y + 16, text, 0);
    Com_sprintf(text, sizeof text, "Time:  %i", time);
    ConChars(l.x + 32, l.y + 24, text, 0);
}

void Ctf(layout_t& l)
{
    l.x = Place(W() / 2 - 160 + Offset(l));
    l.y = Place(H() / 2 - 120 + Offset(l));
    SCR_AddDirtyPoint(l.x, l.y);
    SCR_AddDirtyPoint(l.x + 159, l.y + 31);
    const int c = CheckedClient(l);
    const int score = Int(l);
    const int ping = std::min(Int(l), 999);
    const std::vector<cl_player_t>& players = CL_Players();
    const char* name = c < static_cast<int>(players.size()) ? players[static_cast<size_t>(c)].name : "";
    char line[64];
    Com_sprintf(line, sizeof line, "%3d %3d %-12.12s", score, ping, name);
    ConChars(l.x, l.y, line, c == cl.playernum ? 0x80 : 0);
}

void Picn(layout_t& l)
{
    const char* name = Word(l);
    SCR_AddDirtyPoint(l.x, l.y);
    SCR_AddDirtyPoint(l.x + 23, l.y + 23);
    PicAlpha(l.x, l.y, name, l.alpha < 0 ? kDefaultPicAlpha : l.alpha);
}

void Picnote(layout_t& l)
{
    int left, top;
    if (!SCR_HudStretched()) {
        left = W() / 2 + 5 - 120;
        top = H() / 2 + 60 - 160;
    } else {
        left = static_cast<int>(static_cast<float>(W()) / 640 * 325) - 120;
        top = static_cast<int>(static_cast<float>(H()) / 480 * 300) - 160;
    }
    PicAlpha(left, top, "/pics/note.tga", 0.5f);
    SCR_DrawNoteLines(Word(l), left + 16, top + 27);
    SCR_DrawNoteLines(WordUpTo(l, kNoteChars - 1), left + 16, top + 75);
}

void Num(layout_t& l)
{
    const int width = Int(l);
    const int stat = Int(l);
    SCR_DrawDigits(l.x, l.y, 0, width, SCR_Stat(stat), nullptr, 0.75f);
}

void Hnum(layout_t& l)
{
    if (!SCR_WidgetHnum(&l.x, &l.y)) l.stop = true;
}
void Frags(layout_t&) { SCR_WidgetFrags(); }
void Cnum(layout_t& l)
{
    if (l.mode >= 2) SCR_WidgetCnum(&l.x, &l.y);
}
void Hire(layout_t& l) { SCR_WidgetHire(&l.x, &l.y); }
void Talk(layout_t& l)
{
    const bool local_many = Com_GetServerState() != SS_DEAD && maxclients && static_cast<int>(maxclients->value) != 1;
    SCR_WidgetTalk(&l.x, &l.y, local_many);
}
void Anum(layout_t& l)
{
    if (SCR_WidgetAnumBegin(&l.x, &l.y)) SCR_WidgetAnumIcon(Int(l));
}
void Wanum(layout_t&) { SCR_WidgetWanum(); }

void StatString(layout_t& l)
{
    const int i = Int(l);
    // Stats exist for 0..31 only: a larger first operand is as bad as a bad stat value.
    if (i < 0 || i >= MAX_STATS || SCR_Stat(i) < 0 || SCR_Stat(i) >= CL_ConfigTotal())
        Com_RaiseError(ERR_DROP, "Bad stat_string index");
    const char* picture = SCR_IconName(SCR_Stat(Int(l)));
    if (!picture) return;
    int w, h;
    PicSize(&w, &h, picture);
    const bool stretched = SCR_HudStretched();
    const int x0 = stretched ? static_cast<int>(static_cast<float>(W()) / 640 * 302) : W() / 2 - 18;
    const int y0 = stretched ? static_cast<int>(static_cast<float>(H()) / 480 * 438) : H() - 42;
    const float alpha = static_cast<float>(SCR_Stat(HUD_STAT_PICKUP_ALPHA)) / 255;
    PicScaledAlpha(x0, y0, static_cast<int>(static_cast<float>(w) * 0.8f), static_cast<int>(static_cast<float>(h) * 0.8f),
                   picture, alpha);
    if (SCR_Stat(HUD_STAT_PICKUP_COUNT) == 0) return;
    const int x1 = stretched ? static_cast<int>(static_cast<float>(W()) / 640 * 335) : W() / 2 + 15;
    const int y1 = stretched ? static_cast<int>(static_cast<float>(H()) / 480 * 445) : H() - 35;
    static const hud_offset_t zero[HUD_DIGITS_WIDEST] = {};
    SCR_DrawDigits(x1, y1, 1, 3, SCR_Stat(HUD_STAT_PICKUP_COUNT), zero, alpha * 0.75f);
}

void Cstring(layout_t& l) { SCR_DrawCenteredLines(Word(l), l.x, l.y, 0); }
void String(layout_t& l) { Con_DrawText(l.x, l.y, Word(l)); }
void Cstring2(layout_t& l) { SCR_DrawCenteredLines(Word(l), l.x, l.y, 0x80); }
void String2(layout_t& l) { Con_DrawTextAlt(l.x, l.y, Word(l)); }

void If(layout_t& l)
{
    char operand[MAX_TOKEN_CHARS];
    CopyWord(operand, sizeof operand, Word(l));
    if (SCR_Stat(ToInt(operand)) != 0 || std::strcmp(operand, "endif") == 0) return;
    // Blocks do not nest: the first endif ends the skip; a text without one ends here.
    while (!l.done)
        if (std::strcmp(Word(l), "endif") == 0) return;
}

struct token_t {
    const char* name;
    void (*run)(layout_t&);
};
constexpr token_t kTokens[] = {
    {"xl", XL},           {"xr", XR},         {"xv", XV},           {"yt", YT},           {"yb", YB},
    {"yv", YV},           {"xm", XM},         {"ym", YM},           {"yi", YI},           {"pica", Pica},
    {"alpha", Alpha},     {"pic", Pic},       {"leader", Leader},   {"ds", DS},           {"dt", DT},
    {"dmstr", Dmstr},     {"teampic", Teampic}, {"teams", Teams},   {"tscore", Tscore},   {"bagcash", Bagcash},
    {"client", Client},   {"ctf", Ctf},       {"picn", Picn},       {"picnote", Picnote}, {"num", Num},
    {"hnum", Hnum},       {"frags", Frags},   {"cnum", Cnum},       {"hire", Hire},       {"talk", Talk},
    {"anum", Anum},       {"wanum", Wanum},   {"stat_string", StatString}, {"cstring", Cstring},
    {"string", String},   {"cstring2", Cstring2}, {"string2", String2}, {"if", If},
};

// The keywords by their first character: a token is compared with those few only.
struct token_index_t {
    unsigned char first[256];                  // index into kTokens + 1 of the first keyword with that letter, 0: none
    unsigned char next[std::size(kTokens)];    // the next keyword with the same letter + 1, 0: none
};
constexpr token_index_t MakeTokenIndex()
{
    token_index_t index{};
    for (int i = static_cast<int>(std::size(kTokens)) - 1; i >= 0; i--) {
        const unsigned char c = static_cast<unsigned char>(kTokens[i].name[0]);
        index.next[i] = index.first[c];
        index.first[c] = static_cast<unsigned char>(i + 1);
    }
    return index;
}
constexpr token_index_t kTokenIndex = MakeTokenIndex();

bool SameWord(const char* a, const char* b)
{
    for (; *a == *b; a++, b++)
        if (!*a) return true;
    return false;
}

const token_t* FindToken(const char* word)
{
    for (int i = kTokenIndex.first[static_cast<unsigned char>(word[0])]; i; i = kTokenIndex.next[i - 1])
        if (SameWord(word, kTokens[i - 1].name)) return &kTokens[i - 1];
    return nullptr;
}

// The layout's reading of hudsize, given back however the layout ends (a drop error too).
struct stretched_scope_t {
    stretched_scope_t() { layout_stretched = Cvar_FindOrCreate("hudsize", "5", CVAR_SAVED)->value < 0; }
    ~stretched_scope_t() { layout_stretched = -1; }
};

// The screen size outside the HUD scale, kept while the scale is in force.
bool hud_scaled;
float ui_scale = 1.0f;
viddef_t real_size;

}  // namespace

void SCR_PicAlpha(int x, int y, const char* name, float a)
{
    if (re().Draw_PicAtAlpha) re().Draw_PicAtAlpha(x, y, name, a);
}

void SCR_PicScaledAlpha(int x, int y, int w, int h, const char* name, float a)
{
    if (re().Draw_PicScaledAlpha) re().Draw_PicScaledAlpha(x, y, w, h, name, a);
}

void SCR_PicSize(int* w, int* h, const char* name)
{
    *w = *h = 0;
    if (re().Draw_PicSize) re().Draw_PicSize(w, h, name);
}

int SCR_Stat(int i) { return i >= 0 && i < MAX_STATS ? cl.frame.playerinfo.stats[i] : 0; }

bool SCR_HudStretched()
{
    if (layout_stretched >= 0) return layout_stretched != 0;
    return Cvar_FindOrCreate("hudsize", "5", CVAR_SAVED)->value < 0;
}

int SCR_FormatInt(char* out, int value)
{
    char reversed[12];
    int n = 0;
    unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    do {
        reversed[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    int length = 0;
    if (value < 0) out[length++] = '-';
    while (n) out[length++] = reversed[--n];
    out[length] = 0;
    return length;
}

int SCR_BlinkPhase() { return (cl_time / 255) & 1; }

const char* SCR_IconName(int value)
{
    if (value >= MaxImages()) Com_RaiseError(ERR_DROP, "Pic >= MAX_IMAGES");
    if (value < 0) return nullptr;
    return CL_ConfigString(ImagesBase() + value);
}

const char* SCR_DigitPic(int style, char c)
{
    static const char* const prefixes[HUD_DIGIT_STYLES] = {"hud", "ghud", "rhud", "rrhud"};
    static char names[HUD_DIGIT_STYLES][HUD_DIGIT_PICS][24];
    if (style < 0 || style >= HUD_DIGIT_STYLES) return nullptr;
    const int i = c == '-' ? 10 : c - '0';
    if (i < 0 || i >= HUD_DIGIT_PICS) return nullptr;
    char* name = names[style][i];
    if (!name[0]) std::snprintf(name, sizeof names[0][0], "/pics/%s_%c.tga", prefixes[style], c);
    return name;
}

void SCR_DrawDigits(int x, int y, int style, int width, int value, const hud_offset_t* offsets, float alpha)
{
    if (width < 1) return;
    width = std::min(width, HUD_DIGITS_WIDEST);
    char text[12];
    const int n = std::min(SCR_FormatInt(text, value), width);
    if (offsets) {
        SCR_AddDirtyPoint(x - 10, y - 10);
        SCR_AddDirtyPoint(x + width * 16 + 12, y + 33);
    } else {
        SCR_AddDirtyPoint(x, y);
        SCR_AddDirtyPoint(x + width * 16 + 2, y + 23);
    }
    for (int k = 0; k < n; k++) {
        const char* pic = SCR_DigitPic(style, text[k]);
        if (!pic) continue;
        const int dx = offsets ? offsets[k].dx : 0, dy = offsets ? offsets[k].dy : 0;
        PicAlpha(x + 2 + (width - n) * 16 + 16 * k + dx, y + dy, pic, alpha);
    }
}

namespace {
// Calls draw (line, length, top) for each line of text, lines step pixels apart.
template <typename F>
void EachLine(const char* text, int y, int step, F draw)
{
    constexpr int kLineChars = 1023;
    while (*text) {
        const char* end = std::strchr(text, '\n');
        const int length = end ? static_cast<int>(end - text) : static_cast<int>(std::strlen(text));
        draw(text, std::min(length, kLineChars), y);
        if (!end) return;
        text = end + 1;
        y += step;
    }
}
}  // namespace

void SCR_DrawCenteredLines(const char* text, int x, int y, int mask)
{
    EachLine(text, y, 8, [&](const char* line, int n, int top) {
        const int left = x + ((40 - n) * 8) / 2;
        for (int k = 0; k < n; k++) ConChar(left + 8 * k, top, static_cast<unsigned char>(line[k]) ^ mask);
    });
}

void SCR_DrawNoteLines(const char* text, int x, int y)
{
    EachLine(text, y, 12, [&](const char* line, int n, int top) {
        for (int k = 0; k < n; k++) ConChar(x + 8 * k, top, static_cast<unsigned char>(line[k]) ^ 0x80);
    });
}

std::string SCR_StatusBarText()
{
    const char* text = CL_ConfigString(CS_STATUSBAR);
    // The slots after it are stored behind it; never read past the table.
    const size_t start = static_cast<size_t>(CS_STATUSBAR) * MAX_CS_CHARS;
    if (start >= cl.configstrings.size()) return "";
    const size_t room = std::min<size_t>(kStatBarChars, cl.configstrings.size() - start);
    return std::string(text, strnlen(text, room));
}

void SCR_ResetLayoutState()
{
    suppress_countdown = 0;
    maxclients = nullptr;
    for (layout_tokens_t& t : token_caches) t = {};
}

void SCR_RunLayout(const char* text, int mode)
{
    if (cls.state != CA_ACTIVE || !cl_level_prepared || !text || !text[0]) return;
    if (!maxclients && Com_GetServerState() != SS_DEAD) maxclients = Cvar_FindOrCreate("maxclients", "0", 0);
    if (SCR_Stat(HUD_STAT_HIDE_HUD) != 0 && SCR_Stat(HUD_STAT_END_PICTURE) == 0) {
        suppress_countdown = kSuppressCalls;
        return;
    }
    if (suppress_countdown > 0) {
        suppress_countdown--;
        return;
    }
    const stretched_scope_t stretched;
    layout_t l{&TokensOf(text), 0, false, 0, 0, 0, -1.0f, mode, false};
    if (SCR_Stat(HUD_STAT_TEAM_MODE) != 0) l.mode = 2;
    while (!l.done && !l.stop)
        if (const token_t* t = FindToken(Word(l))) t->run(l);
}

// ---------------------------------------------------------------------------------------
// The HUD scale

float SCR_HudScale()
{
    const float v = Cvar_FindOrCreate("hudsize", "5", CVAR_SAVED)->value;
    const float w = static_cast<float>(viddef.width), h = static_cast<float>(viddef.height);
    if (v < 0 || h <= 600 || !re().R_Set2DScale) return 1.0f;
    const float fit = std::min(h * 0.0020833334f, w * 0.0015625f);
    return std::max(1.0f, std::min(fit, h / (h - std::min(v, 10.0f) * (h - 600) * 0.1f)));
}

void SCR_BeginHudScale()
{
    const float s = SCR_HudScale();
    if (s <= 1 || hud_scaled) return;
    hud_scaled = true;
    ui_scale = s;
    real_size = viddef;
    re().R_Set2DScale(s);
    viddef.width = static_cast<int>(static_cast<float>(real_size.width) / s);
    viddef.height = static_cast<int>(static_cast<float>(real_size.height) / s);
}

void SCR_EndHudScale()
{
    if (!hud_scaled) return;
    hud_scaled = false;
    ui_scale = 1.0f;
    viddef = real_size;
    if (re().R_Set2DScale) re().R_Set2DScale(1.0f);
}

float SCR_UiScale() { return ui_scale; }
