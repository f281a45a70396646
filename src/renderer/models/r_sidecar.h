// Animation declarations beside alias models (X.frames): the statement parser and its scratch
// state (r_sidecar_parse.cpp, no engine services, so the fuzz build links it alone), and the
// packing into the sidecar_t handed to the engine with the checks that need the finished
// model (r_sidecar.cpp).
#pragma once

#include <cstdint>

#include "shared/sidecar.h"

struct aliasmodel_t;

constexpr int SIDECAR_MESSAGE = 160;       // the caller's message buffer
constexpr int SIDECAR_MAX_FILE = 65536;    // bytes of one X.frames or used file
constexpr int SIDECAR_MAX_DEPTH = 4;       // nested use files below the top-level file
constexpr int SIDECAR_FRAME_NAME = 16;

// Reads the file of a `use` line into `buffer` (at most `capacity` bytes); its length, or
// negative when it cannot.
using sidecar_use_reader_fn = int (*)(const char* context, const char* path, char* buffer, int capacity);
// Game-folder id of a file, negative when missing (the engine's file-source service).
using sidecar_file_source_fn = int (*)(const char* path);

struct sidecarparse_t {
    sidecarstate_t states[SIDECAR_MAX_STATES];
    int32_t num_states;
    sidecarblend_t blends[SIDECAR_MAX_BLENDS];
    int32_t num_blends;
    sidecarlayer_t layers[SIDECAR_MAX_LAYERS];
    int32_t num_layers;
    sidecarevent_t events[SIDECAR_MAX_EVENTS];
    int32_t num_events;
    char mutes[SIDECAR_MAX_MUTES][SIDECAR_SOUND_NAME];
    int32_t num_mutes;
    int32_t first_mute_line;
    int32_t num_sound_events;
    char current_file[64];
    int32_t blend_mode;
    int32_t any_declaration;
    int32_t frame_count;
    const char (*frame_names)[SIDECAR_FRAME_NAME];
    sidecar_use_reader_fn use_reader;
    const char* use_context;
    char* error;
    int32_t error_size;
    sidecar_file_source_fn file_source;
};

// Parser.
int Sidecar_Parse(sidecarparse_t* p, const char* text, const char* file, int depth);
int Sidecar_Error(sidecarparse_t* p, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
bool Sidecar_ParseNumber(const char* token, double* out);
bool Sidecar_ParseInt(const char* token, long* out);
bool Sidecar_ParseSeconds(const char* token, float* out, double maximum);
int Sidecar_ParseInterp(const char* token);
int Sidecar_FindState(const sidecarparse_t* p, const char* name);
// Null when every name of the comma-separated list is a declared state, else the first unknown.
const char* Sidecar_ParseStateSet(const sidecarparse_t* p, const char* list, uint32_t set[4]);
// Null when the sound name is acceptable, else the message text.
const char* Sidecar_CheckSound(const sidecarparse_t* p, const char* prefix, const char* name, char* text, int size);

// Packing, loading and the export (r_sidecar.cpp). The packed block is one heap allocation,
// freed with Sidecar_Free.
sidecar_t* Sidecar_Pack(const char* text, int frame_count, const char (*frame_names)[SIDECAR_FRAME_NAME],
                        const char* directory, char* message, sidecar_file_source_fn file_source,
                        sidecar_use_reader_fn use_reader);
void Sidecar_Free(sidecar_t* sidecar);
int Sidecar_Load(aliasmodel_t* model, const char* name, char* message);
int Sidecar_ReadUse(const char* directory, const char* path, char* buffer, int capacity);
uint32_t Sidecar_Digest(const sidecar_t* sidecar);
