// Renderer start-up and shutdown: the cvar table and the commands, loading the driver,
// opening the window, reading the driver's strings and quirks, binding the extensions,
// requiring OpenGL 2.1 with GLSL 1.20, the default GL state; and the shared allocation
// helpers that end the game when memory runs out.
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "renderer/diag/r_tools.h"
#include "renderer/instr/r_prof_features.h"
#include "renderer/report/r_report.h"
#include "renderer/gl/gl_layer.h"
#include "renderer/gl/gl_mirror.h"
#include "renderer/gl/gl_proc.h"
#include "renderer/gl/glimp.h"
#include "renderer/r_cvars.h"
#include "renderer/r_entries.h"
#include "renderer/batch/r_batch.h"
#include "renderer/effects/r_effects.h"
#include "renderer/world/r_paint.h"
#include "renderer/mesh/r_mesh.h"
#include "renderer/world/r_flashlight.h"
#include "renderer/r_frame.h"
#include "renderer/world/r_worldgpu.h"
#include "renderer/image/r_image_table.h"
#include "renderer/world/r_lightmap.h"
#include "renderer/r_local.h"
#include "renderer/models/r_model.h"
#include "renderer/overlays/r_overlay_map.h"
#include "renderer/props/r_props.h"
#include "renderer/screen/r_shot.h"
#include "renderer/instr/r_instr.h"
#include "renderer/mesh/r_skins.h"

// Brings the renderer up and down, and owns the memory helpers used on the way. R_Init depends on
// its order: the cvars name the driver, the driver must be loaded before a window is opened, the
// driver's strings are read after that, and quirks, extensions and default state follow from them.
// R_Shutdown releases the renderer's objects first, then the window, the driver and the remaining
// commands. The allocation helpers either return memory or do not return at all. The hunk serves
// one model at a time, out of a single reserved address range.
#define R_CVAR_DEFINE(name, value, flags) cvar_t* name;
// The same lists expand twice: here into one global pointer per cvar, and below into rows that
// hold each pointer's address, so a cvar added to a list is both declared and registered.
R_CVARS_FIRST(R_CVAR_DEFINE)
R_CVARS_TABLE(R_CVAR_DEFINE)
#undef R_CVAR_DEFINE

gl_config_t gl_config;

namespace {

struct cvar_decl_t {
    cvar_t** var;
    const char* name;
    const char* value;
    int flags;
};

#define R_CVAR_ROW(name, value, flags) {&name, #name, value, flags},
const cvar_decl_t first_rows[] = {R_CVARS_FIRST(R_CVAR_ROW)};
const cvar_decl_t table_rows[] = {R_CVARS_TABLE(R_CVAR_ROW)};
#undef R_CVAR_ROW
static_assert(sizeof table_rows / sizeof table_rows[0] == R_CVAR_TABLE_ROWS);

// Names of the commands this start registered, so shutdown removes every one of them.
std::vector<std::string> registered_commands;

// Four vertices a quad make 65536, so the last index is 65535, the largest a uint16_t holds.
constexpr int QUAD_INDEX_QUADS = 16384;   // the shared index list: six indices per quad
// Allocated by R_RegisterCvars and freed by R_Shutdown; null outside that span.
uint16_t* quad_indices;

struct family_row_t {
    const char* word;
    gl_renderer_family_t family;
};
// The first row whose word occurs in the renderer string wins, so order matters. The words are
// lower case because the string is lowered before the search.
const family_row_t family_rows[] = {
    {"voodoo", GL_FAMILY_VOODOO}, {"permedia", GL_FAMILY_PERMEDIA}, {"glint", GL_FAMILY_GLINT},
    {"glzicd", GL_FAMILY_INTERGRAPH}, {"gdi", GL_FAMILY_GENERIC}, {"pcx2", GL_FAMILY_POWERVR},
    {"verite", GL_FAMILY_RENDITION}, {"riva", GL_FAMILY_RIVA},
};

void CopyString(char* out, size_t size, const GLubyte* text)
{
    // A null string becomes an empty one, and a long one is cut to the buffer with its terminator
    // kept.
    std::snprintf(out, size, "%s", text ? reinterpret_cast<const char*>(text) : "");
}

}  // namespace

// Logs the extension list in pieces under the print limit, never cutting a name.
void R_LogExtensions(const char* list)
{
    if (!R_LogWanted(LOG_AREA_VIDEO, LOG_LEVEL_DEBUG)) return;
    constexpr size_t PIECE = 1000;
    const char* at = list;
    bool first = true;
    while (*at) {
        size_t length = std::strlen(at);
        // A piece that is too long is shortened back to the last space within 1000 characters. The
        // spaces after it are then skipped, so each further piece starts on a name and trailing
        // spaces print no empty line.
        if (length > PIECE) {
            length = PIECE;
            while (length > 0 && at[length] != ' ') length--;
            if (length == 0) length = PIECE;   // one name longer than a piece
        }
        R_LogText(LOG_AREA_VIDEO, LOG_LEVEL_DEBUG, "%s%.*s\n", first ? "GL_EXTENSIONS: " : "  ",
                  static_cast<int>(length), at);
        first = false;
        at += length;
        while (*at == ' ') at++;
    }
}

namespace {

void ApplyDriverQuirks()
{
    // A copy is lowered, so the stored renderer string keeps its case for later printing.
    char lower[1000];
    std::snprintf(lower, sizeof lower, "%s", gl_config.renderer_string);
    Com_LowerCase(lower);
    gl_config.family = GL_FAMILY_OTHER;
    for (const auto& row : family_rows)
        if (std::strstr(lower, row.word)) {
            gl_config.family = row.family;
            if (row.family == GL_FAMILY_VOODOO && std::strstr(lower, "rush")) gl_config.family = GL_FAMILY_VOODOO_RUSH;
            break;
        }
    const bool is_3dlabs = gl_config.family == GL_FAMILY_PERMEDIA || gl_config.family == GL_FAMILY_GLINT;

    const char* mono = gl_monolightmap->string;
    // An F as the second character keeps the user's choice, so "AF" survives a start while a plain
    // "A" is replaced by what the driver family calls for. Testing mono[0] first avoids reading
    // past the end of an empty string.
    if (!(mono[0] && (mono[1] == 'F' || mono[1] == 'f'))) {
        if (gl_config.family == GL_FAMILY_PERMEDIA) {
            ri.Cvar_SetString("gl_monolightmap", "A");
            R_Print("...using gl_monolightmap 'a'\n");
        } else {
            ri.Cvar_SetString("gl_monolightmap", "0");
        }
    }
    ri.Cvar_SetString("scr_drawall", gl_config.family == GL_FAMILY_POWERVR ? "1" : "0");
    if (gl_config.family == GL_FAMILY_GENERIC) ri.Cvar_SetNumber("gl_finish", 1);
    // Both conditions are needed: these families keep display-mode changes when gl_3dlabs_broken
    // is zero.
    if (is_3dlabs && gl_3dlabs_broken->value) {
        gl_config.cds_allowed = false;
        R_Print("...disabling CDS\n");
    } else {
        gl_config.cds_allowed = true;
        R_Print("...allowing CDS\n");
    }
}

void BindExtensions()
{
    if (GL_HasExtension("GL_EXT_compiled_vertex_array") || GL_HasExtension("GL_SGI_compiled_vertex_array"))
        R_Print("...enabling GL_EXT_compiled_vertex_array\n");
    else
        R_Print("...GL_EXT_compiled_vertex_array not found\n");

    // The window system, not the extension string, knows the swap control.
    glproc.swap_control = GLimp_HasSwapControl();
    if (glproc.swap_control) {
        R_Print("...enabling swap control\n");
        gl_swapinterval->modified = 1;
        GL_UpdateSwapInterval();
    } else {
        R_Print("...swap control not found\n");
    }

    // Two gates decide each optional feature here: the driver must list the extension and its cvar
    // must be non-zero. When either fails, the entry points are not fetched, and later code can
    // tell by testing the pointer, as SetDefaultState does for point parameters.
    if (GL_HasExtension("GL_EXT_point_parameters")) {
        if (gl_ext_pointparameters->value) {
            glproc.glPointParameterfEXT =
                reinterpret_cast<PFNGLPOINTPARAMETERFEXTPROC>(GLProc_GetProcAddress("glPointParameterfEXT"));
            glproc.glPointParameterfvEXT =
                reinterpret_cast<PFNGLPOINTPARAMETERFVEXTPROC>(GLProc_GetProcAddress("glPointParameterfvEXT"));
            R_Print("...using GL_EXT_point_parameters\n");
        } else {
            R_Print("...ignoring GL_EXT_point_parameters\n");
        }
    } else {
        R_Print("...GL_EXT_point_parameters not found\n");
    }

    // Both extensions are required, since one brings the palette upload and the other lets
    // textures share it.
    if (GL_HasExtension("GL_EXT_paletted_texture") && GL_HasExtension("GL_EXT_shared_texture_palette")) {
        if (gl_ext_palettedtexture->value) {
            R_Print("...using GL_EXT_shared_texture_palette\n");
            glproc.glColorTableEXT = reinterpret_cast<PFNGLCOLORTABLEEXTPROC>(GLProc_GetProcAddress("glColorTableEXT"));
        } else {
            R_Print("...ignoring GL_EXT_shared_texture_palette\n");
        }
    } else {
        R_Print("...GL_EXT_shared_texture_palette not found\n");
    }

    if (GL_HasExtension("GL_ARB_multitexture")) {
        if (gl_ext_multitexture->value) {
            R_Print("...using GL_ARB_multitexture\n");
            glproc.glMultiTexCoord2f =
                reinterpret_cast<PFNGLMULTITEXCOORD2FARBPROC>(GLProc_GetProcAddress("glMultiTexCoord2fARB"));
            glproc.glActiveTexture =
                reinterpret_cast<PFNGLACTIVETEXTUREARBPROC>(GLProc_GetProcAddress("glActiveTextureARB"));
            glproc.glClientActiveTexture =
                reinterpret_cast<PFNGLCLIENTACTIVETEXTUREARBPROC>(GLProc_GetProcAddress("glClientActiveTextureARB"));
            // The unit names are filled in only together with the entry points that take them.
            gl_config.texture_units[0] = GL_TEXTURE0_ARB;
            gl_config.texture_units[1] = GL_TEXTURE1_ARB;
        } else {
            R_Print("...ignoring GL_ARB_multitexture\n");
        }
    } else {
        R_Print("...Multi-Texture support not found\n");
    }
}

void SetDefaultState()
{
    gl.glClearColor(1, 0, 0.5f, 0.5f);
    gl.glCullFace(GL_FRONT);
    gl.glEnable(GL_TEXTURE_2D);
    gl.glEnable(GL_ALPHA_TEST);
    gl.glAlphaFunc(GL_GREATER, 0.6f);
    gl.glDisable(GL_DEPTH_TEST);
    gl.glDisable(GL_CULL_FACE);
    gl.glDisable(GL_BLEND);
    gl.glColor4f(1, 1, 1, 1);
    gl.glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    gl.glShadeModel(GL_FLAT);
    // Wrap modes belong to the texture bound at this moment, not to the context as a whole.
    gl.glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    gl.glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    // Set although blending is off, so that code enabling GL_BLEND later starts from ordinary
    // alpha blending.
    gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    gl.glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    // Non-null only if BindExtensions accepted the extension, which is why that has to run first.
    if (glproc.glPointParameterfEXT) {
        const float attenuation[3] = {gl_particle_att_a->value, gl_particle_att_b->value, gl_particle_att_c->value};
        gl.glEnable(GL_POINT_SMOOTH);
        glproc.glPointParameterfEXT(GL_POINT_SIZE_MIN_EXT, gl_particle_min_size->value);
        glproc.glPointParameterfEXT(GL_POINT_SIZE_MAX_EXT, gl_particle_max_size->value);
        glproc.glPointParameterfvEXT(GL_DISTANCE_ATTENUATION_EXT, attenuation);
    }
    GL_UpdateSwapInterval();
}

void Cvars(const cvar_decl_t* rows, size_t count)
{
    // The row holds the address of the global pointer, so registration fills in the variable the
    // rest of the renderer reads.
    for (size_t i = 0; i < count; i++) *rows[i].var = ri.Cvar_FindOrCreate(rows[i].name, rows[i].value, rows[i].flags);
}

}  // namespace

void R_AddCommand(const char* name, cmd_handler_fn handler)
{
    ri.Cmd_AddCommand(name, handler);
    // The engine is given the handler on every call, but the name is recorded once. The comparison
    // is by text, not by pointer.
    for (const auto& known : registered_commands)
        if (known == name) return;
    registered_commands.emplace_back(name);
}

void R_RemoveCommand(const char* name)
{
    ri.Cmd_RemoveCommand(name);
    // The copy matters: R_Shutdown passes the text of an element in this very list, which would
    // change under the comparison while elements are erased. The engine call comes first for the
    // same reason, as the name may be gone afterwards.
    std::erase(registered_commands, std::string(name));
}

void R_RegisterCvars()
{
    Cvars(first_rows, sizeof first_rows / sizeof first_rows[0]);
    for (cvar_t* var : {r_post, r_post_frame, r_post_resolve, r_bloom, r_bloom_strength, r_bloom_threshold,
                        r_bloom_radius, r_bloom_emissive})
        var->modified = 1;
    Post_ValidateCvars();
    if (!std::strcmp(r_flashlight_fov->string, "54")) ri.Cvar_SetString("r_flashlight_fov", "76");   // an older default
    for (cvar_t* var : {gl_tex_clarity, gl_tex_clarity_radius, gl_tex_sharpen, gl_tex_clarity_limit}) var->modified = 1;

    // Built only when absent, so a second call neither leaks the list nor moves it under someone
    // holding the pointer.
    if (!quad_indices) {
        quad_indices = static_cast<uint16_t*>(R_Malloc(QUAD_INDEX_QUADS * 6 * sizeof(uint16_t), "R_RegisterCvars"));
        for (int q = 0; q < QUAD_INDEX_QUADS; q++) {
            const uint16_t base = static_cast<uint16_t>(4 * q);
            // Two triangles that share the diagonal: quad 2 has base 8 and gives 8, 9, 10 and 8,
            // 10, 11.
            const uint16_t quad[6] = {base, static_cast<uint16_t>(base + 1), static_cast<uint16_t>(base + 2), base,
                                      static_cast<uint16_t>(base + 2), static_cast<uint16_t>(base + 3)};
            std::memcpy(quad_indices + 6 * q, quad, sizeof quad);
        }
    }

    Cvars(table_rows, sizeof table_rows / sizeof table_rows[0]);
    // Taken once here, after the table has filled in the pointer. A later change of the cvar does
    // not reach this flag until the cvars are registered again.
    gl_config.extlimits_world = dv_extlimits_world && dv_extlimits_world->value != 0;

    R_AddCommand("imagelist", GL_ListImages_f);
    R_AddCommand("screenshot", SCR_ScreenShot_f);
    R_AddCommand("gl_screenshot", SCR_ScreenShot_f);
    R_AddCommand("gl_strings", GL_PrintStrings_f);
    R_AddCommand("modellist", Mod_ListModels_f);
    R_AddCommand("burn_pickcolor", R_BurnPickColor_f);
    R_AddCommand("r_profreport", R_ProfReport_f);
    R_AddCommand("r_lagdump", R_LagDump_f);
    R_AddCommand("r_fxtest", R_FxTest_f);
    R_AddCommand("r_modeldigest", Mdl_Digest_f);
    R_AddCommand("r_pbrtest", R_PbrTest_f);
    R_AddCommand("r_modeltest", Test_f);
}

const uint16_t* R_QuadIndices() { return quad_indices; }

namespace {
// An address inside the driver's code, for telling its faults: where a buffer entry lives.
uintptr_t DriverAddress()
{
    // Falls back to an older entry point when the driver has no glBindBuffer. With neither, the
    // address is 0.
    void* entry = GLProc_GetProcAddress("glBindBuffer");
    if (!entry) entry = GLProc_GetProcAddress("glActiveTextureARB");
    return reinterpret_cast<uintptr_t>(entry);
}
}  // namespace

void R_SetMapFog(float density, const vec3_t colour, float density2, const vec3_t colour2)
{
    R_SetWorldFog(density, colour, density2, colour2);
    // A map starts with no effects, and their images and property table are read again.
    FX_ClearEffects();
    FX_LoadKindImages();
    FX_LoadEffectProps();
}

int R_Init(void*, void*)
{
    Rep_Init();
    Prof_InstallHooks();
    FX_InstallHooks();
    RM_InstallHooks();
    OVL_InstallHooks();
    R_InstallModelHooks();
    glimp_status_line = R_StatusLine;
    R_Print("ref_gl: %s\n", Rep_BuildId());
    // Has to precede the driver load, which reads gl_driver.
    R_RegisterCvars();

    if (!GLProc_LoadDriver(gl_driver->string)) {
        // Each failure after this point frees the driver before returning -1, so a new attempt
        // starts from nothing loaded.
        GLProc_FreeDriver();
        R_Print("ref_gl::R_Init() - could not load \"%s\"\n", gl_driver->string);
        return -1;
    }
    GLM_InstallHooks();
    GLM_Reset();

    if (!R_SetMode()) {
        GLProc_FreeDriver();
        R_Print("ref_gl::R_Init() - could not R_SetMode()\n");
        return -1;
    }
    ri.VID_BuildMenu();

    // glGetString needs a current context, so the strings can be read only once R_SetMode has
    // succeeded. They are copied because the quirks, the report and the prints use them
    // afterwards.
    CopyString(gl_config.vendor_string, sizeof gl_config.vendor_string, gl.glGetString(GL_VENDOR));
    CopyString(gl_config.renderer_string, sizeof gl_config.renderer_string, gl.glGetString(GL_RENDERER));
    CopyString(gl_config.version_string, sizeof gl_config.version_string, gl.glGetString(GL_VERSION));
    Rep_NoteGlStrings(gl_config.vendor_string, gl_config.renderer_string, gl_config.version_string);
    Rep_SetDriverModule(DriverAddress());
    ri.VID_RefPrint(PRINT_DEVELOPER, "GL_VENDOR: %s\n", gl_config.vendor_string);
    ri.VID_RefPrint(PRINT_DEVELOPER, "GL_RENDERER: %s\n", gl_config.renderer_string);
    ri.VID_RefPrint(PRINT_DEVELOPER, "GL_VERSION: %s\n", gl_config.version_string);
    const GLubyte* extensions = gl.glGetString(GL_EXTENSIONS);
    GL_SetExtensionString(reinterpret_cast<const char*>(extensions));
    R_LogExtensions(GL_ExtensionString());

    ApplyDriverQuirks();
    BindExtensions();

    GL_LayerInit();
    // R_FatalError does not return, so nothing below runs without the GPU path.
    if (!gl_layer.gpu_path) {
        char text[160];
        GL_RequirementText(text, sizeof text);
        R_FatalError("%s", text);
    }

    // Comes after BindExtensions because it calls the point parameter functions fetched there.
    SetDefaultState();
    GL_InitImages();
    GL_SetTextureFilterMode(gl_texturemode->string);
    GL_LoadSharedPalette(r_images.palette);
    R_MakeBuiltinTextures();
    Mod_Init();
    Draw_InitFonts();
    Post_LoadFramebufferProcs();

    // An error left by the set-up is printed but does not fail the start.
    const GLenum error = gl.glGetError();
    if (error != GL_NO_ERROR) R_Print("glGetError() = 0x%x\n", error);
    return 1;
}

void R_Shutdown()
{
    // These go before any teardown, so that they cannot be run against released data. Names this
    // start did not register are passed over, and the loop near the end takes what remains, such
    // as gl_screenshot.
    const char* always_removed[] = {"r_lagdump", "r_profreport", "r_modeldigest", "r_modeltest", "r_pbrtest",
                                    "r_fxtest", "modellist", "screenshot", "imagelist", "gl_strings",
                                    "burn_pickcolor"};
    for (const char* name : always_removed)
        if (std::find(registered_commands.begin(), registered_commands.end(), name) != registered_commands.end())
            R_RemoveCommand(name);

    // Model buffers, the model programs and the batch streams go before the count of buffers
    // left behind.
    Mod_ReleaseAll();
    R_AliasShutdown();
    Batch_Shutdown();
    RW_Shutdown();
    R_ShutdownHandSkins();
    Trace_FlushDraws();
    Prof_SamplerStop();   // its signal handler lives in this library
    Lag_Shutdown();
    Prof_Shutdown();
    const gl_buffer_totals_t totals = GLB_Totals();
    // Leftover buffers are announced to everyone, while a count of zero is only a developer
    // message.
    ri.VID_RefPrint(totals.count ? PRINT_ALL : PRINT_DEVELOPER,
                    "R_Shutdown: GL buffers still allocated %d (%d static bytes, %d stream bytes)\n", totals.count,
                    totals.static_bytes, totals.stream_bytes);
    FL_Shutdown();   // before the framebuffer entry points go
    Post_Release();
    FX_Shutdown();
    R_ReleaseReflections();
    Mod_Shutdown();
    LM_ReleasePages();
    GL_LayerShutdown();
    GL_ShutdownImages();
    draw_fonts = {};
    R_ForgetWorld();
    // The next start begins a fresh frame clock and sky: the old frame times would give its
    // first frame a negative rate, and the sky's images are gone with the table. It has no map
    // fog either until its first map set-up gives one.
    rv = {};
    r_map_fog = {};

    // The window goes only after the GL objects above are released, and the driver library last,
    // because closing the window may still need it.
    GLimp_CloseWindow();
    GLProc_FreeDriver();

    // Every command this start registered goes, so nothing dangles into an unloaded library.
    while (!registered_commands.empty()) R_RemoveCommand(registered_commands.back().c_str());
    std::free(quad_indices);
    // Cleared so that the next R_RegisterCvars builds the list again instead of using freed
    // memory.
    quad_indices = nullptr;
    Rep_Shutdown();
}

// Allocation helpers: never null; running out of memory ends the game.

[[noreturn]] void R_OutOfMemory(const char* tag, size_t bytes)
{
    R_FatalError("%s: out of memory (%zu bytes)", tag, bytes);
}

void* R_Malloc(size_t size, const char* tag)
{
    // malloc(0) may return null, which would look like running out of memory, so an empty request
    // asks for one byte.
    void* block = std::malloc(size ? size : 1);
    if (!block) R_OutOfMemory(tag, size);
    return block;
}

void* R_Calloc(size_t count, size_t size, const char* tag)
{
    // Tests the product by division, before it can wrap. A request too large to express is
    // reported as SIZE_MAX bytes.
    if (count && size > SIZE_MAX / count) R_OutOfMemory(tag, SIZE_MAX);
    void* block = count && size ? std::calloc(count, size) : std::calloc(1, 1);
    if (!block) R_OutOfMemory(tag, count * size);
    return block;
}

void* R_Realloc(void* block, size_t size, const char* tag)
{
    // A null block makes this a plain allocation, and a size of 0 keeps one byte rather than
    // freeing the block. The old pointer must not be used afterwards, since the data may have
    // moved.
    void* grown = std::realloc(block, size ? size : 1);
    if (!grown) R_OutOfMemory(tag, size);
    return grown;
}

// Rounds with the processor's current rounding mode; the world code reads the last result.
int com_float_to_int_last;
int Com_FloatToInt(float f)
{
    // lrintf follows the rounding mode where a cast would truncate: by default 2.5 gives 2 and 3.5
    // gives 4.
    com_float_to_int_last = static_cast<int>(std::lrintf(f));
    return com_float_to_int_last;
}

// The hunk of the model being loaded: a reserved range committed as it fills.

namespace {
// Keeps used <= committed <= reserved. Bytes below committed can be read and written; those above
// are address space only, and touching them faults.
struct hunk_t {
    unsigned char* base;
    size_t reserved, used, committed;
};
hunk_t hunk;
// The last freed range, kept for the next model of no larger reservation: a map loaded again
// reuses pages already in memory instead of faulting in fresh ones.
hunk_t spare;
constexpr size_t HUNK_ROUND = 32;
// mprotect works on whole pages, so the step has to be a multiple of the page size.
constexpr size_t HUNK_COMMIT = 65536;
}  // namespace

void* Hunk_Begin(size_t reserve)
{
    // The spare is taken whole, with its own larger reservation and its committed pages, so a 4 MB
    // request may end up with a 16 MB range.
    if (spare.base && spare.reserved >= reserve) {
        hunk = spare;
        spare = {};
        std::memset(hunk.base, 0, hunk.used);   // blocks start zeroed; beyond it never written
        hunk.used = 0;
        return hunk.base;
    }
    hunk = {};
    // PROT_NONE claims addresses without memory behind them; Hunk_Alloc opens them as needed.
    // Fresh anonymous pages read as zero, which matches the cleared blocks of a reused range.
    void* range = mmap(nullptr, reserve, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (range == MAP_FAILED) R_OutOfMemory("Hunk_Begin", reserve);
    hunk.base = static_cast<unsigned char*>(range);
    hunk.reserved = reserve;
    return range;
}

void* Hunk_Alloc(int size)
{
    // The sign is tested before the cast, which would turn a negative size into a huge one. The
    // second test is needed because rounding up can exceed a remainder the plain size still
    // fitted.
    if (size < 0 || static_cast<size_t>(size) > hunk.reserved - hunk.used) R_FatalError("Hunk_Alloc overflow");
    // Rounds up to a multiple of 32, so 33 takes 64. A size of 0 takes nothing, and the next block
    // then gets the same address.
    const size_t rounded = (static_cast<size_t>(size) + HUNK_ROUND - 1) & ~(HUNK_ROUND - 1);
    if (rounded > hunk.reserved - hunk.used) R_FatalError("Hunk_Alloc overflow");
    const size_t end = hunk.used + rounded;
    if (end > hunk.committed) {
        // Ends of 65536 and 65568 commit 64 KB and 128 KB. The cap at the reservation can leave an
        // end off a page boundary, but then everything is committed and no further mprotect starts
        // there.
        size_t commit = (end + HUNK_COMMIT - 1) & ~(HUNK_COMMIT - 1);
        if (commit > hunk.reserved) commit = hunk.reserved;
        if (mprotect(hunk.base + hunk.committed, commit - hunk.committed, PROT_READ | PROT_WRITE) != 0)
            R_FatalError("VirtualAlloc commit failed.\n%s", std::strerror(errno));
        hunk.committed = commit;
    }
    void* block = hunk.base + hunk.used;
    hunk.used = end;
    return block;
}

size_t Hunk_Used() { return hunk.used; }

void Hunk_Free(void* base)
{
    // Only the current hunk can be freed; null or any other address is ignored. The range stays
    // mapped as the spare, replacing the previous one, so its memory returns to the system at the
    // next replacement or through Hunk_Trim.
    if (base && base == hunk.base) {
        if (spare.base) munmap(spare.base, spare.reserved);
        spare = hunk;
        hunk = {};
    }
}

void Hunk_Trim()
{
    if (spare.base) munmap(spare.base, spare.reserved);
    // Cleared so that neither Hunk_Begin nor a second trim uses the unmapped range.
    spare = {};
}
