// Areas and levels of the structured log. The engine keeps the log; the libraries it loads
// name areas and levels by these numbers when they call its log services.
#pragma once

enum log_area_t : int {
    LOG_AREA_CORE = 0,
    LOG_AREA_FS,
    LOG_AREA_NET,
    LOG_AREA_SERVER,
    LOG_AREA_CLIENT,
    LOG_AREA_GAME,
    LOG_AREA_SOUND,
    LOG_AREA_INPUT,
    LOG_AREA_VIDEO,
    LOG_AREA_RENDER,
    LOG_AREA_MODEL,
    LOG_AREA_MAP,
    LOG_AREA_PERF,
    LOG_AREA_COUNT   // an area number at or above this counts as core
};

enum log_level_t : int {
    LOG_LEVEL_OFF = 0,
    LOG_LEVEL_ERROR = 1,
    LOG_LEVEL_WARN = 2,
    LOG_LEVEL_INFO = 3,
    LOG_LEVEL_DEBUG = 4,
    LOG_LEVEL_TRACE = 5,
    LOG_LEVEL_COUNT
};
