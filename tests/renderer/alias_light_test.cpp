// The lighting blocks an alias draw hands the model programs, made from hand-filled draw
// states: the pbr lights of each shading mode, the highlight's light and its cut, and the
// model's own lighting block with the dynamic lights lit per vertex.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "renderer/r_cvars.h"
#include "renderer/r_frame.h"
#include "renderer/image/r_image_table.h"
#include "renderer/mesh/r_mesh.h"
#include "renderer/props/r_props_model.h"
#include "tests/renderer/gl_context.h"

namespace {

using light_v3 = std::array<float, 3>;
// One over the square root of two, so {0, -kLean, kLean} is a unit vector halfway between the
// entity's right (-y) and up (+z).
constexpr float kLean = 0.70710677f;

// The sRGB transfer curve from encoded to linear: a straight segment up to 0.04045, a 2.4 power
// above it. An encoded 0.05 becomes about 0.0039. Expected values have to be added and clamped
// before or after this step exactly as each case says, because the curve is not linear.
float Decode(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }
light_v3 Decode3(light_v3 c) { return {Decode(c[0]), Decode(c[1]), Decode(c[2])}; }
light_v3 Minus(light_v3 a, light_v3 b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

// Compares three floats with an absolute tolerance of 1e-5. A fourth component needs its own
// check, and so do values as small as the tolerance, which would pass here against zero. The case
// name and field go into the message because a failure is reported at the line in this helper, not
// at the caller's.
void ExpectVec(const float* got, light_v3 want, const char* what, const char* field)
{
    for (int k = 0; k < 3; k++) EXPECT_NEAR(got[k], want[k], 1e-5) << what << ": " << field << " " << k;
}

// A model with its own properties and one material, an entity at (10, 20, 30) turned to yaw 90
// (forward +y, left -x), and the view 100 units along world y from it: (100, 0, 0) in the
// entity's frame.
class AliasLight : public ::testing::Test {
protected:
    // Builds the model as a chain of pointers into the fixture, model to props to material, so the
    // pointers hold for as long as the test runs. The view origin and the multitexture flag are
    // globals shared with other tests, so their old values are saved before being overwritten.
    void SetUp() override
    {
        ForgetCvars();
        BindObjects(host);
        saved_multitexture = r_images.multitexture;
        r_images.multitexture = false;   // no images to look up without a started renderer
        // Fills the properties with defaults first; tests then change single fields and name them
        // in `differs`, since a changed value without its bit is expected to be ignored in some
        // modes.
        RM_PropsModelDefaults(&props.props);
        material.reflection_strength = 1;
        props.materials = &material;
        props.material_count = 1;
        model.props = &props;
        entity.angles[1] = 90;
        Vec3_Set(entity.origin, 10, 20, 30);
        // Vec3_Copy takes the source first, so this saves the view's origin, and the same call in
        // TearDown with its arguments swapped puts it back.
        Vec3_Copy(rv.origin, saved_view);
        Vec3_Set(rv.origin, 10, 120, 30);
    }
    // Undoes the changes to global state. The dynamic light list must be dropped because the tests
    // point it at vectors local to their own bodies, which are already destroyed by now.
    void TearDown() override
    {
        Vec3_Copy(saved_view, rv.origin);
        r_images.multitexture = saved_multitexture;
        rv.view.dlights = nullptr;
        rv.view.num_dlights = 0;
        ForgetCvars();
    }
    // The renderer's cvar pointers of an earlier host are gone with it; these tests make their own.
    static void ForgetCvars()
    {
// The cvar lists are macros that apply their argument to each entry. This one uses the name alone
// and drops the value and the flags, so each entry expands to an assignment of nullptr to that
// global pointer.
#define FORGET_RENDERER_CVAR(name, value, flags) name = nullptr;
        R_CVARS_FIRST(FORGET_RENDERER_CVAR)
        R_CVARS_TABLE(FORGET_RENDERER_CVAR)
#undef FORGET_RENDERER_CVAR
    }
    // The renderer's cvar pointer, made with this value (the renderer is not started here).
    cvar_t* Cvar(const char* name, const char* value)
    {
        // The value goes to the host before the lookup, and the pointer returned has to be stored
        // in the renderer's global by the caller, since SetUp left those globals null.
        host.SetCvar(name, value);
        return ri.Cvar_FindOrCreate(name, value, 0);
    }
    // A state whose lighting blocks hold leftovers that the block being made must clear.
    alias_draw_state_t Stale()
    {
        // The state starts zeroed and then gets 7 in the blocks under test. No expected component
        // is 7, so a slot the code forgets to clear or write shows up as a failure. Fields not
        // filled here, such as light_colour, stay zero unless a test sets them.
        alias_draw_state_t s{};
        s.model = &model;
        for (int i = 0; i < ALIAS_LIGHTS; i++)
            for (int c = 0; c < 3; c++) s.pbr_light_dir[i][c] = s.pbr_radiance[i][c] = 7;
        for (int c = 0; c < 3; c++) s.pbr_peak[c] = s.pbr_ambient[c] = s.pbr_key_dir[c] = 7;
        // All four components are filled, since the fourth carries data too: the intensity in
        // dl_pos and the response factor in dl_col.
        for (int i = 0; i < ALIAS_SHADER_DLIGHTS; i++)
            for (int c = 0; c < 4; c++) s.dl_pos[i][c] = s.dl_col[i][c] = 7;
        return s;
    }

    RefHost host;
    props_model_t props;
    propsmaterial_t material{};
    aliasmodel_t model{};
    render_entity_t entity{};
    vec3_t saved_view;
    bool saved_multitexture = false;
};

// Runs RM_PbrLights over the shading modes and checks how ambient and light are split. In the
// normal conversion a light is added to the ambient while still encoded, clamped to 1, decoded,
// and the decoded ambient is taken off again; in the alternative one the light is decoded by
// itself.
TEST_F(AliasLight, PbrLightsFollowTheShadingMode)
{
    const light_v3 none = {0, 0, 0}, key = {0, -kLean, kLean}, along_x = {1, 0, 0};
    // `base` is the ambient expected when the model flags none of its own, 0.05 per channel. `own`
    // is the model's tint times its ambient: (1, 0.5, 1) * 0.2 = (0.2, 0.1, 0.2).
    const light_v3 base = Decode3({0.05f, 0.05f, 0.05f}), own = Decode3({0.2f, 0.1f, 0.2f});
    // Two rows worked through. With the model's ambient, red is 0.9 + 0.2 = 1.1, clamped to 1
    // before decoding. For the key light, shade (0.3, 0.6, 0.1) is doubled and clamped to the peak
    // (0.6, 1, 0.2); half of that peak, (0.3, 0.5, 0.1), is the level set aside, and the radiance
    // is the decoded peak minus the decoded half.
    struct Case {
        const char* what;
        int shading;
        bool flat, alt, own_ambient;
        light_v3 shade, light0;   // light 0 comes along +x
        float lmode[2];
        light_v3 peak, ambient, aside, radiance0, dir0, key;
    } const cases[] = {
        {"light set over the usual ambient", 2, false, false, false, {1, 1, 1}, {0.5f, 0.25f, 0}, {0, 0},
         none, base, base, Minus(Decode3({0.55f, 0.3f, 0.05f}), base), along_x, none},
        {"light set over the model's ambient", 2, false, false, true, {1, 1, 1}, {0.9f, 0.25f, 0}, {0, 0},
         none, own, own, Minus(Decode3({1, 0.35f, 0.2f}), own), along_x, none},
        {"light set converted alone", 2, false, true, false, {1, 1, 1}, {0.5f, 0.25f, 0}, {0, 1},
         none, base, base, Decode3({0.5f, 0.25f, 0}), along_x, none},
        {"flat light", 1, true, false, false, {0.5f, 1.5f, 0.2f}, {0, 0, 0}, {0, 0},
         none, Decode3({0.5f, 1, 0.2f}), Decode3({0.5f, 1, 0.2f}), none, none, none},
        {"key light of the shade colour", 0, false, false, false, {0.3f, 0.6f, 0.1f}, {0, 0, 0}, {1, 0},
         {0.6f, 1, 0.2f}, none, Decode3({0.3f, 0.5f, 0.1f}), Minus(Decode3({0.6f, 1, 0.2f}), Decode3({0.3f, 0.5f, 0.1f})), key, key},
        {"key light converted alone", 3, false, true, false, {0.3f, 0.6f, 1.4f}, {0, 0, 0}, {0, 1},
         {0.6f, 1, 1}, Decode3({0.3f, 0.6f, 1}), Decode3({0.3f, 0.6f, 1}), Decode3({0.3f, 0.6f, 1}), key, key},
    };
    for (const Case& c : cases) {
        host.SetCvar("r_pbrlightalt", c.alt ? "1" : "0");
        props.props.lighting = c.flat ? 2 : 0;
        // The tint and ambient below are set for each case, but count only when these bits are on.
        // The rows without them expect the usual 0.05, which shows that the bits decide and not
        // the values.
        props.props.differs = c.own_ambient ? PD_RGB | PD_AMBIENT : 0;
        Vec3_Set(props.props.rgb, 1, 0.5f, 1);
        props.props.ambient = 0.2f;
        alias_draw_state_t s = Stale();
        s.shading = c.shading;
        for (int k = 0; k < 3; k++) s.shade[k] = c.shade[k];
        // Light 0 gets its direction in the flat and key light cases as well. Those expect no
        // direction or the key direction, so the light set must not leak into the other modes.
        Vec3_Set(s.light_dir[0], 1, 0, 0);
        for (int k = 0; k < 3; k++) s.light_colour[0][k] = c.light0[k];
        RM_PbrLights(&model, &entity, false, &s);
        EXPECT_EQ(s.pbr_lmode[0], c.lmode[0]) << c.what;
        EXPECT_EQ(s.pbr_lmode[1], c.lmode[1]) << c.what;
        ExpectVec(s.pbr_peak, c.peak, c.what, "peak");
        ExpectVec(s.pbr_ambient, c.ambient, c.what, "ambient");
        ExpectVec(s.pbr_aside, c.aside, c.what, "ambient level");
        ExpectVec(s.pbr_radiance[0], c.radiance0, c.what, "light 0");
        ExpectVec(s.pbr_light_dir[0], c.dir0, c.what, "light 0 direction");
        ExpectVec(s.pbr_key_dir, c.key, c.what, "key direction");
        // Light 1 has no colour in any case, so its slot must go from the leftover 7 to zero. The
        // last direction is checked as well, to show that the clearing reaches the end of the
        // array.
        ExpectVec(s.pbr_radiance[1], none, c.what, "light 1");
        ExpectVec(s.pbr_light_dir[ALIAS_LIGHTS - 1], none, c.what, "last light direction");
        // The model's forward (+x) turns to the world's +y: the first column of the rotation.
        ExpectVec(light_v3{s.axis[0][0], s.axis[1][0], s.axis[2][0]}.data(), {0, 1, 0}, c.what, "forward in the world");
        // The view is at (10, 120, 30) and the entity at (10, 20, 30), so the offset is (0, 100,
        // 0) in the world. With forward along +y that is 100 along the entity's own x.
        ExpectVec(s.spec_eye, {100, 0, 0}, c.what, "eye");
    }
}

// RM_SpecularBlock reduces the draw's lights to one: the directions are summed by weight of
// brightness and normalised, and the colours are added up. It returns false when the sum is too
// short to give a direction.
TEST_F(AliasLight, HighlightTakesTheLightOfTheDrawUnlessItHasNoDirection)
{
    // Length of the weighted sum of a red light along x and a green one along y, using the luma
    // weights 0.299 and 0.587. It is about 0.659, so the direction is roughly (0.454, 0.891, 0),
    // nearer to the green light.
    const float r = std::sqrt(0.299f * 0.299f + 0.587f * 0.587f);
    struct Light {
        light_v3 dir, colour;
    };
    // The two faint rows bracket the cut. Pure red at 3e-6 has a weighted brightness of about
    // 9.0e-7 and is dropped; at 4e-6 it has about 1.2e-6 and is kept. Opposite lights of equal
    // brightness cancel to zero and are dropped however bright they are.
    struct Case {
        const char* what;
        int shading;
        std::vector<Light> lights;
        bool kept;
        light_v3 dir, colour;
    } const cases[] = {
        {"light set leans toward the brighter light", 2, {{{1, 0, 0}, {1, 0, 0}}, {{0, 1, 0}, {0, 1, 0}}}, true,
         {0.299f / r, 0.587f / r, 0}, {1, 1, 0}},
        {"table light with the shade colour", 0, {}, true, {0, -kLean, kLean}, {0.2f, 0.4f, 0.3f}},
        {"opposite lights of one brightness", 2, {{{1, 0, 0}, {0.5f, 0.5f, 0.5f}}, {{-1, 0, 0}, {0.5f, 0.5f, 0.5f}}}, false, {}, {}},
        {"an empty light set", 2, {}, false, {}, {}},
        {"a light too faint to give a direction", 2, {{{1, 0, 0}, {3e-6f, 0, 0}}}, false, {}, {}},
        {"a faint light just above the cut", 2, {{{1, 0, 0}, {4e-6f, 0, 0}}}, true, {1, 0, 0}, {4e-6f, 0, 0}},
    };
    for (const Case& c : cases) {
        alias_draw_state_t s = Stale();
        s.shading = c.shading;
        // The table light and the shade colour are set in the light set cases too, where they must
        // have no effect: an empty set gives no highlight instead of falling back to them.
        Vec3_Set(s.table_light, 0, -kLean, kLean);
        Vec3_Set(s.shade, 0.2f, 0.4f, 0.3f);
        for (size_t i = 0; i < c.lights.size(); i++)
            for (int k = 0; k < 3; k++) {
                s.light_dir[i][k] = c.lights[i].dir[k];
                s.light_colour[i][k] = c.lights[i].colour[k];
            }
        // A marker that shows a rejected draw leaves the direction as it was.
        Vec3_Set(s.spec_dir, 7, 7, 7);
        EXPECT_EQ(RM_SpecularBlock(&entity, &s), c.kept) << c.what;
        if (!c.kept) {
            ExpectVec(s.spec_dir, {7, 7, 7}, c.what, "direction left");
            continue;
        }
        ExpectVec(s.spec_dir, c.dir, c.what, "direction");
        // Compared relative to size, not with ExpectVec, because the faint colour of 4e-6 is below
        // that helper's tolerance and would match zero.
        for (int k = 0; k < 3; k++) EXPECT_FLOAT_EQ(s.spec_colour[k], c.colour[k]) << c.what << " colour " << k;
        ExpectVec(s.spec_eye, {100, 0, 0}, c.what, "eye");
    }
}

// A property that differs is not enough to switch the block on; the draw must also make use of it.
// Tint and ambient need the light set (shading 2), the shell offset needs a shell, and a
// material's reflection strength needs the reflection layer.
TEST_F(AliasLight, LightingBlockGoesOnOnlyWhenTheDrawNeedsIt)
{
    struct Case {
        const char* what;
        int differs, material_differs;
        int shading;
        bool shell, reflection, material;
        bool on;
        float strength;
    } const cases[] = {
        {"tint under the light set", PD_RGB, 0, 2, false, false, true, true, 0.3f},
        {"ambient under the light set", PD_AMBIENT, 0, 2, false, false, true, true, 0.3f},
        {"tint under table light", PD_RGB, 0, 0, false, false, true, false, 0.3f},
        {"shell offset on a shell", PD_SHELL_OFFSET, 0, 1, true, false, true, true, 0.3f},
        {"shell offset without a shell", PD_SHELL_OFFSET, 0, 1, false, false, true, false, 0.3f},
        {"reflection layer of a material with its strength", 0, MD_REFLECTION_STRENGTH, 0, false, true, true, true, 0.3f},
        {"normal draw of that material", 0, MD_REFLECTION_STRENGTH, 0, false, false, true, false, 0.3f},
        {"reflection layer of a material without one", 0, MD_ENV_GAIN, 0, false, true, true, false, 0.3f},
        {"reflection layer of a model without materials", 0, 0, 0, false, true, false, false, 1},
    };
    for (const Case& c : cases) {
        props.props.differs = c.differs;
        Vec3_Set(props.props.rgb, 1, 0.5f, 0.25f);
        props.props.ambient = 0.2f;
        props.props.shell_offset = 6;
        props.props.dlight_divisor = 300;
        material.differs = c.material_differs;
        material.reflection_strength = 0.3f;
        // With a count of 0 the material must not be read even though the pointer is still set, so
        // the strength falls back to 1.
        props.material_count = c.material ? 1 : 0;
        alias_draw_state_t s = Stale();
        s.shading = c.shading;
        s.shell = c.shell;
        RMG_SetLightingUniforms(&model, &entity, c.reflection, false, &s);
        EXPECT_EQ(s.props_on, c.on ? 1 : 0) << c.what;
        EXPECT_EQ(s.dlights_on, 0) << c.what;
        // The two vectors are expected in full even in the rows where the block is off. The first
        // is the tint times the ambient, (1, 0.5, 0.25) * 0.2; the second holds the shell offset,
        // the reflection strength and the dynamic light divisor.
        const float want[2][4] = {{0.2f, 0.1f, 0.05f, 0}, {6, c.strength, 300, 0}};
        for (int v = 0; v < 2; v++)
            for (int k = 0; k < 4; k++) EXPECT_FLOAT_EQ(s.props[v][k], want[v][k]) << c.what << " vector " << v << "." << k;
        EXPECT_FLOAT_EQ(s.env_gain, 1.4f) << c.what;
        EXPECT_EQ(s.dl_pos[0][3], 0) << c.what << ": no lights left over";
    }
}

// Needs the caller to ask for per-vertex lights and the draw not to be a shell. Otherwise the
// light slots must come out zeroed, not holding the leftovers.
TEST_F(AliasLight, DynamicLightsLitPerVertexGoToTheProgramInModelSpace)
{
    // Nine lights: the program takes the first eight. Light i stands i + 1 units along world
    // +x from the entity, which is -(i + 1) along its left axis.
    std::vector<dlight_t> lights(9);
    // Distance and intensity both grow with the index, so a light that lands in the wrong slot
    // fails on position and on intensity.
    for (int i = 0; i < 9; i++)
        lights[static_cast<size_t>(i)] = {{entity.origin[0] + i + 1, entity.origin[1], entity.origin[2]}, {1, 0.5f, 0.25f},
                                          100.0f + i, 0, {}};
    rv.view.dlights = lights.data();
    rv.view.num_dlights = 9;
    // Sets the global pointer itself, which SetUp cleared. Its value of 2 shows in the expected
    // colours.
    gl_modulate = Cvar("gl_modulate", "2");
    props.props.differs = PD_RGB | PD_DLIGHT;
    Vec3_Set(props.props.rgb, 1, 0.5f, 1);
    struct Case {
        const char* what;
        int response;
        bool shell, vertex;
        bool on;
        float factor;
    } const cases[] = {
        {"origin response", 0, false, true, true, 1},
        {"world response", 2, false, true, true, 2},
        {"a shell takes none", 0, true, true, false, 0},
        {"lights left in the shade colour", 0, false, false, false, 0},
    };
    for (const Case& c : cases) {
        props.props.dlight_response = c.response;
        alias_draw_state_t s = Stale();
        s.shading = 0;
        s.shell = c.shell;
        RMG_SetLightingUniforms(&model, &entity, false, c.vertex, &s);
        EXPECT_EQ(s.dlights_on, c.on ? 1 : 0) << c.what;
        // Here the block is on because of the dynamic lights. The tint is flagged as well, but
        // under shading 0 it does not switch the block on, as the rows with no lights show.
        EXPECT_EQ(s.props_on, c.on ? 1 : 0) << c.what;
        for (int i = 0; i < ALIAS_SHADER_DLIGHTS; i++) {
            const float n = c.on ? static_cast<float>(i + 1) : 0;
            // At yaw 90 the entity's left is world -x, so light 0, one unit along world +x, ends
            // up at (0, -1, 0). The fourth component is the light's intensity.
            const float want_pos[4] = {0, -n, 0, c.on ? 100.0f + i : 0};
            // Light colour times model tint times gl_modulate: (1, 0.5, 0.25) * (1, 0.5, 1) * 2 =
            // (2, 0.5, 0.5).
            const float want_col[4] = {c.on ? 2.0f : 0, c.on ? 0.5f : 0, c.on ? 0.5f : 0, c.factor};
            for (int k = 0; k < 4; k++) {
                EXPECT_NEAR(s.dl_pos[i][k], want_pos[k], 1e-4) << c.what << " light " << i << " position " << k;
                EXPECT_FLOAT_EQ(s.dl_col[i][k], want_col[k]) << c.what << " light " << i << " colour " << k;
            }
        }
    }
}

// R_AliasLight fills the set in two steps, the model's own lights sorted by strength and then the
// dynamic ones, and returns how many it used. `statics` limits the first step and `total` the
// whole set.
TEST_F(AliasLight, LightSetTakesTheStrongestModelLightsThenTheDynamicOnes)
{
    // The entity faces +x: world directions are its own. Model lights of radius 200 at 100
    // units have strength 100 / 255; dynamic lights of intensity 500 at 100 units 200 / 256.
    gl_dynamic = Cvar("gl_dynamic", "2");
    entity.angles[1] = 0;
    Vec3_Clear(entity.origin);
    // A model light's strength is its radius less the distance, over 255: (200 - 100) / 255 is
    // about 0.39, and at 50 units 150 / 255 is about 0.59. A light at 300 units is past its radius
    // and takes no slot.
    const float model_strength = 100 / 255.0f, dynamic_strength = 200 / 256.0f;
    struct Placed {
        light_v3 at, colour;
    };
    struct Want {
        light_v3 dir, colour;
    };
    // With one static light allowed, the nearer one listed second wins, so the sorting comes
    // before the limit. In the dynamic row the three lights are equally far away but are expected
    // at 1, 2 and 2.5 times their plain strength, so their order changes the result.
    struct Case {
        const char* what;
        std::vector<Placed> model_lights;
        std::vector<Placed> dynamic;
        int total, statics;
        bool per_vertex;
        std::vector<Want> want;
    } const cases[] = {
        {"equal strengths keep their order", {{{100, 0, 0}, {1, 0, 0}}, {{0, 100, 0}, {0, 1, 0}}}, {}, 12, 3, false,
         {{{1, 0, 0}, {model_strength, 0, 0}}, {{0, 1, 0}, {0, model_strength, 0}}}},
        {"the stronger light goes first", {{{100, 0, 0}, {1, 0, 0}}, {{0, 50, 0}, {0, 1, 0}}}, {}, 12, 3, false,
         {{{0, 1, 0}, {0, 150 / 255.0f, 0}}, {{1, 0, 0}, {model_strength, 0, 0}}}},
        {"a light beyond its reach lights nothing", {{{300, 0, 0}, {1, 0, 0}}, {{0, 100, 0}, {0, 1, 0}}}, {}, 12, 3, false,
         {{{0, 1, 0}, {0, model_strength, 0}}}},
        {"one static light", {{{100, 0, 0}, {1, 0, 0}}, {{0, 50, 0}, {0, 1, 0}}}, {}, 12, 1, false,
         {{{0, 1, 0}, {0, 150 / 255.0f, 0}}}},
        {"one light in all", {{{100, 0, 0}, {1, 0, 0}}, {{0, 100, 0}, {0, 1, 0}}}, {}, 1, 3, false,
         {{{1, 0, 0}, {model_strength, 0, 0}}}},
        {"dynamic lights scaled by the brightness so far", {},
         {{{100, 0, 0}, {1, 0, 0}}, {{0, 100, 0}, {0, 1, 0}}, {{0, 0, 100}, {0, 0, 0.5f}}}, 12, 3, false,
         {{{1, 0, 0}, {dynamic_strength, 0, 0}}, {{0, 1, 0}, {0, 2 * dynamic_strength, 0}},
          {{0, 0, 1}, {0, 0, 2.5f * 0.5f * dynamic_strength}}}},
        {"dynamic lights lit per vertex stay out", {{{100, 0, 0}, {1, 0, 0}}}, {{{0, 100, 0}, {0, 1, 0}}}, 12, 3, true,
         {{{1, 0, 0}, {model_strength, 0, 0}}}},
    };
    for (const Case& c : cases) {
        // The light arrays keep entries from the previous case, and this count is what keeps them
        // out of the current one.
        entity.light_count = static_cast<int>(c.model_lights.size());
        for (size_t i = 0; i < c.model_lights.size(); i++) {
            for (int k = 0; k < 3; k++) {
                entity.light_origin[i][k] = c.model_lights[i].at[k];
                entity.light_colour[i][k] = c.model_lights[i].colour[k];
            }
            entity.light_radius[i] = 200;
        }
        std::vector<dlight_t> lights;
        for (const Placed& l : c.dynamic) lights.push_back({{l.at[0], l.at[1], l.at[2]}, {l.colour[0], l.colour[1], l.colour[2]}, 500, 0, {}});
        rv.view.dlights = lights.data();
        rv.view.num_dlights = static_cast<int>(lights.size());
        props.props.lights = c.total;
        props.props.static_lights = c.statics;
        alias_draw_state_t s = Stale();
        // Stale leaves light_colour at zero, so the marker is put in here to show that slots past
        // the returned count are cleared.
        for (auto& colour : s.light_colour) Vec3_Set(colour, 7, 7, 7);
        EXPECT_EQ(R_AliasLight(&entity, props.props, entity.origin, c.per_vertex, &s), static_cast<int>(c.want.size())) << c.what;
        for (size_t i = 0; i < ALIAS_LIGHTS; i++) {
            // Slots past the expected lights compare against a zeroed Want, so the whole array is
            // checked and not just the part in use.
            const Want w = i < c.want.size() ? c.want[i] : Want{};
            ExpectVec(s.light_dir[i], w.dir, c.what, "direction");
            ExpectVec(s.light_colour[i], w.colour, c.what, "colour");
        }
    }
}

// The tint is the light's colour times intensity / 256: green at 128 gives 0.5. An ordinary entity
// takes it from a light at its origin and gets nothing from one a single unit away. The view
// weapon also takes the muzzle flash, at 50 units but not at 61.
TEST_F(AliasLight, AmbientTintComesFromLightsAtTheEntityAndTheWeaponsFlash)
{
    r_directional_lighting = Cvar("r_directional_lighting", "2");
    r_gunflashlight = Cvar("r_gunflashlight", "1");
    Vec3_Clear(entity.origin);
    // `floor` and `factor` are the first three components and the fourth of the same vector. Full
    // bright raises the factor from 0.5 to 0.9, and the viewer's own model gets zeros throughout,
    // even with a light right at its origin.
    struct Case {
        const char* what;
        int flags;
        light_v3 at, colour;
        float intensity;
        light_v3 floor, tint;
        float factor;
    } const cases[] = {
        {"a light at the entity's origin", 0, {0, 0, 0}, {0, 1, 0}, 128, {1, 1, 1}, {0, 0.5f, 0}, 0.5f},
        {"a light beside it", 0, {1, 0, 0}, {0, 1, 0}, 128, {1, 1, 1}, {0, 0, 0}, 0.5f},
        {"the muzzle flash near the view weapon", RENDER_VIEW_WEAPON, {50, 0, 0}, {1, 0.6f, 0.23f}, 256, {1, 1, 1},
         {1, 0.6f, 0.23f}, 0.5f},
        {"the muzzle flash beyond 60 units", RENDER_VIEW_WEAPON, {61, 0, 0}, {1, 0.6f, 0.23f}, 256, {1, 1, 1}, {0, 0, 0}, 0.5f},
        {"an orange light near another entity", 0, {50, 0, 0}, {1, 0.6f, 0.23f}, 256, {1, 1, 1}, {0, 0, 0}, 0.5f},
        {"full bright", RENDER_FULL_BRIGHT, {1, 0, 0}, {0, 1, 0}, 128, {1, 1, 1}, {0, 0, 0}, 0.9f},
        {"the viewer's own model", RENDER_VIEWER_MODEL, {0, 0, 0}, {0, 1, 0}, 128, {0, 0, 0}, {0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        std::vector<dlight_t> lights = {{{c.at[0], c.at[1], c.at[2]}, {c.colour[0], c.colour[1], c.colour[2]}, c.intensity, 0, {}}};
        rv.view.dlights = lights.data();
        rv.view.num_dlights = 1;
        entity.flags = c.flags;
        alias_draw_state_t s = Stale();
        R_AliasLightAmbient(&entity, entity.origin, 0, 0, &s);
        ExpectVec(s.floor, c.floor, c.what, "floor");
        // Checked separately because ExpectVec stops after three components.
        EXPECT_FLOAT_EQ(s.floor[3], c.factor) << c.what;
        ExpectVec(s.added, c.tint, c.what, "tint");
    }
}

// Keeping the hue divides all channels by the largest, so (2, 1, 0.5) becomes (1, 0.5, 0.25) and
// the 4:2:1 ratio survives. Plain clamping cuts red alone to 1 and gives (1, 1, 0.5), which shifts
// the colour toward yellow.
TEST_F(AliasLight, KeepHueScalesAnOverbrightVertexDown)
{
    // Lit (1, 0.5, 0.25) and tinted as much again: (2, 1, 0.5) before the hue is kept.
    const float up[3] = {0, 0, 1};
    struct Case {
        float keep;
        light_v3 want;
    } const cases[] = {{1, {1, 0.5f, 0.25f}}, {0, {1, 1, 0.5f}}};
    for (const Case& c : cases) {
        alias_draw_state_t s{};
        // The light points the same way as the vertex normal, so the vertex receives its full
        // colour and the sum depends on nothing but the two colours set below.
        Vec3_Set(s.light_dir[0], 0, 0, 1);
        Vec3_Set(s.light_colour[0], 1, 0.5f, 0.25f);
        Vec3_Set(s.added, 1, 0.5f, 0.25f);
        s.options[0] = c.keep;
        float out[3];
        R_AliasVertexLight(up, 0, s, out);
        ExpectVec(out, c.want, c.keep ? "keep hue" : "clamp", "colour");
    }
}

}  // namespace
