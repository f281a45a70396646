// Entity delta encode and decode: one entity, and a protocol-33 frame of 1024 moving entities
// (each origin, one angle and the frame change every frame). Figures are per entity.
#include <benchmark/benchmark.h>

#include <vector>

#include "common/msg.h"

namespace {

// Times the encoder and decoder on a fixed pair of states per entity, an old and a new one, so the
// cost measured is that of the change between them. The encoders reset the buffer and write it
// afresh each pass. The decoders fill it once before the timed loop, then rewind and read it back
// each pass, against the same old states it was encoded from.
constexpr int FRAME_ENTITIES = 1024;

// Everything follows from index and frame number, so two calls agree on number, models and skin
// and differ only in motion. Index 51 turns from yaw 357 in frame 0 to 360 % 360 = 0 in frame 1.
std::vector<ent_state_t> MakeFrame(int frame)
{
    std::vector<ent_state_t> states(FRAME_ENTITIES);
    for (int i = 0; i < FRAME_ENTITIES; i++) {
        ent_state_t& e = states[static_cast<size_t>(i)];
        e.number = i + 1;
        e.model_index = 1 + i % 200;
        e.part_count = 3;
        e.parts[0].model_index = 9;
        // Rows of 32, 100 apart: index 33 stands at (100, 100, 24) in frame 0 and (101.5, 99.25,
        // 25) in frame 1.
        Vec3_Set(e.origin, 100.0f * (i % 32) + frame * 1.5f, 100.0f * (i / 32) - frame * 0.75f, 24.0f + (frame & 7));
        Vec3_Set(e.angles, 0, static_cast<float>((i * 7 + frame * 3) % 360), 0);
        e.frame = (frame + i) % 40;
        e.skin = static_cast<unsigned>(i % 4);
    }
    return states;
}

struct frame_pair_t {
    std::vector<ent_state_t> from, to;
    frame_pair_t() : from(MakeFrame(0)), to(MakeFrame(1)) {}
};

void BM_EncodeFrame(benchmark::State& state)
{
    frame_pair_t pair;
    std::vector<byte> storage(65536);
    szbuf_t sb;
    for (auto _ : state) {
        // Without this reset the passes would pile up in the storage, which has room for 64 bytes
        // an entity.
        SZ_Init(&sb, storage.data(), static_cast<int>(storage.size()), PROTOCOL_DVX);
        for (int i = 0; i < FRAME_ENTITIES; i++)
            MSG_PutEntityDelta(&pair.from[static_cast<size_t>(i)], &pair.to[static_cast<size_t>(i)], &sb, 0, 0, 1, 120);
        benchmark::DoNotOptimize(sb.cursize);
    }
    // The buffer still holds the last pass alone, so this is one frame's size, not a total.
    state.counters["bytes_per_frame"] = sb.cursize;
    // An inverted rate is time divided by count: 2 passes in 204.8 us are 2048 entities, so 100 ns
    // each.
    state.counters["ns_per_entity"] = benchmark::Counter(static_cast<double>(state.iterations()) * FRAME_ENTITIES,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_DecodeFrame(benchmark::State& state)
{
    frame_pair_t pair;
    std::vector<byte> storage(65536);
    szbuf_t sb;
    SZ_Init(&sb, storage.data(), static_cast<int>(storage.size()), PROTOCOL_DVX);
    for (int i = 0; i < FRAME_ENTITIES; i++)
        MSG_PutEntityDelta(&pair.from[static_cast<size_t>(i)], &pair.to[static_cast<size_t>(i)], &sb, 0, 0, 1, 120);
    std::vector<ent_state_t> out(FRAME_ENTITIES);
    for (auto _ : state) {
        MSG_BeginReading(&sb);
        for (int i = 0; i < FRAME_ENTITIES; i++) {
            uint32_t bits;
            // Read first, because the delta read that follows needs both the number and the bits.
            int number = MSG_GetEntityHeader(&sb, &bits);
            MSG_GetEntityDelta(&sb, &pair.from[static_cast<size_t>(i)], &out[static_cast<size_t>(i)], number, bits);
        }
        benchmark::DoNotOptimize(out.data());
    }
    // Checked after the timing, on the last pass.
    if (sb.readcount != sb.cursize) state.SkipWithError("decoder did not consume the frame");
    state.counters["ns_per_entity"] = benchmark::Counter(static_cast<double>(state.iterations()) * FRAME_ENTITIES,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_EncodeOne(benchmark::State& state)
{
    frame_pair_t pair;
    byte storage[256];
    szbuf_t sb;
    for (auto _ : state) {
        SZ_Init(&sb, storage, sizeof storage);
        // Index 5 goes from x 500 to 501.5, yaw 35 to 38 and frame 5 to 6.
        MSG_PutEntityDelta(&pair.from[5], &pair.to[5], &sb, 0, 0, 1, 120);
        benchmark::DoNotOptimize(sb.cursize);
    }
}

void BM_DecodeOne(benchmark::State& state)
{
    frame_pair_t pair;
    byte storage[256];
    szbuf_t sb;
    SZ_Init(&sb, storage, sizeof storage);
    MSG_PutEntityDelta(&pair.from[5], &pair.to[5], &sb, 0, 0, 1, 120);
    ent_state_t out;
    for (auto _ : state) {
        MSG_BeginReading(&sb);
        uint32_t bits;
        int number = MSG_GetEntityHeader(&sb, &bits);
        MSG_GetEntityDelta(&sb, &pair.from[5], &out, number, bits);
        benchmark::DoNotOptimize(&out);
    }
}

}  // namespace

BENCHMARK(BM_EncodeOne);
BENCHMARK(BM_DecodeOne);
BENCHMARK(BM_EncodeFrame);
BENCHMARK(BM_DecodeFrame);
