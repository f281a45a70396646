// MD4 digest throughput against OpenSSL's MD4 on the same bytes, 64 KB and 4 MB (map files
// run to several megabytes). Prints the time ratio (ours / OpenSSL) at the end, from the best
// run of each arm: run with --benchmark_repetitions=N --benchmark_enable_random_interleaving=true
// for a best of interleaved runs.
#include "common/md4.h"

#include <benchmark/benchmark.h>

// The low-level MD4() is deprecated in OpenSSL 3 but still built, and needs no provider.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md4.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int64_t kSizes[] = {int64_t{64} << 10, int64_t{4} << 20};

std::map<size_t, std::vector<unsigned char>>& Inputs()
{
    static std::map<size_t, std::vector<unsigned char>> cache;
    return cache;
}

const std::vector<unsigned char>& Input(size_t size)
{
    auto& bytes = Inputs()[size];
    if (bytes.empty()) {
        std::mt19937 rng(52);
        bytes.resize(size);
        for (auto& b : bytes) b = static_cast<unsigned char>(rng());
    }
    return bytes;
}

// Best seconds per digest of each arm, for the closing table.
std::map<std::string, double>& Best()
{
    static std::map<std::string, double> s;
    return s;
}

std::string Name(const char* arm, size_t size)
{
    return std::string(arm) + "/" + (size < 1000000 ? "64K" : "4M");
}

template <typename Digest>
void Run(benchmark::State& state, const char* arm, Digest digest)
{
    size_t size = static_cast<size_t>(state.range(0));
    const auto& bytes = Input(size);
    unsigned char out[16];
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        digest(bytes.data(), bytes.size(), out);
        benchmark::DoNotOptimize(out);
    }
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    double each = took.count() / static_cast<double>(state.iterations());
    auto [it, fresh] = Best().emplace(Name(arm, size), each);
    if (!fresh) it->second = std::min(it->second, each);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

void BM_Md4(benchmark::State& state)
{
    Run(state, "ours", [](const unsigned char* p, size_t n, unsigned char* out) {
        md4_context_t ctx;
        MD4_Init(&ctx);
        MD4_AddBytes(&ctx, p, n);
        MD4_Finish(&ctx, out);
    });
}

void BM_OpensslMd4(benchmark::State& state)
{
    Run(state, "openssl", [](const unsigned char* p, size_t n, unsigned char* out) { MD4(p, n, out); });
}

void Sizes(benchmark::internal::Benchmark* b)
{
    for (int64_t size : kSizes) b->Arg(size);
}

BENCHMARK(BM_Md4)->Apply(Sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpensslMd4)->Apply(Sizes)->Unit(benchmark::kMicrosecond);

// Prints the ratios once every benchmark has run, after checking both give one digest.
struct summary_t {
    summary_t()   // built first, so the tables outlive this printer
    {
        Best();
        Inputs();
    }
    ~summary_t()
    {
        auto& s = Best();
        if (s.empty()) return;
        std::printf("\n%-8s %16s\n", "input", "time ours/openssl");
        for (int64_t size : kSizes) {
            const auto& bytes = Input(static_cast<size_t>(size));
            unsigned char ours[16], ref[16];
            md4_context_t ctx;
            MD4_Init(&ctx);
            MD4_AddBytes(&ctx, bytes.data(), bytes.size());
            MD4_Finish(&ctx, ours);
            MD4(bytes.data(), bytes.size(), ref);
            double mine = s[Name("ours", static_cast<size_t>(size))];
            double theirs = s[Name("openssl", static_cast<size_t>(size))];
            std::printf("%-8s %15.3fx%s\n", size < 1000000 ? "64K" : "4M", theirs > 0 ? mine / theirs : 0.0,
                        std::memcmp(ours, ref, 16) == 0 ? "" : "  DIGESTS DIFFER");
        }
    }
} summary;

}  // namespace
