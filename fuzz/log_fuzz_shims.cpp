// Fuzz-only stand-ins for the log's start-up records (they read the running process, not input).
#include "common/log.h"

void Log_StartupRecords() {}
