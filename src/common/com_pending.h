// Services of areas that land separately (file system, server): declared weak here so the engine core links and runs before they arrive, and
// called only when present. Each line goes once its area is in.
#pragma once

#include <cstddef>

#include "common/cfg_repair.h"
#include "common/features.h"
#include "common/files.h"
#include "common/net.h"
#include "server/server.h"
#include "sys/console_bridge.h"

extern void FS_Startup() __attribute__((weak));
extern int FS_ReadWhole(const char* path, void** buffer) __attribute__((weak));
extern const char* FS_GameDirName() __attribute__((weak));
extern void FS_RunAutoexec() __attribute__((weak));
extern void FS_ChangeGameDir(const char* dir) __attribute__((weak));
extern void FS_ApplyModStack(const char* list) __attribute__((weak));
extern void SV_Startup() __attribute__((weak));
extern void SV_RunFrame(int msec) __attribute__((weak));
extern void SV_Close(const char* message, bool reconnect) __attribute__((weak));

// The game folder's path, "." until the file system is in.
inline const char* Com_GameDir() { return FS_GameDirName ? FS_GameDirName() : "."; }
