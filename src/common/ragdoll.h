// Ragdoll plug-in binding: the engine loads ragdoll.so once, and the server and the client
// both call its hooks through the table held here. Client state the plug-in asks about comes
// through a service the client installs.
#pragma once

#include "shared/ragdoll_api.h"

void Com_RagdollLoad();
// Binds an opened plug-in library (the load's second half; null: not found). The binding owns
// the handle from here on, and frees it when the table is refused or at shutdown.
void Com_RagdollBind(void* library);
void Com_RagdollShutdown();
bool Com_RagdollLoaded();
const char* Com_RagdollName();
// The held plug-in table, or null; engine code calls the hooks through it.
const ragdoll_plugin_api_t* Com_RagdollPlugin();
const ragdoll_engine_api_t* Com_RagdollEngineTable();
// The table while no plug-in holds it (null after): the client puts in the services that read
// its own state. Without them the services give their stated defaults.
ragdoll_engine_api_t* Com_RagdollServicesToFill();
// Library handles the plug-in is told about when it loads after them.
void Com_RagdollNoteRenderer(void* library);
void Com_RagdollNoteGame(void* library);
// Whether the client is in a game (the plug-in's ClientActive); null: never.
using ragdoll_client_active_fn = bool (*)();
void Com_SetRagdollClientActive(ragdoll_client_active_fn active);
