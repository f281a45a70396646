// Feeds arbitrary text to the log's level parser, quoting, print assembly and line format.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/log.h"
#include "fuzz/fuzz_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz_StartCore();
    if (size < 2) return 0;
    const int area = data[0] % 20;
    const int level = data[1] % 8;
    std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    const char* c = text.c_str();   // stops at the first NUL, as engine text does

    unsigned char table[LOG_AREA_COUNT];
    Log_ParseLevels(c, table);
    Log_ApplyLevelText("log_level", c, "info", table);
    Log_QuoteText(c);
    Log_AddPrint(area, level, data[0], c);
    Log_EventV(area, level, data[1] & LOG_FLAG_FORCE, c, nullptr, nullptr);
    static char line[LOG_MAX_FILE_LINE + 1];
    Log_FormatLine(1, area, level, data[0], c, line, 1.0);
    static char copy[LOG_MAX_LINE + 1];
    log_record_copy_t record;
    Log_GetRecord(Log_RecordCount() - 1, &record, copy);
    return 0;
}
