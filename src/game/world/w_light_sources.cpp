// Light sources and light flares: the map's dynamic light table published to clients as
// configstrings, the flare configstrings, the choice of at most three lights per entity, and the
// spawn functions of the light entity family. Owns the light-source table and both counters.
#include <cmath>
#include <cstdio>
#include <string_view>

#include "game/ai/ai_services.h"
#include "game/g_save.h"
#include "game/world/w_services.h"
#include "game/world/w_triggers.h"

namespace {

constexpr int LIGHT_SOURCE_TABLE = 16384;
constexpr int FIXED_STYLES = 32;            // styles below this are the map's own
constexpr int LIGHT_THRESHOLD = 100;        // a light key at or below this adds no source
constexpr int LIGHT_MINIMUM = 128;
constexpr int LIGHT_DEFAULT = 300;
constexpr int FLARE_SIZE_DEFAULT = 24;
constexpr int FLARE_COLOURS = 6;
constexpr int LIGHT_TRACE_MASK = 25;        // solid, lava and slime block a light

enum : int {
    LIGHT_FLARE = 2,
    LIGHT_FLARE_FLAG = 4,
    LIGHT_SOURCE = 8,
    SCONCE_BLUE = 16,
};

constexpr unsigned RF_LAMP_GLOW = 8;

// The table itself lies outside the level structure, which holds only the count and copies of the
// first LEVEL_LIGHT_COPIES records.
lightsource_t sources[LIGHT_SOURCE_TABLE];
int flare_count;
// A reference, so each change to the count is at once a change to the level's own data.
int& source_count = level.num_lightsources;

// The records in the table; a restored level's count is read from its file and may lie.
int Recorded()
{
    // A count of -5 reads as 0 and one of 20000 as 16384, so loops bounded by this stay inside the
    // table.
    return source_count < 0 ? 0 : source_count > LIGHT_SOURCE_TABLE ? LIGHT_SOURCE_TABLE : source_count;
}

// The smaller of the current configstring limit and the table size, so a higher limit cannot push
// the index past the array.
int SourceLimit()
{
    int limit = G_Limits().max_light_sources;
    return limit < LIGHT_SOURCE_TABLE ? limit : LIGHT_SOURCE_TABLE;
}

void SetStyle(int style, const char* text) { gi.set_configstring(G_Limits().cs_lightstyles + style, text); }

// Lights of their own style toggle between off ("a") and normal ("m") when used.
void StyleStep(edict_t* ent)
{
    // Low styles belong to the map, and the upper test keeps SetStyle from writing beyond the
    // light style strings. A light outside the range gets no use callback.
    if (ent->style < FIXED_STYLES || ent->style >= CS_LIGHTSTYLES_COUNT)
        return;
    ent->use = Light_ToggleStyle;
    SetStyle(ent->style, (ent->spawnflags & LIGHT_START_OFF) ? "a" : "m");
}

// The light source or flare of `light` and the lamps.
void LightOrFlare(edict_t* ent)
{
    // The flare flag wins, so an entity becomes either a flare or a source, not both.
    if (ent->spawnflags & LIGHT_FLARE) {
        G_AddLightFlare(ent);
        return;
    }
    // No light key means 300, 1 to 100 adds nothing, and 101 or more goes on to G_AddLightSource,
    // which still demands the source flag.
    if (ent->light == 0)
        ent->light = LIGHT_DEFAULT;
    else if (ent->light <= LIGHT_THRESHOLD)
        return;
    G_AddLightSource(ent);
}

void Lamp(edict_t* ent, const char* model)
{
    StyleStep(ent);
    // Must run before the glow test below. It can turn a light of 0 into 300, so a plain lamp
    // without the key glows, while a flare lamp keeps 0 and does not.
    LightOrFlare(ent);
    ent->server_flags |= SVFLAG_PROP;
    ent->solid = ENTSOLID_NONE;
    ent->movetype = ENTMOVE_STATIC;
    ent->model = const_cast<char*>(model);
    ent->state.model_index = gi.model_index(model);
    ent->state.render_flags2 |= RF2_SHADOW;
    bool glow = ent->light != 0;
    if (ent->classname && std::string_view(ent->classname) == "light_sconce" && (ent->spawnflags & SCONCE_BLUE))
        glow = false;
    if (glow)
        ent->state.render_flags |= RF_LAMP_GLOW;
    gi.link_entity(ent);
}

// Sets only the style and the model and never adds a source or flare. The cleared box leaves the
// solid entity with no extent around its origin.
void MineLight(edict_t* ent, const char* model)
{
    StyleStep(ent);
    ent->model = const_cast<char*>(model);
    ent->state.model_index = gi.model_index(model);
    ent->solid = ENTSOLID_BOX;
    ent->movetype = ENTMOVE_STATIC;
    Vec3_Clear(ent->mins);
    Vec3_Clear(ent->maxs);
    gi.link_entity(ent);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The table

void G_ClearLightSources()
{
    // Old records stay in memory, but readers are bound by the count, so resetting it is enough to
    // hide them.
    source_count = 0;
    flare_count = 0;
}

int G_LightSourceCount() { return Recorded(); }
int G_LightFlareCount() { return flare_count; }

// Gives null for an index outside the recorded range. The pointer leads into the shared table, so
// its contents change when the slot is filled again.
const lightsource_t* G_LightSource(int i) { return i >= 0 && i < Recorded() ? &sources[i] : nullptr; }

void G_AddLightSource(edict_t* ent)
{
    if (!(ent->spawnflags & LIGHT_SOURCE))
        return;
    // The count is brought into range before it is used as an index, since it may come from a
    // restored level.
    source_count = Recorded();
    if (source_count >= SourceLimit()) {
        gi.game_log("Warning: MAX_LIGHT_SOURCES exceeded\n");
        return;
    }
    // Sources from 101 to 127 are lifted to 128, and so are the low values that junior passes in.
    // The entity's own key changes too.
    if (ent->light < LIGHT_MINIMUM)
        ent->light = LIGHT_MINIMUM;
    lightsource_t& rec = sources[source_count++];
    Vec3_Copy(ent->state.origin, rec.origin);
    Vec3_Copy(ent->_color, rec.color);
    // The reach is one and a half times the key: 300 gives 450, and the minimum of 128 gives 192.
    rec.radius = static_cast<float>(static_cast<double>(ent->light) * 1.5);
    rec.style = static_cast<byte>(ent->style & 0xff);
    int i = source_count - 1;
    if (i < LEVEL_LIGHT_COPIES) {
        Vec3_Copy(rec.origin, level.lightsource_origins[i]);
        Vec3_Copy(rec.color, level.lightsource_colors[i]);
        level.lightsource_radii[i] = rec.radius;
        level.lightsource_styles[i] = rec.style;
    }
    ent->server_flags |= SVFLAG_NOT_SENT;
}

// Slot i of the table goes to configstring base + i, so the order of adding fixes the numbers
// clients see. Sources added later need another call to be published.
void G_PublishLightSources()
{
    int base = G_Limits().cs_lightsources;
    for (int i = 0, n = Recorded(); i < n; i++) {
        const lightsource_t& r = sources[i];
        char text[MAX_CS_CHARS * 2];
        // Origins and radii lose their fraction and colours keep one decimal. The bound makes
        // overlong text end early instead of running past the buffer.
        std::snprintf(text, sizeof text, "%5i %5i %5i %1.1f %1.1f %1.1f %4i %3i", static_cast<int>(r.origin[0]),
                      static_cast<int>(r.origin[1]), static_cast<int>(r.origin[2]), r.color[0], r.color[1], r.color[2],
                      static_cast<int>(r.radius), r.style);
        gi.set_configstring(base + i, text);
    }
}

void G_AddLightFlare(edict_t* ent)
{
    // Refuses once max_light_flares - 1 flares exist, so the last slot is never written.
    if (flare_count >= G_Limits().max_light_flares - 1) {
        gi.game_log("Too many light flares, num_flares == MAX_LIGHTFLARES\n");
        return;
    }
    if (ent->health == 0)
        ent->health = FLARE_SIZE_DEFAULT;
    // The entity's dmg key is the colour, 0 to 5, and its health the size. A bad colour returns
    // before the count rises and uses up no slot.
    int colour = ent->dmg;
    if (colour < 0 || colour >= FLARE_COLOURS) {
        gi.game_log("Not a valid flare color 0,1,2,3,4,5 only\n");
        return;
    }
    int flags = ent->style & 0xff;
    if (ent->spawnflags & LIGHT_FLARE_FLAG)
        flags |= 2;
    vec3_t pos;
    Vec3_Copy(ent->state.origin, pos);
    if (colour == 1) {
        // A sun flare: only its direction counts; the client puts it far away.
        float len = std::sqrt(Vec3_Dot(pos, pos));
        // A sun flare at the map origin has no direction; the test avoids dividing by zero and
        // leaves it at zero.
        if (len > 0)
            Vec3_Scale(pos, 1.0f / len, pos);
    }
    char text[MAX_CS_CHARS * 2];
    // The flags go out as a signed byte, so a low byte of 255 is written as -1.
    std::snprintf(text, sizeof text, "%3i %1i %4.1f %4.1f %4.1f %3.0f", static_cast<int>(static_cast<int8_t>(flags)),
                  colour, pos[0], pos[1], pos[2], static_cast<float>(ent->health));
    gi.set_configstring(G_Limits().cs_lightflares + flare_count, text);
    flare_count++;
}

// Walks the whole table for one entity, fills the free slots first and then lets stronger lights
// replace weaker ones. Strength is radius less distance, so a radius of 450 at 100 units counts as
// 350.
void G_SelectEntityLights(edict_t* ent)
{
    ent_state_t& s = ent->state;
    int chosen = 0;
    for (int i = 0, n = Recorded(); i < n; i++) {
        const lightsource_t& r = sources[i];
        vec3_t delta;
        Vec3_Subtract(r.origin, s.origin, delta);
        float distance = std::sqrt(Vec3_Dot(delta, delta));
        float strength = r.radius - distance;
        if (strength < 0)
            continue;
        // The visibility test comes first so that lights it rules out need no trace.
        if (!gi.points_visible(r.origin, s.origin))
            continue;
        vec3_t eye;
        Vec3_Copy(s.origin, eye);
        // Traced from eye height rather than the origin, which may lie close to the floor.
        eye[2] += static_cast<float>(ent->eye_height);
        trace_result_t tr = gi.trace(eye, nullptr, nullptr, r.origin, ent, LIGHT_TRACE_MASK);
        if (tr.fraction != 1.0f)
            continue;
        int slot = chosen;
        if (chosen >= MAX_ENTITY_LIGHTS) {
            slot = -1;
            // Takes the first slot weaker than the new light, not the weakest one. With 50, 20 and
            // 90 held, a light of 60 replaces the 50, so the table order can affect the choice.
            for (int j = 0; j < MAX_ENTITY_LIGHTS; j++) {
                float held = s.light_intensity[j] - Vec3_Distance(s.origin, s.light_origin[j]);
                if (held < strength) {
                    slot = j;
                    break;
                }
            }
            if (slot < 0)
                continue;
        }
        s.light_index[slot] = i;
        s.light_intensity[slot] = r.radius;
        Vec3_Copy(r.color, s.light_color[slot]);
        Vec3_Copy(r.origin, s.light_origin[slot]);
        // A light exactly at the entity's origin has no direction, so it gets a zero vector
        // instead of a division by zero.
        if (distance > 0)
            Vec3_Scale(delta, 1.0f / distance, s.light_dir[slot]);
        else
            Vec3_Clear(s.light_dir[slot]);
        s.light_style[slot] = r.style;
        if (showlights && showlights->value)
            NAV_DebugLine(s.origin, r.origin);
        if (chosen < MAX_ENTITY_LIGHTS)
            chosen++;
    }
    if (showlights && showlights->value)
        gi.game_log("num lights %d\n", chosen);
    s.num_lights = chosen;
}

// ---------------------------------------------------------------------------------------
// The light entity family

void Light_ToggleStyle(edict_t* self, edict_t*, edict_t*)
{
    // The same range as in StyleStep, tested again here so that the map's own styles are never
    // overwritten.
    if (self->style < FIXED_STYLES || self->style >= CS_LIGHTSTYLES_COUNT)
        return;
    // The start-off bit doubles as the current state. Flipping it with each use makes the next use
    // do the opposite.
    if (self->spawnflags & LIGHT_START_OFF) {
        SetStyle(self->style, "m");
        self->spawnflags &= ~LIGHT_START_OFF;
    } else {
        SetStyle(self->style, "a");
        self->spawnflags |= LIGHT_START_OFF;
    }
}

void light(edict_t* ent)
{
    StyleStep(ent);
    LightOrFlare(ent);
}

// Always asks for a source, whatever the map's flags say. It skips the threshold, so a key of 50
// is kept and then raised to 128.
void junior(edict_t* ent)
{
    StyleStep(ent);
    ent->spawnflags |= LIGHT_SOURCE;
    if (ent->light == 0)
        ent->light = LIGHT_DEFAULT;
    G_AddLightSource(ent);
}

void light_bulb(edict_t* ent) { Lamp(ent, "models/props/light/tris.md2"); }
void light_chandelier(edict_t* ent) { Lamp(ent, "models/props/chandelier/tris.md2"); }
void light_deco_sconce(edict_t* ent) { Lamp(ent, "models/props/decosconce/tris.md2"); }
void light_pendant(edict_t* ent) { Lamp(ent, "models/props/pendant/tris.md2"); }

// The first bit found decides the model, so 16 wins over 32, 64 and 128. Bit 16 also stops Lamp
// from adding the glow.
void light_sconce(edict_t* ent)
{
    const char* model = "models/props/sconce/light.md2";
    if (ent->spawnflags & 16)
        model = "models/props/sconce/lightb.md2";
    else if (ent->spawnflags & 32)
        model = "models/props/sconce/lightg.md2";
    else if (ent->spawnflags & 64)
        model = "models/props/sconce/lightr.md2";
    else if (ent->spawnflags & 128)
        model = "models/props/sconce/lighty.md2";
    Lamp(ent, model);
}

void light_mine1(edict_t* ent) { MineLight(ent, "models/objects/minelite/light1/tris.md2"); }
void light_mine2(edict_t* ent) { MineLight(ent, "models/objects/minelite/light2/tris.md2"); }

// Callbacks a saved entity may hold.
G_SAVED_FUNCTION(Light_ToggleStyle);
