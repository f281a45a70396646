// Update package fuzz target: any bytes as an archive are extracted into a private folder or
// refused with a message; nothing is written outside that folder.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "launcher/update/update.h"

namespace {

// A private folder for the whole run, removed at its end (a plain array: it outlives the
// exit handlers).
char g_folder[] = "/tmp/dvx_zipfuzz_XXXXXX";

const char* Folder()
{
    static bool made = [] {
        if (!mkdtemp(g_folder)) abort();
        atexit([] { Update_RemoveTree(g_folder); });
        return true;
    }();
    (void)made;
    return g_folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string stage = std::string(Folder()) + "/stage";
    char error[256] = {};
    bool ok = Zip_ExtractBuffer(data, (int64_t)size, stage.c_str(), error, sizeof error);
    if (!ok && !error[0]) abort();   // every refusal says why
    Update_RemoveTree(stage.c_str());

    // The same bytes as an entry name.
    char out[260];
    bool folder = false;
    if (size < 4096 && Zip_SafePath(reinterpret_cast<const char*>(data), (int)size, out, sizeof out, &folder)) {
        // No part is empty or "..", and no drive colon is left.
        std::string path = std::string(out) + "/";
        if (std::strchr(out, ':') || std::strchr(out, '\\')) abort();
        for (size_t start = 0, slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
            std::string part = path.substr(start, slash - start);
            if (part.empty() || part == "..") abort();
        }
    }
    return 0;
}
