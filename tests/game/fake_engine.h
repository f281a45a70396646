// A stand-in engine for the game module's unit tests: every import slot backed by plain
// containers the tests can read (log, configstrings, cvars, zone blocks by tag, messages,
// command text) and hooks for the world queries (traces, boxes, visibility).
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "game/g_local.h"
#include "tests/support/paths.h"

namespace gametest {

// A game error unwinds to the test as this.
struct game_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The cvar_t that the module holds points into the two strings beside it, so the record must stay
// at one address. The table therefore keeps each one behind a unique_ptr, and a copy would still
// point at the first record's text.
struct fake_cvar {
    cvar_t var{};
    std::string name, value;
};

// The import table takes plain function pointers, so its slots are static members that reach their
// instance through current. Only one engine can serve the module at a time, and what a slot
// records lands in whichever engine is current when it is called.
struct fake_engine {
    std::string log;                          // game_log and console prints
    std::vector<std::string> centred;         // centre prints, in order
    std::vector<std::pair<edict_t*, std::string>> client_prints;   // prints to one client, in order
    std::map<int, std::string> configstrings;
    std::map<std::string, std::unique_ptr<fake_cvar>> cvars;
    // ZoneAlloc adds an entry and both free calls remove theirs, so at any moment this holds just
    // the live blocks. The destructor frees whatever is left.
    std::map<void*, int> blocks;              // zone block -> tag
    std::map<std::string, int> models, sounds, images;
    std::string commands;                     // command buffer text
    std::vector<std::string> args;            // the command line the module reads
    // The Msg writers append here until Multicast or SendToClient copies the bytes out and clears
    // it. Bytes still here have been written but not sent.
    std::vector<unsigned char> pending;       // message being written
    std::vector<std::pair<int, std::vector<unsigned char>>> multicasts;   // (kind, bytes)
    std::vector<std::vector<unsigned char>> unicasts;                     // messages sent to one client
    int links = 0, unlinks = 0;
    // Left empty, Trace reports an unobstructed path to the end point.
    std::function<trace_result_t(const float*, const float*, const float*, const float*, edict_t*, int)> trace;
    // Left empty, the query finds nothing. A hook receives the caller's cap and has to keep within
    // it itself.
    std::function<int(const float*, const float*, edict_t**, int, int)> in_box;
    // The player movement of both entries; null arrays for the classic one.
    std::function<void(move_context_t*, int32_t*, int32_t*)> move;
    int classic_moves = 0, extended_moves = 0;
    struct played_t {
        edict_t* ent;
        int channel, sound;
        float volume, attenuation;
    };
    std::vector<played_t> entity_sounds;
    struct placed_t {
        edict_t* ent;
        int channel, sound;
        float time;     // level time it started
    };
    std::vector<placed_t> start_sounds;
    // Reverse of SoundIndex by linear search. Indices start at 1, so 0 or an index never handed
    // out gives an empty string.
    std::string SoundName(int index) const
    {
        for (const auto& [name, i] : sounds)
            if (i == index)
                return name;
        return {};
    }
    // The answer to both visibility queries, whatever the points; a test sets 0 to hide everything
    // from everything.
    int visible = 1;

    // Must be set before the module calls any slot, since the slots dereference it without a
    // check.
    static fake_engine* current;

    // Serves both cvar calls. With create_only an existing cvar keeps its value and only gains
    // flags, which is how values set by the harness survive the module's own registration: after
    // Set("timelimit", "10"), a CvarGet with default "0" still yields 10.
    cvar_t* Set(const char* name, const char* value, int flags, bool create_only)
    {
        auto it = cvars.find(name);
        if (it == cvars.end()) {
            auto c = std::make_unique<fake_cvar>();
            c->name = name;
            it = cvars.emplace(name, std::move(c)).first;
        } else if (create_only) {
            it->second->var.flags |= flags;
            return &it->second->var;
        }
        fake_cvar& c = *it->second;
        c.value = value ? value : "";
        // Assigning the value may move its buffer, so the pointers are renewed on every set. A
        // string pointer read from the cvar before the set must not be used afterwards.
        c.var.name = c.name.data();
        c.var.string = c.value.data();
        c.var.flags |= flags;
        // Text that does not start with a number gives 0.
        c.var.value = static_cast<float>(std::atof(c.value.c_str()));
        return &c.var;
    }
    // Looks up without creating, so a missing cvar and one set to empty text both come back as an
    // empty string.
    std::string CvarString(const char* name)
    {
        auto it = cvars.find(name);
        return it == cvars.end() ? std::string() : it->second->value;
    }
    int BlocksWithTag(int tag) const
    {
        int n = 0;
        for (const auto& [block, t] : blocks)
            n += t == tag;
        return n;
    }

    static std::string Format(const char* format, va_list args)
    {
        // Longer text is cut to 4095 characters plus the terminator. The caller keeps ownership of
        // the va_list and ends it.
        char text[4096];
        std::vsnprintf(text, sizeof text, format, args);
        return text;
    }
    static void PrintToAll(int, const char* format, ...)
    {
        va_list a;
        va_start(a, format);
        current->log += Format(format, a);
        va_end(a);
    }
    static void GameLog(const char* format, ...)
    {
        va_list a;
        va_start(a, format);
        current->log += Format(format, a);
        va_end(a);
    }
    static void PrintToClient(edict_t* ent, int, const char* format, ...)
    {
        va_list a;
        va_start(a, format);
        std::string text = Format(format, a);
        va_end(a);
        // The text goes to the shared log as well, so a log search also finds lines meant for one
        // client.
        current->log += text;
        current->client_prints.push_back({ent, text});
    }
    static void PrintCentered(edict_t*, const char* format, ...)
    {
        va_list a;
        va_start(a, format);
        current->centred.push_back(Format(format, a));
        va_end(a);
    }
    static void EntitySound(edict_t* ent, int channel, int sound, float volume, float attenuation, float)
    {
        current->entity_sounds.push_back({ent, channel, sound, volume, attenuation});
    }
    static void StartSound(const float*, edict_t* ent, int channel, int sound, float, float, float)
    {
        // The time is read from the module's own level state at the moment of the call.
        current->start_sounds.push_back({ent, channel, sound, level.level_time});
    }
    static void SetConfigstring(int index, const char* text) { current->configstrings[index] = text ? text : ""; }
    static void GameError(const char* format, ...)
    {
        va_list a;
        va_start(a, format);
        std::string text = Format(format, a);
        // The list is ended before the throw, because nothing after the throw runs. The text is
        // already in a string of its own by then.
        va_end(a);
        throw game_error(text);
    }
    static int Index(std::map<std::string, int>& table, const char* name)
    {
        // emplace leaves an existing name alone, so a repeated name returns its first index. The
        // first two names get 1 and 2; asking for the first again offers 3 but still returns 1.
        // Index 0 is never handed out.
        auto [it, added] = table.emplace(name, static_cast<int>(table.size()) + 1);
        return it->second;
    }
    static int ModelIndex(const char* name) { return Index(current->models, name); }
    static int SoundIndex(const char* name) { return Index(current->sounds, name); }
    static int ImageIndex(const char* name) { return Index(current->images, name); }
    static int SkinIndex(int, const char*) { return 0; }
    static void SetModel(edict_t* ent, const char* name) { ent->state.model_index = ModelIndex(name); }
    static trace_result_t Trace(const float* start, const float* mins, const float* maxs, const float* end,
                                edict_t* pass, int mask)
    {
        if (current->trace)
            return current->trace(start, mins, maxs, end, pass, mask);
        // The remaining fields stay zero, so the default result names no entity and no contents.
        trace_result_t tr{};
        tr.fraction = 1.0f;
        Vec3_Copy(end, tr.endpos);
        return tr;
    }
    static int PointContents(const float*) { return 0; }
    static int PointsVisible(const float*, const float*) { return current->visible; }
    static void SetPortalOpen(int, int) {}
    static int AreasJoined(int, int) { return 1; }
    static void Link(edict_t* ent)
    {
        current->links++;
        // The run frame compares this count with the one an entity stored for its ground, and
        // drops the ground when they differ. Without the increment, relinking a floor would go
        // unnoticed.
        ent->link_count++;
    }
    static void Unlink(edict_t* ent)
    {
        current->unlinks++;
        ent->area_link.prev = nullptr;
    }
    static int EntitiesInBox(const float* mins, const float* maxs, edict_t** list, int cap, int kind)
    {
        return current->in_box ? current->in_box(mins, maxs, list, cap, kind) : 0;
    }
    static void MovePlayer(move_context_t* ctx)
    {
        current->classic_moves++;
        if (current->move)
            current->move(ctx, nullptr, nullptr);
    }
    static void MovePlayerExtended(move_context_t* ctx, int32_t* origin, int32_t* velocity)
    {
        current->extended_moves++;
        if (current->move)
            current->move(ctx, origin, velocity);
    }
    static void Multicast(const float*, int to)
    {
        // The bytes are copied before the clear, so the next message starts empty. The origin is
        // dropped; only the kind is kept for the test.
        current->multicasts.emplace_back(to, current->pending);
        current->pending.clear();
    }
    static void SendToClient(edict_t*, int)
    {
        // Neither the recipient nor the second argument is recorded, so messages to different
        // clients can be told apart only by their bytes.
        current->unicasts.push_back(current->pending);
        current->pending.clear();
    }
    // Keeps the low eight bits, so -1 is stored as 255.
    static void MsgByte(int v) { current->pending.push_back(static_cast<unsigned char>(v)); }
    static void MsgShort(int v)
    {
        // Low byte first: 0x1234 becomes 34 12. Tests that decode messages rely on this order.
        MsgByte(v & 0xff);
        MsgByte((v >> 8) & 0xff);
    }
    static void MsgLong(int v)
    {
        MsgShort(v & 0xffff);
        MsgShort((v >> 16) & 0xffff);
    }
    static void MsgFloat(float f)
    {
        int v;
        // Copies the bit pattern instead of converting the number: 1.0 is 0x3f800000 and is
        // written as 00 00 80 3f.
        std::memcpy(&v, &f, sizeof v);
        MsgLong(v);
    }
    static void MsgString(const char* s)
    {
        // A null string writes just the terminator, the same as an empty one.
        for (; s && *s; s++)
            MsgByte(*s);
        MsgByte(0);
    }
    static void MsgPosition(const float* p)
    {
        // Coordinates travel as eighths in 16 bits: 48.5 becomes 388, written as 84 01. The cast
        // drops any finer fraction toward zero, and values from 4096 up wrap.
        for (int i = 0; i < 3; i++)
            MsgShort(static_cast<int>(p[i] * 8));
    }
    static void MsgDirection(const float*) { MsgByte(0); }
    // A full turn is 256 steps: 90 degrees gives 64, and -90 gives -64, which the mask turns into
    // 192.
    static void MsgAngle(float a) { MsgByte(static_cast<int>(a * 256 / 360) & 255); }
    static void* ZoneAlloc(int size, int tag)
    {
        if (size < 0)
            throw std::runtime_error("negative zone allocation");
        // Blocks come zeroed. The extra byte gives even a zero-size request a block of its own to
        // serve as a key.
        void* p = std::calloc(1, static_cast<size_t>(size) + 1);
        current->blocks[p] = tag;
        return p;
    }
    static void ZoneFree(void* p)
    {
        // erase returns 0 for a pointer that was never allocated or is already freed, null
        // included. The throw then comes before free, so a double free shows up as a test failure
        // instead of heap damage.
        if (current->blocks.erase(p) != 1)
            throw std::runtime_error("zone free of an unknown block");
        std::free(p);
    }
    static void ZoneFreeTag(int tag)
    {
        for (auto it = current->blocks.begin(); it != current->blocks.end();) {
            if (it->second == tag) {
                std::free(it->first);
                // erase returns the next valid iterator, so the loop steps forward by hand only
                // when it keeps a block. The block is freed first because its address is in the
                // entry being erased.
                it = current->blocks.erase(it);
            } else {
                ++it;
            }
        }
    }
    static void ClearObjectBounds() {}
    static void ShowLoadingPlaque() {}
    static cvar_t* CvarGet(const char* name, const char* value, int flags)
    {
        return current->Set(name, value, flags, true);
    }
    static cvar_t* CvarSet(const char* name, const char* value) { return current->Set(name, value, 0, false); }
    static int ArgCount() { return static_cast<int>(current->args.size()); }
    static const char* ArgAt(int i)
    {
        // Out-of-range indices, negative ones included, give an empty string and never null.
        return i >= 0 && i < static_cast<int>(current->args.size()) ? current->args[static_cast<std::size_t>(i)].c_str() : "";
    }
    static const char* ArgLine() { return ""; }
    // Text only accumulates and is never run, so a test can compare the whole buffer.
    static void AddCommandText(const char* text) { current->commands += text; }
    static void GraphSample(float, int) {}
    static void GetObjectBounds(const char*, mdxpart_t*) {}
    static void Autosave() {}

    gameapi_import_t Imports()
    {
        // The initialiser is positional, so the order must match the fields of gameapi_import_t.
        // PointsVisible, MsgByte and CvarSet each fill two neighbouring slots. The extended move
        // is not among them; the harness sets it separately.
        return gameapi_import_t{
            PrintToAll, GameLog, PrintToClient, PrintCentered, EntitySound, StartSound, SetConfigstring,
            GameError, ModelIndex, SoundIndex, ImageIndex, SkinIndex, SetModel, Trace, PointContents,
            PointsVisible, PointsVisible, SetPortalOpen, AreasJoined, Link, Unlink, EntitiesInBox,
            MovePlayer, Multicast, SendToClient, MsgByte, MsgByte, MsgShort, MsgLong, MsgFloat,
            MsgString, MsgPosition, MsgDirection, MsgAngle, ZoneAlloc, ZoneFree, ZoneFreeTag,
            ClearObjectBounds, ShowLoadingPlaque, CvarGet, CvarSet, CvarSet, ArgCount, ArgAt, ArgLine,
            AddCommandText, GraphSample, GetObjectBounds, Autosave};
    }

    ~fake_engine()
    {
        for (auto& [p, tag] : blocks)
            std::free(p);
        // Another engine may have become current since, and its binding must survive this one's
        // end.
        if (current == this)
            current = nullptr;
    }
};

inline fake_engine* fake_engine::current = nullptr;

// Binds the module to a fresh fake engine, optionally through the extended interface, with
// cvars set before InitGame runs.
struct game_harness {
    // A member, so it is destroyed after the harness destructor's body, and the shutdown there can
    // still free blocks and print.
    fake_engine engine;
    gameapi_ex_import_t ex{};
    gameapi_export_t* api = nullptr;

    // Cases run with a 2048-entity array unless they name their own limit or ask for the
    // extended default: building the 16384-record array for every case costs more than the case.
    explicit game_harness(bool extended = true,
                          const std::vector<std::pair<const char*, const char*>>& cvars = {},
                          bool default_entity_limit = false)
    {
        fake_engine::current = &engine;
#ifndef DVX_FUZZ_BUILD
        // Files the game writes (node files, marks) land in a scratch folder, never the working one.
        engine.Set("basedir", dvxtest::ScratchDir("harness_base").c_str(), 0, false);
        // Nor does the game read the working folder's files (a build folder holds the sample's).
        engine.Set("cddir", dvxtest::ScratchDir("harness_base").c_str(), 0, false);
#endif
        // Set ahead of the case's own cvars, so a case that names maxentities replaces it.
        if (extended && !default_entity_limit)
            engine.Set("maxentities", "2048", 0, false);
        // Replaces earlier values, so a case can also point basedir and cddir at folders of its
        // own.
        for (const auto& [name, value] : cvars)
            engine.Set(name, value, 0, false);
        ex.version = GAME_API_EX_VERSION;
        ex.size = GAME_API_EX_IMPORT_SIZE;
        ex.import = engine.Imports();
        ex.limits = EXTLIMITS_ENGINE;
        ex.move_player_extended = fake_engine::MovePlayerExtended;
        if (extended) {
            gameapi_ex_export_t* r = GetGameAPIEx(&ex);
            api = &r->exports;
        } else {
            // The classic entry sees only the inner import table, so the limits and the extended
            // move stay out of the module's reach.
            api = GetGameAPI(&ex.import);
        }
        api->init();
    }
    ~game_harness()
    {
        // A harness made later may have taken over current. Shutdown must reach this engine again,
        // or its zone frees would look up their blocks in the wrong table.
        fake_engine::current = &engine;
        api->shutdown();
    }
    void Spawn(const std::string& text, const char* map = "testmap")
    {
        // Log checks after a spawn see nothing printed during init. The other records, such as
        // multicasts, are kept, and a test clears those itself.
        engine.log.clear();
        api->spawn_entities(map, text.c_str(), "");
    }
    edict_t* Find(const char* classname, edict_t* from = nullptr)
    {
        return G_FindByField(from, offsetof(edict_t, classname), classname);
    }
    // Each frame advances level time by 0.1 seconds, so a ten-minute time limit takes 6000 frames.
    // A game error thrown in one frame skips the rest.
    void Frames(int n)
    {
        for (int i = 0; i < n; i++)
            api->run_frame();
    }
};

}  // namespace gametest
