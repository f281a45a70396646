// Console variables: the registry, their flags, write protection, latching until the next
// game, the "set" and "cvarlist" commands and the info strings built from them.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/common.h"
#include "common/com_services.h"

// Keeps named text settings, each with its number form, in records that sit in a newest-first list
// and in a table by name. Plain and forced changes go through Assign, which applies the info-text
// check, write protection and latching before ReplaceString swaps text and number together;
// Cvar_SetWithFlags goes around those checks. A latched change made while a server runs waits in
// latched_string until Cvar_ApplyLatched moves it in.
int userinfo_modified;

namespace {
cvar_t* cvar_list;
// The same cvars by name: a frame looks up dozens of them, and a walk of the list with a
// string compare per cvar cost an idle client a third of its time.
// Never destroyed: a print during the program's exit may still look a cvar up.
std::unordered_map<std::string_view, cvar_t*>& cvar_names = *new std::unordered_map<std::string_view, cvar_t*>;
char info_buffer[MAX_INFO_STRING];

// Backslashes separate the keys and values of an info string, and quotes and semicolons have a
// meaning of their own on the console, so a text holding one could be cut apart. The text must not
// be null.
bool InfoSafe(const char* text)
{
    return !std::strchr(text, '\\') && !std::strchr(text, '"') && !std::strchr(text, ';');
}

float ToNumber(const char* text) { return static_cast<float>(std::atof(text)); }

// The copy is made before the old text is freed, because value may point into var->string itself.
// Setting modified is left to the caller.
void ReplaceString(cvar_t* var, const char* value)
{
    char* old = var->string;
    var->string = Z_CopyString(value);
    var->value = ToNumber(var->string);
    Z_Free(old);
}

// Acts only on the cvar named "game". The folder is changed first, so that autoexec is looked for
// after the change.
void SwitchGameFolder(const cvar_t* var)
{
    if (std::strcmp(var->name, "game") != 0) return;
    FS_ChangeGameDir(var->string);
    FS_RunAutoexec();
}

// Returns the cvar even when the change is refused or put off, so a non-null result does not prove
// that the value was taken. force skips write protection and latching, but not the info-text
// check.
cvar_t* Assign(const char* name, const char* value, bool force)
{
    // Modules outside the engine call in here: a missing text is an empty one.
    if (!name) return nullptr;
    if (!value) value = "";
    cvar_t* var = Cvar_Lookup(name);
    if (!var) return Cvar_FindOrCreate(name, value, 0);

    if ((var->flags & (CVAR_IN_USERINFO | CVAR_IN_SERVERINFO)) && !InfoSafe(value)) {
        Com_PrintMessage("invalid info cvar value\n");
        return var;
    }

    if (!force) {
        if (var->flags & CVAR_WRITE_PROTECTED) {
            Com_PrintMessage("%s is write protected.\n", name);
            return var;
        }
        if (var->flags & CVAR_LATCHED) {
            // The new value is compared with the waiting one, not the current one: with "a" active
            // and "b" waiting, setting "b" again does nothing, while setting "a" drops "b" and,
            // with a server running, latches "a".
            if (var->latched_string) {
                if (std::strcmp(value, var->latched_string) == 0) return var;
                Z_Free(var->latched_string);
                var->latched_string = nullptr;
            } else if (std::strcmp(value, var->string) == 0) {
                return var;
            }
            // A game folder that cannot be built is refused before it is latched or applied.
            if (std::strcmp(var->name, "game") == 0 && !FS_GameDirFits(value)) return var;
            if (Com_GetServerState()) {
                Com_PrintMessage("%s will be changed for next game.\n", name);
                var->latched_string = Z_CopyString(value);
            } else {
                ReplaceString(var, value);
                SwitchGameFolder(var);
            }
            return var;
        }
    } else if (var->latched_string) {
        // A forced value takes effect at once, so a waiting one is dropped; otherwise
        // Cvar_ApplyLatched would later overwrite the forced value.
        Z_Free(var->latched_string);
        var->latched_string = nullptr;
    }

    if (std::strcmp(value, var->string) == 0) return var;
    var->modified = 1;
    if (var->flags & CVAR_IN_USERINFO) userinfo_modified = 1;
    ReplaceString(var, value);
    return var;
}

void Cvar_Set_f()
{
    int argc = Cmd_ArgCount();
    if (argc == 3) {
        Assign(Cmd_ArgAt(1), Cmd_ArgAt(2), false);
        return;
    }
    if (argc == 4) {
        int flag;
        if (std::strcmp(Cmd_ArgAt(3), "u") == 0) {
            flag = CVAR_IN_USERINFO;
        } else if (std::strcmp(Cmd_ArgAt(3), "s") == 0) {
            flag = CVAR_IN_SERVERINFO;
        } else {
            Com_PrintMessage("flags can only be 'u' or 's'\n");
            return;
        }
        cvar_t* var = Cvar_Lookup(Cmd_ArgAt(1));
        // Tested here because Cvar_SetWithFlags does not look at write protection.
        if (var && (var->flags & CVAR_WRITE_PROTECTED)) {
            Com_PrintMessage("%s is write protected.\n", var->name);
            return;
        }
        Cvar_SetWithFlags(Cmd_ArgAt(1), Cmd_ArgAt(2), flag);
        return;
    }
    Com_PrintMessage("usage: set <variable> <value> [u / s]\n");
}

void Cvar_List_f()
{
    std::vector<cvar_t*> sorted;
    for (cvar_t* var = cvar_list; var; var = var->next) sorted.push_back(var);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const cvar_t* a, const cvar_t* b) { return Com_CompareNoCase(a->name, b->name) < 0; });
    for (const cvar_t* var : sorted) {
        char marks[5];
        marks[0] = (var->flags & CVAR_SAVED) ? '*' : ' ';
        marks[1] = (var->flags & CVAR_IN_USERINFO) ? 'U' : ' ';
        marks[2] = (var->flags & CVAR_IN_SERVERINFO) ? 'S' : ' ';
        marks[3] = (var->flags & CVAR_WRITE_PROTECTED) ? '-' : (var->flags & CVAR_LATCHED) ? 'L' : ' ';
        marks[4] = 0;
        Com_PrintMessage("%s %s \"%s\"\n", marks, var->name, var->string);
    }
    Com_PrintMessage("%i cvars\n", static_cast<int>(sorted.size()));
}
}  // namespace

cvar_t* Cvar_Lookup(const char* name)
{
    if (!name) return nullptr;
    auto found = cvar_names.find(name);
    return found != cvar_names.end() ? found->second : nullptr;
}

float Cvar_ValueOf(const char* name)
{
    cvar_t* var = Cvar_Lookup(name);
    return var ? ToNumber(var->string) : 0.0f;
}

// The pointer leads to the cvar's own text, which is freed when the value changes, so it must not
// be kept across a set.
const char* Cvar_StringOf(const char* name)
{
    cvar_t* var = Cvar_Lookup(name);
    return var ? var->string : "";
}

// For an existing cvar the default is ignored and the flags are added to those it has, so a value
// set before the cvar is registered survives. With a null default a missing cvar is not created.
cvar_t* Cvar_FindOrCreate(const char* name, const char* default_value, int flags)
{
    if (!name) return nullptr;
    if ((flags & (CVAR_IN_USERINFO | CVAR_IN_SERVERINFO)) && !InfoSafe(name)) {
        Com_PrintMessage("invalid info cvar name\n");
        return nullptr;
    }
    if (cvar_t* var = Cvar_Lookup(name)) {
        var->flags |= flags;
        return var;
    }
    if (!default_value) return nullptr;
    if ((flags & (CVAR_IN_USERINFO | CVAR_IN_SERVERINFO)) && !InfoSafe(default_value)) {
        Com_PrintMessage("invalid info cvar value\n");
        return nullptr;
    }
    // latched_string is not set below, so this relies on Z_Alloc returning zeroed memory; a stray
    // pointer there would be taken for a waiting value.
    auto* var = static_cast<cvar_t*>(Z_Alloc(sizeof(cvar_t)));
    var->name = Z_CopyString(name);
    var->string = Z_CopyString(default_value);
    var->modified = 1;
    var->value = ToNumber(var->string);
    var->flags = flags;
    var->next = cvar_list;
    cvar_list = var;
    // The key is a view of the cvar's own name, not a copy, so var->name must stay as it is while
    // the entry is in the table.
    cvar_names[var->name] = var;
    return var;
}

cvar_t* Cvar_SetString(const char* name, const char* value) { return Assign(name, value, false); }
cvar_t* Cvar_SetForced(const char* name, const char* value) { return Assign(name, value, true); }

cvar_t* Cvar_SetWithFlags(const char* name, const char* value, int flags)
{
    if (!name) return nullptr;
    if (!value) value = "";
    cvar_t* var = Cvar_Lookup(name);
    if (!var) return Cvar_FindOrCreate(name, value, flags);
    var->modified = 1;
    if (var->flags & CVAR_IN_USERINFO) userinfo_modified = 1;
    ReplaceString(var, value);
    // The flags are replaced, not added to as in Cvar_FindOrCreate.
    var->flags = flags;
    return var;
}

void Cvar_SetNumber(const char* name, float number)
{
    char text[64];
    // Whole numbers are written without a fraction: 3 becomes "3", 0.5 becomes "0.500000".
    if (number == static_cast<float>(static_cast<int>(number)))
        std::snprintf(text, sizeof text, "%i", static_cast<int>(number));
    else
        std::snprintf(text, sizeof text, "%f", static_cast<double>(number));
    Assign(name, text, false);
}

char* Cvar_BuildInfo(int flag)
{
    info_buffer[0] = 0;
    for (const cvar_t* var = cvar_list; var; var = var->next) {
        if (!(var->flags & flag)) continue;
        if (flag == CVAR_IN_USERINFO && std::strcmp(var->string, "0") == 0 &&
            (std::strcmp(var->name, "msg") == 0 || std::strcmp(var->name, "hand") == 0))
            continue;
        Info_Store(info_buffer, var->name, var->string);
    }
    return info_buffer;
}

void Cvar_ApplyLatched()
{
    for (cvar_t* var = cvar_list; var; var = var->next) {
        if (!var->latched_string) continue;
        // The waiting text itself becomes the current one, so latched_string must be cleared, or
        // the same block would be freed twice.
        Z_Free(var->string);
        var->string = var->latched_string;
        var->latched_string = nullptr;
        var->value = ToNumber(var->string);
        SwitchGameFolder(var);
    }
}

void Cvar_RegisterCommands()
{
    Cmd_AddCommand("set", Cvar_Set_f);
    Cmd_AddCommand("cvarlist", Cvar_List_f);
}

cvar_t* Cvar_First() { return cvar_list; }

void Cvar_Shutdown()
{
    // The table goes first because its keys are views of the names freed below.
    cvar_names.clear();
    while (cvar_t* var = cvar_list) {
        cvar_list = var->next;
        Z_Free(var->name);
        Z_Free(var->string);
        if (var->latched_string) Z_Free(var->latched_string);
        Z_Free(var);
    }
    userinfo_modified = 0;
}

// An exact name wins; otherwise the newest cvar that starts with partial is returned, since new
// cvars go to the head of the list. Case matters.
const char* Cvar_CompleteName(const char* partial)
{
    if (cvar_t* var = Cvar_Lookup(partial)) return var->name;
    size_t n = std::strlen(partial);
    for (cvar_t* var = cvar_list; var; var = var->next)
        if (std::strncmp(partial, var->name, n) == 0) return var->name;
    return nullptr;
}
