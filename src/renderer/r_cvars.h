// The renderer's console variables: one row each, the name, the default text and the flags.
// R_RegisterCvars creates the diagnostic and effect rows first, then the table, in order;
// every row fills the renderer's pointer of the same name.
#pragma once

#include "shared/engine_records.h"

// Registered before the table, in this order.
#define R_CVARS_FIRST(X) \
    X(r_profile, "0", 0) \
    X(r_sample, "0", 0) \
    X(r_shot, "", 0) \
    X(r_framecap, "0", 0) \
    X(r_framecap_pics, "1", 0) \
    X(r_framecap_gap, "0", 0) \
    X(r_framecap_from, "0", 0) \
    X(r_testdl, "", 0) \
    X(r_testdl2, "", 0) \
    X(r_testlp, "", 0) \
    X(r_frametrace, "0", 0) \
    X(r_frametrace_skip, "0", 0) \
    X(r_fxdigest, "", 0) \
    X(r_fxdigest_range, "", 0) \
    X(r_post, "0", 0) \
    X(r_post_frame, "0", 0) \
    X(r_post_resolve, "1", 0) \
    X(r_bloom, "0", 1) \
    X(r_bloom_strength, "1", 1) \
    X(r_bloom_threshold, "0.65", 1) \
    X(r_bloom_radius, "4", 1) \
    X(r_bloom_emissive, "1", 1) \
    X(r_flashlight_projected, "1", 1) \
    X(r_flashlight_shadows, "1", 1) \
    X(r_flashlight_max_shadows, "4", 1) \
    X(r_flashlight_shadow_res, "1024", 1) \
    X(r_flashlight_fov, "76", 1) \
    X(r_flashlight_range, "900", 1) \
    X(r_flashlight_intensity, "1.65", 1) \
    X(gl_tex_clarity, "0", 1) \
    X(gl_tex_clarity_radius, "2", 1) \
    X(gl_tex_sharpen, "0.5", 1) \
    X(gl_tex_clarity_limit, "0.06", 1) \

// The table (94 rows), walked in order.
#define R_CVARS_TABLE(X) \
    X(r_sfx_gametime, "0", 0) \
    X(r_showbbox, "0", 0) \
    X(r_detail_alpha, "0.2", 0) \
    X(r_detail_scale, "8.0", 0) \
    X(r_detail_dist, "256", 0) \
    X(r_directional_lighting, "2", 1) \
    X(r_gunflashlight, "1", 1) \
    X(r_lightkeephue, "1", 1) \
    X(r_glowpulse, "1", 1) \
    X(r_alphalightmaps, "1", 1) \
    X(r_picblend, "1", 1) \
    X(hand, "0", 3) \
    X(r_norefresh, "0", 0) \
    X(r_fullbright, "0", 0) \
    X(r_drawentities, "1", 0) \
    X(r_drawworld, "1", 0) \
    X(r_novis, "0", 0) \
    X(r_nocull, "0", 0) \
    X(r_lerpmodels, "1", 0) \
    X(r_speeds, "0", 0) \
    X(r_lightlevel, "0", 0) \
    X(gl_nosubimage, "0", 0) \
    X(gl_allow_software, "0", 0) \
    X(gl_particle_min_size, "2", 0) \
    X(gl_particle_max_size, "40", 0) \
    X(gl_particle_size, "40", 0) \
    X(gl_particle_att_a, "0.01", 0) \
    X(gl_particle_att_b, "0.0", 0) \
    X(gl_particle_att_c, "0.01", 0) \
    X(gl_modulate, "1", 1) \
    X(gl_log, "0", 0) \
    X(gl_bitdepth, "0", 0) \
    X(gl_mode, "3", 1) \
    X(gl_lightmap, "0", 0) \
    X(gl_shadows, "2", 1) \
    X(gl_dynamic, "2", 1) \
    X(gl_generatemipmap, "1", 1) \
    X(gl_nobind, "0", 0) \
    X(gl_round_down, "0", 0) \
    X(gl_picmip, "0", 0) \
    X(gl_skymip, "0", 0) \
    X(gl_showtris, "0", 0) \
    X(gl_ztrick, "0", 0) \
    X(r_gunnear, "4", 1) \
    X(gl_finish, "0", 1) \
    X(gl_clear, "0", 0) \
    X(gl_cull, "1", 0) \
    X(gl_polyblend, "1", 0) \
    X(gl_flashblend, "0", 0) \
    X(gl_playermip, "0", 0) \
    X(gl_monolightmap, "0", 0) \
    X(gl_driver, "opengl32", 1) \
    X(gl_texturemode, "GL_LINEAR_MIPMAP_NEAREST", 1) \
    X(gl_lockpvs, "0", 0) \
    X(gl_vertex_arrays, "0", 1) \
    X(gl_ext_swapinterval, "1", 1) \
    X(gl_ext_palettedtexture, "0", 1) \
    X(gl_ext_multitexture, "1", 1) \
    X(gl_ext_pointparameters, "1", 1) \
    X(gl_ext_compiled_vertex_array, "1", 1) \
    X(gl_drawbuffer, "GL_BACK", 0) \
    X(gl_swapinterval, "0", 1) \
    X(gl_anisotropy, "16", 1) \
    X(gl_multisample, "0", 1) \
    X(gl_saturatelighting, "0", 0) \
    X(gl_3dlabs_broken, "1", 1) \
    X(gl_fog, "1", 1) \
    X(gl_reflections, "1", 0) \
    X(gl_specular, "1", 0) \
    X(gl_test_specular, "0", 0) \
    X(r_sfx_pause, "0", 0) \
    X(r_gltf, "1", 0) \
    X(r_dewobble, "1", 1) \
    X(r_md3, "1", 0) \
    X(r_pbr, "1", 1) \
    X(r_worldshader, "0", 1) \
    X(r_worldfast, "1", 1) \
    X(r_worldtexarray, "1", 1) \
    X(r_debug_lighting, "0", 0) \
    X(r_painskins, "1", 1) \
    X(gl_maxtexsize, "4096", 1) \
    X(dv_extlimits_world, "0", 8) \
    X(dv_zfar, "4096", 1) \
    X(r_hires, "1", 1) \
    X(gl_pow2, "0", 1) \
    X(burn_enabled, "0", 0) \
    X(burn_r, "1.0", 0) \
    X(burn_g, "1.0", 0) \
    X(burn_b, "1.0", 0) \
    X(vid_fullscreen, "0", 1) \
    X(vid_size, "", 1) \
    X(vid_nativefs, "0", 1) \
    X(vid_gamma, "1.0", 1) \
    X(vid_ref, "gl", 1) \

// Each list calls its X argument with a name, a default text and flags, and this expansion uses
// only the name: X(gl_picmip, "0", 0) becomes extern cvar_t* gl_picmip. The name therefore has to
// be a valid C++ identifier. A new row gets its declaration here with no further edit, and any
// other expansion of the lists walks the same order. Defaults interact across rows: gl_flashblend
// at 0 together with gl_dynamic at 2 is what lets R_RenderView mark surfaces for dynamic lights,
// and setting r_detail_alpha to 0 also silences the line that r_speeds prints.
#define R_CVAR_DECLARE(name, value, flags) extern cvar_t* name;
// The last row of each list ends in a backslash, so the blank line after it closes the macro;
// without that blank line the table would swallow the #define below it. A name repeated in both
// lists would pass here, since repeating an extern declaration is legal, and would only clash
// where the pointers are defined. The row count below is a separate constant that nothing here
// checks against the list, so adding or removing a table row means changing it by hand; rows of
// the first list do not count towards it.
R_CVARS_FIRST(R_CVAR_DECLARE)
R_CVARS_TABLE(R_CVAR_DECLARE)
#undef R_CVAR_DECLARE

constexpr int R_CVAR_TABLE_ROWS = 94;
