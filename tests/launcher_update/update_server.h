// The updater tests' HTTPS server: a self-signed certificate made by openssl for this run, and
// Python's http.server in an SSL context serving a folder on a port the system chose.
#pragma once

#include <memory>
#include <string>

#include "tests/support/engine_run.h"

namespace updatetest {

class UpdateServer {
public:
    // Serves folder/www; the certificate lies in folder as cert.pem.
    explicit UpdateServer(const std::string& folder);
    bool Started() const { return port_ != 0; }
    std::string Url(const std::string& name) const;
    std::string CertFile() const { return folder_ + "/cert.pem"; }
    void Put(const std::string& name, const std::string& bytes) const;
    // Waits until the server's request log holds text.
    bool Logged(const std::string& text) { return process_ && process_->WaitForOutput(text, 30); }

private:
    std::string folder_;
    int port_ = 0;
    std::unique_ptr<dvxtest::ProgramProcess> process_;
};

// A manifest naming a version, a package address and its digest (and its size when given).
std::string Manifest(const std::string& version, const std::string& url, const std::string& sha256,
                     long long bytes = 0);
std::string Sha256Hex(const std::string& bytes);
void WriteBytes(const std::string& path, const std::string& bytes);

}  // namespace updatetest
