// View copy: the renderer takes as many bytes as the engine declares (never fewer than the
// classic view) and reads the rest as zero.
#include <gtest/gtest.h>

#include <cstring>

#include "renderer/r_local.h"
#include "tests/renderer/gl_context.h"

namespace {

// SampleView fills a view with recognisable values for the copy test. That test and the animation
// handle test first bind the renderer through GetRefAPIEx, because the declared view size or
// capability flags in the import decide what R_CopyView and R_AnimRequestFor deliver. The other
// two tests need no binding: they compare record offsets and call plain rules directly.
refdef_t SampleView()
{
    refdef_t view{};
    view.x = 8;
    view.width = 640;
    view.height = 480;
    view.fov_x = 90;
    view.fov_y = 73.7f;
    view.rdflags = VIEW_PAUSED;
    view.num_light_spots = 3;
    view.gun_fov_y = 65;
    return view;
}

}  // namespace

TEST(ViewCopy, DeclaredSizeDecidesWhatIsRead)
{
    struct Case {
        const char* what;
        int declared;
        float expect_gun_fov;
    };
    const Case cases[] = {
        {"extended view", REFDEF_SIZE, 65},
        {"classic view", REFDEF_CLASSIC_SIZE, 0},
        {"smaller than classic, raised to it", 64, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RefHost host;
        ref_import_t import = host.Import();
        import.refdef_size = c.declared;
        ref_export_t exports{};
        exports.size = REF_EXPORT_SIZE;
        ASSERT_EQ(GetRefAPIEx(&import, &exports), 1);
        // The source view is always complete, with a gun_fov_y of 65, so a zero in the copy can
        // come only from the declared size.
        const refdef_t view = SampleView();
        refdef_t copy;
        // The filler is not zero, so the copy must really write zeros into the part that was not
        // declared; otherwise gun_fov_y would keep the filler's value.
        std::memset(&copy, 0x7F, sizeof copy);
        R_CopyView(&view, &copy);
        EXPECT_EQ(copy.gun_fov_y, c.expect_gun_fov);
        // Every classic field arrives whatever was declared.
        EXPECT_EQ(copy.x, 8);
        EXPECT_EQ(copy.height, 480);
        EXPECT_FLOAT_EQ(copy.fov_y, 73.7f);
        EXPECT_EQ(copy.rdflags, VIEW_PAUSED);
        EXPECT_EQ(copy.num_light_spots, 3);
    }
}

TEST(ViewRecords, LightingBlockMatchesTheEntityState)
{
    // The client copies the entity state's lighting block whole into the render entity.
    EXPECT_EQ(offsetof(render_entity_t, scale) - offsetof(render_entity_t, lighting_head), ENT_LIGHT_BLOCK_SIZE);
    // Offsets are taken from the start of each block because it lies at different places in the
    // two records; a field moved in only one of them would receive another field's bytes.
    EXPECT_EQ(offsetof(render_entity_t, light_colour) - offsetof(render_entity_t, lighting_head),
              offsetof(ent_state_t, light_color) - ENT_LIGHT_BLOCK_OFFSET);
    EXPECT_EQ(offsetof(render_entity_t, light_origin) - offsetof(render_entity_t, lighting_head),
              offsetof(ent_state_t, light_origin) - ENT_LIGHT_BLOCK_OFFSET);
}

TEST(ViewRules, AnimationHandlesAreReadOnlyWhenDeclaredAndCurrent)
{
    // The renderer keeps a copy of the frame's table; each request is told apart by its position.
    anim_request_t requests[3]{};
    for (int i = 0; i < 3; i++) {
        requests[i].sample_count = 1;
        // The first sample value becomes 0.25, 1.25 or 2.25, which tells the three requests apart.
        requests[i].samples[0] = {static_cast<float>(i) + 0.25f, 0, 0, 0, 1};
    }
    struct Case {
        const char* what;
        int capability;
        int count;
        uint16_t handle;
        const anim_request_t* expect;
    };
    // Handles count from one: handle 1 finds requests[0], handle 3 finds requests[2], and 0 means
    // none. With a count of 2, handle 3 finds nothing although the array passed in still holds a
    // third request.
    const Case cases[] = {
        {"first request", REF_CAP_ANIM_REQUESTS, 3, 1, &requests[0]},
        {"last request", REF_CAP_ANIM_REQUESTS, 3, 3, &requests[2]},
        {"no handle", REF_CAP_ANIM_REQUESTS, 3, 0, nullptr},
        {"past this frame's requests", REF_CAP_ANIM_REQUESTS, 2, 3, nullptr},
        {"engine without handles", 0, 3, 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RefHost host;
        ref_import_t import = host.Import();
        import.capability_flags = c.capability;
        ref_export_t exports{};
        exports.size = REF_EXPORT_SIZE;
        ASSERT_EQ(GetRefAPIEx(&import, &exports), 1);
        exports.R_SetAnimRequests(requests, c.count);
        render_entity_t entity{};
        entity.anim_request = c.handle;
        const anim_request_t* found = R_AnimRequestFor(&entity);
        // Stopping here on a mismatch keeps the comparison below from reading a null expected
        // pointer.
        ASSERT_EQ(found != nullptr, c.expect != nullptr);
        if (found) { EXPECT_EQ(std::memcmp(found, c.expect, sizeof *found), 0); }
    }
}

TEST(ViewRules, SkinSlotsAndWeaponFieldOfView)
{
    EXPECT_EQ(R_SkinSlot(5), 5);
    EXPECT_EQ(R_SkinSlot(63), 63);
    // Slots run from 0 to 63; a number on either side of that range falls back to slot 0.
    EXPECT_EQ(R_SkinSlot(64), 0);
    EXPECT_EQ(R_SkinSlot(-1), 0);

    refdef_t view{};
    view.fov_y = 70;
    // A positive gun value is used as it stands, while zero or less takes the view's own 70. Zero
    // is also what a copied classic view holds.
    const std::pair<float, float> cases[] = {{55, 55}, {70, 70}, {0, 70}, {-10, 70}};
    for (const auto& [gun, expect] : cases) {
        view.gun_fov_y = gun;
        EXPECT_EQ(R_WeaponFovY(&view), expect) << gun;
    }
}
