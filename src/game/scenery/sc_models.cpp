// Decorative model entities: the general misc_model, smoke and reflection models, the turning
// beacon beam, the turning car and figure, the animated window and dressing figures made of
// character parts, and the ambient sound emitter. They live on small thinks ten times a second.
#include "game/ai/ai_services.h"
#include "game/g_save.h"
#include "game/props/pr_local.h"
#include "game/scenery/sc_local.h"

namespace {

constexpr const char* CAR_MODEL = "models/vehicles/cars/viper/tris.md2";
// The beam ends at walls, living monsters and corpses.
constexpr int MASK_BEAM = CONTENTS_SOLID | CONTENTS_MONSTER | CONTENTS_DEADMONSTER;
constexpr float BEAM_REACH = 2048.0f;
constexpr int MASK_CAR_SPOT = MASK_PLAYERSOLID;
// At 16 units a rise this reaches 1024 units above the map spot.
constexpr int CAR_MAX_RISES = 64;          // a car buried deeper than this stays where it is

// Render bits these entities set by their spawnflags and classes.
constexpr unsigned RF_MODEL_FLAG_8 = 0x8, RF_MODEL_FLAG_200 = 0x200, RF_REFLECTION = 0x2000;
constexpr unsigned RF_SMOKE_SPRITE = 0x8000 | 0x20;
constexpr unsigned RF2_ANIMATED = 0x4, RF2_BEAM = 0x4000;
constexpr int EFX_MODEL_BIT = 0x1, EFX_SMOKE = 0x2000;
constexpr int MATERIAL_SHOT_PERMEABLE = 0x1000;

void Think(edict_t* ent, ent_think_fn fn, float delay)
{
    ent->think = fn;
    ent->think_time = level.level_time + delay;
}

// The frame steps through 0..last and starts again.
void LoopFrame(edict_t* ent, int last)
{
    // The test is >= so that a frame already beyond last also returns to 0. With last 6 the loop
    // shows seven frames in 0.7 s.
    ent->state.frame = ent->state.frame >= last ? 0 : ent->state.frame + 1;
    ent->think_time = level.level_time + FRAMETIME;
}

// Next multiple of 8, with exact multiples kept: 17 gives 24 and 16 stays 16.
int RoundUp8(int v) { return (v + 7) & ~7; }

// Counts up without wrapping, unlike LoopFrame.
void misc_model_animate(edict_t* self)
{
    self->state.frame++;
    self->think_time = level.level_time + FRAMETIME;
}

void sfx_beacon_think(edict_t* self)
{
    // The turn in one think grows with the level's time: 1 degree at 10 s, 10 degrees at 100 s.
    self->state.angles[1] = Angle_Quantize16(self->state.angles[1] + level.level_time * 0.1f);
    vec3_t right, up, end;
    Vec3_AnglesToAxes(self->state.angles, self->move_dir, right, up);
    Vec3_MA(self->state.origin, BEAM_REACH, self->move_dir, end);
    // The null bounds make this a line trace, and passing self keeps the beam from hitting its own
    // entity. For a beam, old_origin is the far end, so the beam is drawn up to the first thing it
    // meets or to its full reach.
    trace_result_t tr = gi.trace(self->state.origin, nullptr, nullptr, end, self, MASK_BEAM);
    Vec3_Copy(tr.endpos, self->state.old_origin);
    self->think_time = level.level_time + FRAMETIME;
}

void viewthing_think(edict_t* self) { LoopFrame(self, 6); }

void misc_amb4_think(edict_t* self)
{
    // Attenuation 0 is the engine's value for a sound that does not fade with distance. The think
    // starts it again every 2.7 s.
    gi.entity_sound(self, 2, gi.sound_index("world/amb4.wav"), 1, 0, 0);
    self->think_time = level.level_time + 2.7f;
}

// Keeps the yaw at 360 or below: 356 plus 8 becomes 4. A single subtraction is enough for a turn
// of up to 360 degrees.
void TurnYaw(edict_t* ent, float degrees)
{
    ent->state.angles[1] += degrees;
    if (ent->state.angles[1] > 360)
        ent->state.angles[1] -= 360;
}

void misc_car_think(edict_t* self)
{
    // Ten thinks a second make 80 degrees, so a full turn takes 4.5 s.
    TurnYaw(self, 8);
    self->think_time = level.level_time + FRAMETIME;
}

void elps_think(edict_t* self)
{
    // Refilled at each think, so damage does not add up from one tenth of a second to the next.
    self->health = 1000;
    self->state.angles[1] += 3;
    self->think_time = level.level_time + FRAMETIME;
}

// The idle loop runs from frame 0 to 211, about 21 s; the death has 15 frames, 322 to 336.
constexpr int PUNK_LAST_IDLE = 211, PUNK_FIRST_DEATH = 322, PUNK_LAST_DEATH = 336;

void cast_punk_window_think(edict_t* self) { LoopFrame(self, PUNK_LAST_IDLE); }

// On the last frame no new think time is set, so the figure stops thinking and rests in its final
// pose.
void cast_punk_window_dying(edict_t* self)
{
    if (self->state.frame < PUNK_LAST_DEATH) {
        self->state.frame++;
        self->think_time = level.level_time + FRAMETIME;
    }
}

// Use plays the sound and leaves the animation as it is.
void cast_punk_window_use(edict_t* self, edict_t*, edict_t*)
{
    gi.entity_sound(self, 2, gi.sound_index("actors/specific/spec3.wav"), 1, 0, 0);
}

void cast_punk_window_die(edict_t* self, edict_t*, edict_t* attacker, int, float*, int, int)
{
    // Clears what the spawn function set to 1, so that the falling figure is no longer a target
    // for damage.
    self->damage_mode = 0;
    self->activator = attacker;
    self->state.frame = PUNK_FIRST_DEATH;
    // Replaces the idle think; if that kept running, LoopFrame would see 322 beyond its limit and
    // go back to frame 0.
    Think(self, cast_punk_window_dying, FRAMETIME);
}

// The frame is logged after the step, so the line shows the one now on display.
void PrintFrameAndLoop(edict_t* self, int last)
{
    LoopFrame(self, last);
    gi.game_log("frame: %d\n", self->state.frame);
}

void misc_olvar_bitch_think(edict_t* self) { PrintFrameAndLoop(self, 760); }
void misc_paskelA_think(edict_t* self) { PrintFrameAndLoop(self, 54); }

// Loops that only a restored saved game installs.
void misc_frame_loop_19(edict_t* self) { LoopFrame(self, 19); }
void misc_frame_loop_390(edict_t* self) { LoopFrame(self, 390); }

// Builds a still figure from exactly three parts in slots 0 to 2; the array reference makes the
// compiler reject other sizes. With base_skin the map's skin key goes to each part. A caller that
// wants motion adds its own think afterwards.
void Figure(edict_t* ent, const char* const (&parts)[3], bool base_skin)
{
    Prop_ClearParts(ent);
    for (int i = 0; i < 3; i++) {
        Prop_AddPart(ent, i, parts[i]);
        if (base_skin)
            ent->state.parts[i].base_skin = ent->skin;
    }
    ent->state.render_flags2 |= RF_DIRECTIONAL_LIT;
    ent->movetype = ENTMOVE_STATIC;
    gi.link_entity(ent);
}

}  // namespace

void misc_model(edict_t* ent)
{
    if ((deathmatch->value != 0 && !G_ModernEntities()) || !ent->model || !*ent->model) {
        ED_Release(ent);
        return;
    }
    gi.set_model(ent, ent->model);
    ent->state.skin = static_cast<unsigned>(ent->skin);
    Vec3_Set(ent->mins, -16, -16, -16);
    Vec3_Set(ent->maxs, 16, 16, 16);
    // A model with health can be broken; without it, damage_mode and die are not touched.
    if (ent->health) {
        ent->health_max = ent->health;
        ent->damage_mode = 1;
        ent->die = props_break_die;   // bursts into metal pieces
    }
    // The map's height and distance replace the default box, rounded up to 8: height 50 gives a
    // top of 56, and distance 20 gives sides at -24 and 24. Distance leaves the vertical bounds
    // alone, so both keys can be combined.
    if (st.height)
        ent->maxs[2] = static_cast<float>(RoundUp8(st.height));
    if (st.distance) {
        float d = static_cast<float>(RoundUp8(st.distance));
        Vec3_Set(ent->mins, -d, -d, ent->mins[2]);
        Vec3_Set(ent->maxs, d, d, ent->maxs[2]);
    }
    int f = ent->spawnflags;
    // The default; spawnflag 8 below makes the model solid.
    ent->solid = ENTSOLID_NONE;
    if (f & 1) {
        ent->state.render_flags2 |= RF2_ANIMATED;
        Think(ent, misc_model_animate, FRAMETIME);
    }
    if (f & 2)
        ent->state.render_flags2 |= RF_DIRECTIONAL_LIT;
    if (f & 4)
        ent->state.render_flags |= RF_MODEL_FLAG_8;
    // This assigns surface_material outright, so it must come before spawnflag 16, which adds a
    // bit to it. In the other order the bit would be lost.
    if (f & 8) {
        ent->server_flags |= SVFLAG_PROP;
        ent->movetype = ENTMOVE_STATIC;
        ent->solid = ENTSOLID_BOX;
        ent->surface_material = MATERIAL_METAL_HEAVY;
    }
    if (f & 16) {
        ent->surface_material |= MATERIAL_SHOT_PERMEABLE;
        ent->state.render_flags2 |= RF2_SHOT_PERMEABLE;
    }
    if (f & 32)
        ent->state.render_flags |= RF_MODEL_FLAG_200;
    if (f & 64)
        ent->state.render_flags2 |= RF2_SHADOW;
    if (f & 128)
        ent->state.effects |= EFX_MODEL_BIT;
    // Linked last, so that the engine sees the final bounds and solidity.
    gi.link_entity(ent);
}

void misc_smoke(edict_t* ent)
{
    ent->state.model_index = gi.model_index("sprites/s_smoke4.sp2");
    ent->state.effects |= EFX_SMOKE;
    ent->state.render_flags |= RF_SMOKE_SPRITE;
    // The map's spawnflags go straight in as render bits, not as numbered options.
    ent->state.render_flags2 |= static_cast<unsigned>(ent->spawnflags);
    ent->movetype = ENTMOVE_STATIC;
    gi.link_entity(ent);
}

void refl(edict_t* ent)
{
    ent->state.model_index = gi.model_index(CAR_MODEL);
    ent->state.render_flags |= RF_REFLECTION;
    ent->movetype = ENTMOVE_STATIC;
    gi.link_entity(ent);
}

void sfx_beacon(edict_t* ent)
{
    ent->state.render_flags |= RF_BEAM;
    ent->state.render_flags2 |= RF2_BEAM;
    ent->state.effects |= EFX_MODEL_BIT;
    ent->movetype = ENTMOVE_STATIC;
    ent->solid = ENTSOLID_NONE;
    // No model is drawn for a beam, but the engine does not send an entity without a model index,
    // so it must not be 0.
    ent->state.model_index = 1;
    ent->state.frame = 64;   // the beam's width
    ent->state.skin = 0xf2f2f0f0u;
    gi.link_entity(ent);
    Think(ent, sfx_beacon_think, FRAMETIME);
}

void viewthing(edict_t* ent)
{
    gi.game_log("viewthing spawned\n");
    ent->movetype = ENTMOVE_STATIC;
    ent->solid = ENTSOLID_BOX;
    Vec3_Set(ent->mins, -16, -16, -24);
    Vec3_Set(ent->maxs, 16, 16, 32);
    // Assigned, not added, so earlier render bits are dropped.
    ent->state.render_flags = 0x40;
    ent->state.model_index = gi.model_index("models/objects/banner/tris.md2");
    gi.link_entity(ent);
    Think(ent, viewthing_think, 0.5f);
}

void misc_amb4(edict_t* ent)
{
    // Registered at spawn, so the sound is ready before the first think plays it.
    gi.sound_index("world/amb4.wav");
    Think(ent, misc_amb4_think, 1.0f);
    gi.link_entity(ent);
}

void misc_car(edict_t* ent)
{
    ent->movetype = ENTMOVE_STEPPER;
    ent->solid = ENTSOLID_BOX;
    Vec3_Set(ent->mins, -16, -16, -24);
    Vec3_Set(ent->maxs, 16, 16, 32);
    // Lifts the car 16 units at a time until its box is free. The bounds must be set before this
    // test. If all rises are used up, the car is left at the height it has reached.
    for (int i = 0; i < CAR_MAX_RISES && !AI_SpotIsClear(ent->state.origin, ent->mins, ent->maxs, ent, MASK_CAR_SPOT);
         i++) {
        ent->state.origin[2] += 16;
        gi.link_entity(ent);
    }
    ent->state.model_index = gi.model_index(CAR_MODEL);
    ent->state.render_flags |= RF_REFLECTION;
    gi.link_entity(ent);
    Think(ent, misc_car_think, FRAMETIME);
}

void elps(edict_t* ent)
{
    Prop_ClearParts(ent);
    const char* const parts[] = {"models/actors/elps_seg/up.mdx", "models/actors/elps_seg/rt.mdx",
                                 "models/actors/elps_seg/fwd.mdx", "models/actors/elps_seg/diag.mdx"};
    // Four parts instead of the three that Figure takes, hence the separate setup.
    for (int i = 0; i < 4; i++)
        Prop_AddPart(ent, i, parts[i]);
    ent->movetype = ENTMOVE_STEPPER;
    ent->solid = ENTSOLID_BOX;
    Vec3_Set(ent->mins, -64, -64, -64);
    Vec3_Set(ent->maxs, 64, 64, 64);
    gi.link_entity(ent);
    ent->damage_mode = 1;
    ent->health = 1000;
    Think(ent, elps_think, FRAMETIME);
}

void cast_punk_window(edict_t* ent)
{
    ent->state.model_index = gi.model_index("models/actors/paskelC/tris.md2");
    ent->movetype = ENTMOVE_STEPPER;
    ent->solid = ENTSOLID_BOX;
    Vec3_Set(ent->mins, -16, -16, 0);
    Vec3_Set(ent->maxs, 16, 16, 40);
    gi.link_entity(ent);
    ent->damage_mode = 1;
    // A single point of damage is enough to start the death animation.
    ent->health = 1;
    gi.sound_index("actors/specific/spec3.wav");
    ent->use = cast_punk_window_use;
    ent->die = cast_punk_window_die;
    Think(ent, cast_punk_window_think, FRAMETIME);
}

void misc_olvar_bitch(edict_t* ent)
{
    const char* const parts[3] = {"models/actors/bitch/head.mdx", "models/actors/bitch/legs.mdx",
                                  "models/actors/bitch/body.mdx"};
    // Here the map's skin key applies to all three parts; the other figures keep their parts' own
    // skins.
    Figure(ent, parts, true);
    Think(ent, misc_olvar_bitch_think, FRAMETIME);
}

void misc_jeppo_paskel_mdx_pcx(edict_t* ent)
{
    const char* const parts[3] = {"models/actors/thug/head.mdx", "models/actors/thug/legs.mdx",
                                  "models/actors/thug/body.mdx"};
    // No think is set, so the figure holds the frame it was given.
    Figure(ent, parts, false);
}

void misc_jeppo_paskel_mdx_tga(edict_t* ent)
{
    const char* const parts[3] = {"models/actors/paskel_tga/head.mdx", "models/actors/paskel_tga/lower_body.mdx",
                                  "models/actors/paskel_tga/upper_body.mdx"};
    Figure(ent, parts, false);
}

void misc_paskelA(edict_t* ent)
{
    const char* const parts[3] = {"models/actors/paskel_mdx/head.mdx", "models/actors/paskel_mdx/lower_body.mdx",
                                  "models/actors/paskel_mdx/upper_body.mdx"};
    Figure(ent, parts, false);
    Think(ent, misc_paskelA_think, FRAMETIME);
}

// Callbacks a saved entity may hold.
G_SAVED_FUNCTION(misc_model_animate);
G_SAVED_FUNCTION(sfx_beacon_think);
G_SAVED_FUNCTION(viewthing_think);
G_SAVED_FUNCTION(misc_amb4_think);
G_SAVED_FUNCTION(misc_car_think);
G_SAVED_FUNCTION(elps_think);
G_SAVED_FUNCTION(cast_punk_window_think);
G_SAVED_FUNCTION(cast_punk_window_dying);
G_SAVED_FUNCTION(cast_punk_window_use);
G_SAVED_FUNCTION(cast_punk_window_die);
G_SAVED_FUNCTION(misc_olvar_bitch_think);
G_SAVED_FUNCTION(misc_paskelA_think);
// These two lines are the only references to the loops, which sit in an unnamed namespace; without
// them nothing could reach either function.
G_SAVED_FUNCTION(misc_frame_loop_19);
G_SAVED_FUNCTION(misc_frame_loop_390);
