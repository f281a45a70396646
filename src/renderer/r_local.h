// Renderer-wide declarations: the engine's services as the renderer keeps them, the print
// and error helpers, the binding state and the export tables.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "shared/log_levels.h"
#include "shared/ref_api.h"

// The import copy: the engine's services, completed with fallbacks and wrapped by the guard.
extern ref_import_t ri;
// Set by the classic binding (GetRefAPI), cleared by the extended one.
extern bool r_classic_binding;
// The export table with the real entry points, before any wrapper is put in.
extern ref_export_t r_unwrapped_exports;

// The library's exported entry points (r_bind.cpp).
// Declared by the engine's own types, so that a definition that drifts from them fails to build.
extern "C" {
GetRefAPIEx_type GetRefAPIEx;
GetRefAPI_type GetRefAPI;
GetRefVersion_type GetRefVersion;
}

// Binding steps shared by both paths (r_bind.cpp).
void R_InstallImportFallbacks();
void R_BuildExportTable(ref_export_t* table);
void R_EffectHook(const float* position, float number);

// The diagnostics layer around the interface (r_guard.cpp).
void Guard_WrapImports();
void Guard_WrapExports(ref_export_t* table);
// The stage the last stage change replaced.
const char* Guard_PreviousStage();

// Timing wrappers (r_prof.cpp): installed by R_BuildExportTable over the slots they time.
void Prof_WrapExports(ref_export_t* table);

// Prints and errors (r_print.cpp).
[[noreturn]] void R_FatalError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void R_Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A print in a named log area: through the channel print when the engine has one.
void R_PrintArea(int area, int kind, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Whether the engine records the area at the level (callers skip formatting otherwise).
bool R_LogWanted(int area, int level);
void R_LogText(int area, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Start-up state (r_main.cpp).
enum gl_renderer_family_t : int {
    GL_FAMILY_OTHER = 0,
    GL_FAMILY_VOODOO,
    GL_FAMILY_VOODOO_RUSH,
    GL_FAMILY_POWERVR,
    GL_FAMILY_PERMEDIA,
    GL_FAMILY_GLINT,
    GL_FAMILY_INTERGRAPH,
    GL_FAMILY_GENERIC,
    GL_FAMILY_RENDITION,
    GL_FAMILY_RIVA,
};
struct gl_config_t {
    gl_renderer_family_t family;
    bool cds_allowed;          // display-mode changes allowed with this driver
    bool extlimits_world;      // dv_extlimits_world when the cvars were registered
    char vendor_string[64];
    char renderer_string[128];
    char version_string[96];
    unsigned texture_units[2];
};
extern gl_config_t gl_config;

void R_RegisterCvars();
void R_LogExtensions(const char* list);
// Commands go through these so that shutdown removes every one this start registered.
void R_AddCommand(const char* name, cmd_handler_fn handler);
void R_RemoveCommand(const char* name);
// The shared quad index list: quad q gives 4q, 4q+1, 4q+2, 4q, 4q+2, 4q+3.
const uint16_t* R_QuadIndices();

// Allocation helpers: never null; out of memory ends the game naming the tag.
[[noreturn]] void R_OutOfMemory(const char* tag, size_t bytes);
void* R_Malloc(size_t size, const char* tag);
void* R_Calloc(size_t count, size_t size, const char* tag);
void* R_Realloc(void* block, size_t size, const char* tag);
// Rounds with the current rounding mode (to nearest, ties to even) and keeps the result.
int Com_FloatToInt(float f);
extern int com_float_to_int_last;
// The model loaders' hunk: a reserved range committed in 64 KB steps, 32-byte blocks.
void* Hunk_Begin(size_t reserve);
void* Hunk_Alloc(int size);
size_t Hunk_Used();
void Hunk_Free(void* base);
// Gives back the range the last Hunk_Free kept for reuse.
void Hunk_Trim();

// The view copy (r_view.cpp): min(import refdef size, REFDEF_SIZE) bytes, the rest zeroed.
void R_CopyView(const refdef_t* view, refdef_t* out);
// This frame's animation request of an entity, or null (no handle, a stale one, or an engine
// that does not declare handles).
const anim_request_t* R_AnimRequestFor(const render_entity_t* entity);
// The skin slot an entity's skinnum selects: 0..63, anything else slot 0.
int R_SkinSlot(int skinnum);
// The view weapon's vertical field of view: gun_fov_y when set and different, else fov_y.
float R_WeaponFovY(const refdef_t* view);
