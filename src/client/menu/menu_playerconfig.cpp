// The player setup menu: the player models found under players/, their head, body and legs
// skins and extra parts, the choices read from and written back to `name`, `skin` and
// `extras`, and the turning character beside the page; and the inventory's actor view. Owns
// the model table and the choices remembered for each of its positions.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/cl_local.h"
#include "client/cl_ref.h"
#include "client/keys.h"
#include "client/menu/menu_framework.h"
#include "client/scene/scene.h"
#include "common/files.h"

namespace {

// Scans the player folders into a table of models, shows the chosen one as spins with a live
// preview, and turns the choices back into cvars on Escape. A scan comes first; the choices are
// then matched against the sorted table, and the spins are given arrays of pointers into that
// table. Those pointers tie the parts together: whatever changes the table must first or at once
// detach the spins. The page and the inventory view share the scan and the current choices, but
// the inventory view draws a fixed actor with its own clock.
constexpr int kMaxModels = 128;
// Counts the terminator, so 15 characters are usable; the checks on skin and extras names pass
// kNameChars - 1 for that reason.
constexpr int kNameChars = 16;     // display names, extras names and titles
constexpr int kFolderChars = 64;
// Eight characters of prefix, up to 63 of folder name and the terminator make 72.
constexpr int kSkinFolderChars = kFolderChars + 8;   // "players/" and the longest folder name
constexpr int kExtrasSlots = 4;
// Entry 0 holds the "none" or "N/A" text, which leaves seven places for real parts.
constexpr int kExtrasEntries = 8;
// The keys "body:", "head:" and "legs:" in skinfolder.txt are five characters long too, and
// ReadSkinFolders uses this same offset to strip them.
constexpr int kCodeOffset = 5;     // "head_001": the code follows the part's prefix
constexpr int kCodesLength = 11;   // "001 001 001"

// Everything the menu knows about one folder. The spins' name arrays point into these strings and
// buffers, so a model must not be moved, sorted or emptied while they are in use.
struct player_model_t {
    std::vector<std::string> body_skins, legs_skins, head_skins;
    char display_name[kNameChars];
    char folder[kFolderChars];
    char body_folder[kSkinFolderChars], head_folder[kSkinFolderChars], legs_folder[kSkinFolderChars];
    char extras[kExtrasSlots][kExtrasEntries][kNameChars];
    char extras_titles[kExtrasSlots][kNameChars];
};

// The order matches the codes in the skin cvar, head, body, legs, so a part's code begins at 4
// times its value: 0, 4 and 8.
enum part_t { PART_HEAD, PART_BODY, PART_LEGS, PART_COUNT };
struct part_row_t {
    const char* prefix;   // of the skin files
    const char* label;
    int y;                // of the label; the spin is 10 below
};
constexpr part_row_t kParts[PART_COUNT] = {
    {"head_", "head skin", 90},
    {"body_", "body skin", 110},
    {"legs_", "legs skin", 130},
};

std::vector<player_model_t> models;
// Ends with a null and is never left without one between scans, so M_PlayerModelNames can be read
// as an empty list before the first scan.
std::vector<const char*> model_names{nullptr};
std::vector<const char*> part_names[PART_COUNT];
std::vector<const char*> extras_names[kExtrasSlots];
char extras_title_text[kExtrasSlots][kNameChars];
constexpr const char* kNoChoices[] = {nullptr};
constexpr const char* kNoYes[] = {"no", "yes", nullptr};

int current_model;
// Indexes into the skin lists in part_t order. They outlive the lists and are brought back into
// range by M_ReadPlayerChoices.
int current_part[PART_COUNT] = {-1, -1, -1};
int current_extras[kExtrasSlots];
// Per table position: legs, head, body.
struct remembered_t {
    int32_t legs, head, body;
};
// Belongs to the table position, not to the folder, and keeps its own field order; convert by
// field name when going to or from part_t order.
remembered_t remembered[kMaxModels];

// The preview's animation.
int anim_start, anim_end = 31, anim_frame, anim_old_frame, anim_last_time;
// The inventory's actor view.
int actor_angle, actor_last_time;

menu_page_t page;
menu_field_t name_field;
menu_separator_t model_label;
menu_spin_t model_spin;
menu_separator_t part_labels[PART_COUNT];
menu_spin_t part_spins[PART_COUNT];
menu_separator_t extras_labels[kExtrasSlots];
menu_spin_t extras_spins[kExtrasSlots];
menu_separator_t download_label;
menu_spin_t download_spin;

std::vector<std::string>& Skins(player_model_t& m, int part)
{
    // Returned by reference because callers also fill and clear the list through it. Any value
    // other than head or body gives the legs.
    return part == PART_HEAD ? m.head_skins : part == PART_BODY ? m.body_skins : m.legs_skins;
}
char* SkinFolder(player_model_t& m, int part)
{
    return part == PART_HEAD ? m.head_folder : part == PART_BODY ? m.body_folder : m.legs_folder;
}

// Names that reach a game path, the userinfo and other players: letters, digits, '_' and '-'.
bool PlainName(const char* name, size_t max_length)
{
    const size_t n = std::strlen(name);
    if (n == 0 || n > max_length) return false;
    for (size_t i = 0; i < n; i++) {
        // The cast matters: isalnum is undefined for the negative values a plain char can have.
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (!std::isalnum(c) && c != '_' && c != '-') return false;
    }
    return true;
}

// Cuts text that does not fit and always terminates it, given a size above 0.
void Copy(char* out, size_t size, const char* text) { std::snprintf(out, size, "%s", text); }

// The whole game file, or empty when there is none.
std::string ReadGameFile(const char* path)
{
    void* block = nullptr;
    const int length = FS_ReadWhole(path, &block);
    if (length < 0 || !block) return {};
    // The text is built with the known length, not up to a zero byte, and copied before the block
    // is freed.
    std::string text(static_cast<const char*>(block), static_cast<size_t>(length));
    Z_Free(block);
    return text;
}

// Passing no buffer asks for the length alone; an existing file of length 0 still counts.
bool GameFileExists(const char* path) { return FS_ReadWhole(path, nullptr) >= 0; }

// skinfolder.txt: either one folder for every part, or "body:", "head:" and "legs:" words.
void ReadSkinFolders(player_model_t& m, const char* folder_path)
{
    // The model's own folder is the default for each part, set first so that a missing file, a
    // part without a word or a refused folder leaves something usable.
    for (int part = 0; part < PART_COUNT; part++) Copy(SkinFolder(m, part), kSkinFolderChars, folder_path);
    char path[256];
    Com_sprintf(path, sizeof path, "%s/skinfolder.txt", folder_path);
    const std::string text = ReadGameFile(path);
    std::string words[3];
    int count = 0;
    for (size_t i = 0; i < text.size() && count < 3;) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) i++;
        if (i == text.size()) break;
        std::string word;
        // Characters past the 63rd are dropped but still consumed, so a long word is not split
        // into two.
        for (; i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])); i++)
            if (word.size() < 63) word += text[i];
        words[count++] = word;
    }
    if (count == 0) return;
    // Stores a part's folder if it is acceptable. A key with nothing after it, such as "head:"
    // followed by a space, yields an empty folder and is refused here.
    auto set = [&](int part, const std::string& folder) {
        // A folder outside the game's paths is refused: the part keeps its default.
        if (!folder.empty() && folder.size() < kFolderChars && FS_ValidGamePath(folder.c_str()))
            Copy(SkinFolder(m, part), kFolderChars, folder.c_str());
    };
    const auto has = [](const std::string& w, const char* key) { return w.find(key) != std::string::npos; };
    const auto keyed = [](const std::string& w) { return w.substr(std::min<size_t>(kCodeOffset, w.size())); };
    const std::string& first = words[0];
    // The first word decides the form of the file. Without a key in it, that word serves all three
    // parts and the other words are ignored.
    if (!has(first, "body:") && !has(first, "legs:") && !has(first, "head:")) {
        for (int part = 0; part < PART_COUNT; part++) set(part, first);
        return;
    }
    // Words may come in any order. "body:players/a head:players/b" sets two parts, and the legs
    // keep the model's folder.
    for (int k = 0; k < count; k++) {
        if (has(words[k], "body:"))
            set(PART_BODY, keyed(words[k]));
        else if (has(words[k], "head:"))
            set(PART_HEAD, keyed(words[k]));
        else if (has(words[k], "legs:"))
            set(PART_LEGS, keyed(words[k]));
    }
}

// extras.txt: "N title" lines choose a slot (1 to 4) and title it, "+name" lines add a part.
void ReadExtras(player_model_t& m, const char* folder_path)
{
    // Entry 0 of each slot is filled here, so a slot is never without a choice, even when there is
    // no extras.txt.
    for (int s = 0; s < kExtrasSlots; s++) {
        Copy(m.extras_titles[s], kNameChars, "(unused)");
        Copy(m.extras[s][0], kNameChars, "N/A");
    }
    char path[256];
    Com_sprintf(path, sizeof path, "%s/extras.txt", folder_path);
    const std::string text = ReadGameFile(path);
    const size_t n = text.size();
    // After the line's mark: blanks, a word of at most 15 bytes from '!' up, the rest of the line.
    auto take_word = [&](size_t& i) {
        while (i < n && (text[i] == ' ' || text[i] == '\t')) i++;
        std::string word;
        for (; i < n && static_cast<unsigned char>(text[i]) >= '!'; i++)
            if (word.size() < kNameChars - 1) word += text[i];
        while (i < n && text[i] != '\n') i++;
        return word;
    };
    // Parts listed before any slot number go to the first slot.
    int slot = 0;
    for (size_t i = 0; i < n;) {
        // Bytes that are no mark are passed over one at a time. Once a mark is found, take_word
        // uses up the rest of the line, so digits or a '+' further along it are not taken as new
        // marks.
        const char c = text[i++];
        if (c >= '1' && c <= '4') {
            slot = c - '1';
            const std::string word = take_word(i);
            // A bare number still selects the slot but leaves the default title and first entry.
            // With "1 hats" and then "+cap", slot 0 gets the title "hats", entry 0 "none" and
            // entry 1 "cap".
            if (!word.empty()) {
                Copy(m.extras_titles[slot], kNameChars, word.c_str());
                Copy(m.extras[slot][0], kNameChars, "none");
            }
        } else if (c == '+') {
            const std::string word = take_word(i);
            // The name becomes a model path: one that could leave the model's folder is dropped.
            if (!PlainName(word.c_str(), kNameChars - 1)) continue;
            // Takes the first free entry, so entries are filled without gaps; when the slot is
            // full the name is dropped.
            for (char* entry : m.extras[slot])
                if (!entry[0]) {
                    Copy(entry, kNameChars, word.c_str());
                    break;
                }
        }
    }
}

// The part's skins in its folder, sorted by bytes; false when it has none.
bool ListSkins(player_model_t& m, int part)
{
    std::vector<std::string>& list = Skins(m, part);
    list.clear();
    int count = 0;
    char** names = FS_ListFolder(SkinFolder(m, part), kParts[part].prefix, ".tga", &count);
    for (int i = 0; names && names[i]; i++) {
        std::string name = names[i];
        // Names ending in these forms are not offered as skins.
        if (name.find("p1.tga") != std::string::npos || name.find("p2.tga") != std::string::npos) continue;
        // Reduces the listed path to the bare name: "players/x/head_001.tga" becomes "head_001".
        const size_t slash = name.find_last_of("/\\");
        if (slash != std::string::npos) name.erase(0, slash + 1);
        const size_t dot = name.rfind('.');
        if (dot != std::string::npos) name.erase(dot);
        // Skin names reach the skin cvar and other players' userinfo.
        if (!PlainName(name.c_str(), kNameChars - 1)) continue;
        // Inserting before the first greater name keeps the list sorted at each step, so an index
        // means the same skin as long as the folder's contents stay the same.
        auto at = std::find_if(list.begin(), list.end(), [&](const std::string& s) { return s > name; });
        list.insert(at, name);
    }
    FS_FreeNameList(names, count);
    return !list.empty();
}

// Points into the given string, so the skin must outlive the result. A name of five characters or
// fewer gives an empty code, which FindCode does not match.
const char* CodeOf(const std::string& skin) { return skin.size() > kCodeOffset ? skin.c_str() + kCodeOffset : ""; }

// The first skin whose code is the three characters at `codes`, or -1.
int FindCode(const std::vector<std::string>& skins, const char* codes)
{
    for (size_t i = 0; i < skins.size(); i++) {
        const char* code = CodeOf(skins[i]);
        // The length test keeps a longer code from matching on its first three characters:
        // "head_0011" is not found by "001".
        if (std::strlen(code) == 3 && Com_CompareNoCaseN(code, codes, 3) == 0) return static_cast<int>(i);
    }
    return -1;
}

// The spins never point into a table that a scan or a release has changed.
void DetachSpins()
{
    // The spins get a valid list with no entries instead of null. Their indexes are left alone.
    model_spin.names = kNoChoices;
    for (menu_spin_t& spin : part_spins) spin.names = kNoChoices;
    for (menu_spin_t& spin : extras_spins) spin.names = kNoChoices;
}

// Fills each extras spin with its slot's entries and each label with its title.
void FillExtras()
{
    // Needed because the code below indexes the table with current_model, which means nothing
    // while the table is empty.
    if (models.empty()) return;
    player_model_t& m = models[current_model];
    for (int s = 0; s < kExtrasSlots; s++) {
        extras_names[s].clear();
        // Because entries have no gaps, a position in the spin equals the entry's position in the
        // model, and DrawPreview uses the spin index on m.extras directly.
        for (const char* entry : m.extras[s])
            if (entry[0]) extras_names[s].push_back(entry);
        const int count = static_cast<int>(extras_names[s].size());
        // The null goes in before data() is taken, since adding an element can move the array.
        extras_names[s].push_back(nullptr);
        extras_spins[s].names = extras_names[s].data();
        // Covers a model with fewer parts than the last one, and unusable characters from the
        // extras cvar: index 5 in a slot with two entries becomes 0.
        if (extras_spins[s].index < 0 || extras_spins[s].index >= count) extras_spins[s].index = 0;
        Copy(extras_title_text[s], kNameChars, m.extras_titles[s]);
        extras_labels[s].generic.name = extras_title_text[s];
    }
}

// Takes indexes in part_t order and points each spin at its model's skins. The table must not be
// empty; an index that does not fit its list becomes 0, the first skin.
void SetPartSpins(const int (&index)[PART_COUNT])
{
    player_model_t& m = models[current_model];
    for (int part = 0; part < PART_COUNT; part++) {
        std::vector<std::string>& skins = Skins(m, part);
        part_names[part].clear();
        for (const std::string& s : skins) part_names[part].push_back(s.c_str());
        part_names[part].push_back(nullptr);
        // Taken after the terminating null is added, as a growing vector may move. The names stay
        // valid until the skin list itself is changed or cleared.
        part_spins[part].names = part_names[part].data();
        const int n = static_cast<int>(skins.size());
        part_spins[part].index = index[part] >= 0 && index[part] < n ? index[part] : 0;
    }
}

void ModelChanged(menu_item_t*)
{
    if (models.empty()) return;
    // Must precede SetPartSpins and FillExtras, which both work on the model at current_model.
    current_model = std::clamp(model_spin.index, 0, static_cast<int>(models.size()) - 1);
    const remembered_t& r = remembered[current_model];
    // Reorders the remembered fields: legs 3, head 0, body 1 becomes {0, 1, 3}. A model not
    // visited before has zeros, its first skins.
    const int index[PART_COUNT] = {r.head, r.body, r.legs};
    SetPartSpins(index);
    FillExtras();
}

void DownloadChanged(menu_item_t*)
{
    Cvar_SetNumber("allow_download_players", static_cast<float>(download_spin.index));
}

// The spin's current skin code for the skin cvar: "000" when there is none to name.
std::string ChosenCode(player_model_t& m, int part)
{
    const std::vector<std::string>& skins = Skins(m, part);
    const int i = part_spins[part].index;
    // Guards the index against an emptied list, and a skin name too short to hold a code.
    if (i < 0 || i >= static_cast<int>(skins.size()) || skins[i].size() <= kCodeOffset) return "000";
    return CodeOf(skins[i]);
}

// Writes the page's choices to the cvars, keeps the indexes for the next opening and then releases
// the skin lists. The order counts: the codes come from lists that are cleared further down.
void StoreChoices()
{
    Cvar_SetString("name", name_field.text);
    if (!models.empty()) {
        player_model_t& m = models[current_model];
        char skin[1024];
        // Gives, for example, "male_thug/001 019 017" in the order head, body, legs, which
        // M_ReadPlayerChoices takes apart again. The temporary strings live until the call is
        // over.
        Com_sprintf(skin, sizeof skin, "%s/%s %s %s", m.folder, ChosenCode(m, PART_HEAD).c_str(),
                    ChosenCode(m, PART_BODY).c_str(), ChosenCode(m, PART_LEGS).c_str());
        Cvar_SetString("skin", skin);
    }
    char extras[kExtrasSlots + 1];
    // A slot has at most eight entries, so one digit each is enough: indexes 0, 2, 1, 0 become
    // "0210".
    for (int s = 0; s < kExtrasSlots; s++) extras[s] = static_cast<char>('0' + extras_spins[s].index);
    extras[kExtrasSlots] = '\0';
    Cvar_SetString("extras", extras);
    for (int part = 0; part < PART_COUNT; part++) current_part[part] = part_spins[part].index;
    for (int s = 0; s < kExtrasSlots; s++) current_extras[s] = extras_spins[s].index;
    // The models themselves stay in the table with empty skin lists, so drawing must cope with a
    // part that has no skin.
    for (player_model_t& m : models)
        for (int part = 0; part < PART_COUNT; part++) Skins(m, part).clear();
    // The spins' arrays still hold pointers to the strings just released, so they must be detached
    // here.
    DetachSpins();
}

// ---------------------------------------------------------------------------------------
// The model view

constexpr float kViewFovX = 40;
// DrawPreview's factor 0.005 is 1 / 200 and has to change together with this.
constexpr int kFrameMs = 200;   // one animation frame

float VerticalFov(float width, float height)
{
    // Finds the viewing distance at which the width fills 40 degrees, then the angle the height
    // fills from there. A square view gives 40 degrees again, and 220 by 350 gives about 60.
    return static_cast<float>(std::atan(height / (width / std::tan(kViewFovX / 360.0 * M_PI))) * 360.0 / M_PI);
}

void FillView(refdef_t& view, int x, int y, int width, int height, int time)
{
    // Everything is reset first, so angles and entities must be set after this call.
    view = {};
    view.x = x;
    view.y = y;
    view.width = width;
    view.height = height;
    view.fov_x = kViewFovX;
    view.fov_y = VerticalFov(static_cast<float>(width), static_cast<float>(height));
    view.time = static_cast<float>(time) / 1000.0f;
    view.rdflags = VIEW_INTERFACE_MODEL;
}

void FillEntity(render_entity_t& e, rmodel_t* model, image_t* skin, const vec3_t origin)
{
    // Clears the frames and lights as well; SetLight and the animation fields therefore have to
    // follow FillEntity.
    e = {};
    e.model = model;
    e.skin = skin;
    Vec3_Copy(origin, e.origin);
    // Equal to the origin, so there is no movement to blend between frames.
    Vec3_Copy(origin, e.oldorigin);
    e.flags = RENDER_NO_LIGHT_SAMPLE;
    e.flags2 = RENDER2_DIRECTIONAL | RENDER2_NO_SHADOW;
}

void SetLight(render_entity_t& e, int k, float r, float g, float b, float intensity, float x, float y, float z)
{
    Vec3_Set(e.light_colour[k], r, g, b);
    e.light_radius[k] = intensity;
    Vec3_Set(e.light_origin[k], x, y, z);
    // The count becomes the highest slot used plus one, whatever the order of the calls; slots
    // should be filled from 0 without gaps.
    e.light_count = std::max(e.light_count, k + 1);
}

// Steps the preview's frames every 200 ms; after the idle range now and then a gesture.
void StepAnimation(int time)
{
    // A zero time marks the first call, which starts the range without waiting for a frame
    // boundary.
    if (anim_last_time == 0) {
        anim_old_frame = anim_start;
        anim_frame = anim_start + 1;
    } else if (time / kFrameMs != anim_last_time / kFrameMs) {
        anim_old_frame = anim_frame;
        if (++anim_frame > anim_end) {
            struct range_t {
                int start, end;
            };
            static constexpr range_t kGestures[] = {{37, 46}, {47, 62}, {63, 77}};
            range_t next{0, 31};
            // A gesture can start only from the idle range, with a chance of 20 in 100, so each
            // gesture is followed by at least one idle run. The old frame is kept, which blends
            // the last pose into the new range.
            if (anim_start == 0 && Com_Rand() % 100 < 20) next = kGestures[Com_Rand() % 3];
            anim_start = next.start;
            anim_end = next.end;
            anim_frame = anim_start;
        }
    }
    anim_last_time = time;
}

rmodel_t* Register(const char* path)
{
    return re().R_MapRegistrationModel ? re().R_MapRegistrationModel(path) : nullptr;
}
image_t* FindSkin(const char* path) { return re().R_FindSkin ? re().R_FindSkin(path) : nullptr; }

// Draws the page and then the figure assembled from separate models. The table must not be empty,
// which PlayerConfigDraw checks before calling.
void DrawPreview()
{
    const menu_screen_t s = M_Screen();
    const int W = s.width, H = s.height, T = cls.realtime;
    const float fw = static_cast<float>(W) / 640.0f, fh = static_cast<float>(H) / 480.0f;
    refdef_t view;
    // At 640 by 480 with scale 1 both factors are 1 and the view is 220 by 350 at 400, 96. A wider
    // screen moves it further right by 110 times the difference of the factors.
    FillView(view, static_cast<int>(s.scale * (static_cast<float>(W / 2 + W / 8) + (fw - fh) * 110)),
             static_cast<int>(s.scale * static_cast<float>(H / 5)), static_cast<int>(s.scale * fh * 220),
             static_cast<int>(s.scale * fh * 350), T);
    view.viewangles[0] = 20;

    StepAnimation(T);
    // The share of the old frame, falling from 1 to 0 within each step: at 1050 ms it is 1 - (5.25
    // - 5) = 0.75. It starts again at 1 just when StepAnimation changes the frame.
    const float backlerp = 1.0f - (static_cast<float>(T) * 0.005f - static_cast<float>(T / kFrameMs));

    player_model_t& m = models[current_model];
    // Room for legs, body, head and shotgun plus one part for each extras slot. The array is
    // local, so the view has to be rendered before this function returns.
    render_entity_t entities[4 + kExtrasSlots];
    int count = 0;
    const vec3_t origin = {90, 0, -35};
    // All pieces share one origin, so together they form a single figure.
    auto add = [&](rmodel_t* model, image_t* skin) { FillEntity(entities[count++], model, skin, origin); };
    char path[kFolderChars], skin[kFolderChars];
    auto part_skin = [&](int part) {
        const std::vector<std::string>& skins = Skins(m, part);
        const int i = part_spins[part].index;
        // With an emptied skin list the part is added without a skin.
        if (i < 0 || i >= static_cast<int>(skins.size())) return static_cast<image_t*>(nullptr);
        Com_sprintf(skin, sizeof skin, "%s/%s.tga", SkinFolder(m, part), skins[i].c_str());
        return FindSkin(skin);
    };
    Com_sprintf(path, sizeof path, "players/%s/legs.mdx", m.folder);
    add(Register(path), part_skin(PART_LEGS));
    Com_sprintf(path, sizeof path, "players/%s/body.mdx", m.folder);
    add(Register(path), part_skin(PART_BODY));
    // Head skins from code 5xx up have a head model of their own.
    rmodel_t* head = nullptr;
    const int head_index = part_spins[PART_HEAD].index;
    if (head_index >= 0 && head_index < static_cast<int>(m.head_skins.size())) {
        const char first = CodeOf(m.head_skins[head_index])[0];
        // The first digit of the code picks the model: "5xx" gives '5' - '4' = 1 and head1.mdx,
        // "7xx" gives head3.mdx.
        if (first >= '5') {
            Com_sprintf(path, sizeof path, "players/%s/head%i.mdx", m.folder, first - '4');
            head = Register(path);
        }
    }
    // Used for the lower codes and also when the special head could not be registered.
    if (!head) {
        Com_sprintf(path, sizeof path, "players/%s/head.mdx", m.folder);
        head = Register(path);
    }
    add(head, part_skin(PART_HEAD));
    Com_sprintf(path, sizeof path, "players/%s/w_shotgun.mdx", m.folder);
    add(Register(path), nullptr);
    for (int slot = 0; slot < kExtrasSlots; slot++) {
        const int i = extras_spins[slot].index;
        // Index 0 is the "none" entry and draws nothing; the other tests keep the index inside the
        // table and on a filled entry.
        if (i <= 0 || i >= kExtrasEntries || !m.extras[slot][i][0]) continue;
        Com_sprintf(path, sizeof path, "players/%s/%s.mdx", m.folder, m.extras[slot][i]);
        add(Register(path), nullptr);
    }

    const double deg = M_PI / 180.0;
    // The three angles advance one degree every 100, 50 and 20 ms, so full turns take 36, 18 and
    // 7.2 seconds.
    const double a = ((T / 100) % 360 - 180) * deg, b = ((T / 50) % 360 - 180) * deg, c = ((T / 20) % 360 - 180) * deg;
    auto sq = [](double v) { return static_cast<float>(v * v); };
    for (int k = 0; k < count; k++) {
        render_entity_t& e = entities[k];
        Vec3_Set(e.angles, 0, 180, 0);
        e.frame = anim_frame;
        e.oldframe = anim_old_frame;
        e.backlerp = backlerp;
        // The three squared terms add up to 1, so the light changes hue while its components keep
        // a constant sum of 3 * 1.24 + 0.8 = 4.52. The figure's own angle is fixed; the light
        // moves around it.
        SetLight(e, 0, 1.24f + 0.8f * sq(std::cos(a) * std::cos(b)), 1.24f + 0.8f * sq(std::sin(a) * std::cos(b)),
                 1.24f + 0.8f * sq(std::sin(b)), 300, origin[0] - 80 * (sq(std::cos(c)) + 0.3f),
                 origin[1] + 80 * static_cast<float>(std::sin(c)), -10);
        SetLight(e, 1, 1, 1, 1, 200, 60, 60, 0);
        SetLight(e, 2, 1, 1, 1, 200, -60, 60, 0);
    }
    view.num_entities = count;
    view.entities = entities;

    // Drawn before the figure, which then lies on top of the page.
    MenuPage_Draw(&page);
    // Added after the vertical angle was worked out, so that angle still belongs to the smaller
    // height.
    view.height += 4;
    if (re().R_RenderRefdef) re().R_RenderRefdef(&view);
}

void PlayerConfigDraw()
{
    if (models.empty()) {
        MenuPage_Draw(&page);
        return;
    }
    // Stored on each draw, so the indexes are already remembered when the model spin changes and
    // ModelChanged replaces them.
    remembered[current_model] = {part_spins[PART_LEGS].index, part_spins[PART_HEAD].index,
                                 part_spins[PART_BODY].index};
    DrawPreview();
}

const char* PlayerConfigKey(int key)
{
    // Choices are stored before the default handling of the key; until then the cvars for name,
    // skin and extras keep their old values.
    if (key == K_ESCAPE) StoreChoices();
    return M_DefaultKey(&page, key);
}

void AppendSpin(menu_spin_t& spin, int y, const char* const* names, int index, menu_item_fn callback)
{
    // The spin has no label of its own; AppendLabel puts the label on a separate line above it.
    menu_item_t* g = MenuSpin_Fill(&spin, nullptr, y, names, index, callback);
    g->x = -86;
    g->cursor_offset = -8;
    MenuPage_Append(&page, &spin);
}

void AppendLabel(menu_separator_t& label, const char* name, int y)
{
    MenuItem_Fill(&label, MITEM_SEPARATOR, name, y, nullptr)->x = -16;
    MenuPage_Append(&page, &label);
}

}  // namespace

// Rebuilds the model table from the game's folders. A folder is offered when its name is plain, it
// has a body model and each of the three parts has at least one skin, so index 0 is valid for any
// part after a scan.
void M_ScanPlayerModels()
{
    // Has to come before the table is cleared, because the spins may still point into it from an
    // earlier opening.
    DetachSpins();
    model_names.assign(1, nullptr);
    models.clear();
    int count = 0;
    char** folders = FS_ListPlayerModels(&count);
    // The limit applies to folders looked at, including those then refused, and keeps the table
    // within the size of remembered.
    for (int i = 0; folders && i < std::min(count, kMaxModels) && folders[i]; i++) {
        const char* folder = folders[i];
        // The folder name reaches game paths and the skin cvar: only plain names are offered.
        if (!PlainName(folder, kFolderChars - 1)) continue;
        char folder_path[kSkinFolderChars];
        Com_sprintf(folder_path, sizeof folder_path, "players/%s", folder);
        char body[256];
        Com_sprintf(body, sizeof body, "%s/body.mdx", folder_path);
        if (!GameFileExists(body)) continue;
        // The braces zero the character arrays; ReadExtras recognises a free entry by its empty
        // first character.
        player_model_t m{};
        // Must come before ListSkins, which lists the folders chosen here.
        ReadSkinFolders(m, folder_path);
        ReadExtras(m, folder_path);
        if (!ListSkins(m, PART_BODY) || !ListSkins(m, PART_HEAD) || !ListSkins(m, PART_LEGS)) continue;
        // The shown name is cut to 15 characters, while the folder keeps its full name for paths
        // and the skin cvar.
        Copy(m.display_name, kNameChars, folder);
        Copy(m.folder, kFolderChars, folder);
        models.push_back(std::move(m));
    }
    FS_FreeNameList(folders, count);
}

// Scans, sorts the table and matches the three cvars against it, leaving the result in
// current_model, current_part and current_extras. Returns 0 when no model is usable. The spins are
// left detached, so a page that wants them must fill them afterwards.
int M_ReadPlayerChoices()
{
    M_ScanPlayerModels();
    if (models.empty()) return 0;
    Cvar_SetNumber("hand", 0);

    const std::string skin = Cvar_StringOf("skin");
    size_t split = skin.find('/');
    // A backslash is accepted as the separator when there is no forward slash.
    if (split == std::string::npos) split = skin.find('\\');
    // Used as a whole when the cvar has no separator.
    std::string folder = "male_thug", codes = "001 001 001";
    if (split != std::string::npos) {
        folder = skin.substr(0, split);
        codes = skin.substr(split + 1);
    }

    auto rank = [](const player_model_t& m) {
        // Puts "male" first and "female" second, by exact name; the others follow in byte order,
        // so "male_thug" sorts among the rest.
        return !std::strcmp(m.folder, "male") ? 0 : !std::strcmp(m.folder, "female") ? 1 : 2;
    };
    // Sorting must finish before model_names is filled, as those pointers lead into the models and
    // would show the wrong names after a move.
    std::stable_sort(models.begin(), models.end(), [&](const player_model_t& a, const player_model_t& b) {
        const int ra = rank(a), rb = rank(b);
        return ra != rb ? ra < rb : std::strcmp(a.folder, b.folder) < 0;
    });

    model_names.clear();
    for (size_t i = 0; i < models.size(); i++) {
        player_model_t& m = models[i];
        model_names.push_back(m.display_name);
        if (Com_CompareNoCase(m.folder, folder.c_str()) != 0) continue;
        current_model = static_cast<int>(i);
        // Codes shorter than "001 001 001" are not read at all, and the parts keep their earlier
        // indexes.
        if (codes.size() < kCodesLength) continue;
        for (int part = 0; part < PART_COUNT; part++) {
            // In "001 019 017" the head code starts at 0, the body code at 4 and the legs code at
            // 8. A code that is not found leaves the part's index as it was.
            const int found = FindCode(Skins(m, part), codes.c_str() + 4 * part);
            if (found >= 0) current_part[part] = found;
        }
    }
    model_names.push_back(nullptr);
    // When no folder matches, the model chosen earlier stays, unless the new table is too short
    // for it.
    if (current_model < 0 || current_model >= static_cast<int>(models.size())) current_model = 0;
    for (int part = 0; part < PART_COUNT; part++) {
        const int n = static_cast<int>(Skins(models[current_model], part).size());
        if (current_part[part] < 0 || current_part[part] >= n) current_part[part] = 0;
    }

    const char* extras = Cvar_StringOf("extras");
    for (int s = 0; s < kExtrasSlots; s++) current_extras[s] = 0;
    // Stops at the end of the text, so missing digits stay 0. The values are not checked here;
    // FillExtras brings them into range once they are in the spins.
    for (int s = 0; s < kExtrasSlots && extras[s]; s++) current_extras[s] = extras[s] - '0';
    return 1;
}

// Reads the choices and lays out the page without opening it, returning 0 when there are no
// models. The scan comes first because the spins are then pointed at its results.
int M_PlayerConfigInit()
{
    if (!M_ReadPlayerChoices()) return 0;
    const menu_screen_t s = M_Screen();
    page.x = s.width / 2;
    page.y = s.height / 2;
    page.x_nudge = -70;
    page.y_nudge = -20;
    page.item_count = 0;

    MenuItem_Fill(&name_field, MITEM_FIELD, "name", 0, nullptr);
    Copy(name_field.text, sizeof name_field.text, Cvar_StringOf("name"));
    name_field.length = 20;
    name_field.visible_length = 20;
    // Puts the cursor after the last character of the current name.
    name_field.cursor = static_cast<int>(std::strlen(name_field.text));
    name_field.visible_offset = 0;
    MenuPage_Append(&page, &name_field);

    AppendLabel(model_label, "model", 60);
    AppendSpin(model_spin, 70, model_names.data(), current_model, ModelChanged);
    for (int part = 0; part < PART_COUNT; part++) {
        AppendLabel(part_labels[part], kParts[part].label, kParts[part].y);
        AppendSpin(part_spins[part], kParts[part].y + 10, kNoChoices, 0, nullptr);
    }
    // Follows AppendSpin, which has set an empty list and index 0; the other way round those would
    // replace the real choices.
    SetPartSpins(current_part);
    for (int slot = 0; slot < kExtrasSlots; slot++) {
        AppendLabel(extras_labels[slot], "", 165 + 20 * slot);
        // The slots lie 20 apart, with spins at 175, 195, 215 and 235. Lists and titles are still
        // empty here and are supplied by FillExtras below, which also checks the indexes.
        AppendSpin(extras_spins[slot], 175 + 20 * slot, kNoChoices, current_extras[slot], nullptr);
    }
    AppendLabel(download_label, "download skins", 275);
    const cvar_t* download = Cvar_Lookup("allow_download_players");
    // A missing cvar shows as "no", and any number is brought into the two choices.
    AppendSpin(download_spin, 285, kNoYes, download ? std::clamp(static_cast<int>(download->value), 0, 1) : 0,
               DownloadChanged);
    MenuPage_Center(&page);
    FillExtras();
    return 1;
}

void M_MenuPlayerConfig_f()
{
    if (!M_PlayerConfigInit()) {
        // The message appears on the multiplayer page, since this one is not opened; a later
        // success clears it again.
        m_multiplayer_page.status_text = "No valid player models found";
        return;
    }
    m_multiplayer_page.status_text = nullptr;
    M_PushMenu(PlayerConfigDraw, PlayerConfigKey);
}

// Zeros send each table position back to its first skins.
void M_ClearPlayerSkinChoices() { std::fill(std::begin(remembered), std::end(remembered), remembered_t{}); }

menu_page_t* M_PlayerConfigPage() { return &page; }
// The array belongs to a vector that a scan refills, so the pointer should be fetched again after
// one.
const char* const* M_PlayerModelNames() { return model_names.data(); }

void M_DrawPlayerModelView()
{
    if (Com_GetServerState() == 0 || Cvar_ValueOf("deathmatch") != 0) return;
    const int T = cls.realtime;
    // Reads the choices again on the first call, when the clock has gone back, or after more than
    // a second without drawing. During continuous drawing the folders are not scanned each frame.
    if (actor_last_time == 0 || actor_last_time > T || T - actor_last_time > 1000) {
        if (!M_ReadPlayerChoices()) {
            Com_PrintArea(LOG_AREA_CLIENT, "Unable to load player models\n");
            // Leaves actor_last_time unchanged, so the next call tries again.
            return;
        }
    }
    actor_last_time = T;

    const float fh = static_cast<float>(viddef.height) / 480.0f;
    const float hud_scale = 1;   // drawn outside the scaled HUD
    refdef_t view;
    // The size follows the screen's height alone: 320 by 470 at 480 lines, 640 by 940 at 960.
    FillView(view, 0, 0, static_cast<int>(fh * 320 * hud_scale), static_cast<int>(fh * 470 * hud_scale), T);
    static constexpr const char* kActorParts[] = {"legs", "body", "head"};
    // Matches kActorParts by position; the actor and its skins are fixed here and do not follow
    // the menu's choices.
    static constexpr const char* kActorSkins[] = {"legs_017", "body_019", "head_009"};
    render_entity_t entities[3];
    const vec3_t origin = {100, 0, -10};
    for (int k = 0; k < 3; k++) {
        char path[kFolderChars], skin[kFolderChars];
        Com_sprintf(path, sizeof path, "models/actors/%s/%s.mdx", "thug", kActorParts[k]);
        Com_sprintf(skin, sizeof skin, "models/actors/%s/%s.tga", "thug", kActorSkins[k]);
        render_entity_t& e = entities[k];
        FillEntity(e, Register(path), FindSkin(skin), origin);
        e.angles[1] = static_cast<float>(actor_angle);
        SetLight(e, 0, 1, 1, 1, 512, 110, 80, -10);
        SetLight(e, 1, 1, 1, 1, 256, 0, 80, 0);
    }
    // Turns one degree per call, not per unit of time. After 360 it goes on at 1, because 360 and
    // 0 are the same direction.
    if (++actor_angle > 360) actor_angle = 1;
    view.num_entities = 3;
    view.entities = entities;
    view.height += 4;
    if (re().R_RenderRefdef) re().R_RenderRefdef(&view);
}
