// Feature table: the optional improvements switched by cvars, the presets built from them,
// profile normalisation and the JSON export read by the launcher. No engine services are
// used here: the engine and the launcher share this file.
#include "shared/features.h"
#include "shared/shared.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// These must stay equal to 1u << PRESET_VANILLA, PRESET_PATCHED and PRESET_FULL, because PresetBit
// and Feature_DetectPreset build their bit by that shift and test it against preset_on_mask. P | F
// is 6: on in patched and full, off in vanilla.
constexpr uint32_t V = 1, P = 2, F = 4;   // preset bits: vanilla, patched, full
constexpr uint32_t COMPAT_ALL = 7;

constexpr const char* GFX = "Graphics";
constexpr const char* HUD = "HUD & UI";
constexpr const char* AUD = "Audio";
constexpr const char* NET = "Network";
constexpr const char* EXT = "Extended Limits";
constexpr const char* GAME = "Gameplay";
constexpr const char* DVXS = "DVX Server";
constexpr const char* DED = "dvded2 Server";
constexpr const char* TAM = "Tamble Mod";

constexpr const char* BY_DVX = "Drovack DVX developers";
constexpr const char* BY_DED = "dvded2 server authors";
constexpr const char* BY_TAM = "Tamble Mod authors";

constexpr feature_scope_t CL = FEATURE_SCOPE_CLIENT, BOTH = FEATURE_SCOPE_BOTH,
                          DV2 = FEATURE_SCOPE_DVDED2, ZM = FEATURE_SCOPE_ZMOD;
constexpr feature_apply_t LIVE = FEATURE_APPLY_LIVE, NEXT = FEATURE_APPLY_NEXT_MAP,
                          VID = FEATURE_APPLY_VIDEO_RESTART, SND = FEATURE_APPLY_AUDIO_RESTART,
                          RST = FEATURE_APPLY_RESTART;

}  // namespace

// A row's position is also its index in launch_profile_t::features, so moving a row changes what
// an already filled array means. FEATURE_COUNT must match the number of rows: too many do not
// compile, and too few leave rows with a null cvar that Feature_Find would compare. The last two
// columns name a required and a conflicting cvar; a name that is not in the table is ignored by
// the normalisation.
const feature_t feature_table[FEATURE_COUNT] = {
    {"r_bloom", "Bloom & Post-Frame Glow", GFX,
     "Adds a soft glow around bright surfaces after each frame is drawn.", BY_DVX, CL, LIVE, COMPAT_ALL, "0", "1", F, nullptr, nullptr},
    {"r_hires", "Hi-Res Texture & Model Overrides", GFX,
     "Loads higher-resolution replacement textures and models when they are installed.", BY_DVX, CL, VID, COMPAT_ALL, "0", "1", P | F, nullptr, nullptr},
    {"r_gltf", "glTF 2.0 Replacement Models", GFX,
     "Draws glTF 2.0 replacement models in place of the original ones where present.", BY_DVX, CL, NEXT, COMPAT_ALL, "0", "1", F, nullptr, nullptr},
    {"r_pbr", "PBR Metallic-Roughness Shading", GFX,
     "Shades glTF replacement models with their metallic-roughness materials.", BY_DVX, CL, NEXT, COMPAT_ALL, "0", "1", F, "r_gltf", nullptr},
    {"r_overlay", "Map Visual Overlays (.overlay.glb)", GFX,
     "Draws a map's .overlay.glb visual overlay on top of its geometry.", BY_DVX, CL, NEXT, COMPAT_ALL, "0", "1", F, nullptr, nullptr},
    {"r_overlay_relief", "Overlay Normal-Map Relief", GFX,
     "Gives map overlays surface relief from their normal maps.", BY_DVX, CL, LIVE, COMPAT_ALL, "0", "1", F, "r_overlay", nullptr},
    {"r_overlay_detail", "Overlay Detail Maps", GFX,
     "Adds fine detail textures to map overlays seen up close.", BY_DVX, CL, LIVE, COMPAT_ALL, "0", "1", F, "r_overlay", nullptr},
    {"gl_pow2", "Legacy 1999 Power-of-Two Texture Rescale", GFX,
     "Rescales textures to power-of-two sizes as the 1999 renderer did.", BY_DVX, CL, VID, COMPAT_ALL, "0", "1", V, nullptr, nullptr},
    {"cl_adjustfov", "Widescreen Hor+ FOV Scaling", GFX,
     "Widens the horizontal field of view on widescreen displays instead of cutting the top and bottom.", BY_DVX, CL, LIVE, COMPAT_ALL, "0", "1", P | F, nullptr, nullptr},
    {"cl_gunanyfov", "Independent View-Weapon FOV", GFX,
     "Draws the view weapon with its own field of view whatever the player's setting.", BY_DVX, CL, LIVE, COMPAT_ALL, "0", "1", F, nullptr, nullptr},
    {"cl_casings", "First-Person Shell Casing Ejection", GFX,
     "Ejects spent shell casings from the first-person weapon.", BY_DVX, CL, NEXT, COMPAT_ALL, "0", "1", F, nullptr, nullptr},
    {"cl_ragdoll", "Client-Side Ragdoll Corpse Physics", GFX,
     "Lets corpses fall as client-side ragdolls.", BY_DVX, CL, NEXT, COMPAT_ALL, "0", "1", F, nullptr, nullptr},
    {"cl_flashlight_smooth", "Smooth High-FPS Flashlight", GFX,
     "Moves the flashlight every rendered frame instead of every network frame.", BY_DVX, CL, LIVE, COMPAT_ALL, "0", "1", F, nullptr, nullptr},
    {"r_flashlight_projected", "Projected Spotlight Flashlight", GFX,
     "Draws the flashlight as a projected spotlight.", BY_DVX, CL, LIVE, COMPAT_ALL, "0", "1", F, nullptr, nullptr},
    {"r_flashlight_shadows", "Dynamic Flashlight Shadows", GFX,
     "Lets the projected flashlight cast dynamic shadows.", BY_DVX, CL, LIVE, COMPAT_ALL, "0", "1", F, "r_flashlight_projected", nullptr},
    {"cl_mp_hands", "Matching Multiplayer First-Person Hands", GFX,
     "Shows first-person hands that match the player's multiplayer skin.", BY_DVX, CL, LIVE, COMPAT_ALL, "0", "1", F, nullptr, nullptr},
    {"cl_reload_anim", "3rd-Person Upper-Body Reload Animations", GFX,
     "Plays upper-body reload animations on other players.", BY_DVX, CL, LIVE, COMPAT_ALL, "0", "1", F, nullptr, nullptr},
    {"cl_hurt_indicator", "Directional Hurt Indicator", HUD,
     "Shows on the HUD from which direction damage came.", BY_DVX, CL, LIVE, COMPAT_ALL, "0", "1", F, nullptr, nullptr},
    {"cl_kill_highlight", "Pinned Personal Kill & Death Highlights", HUD,
     "Keeps the player's own kills and deaths pinned and highlighted in the notify area.", BY_DVX, CL, LIVE, COMPAT_ALL, "0", "1", F, nullptr, nullptr},
    {"cl_vote_menu", "On-Demand F4 Voting Menu & HUD", HUD,
     "Opens the voting menu with F4 and shows running votes on the HUD.", BY_DVX, CL, LIVE, COMPAT_ALL, "0", "1", F, nullptr, nullptr},
    {"ogg_enable", "OGG Music Playback Without CD", AUD,
     "Plays the soundtrack from OGG files when no CD is present.", BY_DVX, CL, LIVE, COMPAT_ALL, "0", "1", P | F, nullptr, nullptr},
    {"s_sets", "Sound Sets & Animation Sound Events", AUD,
     "Loads sound sets and plays sounds tied to animation events.", BY_DVX, CL, SND, COMPAT_ALL, "0", "1", F, nullptr, nullptr},
    {"cl_async", "Uncoupled Render & Network Frame Rates", NET,
     "Renders at r_maxfps while sending network commands at cl_maxfps.", BY_DVX, CL, LIVE, COMPAT_ALL, "0", "1", P | F, nullptr, nullptr},
    {"net_compress", "dvded2 Compressed Packets & Fast Downloads", NET,
     "Announces cmp=1 to dvded2 servers for DEFLATE packets and chunked downloads.", BY_DVX, CL, LIVE, COMPAT_ALL, "0", "1", P | F, nullptr, nullptr},
    {"sys_precisetiming", "High-Precision Frame Pacing", NET,
     "Paces frames with the microsecond clock instead of whole milliseconds.", BY_DVX, CL, LIVE, COMPAT_ALL, "0", "1", P | F, nullptr, nullptr},
    {"dv_extlimits_world", "Extended Maps & Graphics", EXT,
     "Raises the map and graphics limits for larger maps and models.", BY_DVX, BOTH, RST, 6, "0", "1", F, nullptr, nullptr},
    {"dv_extlimits_game", "Extended Worlds, Entities & Multiplayer (Full DVX)", EXT,
     "Raises the world, entity and player limits, falling back to the standard mode on legacy servers, classic mods and standard maps.", BY_DVX, BOTH, RST, COMPAT_ALL, "0", "1", F, "dv_extlimits_world", nullptr},
    {"dv_zfar", "Extended Draw Distance (32768)", EXT,
     "Extends the far clipping distance from 4096 to 32768 units.", BY_DVX, CL, LIVE, COMPAT_ALL, "4096", "32768", F, "dv_extlimits_world", nullptr},
    {"g_weapon_cancel", "Reload & Weapon-Ready Animation Cancel", GAME,
     "Lets firing or switching cut reload and weapon-ready animations short.", BY_DVX, BOTH, LIVE, COMPAT_ALL, "0", "1", F, nullptr, nullptr},
    {"dm_lightramp", "Multiplayer Dynamic Lightramps (target_lightramp)", GAME,
     "Runs target_lightramp light changes in multiplayer games.", BY_DVX, BOTH, NEXT, COMPAT_ALL, "0", "1", P | F, nullptr, nullptr},
    {"dm_cast_bum", "Multiplayer Sitting Bums (cast_bum_sit)", GAME,
     "Spawns the sitting cast_bum_sit characters in multiplayer maps.", BY_DVX, BOTH, NEXT, COMPAT_ALL, "0", "1", P | F, nullptr, nullptr},
    {"dm_jumppad_lock", "Multiplayer Locked-Trajectory Jump Pads", GAME,
     "Keeps players on the jump pad's trajectory in multiplayer.", BY_DVX, BOTH, NEXT, COMPAT_ALL, "0", "1", P | F, nullptr, nullptr},
    {"dm_props", "Multiplayer Map Props & Destructibles", GAME,
     "Spawns map props and destructible objects in multiplayer.", BY_DVX, BOTH, NEXT, COMPAT_ALL, "0", "1", P | F, nullptr, nullptr},
    {"dm_modern_entities", "Modern Community MP Map Entities & Fixes", GAME,
     "Supports the entities and fixes used by modern community multiplayer maps.", BY_DVX, BOTH, NEXT, COMPAT_ALL, "0", "1", P | F, nullptr, nullptr},
    {"dm_cast", "Multiplayer Full Cast & AI Spawning", GAME,
     "Spawns the full cast of characters with their AI in multiplayer.", BY_DVX, BOTH, NEXT, COMPAT_ALL, "0", "1", F, nullptr, nullptr},
    {"sv_allow_vote", "DVX Server Voting (F4 & Console)", DVXS,
     "Lets players start votes from the F4 menu or the console.", BY_DVX, BOTH, LIVE, COMPAT_ALL, "0", "1", F, nullptr, nullptr},
    {"sv_allow_vote_server", "DVX Server Vote-to-Move-Server", DVXS,
     "Lets players vote to move everyone to another server.", BY_DVX, BOTH, LIVE, COMPAT_ALL, "0", "1", F, "sv_allow_vote", nullptr},
    {"sv_dvx_advertise", "DVX Upgrade Notice for Legacy Clients", DVXS,
     "Tells players on legacy clients where to get the DVX upgrade.", BY_DVX, BOTH, LIVE, COMPAT_ALL, "0", "1", F, nullptr, nullptr},
    {"sv_dvx_force", "Force DVX-Only Protocol on All Maps", DVXS,
     "Uses the DVX-only protocol on every map; off in every preset so that standard maps stay open to legacy clients.", BY_DVX, BOTH, NEXT, 0, "0", "1", 0, "dv_extlimits_game", nullptr},
    {"sv_compress", "dvded2 Compressed Gamestate Packets", DED,
     "Compresses gamestate packets for clients that announce support.", BY_DED, DV2, LIVE, COMPAT_ALL, "0", "1", P | F, nullptr, nullptr},
    {"sv_compress_downloads", "dvded2 Compressed File Downloads", DED,
     "Compresses file downloads for clients that announce support.", BY_DED, DV2, LIVE, COMPAT_ALL, "0", "1", P | F, nullptr, nullptr},
    {"sv_antilag", "dvded2 Server Anti-Lag", DED,
     "Compensates hit tests for each shooter's latency.", BY_DED, DV2, LIVE, COMPAT_ALL, "0", "1", P | F, nullptr, nullptr},
    {"sv_antiwallhack", "dvded2 Anti-Wallhack Culling", DED,
     "Stops sending players that cannot be seen through walls.", BY_DED, DV2, LIVE, COMPAT_ALL, "0", "1", P | F, nullptr, nullptr},
    {"sv_autoidle", "dvded2 Idle Mode When Empty", DED,
     "Slows the server down while nobody is connected.", BY_DED, DV2, LIVE, COMPAT_ALL, "0", "1", P | F, nullptr, nullptr},
    {"allow_download_paks", "dvded2 Allow PAK Downloads", DED,
     "Lets clients download whole pak files from the server.", BY_DED, DV2, LIVE, COMPAT_ALL, "0", "1", P | F, nullptr, nullptr},
    {"allow_download_pics", "dvded2 Allow HUD/Vote Pic Downloads", DED,
     "Lets clients download the HUD and vote pictures from the server.", BY_DED, DV2, LIVE, COMPAT_ALL, "0", "1", P | F, nullptr, nullptr},
    {"sv_plugins_autoload", "dvded2 Auto-Load Mod Server Plugins", DED,
     "Loads the mod's server plugins when the server starts.", BY_DED, DV2, RST, COMPAT_ALL, "0", "1", F, nullptr, nullptr},
    {"antilag", "Tamble Mod Anti-Lag", TAM,
     "Turns on the mod's own latency compensation.", BY_TAM, ZM, NEXT, COMPAT_ALL, "0", "1", P | F, nullptr, nullptr},
    {"props", "Tamble Mod Map Props (Including Rats/Fish)", TAM,
     "Spawns the mod's map props; 2 includes ambient props such as rats and fish.", BY_TAM, ZM, NEXT, COMPAT_ALL, "0", "2", P | F, nullptr, nullptr},
    {"dm_realmode", "Tamble Mod Rocketmode (Bazooka Only)", TAM,
     "Plays deathmatch with the bazooka as the only weapon.", BY_TAM, ZM, NEXT, COMPAT_ALL, "0", "2", 0, nullptr, nullptr},
    {"bonus", "Tamble Mod Frag-Deficit Bonus Hits", TAM,
     "Gives players far behind in frags extra damage per hit.", BY_TAM, ZM, LIVE, COMPAT_ALL, "0", "5", 0, nullptr, nullptr},
    {"no_zoom", "Tamble Mod Disable FOV Zoom", TAM,
     "Disables zooming the field of view.", BY_TAM, ZM, LIVE, COMPAT_ALL, "0", "1", 0, nullptr, nullptr},
    {"dm_ragdoll_corpses", "Tamble Mod Non-Blocking Deathmatch Corpses", TAM,
     "Leaves deathmatch corpses that other players can walk through.", BY_TAM, ZM, LIVE, COMPAT_ALL, "0", "1", F, nullptr, nullptr},
    {"dm_gore", "Tamble Mod Deathmatch Dismemberment & Pain Skins", TAM,
     "Shows dismemberment and pain skins in deathmatch.", BY_TAM, ZM, LIVE, COMPAT_ALL, "0", "1", F, nullptr, nullptr},
};

namespace {

// Upper bound on the dependency passes in Feature_NormalizeProfile; it normally stops earlier, at
// the first pass that changes nothing.
constexpr int NORMALIZE_PASSES = 4;
constexpr int PROFILE_MAX_PLAYERS = 256;
constexpr int PROFILE_MAX_PORT = 65535;

// Rows a stock dedicated server cannot run.
constexpr const char* stock_dedicated_off[] = {"dv_extlimits_world", "dv_extlimits_game", "dv_zfar"};

// Indexed by the apply value of a row, so the order has to follow feature_apply_t.
constexpr const char* apply_names[] = {"Live", "Next Map", "Video Restart", "Audio Restart", "Restart Required"};
// Indexed by the scope value. Entry 0 is a null filler that Feature_ScopeName never returns, as it
// accepts scopes from 1 up.
constexpr const char* scope_names[] = {nullptr, "client", "server", "both", "dvded2", "zmod"};
// Indexed by preset number. Custom has no entry here: Preset_Name answers "Custom" for every
// number outside the list.
constexpr const char* preset_names[] = {
    "Vanilla 1.21 (retail)",
    "Patched (community patch)",
    "Full DVX (all improvements, legacy-compatible)",
};

bool EqualNoCase(const char* a, const char* b) { return Com_CompareNoCase(a, b) == 0; }

// Turns a preset number into the one bit to test in preset_on_mask.
uint32_t PresetBit(int preset)
{
    if (preset == PRESET_CUSTOM) return 1u << PRESET_PATCHED;   // custom starts from patched
    // An unknown preset yields no bit, so Feature_BuildPreset leaves every feature off instead of
    // shifting by a negative or too large amount.
    if (preset < PRESET_VANILLA || preset > PRESET_CUSTOM) return 0;
    return 1u << preset;
}

// Overwrites the last byte of the buffer, so a text that fills it loses its final character while
// a shorter one is unchanged.
void Terminate(char* text, size_t size) { text[size - 1] = '\0'; }

}  // namespace

// Linear search without regard to case. The result is a row index, valid for both feature_table
// and the features array of a profile.
int Feature_Find(const char* cvar)
{
    // Null is an ordinary input here: the normalisation passes requires_cvar and conflicts_cvar
    // unchecked and takes -1 to mean that there is no such link.
    if (!cvar || !*cvar) return -1;
    for (int i = 0; i < FEATURE_COUNT; ++i)
        if (EqualNoCase(feature_table[i].cvar, cvar)) return i;
    return -1;
}

const char* Feature_ApplyName(int apply)
{
    // The value is checked before it is used as an index, so a number outside the list still gives
    // a printable text.
    if (apply < 0 || apply >= static_cast<int>(std::size(apply_names))) return "Unknown";
    return apply_names[apply];
}

const char* Feature_ScopeName(int scope)
{
    if (scope < 1 || scope >= static_cast<int>(std::size(scope_names))) return "unknown";
    return scope_names[scope];
}

const char* Preset_Name(int preset)
{
    if (preset < 0 || preset >= static_cast<int>(std::size(preset_names))) return "Custom";
    return preset_names[preset];
}

// Fills the whole profile from scratch: nothing the caller had stored in it survives. The
// normalisation at the end may still switch rows off and then sets the preset field anew.
void Feature_BuildPreset(launch_profile_t* profile, launch_mode_t mode, launch_preset_t preset)
{
    // Clears the map, the extra arguments and the layers along with the switches. This needs
    // launch_profile_t to stay a plain record; a member with a constructor, such as a std::string,
    // would be broken by it.
    std::memset(profile, 0, sizeof(*profile));
    profile->mode = mode;
    profile->preset = preset;
    // Both kinds of dedicated server start in the "zmod" directory, every other mode in "main".
    const bool dedicated = mode == LAUNCH_DEDICATED || mode == LAUNCH_STOCK_DEDICATED;
    std::snprintf(profile->gamedir, sizeof(profile->gamedir), "%s", dedicated ? "zmod" : "main");
    profile->maxplayers = PROFILE_DEFAULT_MAXPLAYERS;
    profile->port = PROFILE_DEFAULT_PORT;
    // For a custom preset this is the patched bit, so the finished profile has the patched
    // switches and the detection labels it PRESET_PATCHED, not custom.
    const uint32_t bit = PresetBit(preset);
    for (int i = 0; i < FEATURE_COUNT; ++i)
        profile->features[i] = (feature_table[i].preset_on_mask & bit) ? 1 : 0;
    // Example: the full preset in LAUNCH_STOCK_DEDICATED mode loses its three extended-limit rows
    // here, no longer matches the full set and comes back as PRESET_CUSTOM.
    Feature_NormalizeProfile(profile);
}

// Brings a profile into a consistent state in place. The order matters: texts first, then the
// switches the mode forbids, then dependencies that may fall with them, then the number ranges,
// and the preset label last because it is worked out from the final switches.
void Feature_NormalizeProfile(launch_profile_t* profile)
{
    // Profiles come from files too: keep every text terminated.
    Terminate(profile->gamedir, sizeof(profile->gamedir));
    Terminate(profile->map, sizeof(profile->map));
    Terminate(profile->extra_args, sizeof(profile->extra_args));
    for (auto& name : profile->layer_names) Terminate(name, sizeof(name));

    // Done before the dependency passes, so that rows which require one of these are switched off
    // as well, such as sv_dvx_force, which needs dv_extlimits_game.
    if (profile->mode == LAUNCH_STOCK_DEDICATED) {
        for (const char* cvar : stock_dedicated_off) {
            const int row = Feature_Find(cvar);
            if (row >= 0) profile->features[row] = 0;
        }
    }

    // Switching a row off can strand another that was already visited, hence the repeated passes.
    // In the present table each requirement stands above the rows that need it, so one pass
    // settles a chain: with dv_extlimits_world off, dv_extlimits_game falls first and sv_dvx_force
    // after it in the same pass, and the second pass only finds nothing to do. A chain listed the
    // other way round would lose one link per pass.
    for (int pass = 0; pass < NORMALIZE_PASSES; ++pass) {
        bool changed = false;
        for (int i = 0; i < FEATURE_COUNT; ++i) {
            if (!profile->features[i]) continue;
            const int needed = Feature_Find(feature_table[i].requires_cvar);
            // A missing requirement switches the dependent row off; it never switches the
            // requirement on. Rows are only ever cleared in this loop, so the passes cannot swing
            // back and forth.
            if (needed >= 0 && !profile->features[needed]) {
                profile->features[i] = 0;
                changed = true;
                continue;
            }
            // Looked up only for a row that is still on after the requirement check, so a row that
            // was just cleared cannot push out its rival.
            const int rival = Feature_Find(feature_table[i].conflicts_cvar);
            // The row being visited wins over the one it names. If two rows named each other, the
            // one higher in the table would stay on. The index test keeps a row that names itself
            // from clearing itself.
            if (rival >= 0 && rival != i && profile->features[rival]) {
                profile->features[rival] = 0;
                changed = true;
            }
        }
        if (!changed) break;
    }

    // The player count is clamped to the nearest limit: 0 becomes 1 and 1000 becomes 256.
    if (profile->maxplayers < 1) profile->maxplayers = 1;
    if (profile->maxplayers > PROFILE_MAX_PLAYERS) profile->maxplayers = PROFILE_MAX_PLAYERS;
    // A port out of range goes back to the default instead of the nearest limit, so 70000 does not
    // turn into 65535.
    if (profile->port < 1 || profile->port > PROFILE_MAX_PORT) profile->port = PROFILE_DEFAULT_PORT;
    // A negative or oversized count from a file is held to 0..MAX_PROFILE_LAYERS, so code that
    // walks the layers by this count has a bounded number.
    if (profile->layer_count < 0) profile->layer_count = 0;
    if (profile->layer_count > MAX_PROFILE_LAYERS) profile->layer_count = MAX_PROFILE_LAYERS;
    // The stored label is replaced by what the switches really amount to, so it cannot disagree
    // with them after a row was changed by hand or cleared above.
    profile->preset = Feature_DetectPreset(profile);
}

// Compares the on/off switches alone; mode, directory, player count, port and layers play no part.
// A profile matches a preset only when every row agrees, rows that are off included.
launch_preset_t Feature_DetectPreset(const launch_profile_t* profile)
{
    for (launch_preset_t preset : {PRESET_VANILLA, PRESET_PATCHED, PRESET_FULL}) {
        const uint32_t bit = 1u << preset;
        bool same = true;
        // Any non-zero switch counts as on. Example: the patched set plus r_bloom differs from
        // vanilla and patched at the first row and from full at r_gltf, which is off, so the
        // result is PRESET_CUSTOM.
        for (int i = 0; i < FEATURE_COUNT && same; ++i)
            same = (profile->features[i] != 0) == ((feature_table[i].preset_on_mask & bit) != 0);
        if (same) return preset;
    }
    return PRESET_CUSTOM;
}

// ---------------------------------------------------------------------------------------
// JSON export

namespace {

// Length of the valid UTF-8 sequence at p (1-4), or 0 when the bytes are not one.
size_t Utf8Length(const unsigned char* p)
{
    // Plain ASCII is a sequence of length 1. For longer ones the lead byte gives the length and
    // the top bits of the code point, and min is the smallest code point that really needs that
    // length.
    const unsigned char c = p[0];
    if (c < 0x80) return 1;
    size_t n;
    uint32_t min;
    uint32_t cp;
    if ((c & 0xe0) == 0xc0) { n = 2; min = 0x80; cp = c & 0x1f; }
    else if ((c & 0xf0) == 0xe0) { n = 3; min = 0x800; cp = c & 0x0f; }
    else if ((c & 0xf8) == 0xf0) { n = 4; min = 0x10000; cp = c & 0x07; }
    else return 0;
    // Each following byte adds six bits. C3 A9 starts with 3 and becomes 3 * 64 + 0x29 = 0xE9,
    // which is above 0x80, so the length is 2.
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xc0) != 0x80) return 0;   // also stops at the terminator
        cp = (cp << 6) | (p[i] & 0x3f);
    }
    // Refuses sequences of the right shape that are still not UTF-8: overlong forms (C0 AF would
    // give 0x2F), values above 0x10FFFF, and the surrogate range (ED A0 80 would give 0xD800).
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    return n;
}

}  // namespace

// Quotes a text for JSON: every control character escaped, invalid UTF-8 replaced by U+FFFD,
// a null text written as "".
std::string Feature_JsonQuote(const char* text)
{
    std::string out = "\"";
    const auto* p = reinterpret_cast<const unsigned char*>(text ? text : "");
    // Each branch moves p by at least one byte and never past the terminator, since Utf8Length
    // reports a sequence only when all its bytes are there.
    while (*p) {
        const unsigned char c = *p;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++p;
        } else if (c < 0x20 || c == 0x7f) {
            // Indexed by the character code: 8, 9, 10, 12 and 13 have a short form. The null
            // entries and the codes past the end of the table take the four-digit form below.
            static constexpr const char* short_escapes[] = {
                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                "\\b", "\\t", "\\n", nullptr, "\\f", "\\r"};
            if (c < std::size(short_escapes) && short_escapes[c]) {
                out += short_escapes[c];
            } else {
                char hex[8];
                std::snprintf(hex, sizeof(hex), "\\u%04x", c);
                out += hex;
            }
            ++p;
        } else if (const size_t n = Utf8Length(p)) {
            out.append(reinterpret_cast<const char*>(p), n);
            p += n;
        } else {
            // Only one byte is skipped, so that valid text right after a damaged sequence is kept:
            // E2 82 41 becomes two replacement characters followed by the letter A.
            out += "\\ufffd";
            ++p;
        }
    }
    out += '"';
    return out;
}

namespace {

// Writes one table row as a JSON object, indented for its place inside the features array. The key
// names and their order are fixed here, not taken from the record.
std::string JsonRow(const feature_t& row, bool last)
{
    std::string s = "    {\n";
    // Both helpers end their line with a comma, which is right only while another member follows;
    // the closing "conflicts" member is therefore written by hand.
    auto text = [&s](const char* key, const char* value) {
        s += "      \"";
        s += key;
        s += "\": ";
        s += Feature_JsonQuote(value);
        s += ",\n";
    };
    auto number = [&s](const char* key, uint32_t value) {
        s += "      \"";
        s += key;
        s += "\": ";
        s += std::to_string(value);
        s += ",\n";
    };
    text("cvar", row.cvar);
    text("label", row.label);
    text("category", row.category);
    text("description", row.description);
    text("contributor", row.contributor);
    text("scope", Feature_ScopeName(row.scope));
    text("apply", Feature_ApplyName(row.apply));
    number("compat_flags", row.compat_flags);
    // The off and on values are exported as strings, as the table holds them: dv_zfar gives "4096"
    // and "32768", not numbers.
    text("val_off", row.val_off);
    text("val_on", row.val_on);
    number("preset_on_mask", row.preset_on_mask);
    // A missing link is written as a bare null. Passing the null pointer to Feature_JsonQuote
    // would give an empty string instead, which a reader could not tell from a name.
    s += "      \"requires\": ";
    s += row.requires_cvar ? Feature_JsonQuote(row.requires_cvar) : "null";
    s += ",\n      \"conflicts\": ";
    s += row.conflicts_cvar ? Feature_JsonQuote(row.conflicts_cvar) : "null";
    // JSON allows no comma after the last element of an array, so the last row closes without one.
    s += last ? "\n    }\n" : "\n    },\n";
    return s;
}

}  // namespace

// Builds the complete document in memory, so Feature_DumpJson can write it with one call and
// compare a single byte count.
std::string Feature_JsonText()
{
    std::string s = "{\n  \"schema\": 1,\n  \"features\": [\n";
    for (int i = 0; i < FEATURE_COUNT; ++i) s += JsonRow(feature_table[i], i == FEATURE_COUNT - 1);
    s += "  ]\n}\n";
    return s;
}

// Returns 1 only if the whole text was written and flushed or closed without an error, otherwise
// 0. After a failed write a partial file may remain, as nothing removes it.
int Feature_DumpJson(const char* path)
{
    const std::string text = Feature_JsonText();
    // A null path, an empty one and "-" all select the standard output.
    const bool to_stdout = !path || !*path || std::strcmp(path, "-") == 0;
    // Opening for writing empties an existing file at once, before any of the new text is written.
    FILE* f = to_stdout ? stdout : std::fopen(path, "w");
    if (!f) return 0;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (to_stdout) {
        // The flush stands first in the condition, so it runs even after a short write. stdout is
        // flushed but not closed, because it belongs to the whole process.
        ok = std::fflush(f) == 0 && ok;
    } else {
        ok = std::fclose(f) == 0 && ok;   // a full disk shows up here
    }
    return ok ? 1 : 0;
}
