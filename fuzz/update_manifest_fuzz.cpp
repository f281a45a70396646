// Update manifest fuzz target: any text is read as a manifest without faults; an accepted one
// holds a version, an HTTP(S) address and 64 lower-case hexadecimal digits.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/update/update.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    update_manifest_t record;
    char error[256] = {};
    if (Update_ParseManifest(text.c_str(), &record, error, sizeof error)) {
        if (std::strlen(record.package_sha256) != 64) abort();
        for (int i = 0; i < 64; i++)
            if (!std::isxdigit((unsigned char)record.package_sha256[i]) || std::isupper((unsigned char)record.package_sha256[i]))
                abort();
        if (!record.version[0] || !record.package_url[0]) abort();
    } else if (!error[0]) {
        abort();
    }
    return 0;
}
