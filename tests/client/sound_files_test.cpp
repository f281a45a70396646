// Sound files: the WAV reader's refusals and odd-but-valid layouts, the Ogg page check on files
// made by the distribution's Vorbis encoder, loading through the game folders (classic path,
// float path, an Ogg replacing its WAV, a bad file from a server staying silent), and what the
// SDL disk driver writes for a known start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/client/sound_fixture.h"
#include "tests/support/engine_run.h"
#include "shared/byteorder.h"
#include "tools/lib/wav_writer.h"

namespace {
using soundtest::SoundCore;
using soundtest::EncodeOgg;
using soundtest::view;
using soundtest::WriteGameFile;
using bytes_t = std::vector<uint8_t>;

// Makes a test WAV whose channels all carry the same tone. The tone is asked for 0.01 s longer
// than needed, so rounding of frames / rate can't leave it shorter than the loop reads. tone[i /
// channels] repeats each value once per channel: in stereo, samples 6 and 7 both take tone[3].
bytes_t Pcm(int rate, int channels, int bits, int frames)
{
    tool_wav_t wav;
    wav.rate = rate;
    wav.channels = channels;
    wav.bits = bits;
    std::vector<float> tone = Tool_ToneSamples(rate, static_cast<float>(frames) / rate + 0.01f, 440, 440, 0);
    for (int i = 0; i < frames * channels; i++) wav.samples.push_back(tone[i / channels]);
    return Tool_EncodeWav(wav);
}

// Little-endian bytes, as RIFF stores its sizes: 2000 (0x7D0) becomes D0 07 00 00.
bytes_t U32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// WAV_ParseHeader returns null for an accepted file and the reason for a refused one. Turning null
// into "ok" lets a table or an EXPECT_EQ compare both outcomes as text. Without an info argument
// the parsed fields are dropped.
std::string Parse(const bytes_t& b, wav_info_t* info = nullptr)
{
    wav_info_t local;
    const char* reason = WAV_ParseHeader(b.data(), static_cast<int>(b.size()), info ? info : &local);
    return reason ? reason : "ok";
}

TEST(WavReader, RefusalsNameTheFault)
{
    // The good parts that the rows below damage one at a time: one hundred 16-bit mono samples,
    // with the chunk bodies kept apart from their headers so each row can assemble its own file.
    tool_wav_t mono;
    mono.samples.assign(100, 0.1f);
    bytes_t fmt = Tool_WavFormat(mono);
    bytes_t data = Tool_WavData(mono);   // 200 bytes

    // 20 valid bits in a 24-bit container can only be stated in the extensible form of the fmt
    // chunk.
    tool_wav_t ext;
    ext.channels = 2;
    ext.bits = 24;
    ext.extensible = true;
    ext.valid_bits = 20;
    bytes_t adpcm = fmt;
    // Bytes 0 and 1 of the fmt chunk are the format tag, low byte first, so this makes it 0x0011.
    adpcm[0] = 0x11;
    bytes_t three = Tool_WavFormat(mono);
    // Byte 2 is the low byte of the channel count. The block align stays at 2, which is wrong for
    // three channels as well, so the expected message also fixes the order: the channel count is
    // judged before the block align.
    three[2] = 3;
    tool_wav_t slow = mono;
    slow.rate = 500;
    bytes_t misaligned = fmt;
    // Byte 12 is the low byte of the block align; one channel of 16 bits needs 2.
    misaligned[12] = 4;
    tool_wav_t looped = mono;
    looped.loop_start = 5000;
    // This chunk header is put together by hand so that its size can disagree with its contents:
    // it announces 2000 bytes and 200 follow.
    bytes_t big_data = {'d', 'a', 't', 'a'};
    for (uint8_t b : U32(2000)) big_data.push_back(b);
    big_data.insert(big_data.end(), data.begin(), data.end());
    // The size bytes give 0x80000000 = 2147483648, one more than a signed 32-bit int holds. A
    // reader that kept it in an int would see a negative length and could step backwards. The
    // chunk is at byte 12 because the RIFF header takes the first 12.
    bytes_t huge_chunk = {'j', 'u', 'n', 'k', 0, 0, 0, 0x80};

    struct row_t {
        const char* what;
        bytes_t file;
        std::string reason;
    };
    // Each file has one fault meant to be reported, and the whole message is compared, numbers
    // included. Changing the wording or the order of the checks in the reader therefore means
    // changing this table.
    const row_t rows[] = {
        {"no header", {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, "not a WAV file (no RIFF / WAVE header)"},
        {"data past the end", Tool_RiffWave({Tool_RiffChunk("fmt ", fmt), big_data}),
         "truncated: the data chunk says 2000 bytes, only 200 follow"},
        {"valid bits", Tool_EncodeWav(ext), "20 valid bits in 24-bit samples are not supported (write 20-bit samples)"},
        {"ADPCM", Tool_RiffWave({Tool_RiffChunk("fmt ", adpcm), Tool_RiffChunk("data", data)}),
         "unsupported codec: format tag 0x0011 (IMA ADPCM); use PCM, IEEE float or Ogg Vorbis"},
        {"three channels", Tool_RiffWave({Tool_RiffChunk("fmt ", three), Tool_RiffChunk("data", data)}),
         "3 channels: only mono and stereo are supported"},
        {"slow rate", Tool_EncodeWav(slow), "sample rate 500 Hz is outside 1000..192000"},
        {"block align", Tool_RiffWave({Tool_RiffChunk("fmt ", misaligned), Tool_RiffChunk("data", data)}),
         "inconsistent fmt chunk: block align 4, 1 channels of 16 bits need 2"},
        {"loop outside", Tool_EncodeWav(looped), "loop start 5000 (cue point) is not inside the 100 sample frames"},
        {"no data", Tool_RiffWave({Tool_RiffChunk("fmt ", fmt)}), "no data chunk"},
        {"no samples", Tool_RiffWave({Tool_RiffChunk("fmt ", fmt), Tool_RiffChunk("data", {})}), "no samples"},
        {"short fmt", Tool_RiffWave({Tool_RiffChunk("fmt ", bytes_t(fmt.begin(), fmt.begin() + 14)),
                                     Tool_RiffChunk("data", data)}),
         "the fmt chunk is 14 bytes, at least 16 are needed"},
        {"impossible length", Tool_RiffWave({huge_chunk}), "chunk 'junk' at byte 12 has an impossible length (2147483648)"},
        {"odd frames", Tool_RiffWave({Tool_RiffChunk("fmt ", fmt), Tool_RiffChunk("data", {1, 2, 3})}),
         "the data chunk (3 bytes) is not a whole number of 2-byte sample frames"},
    };
    for (const row_t& r : rows) EXPECT_EQ(Parse(r.file), r.reason) << r.what;
}

TEST(WavReader, ChunksInAnyOrderWithPadding)
{
    // The unknown chunks stand before fmt and between fmt and data, and "odd " has 3 bytes. RIFF
    // pads such a chunk to an even length without counting the pad byte in its size, so a reader
    // that forgets the pad looks for the next header one byte too early.
    tool_wav_t wav;
    wav.samples.assign(100, 0.1f);
    bytes_t file = Tool_RiffWave({Tool_RiffChunk("LIST", {'I', 'N', 'F', 'O'}), Tool_RiffChunk("fmt ", Tool_WavFormat(wav)),
                                  Tool_RiffChunk("odd ", {1, 2, 3}), Tool_RiffChunk("data", Tool_WavData(wav))});
    wav_info_t info;
    ASSERT_EQ(Parse(file, &info), "ok");
    EXPECT_EQ(info.frames, 100);
    EXPECT_EQ(info.legacy, 1);
    // data_offset points at the first sample, and the 8 bytes before it are the chunk's id and
    // size, so the byte at -8 is the 'd' of "data".
    EXPECT_EQ(file[info.data_offset - 8], 'd') << "the data offset follows the padded odd chunk";

    // Start 10 plus length 50 gives a loop end at frame 60; the 40 frames after it are cut off, as
    // they would never be heard.
    wav.loop_start = 10;
    wav.loop_length = 50;
    ASSERT_EQ(Parse(Tool_EncodeWav(wav), &info), "ok");
    EXPECT_EQ(info.loop_start, 10);
    EXPECT_EQ(info.frames, 60) << "the sound ends at the loop end";
    // 10 + 500 = 510 lies past the 100 frames, which is refused rather than shortened.
    wav.loop_length = 500;
    EXPECT_EQ(Parse(Tool_EncodeWav(wav)), "loop end 510 (cue point + LIST mark length) is past the end (100 sample frames)");
}

TEST(WavReader, EveryPrefixIsRefusedOrRead)
{
    // A file cut anywhere never reads past its end (the sanitizers watch).
    tool_wav_t wav;
    wav.samples.assign(64, 0.3f);
    wav.loop_start = 3;
    wav.loop_length = 20;
    bytes_t file = Tool_EncodeWav(wav);
    for (size_t n = 0; n < file.size(); n++) {
        // Each prefix gets a vector of its own, so that a read past byte n leaves the allocation
        // and the address sanitizer can see it. Within the full file the same read would go
        // unnoticed.
        bytes_t cut(file.begin(), file.begin() + n);
        wav_info_t info;
        const char* reason = WAV_ParseHeader(cut.data(), static_cast<int>(cut.size()), &info);
        // Some prefixes may be accepted. For those the samples must still end inside the prefix: 2
        // bytes per frame, as the file is 16-bit mono.
        if (!reason) { EXPECT_LE(static_cast<size_t>(info.data_offset) + info.frames * 2u, n); }
    }
}

// Finds where each Ogg page starts. A page is a 27-byte header whose last byte counts the
// segments, one length byte per segment, then the segments themselves: with two segments of 255
// and 10 bytes the page is 27 + 2 + 265 = 294 bytes long. Nothing is verified here, so it suits
// only well-formed files such as the encoder's.
std::vector<size_t> PageOffsets(const bytes_t& ogg)
{
    std::vector<size_t> pages;
    size_t pos = 0;
    while (pos + 27 <= ogg.size()) {
        pages.push_back(pos);
        size_t length = 27 + ogg[pos + 26];
        for (int i = 0; i < ogg[pos + 26]; i++) length += ogg[pos + 27 + i];
        pos += length;
    }
    return pages;
}

// The same mapping as Parse: a null reason from OGG_CheckPages becomes "ok".
std::string CheckPages(const bytes_t& b)
{
    const char* reason = OGG_CheckPages(b.data(), static_cast<int>(b.size()));
    return reason ? reason : "ok";
}

TEST(OggReader, DecodesTheEncodersFile)
{
    tool_wav_t wav;
    wav.rate = 22050;
    wav.samples = Tool_ToneSamples(22050, 0.5f, 440, 440, 0);
    bytes_t ogg = EncodeOgg(wav);
    // EncodeOgg only records a failed encoder run and still returns, so the test has to stop here
    // when there is nothing to decode.
    ASSERT_FALSE(ogg.empty());
    float* samples = nullptr;
    int frames = 0, channels = 0, rate = 0;
    const char* reason = OGG_DecodeAll(ogg.data(), static_cast<int>(ogg.size()), &samples, &frames, &channels, &rate);
    ASSERT_EQ(reason, nullptr) << reason;
    // Equal frame counts are what make the comparison by index below meaningful.
    EXPECT_EQ(frames, static_cast<int>(wav.samples.size()));
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(rate, 22050);
    // Vorbis is lossy, so the samples are not compared exactly. The summed squared error has to
    // stay under 5% of the tone's energy, a signal-to-error ratio of about 13 dB; a tone shifted
    // by a noticeable part of its period would fail.
    double error = 0, energy = 0;
    for (int i = 0; i < frames; i++) {
        error += (samples[i] - wav.samples[i]) * (samples[i] - wav.samples[i]);
        energy += wav.samples[i] * wav.samples[i];
    }
    EXPECT_LT(error, energy * 0.05) << "the decoded tone is the encoded one";
    // The decoder hands its buffer over to the caller, who releases it with free.
    std::free(samples);
}

TEST(OggReader, PageFaultsAreRefused)
{
    tool_wav_t wav;
    wav.rate = 44100;
    wav.channels = 2;
    // Four seconds of stereo, to make the encoder write enough pages for the faults below.
    wav.samples = Tool_ToneSamples(44100, 4.0f, 200, 4000, 0.7f);
    wav.samples.resize(wav.samples.size() * 2);
    // Spreads the mono tone into stereo pairs within the same vector. It has to run from the last
    // sample down: sample i is written to 2i and 2i + 1, which never lie below i, so the samples
    // still to be read are intact. Going upwards, i = 0 would overwrite sample 1 before it was
    // read.
    for (size_t i = wav.samples.size() / 2; i-- > 0;) wav.samples[i * 2] = wav.samples[i * 2 + 1] = wav.samples[i];
    bytes_t ogg = EncodeOgg(wav);
    std::vector<size_t> pages = PageOffsets(ogg);
    // Pages are counted from 0 and the cases below use pages[3] and pages[4], so five is the least
    // that works.
    ASSERT_GE(pages.size(), 5u);
    ASSERT_EQ(CheckPages(ogg), "ok");

    // A second complete stream behind the first. The first one's end-of-stream page closes the
    // file, so the whole second copy, ogg.size() bytes, is reported as left over.
    bytes_t joined = ogg;
    joined.insert(joined.end(), ogg.begin(), ogg.end());
    EXPECT_EQ(CheckPages(joined), std::to_string(ogg.size()) +
                                      " bytes after the end-of-stream page (chained streams are not supported)");
    bytes_t flipped = ogg;
    // One flipped bit is enough to break the page's checksum. The message gives the start of the
    // page, not the position of the changed byte.
    flipped[pages[3] + 40] ^= 0x20;
    EXPECT_EQ(CheckPages(flipped),
              "corrupt: page 3 fails its checksum (byte " + std::to_string(pages[3]) + " of the file)");
    // Cut exactly at a page boundary: pages 0 to 3 are whole and pass, and only the missing
    // end-of-stream page gives the cut away.
    bytes_t cut(ogg.begin(), ogg.begin() + static_cast<long>(pages[4]));
    EXPECT_EQ(CheckPages(cut), "truncated: no end-of-stream page (4 pages)");
    // Here 30 bytes of page 4 remain, its 27-byte header and 3 more. rfind with position 0 tests
    // only how the message begins; its remaining details are left open.
    bytes_t torn(ogg.begin(), ogg.begin() + static_cast<long>(pages[4] + 30));
    EXPECT_EQ(CheckPages(torn).rfind("truncated: page 4 is incomplete", 0), 0u) << CheckPages(torn);

    float* samples = nullptr;
    int frames, channels, rate;
    // The ?: without a middle operand is a GNU extension: it gives the reason itself, or "ok" when
    // that is null.
    std::string reason = OGG_DecodeAll(flipped.data(), static_cast<int>(flipped.size()), &samples, &frames, &channels,
                                       &rate) ?: "ok";
    EXPECT_EQ(reason, CheckPages(flipped)) << "the decoder never sees a refused file";
    bytes_t opus = ogg;
    // The first packet starts behind the 27-byte header and the segment table, whose length is
    // byte 26. The page checksum is not recomputed, so the expected message also shows that the
    // codec is recognised before the checksums are judged.
    std::memcpy(opus.data() + 27 + opus[26], "OpusHead", 8);
    EXPECT_STREQ(OGG_DecodeAll(opus.data(), static_cast<int>(opus.size()), &samples, &frames, &channels, &rate),
                 "unsupported codec: Ogg Opus (Ogg Vorbis only)");
    // Three bytes are fewer than the four of the "OggS" mark that every page starts with.
    EXPECT_STREQ(OGG_DecodeAll(ogg.data(), 3, &samples, &frames, &channels, &rate), "not an Ogg file");
}


TEST_F(SoundCore, ClassicWavKeepsEverySample)
{
    tool_wav_t wav;
    // Values from -0.25 to 0.24 in a repeating pattern of 50, so that lost or shifted samples
    // would show.
    for (int i = 0; i < 300; i++) wav.samples.push_back((i % 50 - 25) / 100.0f);
    bytes_t file = Tool_EncodeWav(wav);
    WriteGameFile("sound/test/plain.wav", file);
    sfx_t* sfx = S_RegisterSfx("test/plain.wav");
    ASSERT_NE(sfx, nullptr);
    ASSERT_NE(sfx->samples, nullptr);
    EXPECT_EQ(sfx->samples->length, 300);
    EXPECT_EQ(sfx->samples->width, 2);
    bytes_t data = Tool_WavData(wav);
    // A byte comparison: any resampling, rounding or change of volume while loading would break
    // it.
    EXPECT_EQ(std::memcmp(sfx->samples->data(), data.data(), data.size()), 0);
}

TEST_F(SoundCore, FormatsTakeTheirPath)
{
    struct row_t {
        const char* name;
        int rate, channels, bits, frames;
        int length, width, stereo;
    };
    // The expected length is frames * 22050 / rate: 4800 at 48000 Hz and 9600 at 96000 Hz both
    // give 2205, 1000 at 11025 Hz doubles to 2000, and 500 at 22050 Hz stays 500. Only the 8-bit
    // file keeps one byte per sample; the 24-bit and 32-bit ones come out as 16-bit.
    const row_t rows[] = {
        {"s48.wav", 48000, 2, 24, 4800, 2205, 2, 1},   // float path, resampled
        {"m96.wav", 96000, 1, 16, 9600, 2205, 2, 0},   // above 44100 Hz: float path
        {"m11.wav", 11025, 1, 8, 1000, 2000, 1, 0},    // classic 8-bit, stepped
        {"m32.wav", 22050, 1, 32, 500, 500, 2, 0},     // 32-bit integer
    };
    for (const row_t& r : rows) {
        // Files are written under "sound/" but registered without it, since registration adds the
        // folder itself.
        WriteGameFile(std::string("sound/f/") + r.name, Pcm(r.rate, r.channels, r.bits, r.frames));
        sfx_t* sfx = S_RegisterSfx((std::string("f/") + r.name).c_str());
        ASSERT_NE(sfx, nullptr);
        ASSERT_NE(sfx->samples, nullptr) << r.name;
        EXPECT_EQ(sfx->samples->length, r.length) << r.name;
        EXPECT_EQ(sfx->samples->width, r.width) << r.name;
        EXPECT_EQ(sfx->samples->stereo, r.stereo) << r.name;
        EXPECT_EQ(sfx->samples->rate, 22050);
    }
}

TEST_F(SoundCore, OggBesideItsWavReplacesIt)
{
    tool_wav_t wav;
    wav.rate = 11025;
    wav.samples = Tool_ToneSamples(11025, 0.5f, 300, 300, 0);
    wav.loop_start = 1000;
    WriteGameFile("sound/x/hum.wav", Tool_EncodeWav(wav));
    // No loop start is set on the sound behind the Ogg, so the loop point expected below can only
    // come from the WAV: 1000 * 22050 / 11025 = 2000. The length is the Ogg's 0.5 s * 22050 =
    // 11025 frames.
    tool_wav_t louder;
    louder.rate = 22050;
    louder.samples = Tool_ToneSamples(22050, 0.5f, 300, 300, 0);
    WriteGameFile("sound/x/hum.ogg", EncodeOgg(louder));
    sfx_t* sfx = S_RegisterSfx("x/hum.wav");
    ASSERT_NE(sfx->samples, nullptr);
    EXPECT_EQ(sfx->samples->length, 11025) << "the Ogg's frames, not the WAV's";
    EXPECT_EQ(sfx->samples->loop_start, 2000) << "the WAV's loop point at the Ogg's rate";
}

TEST_F(SoundCore, BadSoundFromAServerStaysSilent)
{
    // The file ends two bytes into the size of its fmt chunk. That is no complete chunk header, so
    // the reader reports no fmt chunk at all.
    WriteGameFile("sound/bad/broken.wav", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 9, 9});
    // A correct page mark followed by filler. Only the start of the message is compared below, not
    // which fault is found first.
    bytes_t bad_ogg = {'O', 'g', 'g', 'S'};
    bad_ogg.resize(200, 7);
    WriteGameFile("sound/bad/broken2.ogg", bad_ogg);
    dvxtest::PrintCapture capture;
    S_BeginRegistration();
    sfx_t* a = S_RegisterSfx("bad/broken.wav");
    sfx_t* b = S_RegisterSfx("bad/broken2.ogg");
    sfx_t* c = S_RegisterSfx("bad/missing.wav");
    S_EndRegistration();
    // Read after S_EndRegistration, so that it holds what both registering and finishing the
    // registration print.
    std::string text = capture.Text();
    EXPECT_NE(text.find("sound/bad/broken.wav: rejected: no fmt chunk\n"), std::string::npos) << text;
    EXPECT_NE(text.find("sound/bad/broken2.ogg: rejected: "), std::string::npos) << text;
    EXPECT_NE(text.find("WARNING: sound/bad/missing.wav could not be loaded; it stays silent\n"), std::string::npos) << text;
    // All three names still give a valid sfx_t, only without samples. Callers may keep and play
    // such a sound, and S_PlaySound has to drop it.
    for (sfx_t* sfx : {a, b, c}) {
        ASSERT_NE(sfx, nullptr);
        EXPECT_EQ(sfx->samples, nullptr);
        S_PlaySound(nullptr, 3, 0, sfx, 1, 1, 0);
    }
    // s_pending is the head of a circular list; when the list is empty its next pointer leads back
    // to itself.
    EXPECT_EQ(s_pending.next, &s_pending) << "nothing is queued";
}

TEST(SoundOutput, SilentWithoutSoundOrDevice)
{
    struct row_t {
        const char* initsound;
        bool no_device;
        const char* driver;
        const char* printed;
    };
    // Three ways to end up without sound: switched off by the cvar, no device wanted by the
    // client, and a driver SDL doesn't know. The second row expects the two banner lines directly
    // after each other, so nothing may be printed between them.
    const row_t rows[] = {
        {"0", false, "disk", "not initializing.\n"},
        {"1", true, "disk", "------- sound initialization -------\n------------------------------------\n"},
        {"1", false, "no_such_driver", "*** SDL audio init failed ***\n"},
    };
    for (const row_t& r : rows) {
        dvxtest::StartCore();
        // The cvar has to hold the row's value before S_Startup looks at it, and the same goes for
        // the hooks and the SDL variables below.
        Cvar_FindOrCreate("s_initsound", r.initsound, 0);
        view = {};
        view.no_device = r.no_device;
        soundtest::InstallHooks();
        setenv("SDL_AUDIODRIVER", r.driver, 1);
        setenv("SDL_DISKAUDIOFILE", (dvxtest::ScratchDir() + "/out.raw").c_str(), 1);
        dvxtest::PrintCapture capture;
        S_Startup();
        // Removed as soon as the start is over, so that later tests and child programs don't
        // inherit the driver.
        unsetenv("SDL_AUDIODRIVER");
        std::string text = capture.Text();
        EXPECT_FALSE(S_Started()) << r.initsound << " " << r.driver;
        EXPECT_NE(text.find(r.printed), std::string::npos) << text;
        // With sound off a registration gives null, unlike a bad file with sound on. The calls up
        // to S_Close show that callers need not ask S_Started first.
        EXPECT_EQ(S_RegisterSfx("misc/menu1.wav"), nullptr);
        S_PlayLocalSound("misc/menu1.wav");   // nothing happens, nothing breaks
        S_Update_(nullptr, nullptr, nullptr, nullptr);
        S_Close();
    }
    S_SetClientHooks({});
}

TEST(SoundOutput, DiskDriverWritesAKnownStart)
{
    std::string dir = dvxtest::ScratchDir();
    std::string capture = dir + "/out.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
    dvxtest::StartCore();
    view = {};
    view.no_device = false;
    soundtest::InstallHooks();
    S_Startup();
    unsetenv("SDL_AUDIODRIVER");
    ASSERT_TRUE(S_Started());
    Cvar_SetString("s_volume", "1");
    std::vector<int16_t> ramp;
    // Runs from 100 to 20090, inside the 16-bit range. It starts above zero so that the first
    // played frame can be told from silence, and its steps of 10 remain distinct after scaling, so
    // a repeated or missing frame is noticed.
    for (int i = 0; i < 2000; i++) ramp.push_back(static_cast<int16_t>(100 + i * 10));
    sfx_t* sfx = soundtest::MakeSound("ramp.wav", ramp);
    S_PlaySound(nullptr, S_ListenerEntity(), 0, sfx, 1.0f, 1.0f, 0.0f);
    int start_time = s_paintedtime;
    // Keeps the mixer running until the device's clock has passed the 2000 frames of the sound and
    // 4096 more, so that the silence after it is played too.
    bool heard = dvxtest::Eventually(
        [&] {
            S_Update_(nullptr, nullptr, nullptr, nullptr);
            return s_soundtime > start_time + 2000 + 4096;
        },
        30);
    S_Close();
    S_SetClientHooks({});
    // Checked only after the close: a failed ASSERT leaves the test at once and would otherwise
    // leave the device open and the hooks set.
    ASSERT_TRUE(heard);
    std::string raw = dvxtest::ReadFile(capture);
    std::vector<int16_t> frames(raw.size() / 2);
    std::memcpy(frames.data(), raw.data(), frames.size() * 2);
    // The device plays silence before the start, so the first non-zero sample marks the sound. The
    // index counts samples, two per frame; an even one is a left sample.
    size_t first = 0;
    while (first < frames.size() && frames[first] == 0) first++;
    // 2000 stereo frames are 4000 samples, and the last check needs one more behind them.
    ASSERT_LT(first + 4000, frames.size()) << "the start is in the capture";
    ASSERT_EQ(first % 2, 0u) << "left first";
    for (int i = 0; i < 2000; i++) {
        // Full volume in the mixer is 255/256, not 1: 100 becomes 25500 >> 8 = 99 and 20090
        // becomes 20011.
        int16_t expected = static_cast<int16_t>((ramp[i] * 255) >> 8);
        ASSERT_EQ(frames[first + i * 2], expected) << "frame " << i;
        ASSERT_EQ(frames[first + i * 2 + 1], expected) << "frame " << i;
    }
    EXPECT_EQ(frames[first + 4000], 0) << "silence after the sound";
}

}  // namespace

namespace {
// The windowed client on the sample game, on a private display, with SDL's disk driver: the
// pickup, weapon and door sounds it plays are in the capture.
TEST(SoundOutput, WindowedClientPlaysTheSampleSounds)
{
    const std::string sample = dvxtest::ScratchDir();
    // Works on a copy, so that the script and the capture don't end up in the built sample folder.
    std::filesystem::copy(dvxtest::BinDir() + "/../sample", sample, std::filesystem::copy_options::recursive);
    std::string gap;
    for (int i = 0; i < 90; i++) gap += "wait\n";   // about a second at cl_maxfps 90
    // The waits let the client get going before the first sound and keep the starts apart: frames
    // mixed with another sound would not match the exact search below. The double gap before quit
    // gives the last sound time to reach the capture.
    std::ofstream(sample + "/main/sounds.cfg") << gap << "play world/pickups/generic\n" << gap
                                               << "play weapons/ric1\n" << gap << "play world/doors/dr1_end\n"
                                               << gap << gap << "quit\n";
    const std::string capture = sample + "/out.raw";
    // Started through env, so the SDL variables apply to the child program only.
    auto result = dvxtest::RunProgram(
        "/usr/bin/env", sample,
        {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + capture, dvxtest::SourceDir() + "/scripts/with_display.sh",
         dvxtest::BinDir() + "/drovack_dvx", "+set", "cl_headless", "0", "+set", "gl_driver", "opengl32", "+set",
         "s_volume", "1", "+exec", "sounds.cfg"},
        "", 180);
    ASSERT_EQ(result.exit_code, 0) << result.output;
    std::string raw = dvxtest::ReadFile(capture);
    // 22050 * 4 bytes is one second of 16-bit stereo, the least that counts as a capture.
    ASSERT_GT(raw.size(), 22050u * 4) << result.output;
    std::vector<int16_t> left(raw.size() / 4);
    // A stereo frame is 4 bytes with the left sample first, so stepping by 4 picks out the left
    // side.
    for (size_t i = 0; i < left.size(); i++) std::memcpy(&left[i], raw.data() + i * 4, 2);
    // Each sound's first 200 frames are in the capture as the mixer makes them at s_volume 1.
    for (const pak_file_t& file : Tool_SampleSoundFiles()) {
        if (file.name != "sound/world/pickups/generic.wav" && file.name != "sound/weapons/ric1.wav" &&
            file.name != "sound/world/doors/dr1_end.wav")
            continue;
        const auto* bytes = reinterpret_cast<const uint8_t*>(file.data.data());
        wav_info_t info;
        ASSERT_EQ(WAV_ParseHeader(bytes, static_cast<int>(file.data.size()), &info), nullptr);
        std::vector<int16_t> expected;
        // Scaled by 255/256 as the mixer does at full volume. Reading 2 bytes per frame takes the
        // file as 16-bit mono, and an exact match also needs it to be at the output's rate.
        for (int i = 0; i < 200; i++) expected.push_back(static_cast<int16_t>((LE_ReadS16(bytes + info.data_offset + i * 2) * 255) >> 8));
        // The start time isn't known, so the 200 values are searched for anywhere, but in one
        // unbroken run.
        EXPECT_NE(std::search(left.begin(), left.end(), expected.begin(), expected.end()), left.end()) << file.name;
    }
}
}  // namespace

namespace {
// The pistol's first shot played at full volume without attenuation in the windowed client:
// the disk output's loudest sample is within 6 dB of the shot file's own peak.
TEST(SoundOutput, PistolShotReachesTheDiskOutputAtItsLoudness)
{
    const std::string sample = dvxtest::ScratchDir();
    std::filesystem::copy(dvxtest::BinDir() + "/../sample", sample, std::filesystem::copy_options::recursive);
    std::string gap;
    for (int i = 0; i < 90; i++) gap += "wait\n";   // about a second at cl_maxfps 90
    std::ofstream(sample + "/main/shot.cfg") << gap << "play weapons/pistol/pistola1\n" << gap << gap << "quit\n";
    const std::string capture = sample + "/out.raw";
    // ogg_enable 0 keeps music out of the capture; otherwise the loudest sample could belong to
    // the music and not to the shot.
    auto result = dvxtest::RunProgram(
        "/usr/bin/env", sample,
        {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + capture, dvxtest::SourceDir() + "/scripts/with_display.sh",
         dvxtest::BinDir() + "/drovack_dvx", "+set", "cl_headless", "0", "+set", "gl_driver", "opengl32", "+set",
         "s_volume", "1", "+set", "ogg_enable", "0", "+exec", "shot.cfg"},
        "", 180);
    ASSERT_EQ(result.exit_code, 0) << result.output;
    const std::string raw = dvxtest::ReadFile(capture);
    ASSERT_GT(raw.size(), 22050u * 4) << result.output;
    int out_peak = 0;
    // Looks at the left side only. The cast to int comes before abs, so that -32768 gives 32768
    // instead of overflowing 16 bits.
    for (size_t i = 0; i + 4 <= raw.size(); i += 4)
        out_peak = std::max(out_peak, std::abs(static_cast<int>(LE_ReadS16(reinterpret_cast<const uint8_t*>(raw.data()) + i))));
    int file_peak = 0;
    for (const pak_file_t& file : Tool_SampleSoundFiles()) {
        if (file.name != "sound/weapons/pistol/pistola1.wav") continue;
        const auto* bytes = reinterpret_cast<const uint8_t*>(file.data.data());
        wav_info_t info;
        ASSERT_EQ(WAV_ParseHeader(bytes, static_cast<int>(file.data.size()), &info), nullptr);
        for (int i = 0; i < info.frames; i++)
            file_peak = std::max(file_peak, std::abs(static_cast<int>(LE_ReadS16(bytes + info.data_offset + 2 * i))));
    }
    // Both peaks must be above zero, because the logarithm of their ratio is taken next.
    ASSERT_GT(file_peak, 0);
    ASSERT_GT(out_peak, 0) << result.output;
    // 6 dB either way is about a factor of two: a file peak of 20000 allows an output peak from
    // roughly 10000 to 39900.
    EXPECT_LE(std::fabs(20 * std::log10(static_cast<double>(out_peak) / file_peak)), 6.0) << out_peak << " " << file_peak;
}
}  // namespace
