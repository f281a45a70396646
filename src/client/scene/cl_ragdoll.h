// The client's side of the ragdoll plug-in: its services in the engine table and the wrappers
// through which scene code calls the plug-in's hooks (0 when the plug-in or the hook is missing).
#pragma once

#include "common/ragdoll.h"

// A scene hook of the plug-in table by its slot (15 to 35), or null.
template <typename Fn>
Fn CL_RagdollHook(int slot)
{
    const ragdoll_plugin_api_t* plugin = Com_RagdollPlugin();
    return plugin ? reinterpret_cast<Fn>(plugin->scene_hooks[slot - RAGDOLL_FIRST_SCENE_SLOT]) : nullptr;
}

// Puts the services that read the client's state into the engine table; before the plug-in loads.
void CL_RagdollInstallServices();
// One model part (0 head, 1 legs, 2 body) of a player's character added to the view's entities:
// its index, or -1 for a bad part, a part without a model or a full list.
int CL_RagdollAddPartEntity(int client, int part, const float* origin, const float* angles, int frame, int old_frame,
                            int interpolate, float scale, const void* lighting, int lighting_size, int use_lighting,
                            int renderfx2_request, int shell, int object_mask);
int CL_RagdollEntityOwned(int entity);
int CL_RagdollTempEntityImpact(int kind, const float* origin, const float* direction, int count);
int CL_RagdollTempEntityExplosion(int kind, const float* origin, int extra);
