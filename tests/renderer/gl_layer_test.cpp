// GL buffer and program layer against the driver: version parsing, uniform slots and their
// cache, stream allocation, and what the layer counts.
#include <gtest/gtest.h>

#include <string>

#include "renderer/gl/gl_layer.h"
#include "tests/renderer/gl_context.h"

// Checks the GL layer from its text parsing up to its driver objects, then a few helpers that need
// no window. The GLLayer tests run on a real context: they build programs and streams, and compare
// what the calls return with the counters in gl_layer and the totals of the buffer registry. Those
// counters run on across calls, so a test notes the value first and checks the difference. The
// remaining tests call plain functions, with a bare RefHost bound where prints or errors must be
// caught.
TEST(GLVersion, ParsesAfterTheFirstDigit)
{
    struct Case {
        const char* text;
        int major, minor;
        bool found;
    };
    // Text ahead of the first digit is skipped, the minor number is read whole ("1.20" gives 20,
    // not 2), and a missing minor counts as 0.
    const Case cases[] = {
        {"2.1.2 NVIDIA 340.108", 2, 1, true},
        {"4.5 (Compatibility Profile) Mesa 22.3.6", 4, 5, true},
        {"OpenGL ES 3.2 Mesa", 3, 2, true},
        {"1.20", 1, 20, true},
        {"3", 3, 0, true},
        {"no digits", 0, 0, false},
        {nullptr, 0, 0, false},
    };
    for (const auto& c : cases) {
        // Starting from -1 shows that a failed parse, null included, still writes 0 to both
        // numbers.
        int major = -1, minor = -1;
        EXPECT_EQ(GL_ParseVersion(c.text, &major, &minor), c.found) << (c.text ? c.text : "null");
        EXPECT_EQ(major, c.major);
        EXPECT_EQ(minor, c.minor);
    }
}

class GLLayer : public GLTest {
protected:
    void SetUp() override
    {
        // The context has to exist before GL_LayerInit, and TearDown goes the other way round so
        // the layer's objects are released while the context is still there.
        GLTest::SetUp();
        GL_LayerInit();
        ASSERT_TRUE(gl_layer.gpu_path);
    }
    void TearDown() override
    {
        GL_LayerShutdown();
        GLTest::TearDown();
    }
};

TEST_F(GLLayer, UniformSlotsAndTheirCache)
{
    // Two more distinct uniforms than a program has slots, all used so the driver keeps them.
    std::string decl, sum = "0.0";
    for (int i = 0; i < GLP_SLOTS + 2; i++) {
        decl += "uniform float u_" + std::to_string(i) + ";\n";
        sum += " + u_" + std::to_string(i);
    }
    decl += "uniform vec4 u_colour;\nuniform vec4 u_list[5];\nuniform float u_a_name_of_thirty_two_characters;\n";
    // Each uniform feeds the output colour. A GLSL compiler may drop an unused one, and its lookup
    // would then return -1 for a reason that has nothing to do with slots.
    const std::string fragment = decl + "void main () { gl_FragColor = u_colour * (" + sum +
                                 ") + u_list[4] + vec4 (u_a_name_of_thirty_two_characters); }\n";
    const char* attributes[] = {"a_position"};
    glprogram_t p;
    ASSERT_EQ(GLP_Build(&p, "uniforms", "attribute vec3 a_position;\nvoid main () { gl_Position = vec4 (a_position, 1.0); }\n",
                        fragment.c_str(), nullptr, attributes, 1),
              1)
        << host.Prints();

    EXPECT_EQ(GLP_Uniform(&p, "u_a_name_of_thirty_two_characters"), -1);   // 32 characters: never cached
    const int colour = GLP_Uniform(&p, "u_colour");
    const int list = GLP_Uniform(&p, "u_list");
    ASSERT_GE(colour, 0);
    ASSERT_GE(list, 0);
    // A repeated lookup returns the slot already held and does not take a second one.
    EXPECT_EQ(GLP_Uniform(&p, "u_colour"), colour);
    EXPECT_EQ(GLP_Uniform(&p, "u_missing"), -1);
    // Counting on from p.used fills the table exactly, however many slots the lookups above took.
    // The names asked for stay below u_ followed by GLP_SLOTS, so the last lookup is for a new
    // name that the shader does use, and -1 can only mean a full table.
    int slots = p.used;
    for (int i = 0; slots < GLP_SLOTS; i++, slots++) ASSERT_GE(GLP_Uniform(&p, ("u_" + std::to_string(i)).c_str()), 0);
    EXPECT_EQ(GLP_Uniform(&p, ("u_" + std::to_string(GLP_SLOTS + 1)).c_str()), -1);   // every slot taken

    const float v[4] = {0.25f, 0.5f, 0.75f, 1};
    const int sent = gl_layer.uniform_sets_sent;
    Prog_SetVec4(&p, colour, v);
    Prog_SetVec4(&p, colour, v);
    // The second call carries the same four values, so the cache drops it and the count rises by
    // one.
    EXPECT_EQ(gl_layer.uniform_sets_sent, sent + 1);
    float got[4] = {};
    gl2.glUseProgram(p.program);
    // Asks the driver itself, so the check covers the value that arrived and not the layer's
    // cached copy.
    auto get_uniform = reinterpret_cast<PFNGLGETUNIFORMFVPROC>(GLProc_GetProcAddress("glGetUniformfv"));
    get_uniform(p.program, p.slots[colour].location, got);
    EXPECT_EQ(got[2], 0.75f);

    float many[20] = {};   // 5 vec4: more than the cache holds, sent every time
    Prog_SetVec4Array(&p, list, many, 5);
    Prog_SetVec4Array(&p, list, many, 5);
    // One send for the colour and two for the list, as equal values are not filtered at this size.
    EXPECT_EQ(gl_layer.uniform_sets_sent, sent + 3);
    Prog_SetVec4(&p, -1, v);   // an invalid slot is ignored
    EXPECT_EQ(gl_layer.uniform_sets_sent, sent + 3);
    Prog_Delete(&p);
    EXPECT_EQ(p.program, 0u);
}

TEST_F(GLLayer, FailedProgramIsReportedAndNotBuilt)
{
    glprogram_t p;
    host.prints.clear();
    // The vertex shader is valid and the fragment shader names something undeclared, so the report
    // must point to the fragment stage and carry the program's name.
    EXPECT_EQ(GLP_Build(&p, "broken", "void main () { gl_Position = vec4 (1.0); }\n", "void main () { oops; }\n", nullptr,
                        nullptr, 0),
              0);
    EXPECT_EQ(p.program, 0u);
    EXPECT_NE(host.Prints().find("GLP broken: fragment shader log:"), std::string::npos) << host.Prints();
}

TEST_F(GLLayer, StreamAllocationAndTheRegistry)
{
    glb_stream_t stream;
    ASSERT_TRUE(GLB_CreateStream(&stream, GL_ARRAY_BUFFER, 256));
    EXPECT_EQ(GLB_Totals().count, 1);
    EXPECT_EQ(GLB_Totals().stream_bytes, 256);
    int offset = -1;
    EXPECT_EQ(GLB_Alloc(&stream, 257, 4, &offset), nullptr);   // larger than the buffer: nothing changes
    EXPECT_EQ(offset, -1);
    EXPECT_EQ(stream.write, 0);
    ASSERT_NE(GLB_Alloc(&stream, 100, 4, &offset), nullptr);
    EXPECT_EQ(offset, 0);
    // The write position is 100, which rounds up to 128 for an alignment of 64; the piece ends at
    // 138.
    ASSERT_NE(GLB_Alloc(&stream, 10, 64, &offset), nullptr);
    EXPECT_EQ(offset, 128);
    const int orphans = gl_layer.orphans;
    // From 138 the next multiple of 4 is 140, and 140 + 200 passes 256. The stream is orphaned,
    // which gives it fresh storage, and writing starts again at 0.
    ASSERT_NE(GLB_Alloc(&stream, 200, 4, &offset), nullptr);
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(gl_layer.orphans, orphans + 1);
    GLB_Delete(&stream);
    EXPECT_EQ(GLB_Totals().count, 0);
    EXPECT_EQ(GLB_Totals().stream_bytes, 0);
    EXPECT_EQ(stream.name, 0u);
}

TEST(ExtensionLog, PiecesNeverCutANameOrPassTheLimit)
{
    RefHost host;
    host.area_levels[LOG_AREA_VIDEO] = LOG_LEVEL_DEBUG;
    BindObjects(host);
    std::string list;
    // About 13,000 characters in all, so with pieces under 1100 the list needs at least twelve.
    for (int i = 0; i < 400; i++) list += (i ? " GL_EXT_some_extension_number_" : "GL_EXT_some_extension_number_") + std::to_string(i);
    host.prints.clear();
    R_LogExtensions(list.c_str());
    ASSERT_GT(host.prints.size(), 1u);
    std::string joined;
    for (const auto& p : host.prints) {
        EXPECT_LT(p.text.size(), 1100u);
        EXPECT_EQ(p.text.back(), '\n');
        std::string body = p.text.substr(0, p.text.size() - 1);
        // The first piece starts with a 15-character label and later ones with two characters of
        // lead-in. Joining the bodies with single spaces would put a space inside any name that
        // had been cut, and the comparison would fail.
        body = body.rfind("GL_EXTENSIONS: ", 0) == 0 ? body.substr(15) : body.substr(2);
        joined += (joined.empty() ? "" : " ") + body;
    }
    EXPECT_TRUE(joined == list) << "the pieces do not join back into the list";
}

TEST(Allocation, HelpersNeverReturnNull)
{
    RefHost host;
    BindObjects(host);
    // A count of zero still gives a block, which the caller owns and releases with free.
    void* one = R_Calloc(0, 16, "test");
    ASSERT_NE(one, nullptr);
    std::free(one);
    // The product does not fit in size_t, and the call raises an error where a plain allocator
    // would return null.
    EXPECT_THROW(R_Calloc(SIZE_MAX / 2, 4, "test"), RefHostError);

    void* hunk = Hunk_Begin(1 << 20);
    EXPECT_NE(Hunk_Alloc(1), nullptr);
    // One byte takes 32, the step to which sizes are rounded.
    EXPECT_EQ(Hunk_Used(), 32u);
    auto* block = static_cast<unsigned char*>(Hunk_Alloc(100000));   // past the first committed step
    // Touches the block's last byte, which faults unless memory is committed up to its very end.
    block[99999] = 1;
    EXPECT_EQ(Hunk_Used(), 32u + 100000u);   // 100000 is already a multiple of 32
    // Two megabytes from a one-megabyte reservation; this and a negative size raise an error and
    // return no pointer.
    EXPECT_THROW(Hunk_Alloc(1 << 21), RefHostError);
    EXPECT_THROW(Hunk_Alloc(-1), RefHostError);
    Hunk_Free(hunk);
}

TEST(Allocation, FloatToIntRoundsToNearestEven)
{
    // Exact halves go to the even neighbour: 0.5 gives 0, and 1.5 and 2.5 both give 2. Adding a
    // half and truncating would give 1 and 3 for the first and the last of these.
    const std::pair<float, int> cases[] = {{0.5f, 0}, {1.5f, 2}, {2.5f, 2}, {-1.5f, -2}, {3.49f, 3}, {-0.51f, -1}};
    for (const auto& [f, expect] : cases) {
        EXPECT_EQ(Com_FloatToInt(f), expect) << f;
        EXPECT_EQ(com_float_to_int_last, expect);
    }
}
