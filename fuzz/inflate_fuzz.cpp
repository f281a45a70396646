// Decoder fuzz target: any input, fed whole and in pieces chosen by its first byte, must
// decode without faults and give the same result and output both ways; the pieces again
// through the decoder's own buffer sink, the same result and output call by call.
#include "shared/inflate.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr size_t kMaxOut = 1u << 22;   // keep runs short: at most 4 MB of output

int Append(void* user, const unsigned char* bytes, int length)
{
    auto* out = static_cast<std::string*>(user);
    if (out->size() + static_cast<size_t>(length) > kMaxOut)
        return 0;
    out->append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    int piece = 1 + data[0] % 97;
    data++;
    size--;
    auto whole = std::make_unique<inflate_state_t>();
    std::memset(whole.get(), 0, sizeof *whole);
    std::string out_whole;
    int r_whole = Inflate_Run(whole.get(), data, static_cast<int>(size), nullptr, true, Append, &out_whole);

    auto parts = std::make_unique<inflate_state_t>();
    std::memset(parts.get(), 0, sizeof *parts);
    std::string out_parts;
    static unsigned char* buffer = new unsigned char[kMaxOut];
    auto buffered = std::make_unique<inflate_state_t>();
    std::memset(buffered.get(), 0, sizeof *buffered);
    inflate_buffer_t out_buffered{buffer, static_cast<int>(kMaxOut), 0};
    size_t at = 0, next = 0;
    int r_parts;
    for (;;) {
        next = std::min(size, next + static_cast<size_t>(piece));
        bool final_input = next == size;
        int used = 0, used_buffered = 0;
        r_parts = Inflate_Run(parts.get(), data + at, static_cast<int>(next - at), &used, final_input, Append, &out_parts);
        int r_buffered = Inflate_Run(buffered.get(), data + at, static_cast<int>(next - at), &used_buffered, final_input,
                                     Inflate_ToBuffer, &out_buffered);
        if (used < 0 || at + static_cast<size_t>(used) > next)
            abort();
        if (r_buffered != r_parts || used_buffered != used || static_cast<size_t>(out_buffered.used) != out_parts.size() ||
            std::memcmp(buffer, out_parts.data(), out_parts.size()) != 0)
            abort();
        at += static_cast<size_t>(used);
        if (final_input || r_parts != INFLATE_NEED_MORE)
            break;
    }
    if (r_whole != r_parts)
        abort();
    if (r_whole == INFLATE_DONE && out_whole != out_parts)
        abort();
    // A finished or failed stream keeps its result.
    if (r_whole != INFLATE_NEED_MORE && Inflate_Run(whole.get(), data, static_cast<int>(size), nullptr, true, Append, &out_whole) != r_whole)
        abort();
    return 0;
}
