// The model-part hit test: one box entity per visible object of a struck entity's model parts,
// placed like the entity for a single trace, so that a shot names the part and the object it
// struck and the damage can go by body region. The same boxes, unlinked, tell the burning
// effects where a character's parts are.
#include "game/combat/c_services.h"
#include "game/player/p_services.h"

namespace {

constexpr int HELD_WEAPON_PART = 3;   // the weapon in hand is never struck
constexpr float SCALED_HEIGHT_DROP = 24.0f;

edict_t* hit_boxes[MDX_HIT_BOXES];
int placed_boxes;   // boxes placed by the last test

}  // namespace

void MDX_CreateHitBoxes()
{
    for (edict_t*& box : hit_boxes) {
        box = ED_Alloc();
        box->classname = const_cast<char*>("mdx_bbox");
        box->state.model_index = 0;
        box->damage_mode = 0;
        box->solid = ENTSOLID_BOX;
        box->flags |= ENTFLAG_MDX_BBOX;
    }
    placed_boxes = 0;
}

int MDX_PlacedBoxes() { return placed_boxes; }

edict_t* MDX_HitBox(int i) { return i >= 0 && i < placed_boxes ? hit_boxes[i] : nullptr; }

bool MDX_ObjectBox(const edict_t* ent, int part, int object, vec3_t mins, vec3_t maxs)
{
    if (part < 0 || part >= MAX_MODEL_PARTS || object < 0 || object > 7)
        return false;
    int id = ent->state.parts[part].object_bounds[object];
    if (id < 1 || id > *G_ObjectBoundsCount())
        return false;
    // Only the first frame's box is read: the storage does not say how many frames a model has,
    // so a later frame could lie past the object's boxes.
    const float* box = static_cast<const float*>(G_ObjectBoundsStorage()[id - 1]);
    if (!box)
        return false;
    Vec3_Copy(box, mins);
    Vec3_Copy(box + 3, maxs);
    return true;
}

namespace {

// One box for every visible object of the entity's parts, placed as the entity stands; linked
// for a trace when asked.
void PlaceBoxes(edict_t* ent, bool link)
{
    placed_boxes = 0;
    vec3_t forward, right, up, base;
    Vec3_AnglesToAxes(ent->state.angles, forward, right, up);
    Vec3_Copy(ent->state.origin, base);
    float scale = ent->scale;
    bool scaled = scale != 1.0f && scale != 0.0f;
    if (scaled) {
        Vec3_Scale(forward, scale, forward);
        Vec3_Scale(right, scale, right);
        Vec3_Scale(up, scale, up);
        base[2] -= (1.0f - scale) * SCALED_HEIGHT_DROP;
    }
    int parts = ent->state.part_count < MAX_MODEL_PARTS ? ent->state.part_count : MAX_MODEL_PARTS;
    for (int i = 0; i < parts; i++) {
        const mdxpart_t& part = ent->state.parts[i];
        if (i == HELD_WEAPON_PART || part.model_index == 0)
            continue;
        for (int j = 0; j < 8 && part.object_bounds[j] != 0; j++) {
            vec3_t mins, maxs;
            if ((part.hidden_objects & (1 << j)) || !MDX_ObjectBox(ent, i, j, mins, maxs))
                continue;
            if (placed_boxes >= MDX_HIT_BOXES || !hit_boxes[placed_boxes])
                gi.game_error("MDX_HitCheck: too many bbox parts: %d\n", placed_boxes);
            edict_t* box = hit_boxes[placed_boxes];
            if (scaled) {
                Vec3_Scale(mins, scale, mins);
                Vec3_Scale(maxs, scale, maxs);
            }
            Vec3_Copy(ent->state.angles, box->state.angles);
            vec3_t origin;
            Vec3_MA(base, (mins[0] + maxs[0]) / 2, forward, origin);
            Vec3_MA(origin, -(mins[1] + maxs[1]) / 2, right, origin);
            Vec3_MA(origin, (mins[2] + maxs[2]) / 2, up, origin);
            Vec3_Copy(origin, box->state.origin);
            for (int k = 0; k < 3; k++) {
                float c1 = forward[k] * mins[0] - right[k] * mins[1] + up[k] * mins[2];
                float c2 = forward[k] * maxs[0] - right[k] * maxs[1] + up[k] * maxs[2];
                float lo = c1 < c2 ? c1 : c2, hi = c1 < c2 ? c2 : c1, mid = (lo + hi) / 2;
                box->mins[k] = lo - mid;
                box->maxs[k] = hi - mid;
            }
            box->count = i;
            box->dmg = j;
            if (link) {
                box->solid = ENTSOLID_BOX;
                gi.link_entity(box);
            }
            placed_boxes++;
        }
    }
}

}  // namespace

trace_result_t MDX_HitCheck(edict_t* ent, const vec3_t start, const vec3_t end, int damage)
{
    trace_result_t limbs;
    if (G_RagdollHitRecord(ent, start, end, &limbs))
        return limbs;   // a ragdoll body is hit where its limbs lie
    PlaceBoxes(ent, damage > 0);
    if (damage <= 0)
        return trace_result_t{};
    trace_result_t tr = G_ShotTrace(start, nullptr, nullptr, end, ent, MASK_SHOT);
    // A part box may reach out of the entity's own box (a dog turned a little, a hat above the
    // head), so the shot may enter the entity's box already inside it: the trace then leaves it
    // without a fraction, and that box is the one struck, where the shot began.
    if (tr.startsolid && tr.ent && (tr.ent->flags & ENTFLAG_MDX_BBOX)) {
        tr.fraction = 0.0f;
        Vec3_Copy(start, tr.endpos);
    }
    for (int i = 0; i < placed_boxes; i++) {
        if (hit_boxes[i]->solid != ENTSOLID_NONE) {
            gi.unlink_entity(hit_boxes[i]);
            hit_boxes[i]->solid = ENTSOLID_NONE;
        }
    }
    return tr;
}

int MDX_PartBoxes(edict_t* ent, part_box_t* boxes, int capacity)
{
    // The model's own boxes, also for a ragdoll body: the flames need places, not a hit.
    PlaceBoxes(ent, false);
    int count = placed_boxes < capacity ? placed_boxes : capacity;
    for (int i = 0; i < count; i++) {
        const edict_t* box = hit_boxes[i];
        Vec3_Copy(box->state.origin, boxes[i].base);
        Vec3_Copy(box->mins, boxes[i].mins);
        Vec3_Copy(box->maxs, boxes[i].maxs);
    }
    return count;
}
