// The updater tests' HTTPS server and manifest helpers.
#include "tests/launcher_update/update_server.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "launcher/update/update.h"
#include "tests/support/paths.h"

namespace updatetest {

// Runs a local HTTPS server for one test and builds the manifests and files it serves. The given
// folder must exist, as only www is made inside it. If openssl or the server script fails, the
// constructor returns early with the port still zero, which Started reports, so callers check that
// before asking for addresses.
UpdateServer::UpdateServer(const std::string& folder) : folder_(folder)
{
    mkdir((folder + "/www").c_str(), 0755);
    dvxtest::run_result_t made = dvxtest::RunProgram(
        "openssl", folder,
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "key.pem",
         "-out", "cert.pem", "-days", "2", "-subj", "/CN=localhost", "-addext",
         "subjectAltName=IP:127.0.0.1,DNS:localhost"},
        "");
    if (made.exit_code != 0) return;
    std::string script = dvxtest::SourceDir() + "/tests/launcher_update/https_server.py";
    process_ = std::make_unique<dvxtest::ProgramProcess>(
        "python3", folder, std::vector<std::string>{script, folder + "/www", "cert.pem", "key.pem"});
    // Waiting for the line's end keeps sscanf from reading a port number that is only partly
    // written.
    if (!process_->WaitForOutput("\n", 30)) return;
    std::sscanf(process_->Output().c_str(), "port %d", &port_);
}

std::string UpdateServer::Url(const std::string& name) const
{
    return "https://127.0.0.1:" + std::to_string(port_) + "/" + name;
}

void UpdateServer::Put(const std::string& name, const std::string& bytes) const
{
    WriteBytes(folder_ + "/www/" + name, bytes);
}

std::string Manifest(const std::string& version, const std::string& url, const std::string& sha256, long long bytes)
{
    std::string text = "{\n  \"version\": \"" + version + "\",\n  \"released\": \"2026-12-01\",\n  \"notes\": \"Fixes\",\n"
                       "  \"package_url\": \"" + url + "\",\n  \"package_sha256\": \"" + sha256 + "\"";
    // Zero leaves the key out, for a manifest that announces no size.
    if (bytes) text += ",\n  \"package_bytes\": " + std::to_string(bytes);
    return text + "\n}\n";
}

std::string Sha256Hex(const std::string& bytes)
{
    char hex[65];
    Sha256_BufferHex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), hex);
    return hex;
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace updatetest
