// The one engine service the configuration repair uses, for the fuzz build.
#include "common/common.h"

void Com_PrintMessage(const char*, ...) {}
