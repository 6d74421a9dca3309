/*
 * Checks the studio identity file, the defaults that its label and path take from the environment,
 * and the call that moves the process into a project's folder. Loading returns a usable file as it
 * stands and otherwise makes a new identity and tries to save it, so a load can write to disk.
 * Setting a label goes through the same file and keeps the id. Environment and working folder
 * belong to the whole process, so the changes made here are tied to scoped objects or fixtures
 * that undo them.
 */
#include "signing/studio_identity.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "signing_test_util.hpp"

namespace kx {
namespace studio_identity_test {

using testing_util::ScopedEnv;
using testing_util::TempFolder;

// Reads in binary so that comparisons are exact to the byte. A file that cannot be opened gives an
// empty string.
std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void spit(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the next load reads it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The third group must start with 4, the version, and the fourth with 8, 9, a or b, the variant.
// Upper-case digits are refused.
bool is_uuid_v4(const std::string& id) {
    static const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    return std::regex_match(id, form);
}

// The path is built from temp and so has to be declared after it. The blanks and line break in
// HOSTNAME let the label checks prove trimming.
struct StudioIdentityFile : ::testing::Test {
    TempFolder temp;
    std::filesystem::path path = temp.path / ".kestrel" / "studio.json";
    ScopedEnv hostname{"HOSTNAME", "  build-box \n"};
};

TEST_F(StudioIdentityFile, CreatedOnFirstUseAndKept) {
    StudioIdentity first = load_studio_identity(path);
    EXPECT_TRUE(is_uuid_v4(first.id)) << first.id;
    EXPECT_EQ(first.label, "build-box");
    EXPECT_EQ(slurp(path), "{\n  \"id\": \"" + first.id + "\",\n  \"label\": \"build-box\"\n}");
    StudioIdentity again = load_studio_identity(path);
    EXPECT_EQ(again.id, first.id);
}

TEST_F(StudioIdentityFile, ValidFileIsAnsweredUnchanged) {
    // An id that is no UUID, an empty label, swapped members and an extra one are all accepted.
    // Comparing the raw text shows that the file was not rewritten.
    spit(path, R"({"label":"","id":"abc","extra":1})");
    StudioIdentity identity = load_studio_identity(path);
    EXPECT_EQ(identity.id, "abc");
    EXPECT_EQ(identity.label, "");
    EXPECT_EQ(slurp(path), R"({"label":"","id":"abc","extra":1})");
}

TEST_F(StudioIdentityFile, DamagedFileIsReplacedWithANewIdentity) {
    // A usable file is an object with a non-empty string id and a label. If one part fails nothing
    // is salvaged: "old-id" is dropped because its label is missing.
    for (const char* content : {R"({"id":"","label":"x"})", R"({"id":"old-id"})", R"({"id":5,"label":"x"})",
                                "not json", "[]"}) {
        spit(path, content);
        StudioIdentity identity = load_studio_identity(path);
        EXPECT_TRUE(is_uuid_v4(identity.id)) << content;
        EXPECT_EQ(identity.label, "build-box");
        EXPECT_EQ(slurp(path), studio_identity_json(identity)) << content;
    }
}

TEST_F(StudioIdentityFile, UnwritableFolderStillAnswersAnIdentity) {
    // A regular file in the place of the parent folder makes creation fail even for root, which
    // permission bits would not.
    spit(temp.path / "blocker", "x");
    StudioIdentity identity = load_studio_identity(temp.path / "blocker" / "studio.json");
    EXPECT_TRUE(is_uuid_v4(identity.id));
}

TEST_F(StudioIdentityFile, LabelIsTrimmedOrDefaulted) {
    StudioIdentity created = load_studio_identity(path);
    auto set = set_studio_label("  Night shift\t", path);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->id, created.id);
    EXPECT_EQ(set->label, "Night shift");
    EXPECT_EQ(load_studio_identity(path).label, "Night shift");
    // A label that is blank after trimming falls back to the default from HOSTNAME, while the id
    // stays.
    auto blank = set_studio_label(" \n ", path);
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->label, "build-box");
    EXPECT_EQ(studio_identity_value(*blank).dump(), "{\"id\":\"" + created.id + "\",\"label\":\"build-box\"}");
}

TEST_F(StudioIdentityFile, LabelWriteFailureReportsTheSystemText) {
    spit(temp.path / "blocker", "x");
    auto set = set_studio_label("x", temp.path / "blocker" / "studio.json");
    ASSERT_FALSE(set);
    EXPECT_FALSE(set.error().empty());
}

TEST(DefaultStudioLabel, TakesHostNamesTrimmedThenUserNames) {
    {
        // A HOSTNAME of blanks counts as not set, so the next variable is asked.
        ScopedEnv host("HOSTNAME", " ");
        ScopedEnv computer("COMPUTERNAME", " desk-7 ");
        EXPECT_EQ(default_studio_label(), "desk-7");
    }
    {
        ScopedEnv host("HOSTNAME", "box");
        ScopedEnv computer("COMPUTERNAME", "desk-7");
        EXPECT_EQ(default_studio_label(), "box");
    }
}

TEST(StudioSettingsPath, FollowsHomeThenUserProfileThenDot) {
    {
        ScopedEnv home("HOME", "/home/ada");
        EXPECT_EQ(studio_settings_path().string(), "/home/ada/.kestrel/studio.json");
    }
    // HOME must be absent for the fallback to be reached. This override lasts to the end of the
    // test and so covers both remaining checks.
    ScopedEnv home("HOME", std::nullopt);
    {
        ScopedEnv profile("USERPROFILE", "/profiles/ada");
        EXPECT_EQ(studio_settings_path().string(), "/profiles/ada/.kestrel/studio.json");
    }
    ScopedEnv profile("USERPROFILE", std::nullopt);
    EXPECT_EQ(studio_settings_path().string(), "./.kestrel/studio.json");
}

struct WorkingFolder : ::testing::Test {
    TempFolder temp;
    std::filesystem::path before = std::filesystem::current_path();
    // This body runs before temp is destroyed, so the process has left the folder by the time it
    // is removed.
    ~WorkingFolder() override { std::filesystem::current_path(before); }
};

TEST_F(WorkingFolder, ProjectFolderBecomesTheWorkingFolder) {
    std::filesystem::create_directories(temp.path / "proj");
    std::string file = (temp.path / "proj" / "orders.kpln").string();
    auto folder = set_working_folder("  " + file + " ");
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, (temp.path / "proj").string());
    // The returned text keeps the path as it was given, while the system reports the resolved one,
    // so the temporary folder is made canonical first.
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(temp.path / "proj"));
}

TEST_F(WorkingFolder, FolderNameThatIsNotUtf8IsShownWithReplacementCharacters) {
    // The byte 0xFF never occurs in UTF-8. In the returned text it becomes EF BF BD, the encoding
    // of U+FFFD, but the folder entered is the one with the raw name.
    std::filesystem::create_directories(temp.path / "bad\xFFname");
    auto folder = set_working_folder((temp.path / "bad\xFFname" / "p.kpln").string());
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, (temp.path / "bad\xEF\xBF\xBDname").string());
}

TEST_F(WorkingFolder, NoPathOrBlankPathMovesHome) {
    ScopedEnv home("HOME", temp.path.string());
    for (std::optional<std::string_view> path : {std::optional<std::string_view>{}, std::optional<std::string_view>{" "}}) {
        // Starting each round at the root keeps a call that moves nowhere from passing on the
        // previous round's result.
        std::filesystem::current_path("/");
        auto folder = set_working_folder(path);
        ASSERT_TRUE(folder) << folder.error();
        EXPECT_EQ(*folder, temp.path.string());
        EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(temp.path));
    }
}

// A bare file name has an empty parent, so nothing follows the colon in its message, and the root
// has no enclosing folder at all. The last line shows that none of the four refusals moved the
// process.
TEST_F(WorkingFolder, Refusals) {
    auto bare = set_working_folder("orders.kpln");
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error(), "not a folder: ");
    auto root = set_working_folder(" / ");
    ASSERT_FALSE(root);
    EXPECT_EQ(root.error(), "no folder for /");
    std::string missing = (temp.path / "gone" / "x.kpln").string();
    auto gone = set_working_folder(missing);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "not a folder: " + (temp.path / "gone").string());
    ScopedEnv home("HOME", std::nullopt);
    ScopedEnv profile("USERPROFILE", std::nullopt);
    auto no_home = set_working_folder(std::nullopt);
    ASSERT_FALSE(no_home);
    EXPECT_EQ(no_home.error(), "home folder not found");
    EXPECT_EQ(std::filesystem::current_path(), before);
}

}  // namespace
}  // namespace kx
