// Engine core set-up and print capture for unit tests.
#include "tests/support/engine_core.h"

#include "common/common.h"
#include "common/log.h"

#include <vector>

namespace dvxtest {
namespace {
std::string captured;
// One block of each abandoned zone ring: a restart drops the ring that held the last start's
// blocks (key bindings and the like, which tests reset by hand), and through this block the
// leak check still finds them, whichever suite runs next in the process. The list outlives the
// exit's destructors, since the check runs after them.
std::vector<void*>* abandoned_rings = new std::vector<void*>;
constexpr int kTarget = 1;

void Flush(int, char* buffer) { captured += buffer; }
}  // namespace

void StartCore()
{
    Com_ShutdownCore();
    abandoned_rings->push_back(Z_Malloc(1, TAG_GENERAL));
    Z_Startup();
    Cbuf_Startup();
    Cvar_RegisterCommands();
}

PrintCapture::PrintCapture()
{
    captured.clear();
    Com_BeginRedirect(kTarget, buffer_, sizeof buffer_, Flush);
}

PrintCapture::~PrintCapture() { Com_EndRedirect(); }

std::string PrintCapture::Text()
{
    captured += buffer_;
    buffer_[0] = 0;
    return captured;
}

void PrintCapture::Clear()
{
    buffer_[0] = 0;
    captured.clear();
}

std::string RunCommands(const std::string& text)
{
    PrintCapture capture;
    Cbuf_AddText(text.c_str());
    Cbuf_ExecuteAll();
    return capture.Text();
}

std::string LastEvent(const std::string& prefix, unsigned since)
{
    char text[LOG_MAX_LINE + 1];
    log_record_copy_t r;
    for (unsigned i = Log_RecordCount(); i-- > since;)
        if (Log_GetRecord(i, &r, text) && std::string(text).rfind(prefix, 0) == 0) return text;
    return "";
}

std::string Field(const std::string& event, const std::string& key)
{
    size_t at = event.find(" " + key + "=");
    if (at == std::string::npos) return "<missing>";
    at += key.size() + 2;
    return event.substr(at, event.find(' ', at) - at);
}

}  // namespace dvxtest
