// Player models and skins: the player-skin configstring turned into registered part models,
// skins and view-weapon models, with fallbacks so that every player is drawn with something.
#pragma once

#include <string>
#include <vector>

constexpr int CL_PLAYER_PARTS = 8;      // 0 head, 1 legs, 2 body, 3-7 extra parts
constexpr int CL_PLAYER_SKINS = 3;      // 0 head, 1 legs, 2 body
constexpr int CL_PLAYER_WEAPONS = 16;

struct cl_player_t {
    char name[64];
    int icon;
    char iconname[64];
    int model[CL_PLAYER_PARTS];
    int skin[CL_PLAYER_SKINS];
    int weaponmodel[CL_PLAYER_WEAPONS];
};

// What registers models, skins and pictures. The renderer installs its own; without one a name
// counts as registered when the file exists, and its handle is a number given to the name.
struct cl_model_services_t {
    int (*register_model)(const char* name);
    int (*find_skin)(const char* name);
    int (*lookup_pic)(const char* name);
    bool (*read_text)(const char* path, std::string* text);   // a model's text files
};
void CL_SetModelServices(const cl_model_services_t* services);   // null: the file-based ones
// The name a handle of the file-based services stands for ("" for none).
const char* CL_ModelHandleName(int handle);

// The view-weapon model names of the level (filled when the level is prepared).
extern std::vector<std::string> cl_weapon_models;

void CL_SetupPlayerModel(cl_player_t* player, const char* text);
void CL_PlayerConfigChanged(int slot);
// The players of the level, one per client slot.
std::vector<cl_player_t>& CL_Players();
void CL_ModelsStartup();   // "skins"

// For the precache walk: a model folder's ("players/x/") head, body and legs skin folders, and
// the entry of an extras group ("" when its list does not load or the entry is empty).
void CL_PlayerSkinFolders(const std::string& folder, std::string* head, std::string* body, std::string* legs);
bool CL_PlayerExtrasLoad(const std::string& folder);
std::string CL_PlayerExtraEntry(const std::string& folder, int group, int entry);
