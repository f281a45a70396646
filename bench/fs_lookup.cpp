// Game-path lookups with 10 paks of 4096 entries and a loose folder of 10000 files: hits in
// paks, hits on disk (exact and other case) and misses, through FS_FileSource (no stream) and
// FindFile (opens the stream). A linear scan of every pak directory is the reference.
#include "common/common.h"
#include "common/files.h"
#include "common/fs_local.h"
#include "tools/lib/pak_writer.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kPaks = 10;
constexpr int kEntries = 4096;
constexpr int kLoose = 10000;

// The pak number in the folder name keeps each path in one pak only, and i % 64 spreads the 4096
// entries over 64 folders of 64 files. PakName(2, 130) gives "pak2/dir2/File130.dat".
std::string PakName(int pak, int i) { return "pak" + std::to_string(pak) + "/dir" + std::to_string(i % 64) + "/File" + std::to_string(i) + ".dat"; }
std::string LooseName(int i) { return "loose/Item" + std::to_string(i) + ".txt"; }

// Builds the game folder once in a scratch folder and starts the file system on it.
void Setup()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    std::filesystem::path root = std::filesystem::temp_directory_path() / ("dvx_fs_bench_" + std::to_string(getpid()));
    // Clears what an earlier run with the same process id may have left.
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "main/loose");
    // The "main/..." paths below are relative, so the working directory has to change before they
    // are written.
    std::filesystem::current_path(root);
    for (int p = 0; p < kPaks; ++p) {
        std::vector<pak_file_t> files;
        for (int i = 0; i < kEntries; ++i)
            files.push_back({PakName(p, i), "x"});
        Tool_WritePak("main/pak" + std::to_string(p) + ".pak", files);
    }
    for (int i = 0; i < kLoose; ++i)
        std::ofstream("main/" + LooseName(i)) << "y";
    // Started only once the paks and loose files are complete on disk.
    FS_Startup();
    // The handler captures nothing, as atexit takes a plain function pointer, so it builds the
    // folder's path again. It steps out of the folder before deleting it.
    std::atexit([] {
        std::filesystem::current_path("/");
        std::filesystem::remove_all(std::filesystem::temp_directory_path() /
                                    ("dvx_fs_bench_" + std::to_string(getpid())));
    });
}

// Makes 1024 paths of one kind; the callers wrap their index with & 1023, so the count must stay a
// power of two that matches that mask.
std::vector<std::string> Paths(int kind)
{
    // The fixed seed gives every benchmark of the same kind the same list of paths.
    std::mt19937 rng(42);
    std::vector<std::string> out;
    for (int i = 0; i < 1024; ++i) {
        switch (kind) {
        case 0: out.push_back(FS_LowerPath(PakName(static_cast<int>(rng() % kPaks), static_cast<int>(rng() % kEntries)))); break;
        case 1: out.push_back(LooseName(static_cast<int>(rng() % kLoose))); break;
        // Lowered, "loose/Item7.txt" no longer has the capital it has on disk, so an exact match
        // fails where file names are case-sensitive.
        case 2: out.push_back(FS_LowerPath(LooseName(static_cast<int>(rng() % kLoose)))); break;
        default: out.push_back("missing/nothing" + std::to_string(rng()) + ".dat"); break;
        }
    }
    return out;
}

// Indexed by the benchmark argument, in the order of the cases in Paths.
const char* kKindNames[] = {"pak_hit", "loose_hit_exact", "loose_hit_other_case", "miss"};

void BM_FileSource(benchmark::State& state)
{
    Setup();
    std::vector<std::string> paths = Paths(static_cast<int>(state.range(0)));
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(FS_FileSource(paths[i++ & 1023].c_str()));
    state.SetLabel(kKindNames[state.range(0)]);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FileSource)->DenseRange(0, 3);

void BM_FindFile(benchmark::State& state)
{
    Setup();
    std::vector<std::string> paths = Paths(static_cast<int>(state.range(0)));
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(FindFile(paths[i++ & 1023].c_str(), false).length);
    }
    state.SetLabel(kKindNames[state.range(0)]);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindFile)->DenseRange(0, 3);

// Reference: the directory scan of every pak, compared without regard to case.
void BM_LinearScanReference(benchmark::State& state)
{
    Setup();
    std::vector<std::string> paths = Paths(static_cast<int>(state.range(0)));
    size_t i = 0;
    for (auto _ : state) {
        const std::string& p = paths[i++ & 1023];
        int found = -1;
        for (fs::search_path_t* sp = fs::searchpaths.get(); sp && found < 0; sp = sp->next.get()) {
            // Search paths without a pak are skipped, so loose files can't be found here; that is
            // why only kinds 0 and 3 are run.
            if (!sp->pak)
                continue;
            // A miss compares against every entry, 10 x 4096 = 40960 names for the generated paks,
            // while a hit stops at its match.
            for (const pak_entry_t& e : sp->pak->entries)
                if (Com_CompareNoCase(e.name.c_str(), p.c_str()) == 0) {
                    found = sp->folder_id;
                    break;
                }
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetLabel(kKindNames[state.range(0)]);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LinearScanReference)->Arg(0)->Arg(3);

}  // namespace
