// The updater's HTTP client: one GET over HTTP or HTTPS into a bounded memory buffer or a file,
// with the entity tag sent and received, and progress after each piece. Certificates are always
// checked; a CA file from the settings may name the ones to trust.
#include <curl/curl.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "launcher/update/update.h"
#include "launcher/update/update_local.h"

namespace {

constexpr int URL_MAX = 1024;
constexpr int HOST_MAX = 256;
constexpr int URL_PATH_MAX = 768;
constexpr int HEADER_LINE_MAX = 255;

// State of one request, shared by OnHeader and OnBody through the user pointer. It lives on the
// stack of Http_Request, so it must not be used once that call returns.
struct transfer_t {
    http_request_t* request;
    CURL* curl;
    int fd = -1;
    // Body bytes accepted so far, which is also the offset in the buffer where the next piece
    // goes.
    int64_t received = 0;
    bool refused = false;   // the write callback stopped the transfer; error holds why
    // Set when a body arrives with a status other than 200. The stop then looks like a write error
    // to curl, and this flag makes Http_Request report the status instead.
    bool bad_status = false;
    char error[UPDATE_MESSAGE_MAX] = {};
};

// scheme://host[:port][/path], with the lengths the update server's addresses keep to.
bool UrlIsValid(const char* url)
{
    const char* rest;
    if (!strncasecmp(url, "https://", 8))
        rest = url + 8;
    else if (!strncasecmp(url, "http://", 7))
        rest = url + 7;
    else
        return false;
    size_t host_len = std::strcspn(rest, ":/?#");
    if (host_len == 0 || host_len > HOST_MAX) return false;
    const char* p = rest + host_len;
    if (*p == ':') {
        int digits = 0;
        for (p++; *p >= '0' && *p <= '9'; p++) digits++;
        if (digits == 0 || digits > 5) return false;
    }
    if (*p && *p != '/' && *p != '?') return false;
    // Refuses spaces and control characters, line breaks included. The unsigned cast keeps bytes
    // above 127 from counting as negative and being refused too.
    for (const char* c = url; *c; c++)
        if ((unsigned char)*c <= ' ') return false;
    // p now stands after the host and port, so the limit covers path and query together; an empty
    // path passes.
    return std::strlen(p) <= URL_PATH_MAX;
}

// curl calls this for each header line, those of redirects included. data has no terminator, so
// all reading is bounded by n; returning anything but n would end the transfer.
size_t OnHeader(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<transfer_t*>(user);
    size_t n = size * count;
    http_request_t* r = t->request;
    // A status line begins a new response, so a tag sent with a redirect is dropped and only the
    // last response's tag can remain.
    if (n >= 5 && !strncasecmp(data, "HTTP/", 5) && r->etag_out && r->etag_size > 0) r->etag_out[0] = '\0';
    if (n > 5 && !strncasecmp(data, "ETag:", 5) && r->etag_out && r->etag_size > 1) {
        const char* v = data + 5;
        const char* end = data + n;
        while (v < end && (*v == ' ' || *v == '\t')) v++;
        while (end > v && (end[-1] == '\r' || end[-1] == '\n' || end[-1] == ' ' || end[-1] == '\t')) end--;
        // One byte is kept for the terminator: with etag_size 8 at most 7 characters are copied.
        // The quotes around the tag are part of it and stay.
        int len = (int)std::min<ptrdiff_t>(end - v, r->etag_size - 1);
        std::memcpy(r->etag_out, v, (size_t)len);
        r->etag_out[len] = '\0';
    }
    return n;
}

// Returning 0 for a piece that holds data makes curl stop with a write error; the flags set before
// that tell Http_Request why.
size_t OnBody(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<transfer_t*>(user);
    http_request_t* r = t->request;
    size_t n = size * count;
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    // Checked before anything is stored, so the text of an error page never reaches the buffer or
    // the file.
    if (status != 200) {
        t->bad_status = true;
        return 0;
    }
    // Stays below zero when the server gives no length, so the size test below then rests on the
    // bytes counted.
    curl_off_t announced = -1;
    curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (r->file_path) {
        // The announced length refuses a large file before its first byte is written; the running
        // count catches a server that announced none. With max_bytes 1000 and 900 received, a
        // piece of 100 passes and one of 101 is refused.
        if (announced > r->max_bytes || t->received + (int64_t)n > r->max_bytes) {
            Update_Fail(t->error, sizeof t->error, "Download exceeds the allowed size (%lld bytes).",
                        (long long)r->max_bytes);
            t->refused = true;
            return 0;
        }
        if (int e = Update_WriteAll(t->fd, data, n)) {
            Update_Fail(t->error, sizeof t->error, "Disk write error (%d).", e);
            t->refused = true;
            return 0;
        }
    } else {
        // Reaching capacity is already too much, because Http_Request adds a terminator: a
        // capacity of 100 holds at most 99 bytes.
        if (t->received + (int64_t)n >= r->capacity) {
            Update_Fail(t->error, sizeof t->error, "Response exceeds buffer size.");
            t->refused = true;
            return 0;
        }
        std::memcpy(r->buffer + t->received, data, n);
    }
    t->received += (int64_t)n;
    // A total of 0 tells the progress callback that the length is unknown.
    if (r->progress) r->progress(r->progress_user, t->received, announced > 0 ? announced : 0, "Downloading");
    return n;
}

}  // namespace

// Blocks until the transfer ends. A file_path selects file mode, otherwise the body goes to
// buffer. The outputs are reset first, so an early failure leaves no values from a previous
// request.
bool Http_Request(http_request_t* r, char* error, int error_size)
{
    static std::once_flag global;
    // curl's global set-up must run once per process; call_once holds back other threads until it
    // is done.
    std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    if (r->not_modified) *r->not_modified = 0;
    if (r->etag_out && r->etag_size > 0) r->etag_out[0] = '\0';
    r->received = 0;
    if (!r->url || std::strlen(r->url) >= URL_MAX) return Update_Fail(error, error_size, "Invalid URL encoding.");
    if (!UrlIsValid(r->url)) return Update_Fail(error, error_size, "Invalid URL: %s", r->url);
    if (!r->file_path && (!r->buffer || r->capacity <= 0)) return Update_Fail(error, error_size, "Invalid URL: %s", r->url);

    transfer_t t;
    t.request = r;
    t.curl = curl_easy_init();
    if (!t.curl) return Update_Fail(error, error_size, "Could not start the HTTP client.");
    if (r->file_path) {
        unlink(r->file_path);   // a link in its place is replaced, never written through
        // O_EXCL makes the open fail if something takes the name again after the unlink. Mode 0600
        // keeps the download private to its owner.
        t.fd = open(r->file_path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (t.fd < 0) {
            int e = errno;
            curl_easy_cleanup(t.curl);
            return Update_Fail(error, error_size, "Cannot write temporary download file (%d).", e);
        }
    }

    char agent[64];
    std::snprintf(agent, sizeof agent, "DVX-Launcher/%s", r->user_agent_version ? r->user_agent_version : "");
    curl_slist* headers = nullptr;
    if (r->if_none_match && *r->if_none_match) {
        char line[HEADER_LINE_MAX + 1];
        int len = std::snprintf(line, sizeof line, "If-None-Match: %s", r->if_none_match);
        // snprintf returns the length it needed, so 256 or more means the line was cut; tags of up
        // to 240 characters fit. A tag that is too long or holds a line break is left out, and the
        // request then simply asks for the full content.
        if (len > 0 && len < (int)sizeof line && !std::strpbrk(r->if_none_match, "\r\n"))
            headers = curl_slist_append(headers, line);
    }
    CURL* c = t.curl;
    curl_easy_setopt(c, CURLOPT_URL, r->url);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed as the platform's HTTP client does, but only to HTTPS addresses.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, agent);
    // Keeps curl from using signals for its time-outs, which would be unsafe in a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
    // The receive time-out: a transfer that stalls for 30 s ends.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // There is no limit on the total time, so a slow but moving download can finish.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 30L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (r->ca_file && *r->ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, r->ca_file);
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

    CURLcode rc = curl_easy_perform(c);
    long status = 0;
    // The status must be read before the clean-up frees the handle. The header list is freed last
    // because curl does not copy it.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(c);
    curl_slist_free_all(headers);

    bool ok = false;
    // The order matters: a stop by OnBody also sets rc, so its own message is taken first. A 404
    // with a body skips the network branch through bad_status and ends as "Server returned HTTP
    // 404.".
    if (t.refused)
        Update_Fail(error, error_size, "%s", t.error);
    else if (rc != CURLE_OK && !t.bad_status)
        Update_Fail(error, error_size,
                    rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST
                        ? "Could not connect to update server (%d)."
                        : "Network request failed (%d).",
                    (int)rc);
    else if (status < 100 || status > 999)
        Update_Fail(error, error_size, "Server returned invalid HTTP status.");
    else if (status == 304 && r->not_modified) {
        *r->not_modified = 1;
        // A 304 brings no new content, so the caller goes on using the tag it already has.
        if (r->etag_out && r->etag_size > 0) r->etag_out[0] = '\0';
        ok = true;
    } else if (status != 200)
        Update_Fail(error, error_size, "Server returned HTTP %ld.", status);
    else
        ok = true;

    // A 304 counts as success and leaves an empty file here, so callers look at not_modified
    // before they use it.
    if (r->file_path) {
        // close can be the first call to report a failed write, so it can still turn success into
        // failure; an earlier error keeps its message.
        if (close(t.fd) != 0 && ok) ok = Update_Fail(error, error_size, "Disk write error (%d).", errno);
        if (!ok) unlink(r->file_path);
    } else if (ok) {
        // In range, because OnBody keeps received below capacity. With no body this gives an empty
        // string.
        r->buffer[t.received] = '\0';
        r->received = (int)t.received;
    }
    // received is an int, so the count for files of 2 GB or more is capped rather than wrapped.
    if (r->file_path && ok) r->received = (int)std::min<int64_t>(t.received, INT32_MAX);
    return ok;
}
