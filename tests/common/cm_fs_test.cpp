// Collision maps read through the file system: a map from a pak, a missing map, and the
// server's flushmap reload against the client's reuse.
#include "tests/common/fs_fixture.h"

#include "common/cmodel.h"
#include "common/md4.h"
#include "tools/lib/bsp_writer.h"

namespace fstest {
namespace {

// Loads collision maps by name through the file system and compares the results with the bytes in
// box_, which SetUp also packs into a pak. SetUp writes the pak before it starts the file system
// and ends on the empty map, since a map left loaded under the same name would be reused without a
// read.
class CollisionFiles : public FsTest {
protected:
    void SetUp() override
    {
        FsTest::SetUp();
        box_ = Tool_BuildBoxRoom();
        Pak("main/pak0.pak", {{"maps/box.bsp", std::string(box_.begin(), box_.end())}});
        FS_Startup();
        CMod_LoadBrushModel("", 0, nullptr);
    }
    std::vector<uint8_t> box_;
};

std::string ErrorOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (...) {
        return Com_LastError();
    }
    return "";
}

TEST_F(CollisionFiles, MapFromAPakLoadsWithItsChecksum)
{
    int32_t checksum = 0;
    cmodel_t* world = CMod_LoadBrushModel("maps/box.bsp", 0, &checksum);
    ASSERT_NE(world, nullptr);
    EXPECT_EQ(checksum, MD4_Checksum32(box_.data(), box_.size()));
    EXPECT_STREQ(CM_MapName(), "maps/box.bsp");
    vec3_t inside = {0, 0, 64}, wall = {0, 0, -8};
    EXPECT_EQ(CM_ContentsAtPoint(inside, 0), 0);
    EXPECT_EQ(CM_ContentsAtPoint(wall, 0), CONTENTS_SOLID);
}

TEST_F(CollisionFiles, MissingMapIsADropErrorAndLeavesTheEmptyMap)
{
    // A good map is loaded first, so the empty name afterwards shows that a failed load drops the
    // old map too.
    CMod_LoadBrushModel("maps/box.bsp", 0, nullptr);
    EXPECT_EQ(ErrorOf([] { CMod_LoadBrushModel("maps/none.bsp", 0, nullptr); }), "Couldn't load maps/none.bsp");
    EXPECT_STREQ(CM_MapName(), "");
    EXPECT_EQ(CM_ModelCount(), 1);
}

TEST_F(CollisionFiles, FlushmapReloadsOnTheServerOnly)
{
    CMod_LoadBrushModel("maps/box.bsp", 0, nullptr);
    unsigned serial = CM_LoadSerial();
    Cvar_SetString("flushmap", "1");
    // The second argument is 1 for the client and 0 for the server. A changed serial means that
    // the map was really loaded again.
    CMod_LoadBrushModel("maps/box.bsp", 1, nullptr);
    EXPECT_EQ(CM_LoadSerial(), serial) << "the client keeps the loaded map";
    CMod_LoadBrushModel("maps/box.bsp", 0, nullptr);
    EXPECT_NE(CM_LoadSerial(), serial) << "the server reloads it";
    Cvar_SetString("flushmap", "0");
    serial = CM_LoadSerial();
    CMod_LoadBrushModel("maps/box.bsp", 0, nullptr);
    EXPECT_EQ(CM_LoadSerial(), serial);
}

}  // namespace
}  // namespace fstest
