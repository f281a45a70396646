// Connectionless packets: the texts client, server and query tools exchange before a channel
// exists, the connect line with its options, the first-line reader both receivers use, and
// the answer to a master server's secure challenge (the server's query port and the client's
// list query compute the same).
#pragma once

#include <cstddef>

// ---------------------------------------------------------------------------------------
// Commands and answers (the first word of the line)

constexpr const char* OOB_PING = "ping";
constexpr const char* OOB_ACK = "ack";
constexpr const char* OOB_STATUS = "status";
constexpr const char* OOB_INFO = "info";
constexpr const char* OOB_GETCHALLENGE = "getchallenge";
constexpr const char* OOB_CONNECT = "connect";
constexpr const char* OOB_RCON = "rcon";
constexpr const char* OOB_CLIENT_CONNECT = "client_connect";
constexpr const char* OOB_CHALLENGE = "challenge";
constexpr const char* OOB_PRINT = "print";
constexpr const char* OOB_ECHO = "echo";
constexpr const char* OOB_CMD = "cmd";
constexpr const char* OOB_HEARTBEAT = "heartbeat";
constexpr const char* OOB_SHUTDOWN = "shutdown";

// Full texts as they go on the wire.
constexpr const char* OOB_STATUS_REQUEST = "status\n";
constexpr const char* OOB_GETCHALLENGE_REQUEST = "getchallenge\n";
constexpr const char* OOB_INFO_REQUEST = "info %i";            // protocol
constexpr const char* OOB_CHALLENGE_ANSWER = "challenge %i";   // challenge
constexpr const char* OOB_PRINT_ANSWER = "print\n%s";          // console text
constexpr const char* OOB_INFO_ANSWER = "info\n%s";            // info line
constexpr const char* OOB_INFO_LINE = "%16s %8s %2i/%2i\n";    // hostname, level, players, slots
constexpr const char* OOB_INFO_WRONG_VERSION = "%s: wrong version\n";   // hostname
constexpr int OOB_INFO_CHARS = 64;                               // room of one info line

// The release number the version refusal names and the query layer reports.
constexpr double OOB_SERVER_VERSION = 1.21;

// ---------------------------------------------------------------------------------------
// The connect line

constexpr int OOB_USERINFO_CHARS = 512;   // userinfo room with its terminator
constexpr int OOB_FIRST_OPTION = 5;       // words from the sixth on are options

struct oob_connect_options_t {
    bool compress;     // " cmp=1"
    bool extended;     // " dvx=1": the client asks for protocol 33
};

// "connect %i %i %i \"%s\"%s%s%s%s modstack=1 vote=1\n"; false when it does not fit.
bool OOB_FormatConnect(char* out, std::size_t size, int protocol, int pelport, int challenge, const char* userinfo,
                       oob_connect_options_t options);

// ---------------------------------------------------------------------------------------
// Reading a received packet

constexpr int OOB_LINE_CHARS = 1400;   // a whole packet's text with its terminator

// Copies the first line of a connectionless packet (after its four 0xFF bytes, up to a
// newline, a zero or the end of the data) into out, cut to size - 1 characters. Never reads
// past length. Returns the number of characters copied.
int OOB_FirstLine(const unsigned char* packet, int length, char* out, int size);

// Splits a line into at most max_words words: blanks separate them, a word in double quotes
// keeps its blanks. Unlike the console's tokens a word may be as long as the line, so that a
// whole userinfo survives. Each word is copied into words[i] (cut to OOB_LINE_CHARS - 1);
// returns the count.
int OOB_SplitWords(const char* line, char (*words)[OOB_LINE_CHARS], int max_words);

// ---------------------------------------------------------------------------------------
// Master server's secure challenge

constexpr int OOB_SECURE_MAX = 128;                         // longest challenge answered
constexpr int OOB_SECURE_ANSWER_CHARS = (OOB_SECURE_MAX + 2) / 3 * 4 + 1;   // 173 with the zero
constexpr const char* OOB_GAME_KEY = "Dv8kQz";              // the game's six-character key

// Scrambles the challenge with the game key and writes it as Base64 without padding into
// answer (OOB_SECURE_ANSWER_CHARS). False, with answer empty, for a challenge longer than
// OOB_SECURE_MAX characters.
bool OOB_SecureAnswer(const char* challenge, const char* key, char* answer);
