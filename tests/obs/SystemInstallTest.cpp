// The installed Debian package where Debian's OBS Studio and the user's PATH
// find it. Run by scripts/test.sh once the package is installed (with
// VELNOR_EXPECT_INSTALLED=1, which makes a missing package a failure);
// skipped elsewhere. This program links nothing of the build's but the test
// helpers, so everything of the package comes from the system's folders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "ObsHarness.h"

using namespace obstest;
namespace fs = std::filesystem;

namespace {

constexpr char kModule[] = "/usr/lib/x86_64-linux-gnu/obs-plugins/velnor-music.so";
const std::string kTree = "/usr/lib/x86_64-linux-gnu/velnor-music";

class SystemPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kModule, F_OK) == 0) return;
    if (std::getenv("VELNOR_EXPECT_INSTALLED"))
      FAIL() << "the package is not installed: no " << kModule;
    GTEST_SKIP() << "the package velnor-music is not installed";
  }

  // Each case a user of its own: the engine keeps its list in the user's
  // state folder, so a request of one case would be a duplicate in the next.
  velnor_test::UserFoldersScope user_{"installed-user"};

  // The request file in the user's state folder, where the engine reads it.
  // The folder is emptied first: the engine brings back the list it saved
  // there, so an earlier test's requests would be taken for duplicates.
  static void WriteRequests(const std::string& text) {
    fs::remove_all(velnor_test::UserStateFolder());
    fs::create_directories(velnor_test::UserStateFolder());
    WriteFile(velnor_test::UserStateFolder() / "requests.txt", text);
  }
};

// libobs's own search finds the module beside OBS Studio's modules; the
// module runs the package tree of /usr/lib (the libraries through its
// RUNPATH), and its engine draws the list of the user's request file.
TEST_F(SystemPackage, LibobsFindsTheModuleAndItDrawsTheRequestList) {
  TestTree tree;
  WriteRequests("alice: 晴天\nbob: Yesterday\n");
  ObsSession obs;
  std::string binary, error;
  ASSERT_TRUE(obs.StartFromSearchPath("velnor-music", &binary, &error)) << error << "\n"
                                                                        << obs.Log();
  EXPECT_EQ(fs::path(binary).lexically_normal(), kModule);
  const std::string maps = ReadFile("/proc/self/maps");
  for (const char* part :
       {"/lib/libVelnorHostApi.so", "/lib/libVelnorPlatform.so", "/plugins/VelnorMusic.so"}) {
    EXPECT_NE(maps.find(kTree + part), std::string::npos) << part << " is not the system's";
  }

  // Found by its name in OBS Studio's language: the module's texts are installed too.
  const std::string typeId = ObsSession::TypeIdOf("Velnor Song Requests");
  ASSERT_FALSE(typeId.empty()) << obs.Log();
  obs_scene_t* scene = obs_scene_create("scene");
  obs_source_t* background = ObsSession::CreateBackground();
  obs_scene_add(scene, background);
  obs_data_t* settings =
      obs_data_create_from_json(R"({"data": {"baseSizeCX": 400.0, "baseSizeCY": 300.0}})");
  obs_source_t* overlay = obs_source_create(typeId.c_str(), "overlay", settings, nullptr);
  obs_data_release(settings);
  obs_scene_add(scene, overlay);
  obs_set_output_source(0, obs_scene_get_source(scene));
  EXPECT_TRUE(WaitUntil([&] { return OrangePixels(obs.LatestFrame()) > 50; }))
      << "the requests never showed\n"
      << obs.Log();
  // The user's settings were made on first use from the package's defaults.
  EXPECT_EQ(ReadFile(velnor_test::UserConfigFolder() / "cantorel.ini"),
            ReadFile(kTree + "/plugins/VelnorMusic/cantorel.ini"));

  obs_source_release(overlay);
  obs_source_release(background);
  obs_scene_release(scene);
  obs.Stop();
}

// velnor-host is on the PATH and, run from any folder, draws the list of the
// user's request file with the installed package.
TEST_F(SystemPackage, VelnorHostRunsFromThePath) {
  velnor_test::TempDir work("installed-host");
  velnor_test::RuntimeDirScope runtime;
  WriteRequests("小明: 晴天\n");
  const auto run = [&](const std::vector<std::string>& argv) {
    return velnor_test::RunCollecting(argv, {.directory = work.Path().string(),
                                             .env = {{"VELNOR_BASE_DIR", std::nullopt}},
                                             .errorToOutput = true});
  };
  EXPECT_EQ(run({"/bin/sh", "-c", "command -v velnor-host"}).out, "/usr/bin/velnor-host\n");
  const velnor_test::ChildResult list = run({"/usr/bin/env", "velnor-host", "list"});
  EXPECT_EQ(list.exitCode, 0) << list.out;
  EXPECT_NE(list.out.find("class: NebrinVelnor点歌插件 (Velnor点歌插件)"), std::string::npos)
      << list.out;

  const std::string png = (work.Path() / "overlay.png").string();
  const velnor_test::ChildResult render =
      run({"/usr/bin/env", "velnor-host", "render", "--frames", "3", "--out", png});
  ASSERT_EQ(render.exitCode, 0) << render.out;
  Frame frame;
  ASSERT_TRUE(ReadPng(png, &frame, nullptr));
  EXPECT_GT(OrangePixels(frame), 50) << render.out;
  EXPECT_NE(ReadFile(work.Path() / "velnor-host.log").find("request taken: #1 \"晴天\" from 小明"),
            std::string::npos)
      << ReadFile(work.Path() / "velnor-host.log");
}

}  // namespace
