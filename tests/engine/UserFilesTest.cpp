// The engine's files in the user's folders: the settings file and the
// request file are made with their defaults on first use, taken over once
// from the folder of an obs/install.sh installation, and never made when
// $VELNOR_ENGINE_SETTINGS names the settings file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "EngineHarness.h"
#include "velnor_test/Files.h"
#include "velnor_test/TempFolder.h"

using enginetest::DefaultSet;
using enginetest::EngineHarness;
using enginetest::U16;
using enginetest::U8;
using velnor_test::ReadFile;
using velnor_test::UserConfigFolder;
using velnor_test::UserStateFolder;

namespace fs = std::filesystem;

namespace {

fs::path PackageDefaults() {
  return fs::path(VELNOR_TEST_ENGINE_DLL).parent_path() / "cantorel.ini";
}

// Where obs/install.sh put the package for the user.
fs::path OldInstall() {
  return fs::path(getenv("XDG_CONFIG_HOME")) / "obs-studio/plugins/velnor-music/data";
}

void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  velnor_test::WriteFile(path, text);
}

std::u16string StartOne(EngineHarness& engine) {
  const std::u16string id = engine.Id(engine.NewWindow());
  EXPECT_EQ(engine.Command(u"setPlatform:7"), 0);
  EXPECT_EQ(engine.Command(u"init:" + id), 0);
  EXPECT_EQ(engine.Command(DefaultSet(id)), 0);
  EXPECT_EQ(engine.Command(u"start:" + id), 0);
  return id;
}

size_t LogsWith(const EngineHarness& engine, const std::u16string& part) {
  size_t n = 0;
  for (const auto& t : engine.Texts(200)) n += t.find(part) != std::u16string::npos;
  return n;
}

fs::perms Mode(const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; }

TEST(EngineUserFiles, FirstUseMakesTheSettingsAndTheRequestFile) {
  EngineHarness engine(std::nullopt);
  // A fresh obs/install.sh folder holds only the package's defaults: nothing
  // of the user's to take over.
  const fs::path oldSettings = OldInstall() / "plugins/VelnorMusic/cantorel.ini";
  Write(oldSettings, ReadFile(PackageDefaults()));
  const std::u16string id = StartOne(engine);

  const fs::path settings = UserConfigFolder() / "cantorel.ini";
  ASSERT_TRUE(fs::exists(settings));
  EXPECT_EQ(ReadFile(settings), ReadFile(PackageDefaults()));
  // It may come to hold a password: the user's alone.
  EXPECT_EQ(Mode(settings), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(Mode(UserConfigFolder()), fs::perms::owner_all);
  EXPECT_TRUE(engine.HasLog(U16("settings: made " + settings.string() + " with the defaults")));
  EXPECT_TRUE(fs::exists(oldSettings));

  // The request file is in the state folder and says what it is for; lines
  // added to it are requests.
  const fs::path requests = UserStateFolder() / "requests.txt";
  ASSERT_TRUE(fs::exists(requests));
  EXPECT_EQ(ReadFile(requests).rfind("# Song requests", 0), 0u) << ReadFile(requests);
  velnor_test::WriteFile(requests, ReadFile(requests) + "小明: 晴天\n");
  ASSERT_TRUE(engine.PumpUntil([&] { return U8(engine.Record()) == "#1#\r\n1. 晴天 - 小明"; }))
      << U8(engine.Record());

  // What the user then writes in the settings file is read, and nothing is
  // made again.
  velnor_test::WriteFile(settings, "[overlay]\nlineFormat = {song}!\n");
  EXPECT_EQ(engine.Command(u"ShowForm:" + id), 0);
  EXPECT_EQ(U8(engine.Record()), "#1#\r\n晴天!");
  EXPECT_EQ(LogsWith(engine, u"with the defaults"), 1u);
}

TEST(EngineUserFiles, TheOldInstallationsFilesAreTakenOverOnce) {
  EngineHarness engine(std::nullopt);
  const fs::path oldSettings = OldInstall() / "plugins/VelnorMusic/cantorel.ini";
  const fs::path oldRequests = OldInstall() / "requests.txt";
  Write(oldSettings, "[overlay]\nlineFormat = {song} ({viewer})\n");
  Write(oldRequests, "alice: 晴天\n");
  const std::u16string id = StartOne(engine);

  EXPECT_EQ(U8(engine.Record()), "#1#\r\n晴天 (alice)");
  const fs::path settings = UserConfigFolder() / "cantorel.ini";
  EXPECT_EQ(ReadFile(settings), "[overlay]\nlineFormat = {song} ({viewer})\n");
  EXPECT_EQ(Mode(settings), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(ReadFile(UserStateFolder() / "requests.txt"), "alice: 晴天\n");
  EXPECT_TRUE(engine.HasLog(
      U16("settings: took over " + oldSettings.string() + " as " + settings.string())));
  EXPECT_TRUE(engine.HasLog(U16("requests: took over " + oldRequests.string())));
  // The old files are kept, renamed, so that their owner sees why they are
  // no longer read.
  EXPECT_FALSE(fs::exists(oldSettings));
  EXPECT_EQ(ReadFile(oldSettings.string() + ".moved"), ReadFile(settings));
  EXPECT_EQ(ReadFile(oldRequests.string() + ".moved"), "alice: 晴天\n");

  // Once: a file that appears in the old place again is not read.
  Write(oldSettings, "[overlay]\nlineFormat = {song}?\n");
  EXPECT_EQ(engine.Command(u"ShowForm:" + id), 0);
  EXPECT_EQ(U8(engine.Record()), "#1#\r\n晴天 (alice)");
  EXPECT_EQ(LogsWith(engine, u"took over"), 2u);
}

TEST(EngineUserFiles, ASettingsFileNamedByTheEnvironmentIsNeverMade) {
  EngineHarness engine("");
  const fs::path named = fs::path(engine.Folder()) / "cantorel.ini";
  fs::remove(named);
  const std::u16string id = StartOne(engine);
  EXPECT_EQ(engine.Command(u"ShowForm:" + id), 0);
  EXPECT_FALSE(fs::exists(named));
  EXPECT_FALSE(fs::exists(UserConfigFolder() / "cantorel.ini"));
}

TEST(EngineUserFiles, WithoutAHomeTheDefaultsApply) {
  EngineHarness engine(std::nullopt);
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"}) unsetenv(name);
  const std::u16string id = StartOne(engine);
  EXPECT_EQ(engine.Command(u"ShowForm:" + id), 0);
  EXPECT_TRUE(engine.HasLog(u"settings: no home folder ($HOME is not set): the defaults apply"));
}

}  // namespace
