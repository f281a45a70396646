// Scenery props with more than a model: the flag's three looks, the animated buoy, the bodies with
// a translucent glass or window entity, the pinball machine that plays when used and the
// lighthouse beam that turns with its light spot.
#include <cmath>
#include <cstring>

#include "game/g_save.h"
#include "game/props/pr_local.h"

namespace {

// A run steps through frames 0 to 44. The think that finds frame 44 resets to 0 and ends the run.
constexpr int PINBALL_LAST_FRAME = 44;
constexpr float BEAM_DEFAULT_LENGTH = 40.0f;
constexpr float BEAM_SPOT_DROP = 64.0f;
constexpr float BEAM_TURN = 3.0f;   // degrees a frame
constexpr int EF_SPOT_LIGHT = 0x400000;

struct glass_t {
    const char* classname;
    const char* glass;
    int effects;        // fixed fade level of the glass
    bool kept;          // the body keeps it in handle
};
// Looked up by class name. Only the rows marked true store the glass in the body's handle; the
// pinball think reads it there to keep both entities on the same frame.
const glass_t glasses[] = {
    {"props2_boat", "models/props/boat/glass.mdx", 64, false},
    {"props2_boat_animate", "models/props/boata/window.mdx", 64, true},
    {"props3_decanter", "models/props/decanter/glass.mdx", 100, false},
    {"props3_whiskey_glass", "models/props/whiskeyglass/glass.mdx", 128, false},
    {"props2_pinball_machine", "models/props/pinball/glass.mdx", 128, true},
};

const glass_t* GlassOf(const char* classname)
{
    for (const glass_t& g : glasses)
        if (std::strcmp(g.classname, classname) == 0)
            return &g;
    return nullptr;
}

// Copies origin, angles, solid, skin and surface material from the body as they are now, so the
// body must be spawned and have its final values before this call.
void AddGlass(edict_t* body, const glass_t& g)
{
    edict_t* glass = ED_Alloc();
    Vec3_Copy(body->state.origin, glass->state.origin);
    Vec3_Copy(body->state.angles, glass->state.angles);
    glass->server_flags |= SVFLAG_PROP;
    glass->solid = body->solid;
    glass->movetype = ENTMOVE_STATIC;
    glass->skin = body->skin;
    Prop_ClearParts(glass);
    Prop_AddPart(glass, 0, g.glass);
    glass->state.render_flags2 |= 0x3400;
    glass->state.effects = g.effects;
    glass->surface_material = body->surface_material;
    gi.link_entity(glass);
    if (g.kept)
        body->handle = glass;
}

// Advances table and glass together. The glass is optional, so its pointer is tested before each
// write.
void props2_pinball_machine_think(edict_t* self)
{
    edict_t* glass = self->handle;
    if (self->state.frame >= PINBALL_LAST_FRAME) {
        self->state.frame = 0;
        if (glass)
            glass->state.frame = 0;
        // Returning without a new think time is what stops the machine until it is used again.
        return;
    }
    self->state.frame++;
    if (glass)
        glass->state.frame++;
    self->think_time = level.level_time + FRAMETIME;
}

// Leaves the frame alone: using a machine that is already playing carries on from the current
// frame instead of starting over.
void props2_pinball_machine_use(edict_t* self, edict_t*, edict_t*)
{
    self->think = props2_pinball_machine_think;
    self->think_time = level.level_time + FRAMETIME;
}

// Puts the spot at the beam's far end, then lowers it. With the default length of 40 and a level
// beam along +x, the spot lies 40 units along x and 64 below the beam's origin. The handle must be
// set before the call.
void PlaceSpot(edict_t* beam)
{
    vec3_t forward;
    Vec3_AnglesToAxes(beam->state.angles, forward, nullptr, nullptr);
    Vec3_MA(beam->state.origin, beam->reactdelay, forward, beam->handle->state.origin);
    beam->handle->state.origin[2] -= BEAM_SPOT_DROP;
}

// At 3 degrees a frame, a full turn takes 120 frames. The spot is recomputed from the new angles,
// so the turn has to come first.
void props2_lighthouse_beam_think(edict_t* self)
{
    self->state.angles[1] += BEAM_TURN;
    if (self->handle)
        PlaceSpot(self);
    self->think_time = level.level_time + FRAMETIME;
}

}  // namespace

void props2_flag(edict_t* ent)
{
    if (!Prop_Spawn(ent, *Prop_Row(ent->classname)))
        return;
    // Flag 4 is tested first, so it wins when both 4 and 8 are set.
    const char* model = (ent->spawnflags & 4)   ? "models/props/flag/flag1.md2"
                        : (ent->spawnflags & 8) ? "models/props/flag/flag2.md2"
                                                : "models/props/flag/flag3.md2";
    Prop_SetModel(ent, model);
    gi.link_entity(ent);
}

void props2_buoy_animate(edict_t* ent)
{
    if (!Prop_Spawn(ent, *Prop_Row(ent->classname)))
        return;
    // The animated buoy takes its object bounds from the still one's files.
    Prop_ClearParts(ent);
    Prop_AddPart(ent, 0, "models/props/buoya/buoy.mdx", "models/props/buoy/buoy.mdx");
    Prop_AddPart(ent, 1, "models/props/buoya/light.mdx", "models/props/buoy/light.mdx");
    gi.link_entity(ent);
}

void props2_glassed(edict_t* ent)
{
    if (!Prop_Spawn(ent, *Prop_Row(ent->classname)))
        return;
    // A class name without a row in the table spawns as a plain body with no glass.
    if (const glass_t* g = GlassOf(ent->classname))
        AddGlass(ent, *g);
    gi.link_entity(ent);
}

void props2_pinball_machine(edict_t* ent)
{
    if (!Prop_Spawn(ent, *Prop_Row(ent->classname)))
        return;
    // Here 8 is tested before 4, the reverse of the flag's order.
    const char* table = (ent->spawnflags & 8)   ? "models/props/pin3/pinball_m.mdx"
                        : (ent->spawnflags & 4) ? "models/props/pin2/pinball_m.mdx"
                                                : "models/props/pin1/pinball_m.mdx";
    Prop_ClearParts(ent);
    Prop_AddPart(ent, 0, table);
    Prop_AddPart(ent, 1, "models/props/pinball/ball.mdx");
    // The lookup result is dereferenced untested, so this class name must keep its row in the
    // glass table.
    AddGlass(ent, *GlassOf(ent->classname));
    ent->use = props2_pinball_machine_use;
    gi.link_entity(ent);
}

void props2_lighthouse_beam(edict_t* ent)
{
    if (!Prop_Spawn(ent, *Prop_Row(ent->classname)))
        return;
    ent->state.effects = 160;
    gi.link_entity(ent);
    // A length of zero counts as unset. The default must be in place before PlaceSpot reads it.
    if (!ent->reactdelay)
        ent->reactdelay = BEAM_DEFAULT_LENGTH;
    edict_t* spot = ED_Alloc();
    // PlaceSpot writes through the handle, so it is stored first.
    ent->handle = spot;
    PlaceSpot(ent);
    spot->state.effects |= EF_SPOT_LIGHT;
    spot->state.model_index = gi.model_index("models/weapons/sshell_md2/tris.md2");
    gi.link_entity(spot);
    spot->state.render_flags |= RF_BEAM;
    spot->state.render_flags2 |= RF2_SHADOW;
    ent->think = props2_lighthouse_beam_think;
    ent->think_time = level.level_time + 0.2f;
}

// These three are the functions this code stores in think and use pointers.
G_SAVED_FUNCTION(props2_pinball_machine_think);
G_SAVED_FUNCTION(props2_pinball_machine_use);
G_SAVED_FUNCTION(props2_lighthouse_beam_think);
