// The pelhost stand-in used by the console bridge tests: a memfd block and two events,
// inherited by an engine started from the test or served in the test's own process.
#include "tests/support/frontend_host.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace dvxtest {

namespace {

// Plays the front end's side of a request and answer exchange over a shared memory block. Send
// writes a request at the start of the block, signals the request event and waits for the answer
// event; the result then stands where the request type was, with any returned data from offset 4.
// The typed helpers wrap Send and accept only a result of 1. One request is in flight at a time,
// and its answer must be read before the next Send overwrites it.
constexpr int ANSWER_GUARD_MS = 30000;   // only keeps a broken bridge from hanging the test

void CloseFd(int& fd)
{
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace

// Writes the lowest byte first whatever the host's order: 258 becomes 2, 1, 0, 0. The unsigned
// cast gives negative values their two's complement bytes.
std::vector<uint8_t> Int32Bytes(std::initializer_list<int32_t> values)
{
    std::vector<uint8_t> out;
    for (int32_t v : values)
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
    return out;
}

FrontEndHost::FrontEndHost(size_t block_size, bool use_pipes) : pipes_(use_pipes)
{
    block_fd_ = memfd_create("pelhost-block", 0);   // inherited by a started engine
    // Any early return leaves ready_ false, and the destructor closes whatever was opened.
    if (block_fd_ < 0 || ftruncate(block_fd_, static_cast<off_t>(block_size)) != 0) return;
    if (use_pipes) {
        int request[2], answer[2];
        if (pipe(request) != 0) return;
        if (pipe(answer) != 0) {
            close(request[0]);
            close(request[1]);
            return;
        }
        parent_read_ = request[0];
        parent_write_ = request[1];
        child_read_ = answer[0];
        child_write_ = answer[1];
    } else {
        // An eventfd is read and written through the same descriptor, so both names hold one
        // number.
        parent_read_ = parent_write_ = eventfd(0, 0);
        child_read_ = child_write_ = eventfd(0, 0);
        if (parent_read_ < 0 || child_read_ < 0) return;
    }
    ready_ = true;
}

FrontEndHost::~FrontEndHost()
{
    // A shared eventfd must be closed once only; a second close could hit a descriptor that has
    // since been given the same number.
    if (parent_write_ != parent_read_) CloseFd(parent_write_);
    if (child_write_ != child_read_) CloseFd(child_write_);
    CloseFd(parent_read_);
    CloseFd(child_read_);
    CloseFd(block_fd_);
}

// The engine gets the opposite ends: it reads requests and writes answers.
std::vector<std::string> FrontEndHost::Args() const
{
    return {"-HFILE", std::to_string(block_fd_), "-HPARENT", std::to_string(parent_read_), "-HCHILD",
            std::to_string(child_write_)};
}

bool FrontEndHost::Send(int32_t type, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> request = Int32Bytes({type});
    request.insert(request.end(), data.begin(), data.end());
    // The request must be complete before the signal, since the engine may read it as soon as it
    // wakes.
    if (pwrite(block_fd_, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) return false;
    if (pipes_) {
        const char one = 1;
        if (write(parent_write_, &one, 1) != 1) return false;
    } else {
        // An eventfd accepts only 8-byte writes, while one byte is enough to wake a pipe's reader.
        const uint64_t one = 1;
        if (write(parent_write_, &one, sizeof(one)) != sizeof(one)) return false;
    }
    pollfd answer = {child_read_, POLLIN, 0};
    int ready;
    do ready = poll(&answer, 1, ANSWER_GUARD_MS);
    while (ready < 0 && errno == EINTR);
    if (ready != 1 || !(answer.revents & POLLIN)) return false;
    uint64_t counter;
    // Reading consumes the signal, so the next Send cannot take it for its own answer. An eventfd
    // needs the 8-byte buffer; a pipe may return fewer bytes.
    return read(child_read_, &counter, sizeof(counter)) > 0;
}

int32_t FrontEndHost::Result() const
{
    const std::vector<uint8_t> b = Block(0, 4);
    return static_cast<int32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24);
}

std::vector<uint8_t> FrontEndHost::Block(size_t offset, size_t length) const
{
    std::vector<uint8_t> out(length);
    const ssize_t n = pread(block_fd_, out.data(), length, static_cast<off_t>(offset));
    // A read past the end of the block comes back shorter, and a failed one empty.
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

bool FrontEndHost::TypeText(const std::string& text)
{
    std::vector<uint8_t> data(text.begin(), text.end());
    data.push_back(0);
    return Send(2, data) && Result() == 1;
}

bool FrontEndHost::ReadLines(int32_t first, int32_t last, std::string* text)
{
    if (!Send(3, Int32Bytes({first, last})) || Result() != 1) return false;
    const std::vector<uint8_t> b = Block(4, static_cast<size_t>(last - first + 1) * 80 + 1);
    const auto end = std::find(b.begin(), b.end(), 0);
    if (end == b.end()) return false;   // no terminator
    text->assign(b.begin(), end);
    return true;
}

bool FrontEndHost::CursorLine(int32_t* line)
{
    // On failure *line keeps its old value.
    if (!Send(4, {}) || Result() != 1) return false;
    const std::vector<uint8_t> b = Block(4, 4);
    *line = static_cast<int32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24);
    return true;
}

bool FrontEndHost::Resize(int32_t lines) { return Send(5, Int32Bytes({lines})) && Result() == 1; }

}  // namespace dvxtest
