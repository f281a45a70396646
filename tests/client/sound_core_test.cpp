// The sound core and mixer over a ring in memory: mixed values at known volumes with clamping,
// placement to the left and right, channel choice, start times, loop sounds across frames,
// raw samples at their rate, the echo's bounds and the resampler's frame counts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "tests/client/sound_fixture.h"

namespace {
using soundtest::MakeSound;
using soundtest::Play;
using soundtest::SoundCore;
using soundtest::view;

// With one value throughout, each frame of a playing sound mixes to the same result, so a test can
// check any frame without knowing its position in the sound.
std::vector<int16_t> Constant(int frames, int16_t value) { return std::vector<int16_t>(frames, value); }

// At master volume 1 a full channel volume of 255 still scales by 255/256: 1000 x 255 / 256 =
// 996.09, mixed as 996. Negative results round down and not toward zero, which is why 1000 gives
// 696 at 0.7 but -1000 gives -697.
TEST_F(SoundCore, ConstantSampleMixesToTheMasterVolume)
{
    struct row_t {
        const char* volume;
        int16_t sample;
        int16_t expected;
    };
    const row_t rows[] = {{"1", 1000, 996}, {"0.7", 1000, 696}, {"0.7", -1000, -697}, {"0", 1000, 0}};
    for (const row_t& r : rows) {
        // Stopping the sounds is not enough: frames already painted at the previous row's volume
        // would still be played, so they are drained as well.
        S_StopAll();
        soundtest::Drain();
        Cvar_SetString("s_volume", r.volume);
        sfx_t* sfx = MakeSound("const.wav", Constant(8000, r.sample));
        S_PlaySound(nullptr, S_ListenerEntity(), 0, sfx, 1.0f, 1.0f, 0.0f);
        S_Update_(nullptr, nullptr, nullptr, nullptr);
        std::vector<int16_t> out = Play(100);
        // The output is interleaved: even entries are the left side, odd ones the right. A sound
        // without an origin from the listener is equally loud on both.
        for (int i = 0; i < 100; i++) {
            ASSERT_EQ(out[i * 2], r.expected) << "s_volume " << r.volume << " frame " << i;
            ASSERT_EQ(out[i * 2 + 1], r.expected);
        }
    }
}

// First row: 0.5 x 255 is cut to 127, so 1000 x 127 + 2000 x 255 = 637000, and shifted right by 8
// that is 2488. The two 20000s add up to 39843 and are held at 32767.
TEST_F(SoundCore, TwoChannelsAddAndClamp)
{
    Cvar_SetString("s_volume", "1");
    struct row_t {
        int16_t a, b;
        float va, vb;
        int16_t expected;
    };
    // (a x (int)(va x 255) + b x (int)(vb x 255)) >> 8, clamped to 16 bits.
    const row_t rows[] = {
        {1000, 2000, 0.5f, 1.0f, 2488},
        {20000, 20000, 1.0f, 1.0f, 32767},
        {-20000, -20000, 1.0f, 1.0f, -32768},
        {30000, -30000, 1.0f, 1.0f, 0},
    };
    for (const row_t& r : rows) {
        S_StopAll();
        soundtest::Drain();
        sfx_t* a = MakeSound("a.wav", Constant(8000, r.a));
        sfx_t* b = MakeSound("b.wav", Constant(8000, r.b));
        S_PlaySound(nullptr, S_ListenerEntity(), 0, a, r.va, 1.0f, 0.0f);
        // Both starts use entity channel 0, which does not replace a running sound, so the second
        // is mixed with the first.
        S_PlaySound(nullptr, S_ListenerEntity(), 0, b, r.vb, 1.0f, 0.0f);
        S_Update_(nullptr, nullptr, nullptr, nullptr);
        std::vector<int16_t> out = Play(10);
        EXPECT_EQ(out[0], r.expected) << r.a << " + " << r.b;
        // Entry 19 is the right side of the tenth frame.
        EXPECT_EQ(out[19], r.expected);
    }
}

// 32767 x 255 x 1000 is about 8.4 billion, beyond 32 bits, where a wrapped product could change
// its sign. Even 1000 comes to about a million and has to end at the limit with its sign kept.
TEST_F(SoundCore, LoudVolumeClampsWithoutWrapping)
{
    Cvar_SetString("s_volume", "1000");   // far above 1: products must not wrap
    sfx_t* sfx = MakeSound("loud.wav", {32767, -32768, 1000, -1000});
    S_PlaySound(nullptr, S_ListenerEntity(), 0, sfx, 1.0f, 1.0f, 0.0f);
    S_Update_(nullptr, nullptr, nullptr, nullptr);
    std::vector<int16_t> out = Play(4);
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[2], -32768);
    EXPECT_EQ(out[4], 32767);
    EXPECT_EQ(out[6], -32768);
}

TEST_F(SoundCore, PlacementToTheLeftAndRight)
{
    view.active = true;
    const float right[3] = {0, -1, 0};   // looking along +x: the right is -y
    // S_Spatialize is called directly here, without an update to hand over the listener's axes, so
    // the right vector is set by hand.
    listener_right[0] = right[0];
    listener_right[1] = right[1];
    listener_right[2] = right[2];
    struct row_t {
        float origin[3];
        float mult;
        int left, right;
    };
    const float m = 200;
    // The first 80 units cost nothing: at 500 units the loss is 420 x 0.0005 = 0.21, which leaves
    // 158 of 200, and at 50 units there is none. At 5000 units the loss is 4920 x 0.001 = 4.92,
    // more than the whole volume, and the result stops at 0 instead of turning negative.
    const row_t rows[] = {
        {{50, 0, 0}, 0.0005f, static_cast<int>(m * 0.5f), static_cast<int>(m * 0.5f)},   // straight ahead, close
        {{0, -500, 0}, 0.0005f, 0, static_cast<int>(m * (1 - 420 * 0.0005f))},           // to the right
        {{0, 500, 0}, 0.0005f, static_cast<int>(m * (1 - 420 * 0.0005f)), 0},            // to the left
        {{0, 500, 0}, 0.0f, static_cast<int>(m), static_cast<int>(m)},                    // unattenuated: both
        {{5000, 0, 0}, 0.001f, 0, 0},                                                     // beyond hearing
    };
    for (const row_t& r : rows) {
        int left, rightv;
        S_Spatialize(r.origin, m, r.mult, &left, &rightv);
        EXPECT_NEAR(left, r.left, 1) << r.origin[0] << "," << r.origin[1];
        EXPECT_NEAR(rightv, r.right, 1) << r.origin[0] << "," << r.origin[1];
    }
    // Near the centre (dot -0.1) the own side gets both shares.
    float v[3] = {std::sqrt(1 - 0.01f) * 50, 0.1f * 50, 0};
    int left, rightv;
    // The point is 50 units away, so distance takes nothing. The right share is 200 x (1 - 0.1) /
    // 2 = 90 and the left share 110; the left, being the sound's own side, gets 110 + 90 = 200.
    S_Spatialize(v, m, 0.0005f, &left, &rightv);
    EXPECT_NEAR(rightv, 90, 1);
    EXPECT_NEAR(left, 110 + rightv, 1);
}

TEST_F(SoundCore, PlacedSoundIsHeardOnItsSide)
{
    view.active = true;
    listener_right[1] = -1;
    sfx_t* sfx = MakeSound("side.wav", Constant(8000, 10000));
    // The right vector is -y, so a point at y = -300 lies fully to the right and leaves nothing
    // for the left side.
    const float origin[3] = {0, -300, 0};   // on the listener's right
    S_PlaySound(origin, 7, 0, sfx, 1.0f, 1.0f, 0.0f);
    const float zero[3] = {0, 0, 0}, fwd[3] = {1, 0, 0}, right[3] = {0, -1, 0}, up[3] = {0, 0, 1};
    S_Update_(zero, fwd, right, up);
    std::vector<int16_t> out = Play(10);
    EXPECT_EQ(out[0], 0);
    // A loose bound, because both the distance and the master volume lower the 10000.
    EXPECT_GT(out[1], 5000);
}

TEST_F(SoundCore, ChannelChoice)
{
    sfx_t* sfx = MakeSound("c.wav", Constant(1000, 1));
    // Queues a start and issues it at once, without an update. The channel table can then be
    // checked before any mixing has moved or ended a channel.
    auto issue = [&](int entity, int channel) {
        snd_pending_t* ps = S_TakePendingSound();
        ps->sfx = sfx;
        ps->volume = 255;
        ps->attenuation = 1;
        ps->entnum = entity;
        ps->entchannel = channel;
        ps->begin = s_paintedtime;
        S_LinkPending(ps);
        S_IssuePending(ps);
    };
    issue(5, 2);
    snd_channel_t* first = nullptr;
    for (snd_channel_t& ch : s_channels)
        if (ch.entnum == 5) first = &ch;
    ASSERT_NE(first, nullptr);
    first->end = s_paintedtime + 100000;   // the longest left: never the first to go otherwise
    issue(5, 2);
    int on_five = 0;
    // A channel counts as playing while its sfx is set; entnum alone does not tell.
    for (snd_channel_t& ch : s_channels) on_five += ch.entnum == 5 && ch.sfx ? 1 : 0;
    EXPECT_EQ(on_five, 1) << "a start on the same entity channel replaces it";
    // Channel 0 never replaces: a second channel plays.
    issue(6, 0);
    issue(6, 0);
    int on_six = 0;
    for (snd_channel_t& ch : s_channels) on_six += ch.entnum == 6 && ch.sfx ? 1 : 0;
    EXPECT_EQ(on_six, 2);
    // Another entity never takes a channel playing the listener's own sound.
    S_StopAll();
    // Starts on channel 0 do not replace one another, so this fills the whole table with the
    // listener's sounds. Another entity then gets null, a result that users of S_PickChannel must
    // expect, while the listener may still take over one of its own.
    for (int i = 0; i < S_MAX_CHANNELS; i++) issue(S_ListenerEntity(), 0);
    EXPECT_EQ(S_PickChannel(9, 0), nullptr);
    EXPECT_NE(S_PickChannel(S_ListenerEntity(), 0), nullptr);
}

// The pending list is kept sorted by begin, and equal times stay in the order they were linked.
// s_pending itself is the head, so its next is the earliest start.
TEST_F(SoundCore, PendingStartsKeepArrivalOrder)
{
    sfx_t* a = MakeSound("first.wav", Constant(10, 1));
    sfx_t* b = MakeSound("second.wav", Constant(10, 1));
    for (sfx_t* sfx : {a, b}) {
        snd_pending_t* ps = S_TakePendingSound();
        ps->sfx = sfx;
        ps->begin = 500;
        S_LinkPending(ps);
    }
    // Linked last but due first, so it has to move ahead of both starts at 500.
    snd_pending_t* early = S_TakePendingSound();
    early->sfx = b;
    early->begin = 100;
    S_LinkPending(early);
    ASSERT_EQ(s_pending.next->begin, 100u);
    EXPECT_EQ(s_pending.next->next->sfx, a);
    EXPECT_EQ(s_pending.next->next->next->sfx, b);
}

// Tag 0 means untagged: cancelling 0 removes nothing, although one queued start carries it.
// Cancelling 7 takes out both matches, including the one between other entries, and leaves 8 and 0
// in order. The last next leads back to the head, so the ring is still closed.
TEST_F(SoundCore, TaggedStartsAreCancelled)
{
    sfx_t* sfx = MakeSound("tag.wav", Constant(10, 1));
    for (int tag : {7, 8, 7, 0}) {
        snd_pending_t* ps = S_TakePendingSound();
        ps->sfx = sfx;
        ps->begin = 1000;
        ps->event_tag = tag;
        S_LinkPending(ps);
    }
    EXPECT_EQ(S_CancelTaggedStarts(0), 0);
    EXPECT_EQ(S_CancelTaggedStarts(7), 2);
    EXPECT_EQ(S_CancelTaggedStarts(7), 0);
    EXPECT_EQ(s_pending.next->event_tag, 8);
    EXPECT_EQ(s_pending.next->next->event_tag, 0);
    EXPECT_EQ(s_pending.next->next->next, &s_pending);
}

TEST_F(SoundCore, StartTimeRule)
{
    // Far ahead of the painted time: pulled back to painted time + 0.1 s.
    view.server_time = 100000;
    uint32_t start = S_ComputeStartTime();
    // 0.1 s at 22050 Hz is 2205 frames.
    EXPECT_EQ(start, static_cast<uint32_t>(s_paintedtime + 2205));
    // The same server time again: the offset stays, minus its 10-frame drift.
    EXPECT_EQ(S_ComputeStartTime(), start);
    // Each call may change the kept offset, so the number and order of calls matter here. The call
    // before this one returned the unchanged start and applied the drift afterwards, which is why
    // the 10 frames first show now.
    EXPECT_EQ(S_ComputeStartTime(), start - 10);
    // Behind the painted time: the painted time.
    view.server_time = 0;
    // A start is not placed in the past, since those frames are already mixed.
    EXPECT_EQ(S_ComputeStartTime(), static_cast<uint32_t>(s_paintedtime));
}

TEST_F(SoundCore, DelayedStartBeginsOnItsFrame)
{
    Cvar_SetString("s_volume", "1");
    sfx_t* sfx = MakeSound("late.wav", Constant(1000, 1000));
    // The start is filled in by hand so that begin can be set to an exact frame.
    snd_pending_t* ps = S_TakePendingSound();
    ps->sfx = sfx;
    ps->volume = 255;
    ps->attenuation = 1;
    ps->entnum = S_ListenerEntity();
    ps->begin = s_paintedtime + 100;
    S_LinkPending(ps);
    S_Update_(nullptr, nullptr, nullptr, nullptr);
    std::vector<int16_t> out = Play(102);
    // Play begins at the frame where painting stood before the update, so entry 100 x 2 is the
    // left side of the begin frame. The start falls inside the painted span, and the mixer must
    // leave the 100 frames before it silent.
    EXPECT_EQ(out[99 * 2], 0);
    EXPECT_EQ(out[100 * 2], 996);
    EXPECT_EQ(out[101 * 2], 996);
}

TEST_F(SoundCore, PitchedStartPlaysAShorterCopy)
{
    sfx_t* sfx = MakeSound("pitch.wav", Constant(1000, 500));
    // A negative last argument is a pitch and not a delay: -1.25 queues the sound for the current
    // painted time at pitch 1.25.
    S_PlaySound(nullptr, S_ListenerEntity(), 0, sfx, 1.0f, 1.0f, -1.25f);
    ASSERT_NE(s_pending.next, &s_pending);
    EXPECT_EQ(s_pending.next->begin, static_cast<uint32_t>(s_paintedtime));
    sfx_t* copy = s_pending.next->sfx;
    ASSERT_NE(copy, sfx);
    EXPECT_FLOAT_EQ(copy->pitch, 1.25f);
    // 1000 frames / 1.25 = 800. The pitched sound is an entry of its own, so the original keeps
    // its length.
    EXPECT_EQ(copy->samples->length, 800);
    S_Update_(nullptr, nullptr, nullptr, nullptr);   // plays it; the copy is freed when its channel ends
    S_StopAll();
}

TEST_F(SoundCore, LoopSoundContinuesAcrossFramesAndStopsWithItsEntity)
{
    Cvar_SetString("s_volume", "1");
    view.active = true;
    sfx_t* hum = MakeSound("hum.wav", Constant(1000, 1000));
    view.sounds = {nullptr, hum};
    // The second field is an index into view.sounds, where entry 0 is empty.
    view.loops = {{12, 1, {0, 0, 0}}};   // at the listener: half on each side
    S_Update_(nullptr, nullptr, nullptr, nullptr);
    std::vector<int16_t> out = Play(3000);
    // Half of 255 is cut to 127, and 1000 x 127 / 256 gives 496. The sound has 1000 frames, so
    // 3000 frames pass its end and show that it wraps without a gap.
    for (int i = 0; i < 3000; i += 250) ASSERT_EQ(out[i * 2], 496) << "frame " << i;
    // The next frame the loop joins where its sound has got to and keeps playing.
    S_Update_(nullptr, nullptr, nullptr, nullptr);
    out = Play(3000);
    for (int i = 0; i < 3000; i += 250) ASSERT_EQ(out[i * 2], 496) << "second frame, frame " << i;
    // The entity goes: the next update paints silence after what was already painted.
    view.loops.clear();
    S_Update_(nullptr, nullptr, nullptr, nullptr);
    // Frames mixed while the hum was still there remain in the ring. They are played first, so
    // that the silence checked below comes from the update after them.
    int painted_ahead = s_paintedtime - s_soundtime;
    Play(painted_ahead);
    S_Update_(nullptr, nullptr, nullptr, nullptr);
    out = Play(100);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[198], 0);
    for (const snd_channel_t& ch : s_channels) EXPECT_EQ(ch.sfx, nullptr);
}

TEST_F(SoundCore, LoopSoundJoinsAtItsPosition)
{
    // The position follows from the painted time alone: 12345 modulo the length of 1000 is 345,
    // which leaves 655 frames up to the end at 13000. A loop that is picked up again therefore
    // continues in step.
    view.active = true;
    sfx_t* hum = MakeSound("hum.wav", Constant(1000, 1000));
    view.sounds = {nullptr, hum};
    view.loops = {{12, 1, {0, 0, 0}}, {13, 1, {0, 0, 0}}, {14, 1, {0, 0, 0}}};
    // With nothing painted, pos and end stay as the join set them and can be compared exactly.
    s_paintedtime = 12345;   // ahead of the device: this update paints nothing
    S_Update_(nullptr, nullptr, nullptr, nullptr);
    int playing = 0;
    for (const snd_channel_t& ch : s_channels) {
        if (!ch.sfx) continue;
        playing++;
        EXPECT_EQ(ch.leftvol, 255) << "three placements of 127 add, clamped to 255";
        EXPECT_EQ(ch.pos, 345);
        EXPECT_EQ(ch.end, 12345 + 1000 - 345);
    }
    EXPECT_EQ(playing, 1) << "entities with the same sound share one channel";
}

TEST_F(SoundCore, RawSamplesPlayAtTheirRate)
{
    Cvar_SetString("s_volume", "1");
    // 11025 Hz stereo 8-bit at 22050 Hz output: every source frame twice.
    std::vector<uint8_t> raw;
    for (int i = 0; i < 100; i++) {
        // Raw 8-bit samples are signed; the cast to uint8_t just stores their bits in the byte
        // buffer.
        raw.push_back(static_cast<uint8_t>(static_cast<int8_t>(i - 50)));
        raw.push_back(static_cast<uint8_t>(static_cast<int8_t>(50 - i)));
    }
    // The arguments are the frame count, rate, bytes per sample and channel count. 100 frames at
    // half the output rate become 200.
    S_FeedRawSamples(100, 11025, 1, 2, raw.data());
    EXPECT_EQ(s_rawend, s_paintedtime + 200);
    S_Update_(nullptr, nullptr, nullptr, nullptr);
    std::vector<int16_t> out = Play(202);
    for (int i = 0; i < 200; i++) {
        // An 8-bit value is widened by 256, so the first frame is -50 x 256 = -12800 on the left.
        // At master volume 1 raw samples come out exactly, without the 255/256 of a sound channel.
        ASSERT_EQ(out[i * 2], (i / 2 - 50) * 256) << "frame " << i;
        ASSERT_EQ(out[i * 2 + 1], (50 - i / 2) * 256);
    }
    EXPECT_EQ(out[200 * 2], 0) << "silence after the raw end";
    // 16-bit mono at the output rate: one frame each, on both sides.
    std::vector<int16_t> mono = {1000, -1000, 2000};
    // Painting has passed the old raw end by now, so the new samples are placed from the painted
    // time and not behind it.
    S_FeedRawSamples(3, 22050, 2, 1, reinterpret_cast<const uint8_t*>(mono.data()));
    EXPECT_EQ(s_rawend, s_paintedtime + 3);
    // Widths and channel counts the ring cannot take are ignored.
    S_FeedRawSamples(3, 22050, 3, 1, reinterpret_cast<const uint8_t*>(mono.data()));
    // A rate of 0 gives no ratio to the output rate. s_rawend has to stay where it was, or silence
    // would be queued as sound.
    S_FeedRawSamples(3, 0, 2, 1, reinterpret_cast<const uint8_t*>(mono.data()));
    EXPECT_EQ(s_rawend, s_paintedtime + 3);
}

// The first update has already put audible frames into the ring. The update under the loading
// screen must clear them as well as mix nothing, or the device would go on playing them.
TEST_F(SoundCore, LoadingScreenSilencesTheOutput)
{
    sfx_t* sfx = MakeSound("s.wav", Constant(8000, 1000));
    S_PlaySound(nullptr, S_ListenerEntity(), 0, sfx, 1.0f, 1.0f, 0.0f);
    S_Update_(nullptr, nullptr, nullptr, nullptr);
    view.loading = true;
    int painted = s_paintedtime;
    S_Update_(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(s_paintedtime, painted) << "nothing is mixed";
    std::vector<int16_t> out = Play(100);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[199], 0);
}

TEST_F(SoundCore, InactiveWindowStopsTheOutputOnlyWithoutFocusSound)
{
    sfx_t* sfx = MakeSound("bg.wav", Constant(20000, 1000));
    S_PlaySound(nullptr, S_ListenerEntity(), 0, sfx, 1.0f, 1.0f, 0.0f);
    S_Update_(nullptr, nullptr, nullptr, nullptr);
    // The sound is 20000 frames long and few of them are played here, so it is still running at
    // each check below.
    S_WindowActive(false);   // s_focus 1: keeps playing
    EXPECT_NE(Play(10)[0], 0);
    Cvar_SetString("s_focus", "0");
    // The call is repeated after the cvar change, so the window state is handled with s_focus at
    // 0.
    S_WindowActive(false);
    int position = SndOut_DevicePosition();
    Play(100);
    EXPECT_EQ(SndOut_DevicePosition(), position) << "the device stands";
    S_WindowActive(true);
    EXPECT_NE(Play(10)[0], 0) << "and goes on where it stood";
    EXPECT_NE(SndOut_DevicePosition(), position);
}

// The tail is the echo count times the delay, 4 x 1500 = 6000 at first. S_EchoTail reads the
// settings at each call, so the same channel gives new results without another update.
TEST_F(SoundCore, EchoKeepsTheChannelForItsBoundedTail)
{
    Cvar_SetString("s_reverb", "2");
    Cvar_SetString("s_reverb_test", "1");
    sfx_t* sfx = MakeSound("own.wav", Constant(22050, 1000));
    S_PlaySound(nullptr, S_ListenerEntity(), 0, sfx, 1.0f, 1.0f, 0.0f);
    S_Update_(nullptr, nullptr, nullptr, nullptr);
    const snd_channel_t* ch = nullptr;
    for (const snd_channel_t& c : s_channels)
        if (c.sfx) ch = &c;
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(S_EchoTail(ch), 4 * 1500);
    // Out-of-range echo settings are bounded, never a huge or negative tail.
    Cvar_SetString("s_reverb_count", "1e9");
    Cvar_SetString("s_reverb_delay", "1e9");
    // The count is held at 16 and the delay at 44100, so two settings of 1e9 give 705600 and the
    // product cannot overflow.
    EXPECT_EQ(S_EchoTail(ch), 16 * 44100);
    Cvar_SetString("s_reverb_count", "-5");
    // The delay is still 1e9 here; the negative count alone brings the tail to 0.
    EXPECT_EQ(S_EchoTail(ch), 0);
}

TEST_F(SoundCore, ResamplerFrameCounts)
{
    struct row_t {
        int frames, in, out, expected;
    };
    // The count is frames x out / in, so 1000 at 11025 Hz become 2000 at 22050 Hz. One frame at
    // 48000 Hz would be 0.23 of a frame at 11025 Hz, but a sound that has input keeps at least
    // one.
    const row_t rows[] = {{44100, 44100, 22050, 22050}, {1000, 11025, 22050, 2000}, {500, 22050, 22050, 500},
                          {1, 48000, 11025, 1}};
    for (const row_t& r : rows) {
        std::vector<float> in(r.frames, 0.5f);
        float* out = nullptr;
        int n = RS_Resample(in.data(), r.frames, 1, r.in, r.out, &out);
        EXPECT_EQ(n, r.expected) << r.frames << " at " << r.in << " -> " << r.out;
        // The middle lies away from both ends of the sound. The single-frame row has no such
        // middle and is left out.
        if (n > 4) { EXPECT_NEAR(out[n / 2], 0.5f, 0.01f) << "a steady level stays"; }
        // RS_Resample hands over a buffer that the caller releases with free.
        std::free(out);
    }
    float* out = nullptr;
    EXPECT_EQ(RS_Resample(nullptr, 10, 1, 0, 22050, &out), 0) << "a rate of 0 is refused";
}

TEST_F(SoundCore, PlayerSoundsFollowTheModel)
{
    // Starts from a copy of the installed hooks, so everything but player_skin stays as the
    // fixture set it.
    snd_client_hooks_t hooks = snd_hooks;
    hooks.player_skin = [](int entity) { return entity == 3 ? "Mia\\female_punk/skin" : "Bob\\thug/skin"; };
    S_SetClientHooks(hooks);
    std::filesystem::create_directories("main/sound/actors/player/thug");
    // The content is no real WAV. The choice between the model's own sound and the general one
    // needs the file to exist, not to load.
    std::ofstream("main/sound/actors/player/thug/pain.wav") << "x";   // the model's own file
    sfx_t* placeholder = S_TryFindName("*pain.wav");
    struct row_t {
        int entity;
        const char* name;
    };
    // Entity 3's model, female_punk, has no file of its own and falls back to the female set.
    // Entity 4's model, thug, has one and uses it.
    const row_t rows[] = {{3, "actors/player/female/pain.wav"}, {4, "actors/player/thug/pain.wav"}};
    for (const row_t& r : rows) {
        S_PlaySound(nullptr, r.entity, 0, placeholder, 1, 1, 0);
        // With false, S_FindName looks a name up without adding it, so a result proves that
        // S_PlaySound resolved the placeholder to this name.
        EXPECT_NE(S_FindName(r.name, false), nullptr) << r.name;
    }
    Cvar_SetString("s_models", "0");
    // Entity 4 was already resolved to thug's file. Without clearing the cache, that choice could
    // outlive the change of s_models, which now sends it to the male set despite its own file.
    S_ClearPlayerSoundCache();
    S_PlaySound(nullptr, 4, 0, placeholder, 1, 1, 0);
    EXPECT_NE(S_FindName("actors/player/male/pain.wav", false), nullptr);
}

TEST_F(SoundCore, ConsoleCommands)
{
    std::vector<int16_t> tone(100, 5);
    MakeSound("misc/beep.wav", tone, false, 10);
    std::string info = dvxtest::RunCommands("soundinfo\n");
    EXPECT_NE(info.find("22050 speed\n"), std::string::npos) << info;
    EXPECT_NE(info.find("    1 stereo\n"), std::string::npos) << info;
    std::string list = dvxtest::RunCommands("soundlist\n");
    // 100 samples of 16 bits are 200 bytes, and the total matches because no other sound is
    // loaded.
    EXPECT_NE(list.find("L(16b)    200 : misc/beep.wav\n"), std::string::npos) << list;
    EXPECT_NE(list.find("Total resident: 200\n"), std::string::npos) << list;
    dvxtest::RunCommands("play misc/beep\n");
    ASSERT_NE(s_pending.next, &s_pending) << "play queues the sound for the listener";
    EXPECT_EQ(s_pending.next->entnum, S_ListenerEntity());
    dvxtest::RunCommands("stopsound\n");
    // stopsound empties the queue too; otherwise the sound queued by play would still start at the
    // next update.
    EXPECT_EQ(s_pending.next, &s_pending);
    std::string longname = dvxtest::RunCommands("play " + std::string(80, 'a') + "\n");
    EXPECT_NE(longname.find("Sound name too long"), std::string::npos) << "typed text never ends the program";
}

// S_TryFindName adds a name it does not know, so S_MAX_SFX different names fill the table. A full
// table stops new entries but not lookups of old ones, and callers must be ready for null.
TEST_F(SoundCore, TableFullGivesNullToTheCarefulLookup)
{
    char name[32];
    for (int i = 0; i < S_MAX_SFX; i++) {
        std::snprintf(name, sizeof name, "n%i.wav", i);
        if (!S_TryFindName(name)) FAIL() << "entry " << i;
    }
    EXPECT_EQ(S_TryFindName("one_more.wav"), nullptr);
    EXPECT_NE(S_TryFindName("n5.wav"), nullptr) << "a known name is still found";
    EXPECT_EQ(S_RegisterSfx("one_more.wav"), nullptr) << "a server's name: a warning, never a fatal error";
}

}  // namespace
