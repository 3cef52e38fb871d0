// The engine's settings form opened from OBS Studio: it works there, and OBS
// Studio and its frames go on while it is open.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>

#include "ObsBridgeFixture.h"

using namespace obstest;

namespace {

// While the engine's settings form holds the plugin's thread, OBS Studio goes
// on making frames, and they show the overlay as it was.
TEST_F(ObsBridge, FramesGoOnWithTheLastPictureWhileTheSettingsFormIsOpen) {
  const std::string gate = tree_.Path("form-closed");
  setenv("VELNOR_OBS_TEST_FORM_GATE", gate.c_str(), 1);
  SharedRecord record;
  ASSERT_TRUE(record.Ok());
  record.Write(kStyledList);
  StartObs();
  obs_source_t* overlay = AddOverlay(kOverlaySettings);
  const Frame before = OverlayFrame();

  std::thread ui([&] {
    obs_properties_t* props = obs_source_properties(overlay);
    obs_property_t* button = obs_properties_get(props, "velnor_configure");
    if (button) obs_property_button_clicked(button, overlay);
    obs_properties_destroy(props);
  });
  const bool opened = WaitUntil([&] {
    const auto lines = Commands();
    return std::any_of(lines.begin(), lines.end(),
                       [](const std::string& l) { return l.rfind("ShowForm:", 0) == 0; });
  });
  EXPECT_TRUE(opened) << "the settings form never opened";
  EXPECT_TRUE(obs_.WaitFrames(30)) << "no frames while the form is open";
  EXPECT_EQ(obs_.LatestFrame().bgra, before.bgra) << "the overlay changed or vanished";
  WriteFile(gate, "");
  ui.join();
  unsetenv("VELNOR_OBS_TEST_FORM_GATE");
  EXPECT_TRUE(obs_.WaitFrames(3));
}

// The package's engine shows its settings form inside OBS Studio's process.
// The button hands it over and returns while it is open (here on the test's
// own thread: a click that waited for the form would never come back, as
// nothing else closes it), and what the user saves is written and taken at
// once.
TEST_F(ObsBridge, TheEnginesSettingsFormWorksInsideObsStudio) {
  std::string error;
  ASSERT_TRUE(tree_.Install(&error, /*recordingEngine=*/false)) << error;
  const std::string settings = tree_.Path("cantorel.ini");
  WriteFile(settings, "[overlay]\n; mine\nlineFormat = {song}\n");
  setenv("VELNOR_ENGINE_SETTINGS", settings.c_str(), 1);
  StartObs();
  obs_source_t* overlay = AddOverlay(kOverlaySettings);
  ASSERT_TRUE(ClickConfigure(overlay));
  const std::string window = obs_.Desktop().WaitForWindow("Song-request settings");
  EXPECT_FALSE(window.empty()) << obs_.Log();
  if (!window.empty()) {
    EXPECT_TRUE(obs_.WaitFrames(10));
    // The overlay tab, its first field: the line format.
    EXPECT_TRUE(obs_.Desktop().Keys(window, {"ctrl+Next", "ctrl+Next", "ctrl+a"}));
    EXPECT_TRUE(obs_.Desktop().Type(window, "{position}: {song}"));
    EXPECT_TRUE(obs_.Desktop().Keys(window, {"Return"}));
  }
  EXPECT_TRUE(LogHas("[velnor-music] settings of 'overlay' accepted")) << obs_.Log();
  unsetenv("VELNOR_ENGINE_SETTINGS");
  EXPECT_EQ(ReadFile(settings), "[overlay]\n; mine\nlineFormat = {position}: {song}\n");
  EXPECT_NE(obs_.Log().find("Cantorel: settings saved to " + settings), std::string::npos)
      << obs_.Log();
  EXPECT_TRUE(obs_.Desktop().WaitForNoWindow("Song-request settings"));
}

// OBS Studio ends while the settings form is open: the module's unload asks
// the form to close, and it closes unsaved; nothing waits for the streamer.
TEST_F(ObsBridge, EndingWithTheSettingsFormOpenClosesItUnsaved) {
  std::string error;
  ASSERT_TRUE(tree_.Install(&error, /*recordingEngine=*/false)) << error;
  const std::string settings = tree_.Path("cantorel.ini");
  const std::string before = "[overlay]\nlineFormat = {song}\n";
  WriteFile(settings, before);
  setenv("VELNOR_ENGINE_SETTINGS", settings.c_str(), 1);
  StartObs();
  obs_source_t* overlay = AddOverlay(kOverlaySettings);
  ASSERT_TRUE(ClickConfigure(overlay));
  const std::string window = obs_.Desktop().WaitForWindow("Song-request settings");
  ASSERT_FALSE(window.empty()) << obs_.Log();
  // An edit that a Save would write.
  EXPECT_TRUE(obs_.Desktop().Keys(window, {"ctrl+Next", "ctrl+Next", "ctrl+a"}));
  EXPECT_TRUE(obs_.Desktop().Type(window, "{song}!"));
  // As OBS Studio ends: the sources are let go of, then libobs shuts down.
  Shutdown();
  unsetenv("VELNOR_ENGINE_SETTINGS");
  const std::string log = obs_.Log();
  EXPECT_NE(log.find("Cantorel: settings form: closed unsaved, the host is ending"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[velnor-music] settings of 'overlay' not accepted"), std::string::npos);
  EXPECT_EQ(log.find("did not close"), std::string::npos);
  EXPECT_EQ(ReadFile(settings), before);
}

// While the form holds the plugin's thread, OBS Studio goes on: a second
// click opens no second form, saving does not wait, another source is
// destroyed without waiting for the form, and the source the form belongs
// to can be removed: it goes once the form has closed.
TEST_F(ObsBridge, ObsStudioGoesOnWhileTheSettingsFormIsOpen) {
  const std::string gate = tree_.Path("form-closed");
  setenv("VELNOR_OBS_TEST_FORM_GATE", gate.c_str(), 1);
  StartObs();
  obs_sceneitem_t* item = nullptr;
  obs_source_t* overlay = AddOverlay(kOverlaySettings, &item);
  obs_source_t* other = obs_source_create(typeId_.c_str(), "other", nullptr, nullptr);
  obs_sceneitem_t* otherItem = obs_scene_add(scene_, other);
  auto ids = [&] {
    std::vector<std::string> found;
    for (const std::string& line : Commands())
      if (line.rfind("start:", 0) == 0) found.push_back(line.substr(6));
    return found;
  };
  ASSERT_TRUE(WaitUntil([&] { return ids().size() == 2; })) << "both sources start";
  const std::string id = DataString(overlay, "innerId");
  const std::string otherId = DataString(other, "innerId");
  ASSERT_FALSE(id.empty());

  ASSERT_TRUE(ClickConfigure(overlay));
  ASSERT_TRUE(WaitForCommand("ShowForm:" + id));
  ASSERT_TRUE(ClickConfigure(overlay));
  ASSERT_TRUE(ClickConfigure(other));
  EXPECT_TRUE(LogHas("[velnor-music] the settings form is open already"));
  obs_data_t* saved = obs_save_source(overlay);
  EXPECT_NE(saved, nullptr);
  obs_data_release(saved);

  obs_sceneitem_remove(otherItem);
  obs_source_release(other);
  obs_sceneitem_remove(item);
  overlays_.clear();
  obs_source_release(overlay);
  // Had a destruction waited for the form, this would return only when the
  // stand-in engine gives up holding (a minute), after the form's end.
  obs_wait_for_destroy_queue();
  EXPECT_TRUE(obs_.WaitFrames(5));
  EXPECT_EQ(obs_.Log().find("settings of 'overlay'"), std::string::npos) << "the form ended";

  WriteFile(gate, "");
  EXPECT_TRUE(LogHas("[velnor-music] settings of 'overlay' accepted"));
  EXPECT_TRUE(WaitForCommand("stop:" + id));
  EXPECT_TRUE(WaitForCommand("stop:" + otherId));
  unsetenv("VELNOR_OBS_TEST_FORM_GATE");
  const auto lines = Commands();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("ShowForm:", 0) == 0; }),
            1);
  // Once it has closed, the form opens again.
  obs_source_t* again = AddOverlay(kOverlaySettings);
  ASSERT_TRUE(ClickConfigure(again));
  EXPECT_TRUE(WaitUntil([&] {
    const auto all = Commands();
    return std::count_if(all.begin(), all.end(),
                         [](const std::string& l) { return l.rfind("ShowForm:", 0) == 0; }) == 2;
  }));
}

}  // namespace
