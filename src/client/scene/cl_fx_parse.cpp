// Effect messages, read field for field: the muzzle flashes of players and of other shooters,
// and the temporary entities with one payload layout per kind. Nothing is spawned yet; what
// matters is that each message consumes exactly its own bytes, so the stream stays in step.
#include "client/scene/scene.h"
#include "common/msg.h"
#include "shared/protocol.h"

namespace {
// Payload fields of each temporary-entity kind, in order: P position, D direction, b byte,
// s short, a angle. Null marks a kind no server sends (the message is dropped).
constexpr int kTentKinds = 59;
constexpr const char* kTentPayload[kTentKinds] = {
    "PD",      "PD",      "Pb",   "PD",   "PPD",  "PD",     "PDbb",   "P",    "P",    "P",     // 0-9
    "PD",      "PD",      "bPDb", "PP",   "PD",   "PD",     "PD",     "bPDb", "sPP",  "P",     // 10-19
    "P",       "sPP",     "P",    "P",    "P",    "PP",     "sPPP",   "bPDb", "PD",   "PD",    // 20-29
    "P",       "bPDb",    "Pbb",  "Pbb",  "Pb",   nullptr,  nullptr,  "Pssss", "Psssss", nullptr,  // 30-39
    "",        "",        "PD",   "bbbPaa", "P",  "PDb",    "PDb",    "PDbb", "PD",   "PDbb",  // 40-49
    "PDbbbbb", "PPbbbb",  "PD",   "Psbbbb", "PP", "PDbbbb", "PDb",    nullptr, "Pbb",            // 50-58
};

void ReadPayload(szbuf_t* sb, const char* fields)
{
    for (const char* f = fields; *f; f++) {
        switch (*f) {
        case 'P':
            for (int i = 0; i < 3; i++) MSG_GetCoordFrom(sb);
            break;
        case 'D':
        case 'b':
            MSG_GetByte(sb);
            break;
        case 'a':
            MSG_GetChar(sb);
            break;
        case 's':
            MSG_GetShort(sb);
            break;
        }
    }
}

void ParseFlash(szbuf_t* sb, int entity_limit, const char* error)
{
    if (entity_limit <= 0) entity_limit = MAX_EDICTS_LEGACY;
    int entity = MSG_GetShort(sb) & 0xFFFF;   // 65535 once the message has ended
    if (entity == 0 || entity >= entity_limit) Com_RaiseError(ERR_DROP, "%s", error);
    MSG_GetByte(sb);   // kind (and, for a player's weapon, the silenced bit)
}
}  // namespace

void CL_ParseMuzzleFlash(szbuf_t* sb, int entity_limit)
{
    ParseFlash(sb, entity_limit, "CL_ParseMuzzleFlash: bad entity");
}

void CL_ParseMuzzleFlash2(szbuf_t* sb, int entity_limit)
{
    ParseFlash(sb, entity_limit, "CL_ParseMuzzleFlash2: bad entity");
}

int CL_ParseTEnt(szbuf_t* sb)
{
    int kind = MSG_GetByte(sb);
    if (kind < 0 || kind >= kTentKinds || !kTentPayload[kind]) Com_RaiseError(ERR_DROP, "CL_ParseTEnt: bad type");
    ReadPayload(sb, kTentPayload[kind]);
    return kind;
}
