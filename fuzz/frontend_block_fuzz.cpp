// Serves arbitrary shared blocks as front-end requests, between arbitrary console output.
#include "sys/console_bridge.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool once = [] {
        FrontEnd_SetLargestWindow(160, 80);
        return true;
    }();
    (void)once;
    // The first byte splits the input into console output and the block.
    const size_t split = size ? data[0] % (size + 1) : 0;
    if (split > 1) Bridge_ConsoleOutput(reinterpret_cast<const char*>(data + 1), split - 1);
    std::vector<uint8_t> block(data + (split ? split : 0), data + size);
    const size_t changed = FrontEnd_ServeRequest(block.data(), block.size());
    if (changed > block.size()) abort();
    while (Bridge_TakeTypedChar() >= 0) {}
    const frontend_screen_info_t info = FrontEnd_ScreenInfo();
    if (info.cursor_y < 0 || info.cursor_y >= info.lines || info.cursor_x < 0 || info.cursor_x >= info.columns) abort();
    return 0;
}
