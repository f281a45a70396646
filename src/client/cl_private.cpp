// Private server commands (stuffed lines that begin with 0x7F "p "), the update rate the
// client asks for, and what text a server may put into the client's command buffer.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/cl_local.h"
#include "client/cl_private.h"
#include "client/client.h"
#include "client/menu/menu.h"
#include "common/files.h"

namespace {

// Commands a server needs to run on its client; any other stuffed line is logged and ignored.
// Setting cvars is not among them, nor aliases, exec or anything with $ macros.
const char* const peer_commands[] = {"precache", "changing", "reconnect", "cmd", "connect", "play", "echo",
                                     "disconnect"};

// The first word must match a listed command exactly, case included; the arguments are not looked
// at.
bool PeerLineAllowed()
{
    const char* name = Cmd_ArgAt(0);
    for (const char* allowed : peer_commands)
        if (!std::strcmp(name, allowed)) return true;
    Com_PrintArea(LOG_AREA_CLIENT, "Server command \"%s\" ignored\n", name);
    return false;
}

// Trailing blanks, newlines and carriage returns off.
std::string TrimEnd(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// Accepts relative paths only. Two dots are refused anywhere, even inside a name such as "a..b",
// along with backslashes, colons and control characters.
bool SafePath(const std::string& path)
{
    if (path.empty() || path[0] == '/' || path[0] == '@' || path.find("..") != std::string::npos) return false;
    for (char c : path) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 32 || c == '\\' || c == ':') return false;
    }
    return true;
}
}  // namespace

// The output is cleared first, so values the line does not give read as 0. For example "dlr 500 1"
// after the prefix gives PRIV_DLR with 500 and 1.
int CL_SplitPrivateCommand(const char* line, cl_private_command_t* out)
{
    *out = {};
    // The tests run left to right and stop at the first mismatch, so a line shorter than the
    // prefix is not read past its end.
    if (static_cast<unsigned char>(line[0]) != 0x7F || line[1] != 'p' || line[2] != ' ') return 0;
    const char* p = line + 3;
    while (*p == ' ') p++;
    // Matches a whole word and returns the place just after it: "fps 40" matches "fps", "fpsx 40"
    // does not and falls through to PRIV_OTHER.
    auto keyword = [&](const char* word, const char* followers) -> const char* {
        size_t n = std::strlen(word);
        if (std::strncmp(p, word, n) != 0) return nullptr;
        char next = p[n];
        if (next == 0 || std::strchr(followers, next)) return p + n;
        return nullptr;
    };
    const char* rest;
    if ((rest = keyword("dlr", " \n"))) {
        out->code = PRIV_DLR;
        std::sscanf(rest, "%d %d", &out->value1, &out->value2);
    } else if ((rest = keyword("cmp", " \n"))) {
        out->code = PRIV_CMP;
    } else if (!std::strncmp(p, "error ", 6)) {
        out->code = PRIV_ERROR;
        rest = p + 6;
        if (*rest == '"') rest++;
        // The text runs to the closing quote, or to the end of the line when there is none.
        std::string text = rest;
        size_t quote = text.find('"');
        if (quote != std::string::npos) text.resize(quote);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        std::snprintf(out->text, sizeof out->text, "%s", text.c_str());
    } else if ((rest = keyword("modstack", " \n\r"))) {
        out->code = PRIV_MODSTACK;
        while (*rest == ' ') rest++;
        std::snprintf(out->text, sizeof out->text, "%s", TrimEnd(rest).c_str());
    } else if (!std::strncmp(p, "rgt ", 4)) {
        out->code = PRIV_RGT;
        rest = p + 4;
        while (*rest == ' ') rest++;
        std::snprintf(out->text, sizeof out->text, "%s", TrimEnd(rest).c_str());
    } else if ((rest = keyword("fps", " \n\r"))) {
        out->code = PRIV_FPS;
        std::sscanf(rest, "%d", &out->value1);
    } else if ((rest = keyword("upd", " \n\r"))) {
        out->code = PRIV_UPD;
        std::sscanf(rest, "%d %d", &out->value1, &out->value2);
    } else if ((rest = keyword("snp", " \n\r"))) {
        out->code = PRIV_SNP;
    } else {
        out->code = PRIV_OTHER;
        int n = 0;
        // Only the first word is kept, for the debug log; the bound leaves room for the
        // terminator.
        while (p[n] && p[n] != ' ' && p[n] != '\n' && p[n] != '\r' && n < static_cast<int>(sizeof out->text) - 1) {
            out->text[n] = p[n];
            n++;
        }
        out->text[n] = 0;
    }
    return out->code;
}

// Vote lines are offered first. A return of 1 means the line was consumed, even if its command was
// unknown or its value refused; 0 means it is not a private line.
int CL_RunPrivateCommand(const char* line)
{
    if (Vote_ParseServerLine(line)) return 1;
    cl_private_command_t c;
    switch (CL_SplitPrivateCommand(line, &c)) {
    case 0: return 0;
    case PRIV_DLR:
        // A cap of 0, which is also what a missing number gives, leaves the earlier cap in place.
        if (c.value1 >= 1) cls.download_cap = c.value1;
        cls.last_chunk_early = c.value2 & 1;
        Com_PrintAreaDebug(LOG_AREA_CLIENT, "dvded2: download rate cap %i KB/s, last chunk early %s\n",
                           cls.download_cap, cls.last_chunk_early ? "yes" : "no");
        break;
    case PRIV_CMP:
        // The answer is sent only when the cvar exists and is not zero; otherwise the request is
        // met with silence.
        if (Cvar_Lookup("net_compress") && Cvar_ValueOf("net_compress") != 0) {
            char text[32];
            std::snprintf(text, sizeof text, "\x7Fp cmp %i", static_cast<int>(Cvar_ValueOf("net_compress")));
            CL_AddReliableCommand(text);
        }
        break;
    case PRIV_ERROR: Com_PrintMessage("\n%s\n", c.text); break;
    // A lone "-" stands for no stack and is passed on as null.
    case PRIV_MODSTACK: FS_SetServerModStack(std::strcmp(c.text, "-") ? c.text : nullptr); break;
    case PRIV_RGT:
        // The length must be below the buffer size because the copy includes the terminator. A
        // refused name leaves the previous one.
        if (const size_t n = std::strlen(c.text); n && n < sizeof cls.ragdoll_tuning && SafePath(c.text))
            std::memcpy(cls.ragdoll_tuning, c.text, n + 1);
        break;
    case PRIV_FPS:
        // Only multiples of 10 from 10 to 250 are accepted.
        if (c.value1 >= 10 && c.value1 <= 250 && c.value1 % 10 == 0) {
            cls.server_rate = c.value1;
            Com_PrintMessage("dvded2: the server runs at %i frames a second\n", c.value1);
            // The server rate has to be stored before this: the frame length for the unchanged
            // update rate is worked out again from it, and CL_SendUpdateRate does nothing while it
            // is 0.
            CL_SetUpdateRate(cls.update_rate);
            CL_SendUpdateRate();
        } else {
            Com_PrintAreaDebug(LOG_AREA_CLIENT, "dvded2: server frame rate %i not used\n", c.value1);
        }
        break;
    case PRIV_UPD: CL_SetUpdateRate(c.value1); break;
    case PRIV_SNP:
        // The prediction replay passes this to the shared movement.
        cls.round_nearest = 1;
        Com_PrintAreaDebug(LOG_AREA_CLIENT, "dvded2: positions rounded to the nearest eighth\n");
        break;
    default: Com_PrintAreaDebug(LOG_AREA_CLIENT, "dvded2 command not used: %s\n", c.text); break;
    }
    return 1;
}

void CL_SetUpdateRate(int rate)
{
    if (rate < 10 || rate > 250) {
        Com_PrintAreaDebug(LOG_AREA_CLIENT, "dvded2: update rate %i not used\n", rate);
        return;
    }
    int s = cls.server_rate;
    // When the rate divides the server's, the length is a whole number of server frames in whole
    // milliseconds: a server at 60 has 16 ms frames, so 30 updates give 32 ms, not 33. Otherwise
    // it is simply 1000 / rate. The zero test comes first because s is a divisor.
    int length = s && rate <= s && s <= 250 && s % rate == 0 ? (s / rate) * (1000 / s) : 1000 / rate;
    if (rate != cls.update_rate) Com_PrintMessage("dvded2: %i updates a second\n", rate);
    cls.update_rate = rate;
    cls.frame_ms = length;
}

// Needs the server's rate from a "fps" line and a live connection; nothing is sent during the
// attract loop.
void CL_SendUpdateRate()
{
    if (!cls.server_rate || cl.attractloop || (cls.state != CA_CONNECTED && cls.state != CA_ACTIVE)) return;
    int want = cls.server_rate;
    float wanted = Cvar_ValueOf("cl_updaterate");
    // Zero, negative or a wish above the server's rate means the full server rate. With a server
    // at 40, a wish of 20 sends 20, 100 sends 40 and 5 is raised to 10.
    if (wanted > 0 && wanted <= cls.server_rate) want = static_cast<int>(wanted);
    if (want < 10) want = 10;
    // The same rate is not asked for twice in a row.
    if (want == cls.last_update_sent) return;
    char text[32];
    std::snprintf(text, sizeof text, "\x7Fp upd %i", want);
    CL_AddReliableCommand(text);
    cls.last_update_sent = want;
}

// The text is queued under the peer origin, which keeps it distinct from what the user types.
void CL_StuffText(const char* text) { Cbuf_AddTextFrom(text, cmd_origin_t::peer); }

// Makes PeerLineAllowed the test for peer lines.
void CL_InstallPeerPolicy() { Cmd_SetPeerFilter(PeerLineAllowed); }
