// Services of other areas the engine core calls, gathered in one place.
#pragma once

#include <cstddef>

#include "common/cfg_repair.h"
#include "shared/features.h"
#include "common/files.h"
#include "common/net.h"
#include "sys/console_bridge.h"

// The game folder's path.
inline const char* Com_GameDir() { return FS_GameDirName(); }
