/*
 * Checks the settings stores by writing through one and reading through another opened later on
 * the same path, so that only what reached the file counts. Values change in memory first and go
 * to disk with Flush. Damaged files, permissions and a folder that refuses writing are tried on
 * real files in a temporary folder. The default path is tested by changing the process's
 * environment, which the test puts back for the variables it shares with other programs.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/Settings.h"
#include "tests/support/TempFolder.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

class SettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.Ok());
        root_ = folder_.Path();
        // The velmora folder is not created here, so a store has to make it before its first
        // write.
        path_ = root_ + "/velmora/settings.json";
    }

    // Puts exact bytes in place without going through a store, which is how the damaged files are
    // made.
    void WriteRaw(const std::string& text) {
        fs::create_directories(fs::path(path_).parent_path());
        std::ofstream(path_, std::ios::binary) << text;
    }
    // Throws if the settings folder does not exist, so call it after something was written.
    std::vector<std::string> FolderEntries() const {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(fs::path(path_).parent_path()))
            names.push_back(e.path().filename().string());
        return names;
    }

    support::TempFolder folder_{"velmora-settings"};
    std::string root_, path_;
};

TEST_F(SettingsTest, RoundTripAcrossStores) {
    {
        // The inner scope destroys this store before the next one opens the file.
        auto a = MakeFileSettings(path_);
        a->Set(platform::settings_key::kSession, "tok-123");
        a->Set(platform::settings_key::kServer, "http://127.0.0.1:5080");
        // Holds a zero-width non-joiner, which must survive the trip through the file.
        a->Set("name", "کاربر\u200cمهمان");
        a->Flush();
    }
    auto b = MakeFileSettings(path_);
    EXPECT_EQ(b->Get(platform::settings_key::kSession), "tok-123");
    EXPECT_EQ(b->Get(platform::settings_key::kServer), "http://127.0.0.1:5080");
    EXPECT_EQ(b->Get("name"), "کاربر\u200cمهمان");
    EXPECT_EQ(b->Get("missing", "fallback"), "fallback");
    EXPECT_FALSE(b->Has("missing"));

    b->Delete(platform::settings_key::kSession);
    EXPECT_FALSE(b->Has(platform::settings_key::kSession));
    // The deletion has to be flushed too, or the next store would read the session back from the
    // file.
    b->Flush();
    auto c = MakeFileSettings(path_);
    EXPECT_FALSE(c->Has(platform::settings_key::kSession));
    EXPECT_EQ(c->Get(platform::settings_key::kSession, "none"), "none");
    EXPECT_TRUE(c->Has(platform::settings_key::kServer));
}

TEST_F(SettingsTest, MissingOrCorruptFileReadsEmpty) {
    EXPECT_FALSE(MakeFileSettings(path_)->Has(platform::settings_key::kSession));  // no file, no folder
    struct Case {
        const char* text;
        const char* server;  // what "server" reads afterwards
    };
    // In the last case the number is dropped but the text beside it is kept: one bad value does
    // not cost the rest of the file.
    for (Case c : {Case{"", ""}, Case{"{not json", ""}, Case{"[\"session\"]", ""}, Case{"null", ""},
                   Case{"\xff\xfegarbage", ""}, Case{"{\"session\": 42, \"server\": \"ok\"}", "ok"}}) {
        WriteRaw(c.text);
        auto s = MakeFileSettings(path_);
        // A value that is not a text is left out.
        EXPECT_FALSE(s->Has(platform::settings_key::kSession)) << c.text;
        EXPECT_EQ(s->Get(platform::settings_key::kServer), c.server) << c.text;
        // Writing over a corrupt file gives a readable one again.
        s->Set(platform::settings_key::kSession, "fresh");
        s->Flush();
        EXPECT_EQ(MakeFileSettings(path_)->Get(platform::settings_key::kSession), "fresh") << c.text;
    }
}

TEST_F(SettingsTest, PrivatePermissionsAndAtomicReplace) {
    auto s = MakeFileSettings(path_);
    // Each flush after the first replaces an existing file, which is where leftovers would pile
    // up.
    for (int i = 0; i < 5; ++i) {
        s->Set(platform::settings_key::kSession, "token-" + std::to_string(i));
        s->Flush();
    }
    struct stat st;
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    // The mask leaves only the permission bits: the owner may read and write the file, and others
    // have no access.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(fs::path(path_).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Only the file itself: no temporary files left beside it.
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"settings.json"});
    EXPECT_EQ(MakeFileSettings(path_)->Get(platform::settings_key::kSession), "token-4");
}

TEST_F(SettingsTest, UnwritableFolderKeepsValuesInMemory) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
    fs::create_directories(fs::path(path_).parent_path());
    // The owner may list and enter the folder but not create files in it, so the flush below
    // cannot save.
    chmod(fs::path(path_).parent_path().c_str(), 0500);
    auto s = MakeFileSettings(path_);
    s->Set(platform::settings_key::kSession, "t");
    s->Flush();
    EXPECT_EQ(s->Get(platform::settings_key::kSession), "t");
    // Writing is allowed again so that the temporary folder can be cleared; the new store then
    // shows that nothing reached the disk.
    chmod(fs::path(path_).parent_path().c_str(), 0700);
    EXPECT_FALSE(MakeFileSettings(path_)->Has(platform::settings_key::kSession));
}

TEST(SettingsPath, FollowsXdgConfigHome) {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied because later setenv calls may invalidate the pointer. After that the pointer only
    // tells whether the variable was set at all, since unset and empty are different.
    std::string saved = old ? old : "";
    const char* oldHome = std::getenv("HOME");
    std::string savedHome = oldHome ? oldHome : "";
    // This variable overrides the others, as the end of the test shows, so it must be out of the
    // way first.
    unsetenv("VELMORA_SETTINGS");
    setenv("XDG_CONFIG_HOME", "/tmp/xdg-test", 1);
    EXPECT_EQ(DefaultSettingsPath(), "/tmp/xdg-test/velmora/settings.json");
    // A relative path is ignored, and the path falls back to .config under HOME.
    setenv("XDG_CONFIG_HOME", "relative/not/allowed", 1);
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(DefaultSettingsPath(), "/home/someone/.config/velmora/settings.json");
    if (old)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    setenv("VELMORA_SETTINGS", "/tmp/elsewhere/s.json", 1);
    EXPECT_EQ(DefaultSettingsPath(), "/tmp/elsewhere/s.json");
    unsetenv("VELMORA_SETTINGS");
    if (oldHome) setenv("HOME", savedHome.c_str(), 1);
}

TEST(MemorySettings, ReadWriteDelete) {
    auto s = MakeMemorySettings();
    EXPECT_EQ(s->Get("k", "d"), "d");
    s->Set("k", "v");
    // There is no file behind this store, so flushing must simply leave the value in place.
    s->Flush();
    EXPECT_EQ(s->Get("k"), "v");
    s->Delete("k");
    EXPECT_FALSE(s->Has("k"));
}

}  // namespace
