// The module in OBS Studio: its log, a missing or the package's own engine,
// a second copy of it, and an update of the installation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "ObsBridgeFixture.h"
#include "velnor_test/ClosedPort.h"

namespace fs = std::filesystem;
using namespace obstest;

namespace {

// Boxes reach OBS Studio's log with what to do just before them; a text the
// plugin asks the host for comes from the module's locale files.
TEST_F(ObsBridge, MissingEngineIsReportedInTheLogAndTheSourceStaysAvailable) {
  std::error_code ec;
  fs::remove(tree_.PackageDir() + "/plugins/VelnorMusic/Cantorel.dll", ec);
  StartObs();
  std::string log = obs_.Log();
  const size_t box = log.find("[velnor-music] message box: 错误码126");
  EXPECT_NE(box, std::string::npos) << log;
  EXPECT_LT(log.find("[velnor-music] The song-request engine is missing: there is no " +
                     tree_.PackageDir() + "/plugins/VelnorMusic/Cantorel.dll"),
            box)
      << log;

  // A face that is nowhere: hiding the source measures it, and the box names it.
  obs_sceneitem_t* item = nullptr;
  AddOverlay(R"({"font": {"face": "No Such Face Anywhere", "size": 30}})", &item);
  ASSERT_TRUE(obs_.WaitFrames(3));
  obs_sceneitem_set_visible(item, false);
  EXPECT_TRUE(WaitUntil([&] {
    return obs_.Log().find("message box: The font “No Such Face Anywhere” is not available.") !=
           std::string::npos;
  })) << obs_.Log();
}

// The package's own engine inside OBS Studio: it reads the request file in
// the user's state folder and publishes the list, which the source draws (in
// the default orange text colour).
TEST_F(ObsBridge, ThePackagesEngineShowsTheRequestFile) {
  std::string error;
  ASSERT_TRUE(tree_.Install(&error, /*recordingEngine=*/false)) << error;
  fs::create_directories(velnor_test::UserStateFolder());
  WriteFile(velnor_test::UserStateFolder() / "requests.txt", "alice: 晴天\nbob: Yesterday\n");
  StartObs();
  AddOverlay(kOverlaySettings);
  const bool orange = WaitUntil([&] { return OrangePixels(obs_.LatestFrame()) > 50; });
  EXPECT_TRUE(orange) << "the requests never showed\n" << obs_.Log();
}

// The engine's warnings are warnings in OBS Studio's log; this one is
// raised on the engine's chat thread and reaches OBS Studio's log through
// the plugin's thread.
TEST_F(ObsBridge, EngineWarningsAreWarningsInObsStudiosLog) {
  std::string error;
  ASSERT_TRUE(tree_.Install(&error, /*recordingEngine=*/false)) << error;
  const velnor_test::ClosedPort closed;
  ASSERT_NE(closed.Port(), 0);
  const std::string port = std::to_string(closed.Port());
  const std::string settings = tree_.Path("cantorel.ini");
  WriteFile(settings, "[chat]\nenabled = 1\nserver = 127.0.0.1\nport = " + port +
                          "\nnick = songbot\nchannel = #music\n[requests]\nfile =\n");
  setenv("VELNOR_ENGINE_SETTINGS", settings.c_str(), 1);
  StartObs();
  AddOverlay(kOverlaySettings);  // its scene start starts the chat
  const std::string warning =
      "[velnor-music] Cantorel: chat: cannot connect to 127.0.0.1:" + port + " without TLS";
  EXPECT_TRUE(WaitUntil([&] { return obs_.Warnings().find(warning) != std::string::npos; }))
      << obs_.Log();
  unsetenv("VELNOR_ENGINE_SETTINGS");
}

// The module installed twice (the system package and a user's copy): the
// copy libobs reaches second stands down before it loads a second plugin,
// and the first one goes on.
TEST_F(ObsBridge, ASecondCopyOfTheModuleStandsDown) {
  const std::string second = tree_.Path("second/velnor-music");
  fs::create_directories(second);
  fs::copy(tree_.PluginDir(), second, fs::copy_options::recursive);
  StartObs();
  std::string error;
  EXPECT_FALSE(
      ObsSession::OpenModule(second + "/bin/64bit/velnor-music.so", second + "/data", &error));
  EXPECT_NE(obs_.Log().find("[velnor-music] another velnor-music module is loaded already"),
            std::string::npos)
      << obs_.Log();
  EXPECT_EQ(ReadFile("/proc/self/maps").find(second + "/data/plugins/VelnorMusic.so"),
            std::string::npos);
  EXPECT_NE(obs_source_get_display_name(kTypeId), nullptr);
}

// Updating an installation replaces the program but keeps the streamer's own
// files: the settings files and what sits beside the package in data/.
TEST(ObsInstall, AnUpdateKeepsTheStreamersFiles) {
  TestTree tree;
  std::string error;
  ASSERT_TRUE(tree.Install(&error)) << error;
  const std::string requests = tree.PackageDir() + "/requests.txt";
  const std::string engineIni = tree.PackageDir() + "/plugins/VelnorMusic/cantorel.ini";
  const std::string module = tree.PluginDir() + "/bin/64bit/velnor-music.so";
  WriteFile(requests, "alice: 晴天\n");
  WriteFile(engineIni, "[chat]\nenabled = 1\n");
  WriteFile(module, "stale");
  ASSERT_TRUE(tree.Install(&error)) << error;
  EXPECT_EQ(ReadFile(requests), "alice: 晴天\n");
  EXPECT_EQ(ReadFile(engineIni), "[chat]\nenabled = 1\n");
  EXPECT_NE(ReadFile(module), "stale");
  EXPECT_TRUE(fs::exists(tree.PackageDir() + "/lib/libVelnorHostApi.so"));
}

}  // namespace
