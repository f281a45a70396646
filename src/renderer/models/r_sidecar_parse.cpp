// The statements of an animation declaration (X.frames): states, blend lines, rigid layers,
// events and muted sounds, read into the scratch parse state. Authors and downloads write
// this text, so every token, count and name is bounded here; the first problem ends the parse
// with "FILE line N: text" and nothing of the declaration is used.
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "renderer/models/r_sidecar.h"
#include "renderer/models/r_text.h"
#include "shared/shared.h"

namespace {

constexpr int kStatementChars = 511;   // the rest of a longer statement is dropped
constexpr int kMaxTokens = 64;
constexpr double kMinFreeSeconds = 0.001;
// One byte above the largest file, so Use can add the terminating zero even to a file of exactly
// SIDECAR_MAX_FILE bytes.
constexpr int kUseBuffer = SIDECAR_MAX_FILE + 1;

// The tokens point into text, so a statement must not be copied, and its tokens hold only until
// the next statement is written into it. Each nested file parses with its own statement, which
// keeps the path token of a `use` line intact while that file is read.
struct statement_t {
    char text[kStatementChars + 1];
    char* tokens[kMaxTokens];
    int count;
    bool too_many;
};

// Splits in place: blanks become zeros, so each token ends up as a C string inside text. An empty
// or blank text gives count 0.
void Tokenise(statement_t& s)
{
    s.count = 0;
    s.too_many = false;
    char* c = s.text;
    while (*c) {
        while (*c == ' ' || *c == '\t' || *c == '\r') *c++ = '\0';
        if (!*c) break;
        // Set only when a 65th token starts; exactly 64 tokens still pass. Statement must test
        // too_many before it uses the tokens.
        if (s.count == kMaxTokens) {
            s.too_many = true;
            return;
        }
        s.tokens[s.count++] = c;
        while (*c && *c != ' ' && *c != '\t' && *c != '\r') c++;
    }
}

// Com_CompareNoCase returns 0 for equal strings, hence the negation. Keywords and option words
// therefore match in any letter case.
bool Is(const char* token, const char* word) { return !Com_CompareNoCase(token, word); }

// Cuts a name that is too long instead of failing, so callers whose names must stay whole check
// the length first.
void CopyName(char* out, size_t size, const char* in)
{
    std::snprintf(out, size, "%s", in);
}

int FindLayer(const sidecarparse_t* p, const char* name)
{
    for (int i = 0; i < p->num_layers; i++)
        if (!Com_CompareNoCase(p->layers[i].name, name)) return i;
    return -1;
}

// One parser_t exists per file being read, while p is shared by the nested ones, so a used file
// adds to the same arrays and counts. Handlers return 1 to go on and 0 after Fail has written the
// message. Names are looked up at once, so a state must be declared before the blend or layer line
// that names it.
struct parser_t {
    sidecarparse_t* p;
    const char* file;
    int line;
    int depth;

    // Formats here first and hands the result on through "%s", so a percent sign that came from a
    // token is not read as a format again. The result is 0, which lets a handler fail with a
    // single return.
    int Fail(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        char text[SIDECAR_MESSAGE];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        return Sidecar_Error(p, file, line, "%s", text);
    }

    int Use(const statement_t& s);
    int StatesAuto(const statement_t& s);
    int State(const statement_t& s);
    int Blend(const statement_t& s);
    int BlendMode(const statement_t& s);
    int Layer(const statement_t& s);
    int Event(const statement_t& s);
    int Mute(const statement_t& s);
    int Statement(statement_t& s);
};

// Parses another file into the same state, as if its statements stood in place of this line, then
// puts current_file back whether that worked or not.
int parser_t::Use(const statement_t& s)
{
    if (s.count != 2) return Fail("expected 'use PATH'");
    if (!p->use_reader) return Fail("use is not available here");
    // The top-level file has depth 0, so files at depth 0 to 3 may use another and the deepest one
    // parsed has depth 4. This also ends the recursion of a file that uses itself.
    if (depth >= SIDECAR_MAX_DEPTH) return Fail("use nested more than %i deep", SIDECAR_MAX_DEPTH);
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kUseBuffer]);
    if (!buffer) return Fail("out of memory");
    const char* path = s.tokens[1];
    // The reader gets one byte less than was allocated. A length outside 0 to SIDECAR_MAX_FILE is
    // refused before it serves as an index for the terminator.
    const int length = p->use_reader(p->use_context, path, buffer.get(), SIDECAR_MAX_FILE);
    if (length < 0 || length > SIDECAR_MAX_FILE) return Fail("cannot read '%s'", path);
    buffer[length] = '\0';
    char saved[sizeof p->current_file];
    std::memcpy(saved, p->current_file, sizeof saved);
    CopyName(p->current_file, sizeof p->current_file, path);
    // The nested parser keeps a pointer to its file name for its error messages. It gets a
    // separate copy because a deeper `use` overwrites current_file.
    char used_name[sizeof p->current_file];
    std::memcpy(used_name, p->current_file, sizeof used_name);
    const int ok = Sidecar_Parse(p, buffer.get(), used_name, depth + 1);
    std::memcpy(p->current_file, saved, sizeof saved);
    return ok;
}

// Groups neighbouring frames whose names are equal once trailing digits are removed. Frames
// stand1, stand2, stand3, run1, run2 become state stand (first 0, count 3) and state run (first 3,
// count 2). Frames already covered by a state are left out and also end a group, so explicit state
// lines belong before this one; a later one over the same frames fails as an overlap.
int parser_t::StatesAuto(const statement_t& s)
{
    const bool loop = s.count == 3 && Is(s.tokens[2], "loop");
    if (s.count < 2 || s.count > 3 || !Is(s.tokens[1], "auto") || (s.count == 3 && !loop))
        return Fail("expected 'states auto [loop]'");
    if (!p->frame_names)
        return Fail("'states auto' needs frame names, and this model has none (an original MD2 / MDX has them, a "
                    "replacement does not)");
    auto declared = [this](int frame) {
        for (int i = 0; i < p->num_states; i++)
            if (frame >= p->states[i].first_frame && frame < p->states[i].first_frame + p->states[i].frame_count)
                return true;
        return false;
    };
    // A frame name may fill all SIDECAR_FRAME_NAME bytes without a terminator, so the copy is one
    // byte longer and closed by hand. A name made of digits alone leaves an empty stem.
    auto stem = [this](int frame, char* out) {
        std::memcpy(out, p->frame_names[frame], SIDECAR_FRAME_NAME);
        out[SIDECAR_FRAME_NAME] = '\0';
        size_t n = std::strlen(out);
        while (n > 0 && out[n - 1] >= '0' && out[n - 1] <= '9') out[--n] = '\0';
    };
    int made = 0;
    for (int f = 0; f < p->frame_count;) {
        char first[SIDECAR_FRAME_NAME + 1];
        // The comma expression fills first only when the frame is still free. Frames with an empty
        // stem are skipped and get no state.
        if (declared(f) || (stem(f, first), !first[0])) {
            f++;
            continue;
        }
        int end = f + 1;
        for (; end < p->frame_count && !declared(end); end++) {
            char next[SIDECAR_FRAME_NAME + 1];
            stem(end, next);
            if (std::strcmp(next, first)) break;
        }
        char name[SIDECAR_NAME];
        // Underscores and spaces are trimmed only after grouping, so run_1 and run1 form separate
        // groups (stems "run_" and "run") that both ask for the name run. A stem of nothing but
        // those characters falls back to "state".
        size_t n = std::strlen(first);
        while (n > 0 && (first[n - 1] == '_' || first[n - 1] == ' ')) first[--n] = '\0';
        CopyName(name, sizeof name, n ? first : "state");
        // Replaces characters that a statement could not carry in a name: blanks split tokens, '#'
        // starts a comment, ';' ends the statement, ',' separates a state list and '*' means any
        // state in a blend line.
        for (char* c = name; *c; c++)
            if (static_cast<unsigned char>(*c) <= 0x20 || std::strchr("#*,;", *c)) *c = '_';
        // The same stem can return after other frames: groups run, stand, run are named run, stand
        // and run~2. The base is cut to 24 characters to leave room for the suffix.
        if (Sidecar_FindState(p, name) >= 0) {
            char base[SIDECAR_NAME];
            std::memcpy(base, name, sizeof base);
            // Fewer states than candidates exist, so one of these is free.
            static_assert(SIDECAR_MAX_STATES + 1 <= UINT8_MAX, "the number is printed from a byte");
            for (uint8_t k = 2; k <= SIDECAR_MAX_STATES + 1; k++) {
                std::snprintf(name, sizeof name, "%.24s~%d", base, k);
                if (Sidecar_FindState(p, name) < 0) break;
            }
        }
        // Tested after the name search and before the slot is taken, so the array is never written
        // past its end.
        if (p->num_states >= SIDECAR_MAX_STATES)
            return Fail("'states auto' makes more than %i states (the frame names have more distinct runs than that)",
                        SIDECAR_MAX_STATES);
        sidecarstate_t& st = p->states[p->num_states++];
        std::memset(&st, 0, sizeof st);
        CopyName(st.name, sizeof st.name, name);
        st.first_frame = static_cast<int16_t>(f);
        st.frame_count = static_cast<int16_t>(end - f);
        st.state_flags = loop ? SIDECAR_STATE_LOOP : 0;
        made++;
        f = end;
    }
    // Also reached when earlier state lines already cover all the frames.
    if (!made) return Fail("'states auto' found no frame names to group");
    return 1;
}

// Fills the slot behind the last state and raises num_states only at the end, so a line that fails
// halfway leaves no counted state.
int parser_t::State(const statement_t& s)
{
    if (s.count < 4) return Fail("expected 'state NAME FIRST COUNT [loop] [free SECONDS]'");
    if (p->num_states >= SIDECAR_MAX_STATES) return Fail("more than %i states", SIDECAR_MAX_STATES);
    const char* name = s.tokens[1];
    // A comma would split the name in a state list and "*" is the wildcard of blend lines, so
    // neither could be referred to later.
    if (std::strlen(name) >= SIDECAR_NAME || std::strchr(name, ',') || !std::strcmp(name, "*"))
        return Fail("'%s' is not a valid state name", name);
    if (Sidecar_FindState(p, name) >= 0) return Fail("state '%s' is declared twice", name);
    long first = 0, count = 0;
    if (!Sidecar_ParseInt(s.tokens[2], &first) || !Sidecar_ParseInt(s.tokens[3], &count))
        return Fail("state '%s': FIRST and COUNT must be numbers", name);
    // Sidecar_ParseInt limits both values to 1000000000, so the sum is at most 2000000000 and fits
    // even a 32-bit long.
    if (first < 0 || count < 1 || first + count > p->frame_count)
        return Fail("state '%s': frames %ld + %ld do not fit the model's %i frames", name, first, count, p->frame_count);
    for (int i = 0; i < p->num_states; i++) {
        const sidecarstate_t& o = p->states[i];
        // Both ranges exclude their end: 0 + 10 and 10 + 5 only touch and are accepted, while 0 +
        // 10 and 9 + 5 share frame 9 and fail.
        if (first < o.first_frame + o.frame_count && o.first_frame < first + count)
            return Fail("state '%s' overlaps state '%s'", name, o.name);
    }
    sidecarstate_t& st = p->states[p->num_states];
    std::memset(&st, 0, sizeof st);
    CopyName(st.name, sizeof st.name, name);
    st.first_frame = static_cast<int16_t>(first);
    st.frame_count = static_cast<int16_t>(count);
    for (int i = 4; i < s.count; i++) {
        if (Is(s.tokens[i], "loop")) {
            st.state_flags |= SIDECAR_STATE_LOOP;
        } else if (Is(s.tokens[i], "free")) {
            double seconds = 0;
            if (i + 1 >= s.count || !Sidecar_ParseNumber(s.tokens[i + 1], &seconds) || seconds <= 0 || seconds > 60)
                return Fail("state '%s': free needs seconds above 0", name);
            // Separate from the test above to give a clearer message: 0.0005 is above 0 and passes
            // there, but is refused here.
            if (seconds < kMinFreeSeconds)
                return Fail("state '%s': free period %s is below the minimum of %g seconds", name, s.tokens[i + 1],
                            kMinFreeSeconds);
            st.free_seconds = static_cast<float>(seconds);
            st.state_flags |= SIDECAR_STATE_FREE;
            // Steps over the seconds, which would otherwise be read as an unexpected option.
            i++;
        } else {
            return Fail("state '%s': unexpected '%s'", name, s.tokens[i]);
        }
    }
    p->num_states++;
    return 1;
}

// Stores one transition between two state indices, with -1 for "*". Repeated pairs are not refused
// here; each line takes its own entry.
int parser_t::Blend(const statement_t& s)
{
    if (s.count < 4 || s.count > 5) return Fail("expected 'blend FROM TO SECONDS [linear|smooth]'");
    if (p->num_blends >= SIDECAR_MAX_BLENDS) return Fail("more than %i blend lines", SIDECAR_MAX_BLENDS);
    int ends[2];
    for (int k = 0; k < 2; k++) {
        const char* name = s.tokens[1 + k];
        ends[k] = !std::strcmp(name, "*") ? -1 : Sidecar_FindState(p, name);
        // The index is -1 both for the wildcard and for an unknown name, so the name has to be
        // compared again to tell them apart.
        if (ends[k] < 0 && std::strcmp(name, "*")) return Fail("blend: unknown state '%s'", name);
    }
    float seconds = 0;
    if (!Sidecar_ParseSeconds(s.tokens[3], &seconds, 10))
        return Fail("blend: '%s' is not a time between 0 and 10 seconds", s.tokens[3]);
    int interp = 0;
    // Without a fifth token interp stays 0, the value for linear.
    if (s.count == 5 && (interp = Sidecar_ParseInterp(s.tokens[4])) < 0)
        return Fail("blend: expected linear or smooth, not '%s'", s.tokens[4]);
    sidecarblend_t& b = p->blends[p->num_blends++];
    b.from_state = static_cast<int16_t>(ends[0]);
    b.to_state = static_cast<int16_t>(ends[1]);
    b.blend_seconds = seconds;
    b.blend_interp = interp;
    return 1;
}

// May appear more than once; the last line read decides, including one in a used file.
int parser_t::BlendMode(const statement_t& s)
{
    if (s.count != 2 || (!Is(s.tokens[1], "local") && !Is(s.tokens[1], "linear")))
        return Fail("expected 'blendmode local|linear'");
    p->blend_mode = Is(s.tokens[1], "linear") ? 1 : 0;
    return 1;
}

// Reads the line in a fixed order: name, rigid, any offset and angles, then hold or shot with its
// argument, then options in any order. The index i runs through all these phases, and each must
// leave it on the first token it did not use. As with states, the layer counts only once the whole
// line is accepted.
int parser_t::Layer(const statement_t& s)
{
    if (s.count < 4) return Fail("layer: expected 'layer NAME rigid ... hold|shot ...'");
    if (p->num_layers >= SIDECAR_MAX_LAYERS) return Fail("more than %i layers", SIDECAR_MAX_LAYERS);
    const char* name = s.tokens[1];
    if (std::strlen(name) >= SIDECAR_NAME) return Fail("layer name too long");
    if (FindLayer(p, name) >= 0) return Fail("layer '%s' is declared twice", name);
    if (Is(s.tokens[2], "add")) return Fail("additive clip layers are not supported");
    if (!Is(s.tokens[2], "rigid")) return Fail("layer '%s': expected 'rigid', not '%s'", name, s.tokens[2]);
    sidecarlayer_t& l = p->layers[p->num_layers];
    std::memset(&l, 0, sizeof l);
    CopyName(l.name, sizeof l.name, name);
    l.layer_type = SIDECAR_LAYER_RIGID;
    l.max_shots = 4;
    int i = 3;
    // Takes offset and angles until another word comes. In "layer kick rigid offset 0 0 -2 shot
    // enter fire", offset is token 3, i gains 3 here and 1 from the loop, and token 7, shot, ends
    // it. A repeated offset or angles replaces the earlier one.
    for (;; i++) {
        if (i >= s.count) return Fail("layer '%s': expected 'hold' or 'shot'", name);
        const char* word = s.tokens[i];
        const bool offset = Is(word, "offset");
        if (!offset && !Is(word, "angles")) break;
        if (i + 3 >= s.count) return Fail("layer '%s': %s needs three numbers", name, word);
        const double limit = offset ? 64 : 45;
        float* out = offset ? l.offset : l.angles;
        for (int k = 0; k < 3; k++) {
            double v = 0;
            const char* token = s.tokens[i + 1 + k];
            if (!Sidecar_ParseNumber(token, &v) || std::fabs(v) > limit)
                return Fail("layer '%s': '%s' is not a valid %s (at most %g)", name, token, word, limit);
            out[k] = static_cast<float>(v);
        }
        i += 3;
    }
    const char* kind = s.tokens[i];
    if (Is(kind, "hold")) {
        l.layer_kind = SIDECAR_LAYER_HOLD;
        l.fade_in = l.fade_out = 0.1f;
        if (++i >= s.count) return Fail("layer '%s': hold needs a state list", name);
        if (const char* unknown = Sidecar_ParseStateSet(p, s.tokens[i], l.state_set))
            return Fail("layer '%s': unknown state '%s'", name, unknown);
        i++;
    } else if (Is(kind, "shot")) {
        l.layer_kind = SIDECAR_LAYER_SHOT;
        l.fade_in = 0.02f;
        l.fade_out = 0.1f;
        // All bits set lets a shot play in every state; a later `while` replaces the set, since
        // Sidecar_ParseStateSet clears it first.
        for (uint32_t& w : l.state_set) w = 0xffffffffu;
        if (++i >= s.count) return Fail("layer '%s': shot needs a trigger", name);
        const char* trigger = s.tokens[i++];
        if (Is(trigger, "enter")) {
            const int state = i < s.count ? Sidecar_FindState(p, s.tokens[i]) : -1;
            if (state < 0) return Fail("layer '%s': enter needs a known state", name);
            l.trigger = SIDECAR_TRIGGER_ENTER;
            l.enter_state = state;
            i++;
        } else if (Is(trigger, "frame")) {
            l.trigger = SIDECAR_TRIGGER_FRAMES;
            long frame = 0;
            // Stops at the first token that is not a whole number and leaves it for the option
            // loop: in "frame 3 5 max 2" the frames are 3 and 5, and max is read as an option.
            for (; i < s.count && Sidecar_ParseInt(s.tokens[i], &frame); i++) {
                if (frame < 0 || frame >= p->frame_count)
                    return Fail("layer '%s': frame %ld is outside the model's %i frames", name, frame, p->frame_count);
                if (l.num_trigger_frames >= SIDECAR_MAX_TRIGGER_FRAMES)
                    return Fail("layer '%s': at most 8 frame numbers", name);
                l.trigger_frames[l.num_trigger_frames++] = static_cast<int16_t>(frame);
            }
            if (!l.num_trigger_frames) return Fail("layer '%s': frame needs at least one number", name);
        } else if (Is(trigger, "muzzleflash")) {
            return Fail("layer '%s': the muzzleflash trigger is not supported", name);
        } else {
            return Fail("layer '%s': unknown trigger '%s'", name, trigger);
        }
    } else {
        return Fail("layer '%s': expected 'hold' or 'shot', not '%s'", name, kind);
    }
    const bool shot = l.layer_kind == SIDECAR_LAYER_SHOT;
    for (; i < s.count; i++) {
        const char* word = s.tokens[i];
        // Null when the word is the last token, so each option that takes a value must test it
        // before use.
        const char* value = i + 1 < s.count ? s.tokens[i + 1] : nullptr;
        if (Sidecar_ParseInterp(word) >= 0) {
            l.fade_interp = Sidecar_ParseInterp(word);
        } else if (Is(word, "in") || Is(word, "out")) {
            float seconds = 0;
            if (!value || !Sidecar_ParseSeconds(value, &seconds, 10))
                return Fail("layer '%s': %s needs seconds between 0 and 10", name, word);
            (Is(word, "in") ? l.fade_in : l.fade_out) = seconds;
            i++;
        } else if (shot && Is(word, "jitter")) {
            double j = 0;
            if (!value || !Sidecar_ParseNumber(value, &j) || j < 0 || j > 1)
                return Fail("layer '%s': jitter needs a number between 0 and 1", name);
            l.jitter = static_cast<float>(j);
            i++;
        } else if (shot && Is(word, "max")) {
            long n = 0;
            if (!value || !Sidecar_ParseInt(value, &n) || n < 1 || n > SIDECAR_MAX_SHOTS)
                return Fail("layer '%s': max needs a number between 1 and %i", name, SIDECAR_MAX_SHOTS);
            l.max_shots = static_cast<int32_t>(n);
            i++;
        } else if (shot && Is(word, "while")) {
            if (!value) return Fail("layer '%s': while needs known states", name);
            if (const char* unknown = Sidecar_ParseStateSet(p, value, l.state_set))
                return Fail("layer '%s': while needs known states, not %s", name, unknown);
            i++;
        } else {
            return Fail("layer '%s': unexpected '%s'", name, word);
        }
    }
    // Tested after all options because in and out can come in either order. A hold layer may have
    // both at 0.
    if (shot && !(l.fade_in + l.fade_out > 0)) return Fail("layer '%s': in + out must be above 0", name);
    p->num_layers++;
    return 1;
}

// Builds the event in the first free slot and counts it at the end. The first part sets the time,
// either a model frame position or a clip name with seconds, and leaves i on the word that says
// what happens, sound or eject.
int parser_t::Event(const statement_t& s)
{
    if (p->num_events >= SIDECAR_MAX_EVENTS) return Fail("more than %i events", SIDECAR_MAX_EVENTS);
    sidecarevent_t& e = p->events[p->num_events];
    std::memset(&e, 0, sizeof e);
    e.gain = 1;
    e.decl_line = line;
    const bool frame = s.count >= 3 && Is(s.tokens[1], "frame");
    const bool clip = s.count >= 4 && Is(s.tokens[1], "clip");
    if (!frame && !clip)
        return Fail("expected 'event frame POS sound NAME [volume DB]' or 'event clip CLIP SECONDS sound NAME [volume "
                    "DB]' (or 'eject' in place of the sound)");
    int i = 0;
    if (frame) {
        double pos = 0;
        if (!Sidecar_ParseNumber(s.tokens[2], &pos))
            return Fail("event frame: '%s' is not a position (a frame number, decimals allowed)", s.tokens[2]);
        // Decimals are allowed, but the end is excluded: with 12 frames 11.5 is accepted and 12 is
        // not.
        if (pos < 0 || pos >= p->frame_count)
            return Fail("event frame: position %s is outside the model's %i frames (0 to below %i)", s.tokens[2],
                        p->frame_count, p->frame_count);
        e.position = static_cast<float>(pos);
        i = 3;
    } else {
        if (std::strlen(s.tokens[2]) >= SIDECAR_NAME) return Fail("event clip: the clip name is too long");
        float seconds = 0;
        if (!Sidecar_ParseSeconds(s.tokens[3], &seconds, 3600))
            return Fail("event clip: '%s' is not a time in seconds (0 or more)", s.tokens[3]);
        CopyName(e.clip, sizeof e.clip, s.tokens[2]);
        e.clip_seconds = seconds;
        // Real frame positions start at 0, so -1 marks an event timed by its clip.
        e.position = -1;
        i = 4;
    }
    if (i < s.count && Is(s.tokens[i], "eject")) {
        if (i + 1 < s.count)
            return Fail("event eject: unexpected '%s' (an eject event takes no sound and no volume)", s.tokens[i + 1]);
        e.event_kind = SIDECAR_EVENT_EJECT;
        e.gain = 0;
        // current_file is the name of the file being parsed, so an eject event read through `use`
        // records the used file, not the top-level one.
        CopyName(e.eject_source, sizeof e.eject_source, p->current_file);
    } else if (i + 1 < s.count && Is(s.tokens[i], "sound")) {
        char text[SIDECAR_MESSAGE];
        // Here the result only tells failure from success; the message lands in text and goes
        // through "%s" because the sound name in it may contain a percent sign.
        if (Sidecar_CheckSound(p, "event", s.tokens[i + 1], text, sizeof text)) return Fail("%s", text);
        CopyName(e.sound, sizeof e.sound, s.tokens[i + 1]);
        e.event_kind = SIDECAR_EVENT_SOUND;
        i += 2;
        if (i < s.count) {
            double db = 0;
            if (!Is(s.tokens[i], "volume") || i + 1 >= s.count || !Sidecar_ParseNumber(s.tokens[i + 1], &db) ||
                db < -60 || db > 6)
                return Fail("event: expected 'volume DB' (-60 to 6) after the sound, not '%s'", s.tokens[i]);
            if (i + 2 < s.count) return Fail("event: unexpected '%s'", s.tokens[i + 2]);
            // Decibels to an amplitude factor: -6 gives about 0.501, 6 about 1.995 and -60 gives
            // 0.001. Zero is handled apart to give exactly 1.
            e.gain = db == 0 ? 1.0f : static_cast<float>(std::pow(10.0, db / 20.0));
        }
        // Counted apart from num_events, which includes the eject events too.
        p->num_sound_events++;
    } else {
        return Fail("event: expected 'sound NAME' after the position (or 'eject')");
    }
    p->num_events++;
    return 1;
}

int parser_t::Mute(const statement_t& s)
{
    if (s.count != 3 || !Is(s.tokens[1], "sound")) return Fail("expected 'mute sound NAME'");
    if (p->num_mutes >= SIDECAR_MAX_MUTES) return Fail("more than %i mute lines", SIDECAR_MAX_MUTES);
    char text[SIDECAR_MESSAGE];
    if (Sidecar_CheckSound(p, "mute sound", s.tokens[2], text, sizeof text)) return Fail("%s", text);
    CopyName(p->mutes[p->num_mutes++], SIDECAR_SOUND_NAME, s.tokens[2]);
    // Line numbers start at 1 when a statement runs, so 0 means that no mute has been seen yet.
    if (!p->first_mute_line) p->first_mute_line = line;
    return 1;
}

// Splits one statement and hands it to the handler of its first word. Blank and comment-only lines
// succeed without counting as a declaration.
int parser_t::Statement(statement_t& s)
{
    Tokenise(s);
    if (s.too_many) return Fail("too many items");
    if (!s.count) return 1;
    const char* keyword = s.tokens[0];
    // Accepted and ignored, whatever follows it; any_declaration stays as it was.
    if (Is(keyword, "range")) return 1;
    if (Is(keyword, "skin"))
        return Fail("the 'skin' line was removed (format version 1): write 'skin = embedded' (or 'skin = PATH', 'skin = "
                    "engine') in the model's X.mdx.props");
    using handler_fn = int (parser_t::*)(const statement_t&);
    // A new keyword needs a row here and a member function with this signature; the words are
    // compared whole, so "state" does not catch "states".
    static constexpr struct {
        const char* keyword;
        handler_fn handler;
    } kStatements[] = {
        {"use", &parser_t::Use},       {"states", &parser_t::StatesAuto}, {"state", &parser_t::State},
        {"blend", &parser_t::Blend},   {"blendmode", &parser_t::BlendMode}, {"layer", &parser_t::Layer},
        {"event", &parser_t::Event},   {"mute", &parser_t::Mute},
    };
    for (const auto& row : kStatements)
        if (Is(keyword, row.keyword)) {
            // Set before the handler runs, so it also stays set when that line fails.
            p->any_declaration = 1;
            return (this->*row.handler)(s);
        }
    return Fail("unknown keyword '%s'", keyword);
}

}  // namespace

// Writes "FILE line N: text", cut to the caller's buffer, and returns 0 so that it can be returned
// directly as the parse result. A null error buffer drops the message but still fails.
int Sidecar_Error(sidecarparse_t* p, const char* file, int line, const char* format, ...)
{
    char text[SIDECAR_MESSAGE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (p->error && p->error_size > 0) std::snprintf(p->error, static_cast<size_t>(p->error_size), "%s line %i: %s", file, line, text);
    return 0;
}

// The whole token must be a number, so "1.5s" fails. The words nan and inf are refused, as is
// 1e999, which strtod turns into infinity. On failure out is left alone.
bool Sidecar_ParseNumber(const char* token, double* out)
{
    if (!token || !*token) return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(token, &end);
    if (*end || std::isnan(v) || std::isinf(v)) return false;
    *out = v;
    return true;
}

bool Sidecar_ParseInt(const char* token, long* out)
{
    if (!token || !*token) return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(token, &end, 10);
    // Rejects trailing characters, so "3.5" and "12a" are not integers. The limit leaves callers
    // room to add two results without overflowing a 32-bit long.
    if (*end || errno == ERANGE || v > 1000000000L || v < -1000000000L) return false;
    *out = v;
    return true;
}

// Both 0 and maximum are allowed. Since NaN is already refused, the two comparisons are enough.
bool Sidecar_ParseSeconds(const char* token, float* out, double maximum)
{
    double v = 0;
    if (!Sidecar_ParseNumber(token, &v) || v < 0 || v > maximum) return false;
    *out = static_cast<float>(v);
    return true;
}

// The result is stored as it is in blend_interp and fade_interp, where a cleared entry therefore
// means linear. Layer also uses -1 to learn that a word is some other option.
int Sidecar_ParseInterp(const char* token)
{
    if (Is(token, "linear")) return 0;
    if (Is(token, "smooth")) return 1;
    return -1;
}

// Blend lines, layers and state sets keep the returned index, so entries of p->states must not
// move once others refer to them.
int Sidecar_FindState(const sidecarparse_t* p, const char* name)
{
    for (int i = 0; i < p->num_states; i++)
        if (!Com_CompareNoCase(p->states[i].name, name)) return i;
    return -1;
}

// Works on a copy because it cuts the list at the commas. An empty part, as in "idle,", counts as
// an unknown name, and so does a blank after a comma, since it ends the token there. On failure
// the set may be partly filled.
const char* Sidecar_ParseStateSet(const sidecarparse_t* p, const char* list, uint32_t set[4])
{
    // Static so that the returned name outlives the call; the next unknown name on the same thread
    // overwrites it.
    static thread_local char unknown[256];   // any name of the list
    char copy[256];
    std::snprintf(copy, sizeof copy, "%s", list);
    std::memset(set, 0, 4 * sizeof(uint32_t));
    char* cursor = copy;
    for (;;) {
        char* comma = std::strchr(cursor, ',');
        if (comma) *comma = '\0';
        const int index = Sidecar_FindState(p, cursor);
        if (index < 0) {
            std::snprintf(unknown, sizeof unknown, "%s", cursor);
            return unknown;
        }
        // One bit per state, 32 to a word: index 37 is bit 5 of word 1. Four words hold indices 0
        // to 127, so SIDECAR_MAX_STATES must not exceed 128.
        set[index / 32] |= 1u << (index % 32);
        if (!comma) return nullptr;
        cursor = comma + 1;
    }
}

// Checks the form of the name first and then, if a file source is set, that the file exists.
// Without one only the form counts.
const char* Sidecar_CheckSound(const sidecarparse_t* p, const char* prefix, const char* name, char* text, int size)
{
    const size_t n = std::strlen(name);
    // The name must stay below sound/, hence no "..", leading slash or drive colon. More than 4
    // characters means that something stands before the extension.
    bool ok = n >= 1 && n < SIDECAR_SOUND_NAME && !std::strstr(name, "..") && name[0] != '/' && name[0] != '\\' &&
              !std::strchr(name, ':') && n > 4 && (R_EndsWithNoCase(name, ".wav") || R_EndsWithNoCase(name, ".ogg"));
    for (size_t i = 0; ok && i < n; i++) {
        // The cast keeps bytes from 0x80 up from turning negative where char is signed; they are
        // refused along with control characters, which leaves printable ASCII.
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c >= 0x7f || std::strchr("\"#*<>?|", c)) ok = false;
    }
    if (!ok) {
        std::snprintf(text, static_cast<size_t>(size),
                      "%s: '%s' is not a sound name (a .wav or .ogg name below sound/, relative, no '..', drive, '*' or "
                      "'#', under %i characters)",
                      prefix, name, SIDECAR_SOUND_NAME);
        return text;
    }
    if (!p->file_source) return nullptr;
    // "sound/" takes 6 bytes, so this buffer holds the full name only while SIDECAR_SOUND_NAME is
    // at most 74.
    char path[80];
    std::snprintf(path, sizeof path, "sound/%s", name);
    if (p->file_source(path) >= 0) return nullptr;
    // A missing .wav is also accepted when an .ogg of the same name exists. Both extensions have 4
    // characters, so the terminator stays in place. The caller still stores the name as it was
    // written.
    if (R_EndsWithNoCase(path, ".wav")) {
        std::memcpy(path + std::strlen(path) - 4, ".ogg", 4);
        if (p->file_source(path) >= 0) return nullptr;
    }
    std::snprintf(text, static_cast<size_t>(size), "%s: sound/%s does not exist", prefix, name);
    return text;
}

// Cuts the text into statements and runs them in order until one fails. It does not clear p,
// because used files add to it, so the caller must zero the counts before the top-level call.
// After a 0 the entries read so far are still in p and must not be used.
int Sidecar_Parse(sidecarparse_t* p, const char* text, const char* file, int depth)
{
    // Skips a UTF-8 byte order mark, which would otherwise stick to the first keyword and make it
    // unknown.
    if (depth == 0 && !std::strncmp(text, "\xEF\xBB\xBF", 3)) text += 3;
    parser_t parser{p, file, 0, depth};
    std::unique_ptr<statement_t> s(new (std::nothrow) statement_t);
    if (!s) return parser.Fail("out of memory");
    const char* c = text;
    while (*c) {
        // One statement: up to a newline or a ';' outside a comment.
        int kept = 0;
        // A '#' starts a comment even in the middle of a word, and from there a ';' no longer ends
        // the statement, only the newline does.
        bool comment = false;
        for (; *c && *c != '\n'; c++) {
            if (!comment && *c == ';') break;
            if (*c == '#') comment = true;
            // Characters past the limit are dropped but still scanned, so the next statement
            // starts at the right place.
            if (!comment && kept < kStatementChars) s->text[kept++] = *c;
        }
        s->text[kept] = '\0';
        // False at the end of the text, where c must not step past the terminator. A last line
        // without a newline is still run.
        const bool more = *c != '\0';
        if (more) c++;
        parser.line++;
        if (!parser.Statement(*s)) return 0;
        if (!more) break;
    }
    return 1;
}
