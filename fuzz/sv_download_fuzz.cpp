// Feeds arbitrary command lines to the download request reader and the name check, then runs
// the download commands of a connected slot against a file held in memory (its size from the
// first two bytes), so that offsets and chunk numbers meet real bounds.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_engine.h"
#include "server/sv_local.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3 || size > 1024) return 0;
    static bool ready = false;
    if (!ready) {
        Fuzz_StartCore();
        Fuzz_QuietNetwork();
        Netchan_Init();
        SV_Startup();
        svs.client_count = 1;
        svs.clients = static_cast<sv_client_t*>(std::calloc(1, sizeof(sv_client_t)));
        ready = true;
    }
    std::string line(reinterpret_cast<const char*>(data + 2), size - 2);
    Cmd_SplitLine(line.c_str(), false);
    for (bool chunked : {false, true}) {
        sv_download_request_t request;
        SV_ParseDownloadRequest(chunked, &request);
        if (request.offset < 0 || std::strlen(request.name) >= MAX_QPATH) std::abort();
        SV_DownloadNameAllowed(request.name);
    }

    // The chunk and piece commands against an in-memory file of up to 8191 bytes.
    sv_client_t& cl = svs.clients[0];
    if (cl.download) Z_Free(cl.download);
    cl = sv_client_t{};
    cl.state = SVCL_SPAWNED;
    cl.protocol = PROTOCOL_LEGACY;
    Netchan_Open(NET_SIDE_SERVER, &cl.channel, net_address_t{}, 0);
    int file_size = (data[0] | data[1] << 8) & 0x1FFF;
    cl.download = static_cast<byte*>(Z_Malloc(file_size > 0 ? file_size : 1, 0));
    cl.download_size = file_size;
    sv_client = &cl;
    fuzz_now += 10;
    const char* word = Cmd_ArgAt(0);
    if (std::strcmp(word, "nextdl2") == 0) {
        SV_NextDl2_f();
    } else {
        sv_download_request_t request;
        SV_ParseDownloadRequest(false, &request);
        cl.download_offset = static_cast<int>(request.offset < file_size ? request.offset : file_size);
        SV_NextDl_f();
    }
    if (cl.download && (cl.download_offset < 0 || cl.download_offset > cl.download_size)) std::abort();
    cl.channel.message.cursize = 0;   // the next input starts with an empty reliable message
    return 0;
}
