// The update manifest's keys, the JSON reading rules and the manifest address.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "launcher/update/update.h"
#include "tests/launcher_update/update_server.h"

namespace {

// Feeds hand-written manifest and JSON texts to the launcher's parser and compares the fields, the
// result and the exact error text it gives back. The two JSON readers are also tested alone: one
// finds where a key's value begins, the other decodes a string from such a place. No server is
// needed, as every text is in memory. The valid digest here is shared by the manifest tests, and
// the refusal rows spoil it in one way each.
const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(Manifest, ReadsEveryKeyAndLowersTheDigest)
{
    std::string upper = kDigest;
    for (char& c : upper) c = (char)std::toupper((unsigned char)c);
    // Each odd part tests a tolerance of the parser: a space before a colon, a scheme and a digest
    // in capitals, an unknown key, and a number with a letter after it, which is read up to that
    // letter, so 4096x gives 4096.
    std::string text = "{\"version\" : \"v0.5.0\", \"notes\": \"Line\\none\\r \\\"quoted\\\"\", \"released\": \"2026-12-01\","
                       " \"package_url\":\"HTTPS://example.test/p.zip\", \"package_sha256\": \"" + upper +
                       "\", \"package_bytes\": 4096x, \"other\": 1}";
    update_manifest_t m;
    char error[256] = {};
    ASSERT_TRUE(Update_ParseManifest(text.c_str(), &m, error, sizeof error)) << error;
    EXPECT_STREQ(m.version, "v0.5.0");
    // A newline escape turns into a space, a carriage return escape vanishes and escaped quotes
    // lose their backslash.
    EXPECT_STREQ(m.notes, "Line one \"quoted\"");
    EXPECT_STREQ(m.released, "2026-12-01");
    EXPECT_STREQ(m.package_url, "HTTPS://example.test/p.zip");
    EXPECT_EQ(m.package_sha256, kDigest);
    EXPECT_EQ(m.package_bytes, 4096);
}

TEST(Manifest, RefusesWithItsText)
{
    const std::string url = "https://example.test/p.zip";
    struct row_t {
        std::string text;
        const char* error;
    };
    // The first three digests have 65, 63 and 64 characters. The third passes the length rule and
    // fails on its g, hence the other message. An empty object lacks every key, and the version is
    // the one reported.
    const row_t rows[] = {
        {updatetest::Manifest("0.5.0", url, kDigest + "0"), "Manifest missing valid 64-char 'package_sha256'."},
        {updatetest::Manifest("0.5.0", url, kDigest.substr(1)), "Manifest missing valid 64-char 'package_sha256'."},
        {updatetest::Manifest("0.5.0", url, "g" + kDigest.substr(1)), "Manifest 'package_sha256' contains non-hex characters."},
        {updatetest::Manifest("0.5.0", "ftp://example.test/p.zip", kDigest), "Manifest missing valid 'package_url'."},
        {updatetest::Manifest("five", url, kDigest), "Manifest missing valid 'version'."},
        {"{\"version\": 5}", "Manifest missing valid 'version'."},
        {"{\"version\": \"0.5.0\", \"package_url\": \"https://x/unterminated}", "Manifest missing valid 'package_url'."},
        {"{}", "Manifest missing valid 'version'."},
    };
    for (const row_t& row : rows) {
        update_manifest_t m;
        char error[256] = {};
        EXPECT_FALSE(Update_ParseManifest(row.text.c_str(), &m, error, sizeof error)) << row.text;
        EXPECT_STREQ(error, row.error) << row.text;
    }
    char error[256] = {};
    EXPECT_FALSE(Update_ParseManifest(nullptr, nullptr, error, sizeof error));
    EXPECT_STREQ(error, "Invalid manifest arguments.");
}

TEST(Json, FindsTheFirstKeyFollowedByAColon)
{
    // The first "version" is an array element followed by a comma, so the search must go on to the
    // one with a colon.
    const char* text = "{\"a\": [\"version\", 1], \"version\" :\t \"1.2\"}";
    const char* v = Json_FindValue(text, "version");
    ASSERT_NE(v, nullptr);
    // The result points at the value's opening quote, which is where Json_ReadString starts.
    EXPECT_EQ(std::string(v, 5), "\"1.2\"");
    EXPECT_EQ(Json_FindValue(text, "missing"), nullptr);
    // A key of 93 characters is not found even though the text holds it; one of 92 is.
    std::string long_key(93, 'k');
    std::string with_long = "{\"" + long_key + "\": \"x\"}";
    EXPECT_EQ(Json_FindValue(with_long.c_str(), long_key.c_str()), nullptr);
    long_key.pop_back();
    with_long = "{\"" + long_key + "\": \"x\"}";
    EXPECT_NE(Json_FindValue(with_long.c_str(), long_key.c_str()), nullptr);
}

TEST(Json, ReadsStringsByItsEscapeRules)
{
    struct row_t {
        const char* value;
        int capacity;
        bool ok;
        const char* out;
    };
    // A string too long for the buffer is cut and still counts as read: capacity 4 leaves "cut"
    // and the terminator. A missing opening or closing quote is a failure.
    const row_t rows[] = {
        {"\"plain\"", 32, true, "plain"},     {"\"a\\nb\\tc\\rd\"", 32, true, "a b cd"},
        {"\"q\\\"\\\\\"", 32, true, "q\"\\"}, {"\"cut here\"", 4, true, "cut"},
        {"\"open", 32, false, ""},           {"\"end\\", 32, false, ""},
        {"plain", 32, false, ""},
    };
    for (const row_t& row : rows) {
        char out[32] = {};
        EXPECT_EQ(Json_ReadString(row.value, out, row.capacity), row.ok) << row.value;
        if (row.ok) {
            EXPECT_STREQ(out, row.out) << row.value;
        }
    }
}

TEST(Manifest, AddressComesFromSettingsThenEnvironmentThenBuiltIn)
{
    update_settings_t settings = {};
    char url[1024];
    // A variable that is set but empty counts as not set.
    setenv("DVX_MANIFEST_URL", "", 1);
    Update_ManifestUrl(settings, url, sizeof url);
    EXPECT_NE(std::string(url).find("https://"), std::string::npos);
    EXPECT_NE(std::string(url).find("/downloads/dvx/manifest.json"), std::string::npos);
    setenv("DVX_MANIFEST_URL", "https://env.test/m.json", 1);
    Update_ManifestUrl(settings, url, sizeof url);
    EXPECT_STREQ(url, "https://env.test/m.json");
    // The environment variable still holds its address here, so this shows that the setting wins
    // over it.
    std::snprintf(settings.manifest_url, sizeof settings.manifest_url, "https://set.test/m.json");
    Update_ManifestUrl(settings, url, sizeof url);
    EXPECT_STREQ(url, "https://set.test/m.json");
    unsetenv("DVX_MANIFEST_URL");
}

}  // namespace
