// Server message parsing: the message loop over each accepted packet, the server data with
// its capability record, configstrings and their sections, prints, stuffed text, sounds,
// compressed packets and the small HUD messages. Frames are read in cl_ents.cpp.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/cl_demo.h"
#include "client/cl_download.h"
#include "client/cl_cin.h"
#include "client/cl_local.h"
#include "client/hud/hud.h"
#include "client/cl_netstats.h"
#include "client/cl_models.h"
#include "client/client.h"
#include "client/menu/menu.h"
#include "client/scene/cl_ragdoll.h"
#include "client/scene/scene.h"
#include "client/sound/sound.h"
#include "shared/inflate.h"

namespace {
// Turns server packets, live or fed back by a demo, into client state. CL_ProcessPacket sets the
// wire format and hands the packet to CL_ParseServerMessage, which takes one command byte at a
// time and passes the same buffer to that command's handler. Handlers share the buffer's read
// position, so each has to consume exactly its own bytes or the next command is misread. A
// compressed block is inflated and sent through the same loop as a nested message. Server data
// resets the state and picks the protocol; config strings are stored first and then sorted by the
// section ranges in cl.caps.
constexpr int kCpacketBytes = 65536;

// The command byte indexes this table directly, so the entries must stay in the numeric order of
// the svc_ constants. Only tracing uses the names, and the table's length is the bound the message
// loop tests before it looks one up.
const char* const svc_names[] = {
    "svc_bad", "svc_muzzleflash", "svc_muzzlflash2", "svc_muzzlflash3", "svc_temp_entity", "svc_layout",
    "svc_inventory", "svc_hud", "svc_nop", "svc_disconnect", "svc_reconnect", "svc_sound", "svc_print",
    "svc_stufftext", "svc_serverdata", "svc_configstring", "svc_spawnbaseline", "svc_centerprint",
    "svc_download", "svc_playerinfo", "svc_packetentities", "svc_deltapacketentities", "svc_frame",
    "svc_configstring_pointer", "svc_pushdownload", "svc_cpacket", "svc_xdownload"};

void ShowNet(int position, const char* text)
{
    if (CL_ShowNet() >= 2) Com_PrintArea(LOG_AREA_CLIENT, "%3i:%s\n", position, text);
}

// A game folder name a server may switch the client to: a plain folder name, no path.
bool GameFolderValid(const char* dir)
{
    // An empty name is accepted and is stored as an empty cl.gamedir.
    if (!dir[0]) return true;
    if (dir[0] == '.' || std::strstr(dir, "..")) return false;
    for (const char* p = dir; *p; p++) {
        // Where char is signed, bytes above 127 would turn negative without this cast and fail the
        // c < 32 test, so a name with accented letters would be refused.
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 32 || c == '/' || c == '\\' || c == ':' || c == 127) return false;
    }
    return true;
}

// Copies up to the limit, cuts the rest off and closes the text with a zero. The caller must have
// checked index against CL_ConfigTotal(), because nothing here tests it before the slot is
// written.
void StoreConfigString(int index, const char* text)
{
    int limit = MAX_CS_CHARS - 1;
    // A status bar text may run on through the slots behind its own, up to the end of slot 28.
    // With 64 bytes a slot, 1855 is 29 * 64 - 1, so index 28 gets 63 characters and index 27 gets
    // 127, each leaving one byte for the zero.
    if (index >= CS_STATUSBAR && index <= 28) limit = 1855 - 64 * index;
    // Never past the table, whatever the layout.
    int room = (CL_ConfigTotal() - index) * MAX_CS_CHARS - 1;
    if (limit > room) limit = room;
    char* slot = CL_ConfigString(index);
    int n = 0;
    while (text[n] && n < limit) {
        slot[n] = text[n];
        n++;
    }
    slot[n] = 0;
}

// The flag byte tells which fields follow, and they must be read in this order. An absent field
// gets its default: full volume, attenuation 1, no offset, entity and channel 0, no origin. The
// sound is started only after the whole message was read without running past its end.
void ParseStartSound(szbuf_t* msg)
{
    int flags = MSG_GetByte(msg);
    int sound = (flags & SOUNDMSG_WIDE_INDEX) ? MSG_GetShort(msg) & 0xFFFF : MSG_GetByte(msg);
    // A volume byte of 255 gives 1.0 and an attenuation byte of 64 gives 1.0, so attenuation can
    // reach almost 4 while volume stays within 0 to 1.
    float volume = (flags & SOUNDMSG_VOLUME) ? MSG_GetByte(msg) / 255.0f : 1.0f;
    float attenuation = (flags & SOUNDMSG_ATTENUATION) ? MSG_GetByte(msg) / 64.0f : 1.0f;
    float offset = 0;
    // A delay byte of 50 gives an offset of 0.05. The advance byte is read and dropped, because
    // leaving it in the message would shift the entity and origin fields behind it.
    if (flags & SOUNDMSG_DELAY)
        offset = MSG_GetByte(msg) / 1000.0f;
    else if (flags & SOUNDMSG_ADVANCE)
        MSG_GetByte(msg);
    int entity = 0, channel = 0;
    if (flags & SOUNDMSG_ENTITY) {
        int value = (flags & SOUNDMSG_WIDE_ENTITY) ? MSG_GetLong(msg) : MSG_GetShort(msg) & 0xFFFF;
        // The low three bits are the channel and the rest is the entity: 43 gives entity 5,
        // channel 3. Only the wide form can come out negative, since the short one is masked to 16
        // bits.
        entity = value >> 3;
        channel = value & 7;
        // This comes before the range test so that a cut-off message is not reported as a bad
        // entity number.
        if (MSG_ReadPastEnd(msg)) return;   // the loop reports the short message
        if (entity < 0 || entity >= CL_MaxEntities())
            Com_RaiseError(ERR_DROP, "CL_ParseStartSoundPacket: ent = %i", entity);
    }
    vec3_t origin;
    bool positioned = (flags & SOUNDMSG_ORIGIN) != 0;
    if (positioned) MSG_GetPosition(msg, origin);
    if (MSG_ReadPastEnd(msg)) return;
    CL_StartParsedSound(sound, volume, attenuation, offset, entity, channel, positioned ? origin : nullptr);
}

void ParseMuzzleFlash3(szbuf_t* msg)
{
    int entity = MSG_GetShort(msg) & 0xFFFF;
    if (MSG_ReadPastEnd(msg)) return;
    if (entity == 0 || entity >= CL_MaxEntities()) Com_RaiseError(ERR_DROP, "CL_ParseMuzzleFlash3: bad entity");
    MSG_GetByte(msg);   // the kind; its ricochet sounds need the sound system
}

void ParsePrint(szbuf_t* msg)
{
    int level = MSG_GetByte(msg) & 3;
    const char* text = MSG_GetString(msg);
    // Until the level is prepared, a print with one of these words is noted in cls.differs_seen.
    // Noting it does not hide the text, which goes on to the checks below.
    if (!cl_level_prepared && (std::strstr(text, ".pak") || std::strstr(text, "consistency") || std::strstr(text, "differs")))
        cls.differs_seen = 1;
    if (Vote_ParsePrint(level, text)) return;   // a line of an older server's map list
    // Level 3 is marked as chat and level 1 as an obituary; levels 0 and 2 go out without a flag.
    unsigned flags = level == 3 ? static_cast<unsigned>(LOG_FLAG_CHAT) : level == 1 ? static_cast<unsigned>(LOG_FLAG_OBITUARY) : 0u;
    Com_WriteOutput(LOG_AREA_GAME, LOG_LEVEL_INFO, flags, text);
}

int cpacket_output(void* user, const unsigned char* bytes, int length)
{
    return Inflate_ToBuffer(user, bytes, length);
}

// Checks the length, inflates the block into a static buffer, moves the outer message past the
// block and then parses the result as a message of its own.
void ParseCompressedPacket(szbuf_t* msg)
{
    // The extended protocol takes the length as unsigned, up to 65535. The older one keeps the
    // sign, so a value above 32767 arrives negative and is refused by the next test.
    int length = cls.protocol == PROTOCOL_DVX ? MSG_GetShort(msg) & 0xFFFF : MSG_GetShort(msg);
    if (MSG_ReadPastEnd(msg) || length < 0 || length > msg->cursize - msg->readcount)
        Com_RaiseError(ERR_DROP, "CL_ParseServerMessage: bad svc_cpacket length %d", length);
    // The output buffer and inflate state are static. A block inside a block would overwrite the
    // bytes the outer parse is still reading, so nesting is refused.
    if (cls.in_cpacket) Com_RaiseError(ERR_DROP, "CL_ParseServerMessage: svc_cpacket inside svc_cpacket");

    static byte output[kCpacketBytes];
    static inflate_state_t state;
    Inflate_Reset(&state);
    inflate_buffer_t buffer{output, kCpacketBytes, 0};
    int r = Inflate_Run(&state, msg->data + msg->readcount, length, nullptr, true, cpacket_output, &buffer);
    msg->readcount += length;
    // Only a finished stream gives a byte count. An inflate error keeps its negative code for the
    // message, and a stream that merely stopped early becomes -1.
    int result = r == INFLATE_DONE ? buffer.used : r < 0 ? r : -1;
    if (result < 0)
        Com_RaiseError(ERR_DROP,
                       "Packet decompression error (%d: %s). Set net_compress 0 and connect again to play without "
                       "compression.",
                       result, Inflate_ResultText(result));
    if (cls.cpacket_notice_armed) {
        cls.cpacket_notice_armed = 0;
        Com_PrintMessage("dvded2: the server sends compressed packets (net_compress)\n");
    }

    // The inflated block is a message of its own; the packet around it keeps its place.
    szbuf_t inner = *msg;
    inner.data = output;
    inner.maxsize = kCpacketBytes;
    inner.cursize = result;
    inner.readcount = 0;
    inner.overflowed = 0;
    cls.in_cpacket = 1;
    // The destructor drops the flag when this scope ends, also when an exception unwinds it. A
    // flag left set would make the next compressed packet look nested.
    struct clear_t {
        ~clear_t() { cls.in_cpacket = 0; }
    } clear;
    CL_ParseServerMessage(&inner);
}
}  // namespace

// Parses one packet and then runs the steps that need its result, ending with the demo copy. The
// protocol is set on the buffer first because the read functions get only the buffer.
void CL_ProcessPacket(szbuf_t* msg)
{
    msg->protocol = cls.protocol == PROTOCOL_DVX ? PROTOCOL_DVX : PROTOCOL_LEGACY;
    if (CL_ShowNet() == 1)
        Com_PrintArea(LOG_AREA_CLIENT, "%i ", msg->cursize);
    else if (CL_ShowNet() >= 2)
        Com_PrintArea(LOG_AREA_CLIENT, "------------------\n");
    CL_NetStatsPacket(cls.netchan.dropped, cls.netchan.incoming_acknowledged);
    // Parsing moves readcount, so the packet's start and length are kept here for the demo writer,
    // which records the packet as it arrived, still compressed if it was.
    const byte* data = msg->data;
    int start = msg->readcount, length = msg->cursize;
    CL_ParseServerMessage(msg);
    CL_Hurt();
    if (const auto hook = CL_RagdollHook<ragdoll_packet_parsed_fn>(RAGDOLL_ON_PACKET_PARSED)) hook();
    SCR_AddNetGraph();
    if (cls.demo_recording) CL_DemoWritePacket(data, start, length);
}

// A null packet only silences the sounds. Any other packet is copied into net_message and takes
// the normal path through CL_ProcessPacket; an empty one, or one larger than that buffer, is
// dropped.
void CL_DemoSeekPacket(const byte* packet, int length)
{
    if (!packet) {
        S_StopAll();
        return;
    }
    // Without a connection there is no state to catch up.
    if (cls.state < CA_CONNECTED) return;
    MSG_ResetNetMessage();
    if (length <= 0 || length > net_message.maxsize) return;
    std::memcpy(net_message.data, packet, static_cast<size_t>(length));
    net_message.cursize = length;
    MSG_BeginReading(&net_message);
    CL_ProcessPacket(&net_message);
}

// Runs until the command read returns -1, which at a command boundary is the normal end of a
// message. It also calls itself through ParseCompressedPacket, one level deep at most.
void CL_ParseServerMessage(szbuf_t* msg)
{
    if (MSG_ReadPastEnd(msg)) Com_RaiseError(ERR_DROP, "CL_ParseServerMessage: Bad server message");
    for (;;) {
        int position = msg->readcount;
        int c = MSG_GetByte(msg);
        if (c == -1) {
            ShowNet(position, "END OF MESSAGE");
            return;
        }
        if (CL_ShowNet() >= 2) {
            if (c < static_cast<int>(sizeof svc_names / sizeof svc_names[0]))
                ShowNet(position, svc_names[c]);
            else
                Com_PrintArea(LOG_AREA_CLIENT, "%3i:BAD CMD %i\n", position, c);
        }
        switch (c) {
        case svc_muzzleflash: CL_ParseMuzzleFlash(msg, CL_MaxEntities()); break;
        case svc_muzzlflash2: CL_ParseMuzzleFlash2(msg, CL_MaxEntities()); break;
        case svc_temp_entity: CL_ParseTEnt(msg); break;
        case svc_muzzlflash3: ParseMuzzleFlash3(msg); break;
        case svc_layout: std::snprintf(cl.layout, sizeof cl.layout, "%s", MSG_GetString(msg)); break;
        case svc_inventory:
            // The message has no count: one short is read for each slot of cl.inventory, so the
            // size of that array is part of the wire format.
            for (short& count : cl.inventory) count = static_cast<short>(MSG_GetShort(msg));
            break;
        case svc_hud: {
            // Each message steps the cvar through 0, 1, 2 and back to 0.
            cvar_t* hud = Cvar_FindOrCreate("scr_hud", "0", 0);
            hud->value += 1;
            if (hud->value > 2) hud->value = 0;
            break;
        }
        case svc_nop: break;
        // There is no break because Com_RaiseError does not return; the error branches below rely
        // on this too.
        case svc_disconnect: Com_RaiseError(ERR_DISCONNECT, "Server disconnected\n");
        case svc_reconnect:
            Com_PrintAreaDebug(LOG_AREA_CLIENT, "Server disconnected, reconnecting\n");
            cls.reconnecting = 1;
            cls.state = CA_CONNECTING;
            cls.connect_time = -99999;
            break;
        case svc_sound: ParseStartSound(msg); break;
        case svc_print: ParsePrint(msg); break;
        case svc_stufftext: {
            const char* text = MSG_GetString(msg);
            Com_PrintAreaDebug(LOG_AREA_CLIENT, "stufftext: %s\n", text);
            // CL_RunPrivateCommand gets the text first, and only what it does not take goes on as
            // ordinary stuffed text.
            if (!CL_RunPrivateCommand(text)) CL_StuffText(text);
            break;
        }
        case svc_serverdata:
            // Commands already waiting in the buffer run now, before CL_ReadServerData resets the
            // state they were sent for.
            Cbuf_ExecuteAll();
            CL_ReadServerData(msg);
            break;
        case svc_configstring: {
            int index = MSG_GetShort(msg) & 0xFFFF;
            // Leaving the switch is enough for a short message, since the check after the switch
            // raises the error.
            if (MSG_ReadPastEnd(msg)) break;
            if (index >= CL_ConfigTotal()) Com_RaiseError(ERR_DROP, "configstring > MAX_CONFIGSTRINGS");
            const char* text = MSG_GetString(msg);
            // Storing comes first because CL_ReadConfigString reads the light styles back from the
            // stored slot.
            StoreConfigString(index, text);
            CL_ReadConfigString(msg, text, index);
            break;
        }
        case svc_spawnbaseline: {
            uint32_t bits;
            int number = CL_ReadEntityHeader(msg, &bits);
            if (MSG_ReadPastEnd(msg)) break;
            if (number < 0 || number >= CL_MaxEntities())
                Com_RaiseError(ERR_DROP, "CL_ParseServerMessage: bad baseline number %i", number);
            // A baseline is sent as a delta from an all-zero entity, so fields that are not in the
            // message end up zero.
            ent_state_t zero{};
            CL_ReadEntityDelta(msg, &zero, &cl.entities[static_cast<size_t>(number)].baseline, number, bits);
            break;
        }
        case svc_centerprint: SCR_SetCenterText(MSG_GetString(msg)); break;
        case svc_download: CL_ReadDownload(msg); break;
        case svc_pushdownload: CL_ParsePushDownload(msg); break;
        case svc_xdownload: CL_ParseXDownload(msg); break;
        // These belong inside a frame, where CL_ParseFrame reads them; at the top level they mean
        // the stream is out of step.
        case svc_playerinfo:
        case svc_packetentities:
        case svc_deltapacketentities: Com_RaiseError(ERR_DROP, "Out of place frame data");
        case svc_frame: CL_ParseFrame(msg); break;
        case svc_configstring_pointer:
            if (cls.protocol == PROTOCOL_DVX)
                Com_RaiseError(ERR_DROP, "CL_ParseConfigStringPointer not valid under PROTOCOL_DVX");
            // An address in another program's memory means nothing here.
            Com_RaiseError(ERR_DROP, "CL_ParseServerMessage: Illegible server message\n");
        case svc_cpacket: ParseCompressedPacket(msg); break;
        default: Com_RaiseError(ERR_DROP, "CL_ParseServerMessage: Illegible server message\n");
        }
        if (MSG_ReadPastEnd(msg)) Com_RaiseError(ERR_DROP, "CL_ParseServerMessage: Bad server message");
    }
}

// Starts a new level's state. The reset has to come before any field is stored, and the protocol
// must be settled before the rest of the message is read.
void CL_ReadServerData(szbuf_t* msg)
{
    Com_PrintAreaDebug(LOG_AREA_CLIENT, "Serverdata packet received.\n");
    CL_ResetState();
    cls.state = CA_CONNECTED;
    int protocol = MSG_GetLong(msg);
    // With a server running in this process the cvar and version checks are skipped, and any
    // number other than PROTOCOL_DVX is handled as the legacy protocol.
    bool local = Com_GetServerState() != SS_DEAD;
    if (protocol == PROTOCOL_DVX) {
        if (!local && Cvar_ValueOf("dv_extlimits_game") == 0)
            Com_RaiseError(ERR_DROP, "Server uses extended protocol %i (dv_extlimits_game is 0)", PROTOCOL_DVX);
        server_caps_t caps;
        MSG_GetServerCaps(msg, &caps);
        if (MSG_ReadPastEnd(msg) || !MSG_ServerCapsValid(&caps))
            Com_RaiseError(ERR_DROP, "Invalid DVX server capabilities");
        cls.protocol = PROTOCOL_DVX;
        CL_EnsureParseEntities(&caps);
        Netchan_EnableDVX(&cls.netchan, caps.max_message_size);
    } else {
        if (!local && protocol != PROTOCOL_LEGACY)
            Com_RaiseError(ERR_DROP, "Server returned version %i, not %i", protocol, PROTOCOL_LEGACY);
        cls.protocol = PROTOCOL_LEGACY;
        Netchan_DisableDVX(&cls.netchan);
    }
    // The remaining fields of this same message are read with the new protocol, not the one
    // CL_ProcessPacket set.
    msg->protocol = cls.protocol;
    cl.servercount = MSG_GetLong(msg);
    cl.attractloop = MSG_GetByte(msg);
    const char* dir = MSG_GetString(msg);
    if (!GameFolderValid(dir)) Com_RaiseError(ERR_DROP, "Server sent a bad game folder \"%.63s\"", dir);
    std::snprintf(cl.gamedir, sizeof cl.gamedir, "%s", dir);
    if (std::strcmp(cl.gamedir, Cvar_StringOf("game")) != 0 && Cvar_Lookup("game"))
        Cvar_SetString("game", cl.gamedir);
    // The cast to short lets 0xFFFF come out as -1, the value tested for below.
    cl.playernum = static_cast<short>(MSG_GetShort(msg));
    const char* level = MSG_GetString(msg);
    std::snprintf(cl.levelname, sizeof cl.levelname, "%s", level);
    if (cl.playernum == -1) {   // a cinematic level: a movie or a still picture
        CIN_Play(cl.levelname);
        return;
    }
    static const char separator[] = {10, 10, 29, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30,
                                     30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30,
                                     31, 10, 10, 0};
    Com_PrintMessage("%s", separator);
    Com_PrintMessage("%c%s\n", 2, cl.levelname);
    // From here on config strings are mostly just stored; changes to music, skins and players act
    // at once only after the level is prepared again.
    cl_level_prepared = false;
}

// Acts on a string that is already stored. The first matching section wins, and an index that
// matches none needs nothing more.
void CL_ReadConfigString(szbuf_t* msg, const char* text, int index)
{
    const server_caps_t& c = cl.caps;
    if (index == CS_CDTRACK) {
        // A prepared level changes its music at once; one still loading starts it when ready.
        if (cl_level_prepared) CDAudio_StartTrack(std::atoi(text), true);
        return;
    }
    if (index >= c.cs_lightstyles && index < c.cs_lightstyles + CS_LIGHTSTYLES_COUNT) {
        CL_SetLightStyle(index - c.cs_lightstyles, CL_ConfigString(index));
        return;
    }
    // A flare's slot follows from its index, and the count becomes that slot plus one: the string
    // for slot 2 makes num_flares 3. Fields missing from the text leave flags and color at 0.
    if (index >= c.cs_flares && index < c.cs_flares + c.max_flares && !cl.flares.empty()) {
        int slot = index - c.cs_flares;
        int flags = 0, color = 0;
        cl_lightflare_t& f = cl.flares[static_cast<size_t>(slot)];
        std::sscanf(text, "%i %i %f %f %f %f", &flags, &color, &f.origin[0], &f.origin[1], &f.origin[2], &f.size);
        f.flags = static_cast<byte>(flags);
        f.color = static_cast<byte>(color);
        cl.num_flares = slot + 1;
        return;
    }
    // Light sources go into the next free place, whatever their index, so their order is that of
    // arrival. Once the array is full the string is only stored.
    if (index >= c.cs_lights && index < c.cs_lights + c.max_lightsources &&
        cl.num_lightsources < static_cast<int>(cl.lightsources.size())) {
        cl_lightsource_t& l = cl.lightsources[static_cast<size_t>(cl.num_lightsources)];
        int radius = 0, style = 0;
        std::sscanf(text, "%f %f %f %f %f %f %i %i", &l.origin[0], &l.origin[1], &l.origin[2], &l.color[0],
                    &l.color[1], &l.color[2], &radius, &style);
        l.radius = static_cast<float>(radius);
        l.style = static_cast<byte>(style);
        cl.num_lightsources++;
        return;
    }
    // The extra byte lies behind the string in the message, so it must be consumed even though its
    // value is not used; otherwise the loop would take it for a command.
    if (cl_level_prepared && index >= c.cs_skins && index < c.cs_skins + c.max_models) {
        // A skin-list update carries the length of its entries; registering them is the
        // renderer's, and there is none to hand them to.
        MSG_GetByte(msg);
        return;
    }
    if (cl_level_prepared && index >= c.cs_playerskins && index < c.cs_playerskins + c.max_clients) {
        CL_PlayerConfigChanged(index - c.cs_playerskins);
        return;
    }
    // A sound the game names while the level runs (a character's voice line) plays from then on.
    if (cl_level_prepared && CL_RegisterLateSound(index, text))
        return;
    // Models, images and skin lists are registered when the level is prepared; without a
    // renderer they are only stored.
}
