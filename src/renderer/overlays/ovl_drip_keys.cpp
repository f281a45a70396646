// The overlay's drip emitters as the file gives them: the drip object of an empty node.
#include <cgltf.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "renderer/overlays/ovl_json.h"
#include "renderer/overlays/r_overlay_map.h"
#include "renderer/r_local.h"

namespace {
// Turns the JSON drip object of a node into one emitter record at the end of ovl.drips. Keys that
// need nothing but a range check go through a table pairing each key with its limits, its wording
// for the error text and the member it fills; the others are handled one by one in the same walk.
// Defaults go in before the walk so that the file overrides them, while gravity and position are
// settled after it. The record is pushed last, so a refused object leaves the list unchanged.
// Where the drops land is not worked out here.
struct drip_number_t {
    const char* key;
    float minimum, maximum;
    const char* meaning;
    float ovldrip_t::*field;
};
// A key that is a plain ranged number needs just a row here: the parser and its error message both
// take the limits from it.
const drip_number_t kNumbers[] = {
    {"rate", 0.01f, 20, "drops per second", &ovldrip_t::rate},
    {"jitter", 0, 1, "0 = a drop every 1/rate seconds, 1 = anywhere in its interval", &ovldrip_t::jitter},
    {"size", 0.05f, 8, "the drop's width in units", &ovldrip_t::size},
    {"alpha", 0, 1, "opacity", &ovldrip_t::alpha},
    {"streak", 0, 64, "the drop's length in units at impact", &ovldrip_t::streak},
    {"splash_speed", 0, 4, "a factor on the splash droplets' speed", &ovldrip_t::splash_speed},
    {"brightness", 0, 16, "with lit: a factor on the light at the landing point (a drop glints)", &ovldrip_t::brightness},
};
}  // namespace

int OVL_Drips(const void* node, const char* name, const char* value)
{
    const cgltf_node* n = static_cast<const cgltf_node*>(node);
    if (*value != '{') return OVL_Fail("node '%s': extras.drovack.drip must be an object", name);
    if (ovl.drips.size() >= static_cast<size_t>(OVL_MAX_DRIPS)) return OVL_Fail("more than %d drip emitters", OVL_MAX_DRIPS);
    ovldrip_t d{};
    std::snprintf(d.name, sizeof d.name, "%s", name);
    d.rate = 1;
    d.jitter = 0.5f;
    d.size = 0.5f;
    d.colour[0] = 0.55f;
    d.colour[1] = d.colour[2] = 0.6f;
    d.alpha = 0.6f;
    d.streak = 4;
    d.splash_speed = 1;
    d.brightness = 4;
    d.splash = 6;
    d.ring = d.lit = true;
    d.surface = -1;
    const char* cursor = value;
    char key[64];
    const char* v = nullptr;
    while (OVL_JsonNextMember(&cursor, key, sizeof key, &v)) {
        bool known = false;
        for (const drip_number_t& k : kNumbers) {
            if (std::strcmp(key, k.key) != 0) continue;
            known = true;
            if (!OVL_JsonNumber(v, &(d.*k.field), k.minimum, k.maximum))
                return OVL_Fail("node '%s': drip.%s must be a number %g..%g (%s)", name, key, static_cast<double>(k.minimum),
                                static_cast<double>(k.maximum), k.meaning);
        }
        // The table has already stored this key's value, and falling through would reach the
        // unknown-key error.
        if (known) continue;
        int flag = 0;
        float number = 0;
        if (!std::strcmp(key, "color")) {
            if (!OVL_JsonNumbers(v, d.colour, 0, 3, 1))
                return OVL_Fail("node '%s': drip.color must be an array of 3 numbers 0..1", name);
        } else if (!std::strcmp(key, "gravity")) {
            if (!OVL_JsonNumber(v, &d.gravity, 1, 10000))
                return OVL_Fail("node '%s': drip.gravity must be a number 1..10000 (units per second squared; absent: "
                                "the world's sv_gravity)",
                                name);
            d.gravity_given = true;
        } else if (!std::strcmp(key, "fall")) {
            if (!OVL_JsonNumber(v, &d.fall, 1, 4096))
                return OVL_Fail("node '%s': drip.fall must be a number 1..%d (units; absent: down to the first surface)",
                                name, 4096);
            d.fall_given = true;
        } else if (!std::strcmp(key, "splash")) {
            // The number is read as a float first so that 6.5 is refused instead of being cut down
            // to 6.
            if (!OVL_JsonNumber(v, &number, 0, 32) || number != std::floor(number))
                return OVL_Fail("node '%s': drip.splash must be an integer 0..32 (droplets per impact)", name);
            d.splash = static_cast<int>(number);
        } else if (!std::strcmp(key, "ring")) {
            if (!Gltf_JsonBool(v, &flag)) return OVL_Fail("node '%s': drip.ring must be true or false", name);
            d.ring = flag != 0;
        } else if (!std::strcmp(key, "lit")) {
            if (!Gltf_JsonBool(v, &flag)) return OVL_Fail("node '%s': drip.lit must be true or false", name);
            d.lit = flag != 0;
        } else {
            return OVL_Fail("node '%s': unknown key extras.drovack.drip.%s", name, key);
        }
    }
    // The cvar is read once, while the map's file is parsed, so a later change of sv_gravity does
    // not reach this emitter. A value outside 1..10000 falls back to 800.
    if (!d.gravity_given) {
        const cvar_t* g = ri.Cvar_FindOrCreate("sv_gravity", "800", 0);
        d.gravity = g && g->value >= 1 && g->value <= 10000 ? g->value : 800;
    }
    float m[16];
    cgltf_node_transform_world(n, m);
    // The translation column turns from glTF's Y-up axes to the map's Z-up ones: (10, 20, 30)
    // becomes (10, -30, 20).
    d.position[0] = m[12];
    d.position[1] = -m[14];
    d.position[2] = m[13];
    // Written as a negated less-than so that a NaN coordinate fails too.
    for (float c : d.position)
        if (!(std::fabs(c) < 65536)) return OVL_Fail("node '%s': drip outside +-65536 units", name);
    // Derived from the emitter's place in the list, so emitters with equal settings still drip out
    // of step, and the same file gives the same pattern at each load.
    d.seed = static_cast<uint32_t>((ovl.drips.size() + 1) * 2654435769u);
    ovl.drips.push_back(d);
    return 1;
}
