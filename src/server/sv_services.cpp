// Engine services of the game module's import table: prints, centre prints, configstrings,
// setting models, the message writers over the multicast buffer and the unicast of it,
// visibility and hearing between points, sounds, the game error and the object-bounds cache
// of .mdx models. The table itself is filled here too.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/cmodel.h"
#include "common/files.h"
#include "common/msg.h"
#include "common/pmove.h"
#include "server/sv_local.h"
#include "server/sv_parse.h"

namespace {

// Item limit MDX_GetObjectBounds applies when the loaded module lacks the extended interface; it
// counts boxes arrays over all models, not per model.
constexpr int BOUNDS_ITEMS_CLASSIC = 2048;

bool Dedicated() { return com_dedicated && com_dedicated->value != 0; }

// Turns an entity into its client number, or -1 for null, for the world and for entities past the
// client range. The result is 1-based because slot i owns entity i + 1, so callers index
// svs.clients with n - 1. With 8 slots, entities 1 to 8 pass while 0 and 9 give -1.
int ClientNumber(const edict_t* ent)
{
    if (!ent || !ge || !ge->edicts) return -1;
    int n = SV_EntityNumber(ent);
    return n >= 1 && n <= SV_MaxClients() ? n : -1;
}

void PF_GameLog(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    int level = Com_ClassifyLine(text);
    // On a listen server plain information from the game drops to debug level; lines classified as
    // anything else keep their level.
    if (level == LOG_LEVEL_INFO && !Dedicated()) level = LOG_LEVEL_DEBUG;
    Com_WriteOutput(LOG_AREA_SERVER, level, 0, text);
}

void PF_PrintToClient(edict_t* ent, int level, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // A null entity is allowed and sends the text to the server's own output instead. An entity
    // that is not a client raises an error, unlike in PF_PrintCentered, which ignores it.
    if (ent) {
        int n = ClientNumber(ent);
        if (n < 0) Com_RaiseError(ERR_DROP, "cprintf to a non-client");
        // The finished text goes through "%s" so that percent signs in it are not read as a second
        // format.
        SV_ClientPrint(&svs.clients[n - 1], level, "%s", text);
        return;
    }
    Com_WriteOutput(LOG_AREA_SERVER, Com_ClassifyLine(text), 0, text);
}

void PF_PrintCentered(edict_t* ent, const char* format, ...)
{
    // Checked before anything is written: PF_SendToClient returns without clearing the multicast
    // buffer for a non-client, so the message would stay there and travel with the next one.
    if (ClientNumber(ent) < 0) return;
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    MSG_PutByte(&sv.multicast, svc_centerprint);
    MSG_PutString(&sv.multicast, text);
    PF_SendToClient(ent, 1);
}

// Does not return to the game module: the error unwinds out of the call. Text beyond 1023
// characters is cut before it is raised.
[[noreturn]] void PF_GameError(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Com_RaiseError(ERR_DROP, "Game Error: %s", text);
}

// Builds one sound message in the multicast buffer and sends it from the sound's position. The
// flags are settled first, because they tell the receiver which optional fields follow and how
// wide the indices are. An out-of-range volume, attenuation or offset is fatal, and that test
// comes before the test for a null entity.
void SV_StartSound(const float* origin, edict_t* ent, int channel, int sound, float volume, float attenuation,
                   float offset)
{
    if (volume < 0 || volume > 1) Com_RaiseError(ERR_FATAL, "SV_StartSound: volume = %f", volume);
    if (attenuation < 0 || attenuation > 4) Com_RaiseError(ERR_FATAL, "SV_StartSound: attenuation = %f", attenuation);
    if (offset < -3.5f || offset > 0.255f) Com_RaiseError(ERR_FATAL, "SV_StartSound: timeofs = %f", offset);
    // Without level buffers there is nowhere to write, so the sound is dropped silently.
    if (!ent || !sv.multicast.data) return;

    // The low three bits hold the channel number and the bits above them hold options, hence the
    // mask.
    if ((channel & 7) == CHAN_VOICE) {
        // A pitch other than 0 and 1 replaces the caller's offset and travels in the advance
        // field: a pitch of 1.5 makes the offset -1.5, which is sent as 96.
        if (ent->voice_pitch != 0 && ent->voice_pitch != 1) offset = -ent->voice_pitch;
        float test = Cvar_ValueOf("voice_test");
        // If the voice_test cvar exists and is not 1, its value overrides both the caller's offset
        // and the entity's pitch.
        if (Cvar_Lookup("voice_test") && test != 1) offset = -test;
    }
    int number = SV_EntityNumber(ent);
    bool use_phs = true;
    if (channel & CHAN_NO_PHS) {
        use_phs = false;
        channel &= 7;
    }
    int flags = SOUNDMSG_ENTITY;
    if (volume != 1.0f) flags |= SOUNDMSG_VOLUME;
    if (attenuation != 1.0f) flags |= SOUNDMSG_ATTENUATION;
    if (offset > 0) flags |= SOUNDMSG_DELAY;
    else if (offset < 0) flags |= SOUNDMSG_ADVANCE;
    // Indices of 256 and up do not fit the single byte, so the extended protocol writes them as a
    // short. The classic message has no wide form and never gets this flag.
    if (sv.extended && sound >= 256) flags |= SOUNDMSG_WIDE_INDEX;
    if (sv.extended && (number >= MAX_EDICTS_LEGACY || number < 0)) flags |= SOUNDMSG_WIDE_ENTITY;
    // The position is sent when the caller gave one, when the entity itself is not sent to
    // clients, or when it is a brush model, whose sound comes from the middle of its bounds rather
    // than from its origin.
    if (origin || (ent->server_flags & SVFLAG_NOT_SENT) || ent->solid == ENTSOLID_BRUSH) flags |= SOUNDMSG_ORIGIN;

    vec3_t position;
    if (origin) {
        Vec3_Copy(origin, position);
    } else if (ent->solid == ENTSOLID_BRUSH) {
        // Brush models usually keep a zero origin and carry their place in the bounds: origin 0
        // with mins 64 and maxs 192 puts the sound at 128.
        for (int i = 0; i < 3; i++) position[i] = ent->state.origin[i] + 0.5f * (ent->mins[i] + ent->maxs[i]);
    } else {
        Vec3_Copy(ent->state.origin, position);
    }

    // The order from here on is the wire format: flags, sound, volume, attenuation, offset, entity
    // with channel, position. Each optional field must be written under the same flag that
    // announced it, or the receiver misreads all that follows.
    szbuf_t* mc = &sv.multicast;
    MSG_PutByte(mc, svc_sound);
    MSG_PutByte(mc, flags);
    if (flags & SOUNDMSG_WIDE_INDEX) MSG_PutShort(mc, sound);
    else MSG_PutByte(mc, sound);
    if (flags & SOUNDMSG_VOLUME) MSG_PutByte(mc, static_cast<int>(volume * 255));
    if (flags & SOUNDMSG_ATTENUATION) MSG_PutByte(mc, static_cast<int>(attenuation * 64));
    // A delay is sent in milliseconds, so 0.1 becomes 100 and the upper limit of 0.255 still fits
    // a byte. An advance is sent in 1/64 steps, so the lower limit of -3.5 becomes 224.
    if (flags & SOUNDMSG_DELAY) MSG_PutByte(mc, static_cast<int>(offset * 1000));
    if (flags & SOUNDMSG_ADVANCE) MSG_PutByte(mc, static_cast<int>(-offset * 64));
    // Entity and channel share one number, with the channel in the low three bits: entity 5 on
    // channel 2 gives 5 * 8 + 2 = 42. A short therefore leaves 13 bits for the entity, and larger
    // numbers need the long form.
    int value = number * 8 + (channel & 7);
    if (flags & SOUNDMSG_WIDE_ENTITY) MSG_PutLong(mc, value);
    else MSG_PutShort(mc, value);
    if (flags & SOUNDMSG_ORIGIN) PF_MsgPosition(position);

    // Zero attenuation means no fall-off with distance, so limiting the receivers to those within
    // hearing would be wrong.
    if (attenuation == 0) use_phs = false;
    bool reliable = (channel & CHAN_RELIABLE) != 0;
    if (use_phs) SV_Multicast(position, reliable ? MC_HEAR_RELIABLE : MC_HEAR);
    else SV_Multicast(position, reliable ? MC_ALL_RELIABLE : MC_ALL);
}

// The null origin makes SV_StartSound work out the position from the entity. A null entity returns
// here, before the range checks, so bad values passed along with it raise no error.
void PF_EntitySound(edict_t* ent, int channel, int sound, float volume, float attenuation, float offset)
{
    if (ent) SV_StartSound(nullptr, ent, channel, sound, volume, attenuation, offset);
}


// The plaque and the debug graph live on the local client's screen; a dedicated server has none.
void ShowLoadingPlaque()
{
    if (sv_local_screen.request_plaque) sv_local_screen.request_plaque();
}

void GraphSample(float value, int colour)
{
    if (sv_local_screen.graph_sample) sv_local_screen.graph_sample(value, colour);
}

int PointContents(const float* p) { return SV_PointContents(p); }

// The name an object-bounds request refers to is kept per model part as a zone copy.
char* CopyName(const char* name)
{
    size_t length = std::strlen(name);
    // Allocated under TAG_LEVEL, as the box items in MDX_GetObjectBounds are; the extra byte holds
    // the terminator, which the copy below includes.
    auto* copy = static_cast<char*>(Z_Malloc(static_cast<int>(length + 1), TAG_LEVEL));
    std::memcpy(copy, name, length + 1);
    return copy;
}

// Serves two cases: a header that SV_ReadMdxBounds rejects and a name too long for the cache's
// name table.
void RefuseBounds(const char* name)
{
    Com_PrintArea(LOG_AREA_SERVER,
                  "MDX_GetObjectBounds: MDX file \"%s\" is damaged\nUsing simple collision detection.\n\n", name);
}

}  // namespace

// The module sets the size of an entity record and may keep private data after the part the engine
// knows, so the number comes from the byte distance divided by edict_size, not from edict_t
// pointer arithmetic. There is no upper bound check: the pointer must lie in the module's array.
int SV_EntityNumber(const edict_t* ent)
{
    if (!ent || !ge || !ge->edicts || ge->edict_size <= 0) return -1;
    auto offset = reinterpret_cast<const char*>(ent) - reinterpret_cast<const char*>(ge->edicts);
    return static_cast<int>(offset / ge->edict_size);
}

// Inverse of SV_EntityNumber. The bound is max_edicts, not num_edicts, so it also yields entities
// not yet in use; SV_BeginGame needs that to bind client slots before a map has spawned. Callers
// that want live entities must test in_use.
edict_t* SV_EntityAt(int number)
{
    if (!ge || !ge->edicts || number < 0 || number >= ge->max_edicts || ge->edict_size <= 0) return nullptr;
    return reinterpret_cast<edict_t*>(reinterpret_cast<char*>(ge->edicts) +
                                      static_cast<size_t>(number) * static_cast<size_t>(ge->edict_size));
}

// ---------------------------------------------------------------------------------------
// Configstrings and models

void PF_SetConfigstring(int index, const char* text)
{
    int total = sv.limits.cs_total;
    // Before the first level sv.limits is still empty, so the index is checked against the classic
    // total. A bad index thus raises an error in either case, while a good one is dropped below
    // for lack of a table.
    if (!sv.configstrings) {
        server_caps_t classic;
        MSG_ClassicServerCaps(&classic);
        total = classic.cs_total;
    }
    if (index < 0 || index >= total) Com_RaiseError(ERR_DROP, "configstring: bad index %i\n", index);
    if (!sv.configstrings) return;
    if (!text) text = "";
    char* cs = SV_Configstring(index);
    // The layout string runs on over the following configstrings.
    size_t room = index == CS_STATUSBAR ? SV_LAYOUT_CHARS : MAX_CS_CHARS;
    // Scans no further than the room allows and keeps one byte for the terminator; longer text is
    // cut, not refused.
    size_t length = strnlen(text, room - 1);
    std::memcpy(cs, text, length);
    cs[length] = 0;
    // During a spawn storing is enough, since connected clients are told to reconnect once the new
    // level stands.
    if (sv.state == SS_LOADING) return;
    // A long layout does not fit a classic message: clients then read it with the level's
    // configstrings instead of this broadcast.
    int need = 1 + 2 + static_cast<int>(length) + 1;
    // The sum is the command byte, two index bytes, the text and its terminator: a text of 1396
    // characters needs 1400 bytes. The string stays stored even when it is not sent.
    if (need > sv.multicast.maxsize) {
        Com_PrintMessage("WARNING: configstring %i is too long to send (%i bytes)\n", index, need);
        return;
    }
    // Anything the game had begun to write into the shared buffer is lost here, so a configstring
    // must not be set in the middle of building another message.
    SZ_Clear(&sv.multicast);
    MSG_PutByte(&sv.multicast, svc_configstring);
    MSG_PutShort(&sv.multicast, index);
    MSG_PutString(&sv.multicast, cs);
    SV_Multicast(nullptr, MC_ALL_RELIABLE);
}

void PF_setmodel(edict_t* ent, const char* name)
{
    if (!name) Com_RaiseError(ERR_DROP, "PF_setmodel: NULL");
    ent->state.model_index = SV_FindOrAddModel(name);
    // An ordinary model only gets its index. A name such as "*3" refers to a brush model of the
    // map, which also supplies the entity's bounds.
    if (name[0] != '*') return;
    int n = std::atoi(name + 1);
    // Number 0 is the world itself and is refused. Since atoi yields 0 for text without digits,
    // "*abc" ends here as well, before CM_InlineModel sees it.
    if (n <= 0 || n >= CM_ModelCount())
        Com_RaiseError(ERR_DROP, "CM_InlineModel: bad number: %s, map \"%s\" has %d brush models", name, sv.name,
                       CM_ModelCount());
    cmodel_t* model = CM_InlineModel(name);
    Vec3_Copy(model->mins, ent->mins);
    Vec3_Copy(model->maxs, ent->maxs);
    // The new bounds change the space the entity takes up, so its link in the world must be
    // renewed.
    SV_LinkIntoWorld(ent);
}

// ---------------------------------------------------------------------------------------
// Visibility and hearing

int PF_PointsVisible(const vec3_t p1, const vec3_t p2) { return CM_PointsConnected(p1, p2, false); }
// Differs from PF_PointsVisible only in the last argument, which asks for hearing instead of
// sight.
int PF_PointsAudible(const vec3_t p1, const vec3_t p2) { return CM_PointsConnected(p1, p2, true); }

// ---------------------------------------------------------------------------------------
// Message writers and unicast

void PF_SendToClient(edict_t* ent, int reliable)
{
    int n = ClientNumber(ent);
    if (n < 0) return;
    sv_client_t& cl = svs.clients[n - 1];
    // Reliable data goes to the client's reliable stream, the rest to its datagram.
    if (reliable) {
        // A layout is recognised by the first byte alone, so it takes this path only when it opens
        // the buffer.
        if (sv.multicast.cursize > 0 && sv.multicast.data[0] == svc_layout)
            SV_ReliableLayout(&cl, &sv.multicast);
        else
            SV_ReliableAppend(&cl, sv.multicast.data, sv.multicast.cursize);
    } else {
        SV_DatagramAppend(&cl, &sv.multicast);
    }
    // The buffer is shared by every writer, so it is emptied for the next message after the copy
    // is taken.
    SZ_Clear(&sv.multicast);
}

// The writers only append to the shared multicast buffer; nothing leaves until the game calls
// multicast or send_to_client. The mask lets this one take signed and unsigned values alike: -1 is
// written as 255.
void PF_MsgByte(int value) { MSG_PutByte(&sv.multicast, value & 0xff); }
void PF_MsgShort(int value) { MSG_PutShort(&sv.multicast, value); }
void PF_MsgLong(int value) { MSG_PutLong(&sv.multicast, value); }
void PF_MsgFloat(float value) { MSG_PutFloat(&sv.multicast, value); }
// A null text is written as an empty string, so the field is still present for the reader.
void PF_MsgString(const char* text) { MSG_PutString(&sv.multicast, text ? text : ""); }

void PF_MsgPosition(const vec3_t position)
{
    MSG_PutPosition(&sv.multicast, position);   // the width of the level's protocol
}

// A null direction is sent as table index 0, which keeps the message at its expected length.
void PF_MsgDirection(const vec3_t direction) { MSG_PutByte(&sv.multicast, direction ? MSG_DirToIndex(direction) : 0); }

void PF_MsgAngle(float angle) { MSG_PutByte(&sv.multicast, MSG_AngleToByte(angle)); }

// ---------------------------------------------------------------------------------------
// Object bounds of .mdx models

void MDX_ClearObjectBounds() { sv.bounds_count = 0; }

// Fills the part with numbers of box arrays in the module's storage, one per sub-object, where 0
// means none. Results are cached by model name, so a model used by many parts is read and stored
// once. On failure the function only reports and returns, and object_bounds_file is not set.
void MDX_GetObjectBounds(const char* name, mdxpart_t* part)
{
    if (!name || !part || !ge || !sv.bounds) return;
    // On a hit the part shares the box arrays already stored but still gets a name copy of its
    // own.
    for (int i = 0; i < sv.bounds_count; i++) {
        if (std::strcmp(sv.bounds_names + i * MAX_CS_CHARS, name) != 0) continue;
        std::memcpy(part->object_bounds, sv.bounds[i].items, sizeof part->object_bounds);
        part->object_bounds_file = CopyName(name);
        return;
    }
    int limit = svs.game.extended ? OBJECT_BOUNDS_ITEMS : BOUNDS_ITEMS_CLASSIC;
    // The cache is checked before the file is read, because a model that cannot be recorded is not
    // loaded at all.
    if (sv.bounds_count >= sv.bounds_capacity) {
        Com_PrintArea(LOG_AREA_SERVER, "MDX_GetObjectBounds: Reached MAX_MODELS limit, unable to load object-bounds\n\n");
        return;
    }
    // A name that fills a whole slot would be cut when recorded, and the exact comparison above
    // could then never find it again.
    if (std::strlen(name) >= MAX_CS_CHARS) {
        RefuseBounds(name);
        return;
    }
    void* buffer = nullptr;
    // From here on the file buffer belongs to this function, and each later return must free it.
    int length = FS_ReadWhole(name, &buffer);
    if (length < 0 || !buffer) {
        Com_PrintArea(LOG_AREA_SERVER,
                      "MDX_GetObjectBounds: Unable to find MDX file \"%s\"\nUsing simple collision detection.\n\n",
                      name);
        return;
    }
    const byte* file = static_cast<const byte*>(buffer);
    mdx_bounds_t header;
    // Must pass before the counts and the box offset are used, since the copy loop below relies on
    // them without checking the file length again.
    if (!SV_ReadMdxBounds(file, length, &header)) {
        RefuseBounds(name);
        Z_Free(buffer);
        return;
    }
    const int frames = header.frames, objects = header.objects, boxes = header.boxes;
    const int used = objects < SV_BOUNDS_PARTS ? objects : SV_BOUNDS_PARTS;
    // Sub-objects that are not filled below keep 0, the mark for no bounds.
    std::memset(part->object_bounds, 0, sizeof part->object_bounds);
    // Counter and storage live in the module; the engine appends to them and the count goes on
    // across models.
    int32_t* count = ge->object_bounds_count();
    void** storage = ge->object_bounds_storage();
    // With the storage full the part is left with zeros and no cache entry is made.
    if (*count >= limit) {
        Com_PrintArea(LOG_AREA_SERVER, "MDX_GetObjectBounds: Out of ObjectBounds items\n\n");
        Z_Free(buffer);
        return;
    }
    int entry = sv.bounds_count;
    Com_sprintf(sv.bounds_names + entry * MAX_CS_CHARS, MAX_CS_CHARS, "%s", name);
    // MDX_ClearObjectBounds only resets the count, so a reused record may still hold numbers from
    // before and must be wiped.
    sv.bounds[entry] = sv_bounds_record_t{};
    if (objects > SV_BOUNDS_PARTS)
        Com_PrintAreaDebug(LOG_AREA_SERVER, "MDX_GetObjectBounds: %s has %i sub-objects, using the first %i\n", name,
                           objects, SV_BOUNDS_PARTS);
    // Also stops when the storage fills up midway; the remaining sub-objects then stay 0, in the
    // part and in the cache.
    for (int o = 0; o < used && *count < limit; o++) {
        int bytes = frames * MDX_BOX_BYTES;
        // Allocates two boxes more than are copied; the file's frames fill only the first part of
        // the item.
        auto* item = static_cast<byte*>(Z_Malloc((frames + 2) * MDX_BOX_BYTES, TAG_LEVEL));
        // The file keeps all frames of one sub-object together: with 10 frames, sub-object 2
        // begins 20 boxes after the first box.
        std::memcpy(item, file + boxes + static_cast<size_t>(o) * bytes, bytes);
        storage[*count] = item;
        // Stored numbers are one above the storage index, so that 0 can mean none: the item in
        // storage[0] is recorded as 1. This must happen before the count goes up.
        part->object_bounds[o] = sv.bounds[entry].items[o] = *count + 1;
        (*count)++;
    }
    part->object_bounds_file = CopyName(name);
    // Counted only now, when names, items and part are complete, so the search never meets a
    // half-filled entry.
    sv.bounds_count++;
    Z_Free(buffer);
}

// ---------------------------------------------------------------------------------------
// The import table, in slot order

void SV_FillImportTable(gameapi_import_t* t)
{
    *t = gameapi_import_t{};
    // The table was cleared just above, so a slot without an assignment here stays null.
    t->print_to_all = PF_PrintToAll;
    t->game_log = PF_GameLog;
    t->print_to_client = PF_PrintToClient;
    t->print_centered = PF_PrintCentered;
    t->entity_sound = PF_EntitySound;
    // The game reaches SV_StartSound directly here and may give its own origin; the entity_sound
    // slot above always leaves the origin out.
    t->start_sound = SV_StartSound;
    t->set_configstring = PF_SetConfigstring;
    t->game_error = PF_GameError;
    // The index services both look up and add. Called after loading, they also broadcast the new
    // configstring to all clients.
    t->model_index = SV_FindOrAddModel;
    t->sound_index = SV_FindOrAddSound;
    t->image_index = SV_FindOrAddImage;
    t->skin_index = PF_FindOrAddSkin;
    t->set_model = PF_setmodel;
    t->trace = SV_TraceBox;
    t->point_contents = PointContents;
    t->points_visible = PF_PointsVisible;
    t->points_audible = PF_PointsAudible;
    t->set_portal_open = CM_SetPortalOpen;
    t->areas_joined = CM_AreasJoined;
    t->link_entity = SV_LinkIntoWorld;
    t->unlink_entity = SV_UnlinkFromWorld;
    t->entities_in_box = SV_EdictsInBox;
    t->move_player = SV_MovePlayer;
    t->multicast = SV_Multicast;
    t->send_to_client = PF_SendToClient;
    t->msg_signed_byte = PF_MsgByte;   // one writer serves both byte slots
    t->msg_byte = PF_MsgByte;
    t->msg_short = PF_MsgShort;
    t->msg_long = PF_MsgLong;
    t->msg_float = PF_MsgFloat;
    t->msg_string = PF_MsgString;
    t->msg_position = PF_MsgPosition;
    t->msg_direction = PF_MsgDirection;
    t->msg_angle = PF_MsgAngle;
    // The module allocates from the engine's zone, so its memory has to be returned through
    // zone_free or zone_free_tag and not through its own runtime.
    t->zone_alloc = Z_Malloc;
    t->zone_free = Z_Free;
    t->zone_free_tag = Z_FreeByTag;
    t->clear_object_bounds = MDX_ClearObjectBounds;
    t->show_loading_plaque = ShowLoadingPlaque;
    t->cvar_find_or_create = Cvar_FindOrCreate;
    t->cvar_set = Cvar_SetString;
    t->cvar_force_set = Cvar_SetForced;
    t->arg_count = Cmd_ArgCount;
    t->arg_at = Cmd_ArgAt;
    t->arg_line = Cmd_ArgLine;
    t->add_command_text = Cbuf_AddText;
    t->graph_sample = GraphSample;
    t->get_object_bounds = MDX_GetObjectBounds;
    t->autosave_game = SV_AutosaveGame;
}
