// The launcher's updater: the manifest check, the package download and its SHA-256, the ZIP
// extraction, the installation of the engine, renderer and launcher, and the self-replacement.
// The launcher fills an update_settings_t and an update_ui_t and drives an update_state_t from
// its window thread; the worker threads report only through the state's message queue, which
// Update_Pump drains on the caller's thread.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

constexpr int UPDATE_PATH_MAX = 260;
constexpr int UPDATE_URL_MAX = 512;
constexpr int UPDATE_VERSION_MAX = 32;
constexpr int UPDATE_ETAG_MAX = 128;
constexpr int UPDATE_MESSAGE_MAX = 256;
constexpr int UPDATE_MANIFEST_BUFFER = 16384;        // the manifest answer must stay below this
constexpr int64_t UPDATE_PACKAGE_MAX = 134217728;    // 128 MB: package download and archive size
constexpr uint32_t UPDATE_CHECK_INTERVAL_MS = 300000;   // periodic checks at most every 5 minutes

// The programs an install touches, by this platform's file names.
constexpr const char* UPDATE_ENGINE_NAME = "drovack_dvx";
constexpr const char* UPDATE_RENDERER_NAME = "ref_dvx.so";
constexpr const char* UPDATE_DEDICATED_NAME = "dvded2_dvx";
constexpr const char* UPDATE_LAUNCHER_NAME = "dvx_launcher";
constexpr const char* UPDATE_MANIFEST_PATH = "/downloads/dvx/manifest.json";

// The manifest record and the result block of one check.
struct update_manifest_t {
    int32_t status;          // 1 when the check succeeded
    int32_t not_modified;    // 1 for a 304 answer
    int32_t newer;           // 1 when the version is newer than the running one
    char etag[UPDATE_ETAG_MAX];
    char version[UPDATE_VERSION_MAX];
    char released[32];
    char notes[512];
    char package_url[UPDATE_URL_MAX];
    char package_sha256[65];
    int32_t package_bytes;   // 0 when not given
    char error[UPDATE_MESSAGE_MAX];
};

// The result block of one install.
struct update_result_t {
    int32_t success;
    char version[UPDATE_VERSION_MAX];
    char message[UPDATE_MESSAGE_MAX];
};

// What the launcher tells the updater. Empty texts take the defaults noted.
struct update_settings_t {
    char manifest_url[UPDATE_URL_MAX];    // empty: DVX_MANIFEST_URL, else the built-in address
    char ca_file[UPDATE_PATH_MAX];        // certificates to trust in place of the system's; empty: the system's
    char install_dir[UPDATE_PATH_MAX];    // where the engine and renderer are installed
    char launcher_path[UPDATE_PATH_MAX];  // the running launcher, saved at start; empty: no self-replacement
    char temp_dir[UPDATE_PATH_MAX];       // empty: TMPDIR, else /tmp
    char current_version[UPDATE_VERSION_MAX];
    int32_t auto_update;                  // installs start by themselves once no game runs
    int32_t offline;                      // nothing is fetched: checks do not start
    char last_auto_version[UPDATE_VERSION_MAX];   // the last automatic install's version, kept by the caller
    uint32_t (*clock_ms)(void* user);     // tick count in ms; null: the monotonic clock
    void* clock_user;
};

// How the updater shows itself: the window's update button and information field, message
// boxes, and the restart after a successful install. Every callback runs on the caller's thread
// inside Update_Pump or a Update_ call; any may be null.
struct update_ui_t {
    void (*button)(void* user, const char* text, bool semibold, bool enabled);
    void (*info)(void* user, const char* text);
    void (*box)(void* user, const char* title, const char* text, bool error);
    void (*launch_enabled)(void* user, bool enabled);
    void (*restart)(void* user, const char* launcher_path);   // after the success box: save and start again
    void (*latest_version)(void* user, const char* version);  // a manifest named it: keep it in the settings
    // An automatic install of this version is about to start: keep it, so that after the restart
    // the same version is not installed by itself again. False when it could not be kept: the
    // install then does not start by itself.
    bool (*auto_install)(void* user, const char* version);
    // The one exception to the caller's thread: a worker posted a report, so the caller's loop
    // should run Update_Pump soon (it must only wake that loop).
    void (*posted)(void* user);
    void* user;
};

// Progress of a download or an install step: done and total bytes (total 0: unknown) and the
// step's text ("Downloading", "Verifying SHA-256", ...).
using update_progress_fn = void (*)(void* user, int64_t done, int64_t total, const char* step);

// The window's update state and the queue that carries the worker threads' reports to it.
struct update_state_t {
    update_settings_t settings;
    update_ui_t ui;
    bool busy = false;
    bool forced = false;
    bool checked_once = false;
    uint32_t last_check_ms = 0;
    char etag[UPDATE_ETAG_MAX] = {};
    update_manifest_t pending_record = {};
    bool pending = false;
    char last_auto_version[UPDATE_VERSION_MAX] = {};
    bool install_automatic = false;
    bool deferred = false;
    int running_games = 0;
    bool restarting = false;   // a successful install asked for the restart: the loop ends

    std::mutex queue_lock;
    struct message_t {
        int kind;              // 0 manifest, 1 progress, 2 installed
        update_manifest_t* manifest;
        update_result_t* result;
        std::string text;
    };
    std::deque<message_t> queue;
    std::thread worker;   // the check or install thread, joined before the next starts
};

// Window side (caller's thread).
// Starts the state afresh from the settings (the last automatic install's version included).
void Update_Init(update_state_t* st, const update_settings_t& settings, const update_ui_t& ui);
void Update_Shutdown(update_state_t* st);   // waits for a running worker; drops its reports
void Update_StartCheck(update_state_t* st, bool forced);
void Update_AutoCheck(update_state_t* st, bool forced);
void Update_StartInstall(update_state_t* st, bool automatic);
// The user's automatic-updates choice; turned on, an install that waited starts again.
void Update_SetAutoUpdate(update_state_t* st, bool on);
void Update_GameStarted(update_state_t* st);
void Update_GameExited(update_state_t* st);
// Handles the reports the workers have posted; returns how many.
int Update_Pump(update_state_t* st);
// Pumps until nothing is busy or the time runs out; false on time-out.
bool Update_WaitIdle(update_state_t* st, int timeout_ms);

// The manifest (any thread).
bool Update_ParseManifest(const char* text, update_manifest_t* record, char* error, int error_size);
const char* Json_FindValue(const char* text, const char* key);
bool Json_ReadString(const char* value, char* buffer, int capacity);
void Update_ManifestUrl(const update_settings_t& settings, char* out, int out_size);
bool Update_FetchManifest(const update_settings_t& settings, const char* etag, char* etag_out, int etag_size,
                          int* not_modified, update_manifest_t* record, int* newer, char* error, int error_size);

// One GET over HTTP or HTTPS, into memory (buffer, below capacity, terminated) or into a file
// (file_path, at most max_bytes). An answer that announces more than the limit is refused and a
// partial file is removed.
struct http_request_t {
    const char* url = nullptr;
    const char* ca_file = nullptr;
    const char* user_agent_version = nullptr;
    char* buffer = nullptr;
    int capacity = 0;
    int received = 0;
    const char* file_path = nullptr;
    int64_t max_bytes = UPDATE_PACKAGE_MAX;
    update_progress_fn progress = nullptr;
    void* progress_user = nullptr;
    const char* if_none_match = nullptr;
    char* etag_out = nullptr;
    int etag_size = 0;
    int* not_modified = nullptr;   // null: a 304 is an error
};
bool Http_Request(http_request_t* request, char* error, int error_size);

// SHA-256 as 64 lower-case hexadecimal digits.
void Sha256_BufferHex(const unsigned char* data, size_t size, char out[65]);
bool Sha256_FileHex(const char* path, char out[65], char* error, int error_size);

// The package: the updater's own ZIP reader over the shared DEFLATE decoder.
bool Zip_SafePath(const char* name, int length, char* out, int out_size, bool* folder);
bool Zip_ExtractBuffer(const unsigned char* data, int64_t size, const char* destination, char* error, int error_size);
bool Zip_ExtractAll(const char* archive_path, const char* destination, char* error, int error_size);
// Reads a whole file of 23 bytes to 128 MB (the archive limits) into memory.
bool Zip_ReadArchive(const char* path, std::string* out, char* error, int error_size);

// The installation pipeline (worker thread).
bool Update_Install(const update_settings_t& settings, const update_manifest_t& record, update_progress_fn progress,
                    void* progress_user, char* message, int message_size);
bool Update_InstallStaged(const char* source, const char* destination, const char* launcher_name, char* message,
                          int message_size);
bool Update_CanWriteFile(const char* path, int* error_out);
bool Update_FileInUse(const char* path);
void Update_RemoveOldFiles(const char* launcher_path);
void Update_RemoveTree(const char* folder);
void Update_MakeDirs(const char* path);
bool Update_FileExists(const char* path);
bool Update_DirExists(const char* path);
