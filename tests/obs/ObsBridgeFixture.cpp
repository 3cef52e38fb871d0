// The shared fixture of the OBS Studio bridge's tests.
#include "ObsBridgeFixture.h"

#include <algorithm>
#include <cstdlib>

namespace obstest {

// Raises and takes down what each bridge test runs in, and gives the tests ways to wait for an
// effect. Setup installs the tree and blocks until the peer process says it is ready; libobs comes
// up only when the test calls StartObs, so files, environment and record can be prepared first.
// AddOverlay needs the scene and type id that StartObs sets. The waiting helpers poll the log, the
// engine's commands or the newest frame.
void ObsBridge::SetUp() {
  std::string error;
  ASSERT_TRUE(tree_.Install(&error)) << error;
  ASSERT_TRUE(
      peer_.Start({OBS_TEST_PEER, tree_.PeerLog()}, {.outputPipe = true, .endWithParent = true}));
  std::string line;
  ASSERT_TRUE(peer_.ReadLine(line));
  ASSERT_EQ(line, "ready");
}

// A test may call this before TearDown does, so pointers are nulled and the list is emptied: a
// second run releases no reference twice.
void ObsBridge::Shutdown() {
  // $VELNOR_OBS_TEST_ARTIFACTS: a folder to keep each test's last frame in.
  if (const char* keep = std::getenv("VELNOR_OBS_TEST_ARTIFACTS"); keep && scene_) {
    const Frame last = obs_.LatestFrame();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!last.bgra.empty() && info) WritePng(std::string(keep) + "/" + info->name() + ".png", last);
  }
  for (obs_source_t* s : overlays_) obs_source_release(s);
  overlays_.clear();
  if (background_) obs_source_release(background_);
  background_ = nullptr;
  if (scene_) obs_scene_release(scene_);
  scene_ = nullptr;
  obs_.Stop();
}

void ObsBridge::StartObs() {
  std::string error;
  ASSERT_TRUE(obs_.Start(tree_, &error)) << error;
  typeId_ = kTypeId;
  ASSERT_NE(obs_source_get_display_name(kTypeId), nullptr) << "no source type " << kTypeId;
  scene_ = obs_scene_create("scene");
  background_ = ObsSession::CreateBackground();
  obs_scene_add(scene_, background_);
  obs_set_output_source(0, obs_scene_get_source(scene_));
}

obs_source_t* ObsBridge::AddOverlay(const char* json, obs_sceneitem_t** item) {
  obs_data_t* settings = obs_data_create_from_json(json);
  obs_source_t* source = obs_source_create(typeId_.c_str(), "overlay", settings, nullptr);
  obs_data_release(settings);
  // The reference from creation is kept here for Shutdown; a test that releases the source itself
  // must clear the list.
  overlays_.push_back(source);
  obs_sceneitem_t* added = obs_scene_add(scene_, source);
  if (item) *item = added;
  return source;
}

bool ObsBridge::ClickConfigure(obs_source_t* source) {
  obs_properties_t* props = obs_source_properties(source);
  obs_property_t* button = obs_properties_get(props, "velnor_configure");
  if (button) obs_property_button_clicked(button, source);
  // The button belongs to props, so after this its pointer is only compared with null.
  obs_properties_destroy(props);
  return button != nullptr;
}

bool ObsBridge::LogHas(const std::string& part) {
  return WaitUntil([&] { return obs_.Log().find(part) != std::string::npos; });
}

bool ObsBridge::WaitForCommand(const std::string& command, size_t count) {
  return WaitUntil([&] {
    const auto lines = Commands();
    // Counts from the start of the log: if the command came once before, waiting for another needs
    // a count of 2.
    return size_t(std::count(lines.begin(), lines.end(), command)) >= count;
  });
}

// The caller releases the result, which is null when the element or its data is missing.
obs_data_t* ObsBridge::KeptData(obs_data_t* privateSettings) {
  obs_data_t* element = obs_data_get_obj(privateSettings, "velnor_element");
  obs_data_t* data = element ? obs_data_get_obj(element, "data") : nullptr;
  obs_data_release(element);
  return data;
}

std::string ObsBridge::DataString(obs_source_t* source, const char* key) {
  obs_data_t* kept = obs_source_get_private_settings(source);
  obs_data_t* data = KeptData(kept);
  std::string value = data ? obs_data_get_string(data, key) : "";
  obs_data_release(data);
  obs_data_release(kept);
  return value;
}

Frame ObsBridge::SettledFrame(const std::function<bool(const Frame&)>& wanted) {
  Frame settled;
  const bool found = WaitUntil([&] {
    const Frame f = obs_.LatestFrame();
    if (f.bgra.empty() || !wanted(f) || !obs_.WaitFrames(5)) return false;
    settled = obs_.LatestFrame();
    // A picture still changing fails here and is tried again from a new frame.
    return settled.bgra == f.bgra;
  });
  EXPECT_TRUE(found) << "the picture never showed, or never settled";
  return settled;
}

Frame ObsBridge::OverlayFrame() {
  return SettledFrame([](const Frame& f) {
    int background = 0, differing = 0;
    for (uint32_t y = 0; y < f.height; ++y) {
      for (uint32_t x = 0; x < f.width; ++x) {
        if (f.Rgb(x, y) == kBackgroundRgb) {
          ++background;
        } else {
          ++differing;
        }
      }
    }
    // A black frame has no background pixel and fails the first test; the bare background has 0
    // differing pixels and fails the second.
    return background > 0 && differing > 100;
  });
}

}  // namespace obstest
