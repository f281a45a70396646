// A protocol bot: a client of the server's wire format for server and game tests, built on the
// engine's own message and channel code. It talks UDP on 127.0.0.1 from a socket of its own,
// so any number of bots share one test process with an in-process server or a real program.
//
// Use (the test process must have started the engine core: cvars, network clock, channels):
//
//   dvxbot::ProtocolBot bot({.name = "alice"});
//   bot.SetIdle([] { SV_RunFrame(100); });   // runs while the bot waits (in-process server)
//   ASSERT_TRUE(bot.Connect(port)) << bot.Error();   // getchallenge, connect, client_connect
//   ASSERT_TRUE(bot.SignOn()) << bot.Error();        // new .. begin, until the first frame
//   bot.SendMove(cmd);                    // one move record: last frame, the last three commands
//   bot.SendCommand("say hi");            // one string command
//   bot.Pump(wait_ms);                    // reads waiting packets, decodes every record
//   bot.Frame().entities, bot.Frame().ps  // the latest frame as the server delta-encoded it
//   bot.Prints()                          // svc_print texts, in order
//
// Protocol 33: give `extended` (announces "dvx=1"); the server picks 33 on an extended level.
// A record the bot cannot decode ends the message and is kept in Error().
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/msg.h"
#include "common/net_chan.h"

namespace dvxbot {

// One frame as decoded.
struct BotFrame {
    int number = -1;          // server frame
    int delta = -1;           // the base the server named; -1 none
    int suppressed = 0;       // frames the server held back for rate before this one
    bool valid = false;
    int area_bytes = 0;
    byte area_bits[32]{};
    playerinfo_t ps{};
    int origin32[3]{};        // eighths
    int velocity32[3]{};
    std::vector<ent_state_t> entities;   // in increasing number
};

struct BotOptions {
    std::string name = "bot";
    bool extended = false;        // announce "dvx=1"
    int protocol_word = 32;       // the protocol number in the connect line
    int rate = 15000;
    std::string userinfo_extra;   // appended to the userinfo ("\\key\\value...")
    // The loopback address the bot sends from: bots on addresses of their own are separate
    // hosts to the server's per-host answer limits, as the players of a crowd are.
    std::string local_host = "127.0.0.1";
    double loss = 0;              // share of server packets lost before the channel sees them
    unsigned seed = 1;
    // The rest of a lossy link, on channel packets only (the handshake is left whole): shares
    // of the bot's own packets lost, of packets either way sent twice, and of packets either
    // way held back to arrive after the next one.
    double send_loss = 0;
    double duplicate = 0;
    double reorder = 0;
};

// One svc_download or svc_pushdownload record; size -1 is a refusal.
struct BotDownload {
    int type = 0;
    int size = 0;
    int percent = 0;   // classic form
    int total = 0, id = 0, chunk = 0;   // chunked form
    std::vector<byte> data;
};

struct BotSound {
    int flags, index, entity, channel;
    float volume, attenuation;
};

class ProtocolBot {
public:
    static constexpr int kPatientMs = 30000;

    explicit ProtocolBot(BotOptions options = {});
    ~ProtocolBot();
    ProtocolBot(const ProtocolBot&) = delete;
    ProtocolBot& operator=(const ProtocolBot&) = delete;

    using Idle = std::function<void()>;
    void SetIdle(Idle idle) { idle_ = std::move(idle); }
    void SetLoss(double loss) { options_.loss = loss; }

    // Handshake with the server at 127.0.0.1:port. False on a refusal (its text in Error()).
    // The waits are generous: a checked build on a loaded machine may take seconds. A question
    // left unanswered (getchallenge, connect) is asked again.
    bool Connect(int port, int timeout_ms = kPatientMs);
    // Sends "new" and follows the sign-on chain until the first valid frame.
    bool SignOn(int timeout_ms = kPatientMs);
    void SendMove(const movecmd_t& command);
    void SendCommand(const std::string& text);
    void SendUserinfo(const std::string& userinfo);
    // Sends raw client message bytes on the channel (for malformed-record tests).
    void SendRaw(const std::vector<byte>& bytes);
    // Reads every packet waiting (up to wait_ms for the first); returns frames decoded.
    int Pump(int wait_ms = 0);
    // One turn of a client's frame without waiting: reads what arrived and, when the bot has
    // been quiet a while, sends a packet that carries queued reliable data and resends. Many
    // bots serviced in turn sign on side by side.
    void Service();
    // Pumps (and idles) until done() or the time is up. With an idle, a packet answers each
    // step, so the server hears from the bot every one of its frames.
    bool WaitFor(const std::function<bool()>& done, int timeout_ms = kPatientMs);

    const BotFrame& Frame() const { return frame_; }
    int FramesDecoded() const { return frames_decoded_; }
    const std::vector<std::string>& Prints() const { return prints_; }
    const std::vector<std::string>& CenterPrints() const { return center_prints_; }
    const std::vector<std::string>& Layouts() const { return layouts_; }   // svc_layout texts, in order
    int Effects() const { return effects_; }
    const std::vector<std::string>& Stuffed() const { return stuffed_; }
    const std::vector<BotSound>& Sounds() const { return sounds_; }
    // Entity events of the decoded frames, in order: (entity number, event).
    const std::vector<std::pair<int, int>>& Events() const { return events_; }
    // Kinds of the temporary entities read, in order.
    const std::vector<int>& TempEntityKinds() const { return temp_entity_kinds_; }
    // Muzzle flashes by entity number and kind (the game's arrival and departure flashes too).
    const std::vector<std::pair<int, int>>& Flashes() const { return flashes_; }
    // The characters' muzzle flashes (svc_muzzlflash2) by entity number and kind.
    const std::vector<std::pair<int, int>>& CharacterFlashes() const { return character_flashes_; }
    const std::vector<BotDownload>& Downloads() const { return downloads_; }
    void ClearDownloads() { downloads_.clear(); }
    const std::map<int, std::string>& Configstrings() const { return configstrings_; }
    // The index a model or sound name has in the classic configstring ranges; -1 when absent.
    int ModelIndex(const std::string& name) const;
    int SoundIndex(const std::string& name) const;
    const std::unordered_map<int, ent_state_t>& Baselines() const { return baselines_; }
    // Payload sizes of the packets that arrived before the first frame (the sign-on pieces).
    const std::vector<int>& SignonPackets() const { return signon_packets_; }
    std::string Error() const { return error_; }
    // Records the bot could not decode (the first is Error()), and frames whose named base it
    // did not hold: either means the bot's view left the server's.
    int Failures() const { return failures_; }
    int BadDeltaBases() const { return bad_bases_; }
    bool Disconnected() const { return disconnected_; }
    int Protocol() const { return protocol_; }
    int SpawnCount() const { return spawn_count_; }
    int PlayerNumber() const { return player_num_; }
    const server_caps_t& Caps() const { return caps_; }
    netchan_t& Channel() { return chan_; }
    int Port() const;

private:
    static bool SendHook(int side, int length, const void* data, net_address_t to);
    bool Chance(double share);
    void Transmit(const void* data, int length);
    void Deliver(const std::vector<byte>& packet);
    void SendPacket(const void* data, int length, bool connectionless);
    bool ReceiveOne(std::vector<byte>& packet);
    void ParseMessage(szbuf_t* msg);
    bool ParseFrame(szbuf_t* msg);
    void ReadPlayerInfo(szbuf_t* msg, const BotFrame* base, BotFrame& frame);
    bool ReadPacketEntities(szbuf_t* msg, const BotFrame* base, BotFrame& frame);
    void Stuff(const std::string& text);
    void Fail(const std::string& text);

    BotOptions options_;
    int fd_ = -1;
    int pelport_ = 0;
    int server_port_ = 0;
    int challenge_ = 0;
    netchan_t chan_{};
    bool connected_ = false;
    bool disconnected_ = false;
    int protocol_ = 32;
    int spawn_count_ = 0;
    int player_num_ = -1;
    server_caps_t caps_{};
    movecmd_t history_[3]{};
    Idle idle_;
    uint32_t random_;
    std::string error_;
    int failures_ = 0;
    int bad_bases_ = 0;

    BotFrame frames_[16];
    BotFrame frame_;
    int frames_decoded_ = 0;
    std::vector<std::string> prints_, center_prints_, stuffed_, layouts_;
    std::vector<std::pair<int, int>> character_flashes_;
    int effects_ = 0;   // muzzle flashes and temporary entities read
    std::vector<BotSound> sounds_;
    std::vector<std::pair<int, int>> flashes_;
    std::vector<std::pair<int, int>> events_;
    std::vector<int> temp_entity_kinds_;
    std::vector<BotDownload> downloads_;
    std::map<int, std::string> configstrings_;
    std::unordered_map<int, ent_state_t> baselines_;
    std::vector<int> signon_packets_;
    long long last_send_ms_ = 0;
    bool sending_channel_ = false;       // the packet being sent is a channel packet
    std::vector<byte> held_out_, held_in_;   // packets held back by the link, either way
};

}  // namespace dvxbot
