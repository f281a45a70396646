// A model's animation declaration: the parsed statements packed into one sidecar_t block with
// its digest, the X.frames file read beside the model, the checks that need the finished model
// (looping states of skeletal models, clip events, eject files), and the engine's export.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "renderer/models/r_alias.h"
#include "renderer/r_frame.h"
#include "renderer/r_local.h"
#include "renderer/models/r_model.h"
#include "renderer/models/r_sidecar.h"
#include "renderer/models/r_text.h"
#include "renderer/models/r_skel.h"
#include "shared/shared.h"

namespace {

// Turns the text of an X.frames file into a checked animation declaration attached to an alias
// model. Sidecar_Load reads the file, Sidecar_Pack parses it and copies the results into one
// block, and the load checks then test that block against the finished model, filling in event
// positions and the eject file on the way. Only a block that passes is stored in model->sidecar,
// where R_AnimTable finds it. Failures travel as text in the caller's message buffer, and an empty
// message with no block means there was nothing to declare.
constexpr uint32_t kFnvBasis = 2166136261u;
constexpr uint32_t kFnvPrime = 16777619u;

// FNV-1a: each byte is mixed in before the multiply. The running hash is passed in and returned,
// so several arrays can be chained into one digest, and their order matters.
uint32_t Fnv(uint32_t h, const void* data, size_t size)
{
    const auto* b = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; i++) {
        h ^= b[i];
        h *= kFnvPrime;
    }
    return h;
}

// Calls through ri without a check, so Sidecar_Load passes it on only when ri.FS_FileSource is
// set.
int EngineFileSource(const char* path) { return ri.FS_FileSource(path); }

// The load checks write straight into the caller's 160-character message: a long name cuts
// the message's end there.
__attribute__((format(printf, 2, 3))) void CheckMessage(char* message, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, SIDECAR_MESSAGE, format, args);
    va_end(args);
}

// Turns an event given as a time in a clip into a position in model frames. Returns 1 when all
// such events were mapped, or 0 with the reason in message; events without a clip name keep the
// position they have.
int MapClipEvents(sidecar_t* s, const skelmodel_t* skel, char* message)
{
    for (int i = 0; i < s->num_events; i++) {
        sidecarevent_t& e = s->events[i];
        if (!e.clip[0]) continue;
        if (!skel) {
            CheckMessage(message,
                         "sidecar line %i: event clip '%s': this model has no clips (an original MD2 / MDX, or a "
                         "replacement that is not skeletal): use 'event frame'",
                         e.decl_line, e.clip);
            return 0;
        }
        int clip = -1;
        for (int c = 0; c < skel->num_clips && clip < 0; c++)
            if (!Com_CompareNoCase(skel->clips[c].name, e.clip)) clip = c;
        if (clip < 0) {
            CheckMessage(message, "sidecar line %i: event clip: unknown clip '%s'", e.decl_line, e.clip);
            return 0;
        }
        bool mapped = false;
        // The first range of the clip that covers the time wins. A range may run backwards, so its
        // ends are sorted for the test, with 0.0001 s of slack on both sides.
        for (int r = 0; r < skel->num_ranges && !mapped; r++) {
            const skelrange_t& range = skel->ranges[r];
            if (range.clip != clip) continue;
            const float lo = std::fmin(range.start, range.end) - 0.0001f, hi = std::fmax(range.start, range.end) + 0.0001f;
            if (e.clip_seconds < lo || e.clip_seconds > hi) continue;
            e.position = static_cast<float>(range.first_frame);
            // Start 0.5 s, end 1.5 s, first frame 10 and 11 frames put an event at 1.0 s on 10 +
            // 0.5 * 10 = 15. A range of one frame or no length stays on its first frame, which
            // also avoids a division by zero.
            if (range.frame_count > 1 && range.end != range.start)
                e.position += (e.clip_seconds - range.start) / (range.end - range.start) * (range.frame_count - 1);
            mapped = true;
        }
        if (!mapped) {
            CheckMessage(message, "sidecar line %i: event clip '%s' %g s: no range line maps that time",
                         e.decl_line, e.clip, e.clip_seconds);
            return 0;
        }
    }
    return 1;
}

int LinkEject(sidecar_t* s, const char* frames_path, char* message)
{
    // An empty eject_file also means that no eject event has been accepted yet; the loop below
    // relies on that.
    s->eject_file[0] = '\0';
    char directory[64];
    std::snprintf(directory, sizeof directory, "%.63s", frames_path);   // the path's first 63 characters
    char* slash = std::strrchr(directory, '/');
    if (slash) slash[1] = '\0';
    else directory[0] = '\0';
    for (int i = 0; i < s->num_events; i++) {
        const sidecarevent_t& e = s->events[i];
        if (e.event_kind != SIDECAR_EVENT_EJECT) continue;
        char source[128];
        // No source means the event stands in the model's own X.frames, a source with a slash is a
        // full path, and a bare name lies beside the X.frames.
        if (!e.eject_source[0]) std::snprintf(source, sizeof source, "%s", frames_path);
        else if (std::strpbrk(e.eject_source, "/\\")) std::snprintf(source, sizeof source, "%s", e.eject_source);
        else std::snprintf(source, sizeof source, "%s%s", directory, e.eject_source);
        // The ending is 7 characters, so at least one must come before it. The upper bound of 80
        // keeps the derived name, one character shorter, well inside eject.
        const size_t n = std::strlen(source);
        if (n <= 7 || n > 80 || !R_EndsWithNoCase(source, ".frames")) {
            CheckMessage(message,
                         "sidecar line %i: event eject: the line is written in '%s', which is not an X.frames file "
                         "(the casing numbers are in the X.eject beside it)",
                         e.decl_line, source);
            return 0;
        }
        char eject[104];
        // Swaps the ending: models/gun.frames has 17 characters, the first 10 are kept, and the
        // result is models/gun.eject.
        std::snprintf(eject, sizeof eject, "%.*s.eject", static_cast<int>(n - 7), source);
        // Later eject events only have to name the same file, ignoring case; its existence was
        // checked for the first one.
        if (s->eject_file[0]) {
            if (Com_CompareNoCase(s->eject_file, eject)) {
                CheckMessage(message,
                             "sidecar line %i: event eject: the eject events of one declaration must come from one "
                             "file (%s and %s)",
                             e.decl_line, s->eject_file, eject);
                return 0;
            }
            continue;
        }
        // A negative source counts as a missing file. Without the engine function the check is
        // left out and the name is accepted.
        if (ri.FS_FileSource && ri.FS_FileSource(eject) < 0) {
            CheckMessage(message,
                         "sidecar line %i: event eject: %s does not exist (an eject event needs the X.eject beside "
                         "the X.frames it is written in)",
                         e.decl_line, eject);
            return 0;
        }
        std::snprintf(s->eject_file, sizeof s->eject_file, "%s", eject);
    }
    return 1;
}

// Skeletal models: a looping state lies in one range, and its clip runs to the loop point.
int CheckSkeletalLoops(const sidecar_t* s, const skelmodel_t* skel, char* message)
{
    for (int i = 0; i < s->num_states; i++) {
        const sidecarstate_t& st = s->states[i];
        if (!(st.state_flags & SIDECAR_STATE_LOOP)) continue;
        const int first = st.first_frame, count = st.frame_count;
        // The range of the first frame is the reference. Any frame past the model's end or in
        // another range sets it to -1, which ends the walk and refuses the state.
        int range = first < skel->num_frames ? skel->frame_range[first] : -1;
        for (int f = first; f < first + count && range >= 0; f++)
            if (f >= skel->num_frames || skel->frame_range[f] != range) range = -1;
        if (range < 0 || range >= skel->num_ranges) {
            std::snprintf(message, SIDECAR_MESSAGE, "loop state '%s' must lie in one range of the skeletal mapping", st.name);
            return 0;
        }
        const skelrange_t& r = skel->ranges[range];
        // The loop point is the start time plus one step per frame, so it includes the step from
        // the last frame back to the first. A start at 0.2 s with 10 frames of 0.1 s gives 1.2 s;
        // a clip of 1.1 s is too short.
        const float loop_point = count * Skel_RangeStep(r) + skel->frame_time[first];
        // A range without a valid clip has no duration to compare with, so its state passes.
        if (r.clip < 0 || r.clip >= skel->num_clips) continue;
        const skelclip_t& clip = skel->clips[r.clip];
        if (loop_point > clip.duration + 0.001f) {
            std::snprintf(message, SIDECAR_MESSAGE,
                          "loop state '%s' needs the clip '%s' to run to %.3f s (the loop point), it is %.3f s long",
                          st.name, clip.name, loop_point, clip.duration);
            return 0;
        }
    }
    return 1;
}

}  // namespace

// Covers the raw bytes of states, blends and layers, then the blend mode. Events, mutes, the eject
// file and anim_kind are left out, so Sidecar_Load can still fill those in after packing without
// making the digest stale.
uint32_t Sidecar_Digest(const sidecar_t* s)
{
    uint32_t h = kFnvBasis;
    h = Fnv(h, s->states, sizeof(sidecarstate_t) * static_cast<size_t>(s->num_states));
    h = Fnv(h, s->blends, sizeof(sidecarblend_t) * static_cast<size_t>(s->num_blends));
    h = Fnv(h, s->layers, sizeof(sidecarlayer_t) * static_cast<size_t>(s->num_layers));
    const uint32_t mode = static_cast<uint32_t>(s->blend_mode);
    // The mode is split into bytes by shifting, so what it adds does not depend on the machine's
    // byte order.
    const uint8_t le[4] = {static_cast<uint8_t>(mode), static_cast<uint8_t>(mode >> 8), static_cast<uint8_t>(mode >> 16),
                           static_cast<uint8_t>(mode >> 24)};
    h = Fnv(h, le, sizeof le);
    // A hash of 0 becomes 1, so a packed declaration never carries the digest 0.
    return h ? h : 1;
}

// Returns a block to be freed with Sidecar_Free, or null. Null with an empty message means the
// text declares nothing; null with a message is an error. The message buffer must hold
// SIDECAR_MESSAGE characters.
sidecar_t* Sidecar_Pack(const char* text, int frame_count, const char (*frame_names)[SIDECAR_FRAME_NAME],
                        const char* directory, char* message, sidecar_file_source_fn file_source,
                        sidecar_use_reader_fn use_reader)
{
    message[0] = '\0';
    std::unique_ptr<sidecarparse_t> p(new (std::nothrow) sidecarparse_t());
    if (!p) {
        std::snprintf(message, SIDECAR_MESSAGE, "out of memory");
        return nullptr;
    }
    p->frame_count = frame_count;
    // The names and the directory are borrowed, not copied, so they must outlive the parse; the
    // parse record itself is gone when this function returns.
    p->frame_names = frame_names;
    p->use_reader = use_reader;
    p->use_context = directory;
    p->error = message;
    p->error_size = SIDECAR_MESSAGE;
    p->file_source = file_source;
    if (!Sidecar_Parse(p.get(), text, "sidecar", 0)) return nullptr;
    if (!p->any_declaration) return nullptr;
    if (p->num_mutes && !p->num_sound_events) {
        Sidecar_Error(p.get(), "sidecar", p->first_mute_line,
                      "'mute sound' needs at least one 'event' in the same declaration (the events replace the muted "
                      "sound)");
        return nullptr;
    }
    const size_t states = sizeof(sidecarstate_t) * p->num_states, blends = sizeof(sidecarblend_t) * p->num_blends,
                 layers = sizeof(sidecarlayer_t) * p->num_layers, events = sizeof(sidecarevent_t) * p->num_events,
                 mutes = SIDECAR_SOUND_NAME * static_cast<size_t>(p->num_mutes);
    // One zeroed allocation holds the header and the five arrays, so a single free releases
    // everything and fields not set below start at zero.
    auto* block = static_cast<uint8_t*>(std::calloc(1, sizeof(sidecar_t) + states + blends + layers + events + mutes));
    if (!block) {
        std::snprintf(message, SIDECAR_MESSAGE, "out of memory");
        return nullptr;
    }
    auto* s = reinterpret_cast<sidecar_t*>(block);
    // The arrays follow the header in one block, in the order the engine reads them.
    uint8_t* at = block + sizeof(sidecar_t);
    // Copies one array to the current end of the block and moves the end on. An empty array still
    // gets a pointer, namely to where the next one starts, so readers must go by the counts.
    auto place = [&at](const void* source, size_t bytes) {
        uint8_t* here = at;
        std::memcpy(here, source, bytes);
        at += bytes;
        return here;
    };
    s->num_states = p->num_states;
    s->states = reinterpret_cast<sidecarstate_t*>(place(p->states, states));
    s->num_blends = p->num_blends;
    s->blends = reinterpret_cast<sidecarblend_t*>(place(p->blends, blends));
    s->num_layers = p->num_layers;
    s->layers = reinterpret_cast<sidecarlayer_t*>(place(p->layers, layers));
    s->num_events = p->num_events;
    s->events = reinterpret_cast<sidecarevent_t*>(place(p->events, events));
    s->num_mutes = p->num_mutes;
    s->mutes = reinterpret_cast<char(*)[SIDECAR_SOUND_NAME]>(place(p->mutes, mutes));
    s->blend_mode = p->blend_mode;
    s->anim_kind = SIDECAR_KIND_FRAMES;
    // Taken last, because it reads the arrays, their counts and the blend mode through s.
    s->digest = Sidecar_Digest(s);
    return s;
}

void Sidecar_Free(sidecar_t* sidecar) { std::free(sidecar); }

// Reads a file named by a declaration into buffer and returns its length, or -1. No terminator is
// written. A path with a slash is used as it stands; a bare one is put behind the directory, so
// models/ and base.frames give models/base.frames.
int Sidecar_ReadUse(const char* directory, const char* path, char* buffer, int capacity)
{
    if (std::strstr(path, "..") || !ri.FS_ReadWhole) return -1;
    char full[128];
    const int n = std::strpbrk(path, "/\\") ? std::snprintf(full, sizeof full, "%s", path)
                                            : std::snprintf(full, sizeof full, "%s%s", directory ? directory : "", path);
    // A path that does not fit is refused, since the cut name could belong to another file.
    if (n < 0 || n >= static_cast<int>(sizeof full)) return -1;
    // The same rule as every game path: no drive, no leading slash.
    if (full[0] == '/' || full[0] == '\\' || std::strchr(full, ':')) return -1;
    void* file = nullptr;
    const int length = ri.FS_ReadWhole(full, &file);
    if (!file) return -1;
    // A file larger than the buffer fails as a whole instead of being cut. An empty file is a
    // success with length 0.
    const int result = length >= 0 && length <= capacity ? length : -1;
    if (result > 0) std::memcpy(buffer, file, static_cast<size_t>(result));
    ri.Z_Free(file);
    return result;
}

// Returns 1 with the declaration attached, 0 when there is none to use, or -1 with the reason in
// message. Except on 1, model->sidecar is left null.
int Sidecar_Load(aliasmodel_t* model, const char* name, char* message)
{
    message[0] = '\0';
    model->sidecar = nullptr;
    const size_t name_length = std::strlen(name);
    // The last four characters of the name are dropped as its extension, whatever they are, so
    // something must remain before them. At most 63 characters make a path of 66, which fits.
    if (!ri.FS_ReadWhole || name_length <= 4 || name_length >= 64) return 0;
    char path[80];
    std::snprintf(path, sizeof path, "%.*s.frames", static_cast<int>(name_length - 4), name);
    void* file = nullptr;
    const int length = ri.FS_ReadWhole(path, &file);
    if (!file) return 0;
    if (length <= 0) {
        ri.Z_Free(file);
        return 0;
    }
    if (length > SIDECAR_MAX_FILE) {
        ri.Z_Free(file);
        std::snprintf(message, SIDECAR_MESSAGE, "%s is larger than %i bytes", path, SIDECAR_MAX_FILE);
        return -1;
    }
    std::unique_ptr<char[]> text(new (std::nothrow) char[static_cast<size_t>(length) + 1]);
    if (!text) {
        ri.Z_Free(file);
        return 0;
    }
    std::memcpy(text.get(), file, static_cast<size_t>(length));
    // The parser takes a string and the file has no terminator, hence the copy with one extra
    // byte.
    text[length] = '\0';
    ri.Z_Free(file);

    char directory[80];
    std::snprintf(directory, sizeof directory, "%s", path);
    char* slash = std::strrchr(directory, '/');
    if (slash) slash[1] = '\0';
    else directory[0] = '\0';

    const int frames = model->num_frames;
    std::unique_ptr<char[][SIDECAR_FRAME_NAME]> names;
    bool any_name = false;
    // Names are passed on only if at least one is not empty. A failed allocation leaves any_name
    // false too, so Sidecar_Pack then gets null and has only the frame count.
    if (frames > 0 && model->frames) {
        names.reset(new (std::nothrow) char[frames][SIDECAR_FRAME_NAME]);
        if (names)
            for (int i = 0; i < frames; i++) {
                std::memcpy(names[i], model->frames[i].name, SIDECAR_FRAME_NAME);
                any_name = any_name || names[i][0];
            }
    }
    sidecar_t* s = Sidecar_Pack(text.get(), frames, any_name ? names.get() : nullptr, directory, message,
                                ri.FS_FileSource ? EngineFileSource : nullptr, Sidecar_ReadUse);
    if (!s) return message[0] ? -1 : 0;
    s->anim_kind = model->skel ? SIDECAR_KIND_SKELETAL : SIDECAR_KIND_FRAMES;
    // The loop check needs a skeleton, but the clip events are checked either way, since a model
    // without one must refuse them. The first failure stops the chain and its message is the one
    // reported.
    if ((model->skel && !CheckSkeletalLoops(s, model->skel, message)) || !MapClipEvents(s, model->skel, message) ||
        !LinkEject(s, path, message)) {
        Sidecar_Free(s);
        return -1;
    }
    model->sidecar = s;
    return 1;
}

// Null for a null model, another kind of model, or an alias model without a declaration. The table
// still belongs to the model, so the pointer must not be freed by the caller.
const sidecar_t* R_AnimTable(rmodel_t* model)
{
    return model && model->kind == MOD_ALIAS && model->alias ? model->alias->sidecar : nullptr;
}
