// Feeds arbitrary bytes to the weapon descriptor reader as a file's text: every problem is
// counted, the stored messages stay within their table, and an accepted descriptor holds
// values inside the ranges the format allows.
#include <cstdint>
#include <cstring>
#include <vector>

#include "client/scene/cl_casings.h"
#include "fuzz/fuzz_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz_StartClient();
    if (size > EJECT_MAX_FILE_BYTES + 16) return 0;
    // An exact copy: the reader must not read past the size it is given.
    std::vector<char> text(data, data + size);
    eject_descriptor_t d;
    const int errors = CL_CasingParseFile(text.data(), static_cast<int>(text.size()), "fuzz.eject", &d);
    if (errors != d.errors || d.message_count > EJECT_MESSAGES) __builtin_trap();
    if (d.message_count < EJECT_MESSAGES && d.message_count != d.errors + d.warnings) __builtin_trap();
    for (int i = 0; i < d.message_count; i++)
        if (std::memchr(d.messages[i].text, 0, sizeof d.messages[i].text) == nullptr) __builtin_trap();
    if (!errors) {
        if (d.max < 1 || d.max > CASINGS_PER_FILE || d.fade > d.life || d.radius < 0.1f || d.radius > 4) __builtin_trap();
        if (d.speed[0] - 3 * d.speed[1] < 0 || d.speed[0] + 3 * d.speed[1] > 2000) __builtin_trap();
        if (!d.model[0] || std::strstr(d.model, "..")) __builtin_trap();
    }
    return 0;
}
