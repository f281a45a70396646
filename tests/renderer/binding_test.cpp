// Renderer binding: both interfaces through the loaded library, the size negotiation, the
// refusals that leave both areas untouched, the import fallbacks and the call chain of the
// wrapped slots.
#include <gtest/gtest.h>

#include <cstring>

#include "renderer/r_entries.h"
#include "renderer/report/r_report.h"
#include "renderer/r_local.h"
#include "tests/renderer/gl_context.h"
#include "tests/renderer/ref_host.h"

namespace {

// Every entry point from R_Init on.
int NonNullEntries(const ref_export_t& table, int bytes)
{
    int count = 0;
    const auto* cells = reinterpret_cast<void* const*>(&table.R_Init);
    const int entries = (bytes - static_cast<int>(offsetof(ref_export_t, R_Init))) / static_cast<int>(sizeof(void*));
    for (int i = 0; i < entries; i++) count += cells[i] != nullptr;
    return count;
}

}  // namespace

TEST(RefLibrary, BindsThroughTheExtendedInterface)
{
    RefHost host;
    ASSERT_TRUE(host.Load());
    ASSERT_EQ(host.BindExtended(), 1);
    EXPECT_EQ(host.exports.size, REF_EXPORT_SIZE);
    EXPECT_EQ(host.exports.version, REF_EXPORT_VERSION);
    EXPECT_EQ(host.exports.reserved, 0);
    EXPECT_EQ(NonNullEntries(host.exports, REF_EXPORT_SIZE), REF_EXPORT_ENTRIES);
}

TEST(RefLibrary, BindsThroughTheClassicInterface)
{
    RefHost host;
    ASSERT_TRUE(host.Load());
    EXPECT_EQ(host.BindClassic(), REF_API_VERSION);
    EXPECT_EQ(NonNullEntries(host.exports, REF_EXPORT_MIN_SIZE), REF_CLASSIC_ENTRIES);
}

TEST(RefLibrary, ReportsItsVersion)
{
    RefHost host;
    ASSERT_TRUE(host.Load());
    auto version = reinterpret_cast<GetRefVersion_fn>(host.Symbol("GetRefVersion"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version(nullptr), 0x10201);
    const char* name = nullptr;
    EXPECT_EQ(version(&name), 0x10201);
    EXPECT_STREQ(name, "dv-refgl 1.2.1");
}

// The negotiation, seen from the renderer's own copy of the import block.
TEST(RefBinding, NegotiatesImportAndExportSizes)
{
    struct Case {
        const char* what;
        int import_size;
        int export_area;
        int expect_import_copy;
        int expect_export_size;
    };
    const Case cases[] = {
        {"least import, least area", REF_IMPORT_MIN_SIZE, REF_EXPORT_MIN_SIZE, REF_IMPORT_MIN_SIZE, REF_EXPORT_MIN_SIZE},
        {"whole import, whole area", REF_IMPORT_SIZE, REF_EXPORT_SIZE, REF_IMPORT_SIZE, REF_EXPORT_SIZE},
        {"larger import, larger area", REF_IMPORT_SIZE + 64, REF_EXPORT_SIZE + 20, REF_IMPORT_SIZE, REF_EXPORT_SIZE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RefHost host;
        ref_import_t import = host.Import();
        import.size = c.import_size;
        // The engine's area, with a sentinel behind the part the renderer may fill.
        unsigned char area[sizeof(ref_export_t) + 64];
        std::memset(area, 0xA5, sizeof area);
        int32_t size = c.export_area;
        std::memcpy(area, &size, sizeof size);
        ASSERT_EQ(GetRefAPIEx(&import, reinterpret_cast<ref_export_t*>(area)), 1);
        EXPECT_EQ(ri.size, c.expect_import_copy);
        ref_export_t got{};
        std::memcpy(&got, area, c.expect_export_size);
        EXPECT_EQ(got.size, c.expect_export_size);
        EXPECT_EQ(got.version, REF_EXPORT_VERSION);
        EXPECT_EQ(NonNullEntries(got, c.expect_export_size),
                  (c.expect_export_size - static_cast<int>(offsetof(ref_export_t, R_Init))) / static_cast<int>(sizeof(void*)));
        for (size_t i = c.expect_export_size; i < sizeof area; i++) ASSERT_EQ(area[i], 0xA5) << "byte " << i;
    }
}

TEST(RefBinding, RefusalsLeaveBothAreasUntouched)
{
    struct Case {
        const char* what;
        int version;
        int import_size;
        int export_area;
    };
    const Case cases[] = {
        {"import version 0", 0, REF_IMPORT_SIZE, REF_EXPORT_SIZE},
        {"import version 2", 2, REF_IMPORT_SIZE, REF_EXPORT_SIZE},
        {"short import", 1, REF_IMPORT_MIN_SIZE - 1, REF_EXPORT_SIZE},
        {"short export area", 1, REF_IMPORT_SIZE, REF_EXPORT_MIN_SIZE - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RefHost host;
        ASSERT_TRUE(host.Load());
        auto bind = reinterpret_cast<GetRefAPIEx_fn>(host.Symbol("GetRefAPIEx"));
        ref_import_t import = host.Import();
        import.version = c.version;
        import.size = c.import_size;
        ref_export_t exports;
        std::memset(&exports, 0x5A, sizeof exports);
        exports.size = c.export_area;
        const ref_import_t import_before = import;
        const ref_export_t exports_before = exports;
        EXPECT_EQ(bind(&import, &exports), 0);
        EXPECT_EQ(std::memcmp(&import, &import_before, sizeof import), 0);
        EXPECT_EQ(std::memcmp(&exports, &exports_before, sizeof exports), 0);
    }
    RefHost host;
    ASSERT_TRUE(host.Load());
    auto bind = reinterpret_cast<GetRefAPIEx_fn>(host.Symbol("GetRefAPIEx"));
    ref_import_t import = host.Import();
    ref_export_t exports{};
    exports.size = REF_EXPORT_SIZE;
    EXPECT_EQ(bind(nullptr, &exports), 0);
    EXPECT_EQ(bind(&import, nullptr), 0);
    EXPECT_EQ(exports.R_Init, nullptr);
}

TEST(RefBinding, LeastImportGetsTheFallbacks)
{
    RefHost host;
    ref_import_t import = host.Import();
    import.size = REF_IMPORT_MIN_SIZE;
    import.refdef_size = 64;   // below the classic view
    ref_export_t exports{};
    exports.size = REF_EXPORT_SIZE;
    ASSERT_EQ(GetRefAPIEx(&import, &exports), 1);

    EXPECT_EQ(ri.refdef_size, REFDEF_CLASSIC_SIZE);
    EXPECT_EQ(ri.VID_RefPrintChannel, nullptr);   // no fallback: area prints go to the plain print
    ASSERT_NE(ri.area_levels, nullptr);
    for (int area = 0; area < LOG_AREA_COUNT; area++) EXPECT_EQ(ri.area_levels[area], LOG_LEVEL_INFO);

    // The file-source fallback reads the length only.
    std::FILE* f = std::fopen((host.GameDir() / "present.txt").c_str(), "w");
    std::fputs("x", f);
    std::fclose(f);
    ASSERT_NE(ri.FS_FileSource, nullptr);
    EXPECT_EQ(ri.FS_FileSource("present.txt"), 0);
    EXPECT_EQ(ri.FS_FileSource("missing.txt"), -1);

    // The log fallbacks print: developer above warn, plain otherwise; events as name and text.
    host.prints.clear();
    ri.Log_Event(LOG_AREA_VIDEO, LOG_LEVEL_DEBUG, "video.test", "a=%d", 1);
    ri.VID_RefLogText(LOG_AREA_VIDEO, LOG_LEVEL_WARN, "warned %s\n", "here");
    ASSERT_EQ(host.prints.size(), 2u);
    EXPECT_EQ(host.prints[0].text, "video.test a=1\n");
    EXPECT_EQ(host.prints[0].kind, PRINT_DEVELOPER);
    EXPECT_EQ(host.prints[1].text, "warned here\n");
    EXPECT_EQ(host.prints[1].kind, PRINT_ALL);

    // Without the channel print, an area print goes to the plain print with its kind.
    host.prints.clear();
    R_PrintArea(LOG_AREA_VIDEO, PRINT_DEVELOPER, "to %s\n", "render");
    ASSERT_EQ(host.prints.size(), 1u);
    EXPECT_EQ(host.prints[0].area, LOG_AREA_RENDER);
    EXPECT_EQ(host.prints[0].kind, PRINT_DEVELOPER);
}

// The helper library compiled into the renderer warns through the host's print once bound.
TEST(RefBinding, SharedHelperWarningsReachTheHostPrint)
{
    shared_print_fn before = Shared_Print;
    RefHost host;
    ref_import_t import = host.Import();
    ref_export_t exports{};
    exports.size = REF_EXPORT_SIZE;
    ASSERT_EQ(GetRefAPIEx(&import, &exports), 1);

    host.prints.clear();
    char info[MAX_INFO_STRING] = "";
    Info_Store(info, "bad;key", "1");
    Shared_Print = before;   // the host's print dies with the host
    EXPECT_STREQ(info, "");
    ASSERT_EQ(host.prints.size(), 1u);
    EXPECT_EQ(host.prints[0].text, "Can't use keys or values with a semicolon\n");
    EXPECT_EQ(host.prints[0].kind, PRINT_ALL);
    EXPECT_FALSE(host.prints[0].log);
}

TEST(RefBinding, ClassicTableBeginsWithTheVersionAndEndsWithTheEffectHook)
{
    RefHost host;
    const ref_import_t i = host.Import();
    const ref_classic_export_t table =
        GetRefAPI(i.VID_RefError, i.Cmd_AddCommand, i.Cmd_RemoveCommand, i.Cmd_ArgCount, i.Cmd_ArgAt,
                  i.Cbuf_ExecuteText, i.VID_RefPrint, i.FS_ReadWhole, i.Z_Free, i.FS_GameDirName,
                  i.Cvar_FindOrCreate, i.Cvar_SetString, i.Cvar_SetNumber, i.VID_GetModeSize, i.VID_BuildMenu,
                  i.VID_SetWindowSize, i.Com_GetServerState);
    EXPECT_EQ(table.api_version, REF_API_VERSION);
    EXPECT_EQ(table.R_EffectHook, &R_EffectHook);
    EXPECT_TRUE(r_classic_binding);
    EXPECT_EQ(ri.size, REF_IMPORT_MIN_SIZE);
    EXPECT_EQ(ri.version, 0);
    EXPECT_EQ(ri.refdef_size, REFDEF_CLASSIC_SIZE);
    EXPECT_NE(ri.FS_FileSource, nullptr);
    EXPECT_STREQ(rep_session->host, "retail engine (GetRefAPI)");
}

// engine -> stage wrapper -> timing wrapper -> real entry
TEST(RefBinding, WrappedSlotsRecordTheStage)
{
    RefHost host;
    BindObjects(host);
    EXPECT_STREQ(rep_session->host, "extended engine (GetRefAPIEx)");
    EXPECT_NE(host.exports.R_MapRegistrationStart, &R_MapRegistrationStart);
    // No such map: the registration drops to the console once the guard has recorded it.
    EXPECT_THROW(host.exports.R_MapRegistrationStart("maps/harbor.bsp"), RefHostError);
    EXPECT_STREQ(rep_session->map, "maps/harbor.bsp");
    EXPECT_STREQ(rep_session->stage, "loading the map");
    host.exports.R_MapRegistrationStart("");
    EXPECT_STREQ(rep_session->stage, "loading models and images");
    host.exports.R_MapRegistrationEnd();
    EXPECT_STREQ(rep_session->stage, "in game");

    refdef_t view{};
    view.rdflags = VIEW_MODEL_ONLY;
    host.exports.R_RenderRefdef(&view);
    EXPECT_STREQ(rep_session->stage, "in game");         // put back after the call
    EXPECT_STREQ(Guard_PreviousStage(), "drawing a model view");

    // Slots without wrappers hold the real entry points.
    EXPECT_EQ(host.exports.R_EffectHook, &R_EffectHook);
    EXPECT_EQ(host.exports.R_SetFlashlights, &R_SetFlashlights);
}

TEST(RefBinding, CommandsRunThroughGuardStubs)
{
    RefHost host;
    BindObjects(host);
    static int runs;
    runs = 0;
    ri.Cmd_AddCommand("r_testcmd", [] { runs++; });
    ri.Cmd_AddCommand("R_TESTCMD", [] { runs += 10; });   // the same name reuses its slot
    ASSERT_TRUE(host.HasCommand("r_testcmd"));
    // Both names reach the one slot, which now holds the second handler.
    EXPECT_TRUE(host.Command("r_testcmd"));
    EXPECT_EQ(runs, 10);
    EXPECT_TRUE(host.Command("R_TESTCMD"));
    EXPECT_EQ(runs, 20);
    EXPECT_STREQ(rep_session->command, "R_TESTCMD");
    ri.Cmd_RemoveCommand("r_testcmd");
    EXPECT_FALSE(host.HasCommand("r_testcmd"));
    // No stub failed its self-test at binding time.
    EXPECT_EQ(host.Prints().find("does not reach its slot"), std::string::npos);
}
