// What the OBS Studio bridge's tests share: the installed tree, the window
// peer standing in for the desktop, headless libobs with a scene over the
// background, and the overlays a test adds to it. Each topic's own helpers
// live with its tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ObsHarness.h"

namespace obstest {

// The overlay's source type: the id that scene collections refer to.
inline constexpr const char* kTypeId = "velnor_NebrinVelnor_70b9_6b4c_63d2_4ef6";

// Style: 宋体 30 px bold, green text with a red outline on an opaque black
// background; no hotkey; two songs.
inline const std::u16string kStyledList =
    u"Set|宋体|30|-16711936|100|-16777216|100|1|0|0|1|2|-65536|100|0|"
    u"#2#\r\n晴天 - 周杰伦\r\nYesterday - The Beatles";

// The same style and list with the hotkey Ctrl+Shift+F9 (virtual key 0x78,
// hotkey-control flags 3 in the byte above).
inline const std::u16string kListWithHotkey =
    u"Set|宋体|30|-16711936|100|-16777216|100|1|0|0|1|2|-65536|100|888|"
    u"#1#\r\n晴天 - 周杰伦";

inline constexpr const char* kOverlaySettings =
    R"({"data": {"baseSizeCX": 400.0, "baseSizeCY": 300.0}})";

class ObsBridge : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override { Shutdown(); }

  // Releases the scene and shuts libobs down (which unloads the module).
  void Shutdown();

  // libobs with the installed module, showing a scene over the background.
  void StartObs();

  obs_source_t* AddOverlay(const char* json, obs_sceneitem_t** item = nullptr);

  // The commands the recording engine got, in order.
  std::vector<std::string> Commands() { return ReadLines(tree_.EngineLog()); }

  // The Properties dialog's button that opens the engine's settings form,
  // clicked as OBS Studio's UI thread does; false when there is none.
  static bool ClickConfigure(obs_source_t* source);

  bool LogHas(const std::string& part);

  // Defined with the composition tests.
  void ExpectTheFrameOfTheHeadlessHost(const std::u16string& list);

  bool WaitForCommand(const std::string& command, size_t count = 1);

  // The data element the source keeps with the scene collection.
  static obs_data_t* KeptData(obs_data_t* privateSettings);
  static std::string DataString(obs_source_t* source, const char* key);

  // The newest frame once it shows what `wanted` looks for and five frames
  // later still shows the same: a frame comes out of libobs a few frames
  // after it was drawn, so what a frame shows right after a change may be
  // from before it.
  Frame SettledFrame(const std::function<bool(const Frame&)>& wanted);

  // A frame showing the overlay, once the picture has settled: the scene is
  // composed (libobs's first frames, out of its staging copies, are black)
  // and something besides the background shows.
  Frame OverlayFrame();

  TestTree tree_;
  ChildProcess peer_;
  ObsSession obs_;
  std::string typeId_;
  obs_scene_t* scene_ = nullptr;
  obs_source_t* background_ = nullptr;
  std::vector<obs_source_t*> overlays_;
};

}  // namespace obstest
