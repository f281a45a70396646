// The update manifest: where it is, fetching it with its entity tag, and reading its keys.
// The reader looks for each key anywhere in the text, as the server's manifests are flat.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "launcher/update/update.h"
#include "launcher/update/update_local.h"
#include "shared/version.h"

namespace {

constexpr int JSON_KEY_MAX = 93;   // longer keys find nothing
constexpr const char* BUILTIN_MANIFEST_HOST = "https://update.drovack.net";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

const char* Json_FindValue(const char* text, const char* key)
{
    if (!text || !key) return nullptr;
    size_t key_len = std::strlen(key);
    // A key of at most 92 characters plus two quotes and the end mark takes 95 bytes, exactly the
    // size of quoted, so the snprintf below does not cut it.
    if (key_len >= JSON_KEY_MAX) return nullptr;
    char quoted[JSON_KEY_MAX + 2];
    std::snprintf(quoted, sizeof quoted, "\"%s\"", key);
    for (const char* p = std::strstr(text, quoted); p; p = std::strstr(p + 1, quoted)) {
        const char* q = p + key_len + 2;
        while (IsSpace(*q)) q++;
        // A match without a colon is a value, not a key. In {"notes":"version","version":"1.2"}
        // the first "version" is followed by a comma and skipped; the second one is followed by
        // the colon and taken.
        if (*q != ':') continue;
        q++;
        while (IsSpace(*q)) q++;
        // Points at the first character of the value, inside the caller's text; nothing is copied.
        // It may be the end mark if the text stops after the colon, so readers must check what
        // they find.
        return q;
    }
    return nullptr;
}

bool Json_ReadString(const char* value, char* buffer, int capacity)
{
    // Accepts the null that Json_FindValue returns for a missing key, so the two calls can be
    // nested without a test between them. A number or any other unquoted value fails here too.
    if (!value || *value != '"' || !buffer || capacity <= 0) return false;
    int n = 0;
    for (const char* p = value + 1;; p++) {
        char c = *p;
        if (c == '\0') return false;
        if (c == '"') break;
        if (c == '\\') {
            c = *++p;
            if (c == '\0') return false;
            // A carriage return is dropped while a line feed or tab becomes a space, so "\r\n" in
            // the notes ends up as one space and the text stays on one line. An escaped quote or
            // backslash simply yields the character itself.
            if (c == 'r') continue;
            if (c == 'n' || c == 't') c = ' ';
        }
        // Text that does not fit is dropped, but the scan goes on to the closing quote and still
        // succeeds: "abcdef" read with capacity 4 gives "abc". Callers that must notice a cut need
        // a larger buffer, as the digest below has.
        if (n < capacity - 1) buffer[n++] = c;
    }
    buffer[n] = '\0';
    return true;
}

bool Update_ParseManifest(const char* text, update_manifest_t* record, char* error, int error_size)
{
    if (!text || !record) return Update_Fail(error, error_size, "Invalid manifest arguments.");
    // Clears the whole record, including fields that do not come from the manifest, such as etag
    // and error. Update_FetchManifest therefore parses into a separate record.
    std::memset(record, 0, sizeof *record);

    if (!Json_ReadString(Json_FindValue(text, "version"), record->version, sizeof record->version) ||
        !Ver_Parse(record->version, nullptr, nullptr, nullptr))
        return Update_Fail(error, error_size, "Manifest missing valid 'version'.");

    if (!Json_ReadString(Json_FindValue(text, "package_url"), record->package_url, sizeof record->package_url) ||
        (strncasecmp(record->package_url, "https://", 8) != 0 && strncasecmp(record->package_url, "http://", 7) != 0))
        return Update_Fail(error, error_size, "Manifest missing valid 'package_url'.");

    // One byte more than the digits, so that a longer text is seen as too long, not cut.
    char digest[66];
    if (!Json_ReadString(Json_FindValue(text, "package_sha256"), digest, sizeof digest) || std::strlen(digest) != 64)
        return Update_Fail(error, error_size, "Manifest missing valid 64-char 'package_sha256'.");
    for (int i = 0; i < 64; i++) {
        if (!std::isxdigit((unsigned char)digest[i]))
            return Update_Fail(error, error_size, "Manifest 'package_sha256' contains non-hex characters.");
        // Kept in lower case whatever the manifest uses.
        record->package_sha256[i] = (char)std::tolower((unsigned char)digest[i]);
    }
    record->package_sha256[64] = '\0';

    // Date and notes are optional: when they are missing the results are ignored and the cleared
    // fields stay empty.
    Json_ReadString(Json_FindValue(text, "released"), record->released, sizeof record->released);
    Json_ReadString(Json_FindValue(text, "notes"), record->notes, sizeof record->notes);

    if (const char* bytes = Json_FindValue(text, "package_bytes")) {
        int64_t size = 0;
        // Stops at the first character that is not a digit, so a quoted number gives 0, which
        // means that no size was announced. The loop also stops once size is past the limit, so it
        // cannot overflow.
        for (const char* p = bytes; *p >= '0' && *p <= '9' && size <= UPDATE_PACKAGE_MAX; p++) size = size * 10 + (*p - '0');
        // A size past the package limit is kept as past it, never wrapped to a small one.
        record->package_bytes = (int32_t)std::min<int64_t>(size, UPDATE_PACKAGE_MAX + 1);
    }
    return true;
}

void Update_ManifestUrl(const update_settings_t& settings, char* out, int out_size)
{
    // The settings win over the environment, and the environment over the built-in host. An empty
    // value counts as not set at both levels.
    if (settings.manifest_url[0]) {
        Update_Copy(out, out_size, settings.manifest_url);
        return;
    }
    const char* env = std::getenv("DVX_MANIFEST_URL");
    if (env && *env) {
        Update_Copy(out, out_size, env);
        return;
    }
    std::snprintf(out, (size_t)out_size, "%s%s", BUILTIN_MANIFEST_HOST, UPDATE_MANIFEST_PATH);
}

bool Update_FetchManifest(const update_settings_t& settings, const char* etag, char* etag_out, int etag_size,
                          int* not_modified, update_manifest_t* record, int* newer, char* error, int error_size)
{
    char url[1024];
    Update_ManifestUrl(settings, url, sizeof url);
    // One buffer for each thread, kept off the thread's stack. It is reused by the next call on
    // that thread, so what has to last must be copied out, as the parser does.
    static thread_local char buffer[UPDATE_MANIFEST_BUFFER];
    http_request_t request;
    request.url = url;
    request.ca_file = settings.ca_file;
    request.user_agent_version = settings.current_version;
    request.buffer = buffer;
    request.capacity = sizeof buffer;
    request.if_none_match = etag;
    request.etag_out = etag_out;
    request.etag_size = etag_size;
    request.not_modified = not_modified;
    *newer = 0;
    if (!Http_Request(&request, error, error_size)) return false;
    // An unchanged manifest brings no body to parse. The call succeeds with record untouched and
    // newer at 0, and the caller goes on with the record it already has.
    if (*not_modified) return true;
    update_manifest_t parsed;
    if (!Update_ParseManifest(buffer, &parsed, error, error_size)) return false;
    // Copied field by field because etag_out and error may point into record itself, as they do
    // when CheckThread calls. Assigning the whole of parsed would wipe the tag just received.
    std::memcpy(record->version, parsed.version, sizeof record->version);
    std::memcpy(record->released, parsed.released, sizeof record->released);
    std::memcpy(record->notes, parsed.notes, sizeof record->notes);
    std::memcpy(record->package_url, parsed.package_url, sizeof record->package_url);
    std::memcpy(record->package_sha256, parsed.package_sha256, sizeof record->package_sha256);
    record->package_bytes = parsed.package_bytes;
    *newer = Ver_Compare(settings.current_version, parsed.version) < 0;
    return true;
}
