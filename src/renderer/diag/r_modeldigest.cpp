// The model digest (r_modeldigest <listfile> [logfile]): each listed MD2/MDX model loaded as the
// renderer would into a record of its own, and one text line of what the draw code submits
// for frame 0 (counts, hashes of the drawn geometry, the emitters and the file bytes, the
// loader's findings), with its property and animation declarations. The game's models are
// not touched.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "renderer/diag/r_tools.h"
#include "renderer/instr/r_instr.h"
#include "renderer/mesh/r_mesh.h"
#include "renderer/models/gltf/gltf_candidates.h"
#include "renderer/models/gltf/r_gltf.h"
#include "renderer/models/r_md3.h"
#include "renderer/models/r_alias.h"
#include "renderer/models/r_model.h"
#include "renderer/models/r_sidecar.h"
#include "renderer/models/r_skel.h"
#include "renderer/props/r_props_model.h"
#include "renderer/r_cvars.h"
#include "renderer/r_local.h"
#include "shared/sidecar.h"

namespace {

// Turns each listed model into text lines that can be compared between runs. Mdl_Digest_f reads,
// sorts and thins out the list, then passes each file's bytes to ModelDigest_Write. That loads the
// model with its own allocation context and writes the main line, followed by any property,
// animation and replacement lines. The original has to stay loaded until WriteReplacement has
// compared against it, and only then are the model and its context released.
constexpr uint64_t kFnvBasis = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

// Takes the hash so far and returns the new one, so calls can be chained over several pieces of
// data, beginning with the basis. The product wraps at 64 bits, as FNV-1a intends, and a length of
// 0 returns the hash unchanged.
uint64_t Fnv64(uint64_t h, const void* bytes, size_t length)
{
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < length; i++) {
        h ^= p[i];
        h *= kFnvPrime;
    }
    return h;
}

uint64_t Fnv64Word(uint64_t h, uint32_t v)
{
    // Feeds the low byte first whatever the machine's byte order: 0x01020304 goes in as 04, 03,
    // 02, 01.
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 24)};
    return Fnv64(h, b, 4);
}

uint32_t Bits(float f)
{
    // Copies the exact bit pattern, so the hash notices even differences that compare as equal,
    // such as 0.0 against -0.0.
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// The drawn triangles: per run its object word, per vertex its index and s, t bits.
uint64_t GeometryHash(const aliasmodel_t* a)
{
    uint64_t h = kFnvBasis;
    for (int r = 0; r < a->num_runs; r++) {
        const rmrun_t& run = a->runs[r];
        // Takes whole triangles only: a run of 7 indices gives those starting at 0 and 3, and the
        // seventh is left out.
        for (int i = 0; i + 2 < run.num_indices; i += 3) {
            h = Fnv64Word(h, static_cast<uint32_t>(run.object));
            for (int k = 0; k < 3; k++) {
                const int at = run.first_index + i + k;
                // An index outside its table adds nothing to the hash and is not followed. The
                // triangle's object word has been hashed by then, so the triangle still leaves a
                // trace.
                if (at < 0 || at >= a->num_indices) continue;
                const int index = a->indices[at];
                if (index < 0 || index >= a->num_render_verts) continue;
                const rendervert_t& v = a->render_verts[index];
                h = Fnv64Word(h, static_cast<uint32_t>(v.xyz));
                h = Fnv64Word(h, Bits(v.s));
                h = Fnv64Word(h, Bits(v.t));
            }
        }
    }
    return h;
}

// Each counted emitter falls into exactly one of the three counts, while the hash runs over all of
// them in file order.
struct emit_counts_t {
    int emit, muzzle, tri_emit;
    uint64_t hash;
};

// Counts an entry if it is active in frame 0 and its definition was kept by the loader. The
// triangle kind is tested first, so an entry of kind 1 counts as tri_emit even when its type lies
// in the muzzle range of 99 to 109.
emit_counts_t Emitters(const aliasmodel_t* a)
{
    emit_counts_t c{0, 0, 0, kFnvBasis};
    for (int i = 0; i < a->num_sfx; i++) {
        const sfxentry_t& e = a->sfx[i];
        if (!(e.data[0] & 0x80)) continue;   // not active in frame 0
        // Skipped entries enter neither the counts nor the hash, as there is no definition to read
        // for them.
        if (e.define < 0 || e.define >= a->num_sfx_defines_kept || !a->sfx_defines) continue;
        const int32_t* def = a->sfx_defines[e.define];
        const int type = def[0];
        if (e.kind == 1)
            c.tri_emit++;
        else if (type >= 99 && type <= 109)
            c.muzzle++;
        else
            c.emit++;
        for (int32_t w : {e.kind, e.file_index, e.anchor, e.define}) c.hash = Fnv64Word(c.hash, static_cast<uint32_t>(w));
        for (int k = 0; k < 17; k++) c.hash = Fnv64Word(c.hash, static_cast<uint32_t>(def[k]));
        // The three vertex numbers are hashed for triangle emitters alone; for other entries a
        // change in them does not alter the hash.
        if (e.kind == 1)
            for (int32_t w : {e.vert0, e.vert1, e.vert2}) c.hash = Fnv64Word(c.hash, static_cast<uint32_t>(w));
    }
    return c;
}

// Joins the loader's findings with commas in the fixed order of the table, so equal findings give
// equal text. A model with none gets a dash, which keeps the field from being empty.
std::string Notes(const aliasmodel_t* a)
{
    const struct {
        bool found;
        const char* text;
    } notes[] = {
        {a->stats.unterminated != 0, "glcmds-no-0-within-num_glcmds"},
        {a->stats.past_end != 0, "glcmds-read-past-image"},
        {a->stats.oversized != 0, "glcmds-runaway"},
        {a->stats.bad_indices != 0, "vertex-index-outside-num_xyz"},
        {a->stats.wide_indices != 0, "vertex-index-outside-s_lerped"},
        {(a->warnings & RMW_OBJECT_RANGE) != 0, "object>=num_subobjects"},
        {(a->warnings & RMW_OBJECT_32) != 0, "object>=32"},
        {(a->warnings & RMW_PAST_FILE_END) != 0, "section-beyond-file"},
        {(a->warnings & RMW_PAST_DATA_END) != 0, "section-beyond-ofs_end"},
        {(a->warnings & RMW_NEGATIVE_START) != 0, "bad-section"},
        {(a->warnings & RMW_SFX_DEFINE) != 0, "sfx-define-index"},
    };
    std::string out;
    for (const auto& n : notes)
        if (n.found) {
            if (!out.empty()) out += ',';
            out += n.text;
        }
    return out.empty() ? "-" : out;
}

void WriteAnim(FILE* out, const char* path, aliasmodel_t* a)
{
    char message[SIDECAR_MESSAGE];
    // A negative result is a rejection with its reason in the message. Zero means there is nothing
    // to report and writes no line, and a positive one leaves the declarations in a->sidecar.
    const int loaded = Sidecar_Load(a, path, message);
    if (loaded < 0) {
        std::fprintf(out, "%s | anim | REJECTED | %s\n", path, message);
        return;
    }
    const sidecar_t* s = a->sidecar;
    if (!loaded || !s) return;
    std::fprintf(out, "%s | anim | hash=%08x states=%i blends=%i layers=%i blendmode=%s |", path, s->digest, s->num_states,
                 s->num_blends, s->num_layers, s->blend_mode == 1 ? "linear" : "local");
    for (int i = 0; i < s->num_states; i++) {
        const sidecarstate_t& st = s->states[i];
        // A state prints as its name, first frame and frame count: one that starts at frame 40,
        // runs for 12 and loops appears as name:40+12:loop.
        std::fprintf(out, " %s:%i+%i%s%s", st.name, st.first_frame, st.frame_count,
                     (st.state_flags & SIDECAR_STATE_LOOP) ? ":loop" : "", (st.state_flags & SIDECAR_STATE_FREE) ? ":free" : "");
    }
    std::fprintf(out, " |");
    for (int i = 0; i < s->num_layers; i++)
        std::fprintf(out, " %s:%s", s->layers[i].name, s->layers[i].layer_kind == SIDECAR_LAYER_SHOT ? "shot" : "hold");
    std::fprintf(out, "\n");
}

// The largest distance, in frame 0, from a tag marker that took an effect entry to the
// original's attachment vertex of that entry.
double MarkerDifference(const aliasmodel_t* original, const aliasmodel_t* r)
{
    // Returns 0 when there is nothing to measure, so a 0 in the output does not prove that markers
    // were compared.
    if (r->num_tag_markers <= 0 || !r->positions || original->num_xyz <= 0 || !RM_HasFrameGeometry(original)) return 0;
    // The markers are the last vertices: with 105 vertices and 5 markers they are numbers 100 to
    // 104.
    const int first_marker = r->num_xyz - r->num_tag_markers;
    double largest = 0;
    for (int i = 0; i < r->num_sfx && i < original->num_sfx; i++) {
        const int v = r->sfx[i].vert0;
        // Entries attached to an ordinary vertex did not take a marker and are left out.
        if (v < first_marker || v >= r->num_xyz) continue;
        float before[3];
        // The attachment number is forced into the original's vertex range before its point is
        // read.
        RM_OriginalPoint(original, std::clamp(original->sfx[i].vert0, 0, original->num_xyz - 1), before);
        double d2 = 0;
        for (int k = 0; k < 3; k++) {
            // Position triples are indexed by vertex number alone, which selects the first frame.
            const double d = static_cast<double>(r->positions[3 * static_cast<size_t>(v) + k]) - before[k];
            d2 += d * d;
        }
        largest = std::max(largest, std::sqrt(d2));
    }
    return largest;
}

// Prefers the detailed message, then the short reason, then a fixed word, so the output line
// always says something.
const char* RejectText(const rmreject_t& r) { return r.message[0] ? r.message : r.reason[0] ? r.reason : "rejected"; }

// The %llx format needs exactly this type, while uint64_t may be a different 64-bit type on some
// platforms.
unsigned long long U64(uint64_t v) { return static_cast<unsigned long long>(v); }

// The lines of a model's MD3 or glTF replacement, compared with the original.
void WriteReplacement(FILE* out, const char* path, const aliasmodel_t* original)
{
    int length = 0, kind = RMK_NONE;
    // Without a replacement file the model simply gets no line. Otherwise the bytes belong to this
    // function, which frees them at its end.
    void* bytes = Mod_FindReplacementFile(path, &length, &kind, RMF_BASE_EXISTS);
    if (!bytes) return;
    const uint8_t* b = static_cast<const uint8_t*>(bytes);
    // A negative length would turn into a huge size when converted, so it counts as 0.
    const uint64_t hash = Fnv64(kFnvBasis, b, static_cast<size_t>(std::max(length, 0)));
    rmload_t ctx{};
    ctx.extlimits = gl_config.extlimits_world;
    ctx.quiet = 1;
    rmreject_t reject{};
    const bool md3 = kind == RMK_MD3;
    // The replacement is built against the original and allocates through its own context,
    // separate from the one that holds the original.
    aliasmodel_t* r = RM_BuildReplacement(kind, &ctx, path, original, bytes, length, false, &reject);
    const char* tag = md3 ? "md3" : "gltf";
    // A rejected file still gets a line with its length and hash, so the reason can be matched to
    // the exact file.
    if (!r) {
        std::fprintf(out, "%s | %s | file=%i %sfile=%016llx | %s\n", path, tag, length, tag, U64(hash), RejectText(reject));
    } else if (md3) {
        rmdigest_t d{};
        RM_DigestReplacement(original, r, &d);
        // An MD3 is judged by closeness: it is NEAR if no position is far off and the effect
        // entries are the same. The marker distance is printed but does not affect that verdict.
        const double marker = MarkerDifference(original, r);
        std::fprintf(out,
                     "%s | md3 | file=%i md3file=%016llx | frames=%i verts=%i/%i markers=%i tris=%i/%i meshes=%i/%i "
                     "materials=%i emit=%i/%i | layout=%016llx/%016llx | smooth=%i attach=%.4f | maxpos=%.5f "
                     "normals=%ld/%ld marker=%.5f | %s\n",
                     path, length, U64(hash), r->num_frames, original->num_render_verts,
                     r->num_render_verts - r->num_tag_markers, r->num_tag_markers, original->num_indices / 3,
                     r->num_indices / 3, original->num_runs, r->num_runs, r->num_src_materials, original->num_sfx,
                     r->num_sfx, U64(d.layout_original), U64(d.layout_replacement), r->smooth_normals,
                     d.largest_attachment, d.largest_difference, static_cast<long>(d.equal_normals),
                     static_cast<long>(d.compared_positions), marker,
                     d.far_positions == 0 && d.same_entries ? "NEAR" : "DIFFERS");
    } else {
        rmcompare_t c{};
        // For glTF any difference found here makes the verdict DIFFERS. Without one it reads
        // SKELETAL or IDENTICAL, depending on whether the model has a skeleton.
        const int differences = RM_CompareModels(original, r, &c);
        rmdigest_t d{};
        RM_DigestReplacement(original, r, &d);
        if (const skelmodel_t* skel = r->skel) {
            // The largest joint count among the palette sets; it stays 0 if there are none.
            int largest_palette = 0;
            for (int i = 0; i < skel->num_palette_sets; i++)
                largest_palette = std::max(largest_palette, static_cast<int>(skel->palette_sets[i].num_joints));
            std::fprintf(out,
                         "%s | gltf | file=%i gltffile=%016llx | skeletal frames=%i verts=%i/%i tris=%i/%i joints=%i "
                         "clips=%i ranges=%i palettes=%i (<= %i joints) emit=%i/%i attach=%.4f | %s\n",
                         path, length, U64(hash), r->num_frames, original->num_render_verts, r->num_render_verts,
                         original->num_indices / 3, r->num_indices / 3, skel->num_joints, skel->num_clips,
                         skel->num_ranges, skel->num_palette_sets, largest_palette, original->num_sfx, r->num_sfx,
                         d.largest_attachment, differences ? "DIFFERS" : "SKELETAL");
        } else {
            std::fprintf(out,
                         "%s | gltf | file=%i gltffile=%016llx | frames=%i verts=%i/%i tris=%i/%i meshes=%i/%i "
                         "emit=%i/%i | layout=%016llx/%016llx idx=%s | normals=%ld/%ld shadowz=%ld/%ld | maxpos=%.3g "
                         "maxemit=%.3g attach=%.4f | %s\n",
                         path, length, U64(hash), r->num_frames, original->num_render_verts, r->num_render_verts,
                         original->num_indices / 3, r->num_indices / 3, original->num_runs, r->num_runs,
                         original->num_sfx, r->num_sfx, U64(c.layout_original), U64(c.layout_replacement),
                         d.same_layout ? "same" : "differ", static_cast<long>(d.equal_normals),
                         static_cast<long>(d.compared_positions), static_cast<long>(c.equal_shadows),
                         static_cast<long>(c.compared_frame0), d.largest_difference, c.largest_emitter,
                         d.largest_attachment,
                         differences ? "DIFFERS" : "IDENTICAL");
        }
        // A temporary record that carries just the path, so properties are resolved by name
        // without entering the model in the game's table.
        rmodel_t record{};
        std::snprintf(record.name, sizeof record.name, "%s", path);
        RM_ResolveModelProperties(&record, r);
        if (r->props) {
            std::vector<char> description(kPropsDescribeSize);
            Props_Describe(r->props, description.data());
            std::fprintf(out, "%s | props gltf | %s\n", path, description.data());
        }
    }
    // The model is released while the memory of its context still exists. The context is freed
    // even after a rejection, since a failed build may have allocated from it, and the file bytes
    // go last.
    if (r) RM_AliasRelease(r);
    RM_FreeAllocs(&ctx);
    ri.Z_Free(bytes);
}

bool OpenList(const char* name, std::vector<char>* text)
{
    // Reads in pieces of 4096 bytes, so the size need not be known beforehand. The text is
    // replaced only once a file has opened, and a failed first attempt leaves it as it was.
    auto read = [&](const char* path) {
        FILE* f = std::fopen(path, "rb");
        if (!f) return false;
        text->clear();
        char chunk[4096];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) text->insert(text->end(), chunk, chunk + n);
        std::fclose(f);
        return true;
    };
    char path[512];
    // The list is read as given or from the game folder; it is only read, never written.
    if (read(name)) return true;
    return Diag_GamePath(name, path, sizeof path) && read(path);
}

}  // namespace

// Writes all lines of one model. The bytes stay the caller's and must remain valid for the whole
// call, because they are hashed after loading.
void ModelDigest_Write(FILE* out, const char* path, const uint8_t* bytes, int length)
{
    rmload_t ctx{};
    ctx.extlimits = gl_config.extlimits_world;
    rmreject_t reject{};
    aliasmodel_t* a = RM_Load(&ctx, path, bytes, static_cast<size_t>(length), false, &reject);
    // A rejected model gets one short line and no further ones. Its context is still freed, as the
    // loader may have allocated before it gave up.
    if (!a) {
        std::fprintf(out, "%s | %s\n", path, reject.reason[0] ? reject.reason : "rejected");
        RM_FreeAllocs(&ctx);
        return;
    }
    // One column depends on the format: MDX files report their objects there, and MD2 files their
    // texture coordinates.
    std::fprintf(out, "%s | %s | file=%i ofs_end=%i xyz=%i %s=%i tris=%i frames=%i skins=%i glcmds=%i", path,
                 a->is_mdx ? "mdx" : "md2", length, a->data_size, a->num_xyz, a->is_mdx ? "objects" : "st",
                 a->is_mdx ? a->num_objects : a->num_texcoords, a->num_tris, a->num_frames, a->num_skins, a->num_glcmds);
    if (a->is_mdx) std::fprintf(out, " sfxdef=%i sfxent=%i", a->num_sfx_defines, a->num_sfx_entries);
    std::fprintf(out, " | groups=%i strips=%i fans=%i drawn_tris=%i verts=%i maxobj=%i oob_idx=%i oob_lerp=%i",
                 a->stats.groups, a->stats.strips, a->stats.fans, a->num_indices / 3, a->num_render_verts,
                 a->stats.max_object, a->stats.bad_indices, a->stats.wide_indices);
    const emit_counts_t e = Emitters(a);
    std::fprintf(out, " | emit=%i muzzle=%i tri_emit=%i | geom=%016llx emit=%016llx file=%016llx | notes=%s\n", e.emit,
                 e.muzzle, e.tri_emit, static_cast<unsigned long long>(GeometryHash(a)),
                 static_cast<unsigned long long>(e.hash),
                 static_cast<unsigned long long>(Fnv64(kFnvBasis, bytes, static_cast<size_t>(length))), Notes(a).c_str());

    // The loader's context is not a model record, so a temporary one supplies the name by which
    // properties are found.
    rmodel_t record{};
    std::snprintf(record.name, sizeof record.name, "%s", path);
    RM_ResolveModelProperties(&record, a);
    std::vector<char> description(kPropsDescribeSize);
    if (a->props) {
        Props_Describe(a->props, description.data());
        std::fprintf(out, "%s | props | %s\n", path, description.data());
    }
    // This may attach animation declarations to the model, which is why it comes after the main
    // line and before the release.
    WriteAnim(out, path, a);
    WriteReplacement(out, path, a);
    RM_AliasRelease(a);
    RM_FreeAllocs(&ctx);
}

void Mdl_Digest_f()
{
    if (ri.Cmd_ArgCount() < 2) {
        R_Print("usage: r_modeldigest <listfile> [logfile]  (see tools/models/mdllist.py)\n");
        return;
    }
    const char* list_name = ri.Cmd_ArgAt(1);
    std::vector<char> text;
    if (!OpenList(list_name, &text)) {
        R_Print("r_modeldigest: can't open %s\n", list_name);
        return;
    }
    std::vector<std::string> paths;
    size_t start = 0;
    // The loop below ends a line at each newline, so this one makes sure that a last line without
    // its own is not lost.
    text.push_back('\n');
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '\n') continue;
        std::string line(text.begin() + static_cast<long>(start), text.begin() + static_cast<long>(i));
        start = i + 1;
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        line = line.substr(first);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
        // Lines starting with # after any indentation are comments.
        if (line.empty() || line[0] == '#') continue;
        paths.push_back(line);
    }
    // Orders names without regard to case and settles ties by exact comparison. The result does
    // not depend on the order in the list, and identical paths end up side by side, as the
    // duplicate check below requires.
    std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
        const int c = strcasecmp(a.c_str(), b.c_str());
        return c ? c < 0 : a < b;
    });
    // Used when no log file is named. Like a given name, it must be accepted by Diag_GamePath.
    const char* out_name = ri.Cmd_ArgCount() >= 3 ? ri.Cmd_ArgAt(2) : "dvmodeldigest.txt";
    char out_path[512];
    FILE* out = Diag_GamePath(out_name, out_path, sizeof out_path) ? std::fopen(out_path, "wb") : nullptr;
    if (!out) {
        R_Print("r_modeldigest: can't write %s\n", out_name);
        return;
    }
    std::fprintf(out, "# dvmodeldigest 1: per model, what the current draw code submits for frame 0\n");
    std::fprintf(out, "# geom = FNV-1a 64 over the drawn triangles (object, then index/s/t bits of 3 vertices each), emit = "
                      "over the frame-0 sfx emitters, file = over the file bytes\n");
    int models = 0, missing = 0;
    for (size_t i = 0; i < paths.size(); i++) {
        // Skips exact repeats, while paths that differ in case alone are kept and each get their
        // own lines.
        if (i > 0 && paths[i] == paths[i - 1]) continue;
        const char* path = paths[i].c_str();
        models++;
        void* file = nullptr;
        // A missing read function counts as a file that was not found.
        const int length = ri.FS_ReadWhole ? ri.FS_ReadWhole(path, &file) : -1;
        // An empty file is reported as NOT FOUND too. If a buffer came with it, it is freed here,
        // since the normal path below is skipped.
        if (!file || length <= 0) {
            if (file) ri.Z_Free(file);
            std::fprintf(out, "%s | NOT FOUND\n", path);
            missing++;
            continue;
        }
        ModelDigest_Write(out, path, static_cast<const uint8_t*>(file), length);
        ri.Z_Free(file);
    }
    std::fclose(out);
    // The first number includes the models that were not found.
    R_Print("r_modeldigest: %i models, %i not found, written to %s\n", models, missing, out_path);
}
