// The server list: pings to the local network and the address book, the saved list file
// (servers.txt) with its checks and safe rewriting, the master query on its own thread, and
// the readers of the master's reply, the servers' status replies and "info" answers. Only the
// client's files include this.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/net.h"

constexpr int SL_PING_MAX = 276;
constexpr int SL_LIST_MAX = 256;
constexpr int SL_ADDRESS_CHARS = 64;
constexpr int SL_FILE_MAX = 1048576;   // bytes of a list file
constexpr int SL_MASTER_REPLY = 65536;
constexpr int SL_DEFAULT_GAME_PORT = 31510;
constexpr int SL_DEFAULT_MASTER_PORT = 28900;

enum serverping_kind_t : int { SERVERPING_INFO = 0, SERVERPING_STATUS = 1 };
enum masterquery_state_t : int {
    MASTERQUERY_IDLE = 0,
    MASTERQUERY_RUNNING = 1,
    MASTERQUERY_READY = 2,
    MASTERQUERY_FAILED = 3,
};

struct serverlist_entry_t {
    net_address_t address;
    int sent;
    int kind;
    int ping;
    char hostname[48];
    char map[24];
    char gametype[24];
    int players;
    int maxplayers;
    int hostport;
    int valid;
    int final;
};

struct serverlist_address_t {
    char text[SL_ADDRESS_CHARS];
    int number;
};

// A server found by a ping or a status query, as the join list shows it.
struct serverlist_found_t {
    std::string line;      // "name map players/max"
    int ping;
    net_address_t address;
    std::string gametype;
};

const char* CL_CheckHostPort(const char* text);
// Reads a list file's text; warn (may be empty) receives each line number and warning.
// Returns the number of accepted lines; the first SL_LIST_MAX go to stored.
int CL_ParseServerListText(const char* text, int length, std::vector<serverlist_address_t>* stored,
                           const std::function<void(int, const char*)>& warn);
int CL_ParseMasterReply(const char* reply, int length, std::vector<serverlist_address_t>* stored, int* accepted,
                        int* complete);
int CL_ParseStatusReply(serverlist_entry_t* entry, const char* text, int length);
int CL_SplitServerInfo(const char* text, char* name, int name_size, char* map, int map_size, int* players,
                       int* maximum);
int CL_SanitizeText(char* out, const char* text, int width);
int CL_MasterChallengeAnswer(const char* challenge, char* answer);
int CL_ServerListPath(char* out, int size);
int CL_SaveServerList(const char* path, const char* text, int length);

void CL_QueryServers(int quiet);
void CL_PollMasterQuery();
int CL_HandleStatusReply(net_address_t from);
void CL_AddInfoServer(net_address_t from, const char* text);   // an "info" answer
void CL_ServerListStartup();
const std::vector<serverlist_found_t>& CL_FoundServers();
