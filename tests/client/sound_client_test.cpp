// The client's side of the sound core, through the hooks the client installs: the listener's
// starts of a sound that the view weapon's animation plays itself are dropped, and sound loads
// are timed into the engine's lag trace, and a sound the server names while the level runs plays.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "client/cl_local.h"
#include "client/cl_ref.h"
#include "client/cl_netstats.h"
#include "client/client.h"
#include "client/scene/scene.h"
#include "common/msg.h"
#include "shared/sidecar.h"
#include "tests/client/sound_fixture.h"

namespace {
using soundtest::MakeSound;

rmodel_t* const kMutingGun = reinterpret_cast<rmodel_t*>(0x5100);
rmodel_t* MutingGunModel(const char*) { return kMutingGun; }
sidecar_t muting_table;
const sidecar_t* MutingTable(rmodel_t* model) { return model == kMutingGun ? &muting_table : nullptr; }

// The sound core with the client's own hooks, in a classic level whose view weapon is model 1.
class ClientSound : public soundtest::SoundCore {
protected:
    void SetUp() override
    {
        SoundCore::SetUp();
        cls = {};
        cl = {};
        MSG_ClassicServerCaps(&cl.caps);
        cl.configstrings.assign(static_cast<size_t>(cl.caps.cs_total) * MAX_CS_CHARS, 0);
        CL_SoundStartup();
        vid_ref_state = {};
        vid_ref_state.re.R_MapRegistrationModel = MutingGunModel;
        vid_ref_state.re.R_AnimTable = MutingTable;
        cl_model_draw.clear();
        std::snprintf(CL_ConfigString(cl.caps.cs_models + 1), MAX_CS_CHARS, "models/weapons/v_colt/magnum.mdx");
        cl.playernum = 2;
        cl.frame.valid = 1;
        cl.frame.playerinfo.gun_parts[1].model_index = 1;   // the first part with a model
        cl_level_prepared = true;
    }
    void TearDown() override
    {
        cl_level_prepared = false;
        vid_ref_state = {};
        cl_model_draw.clear();
        SoundCore::TearDown();
    }
    static int Pending()
    {
        int n = 0;
        for (snd_pending_t* ps = s_pending.next; ps != &s_pending; ps = ps->next) n++;
        return n;
    }
};

TEST_F(ClientSound, TheViewWeaponsMutedSoundsAreDroppedForTheListenerOnly)
{
    char mutes[2][SIDECAR_SOUND_NAME] = {"weapons/colt/fire.wav", "weapons/colt/cock.wav"};
    sidecarevent_t event = {};
    std::snprintf(event.sound, sizeof event.sound, "weapons/colt/fire.wav");
    MakeSound("weapons/colt/fire.wav", std::vector<int16_t>(100, 1000));
    MakeSound("WEAPONS/Colt/Cock.wav", std::vector<int16_t>(100, 1000));
    MakeSound("weapons/colt/other.wav", std::vector<int16_t>(100, 1000));
    struct {
        const char* name;
        int entity;       // the listener is 3
        int events;       // the declaration's events; without any, nothing is muted
        bool prepared;    // the level's models are registered
        int gun_model;    // model index of the gun part
        bool started;
    } const rows[] = {
        {"weapons/colt/fire.wav", 3, 1, true, 1, false},
        {"WEAPONS/Colt/Cock.wav", 3, 1, true, 1, false},   // names compare without case
        {"weapons/colt/other.wav", 3, 1, true, 1, true},
        {"weapons/colt/fire.wav", 4, 1, true, 1, true},     // another entity's shot
        {"weapons/colt/fire.wav", 3, 0, true, 1, true},
        {"weapons/colt/fire.wav", 3, 1, false, 1, true},
        {"weapons/colt/fire.wav", 3, 1, true, 0, true},     // no view weapon
        {"weapons/colt/fire.wav", 3, 1, true, 256, true},   // an index past the models
    };
    for (const auto& r : rows) {
        S_StopAll();
        muting_table = {};
        muting_table.num_events = r.events;
        muting_table.events = &event;
        muting_table.num_mutes = 2;
        muting_table.mutes = mutes;
        cl_level_prepared = r.prepared;
        cl.frame.playerinfo.gun_parts[1].model_index = r.gun_model;
        S_PlaySound(nullptr, r.entity, 1, S_FindName(r.name, false), 1, 1, 0);
        EXPECT_EQ(Pending(), r.started ? 1 : 0)
            << r.name << " entity " << r.entity << " events " << r.events << " gun " << r.gun_model;
    }
}

TEST_F(ClientSound, SoundLoadsAreTimedIntoTheLagTrace)
{
    tool_wav_t wav;
    wav.samples.assign(64, 0.25f);
    for (const char* path : {"sound/lag/a.wav", "sound/lag/b.wav"}) soundtest::WriteGameFile(path, Tool_EncodeWav(wav));
    CL_LagTraceStartup();
    sfx_t* before = S_FindName("lag/b.wav", true);
    S_PrepareSfx(before);   // loaded before the trace: no event
    Cvar_SetString("cl_lagtrace", "10");
    CL_LagTraceFrame(10, cl_loop_stamps_t{});
    ASSERT_TRUE(CL_LagTraceRunning());
    sfx_t* fresh = S_FindName("lag/a.wav", true);
    ASSERT_NE(S_PrepareSfx(fresh), nullptr);
    S_PrepareSfx(fresh);                           // already loaded: no second event
    S_PrepareSfx(before);
    S_PrepareSfx(S_FindName("*pain.wav", true));   // a per-player placeholder loads nothing
    S_PrepareSfx(S_FindName("lag/missing.wav", true));
    CL_LagTraceFrameEnd(0);
    CL_LagTraceDump("test");
    const std::string events = dvxtest::ReadFile(std::string(FS_GameDirName()) + "/dvlag_eng_events.csv");
    std::vector<std::string> names;
    for (size_t at = events.find('\n'); at != std::string::npos && at + 1 < events.size();) {
        const size_t end = events.find('\n', at + 1);
        const std::string line = events.substr(at + 1, end - at - 1);
        const size_t kind = line.find(",sound,");
        if (kind != std::string::npos) names.push_back(line.substr(line.rfind(',') + 1));
        at = end;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"lag/a.wav", "lag/missing.wav"})) << events;
    // The frame counted both loads (its snd_loads column).
    const std::string frames = dvxtest::ReadFile(std::string(FS_GameDirName()) + "/dvlag_eng.csv");
    const size_t row = frames.find('\n');
    ASSERT_NE(row, std::string::npos) << frames;
    std::vector<std::string> cells;
    std::string cell;
    for (size_t i = row + 1; i < frames.size() && frames[i] != '\n'; i++) {
        if (frames[i] == ',') {
            cells.push_back(cell);
            cell.clear();
        } else {
            cell += frames[i];
        }
    }
    ASSERT_GT(cells.size(), 18u) << frames;
    EXPECT_EQ(cells[18], "2") << frames;
}

// A voice line first said in the middle of a level names its recording then: the client registers
// it at once, so the start that follows plays. Before the level is prepared the name is only kept.
TEST_F(ClientSound, ASoundNamedWhileTheLevelRunsPlays)
{
    const char* name = "actors/story/guard1.wav";
    CL_RegisterLevelSounds();   // the level's table, made before the name arrives
    MakeSound(name, std::vector<int16_t>(100, 1000));
    const int index = 5;
    for (bool prepared : {false, true}) {
        S_StopAll();
        cl_level_prepared = prepared;
        std::snprintf(CL_ConfigString(cl.caps.cs_sounds + index), MAX_CS_CHARS, "%s", name);
        CL_ReadConfigString(nullptr, name, cl.caps.cs_sounds + index);
        CL_StartParsedSound(index, 1, 1, 0, 4, CHAN_VOICE, nullptr);
        EXPECT_EQ(Pending(), prepared ? 1 : 0) << (prepared ? "prepared" : "loading");
    }
}

}  // namespace

