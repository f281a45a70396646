// Sound-set property file target: any bytes are rejected with counted messages or read into a
// set whose counts, names and values all lie in their ranges.
#include "client/sound/snd_sets.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {
// Drops the text the parser hands it, so a long run prints nothing; the checks below judge
// messages by their counts.
void Quiet(const char*) {}

// Searches only within the array's own size, so the check itself cannot run past a field that has
// no terminator.
bool Terminated(const char* text, size_t size) { return std::memchr(text, 0, size) != nullptr; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 17) return 0;
    auto set = std::make_unique<sound_set_t>();
    int errors = S_ParseSoundSet(reinterpret_cast<const char*>(data), static_cast<int>(size), "fuzz.props",
                                 "fuzz/x.wav", set.get(), Quiet);
    if (errors != set->errors || errors < 0) abort();
    if (set->message_count < 0 || set->message_count > SS_MAX_MESSAGES) abort();
    // Errors and warnings go on counting after the message list is full, so the stored count is
    // the smaller of their sum and the cap.
    if (set->message_count != std::min(set->errors + set->warnings, SS_MAX_MESSAGES)) abort();
    if (set->layer_count < 0 || set->layer_count > SS_MAX_LAYERS) abort();
    if (!Terminated(set->use, sizeof set->use)) abort();
    // Layers are looked into only for a set without errors; a failed one is held to its counts and
    // a terminated use field.
    if (errors) return 0;
    if (set->use[0] && (set->layer_count != 0 || !SS_ValidSoundName(set->use))) abort();
    for (int i = 0; i < set->layer_count; i++) {
        const sound_layer_t& l = set->layers[i];
        if (!Terminated(l.name, sizeof l.name) || l.file_count < 1 || l.file_count > SS_MAX_FILES) abort();
        for (int f = 0; f < l.file_count; f++)
            if (!Terminated(l.files[f], sizeof l.files[f]) || !SS_ValidSoundName(l.files[f])) abort();
        if (l.voices < 1 || l.voices > 8 || l.cut_fade < 0 || l.cut_fade > 500 || l.delay < 0 || l.delay > 2000) abort();
        // Three tests bound both ends: a low end of at least -60, a high end of at most 6 and low
        // not above high keep both within -60 to 6.
        if (l.volume[0] < -60 || l.volume[1] > 6 || l.volume[0] > l.volume[1]) abort();
        if (l.pitch[0] < -1200 || l.pitch[1] > 1200 || l.pitch[0] > l.pitch[1]) abort();
        if (l.fade_in_set && !(l.fade_in[0] >= 0 && l.fade_in[0] < l.fade_in[1] && l.fade_in[1] <= 10000)) abort();
        if (l.fade_out_set && !(l.fade_out[0] >= 0 && l.fade_out[0] < l.fade_out[1] && l.fade_out[1] <= 10000)) abort();
        if (l.pick < 0 || l.pick > 1 || l.listener < 0 || l.listener > 2 || l.channel < 0 || l.channel > 1) abort();
        if (l.environment < 0 || l.environment > 2) abort();
    }
    return 0;
}
