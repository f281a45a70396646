// A client written apart from the engine, from the wire format alone (wire_client.py), signs on
// to the real program as a dedicated server on the box map under both protocols and checks the
// player and entity states it decodes from the frames.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/engine_run.h"
#include "tests/support/paths.h"

namespace {

int BoundPort(int fd)
{
    sockaddr_in a{};
    socklen_t size = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    return ntohs(a.sin_port);
}

bool Bind(int fd, int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    return bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

// A free UDP port whose neighbour ten below (the server's query port) is free as well.
int FreeServerPort()
{
    for (int attempt = 0; attempt < 50; attempt++) {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        int below = socket(AF_INET, SOCK_DGRAM, 0);
        int port = Bind(fd, 0) ? BoundPort(fd) : 0;
        bool ok = port > 1100 && Bind(below, port - 10);
        close(fd);
        close(below);
        if (ok) return port;
    }
    return 0;
}

TEST(WireClient, SignsOnAndDecodesFramesUnderBothProtocols)
{
    struct {
        const char* extended;
        int protocol;
    } cases[] = {{"0", 32}, {"1", 33}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.protocol);
        std::string dir = dvxtest::ScratchDir() + "/p" + std::to_string(c.protocol);
        std::filesystem::create_directories(dir);
        std::filesystem::copy(dvxtest::BinDir() + "/../sample/main", dir + "/main",
                              std::filesystem::copy_options::recursive);
        int port = FreeServerPort();
        ASSERT_GT(port, 0);
        dvxtest::EngineProcess server(dir, {"+set", "dedicated", "1", "+set", "port", std::to_string(port), "+set",
                                            "deathmatch", "1", "+set", "maxclients", "4", "+set",
                                            "dv_extlimits_game", c.extended, "+set", "sv_dvx_force", c.extended,
                                            "+map", "box"});
        auto client = dvxtest::RunProgram(
            "python3", dir,
            {dvxtest::SourceDir() + "/tests/integration/wire_client.py", std::to_string(port),
             std::to_string(c.protocol), "60"},
            "", 90);
        EXPECT_EQ(client.exit_code, 0) << client.output << "\n--- server:\n" << server.Output();
        EXPECT_NE(client.output.find("protocol " + std::to_string(c.protocol) + ": player 0,"), std::string::npos)
            << client.output;
    }
}

}  // namespace
