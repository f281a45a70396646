// Reply limits for answers that go to an unverified sender (ping, status, info, challenges,
// query replies): a token bucket per sending host and one for all of them, so that a flood of
// forged requests neither floods its victim nor eats the server's frame.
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

}  // namespace

sv_reply_limit_t sv_oob_replies;
sv_reply_limit_t sv_query_replies;

bool SV_AllowReply(sv_reply_limit_t* limit, net_address_t to)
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
        *slot = {};
        slot->used = true;
        slot->address = to;
    }
    slot->last_seen = now;
    // The overall bucket is only charged for replies the host's own bucket allows.
    if (!Take(slot->bucket, SV_REPLY_HOST_BURST, SV_REPLY_HOST_RATE, now)) return false;
    return Take(limit->all, SV_REPLY_ALL_BURST, SV_REPLY_ALL_RATE, now);
}

void SV_ResetReplyLimits()
{
    sv_oob_replies = {};
    sv_query_replies = {};
}
