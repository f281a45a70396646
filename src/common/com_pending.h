// Services of areas that land separately (the server): declared weak here so the engine core links and runs before they arrive, and
// called only when present. Each line goes once its area is in.
#pragma once

#include <cstddef>

#include "common/cfg_repair.h"
#include "common/features.h"
#include "common/files.h"
#include "common/net.h"
#include "server/server.h"
#include "sys/console_bridge.h"

extern void SV_Startup() __attribute__((weak));
extern void SV_RunFrame(int msec) __attribute__((weak));
extern void SV_Close(const char* message, bool reconnect) __attribute__((weak));

// The game folder's path.
inline const char* Com_GameDir() { return FS_GameDirName(); }
