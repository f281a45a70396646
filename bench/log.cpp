// Structured log costs: a kept print line, the same line also written to a file, an event
// the gate turns away (the price every disabled debug record pays), and quoting.
#include <benchmark/benchmark.h>

#include <cstring>

#include "common/log.h"

namespace {

void Defaults()
{
    Log_Init();
    Log_CloseFile();
    std::memset(log_keep_levels, LOG_LEVEL_DEBUG, LOG_AREA_COUNT);
    std::memset(log_console_levels, LOG_LEVEL_INFO, LOG_AREA_COUNT);
    std::memset(log_file_levels, LOG_LEVEL_OFF, LOG_AREA_COUNT);
    Log_UpdateGate();
}

void BM_PrintKeptInRing(benchmark::State& state)
{
    Defaults();
    for (auto _ : state) Log_AddPrint(LOG_AREA_SERVER, LOG_LEVEL_INFO, 0, "player joined the game with 100 health\n");
}
BENCHMARK(BM_PrintKeptInRing);

void BM_PrintWrittenToFile(benchmark::State& state)
{
    Defaults();
    Log_ParseLevels("info", log_file_levels);
    Log_OpenPath("/dev/null");
    for (auto _ : state) Log_AddPrint(LOG_AREA_SERVER, LOG_LEVEL_INFO, 0, "player joined the game with 100 health\n");
    Log_CloseFile();
}
BENCHMARK(BM_PrintWrittenToFile);

void BM_EventTurnedAwayByGate(benchmark::State& state)
{
    Defaults();
    int i = 0;
    for (auto _ : state) {
        Log_Event(LOG_AREA_NET, LOG_LEVEL_TRACE, "net.packet", "size=%d", i++);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_EventTurnedAwayByGate);

void BM_QuoteText(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(Log_QuoteText("a value with spaces and \"quotes\"\tand a tab"));
}
BENCHMARK(BM_QuoteText);

}  // namespace
