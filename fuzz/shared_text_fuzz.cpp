// Fuzzes the tokenizer over any text and the info string store and lookup with keys and
// values cut from the input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "shared/shared.h"

namespace {
void Quiet(const char*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Shared_Print = Quiet;
    std::string text(reinterpret_cast<const char*>(data), size);
    const char* cursor = text.c_str();
    for (int i = 0; i < 10000 && cursor; i++) {
        const char* token = Com_NextToken(&cursor);
        if (std::strlen(token) >= MAX_TOKEN_CHARS) __builtin_trap();
    }

    // Info strings: the input split at '\n' into an initial text, then key/value pairs.
    char info[MAX_INFO_STRING] = "";
    std::size_t start = 0;
    std::string parts[3];
    int n = 0;
    for (std::size_t i = 0; i <= text.size(); i++) {
        if (i == text.size() || text[i] == '\n') {
            parts[n++] = text.substr(start, i - start);
            start = i + 1;
            if (n == 3) {
                Info_Store(info, parts[1].c_str(), parts[2].c_str());
                if (std::strlen(info) > MAX_INFO_STRING - 1) __builtin_trap();
                Info_Lookup(info, parts[1].c_str());
                Info_Lookup(parts[0].c_str(), parts[1].c_str());
                n = 0;
            }
        }
    }
    char small[9];
    Com_sprintf(small, sizeof small, "%s", text.c_str());
    return 0;
}
