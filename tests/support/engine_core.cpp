// Engine core set-up and print capture for unit tests.
#include "tests/support/engine_core.h"

#include "common/common.h"
#include "common/log.h"

namespace dvxtest {
namespace {
std::string captured;
constexpr int kTarget = 1;

void Flush(int, char* buffer) { captured += buffer; }
}  // namespace

void StartCore()
{
    Com_ShutdownCore();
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
