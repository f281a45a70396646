// A stand-in for the pelhost front end: it owns the shared block and the two events it
// hands the engine, and sends requests the way the front end does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dvxtest {

class FrontEndHost {
public:
    // Events are eventfds, or pipes when use_pipes is set.
    explicit FrontEndHost(size_t block_size = 65536, bool use_pipes = false);
    ~FrontEndHost();
    FrontEndHost(const FrontEndHost&) = delete;
    FrontEndHost& operator=(const FrontEndHost&) = delete;

    bool Ready() const { return ready_; }
    // "-HFILE", fd, "-HPARENT", fd, "-HCHILD", fd.
    std::vector<std::string> Args() const;

    // Puts a request in the block, signals it and waits for the answer; false when no answer
    // came (a guard against hanging, not a measure of speed).
    bool Send(int32_t type, const std::vector<uint8_t>& data);
    int32_t Result() const;
    std::vector<uint8_t> Block(size_t offset, size_t length) const;

    bool TypeText(const std::string& text);
    // Lines first..last; the text up to its terminator.
    bool ReadLines(int32_t first, int32_t last, std::string* text);
    bool CursorLine(int32_t* line);
    bool Resize(int32_t lines);

private:
    bool ready_ = false;
    bool pipes_ = false;
    int block_fd_ = -1;
    int parent_read_ = -1, parent_write_ = -1;   // request event (same fd for an eventfd)
    int child_read_ = -1, child_write_ = -1;     // answer event
};

std::vector<uint8_t> Int32Bytes(std::initializer_list<int32_t> values);

}  // namespace dvxtest
