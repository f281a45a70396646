// Limits for what an unverified sender can make the server do: answers (ping, status, info,
// challenges, query replies) and log lines about bad packets. A token bucket per sending host
// and one for all of them, so that a flood of forged packets neither floods its victim nor the
// log, nor eats the server's frame.
#include "server/sv_local.h"

namespace {

// Refills the bucket for the time passed and takes one token when there is one.
bool Take(sv_bucket_t& bucket, int burst, int per_second, int now)
{
    const int full = burst * 1000;
    if (!bucket.started) {
        bucket.started = true;
        bucket.milli_tokens = full;
        bucket.last = now;
    }
    int elapsed = now - bucket.last;
    if (elapsed < 0) elapsed = 0;
    if (elapsed > 0) {
        long long refill = static_cast<long long>(elapsed) * per_second;   // thousandths of a token
        long long tokens = bucket.milli_tokens + refill;
        bucket.milli_tokens = tokens > full ? full : static_cast<int>(tokens);
        bucket.last = now;
    }
    if (bucket.milli_tokens < 1000) return false;
    bucket.milli_tokens -= 1000;
    return true;
}

struct rates_t {
    int host_burst, host_rate, all_burst, all_rate;
};
constexpr rates_t reply_rates = {SV_REPLY_HOST_BURST, SV_REPLY_HOST_RATE, SV_REPLY_ALL_BURST, SV_REPLY_ALL_RATE};
constexpr rates_t bad_packet_rates = {SV_BADPACKET_HOST_BURST, SV_BADPACKET_HOST_RATE, SV_BADPACKET_ALL_BURST,
                                      SV_BADPACKET_ALL_RATE};

// The host's row (the oldest is taken over for a new host) after taking one token from its
// bucket and the overall one; false when either is empty.
bool Allow(sv_reply_limit_t* limit, net_address_t to, const rates_t& rates, sv_reply_limit_t::host_t** row)
{
    int now = NET_Milliseconds();
    sv_reply_limit_t::host_t* slot = nullptr;
    sv_reply_limit_t::host_t* oldest = &limit->hosts[0];
    for (auto& h : limit->hosts) {
        if (h.used && NET_SameHost(h.address, to)) {
            slot = &h;
            break;
        }
        if (!h.used || (oldest->used && h.last_seen - oldest->last_seen < 0)) oldest = &h;
    }
    if (!slot) {
        slot = oldest;
        limit->refused_forgotten += slot->refused;
        *slot = {};
        slot->used = true;
        slot->address = to;
    }
    slot->last_seen = now;
    *row = slot;
    // The overall bucket is only charged for what the host's own bucket allows.
    if (!Take(slot->bucket, rates.host_burst, rates.host_rate, now)) return false;
    return Take(limit->all, rates.all_burst, rates.all_rate, now);
}

}  // namespace

sv_reply_limit_t sv_oob_replies;
sv_reply_limit_t sv_query_replies;
sv_reply_limit_t sv_bad_packet_lines;

bool SV_AllowReply(sv_reply_limit_t* limit, net_address_t to)
{
    sv_reply_limit_t::host_t* row;
    return Allow(limit, to, reply_rates, &row);
}

void SV_ResetReplyLimits()
{
    sv_oob_replies = {};
    sv_query_replies = {};
    sv_bad_packet_lines = {};
}

bool SV_AllowBadPacketLine(net_address_t from)
{
    sv_reply_limit_t::host_t* row;
    if (Allow(&sv_bad_packet_lines, from, bad_packet_rates, &row)) return true;
    row->refused++;
    return false;
}

void SV_SummariseBadPackets()
{
    sv_reply_limit_t& l = sv_bad_packet_lines;
    int now = NET_Milliseconds();
    if (now - l.last_summary < SV_BADPACKET_SUMMARY_MS) return;
    l.last_summary = now;
    for (auto& h : l.hosts) {
        if (!h.used || !h.refused) continue;
        Com_PrintMessage("%i more bad connectionless packets from %s were not logged\n", h.refused,
                         NET_AddressToText(h.address));
        h.refused = 0;
    }
    if (l.refused_forgotten) {
        Com_PrintMessage("%i more bad connectionless packets from other senders were not logged\n",
                         l.refused_forgotten);
        l.refused_forgotten = 0;
    }
}
