// Animation-declaration target: the input is split at NUL bytes into the X.frames text and the
// files that use lines name ("1", "2", ...); the first byte picks the frame count and whether
// the model has frame names. Any text parses within the parse state's bounds, and a refusal
// always says why.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "renderer/models/r_sidecar.h"

namespace {

std::vector<std::string> fuzz_files;

int FuzzReader(const char*, const char* path, char* buffer, int capacity)
{
    const size_t index = static_cast<size_t>(std::atoi(path));
    if (index == 0 || index >= fuzz_files.size()) return -1;
    const std::string& text = fuzz_files[index];
    if (static_cast<int>(text.size()) > capacity) return -1;
    std::memcpy(buffer, text.data(), text.size());
    return static_cast<int>(text.size());
}

int FuzzSource(const char* path) { return std::strlen(path) % 2 ? 0 : -1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    fuzz_files.clear();
    std::string all(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t start = 0;
    for (;;) {
        const size_t nul = all.find('\0', start);
        fuzz_files.push_back(all.substr(start, nul == std::string::npos ? std::string::npos : nul - start));
        if (nul == std::string::npos) break;
        start = nul + 1;
    }
    static char names[64][SIDECAR_FRAME_NAME];
    static const char* stems[] = {"run", "stand", "run_", "pain 1", "#*;", ""};
    for (int i = 0; i < 64; i++) std::snprintf(names[i], sizeof names[i], "%s%d", stems[(i / 5) % 6], i % 5);
    static auto p = std::make_unique<sidecarparse_t>();
    *p = sidecarparse_t{};
    char message[SIDECAR_MESSAGE] = "";
    p->frame_count = data[0] & 63;
    p->frame_names = (data[0] & 64) ? names : nullptr;
    p->use_reader = FuzzReader;
    p->error = message;
    p->error_size = sizeof message;
    p->file_source = (data[0] & 128) ? FuzzSource : nullptr;
    const int ok = Sidecar_Parse(p.get(), fuzz_files[0].c_str(), "sidecar", 0);
    if (!ok && !message[0]) abort();
    if (p->num_states > SIDECAR_MAX_STATES || p->num_blends > SIDECAR_MAX_BLENDS || p->num_layers > SIDECAR_MAX_LAYERS ||
        p->num_events > SIDECAR_MAX_EVENTS || p->num_mutes > SIDECAR_MAX_MUTES)
        abort();
    for (int i = 0; ok && i < p->num_states; i++) {
        const sidecarstate_t& s = p->states[i];
        if (s.frame_count < 1 || s.first_frame < 0 || s.first_frame + s.frame_count > p->frame_count ||
            !std::memchr(s.name, 0, sizeof s.name))
            abort();
    }
    return 0;
}
