// Loading a glTF replacement against loading an MD2 of the same mesh, as the model loader
// builds each on the heap: the MD2 as its sizing trial and its build; a replacement as the
// trial of its original, its own trial and its build. Then each step of a replacement's load
// alone (its original's trial, its trial, its build; each step with the file's one parse), and
// its trial against a trial that builds everything in full as the build does. Prints medians of
// interleaved rounds with min-max.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/ref_bench_host.h"
#include "bench/support/rounds.h"
#include "renderer/models/gltf/gltf_candidates.h"
#include "renderer/models/gltf/r_gltf.h"
#include "renderer/models/r_alias.h"
#include "renderer/r_local.h"
#include "tools/lib/gltf_writer.h"
#include "tools/lib/md2_writer.h"

namespace {

constexpr const char* kModel = "models/w/chain.md2";
constexpr int kJoints = 60;   // 244 vertices, 480 triangles, one palette
constexpr int kFrames = 11;   // the frame mapping's game frames
constexpr int kLoads = 20;    // loads a timed arm makes
constexpr int kRounds = 15;

// The glTF mesh as an MD2 of `frames` frames: its rest positions in each frame, a fan of one
// triangle per drawing group.
std::string Md2Of(const gltf_model_t& g, int frames)
{
    md2_model_t m;
    m.num_xyz = static_cast<int32_t>(g.vertices.size());
    m.skins.push_back("models/w/skin.tga");
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    for (const gltf_vertex_t& v : g.vertices) {
        m.texcoords.push_back({static_cast<int16_t>(v.st[0] * 63), static_cast<int16_t>(v.st[1] * 63)});
        for (int a = 0; a < 3; a++) {
            lo[a] = std::min(lo[a], v.position[a]);
            hi[a] = std::max(hi[a], v.position[a]);
        }
    }
    for (size_t i = 0; i + 2 < g.indices.size(); i += 3) {
        md2_group_t group;
        group.fan = true;
        std::array<int16_t, 6> tri{};
        for (int k = 0; k < 3; k++) {
            const uint32_t v = g.indices[i + static_cast<size_t>(k)];
            group.verts.push_back({g.vertices[v].st[0], g.vertices[v].st[1], static_cast<int32_t>(v)});
            tri[static_cast<size_t>(k)] = tri[static_cast<size_t>(k) + 3] = static_cast<int16_t>(v);
        }
        m.groups.push_back(group);
        m.tris.push_back(tri);
    }
    for (int f = 0; f < frames; f++) {
        md2_frame_t frame;
        frame.name = "frame" + std::to_string(f + 1);
        for (int a = 0; a < 3; a++) {
            frame.translate[a] = lo[a];
            frame.scale[a] = std::max(hi[a] - lo[a], 1e-3f) / 255.0f;
        }
        for (const gltf_vertex_t& v : g.vertices) {
            for (int a = 0; a < 3; a++)
                frame.verts.push_back(static_cast<uint8_t>((v.position[a] - lo[a]) / frame.scale[a] + 0.5f));
            frame.verts.push_back(0);
        }
        m.frames.push_back(frame);
    }
    return Tool_Md2Bytes(m);
}

struct model_files_t {
    std::string md2, glb;
};

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Trial and build of an MD2 file, as the loader makes them.
void LoadMd2(const std::string& md2)
{
    rmload_t trial{}, build{};
    trial.sizing_only = 1;
    rmreject_t reject;
    benchmark::DoNotOptimize(RM_Load(&trial, kModel, Bytes(md2), md2.size(), false, &reject));
    benchmark::DoNotOptimize(RM_Load(&build, kModel, Bytes(md2), md2.size(), true, &reject));
    RM_FreeAllocs(&build);
    RM_FreeAllocs(&trial);
}

enum step_t { STEP_ORIGINAL = 1, STEP_TRIAL = 2, STEP_BUILD = 4, STEP_FULL_TRIAL = 8 };

// The steps of a replacement's load; the original's trial is made whatever is timed, since the
// replacement is built over it.
void LoadReplacement(const model_files_t& f, int steps)
{
    rmload_t base{};
    base.sizing_only = 1;
    rmreject_t reject;
    const aliasmodel_t* original = RM_Load(&base, kModel, Bytes(f.md2), f.md2.size(), false, &reject);
    // The file is parsed once for the steps, as the loader does for its trial and build.
    const std::unique_ptr<gltf_file_t, void (*)(gltf_file_t*)> file(
        steps & ~STEP_ORIGINAL ? Gltf_OpenReplacement(kModel, Bytes(f.glb), f.glb.size(), &reject) : nullptr, Gltf_CloseReplacement);
    const auto replace = [&](bool sizing, bool final_build) {
        rmload_t ctx{};
        ctx.sizing_only = sizing;
        ctx.quiet = !final_build;
        benchmark::DoNotOptimize(RM_ReplaceFromGltfFile(&ctx, kModel, original, file.get(), final_build, &reject));
        RM_FreeAllocs(&ctx);
    };
    if (steps & STEP_TRIAL) replace(true, false);
    if (steps & STEP_FULL_TRIAL) replace(false, false);
    if (steps & STEP_BUILD) replace(false, true);
    RM_FreeAllocs(&base);
}

void Repeat(const std::function<void()>& load)
{
    for (int i = 0; i < kLoads; i++) load();
}

// The build's two nearest lookups against the scans they stand in for, on the skinned
// replacement: the table normal of random directions, and the original vertex of each
// replacement vertex, with the MD2 as the original (it lies along the file's axes, not the
// game's, so every vertex's nearest original is far) and with the replacement as its own.
void Lookups(const model_files_t& f)
{
    std::vector<float> directions;
    uint32_t seed = 90;
    for (int i = 0; i < 20000; i++) {
        float n[3], length = 0;
        for (float& c : n) {
            seed = seed * 1664525u + 1013904223u;
            c = static_cast<float>(seed >> 8) / 8388608.0f - 1;
            length += c * c;
        }
        length = std::sqrt(length);
        for (float c : n) directions.push_back(length > 1e-3f ? c / length : 1);
    }
    const auto normals = [&](int (*lookup)(const float*)) {
        return [&directions, lookup] {
            int sum = 0;
            for (size_t i = 0; i < directions.size(); i += 3) sum += lookup(&directions[i]);
            benchmark::DoNotOptimize(sum);
        };
    };
    std::printf("nearest lookups:\n");
    benchrounds::Print("normal: buckets against scan",
                       benchrounds::Interleaved(kRounds, normals(RM_NearestNormal), normals(RM_NearestNormalScan)));
    rmload_t base{}, ctx{};
    base.sizing_only = 1;
    rmreject_t reject;
    const aliasmodel_t* original = RM_Load(&base, kModel, Bytes(f.md2), f.md2.size(), false, &reject);
    const aliasmodel_t* r = original ? RM_ReplaceFromGltf(&ctx, kModel, original, Bytes(f.glb), f.glb.size(), false, &reject) : nullptr;
    if (r && r->positions) {
        std::vector<int> match(static_cast<size_t>(r->num_xyz));
        const auto matching = [&](const aliasmodel_t* o, bool scan) {
            return [&, o, scan] {
                for (int i = 0; i < 10; i++) RM_NearestOriginalVertices(r, o, r->num_xyz, scan, match.data());
            };
        };
        benchrounds::Print("match to MD2: grid against scan",
                           benchrounds::Interleaved(kRounds, matching(original, false), matching(original, true)));
        benchrounds::Print("match to itself: grid against scan", benchrounds::Interleaved(kRounds, matching(r, false), matching(r, true)));
    }
    RM_FreeAllocs(&ctx);
    RM_FreeAllocs(&base);
}

void Report()
{
    ref_import_t import = benchhost::Import();
    ref_export_t exports{};
    exports.size = REF_EXPORT_SIZE;
    if (GetRefAPIEx(&import, &exports) != 1) {
        std::printf("the renderer's objects did not bind\n");
        return;
    }
    const std::string frames = Tool_GltfChainFrames();
    benchhost::files["models/w/chain.frames"].assign(frames.begin(), frames.end());
    gltf_model_t skinned = Tool_GltfChain(kJoints, 1, 0.5f), still = skinned;
    still.skinned = false;
    still.clips.clear();
    const model_files_t skin{Md2Of(skinned, kFrames), Tool_GltfBytes(skinned)}, plain{Md2Of(still, 1), Tool_GltfBytes(still)};

    std::printf("\n%zu vertices, %zu triangles, %i joints; %i loads an arm, median of interleaved rounds (min-max)\n",
                skinned.vertices.size(), skinned.indices.size() / 3, kJoints, kLoads);
    const struct {
        const char* what;
        const model_files_t& files;
    } kinds[] = {{"static", plain}, {"skinned", skin}};
    for (const auto& k : kinds) {
        const auto steps = [&](int s) { return [&, s] { Repeat([&] { LoadReplacement(k.files, s); }); }; };
        const auto md2 = [&] { Repeat([&] { LoadMd2(k.files.md2); }); };
        std::printf("%s glTF (MD2 of %i frame(s)):\n", k.what, k.what[1] == 'k' ? kFrames : 1);
        benchrounds::Print("load against the MD2's",
                           benchrounds::Interleaved(kRounds, steps(STEP_ORIGINAL | STEP_TRIAL | STEP_BUILD), md2));
        benchrounds::Print("load with a full trial, against MD2",
                           benchrounds::Interleaved(kRounds, steps(STEP_ORIGINAL | STEP_FULL_TRIAL | STEP_BUILD), md2));
        // Each step's share of the load: the step's time against the whole load's.
        const auto whole = steps(STEP_ORIGINAL | STEP_TRIAL | STEP_BUILD);
        const auto whole_full = steps(STEP_ORIGINAL | STEP_FULL_TRIAL | STEP_BUILD);
        const auto share = [&](const char* label, const std::function<void()>& part, const std::function<void()>& of) {
            benchrounds::Print(label, benchrounds::Interleaved(kRounds, part, of));
        };
        share("original's trial, share of the load", steps(STEP_ORIGINAL), whole);
        share("trial (with original), share", steps(STEP_ORIGINAL | STEP_TRIAL), whole);
        share("build (with original), share", steps(STEP_ORIGINAL | STEP_BUILD), whole);
        share("full trial (with original), share", steps(STEP_ORIGINAL | STEP_FULL_TRIAL), whole_full);
        share("trial against a full trial", steps(STEP_TRIAL), steps(STEP_FULL_TRIAL));
    }
    Lookups(skin);
}

void BM_Rounds(benchmark::State& state)
{
    for (auto _ : state) Report();
}
BENCHMARK(BM_Rounds)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
