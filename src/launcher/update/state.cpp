// The window's side of updating: when checks run, what the update button and the information
// field say, when an install starts or waits for the started games, and what a finished check
// or install leads to. Runs on the caller's thread; the check and install threads hand their
// result blocks over through the state's queue.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "launcher/update/update.h"
#include "launcher/update/update_local.h"

namespace {

constexpr const char* BOX_TITLE = "Drovack DVX Update";
// MSG_MANIFEST and MSG_INSTALLED each carry a heap block that the receiver deletes, and each ends
// a worker's job; MSG_PROGRESS carries only text.
enum { MSG_MANIFEST = 0, MSG_PROGRESS = 1, MSG_INSTALLED = 2 };

uint32_t Now(const update_state_t* st)
{
    if (st->settings.clock_ms) return st->settings.clock_ms(st->settings.clock_user);
    return (uint32_t)std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Button(update_state_t* st, bool semibold, bool enabled, const char* text)
{
    if (st->ui.button) st->ui.button(st->ui.user, text, semibold, enabled);
}

void Info(update_state_t* st, const char* text)
{
    if (st->ui.info) st->ui.info(st->ui.user, text);
}

void Post(update_state_t* st, update_state_t::message_t message)
{
    {
        std::lock_guard<std::mutex> lock(st->queue_lock);
        st->queue.push_back(std::move(message));
    }
    if (st->ui.posted) st->ui.posted(st->ui.user);
}

void UpToDate(update_state_t* st)
{
    char text[64];
    std::snprintf(text, sizeof text, "Up to date (v%s)", st->settings.current_version);
    Button(st, false, true, text);
}

void UpdateTo(update_state_t* st)
{
    char text[64];
    std::snprintf(text, sizeof text, "Update to v%s", st->pending_record.version);
    Button(st, true, true, text);
}

// The tag is passed by value, so the thread works on its own copy and does not read st->etag,
// which belongs to the window's side.
void CheckThread(update_state_t* st, std::string etag)
{
    auto* block = new (std::nothrow) update_manifest_t();
    if (block) {
        int not_modified = 0, newer = 0;
        // The tag and the error text are written into the block itself, so one pointer hands over
        // the whole result. A failed check is posted as well, since only the handled message
        // clears busy.
        block->status = Update_FetchManifest(st->settings, etag.empty() ? nullptr : etag.c_str(), block->etag,
                                             sizeof block->etag, &not_modified, block, &newer, block->error,
                                             sizeof block->error);
        block->not_modified = not_modified;
        block->newer = newer;
        Post(st, {MSG_MANIFEST, block, nullptr, {}});
    }
}

void ProgressText(void* user, int64_t done, int64_t total, const char* step)
{
    auto* st = static_cast<update_state_t*>(user);
    char text[UPDATE_MESSAGE_MAX];
    // Testing total first keeps the division below away from zero when the size is unknown. Other
    // steps, even with a total of 1 as in the SHA-256 step, take the plain form without a
    // percentage.
    if (total > 0 && !std::strcmp(step, "Downloading")) {
        // With 1536 of 4096 bytes this is 153600 / 4096 = 37 percent and 1 KB, both rounded down.
        // The cap holds the figure at 100 if more arrives than was announced.
        long percent = (long)std::min<int64_t>(done * 100 / total, 100);
        std::snprintf(text, sizeof text, "Downloading DVX v%s... %ld%% (%ld KB)", st->pending_record.version, percent,
                      (long)(done / 1024));
    } else {
        std::snprintf(text, sizeof text, "%s DVX v%s...", step, st->pending_record.version);
    }
    Post(st, {MSG_PROGRESS, nullptr, nullptr, text});
}

void InstallThread(update_state_t* st)
{
    auto* result = new (std::nothrow) update_result_t();
    if (result) {
        Update_Copy(result->version, sizeof result->version, st->pending_record.version);
        // The settings and the pending record are read here without a lock. That works because
        // busy stays set until the result is handled, and while it is set no check can start and
        // replace the record.
        result->success = Update_Install(st->settings, st->pending_record, ProgressText, st, result->message,
                                         sizeof result->message);
        Post(st, {MSG_INSTALLED, nullptr, result, {}});
    }
}

template <typename F>
bool StartWorker(update_state_t* st, F body)
{
    // A finished thread stays joinable, and assigning over it would end the program. The join is
    // short: callers start a worker only when busy is clear, so the previous one has already
    // posted its result.
    if (st->worker.joinable()) st->worker.join();
    try {
        st->worker = std::thread(body);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void HandleManifest(update_state_t* st, update_manifest_t* m)
{
    // Must come first: Update_StartInstall, called further down, returns at once while busy is
    // set.
    st->busy = false;
    if (m && m->status && m->not_modified) {
        if (!st->pending) {
            UpToDate(st);
        } else {
            UpdateTo(st);
            // last_auto_version holds the version last tried automatically. Without this test an
            // install that failed would be started again by every later check.
            if (st->settings.auto_update && std::strcmp(st->pending_record.version, st->last_auto_version) != 0)
                Update_StartInstall(st, true);
        }
    } else if (m && m->status) {
        if (m->etag[0]) Update_Copy(st->etag, sizeof st->etag, m->etag);
        // Copied whole, as m is deleted at the end while the install thread and the button text
        // still need the version, address and digest.
        st->pending_record = *m;
        st->pending = m->newer != 0;
        if (st->ui.latest_version) st->ui.latest_version(st->ui.user, m->version);
        if (st->pending) {
            UpdateTo(st);
            char text[UPDATE_MESSAGE_MAX + 640];
            bool notes = m->notes[0] != '\0';
            std::snprintf(text, sizeof text, "Update available: DVX v%s%s%s (%s)", m->version, notes ? " - " : "",
                          notes ? m->notes : "",
                          st->settings.auto_update ? "Auto-updating..." : "Click 'Update to v...' above to install.");
            Info(st, text);
            if (st->settings.auto_update && std::strcmp(m->version, st->last_auto_version) != 0)
                Update_StartInstall(st, true);
        } else {
            // No newer version is left to install, so an installation waiting for the games to
            // close is called off.
            st->deferred = false;
            UpToDate(st);
            // Only a check the user asked for reports that nothing is new; a background check just
            // changes the button.
            if (st->forced) {
                char text[128];
                std::snprintf(text, sizeof text, "You are running the latest DVX release (v%s).",
                              st->settings.current_version);
                Info(st, text);
            }
        }
    } else {
        if (st->forced || !st->pending) {
            st->pending = false;
            Button(st, false, true, "Check Updates");
        } else {
            // A background check that failed, perhaps for want of a network, leaves the update
            // found earlier on offer.
            UpdateTo(st);
        }
        if (st->forced) {
            char text[UPDATE_MESSAGE_MAX + 64];
            std::snprintf(text, sizeof text, "Could not check for updates: %s",
                          m && m->error[0] ? m->error : "Unknown error");
            Info(st, text);
        }
    }
    st->forced = false;
    delete m;
}

void HandleInstalled(update_state_t* st, update_result_t* r)
{
    st->busy = false;
    // Read before it is cleared, since it decides below whether message boxes may appear: an
    // automatic install succeeds without one and reports a failure only in the information field.
    bool automatic = st->install_automatic;
    st->install_automatic = false;
    if (st->ui.launch_enabled) st->ui.launch_enabled(st->ui.user, true);
    if (r && r->success) {
        if (!automatic && st->ui.box) {
            char text[128];
            std::snprintf(text, sizeof text, "DVX has been updated to v%s!\nThe launcher will now restart.", r->version);
            st->ui.box(st->ui.user, BOX_TITLE, text, false);
        }
        // Set before the callback, so code reached from restart already sees that the launcher is
        // on its way out.
        st->restarting = true;
        if (st->ui.restart) st->ui.restart(st->ui.user, st->settings.launcher_path);
    } else {
        char text[UPDATE_MESSAGE_MAX + 32];
        std::snprintf(text, sizeof text, "Update failed: %s", r && r->message[0] ? r->message : "Unknown error");
        Info(st, text);
        if (!automatic && st->ui.box) st->ui.box(st->ui.user, BOX_TITLE, text, true);
        // With an update still pending the button offers it again; the failed install has not
        // changed the pending record.
        Button(st, false, true, st->pending ? "Retry Update" : "Check Updates");
    }
    delete r;
}

}  // namespace

void Update_Init(update_state_t* st, const update_settings_t& settings, const update_ui_t& ui)
{
    // Ends any earlier worker and drops its results before the fields change, because that thread
    // reads settings and the pending record by reference and calls ui.
    Update_Shutdown(st);
    st->settings = settings;
    st->ui = ui;
    st->busy = st->forced = st->checked_once = st->pending = false;
    st->install_automatic = st->deferred = st->restarting = false;
    st->last_check_ms = 0;
    st->etag[0] = '\0';
    st->pending_record = {};
    st->running_games = 0;
    Update_Copy(st->last_auto_version, sizeof st->last_auto_version, settings.last_auto_version);
}

void Update_Shutdown(update_state_t* st)
{
    // The join comes before the lock: a worker about to post needs queue_lock and would otherwise
    // wait forever. Joining first also means its last message is in the queue and gets freed
    // below.
    if (st->worker.joinable()) st->worker.join();
    std::lock_guard<std::mutex> lock(st->queue_lock);
    // Messages not yet handled still own their blocks. A kind that does not use one of the
    // pointers holds null there, and deleting null does nothing.
    for (auto& m : st->queue) {
        delete m.manifest;
        delete m.result;
    }
    st->queue.clear();
}

void Update_StartCheck(update_state_t* st, bool forced)
{
    if (st->busy || st->settings.offline) return;
    std::string etag;
    // A forced check sends no entity tag, so it asks for the full manifest, and it forgets the
    // last automatic attempt, so that version may be installed automatically again.
    if (forced)
        st->last_auto_version[0] = '\0';
    else
        etag = st->etag;
    st->busy = true;
    st->forced = forced;
    // Counted from the start of the check, whatever its outcome, so a failing server is not asked
    // again before the interval is over.
    st->last_check_ms = Now(st);
    st->checked_once = true;
    Button(st, false, false, "Checking updates...");
    if (!StartWorker(st, [st, etag] { CheckThread(st, etag); })) {
        // No thread means no message that would clear busy later, so it is undone here; left set,
        // it would block all further checks and installs.
        st->busy = false;
        Button(st, false, true, "Check Updates");
    }
}

void Update_AutoCheck(update_state_t* st, bool forced)
{
    if (st->busy || st->running_games > 0) return;
    // Unsigned subtraction stays right when the clock wraps: from 0xFFFFFF00 to 0x00000100 gives
    // 0x200, or 512 ms. checked_once is needed because a last_check_ms of 0 does not show whether
    // a check has run.
    if (!forced && st->checked_once && Now(st) - st->last_check_ms < UPDATE_CHECK_INTERVAL_MS) return;
    // Here forced only skips the interval. The check itself starts as a background one, so it uses
    // the entity tag and stays quiet about errors.
    Update_StartCheck(st, false);
}

void Update_StartInstall(update_state_t* st, bool automatic)
{
    if (st->busy || !st->pending) return;
    const char* version = st->pending_record.version;
    if (automatic) {
        std::string engine = std::string(st->settings.install_dir) + "/" + UPDATE_ENGINE_NAME;
        std::string dedicated = std::string(st->settings.install_dir) + "/" + UPDATE_DEDICATED_NAME;
        // The counter covers the games reported through Update_GameStarted; the two file tests
        // also find an engine or a dedicated server that was started some other way.
        if (st->running_games > 0 || Update_FileInUse(engine.c_str()) || Update_FileInUse(dedicated.c_str())) {
            // Remembered so that Update_GameExited or Update_SetAutoUpdate can start the
            // installation later.
            st->deferred = true;
            char text[160];
            std::snprintf(text, sizeof text,
                          "Update v%s is ready - close Drovack to install automatically (or click 'Update to v%s').",
                          version, version);
            Info(st, text);
            return;
        }
        // A version that cannot be kept across the restart would install again at every start.
        if (st->ui.auto_install && !st->ui.auto_install(st->ui.user, version)) {
            st->deferred = false;
            Info(st, "This update cannot be installed automatically: click 'Update to v...' above to install it.");
            return;
        }
        // Noted before the install begins, so that a failure also counts as this version's
        // automatic attempt.
        Update_Copy(st->last_auto_version, sizeof st->last_auto_version, version);
        st->deferred = false;
    }
    // Set before the worker starts, as it guards the record that thread reads. Launching is
    // switched off for the same stretch and comes back in HandleInstalled, or below if no thread
    // could be started.
    st->busy = true;
    st->install_automatic = automatic;
    if (st->ui.launch_enabled) st->ui.launch_enabled(st->ui.user, false);
    Button(st, false, false, "Updating...");
    char text[96];
    if (automatic)
        std::snprintf(text, sizeof text, "Auto-updating to DVX v%s...", version);
    else
        std::snprintf(text, sizeof text, "Starting DVX update...");
    Info(st, text);
    if (!StartWorker(st, [st] { InstallThread(st); })) {
        st->busy = false;
        st->install_automatic = false;
        if (st->ui.launch_enabled) st->ui.launch_enabled(st->ui.user, true);
        Button(st, false, true, "Check Updates");
    }
}

void Update_SetAutoUpdate(update_state_t* st, bool on)
{
    st->settings.auto_update = on ? 1 : 0;
    // Switching the setting on picks up an update that was put off. If a game is still running,
    // Update_StartInstall puts it off again.
    if (on && st->deferred && st->pending && !st->busy) Update_StartInstall(st, true);
}

void Update_GameStarted(update_state_t* st)
{
    // The check has to come before the count goes up, because Update_AutoCheck does nothing while
    // a game is running.
    Update_AutoCheck(st, false);
    st->running_games++;
}

void Update_GameExited(update_state_t* st)
{
    // An exit without a matching start must not take the count below zero, or the test for "no
    // games left" would fail from then on.
    if (st->running_games > 0) st->running_games--;
    if (st->running_games == 0 && st->deferred && st->pending && st->settings.auto_update && !st->busy) {
        // Cleared before the attempt; Update_StartInstall sets it again if an engine or dedicated
        // server is still in use. A manual install started meanwhile shows as busy and keeps this
        // branch from running.
        st->deferred = false;
        st->last_auto_version[0] = '\0';
        Update_StartInstall(st, true);
        return;
    }
    Update_AutoCheck(st, false);
}

int Update_Pump(update_state_t* st)
{
    std::deque<update_state_t::message_t> batch;
    {
        std::lock_guard<std::mutex> lock(st->queue_lock);
        // The whole queue is taken in one step and handled without the lock, so handlers may start
        // workers that post at once. Such new messages wait for the next call and are not in the
        // returned count.
        batch.swap(st->queue);
    }
    // Handled in the order posted, so the progress texts of an install are shown before its
    // result.
    for (auto& m : batch) {
        if (m.kind == MSG_MANIFEST)
            HandleManifest(st, m.manifest);
        else if (m.kind == MSG_INSTALLED)
            HandleInstalled(st, m.result);
        else
            Info(st, m.text.c_str());
    }
    return (int)batch.size();
}

bool Update_WaitIdle(update_state_t* st, int timeout_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // The wait has to pump, because busy is cleared only by the handlers this runs. It happens
        // at least once, even with a timeout of 0.
        Update_Pump(st);
        if (!st->busy) {
            std::lock_guard<std::mutex> lock(st->queue_lock);
            // Handling one result can start the next job, for example a check that leads to an
            // automatic install, so idle means that busy is clear and nothing is queued.
            if (st->queue.empty()) return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
