// Client downloads: which files may be fetched and where they go, the requests for a missing
// file, the three transfer forms a server may answer with, resuming, pacing the chunk
// requests, and the precache walk that asks for each missing file in turn. Only the client's
// files include this.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/common.h"
#include "shared/inflate.h"

constexpr int DL_PUSH_CHUNK = 1024;                 // bytes of a classic or pushed chunk
constexpr int DL_X_CHUNK = 1366;                    // bytes of a stream chunk
constexpr int DL_MAX_BYTES = 1073741824;            // largest file or stream a server may announce
constexpr int DL_MISSING_MAX = 256;                 // names the server said it lacks
constexpr int DL_REDOWNLOAD_MAX = 16;
constexpr int DL_FETCHED_MAX = 1024;                // files put in place on one connection
constexpr int DL_NAME_CHARS = 128;

// A stream transfer (numbered chunks of the file or of its compressed form).
struct cl_xdownload_t {
    int active = 0;
    int id = 0;
    int compressed = 0;
    int final_size = 0;
    int offset = 0;          // resume point in bytes
    int length = 0;          // bytes of the stream
    int chunks = 0;
    // Memory grows with the bytes that arrived, never with the length announced: the stream
    // bytes of the prefix not yet handed on, and the chunks that came past a gap.
    std::vector<uint8_t> stream;
    std::map<int, std::vector<uint8_t>> waiting;
    std::vector<uint8_t> received;
    std::vector<int> asked;  // ms of the last request, 0 never
    int got = 0;
    int next_missing = 0;    // chunks before this one are all here
    int consumed = 0;        // stream bytes handed on
    long long produced = 0;  // file bytes written
    int resend_ms = 0;       // measured; 0 until a chunk answered a request
    unsigned start_ms = 0;
    std::unique_ptr<inflate_state_t> inflater;
};

// Chunk request pacing in chunks a second.
struct cl_download_rate_t {
    float rate = 100;
    int client_cap = 0;
    int requested = 0;
    int rerequested = 0;
    int streak = -1;
    double budget_ms = 0;
    int last_call = 0;
    bool last_call_set = false;
};

struct cl_download_t {
    FILE* file = nullptr;
    char name[DL_NAME_CHARS] = {};       // game path as requested
    char tempname[DL_NAME_CHARS] = {};   // the same with .tmp or .tm2
    int percent = 0;
    int transfer_id = -1;
    int pending = 0;
    int requests = 0;

    std::vector<std::string> missing;      // the server lacks these; never asked again
    std::vector<std::string> redownloaded;
    std::vector<std::string> fetched;      // game paths put in place on this connection
    bool redownload_mode = false;          // the paks the server offers are fetched again
    bool save_as_new = false;              // the pak is in use: keep the download as <pak>.new

    // Pushed chunks.
    int push_count = 0;                    // negative: a resume of that many chunks was announced
    bool push_table = false;
    int push_total = 0;
    std::vector<uint8_t> push_received;
    std::vector<int> push_asked;
    // Chunks that came past a gap, until the written prefix reaches them: the file goes
    // straight to disk, so the announced size never decides how much memory is held.
    std::map<int, std::vector<uint8_t>> push_data;
    int push_prefix = -1;                  // last chunk of the written prefix
    int push_got = 0;

    cl_xdownload_t x;
    cl_download_rate_t rate;

    // Classic pacing.
    double classic_rate_seen = -1;
    double classic_budget = 0;
    int classic_time = 0;
    bool want_next = false;
    int last_packet = 0;   // ms of the last download packet
};

extern cl_download_t cl_download;

// Path policy and places.
int CL_IsSafeDownloadPath(const char* path);
int CL_HasBlockedExtension(const char* path);
int CL_SplitFolderPath(const char* name, char* folder, const char** rest);
int CL_IsValidPackFolder(const char* folder);
void CL_DownloadPath(char* out, int size, const char* name);
int CL_FindBackupName(char* out, int size, const char* path, bool (*exists)(const char*));
int CL_KeepBackup(const char* path);
// A drop error while this connection's files are in use: each file fetched on it that the error
// names, or that is the map whose version differed, is moved aside under a backup name so that
// the next walk fetches it again instead of refusing it at every load.
void CL_SetAsideRefusedDownloads(const char* error, const char* mismatched_map);
// Tells the player how to get past a local map of another version than the server's: the file
// to remove, or cl_redownload 1 for a loose file.
void CL_ExplainMismatchedMap(const char* map);
bool CL_FileExists(const char* path);

// Requests and transfers.
int CL_RequestFileIfMissing(const char* name);
void CL_ReadDownload(szbuf_t* msg);
void CL_ParsePushDownload(szbuf_t* msg);
void CL_ParseXDownload(szbuf_t* msg);
int CL_XDownloadChunkSize(const cl_xdownload_t* x, int chunk);
int CL_PickChunks(uint8_t* received, int* asked, int first, int count, int now, int timeout, int window, int most,
                  bool last_early, int* out, int* rerequests);
void CL_AdjustDownloadRate(cl_download_rate_t* r, int requested, int rerequested, int window, int server_cap);
int CL_BuildDownloadRequests(char* out, int size, int now);
void CL_PaceClassicDownload(int now);
int CL_DownloadPending();
void CL_DownloadFrame();   // the client frame's download packet
void CL_DownloadStartup();
// The bar under the console text while a download file is open: bottom is the panel height.
std::string CL_DownloadBarText(int line_width);
void CL_DrawDownloadBar(int bottom, int line_width, int char_width);
void CL_ResetDownloads();   // the connection starts or ends
void CL_CloseDownloadFile();
int CL_DownloadClock();

// The precache walk (cl_precache.cpp).
void CL_FetchMissingFiles();
void CL_ClearSeenModels();
int CL_CheckModelSkins(const char* name);          // 0 when it started a download
bool CL_BackupForRedownload(const char* path);    // whether a file was on disk
const char* CL_MismatchedMap();                   // the map whose checksum differed, or ""
int CL_PrecacheSounds();
