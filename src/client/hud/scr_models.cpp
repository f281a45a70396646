// The HUD's model views: the money bag that turns beside the bag's cash, and the leading
// player's character, animated, on the left of the scoreboard. Each is a small view of its own
// with models only, drawn over the 2D HUD; only the depth of its rectangle is cleared.
#include <cmath>
#include <cstring>

#include "client/cl_local.h"
#include "client/cl_models.h"
#include "client/cl_ref.h"
#include "client/hud/hud.h"
#include "client/scene/scene.h"

namespace {

constexpr int kMoneyView = 32;                 // the bag's view is 32 x 32 HUD pixels
constexpr float kMoneyTurn = 22.5f;            // degrees a second
constexpr int kLeaderStepMs = 200;             // one animation frame
constexpr int kGestureChance = 20;             // percent, after each idle round
constexpr int kIdleFirst = 0, kIdleLast = 31;
constexpr int kModelViewFlags = RENDER_DEPTH_HACK | RENDER_NO_LIGHT_SAMPLE;
// The bag also carries bits the renderer does not test (0x1, 0x2 and 0x10).
constexpr int kMoneyFlags2 =
    RENDER2_NO_LIGHT_SAMPLE | RENDER2_NO_SHADOW | RENDER2_SAME_FRAME | RENDER2_WRAP_FRAMES | 0x1 | 0x2 | 0x10;
constexpr int kLeaderFlags2 = RENDER2_NO_SHADOW | RENDER2_DIRECTIONAL;

struct gesture_t {
    int first, last;
};
constexpr gesture_t kGestures[] = {{37, 46}, {47, 62}, {63, 77}};

scr_leader_anim_t leader_anim = {0, 0, kIdleFirst, kIdleLast, 0};

// A view of the interface: no world, only the depth of its rectangle is cleared.
refdef_t InterfaceView(int x, int y, int width, int height)
{
    refdef_t view{};
    view.x = x;
    view.y = y;
    view.width = width;
    view.height = height;
    view.time = static_cast<float>(cls.realtime) * 0.001f;
    view.rdflags = VIEW_INTERFACE_MODEL;
    return view;
}

// A HUD size in real pixels while the HUD scale is above 1.
int Real(float v, float s) { return static_cast<int>(s > 1 ? v * s : v); }

// Two lights: a white key light and a grey fill at the view's origin.
void Light(render_entity_t& e, float key_radius, const vec3_t key_origin, float fill)
{
    e.light_count = 2;
    Vec3_Set(e.light_colour[0], 1, 1, 1);
    e.light_radius[0] = key_radius;
    Vec3_Copy(key_origin, e.light_origin[0]);
    Vec3_Set(e.light_colour[1], fill, fill, fill);
    e.light_radius[1] = 1024;
    Vec3_Clear(e.light_origin[1]);
}

// Drawing a view resets the renderer's 2D projection: put the HUD scale back.
void Render(const refdef_t& view, float s)
{
    if (re().R_RenderRefdef) re().R_RenderRefdef(&view);
    if (s > 1 && re().R_Set2DScale) re().R_Set2DScale(s);
}

}  // namespace

float SCR_LeaderAnimStep(scr_leader_anim_t* a, int t)
{
    if (a->last_time == 0) {
        a->oldframe = a->first;
        a->frame = a->first + 1;
    } else if (t / kLeaderStepMs != a->last_time / kLeaderStepMs) {
        a->oldframe = a->frame;
        a->frame++;
        if (a->frame > a->last) {
            // After an idle round now and then a gesture; after a gesture always idle again.
            if (a->first == kIdleFirst && Com_Rand() % 100 < kGestureChance) {
                const gesture_t& g = kGestures[Com_Rand() % 3];
                a->first = g.first;
                a->last = g.last;
            } else {
                a->first = kIdleFirst;
                a->last = kIdleLast;
            }
            a->frame = a->first;
        }
    }
    a->last_time = t;
    return 1.0f - (static_cast<float>(t) * 0.005f - static_cast<float>(t / kLeaderStepMs));
}

void SCR_DrawMoneyModel(int x, int y)
{
    const float s = SCR_UiScale();
    refdef_t view = InterfaceView(Real(static_cast<float>(x), s), Real(static_cast<float>(y), s),
                                  Real(kMoneyView, s), Real(kMoneyView, s));
    view.fov_x = 40;
    view.fov_y = V_CalcFov(40, kMoneyView, kMoneyView);
    render_entity_t bag{};
    bag.model = re().R_MapRegistrationModel ? re().R_MapRegistrationModel("models/pu_icon/money/money_lg.md2") : nullptr;
    Vec3_Set(bag.angles, 0, static_cast<float>(cls.realtime) * 0.001f * kMoneyTurn, 0);
    Vec3_Set(bag.origin, 61, 10, 5);
    Vec3_Copy(bag.origin, bag.oldorigin);
    bag.flags = kModelViewFlags;
    bag.flags2 = kMoneyFlags2;
    static const vec3_t key = {100, 100, 0};
    Light(bag, 512, key, 0.2f);
    view.num_entities = 1;
    view.entities = &bag;
    Render(view, s);
}

void SCR_DrawLeaderModels(const cl_player_t& info, int w, int h)
{
    const float s = SCR_UiScale();
    const bool stretched = SCR_HudStretched();
    refdef_t view = InterfaceView(0, 0, 0, Real(static_cast<float>(h), s));
    if (stretched) {
        view.width = Real(static_cast<float>(w), s);
        view.fov_x = 40;
        view.fov_y = V_CalcFov(40, static_cast<float>(w), static_cast<float>(h));
        view.height += Real(4, s);
    } else {
        const float wide = static_cast<float>(viddef.width) * 0.5f + 40 + static_cast<float>(viddef.height) * 0.16f;
        view.width = Real(wide, s);
        view.fov_y = 45;
        view.fov_x = V_CalcFov(45, static_cast<float>(view.height), static_cast<float>(view.width));
    }

    const float backlerp = SCR_LeaderAnimStep(&leader_anim, cls.realtime);
    vec3_t forward, right, up;
    Vec3_AnglesToAxes(cl_refdef.viewangles, forward, right, up);
    vec3_t key;
    Vec3_Scale(forward, 128, key);

    // The parts present, then always the further model: the parts share one frame number.
    render_entity_t entities[CL_PLAYER_PARTS + 1];
    int count = 0;
    auto add = [&](rmodel_t* model, image_t* skin) {
        render_entity_t& e = entities[count++];
        e = {};
        e.model = model;
        e.skin = skin;
        Vec3_Set(e.angles, 0, 200, 0);
        Vec3_Set(e.origin, 120, 8, -10);
        Vec3_Copy(e.origin, e.oldorigin);
        e.frame = leader_anim.frame;
        e.oldframe = leader_anim.oldframe;
        e.backlerp = backlerp;
        e.flags = kModelViewFlags;
        e.flags2 = kLeaderFlags2;
        Light(e, 384, key, 0.15f);
    };
    for (int i = 0; i < CL_PLAYER_PARTS; i++)
        if (info.model[i]) add(V_PartModel(info.model[i]), i < CL_PLAYER_SKINS ? V_PartSkin(info.skin[i]) : nullptr);
    add(V_PartModel(info.weaponmodel[0]), nullptr);
    view.num_entities = count;
    view.entities = entities;
    Render(view, s);
}
