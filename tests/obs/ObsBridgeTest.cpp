// The plugin inside headless OBS Studio (libobs 29 on a private Xvfb), loaded
// through the installed module, against the real plugin, Mono and a recording
// engine, compared with what velnor-host draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "ObsHarness.h"
#include "velnor_test/ClosedPort.h"

namespace fs = std::filesystem;
using namespace obstest;

namespace {

// The overlay's source type: the id that scene collections refer to.
constexpr const char* kTypeId = "velnor_NebrinVelnor_70b9_6b4c_63d2_4ef6";

// Style: 宋体 30 px bold, green text with a red outline on an opaque black
// background; no hotkey; two songs.
const std::u16string kStyledList =
    u"Set|宋体|30|-16711936|100|-16777216|100|1|0|0|1|2|-65536|100|0|"
    u"#2#\r\n晴天 - 周杰伦\r\nYesterday - The Beatles";

// The same list in green alone: no outline, no background.
const std::u16string kPlainList =
    u"Set|宋体|30|-16711936|100|-16777216|0|1|0|0|0|2|-65536|100|0|"
    u"#2#\r\n晴天 - 周杰伦\r\nYesterday - The Beatles";

// One song of it: its texture is 122 texels wide, so that a row of its alpha
// is not a whole number of 4-byte words.
const std::u16string kPlainSong =
    u"Set|宋体|30|-16711936|100|-16777216|0|1|0|0|0|2|-65536|100|0|"
    u"#1#\r\n晴天 -- 周杰伦";

// The same style and list with the hotkey Ctrl+Shift+F9 (virtual key 0x78,
// hotkey-control flags 3 in the byte above).
const std::u16string kListWithHotkey =
    u"Set|宋体|30|-16711936|100|-16777216|100|1|0|0|1|2|-65536|100|888|"
    u"#1#\r\n晴天 - 周杰伦";

constexpr const char* kOverlaySettings = R"({"data": {"baseSizeCX": 400.0, "baseSizeCY": 300.0}})";

class ObsBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(tree_.Install(&error)) << error;
    ASSERT_TRUE(
        peer_.Start({OBS_TEST_PEER, tree_.PeerLog()}, {.outputPipe = true, .endWithParent = true}));
    std::string line;
    ASSERT_TRUE(peer_.ReadLine(line));
    ASSERT_EQ(line, "ready");
  }

  void TearDown() override { Shutdown(); }

  // Releases the scene and shuts libobs down (which unloads the module).
  void Shutdown() {
    // $VELNOR_OBS_TEST_ARTIFACTS: a folder to keep each test's last frame in.
    if (const char* keep = std::getenv("VELNOR_OBS_TEST_ARTIFACTS"); keep && scene_) {
      const Frame last = obs_.LatestFrame();
      const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
      if (!last.bgra.empty() && info)
        WritePng(std::string(keep) + "/" + info->name() + ".png", last);
    }
    for (obs_source_t* s : overlays_) obs_source_release(s);
    overlays_.clear();
    if (background_) obs_source_release(background_);
    background_ = nullptr;
    if (scene_) obs_scene_release(scene_);
    scene_ = nullptr;
    obs_.Stop();
  }

  void StartObs() {
    std::string error;
    ASSERT_TRUE(obs_.Start(tree_, &error)) << error;
    typeId_ = kTypeId;
    ASSERT_NE(obs_source_get_display_name(kTypeId), nullptr) << "no source type " << kTypeId;
    scene_ = obs_scene_create("scene");
    background_ = ObsSession::CreateBackground();
    obs_scene_add(scene_, background_);
    obs_set_output_source(0, obs_scene_get_source(scene_));
  }

  obs_source_t* AddOverlay(const char* json, obs_sceneitem_t** item = nullptr) {
    obs_data_t* settings = obs_data_create_from_json(json);
    obs_source_t* source = obs_source_create(typeId_.c_str(), "overlay", settings, nullptr);
    obs_data_release(settings);
    overlays_.push_back(source);
    obs_sceneitem_t* added = obs_scene_add(scene_, source);
    if (item) *item = added;
    return source;
  }

  std::vector<std::string> Commands() { return ReadLines(tree_.EngineLog()); }

  // The Properties dialog's button that opens the engine's settings form,
  // clicked as OBS Studio's UI thread does; false when there is none.
  static bool ClickConfigure(obs_source_t* source) {
    obs_properties_t* props = obs_source_properties(source);
    obs_property_t* button = obs_properties_get(props, "velnor_configure");
    if (button) obs_property_button_clicked(button, source);
    obs_properties_destroy(props);
    return button != nullptr;
  }

  bool LogHas(const std::string& part) {
    return WaitUntil([&] { return obs_.Log().find(part) != std::string::npos; });
  }

  void ExpectTheFrameOfTheHeadlessHost(const std::u16string& list);

  bool WaitForCommand(const std::string& command, size_t count = 1) {
    return WaitUntil([&] {
      const auto lines = Commands();
      return size_t(std::count(lines.begin(), lines.end(), command)) >= count;
    });
  }

  // The data element the source keeps with the scene collection.
  static obs_data_t* KeptData(obs_data_t* privateSettings) {
    obs_data_t* element = obs_data_get_obj(privateSettings, "velnor_element");
    obs_data_t* data = element ? obs_data_get_obj(element, "data") : nullptr;
    obs_data_release(element);
    return data;
  }
  static std::string DataString(obs_source_t* source, const char* key) {
    obs_data_t* kept = obs_source_get_private_settings(source);
    obs_data_t* data = KeptData(kept);
    std::string value = data ? obs_data_get_string(data, key) : "";
    obs_data_release(data);
    obs_data_release(kept);
    return value;
  }

  // The newest frame once it shows what `wanted` looks for and five frames
  // later still shows the same: a frame comes out of libobs a few frames
  // after it was drawn, so what a frame shows right after a change may be
  // from before it.
  Frame SettledFrame(const std::function<bool(const Frame&)>& wanted) {
    Frame settled;
    const bool found = WaitUntil([&] {
      const Frame f = obs_.LatestFrame();
      if (f.bgra.empty() || !wanted(f) || !obs_.WaitFrames(5)) return false;
      settled = obs_.LatestFrame();
      return settled.bgra == f.bgra;
    });
    EXPECT_TRUE(found) << "the picture never showed, or never settled";
    return settled;
  }

  // A frame showing the overlay, once the picture has settled: the scene is
  // composed (libobs's first frames, out of its staging copies, are black)
  // and something besides the background shows.
  Frame OverlayFrame() {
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
      return background > 0 && differing > 100;
    });
  }

  TestTree tree_;
  ChildProcess peer_;
  ObsSession obs_;
  std::string typeId_;
  obs_scene_t* scene_ = nullptr;
  obs_source_t* background_ = nullptr;
  std::vector<obs_source_t*> overlays_;
};

// velnor-host's picture of the overlay over the background colour given as
// RRGGBBAA, from a host folder laid out like the installed package.
bool HostRender(const TestTree& tree, const std::string& background, Frame* frame,
                std::vector<uint8_t>* alpha) {
  const std::string host = tree.Path("host");
  std::error_code ec;
  if (!fs::exists(host)) {
    fs::create_directories(host, ec);
    fs::copy(tree.PackageDir(), host, fs::copy_options::recursive, ec);
    fs::copy_file(OBS_TEST_VELNOR_HOST, host + "/velnor-host", ec);
    if (ec) return false;
  }
  WriteFile(host + "/scene.json",
            R"({"canvas": {"width": 640, "height": 360}, "sources": [{"name": "overlay",)"
            R"( "class": "NebrinVelnor点歌插件", "position": [0, 0], "element": {"values": {},)"
            R"( "elements": [{"name": "data", "values": {"baseSizeCX": 400.0,)"
            R"( "baseSizeCY": 300.0}, "elements": []}]}}]})");
  const std::string out = host + "/frame.png";
  const int rc = RunProgram({host + "/velnor-host", "render", "--scene", "scene.json", "--frames",
                             "3", "--out", out, "--canvas", "640x360", "--background", background},
                            {.directory = host,
                             .env = {{"VELNOR_OBS_TEST_ENGINE_LOG", host + "/engine.log"}},
                             .endWithParent = true});
  return rc == 0 && ReadPng(out, frame, alpha);
}

// OBS Studio composes the overlay of the record as velnor-host does: exactly
// where the overlay is opaque or absent, within 2 levels where it is partly
// transparent.
void ObsBridge::ExpectTheFrameOfTheHeadlessHost(const std::u16string& list) {
  SharedRecord record;
  ASSERT_TRUE(record.Ok());
  record.Write(list);

  char background[16];
  std::snprintf(background, sizeof background, "%06XFF", kBackgroundRgb);
  Frame expected, overlayOnly;
  std::vector<uint8_t> alpha;
  ASSERT_TRUE(HostRender(tree_, background, &expected, nullptr));
  ASSERT_TRUE(HostRender(tree_, "00000000", &overlayOnly, &alpha));
  ASSERT_EQ(expected.width, kCanvasWidth);
  ASSERT_EQ(expected.height, kCanvasHeight);

  StartObs();
  AddOverlay(kOverlaySettings);
  const Frame actual = OverlayFrame();
  ASSERT_EQ(actual.width, kCanvasWidth);

  int textPixels = 0, opaqueMismatches = 0, edgeMismatches = 0;
  for (uint32_t y = 0; y < kCanvasHeight; ++y) {
    for (uint32_t x = 0; x < kCanvasWidth; ++x) {
      const uint8_t a = alpha[size_t(y) * kCanvasWidth + x];
      const uint32_t want = expected.Rgb(x, y), got = actual.Rgb(x, y);
      if ((want >> 8 & 0xFF) > 0xC0 && (want & 0xFF) < 0x40) ++textPixels;  // green text
      if (a == 0 || a == 255) {
        if (want != got && ++opaqueMismatches <= 5) {
          ADD_FAILURE() << "pixel (" << x << ", " << y << ") alpha " << int(a) << ": want "
                        << std::hex << want << ", got " << got;
        }
      } else {
        for (int shift : {0, 8, 16}) {
          const int d = int(want >> shift & 0xFF) - int(got >> shift & 0xFF);
          if (std::abs(d) > 2) {
            ++edgeMismatches;
            break;
          }
        }
      }
    }
  }
  if (const char* keep = std::getenv("VELNOR_OBS_TEST_ARTIFACTS"); keep) {
    WritePng(std::string(keep) + "/velnor-host.png", expected);
  }
  EXPECT_EQ(opaqueMismatches, 0);
  EXPECT_EQ(edgeMismatches, 0) << "partly covered pixels blend differently";
  EXPECT_GT(textPixels, 50) << "the song list is not in the picture; velnor-host's log:\n"
                            << ReadFile(tree_.Path("host/velnor-host.log"));
}

TEST_F(ObsBridge, ComposesTheSameFrameAsTheHeadlessHost) {
  ExpectTheFrameOfTheHeadlessHost(kStyledList);
}

// Plain text over nothing: a picture of one colour, which the bridge keeps as
// its alpha alone.
TEST_F(ObsBridge, ComposesPlainTextAsTheHeadlessHost) {
  ExpectTheFrameOfTheHeadlessHost(kPlainList);
}

// The same where the rows of alpha do not fill whole 4-byte words (libobs
// reads a new texture's rows at 4-byte boundaries).
TEST_F(ObsBridge, ComposesPlainTextOfAnyWidthAsTheHeadlessHost) {
  ExpectTheFrameOfTheHeadlessHost(kPlainSong);
  ASSERT_FALSE(overlays_.empty());
  EXPECT_EQ(obs_source_get_width(overlays_.back()) % 4, 2u);
}

TEST_F(ObsBridge, SceneStartStopAndSettingsReachTheEngine) {
  StartObs();
  obs_sceneitem_t* item = nullptr;
  obs_source_t* overlay = AddOverlay(kOverlaySettings, &item);
  ASSERT_TRUE(WaitUntil([&] {
    const auto lines = Commands();
    return std::any_of(lines.begin(), lines.end(),
                       [](const std::string& l) { return l.rfind("start:", 0) == 0; });
  })) << "no start: on activation";

  // A new instance: platform, init, its settings, then start, all with one id.
  const auto first = Commands();
  ASSERT_GE(first.size(), 4u);
  EXPECT_EQ(first[0], "setPlatform:7");
  ASSERT_EQ(first[1].rfind("init:", 0), 0u);
  const std::string id = first[1].substr(5);
  EXPECT_EQ(first[2].rfind("Set:" + id + "{|}", 0), 0u) << first[2];
  EXPECT_EQ(first[3], "start:" + id);
  // The instance id is in the source's OBS settings, so it is saved with the scene.
  EXPECT_TRUE(WaitUntil([&] { return DataString(overlay, "innerId") == id; }));
  // What the engine sends to the instance window is served while OBS Studio
  // runs, and lands in the source's settings.
  EXPECT_EQ(
      RunProgram({OBS_TEST_PEER, "send", id, "102", "freeNote|来自引擎"}, {.endWithParent = true}),
      0);
  EXPECT_TRUE(WaitUntil([&] { return DataString(overlay, "freeNote") == "来自引擎"; }));
  // The desktop platform was woken.
  EXPECT_TRUE(WaitUntil([&] {
    const auto peer = ReadLines(tree_.PeerLog());
    return std::find(peer.begin(), peer.end(), "MessageFormCantorel\t1129") != peer.end();
  }));

  // The properties' button opens the engine's settings form for the instance.
  obs_properties_t* props = obs_source_properties(overlay);
  obs_property_t* button = obs_properties_get(props, "velnor_configure");
  ASSERT_NE(button, nullptr);
  obs_property_button_clicked(button, overlay);
  obs_properties_destroy(props);
  EXPECT_TRUE(WaitForCommand("ShowForm:" + id));

  // Hidden: stop; shown again: start for the same instance, no new init.
  obs_sceneitem_set_visible(item, false);
  EXPECT_TRUE(WaitForCommand("stop:" + id));
  obs_sceneitem_set_visible(item, true);
  EXPECT_TRUE(WaitForCommand("start:" + id, 2));

  // Removed while live: the engine hears one stop, whether libobs deactivates
  // the source first or destroys it at once.
  obs_sceneitem_remove(item);
  overlays_.clear();
  obs_source_release(overlay);
  obs_wait_for_destroy_queue();
  EXPECT_TRUE(WaitForCommand("stop:" + id, 2));
  ASSERT_TRUE(obs_.WaitFrames(5));
  const auto all = Commands();
  EXPECT_EQ(std::count(all.begin(), all.end(), "stop:" + id), 2);
  EXPECT_EQ(std::count_if(all.begin(), all.end(),
                          [](const std::string& l) { return l.rfind("init:", 0) == 0; }),
            1);

  // Unloading the module unloads the plugin, which says "quit" to the engine.
  Shutdown();
  const auto final = Commands();
  ASSERT_FALSE(final.empty());
  EXPECT_EQ(final.back(), "quit");
}

struct RoutedHotkeys {
  std::mutex mutex;
  std::vector<std::pair<obs_hotkey_id, bool>> events;
  static void Route(void* data, obs_hotkey_id id, bool pressed) {
    auto* self = static_cast<RoutedHotkeys*>(data);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->events.emplace_back(id, pressed);
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return events.size();
  }
};

TEST_F(ObsBridge, HotkeyIsBoundToTheKeyAndFiresThroughObsRouting) {
  SharedRecord record;
  ASSERT_TRUE(record.Ok());
  record.Write(kListWithHotkey);  // 888 = 0x378: Ctrl+Shift+F9
  RoutedHotkeys routed;
  StartObs();
  obs_hotkey_enable_callback_rerouting(true);
  obs_hotkey_set_callback_routing_func(&RoutedHotkeys::Route, &routed);
  AddOverlay(kOverlaySettings);

  // The binding that the plugin's key code became.
  struct Found {
    obs_hotkey_id id = OBS_INVALID_HOTKEY_ID;
    obs_key_combination_t combination{};
  } found;
  ASSERT_TRUE(WaitUntil([&] {
    found = Found{};
    obs_enum_hotkey_bindings(
        [](void* data, size_t, obs_hotkey_binding_t* binding) {
          obs_hotkey_t* hotkey = obs_hotkey_binding_get_hotkey(binding);
          if (std::string(obs_hotkey_get_name(hotkey)) == "velnor_music.companion_hotkey") {
            auto* f = static_cast<Found*>(data);
            f->id = obs_hotkey_binding_get_hotkey_id(binding);
            f->combination = obs_hotkey_binding_get_key_combination(binding);
          }
          return true;
        },
        &found);
    return found.id != OBS_INVALID_HOTKEY_ID;
  })) << "no hotkey binding";
  EXPECT_EQ(found.combination.key, OBS_KEY_F9);
  EXPECT_EQ(found.combination.modifiers, uint32_t(INTERACT_CONTROL_KEY | INTERACT_SHIFT_KEY));

  // A key event goes to the router, which hands it back on "its" thread.
  obs_hotkey_inject_event(found.combination, true);
  obs_hotkey_inject_event(found.combination, false);
  ASSERT_TRUE(WaitUntil([&] { return routed.Count() >= 2; })) << "the router saw no events";
  {
    std::lock_guard<std::mutex> lock(routed.mutex);
    EXPECT_EQ(routed.events[0], std::make_pair(found.id, true));
    EXPECT_EQ(routed.events[1], std::make_pair(found.id, false));
  }
  obs_hotkey_trigger_routed_callback(found.id, true);
  ASSERT_TRUE(obs_.WaitFrames(3));
  auto countPokes = [&] {
    const auto peer = ReadLines(tree_.PeerLog());
    return std::count(peer.begin(), peer.end(), "NebrinVelnor\t1230");
  };
  EXPECT_EQ(countPokes(), 0) << "acted on the press";
  obs_hotkey_trigger_routed_callback(found.id, false);
  EXPECT_TRUE(WaitUntil([&] { return countPokes() == 1; })) << "no poke on the release";
}

TEST_F(ObsBridge, SettingsSurviveASaveAndLoad) {
  obs_data_t* saved = nullptr;
  Frame before;
  {
    SharedRecord record;
    ASSERT_TRUE(record.Ok());
    record.Write(kStyledList);
    StartObs();
    obs_sceneitem_t* item = nullptr;
    obs_source_t* overlay = AddOverlay("{}", &item);
    before = OverlayFrame();
    // Stopping the scene measures the base size into the settings.
    obs_sceneitem_set_visible(item, false);
    ASSERT_TRUE(WaitUntil([&] {
      const auto lines = Commands();
      return std::any_of(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.rfind("stop:", 0) == 0; });
    }));
    obs_sceneitem_set_visible(item, true);
    before = OverlayFrame();
    obs_data_t* state = obs_save_source(overlay);
    // Through the text a scene collection is saved as.
    saved = obs_data_create_from_json(obs_data_get_json(state));
    obs_data_release(state);
    obs_sceneitem_remove(item);
    overlays_.clear();
    obs_source_release(overlay);
    obs_wait_for_destroy_queue();
  }
  // The record is gone: the style now comes from the saved settings alone.
  ASSERT_NE(saved, nullptr);
  obs_data_t* kept = obs_data_get_obj(saved, "private_settings");
  obs_data_t* element = obs_data_get_obj(kept, "velnor_element");
  obs_data_t* data = KeptData(kept);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(obs_data_get_int(data, "color"), -16711936);
  EXPECT_EQ(std::string(obs_data_get_string(data, "font")), "宋体");
  EXPECT_GT(obs_data_get_double(data, "baseSizeCX"), 0.0);
  EXPECT_GT(obs_data_get_double(element, "cx"), 0.0);
  const std::string innerId = obs_data_get_string(data, "innerId");
  EXPECT_FALSE(innerId.empty());
  obs_data_release(data);
  obs_data_release(element);
  obs_data_release(kept);

  obs_source_t* loaded = obs_load_source(saved);
  obs_data_release(saved);
  ASSERT_NE(loaded, nullptr);
  overlays_.push_back(loaded);
  // The element the plugin got back holds what was saved (the instance id
  // among it; the old instance itself was retired with its source).
  EXPECT_EQ(DataString(loaded, "innerId"), innerId);
  obs_scene_add(scene_, loaded);
  const Frame after = OverlayFrame();
  EXPECT_EQ(before.bgra, after.bgra) << "the loaded source draws differently";
}

// A colour that is mostly of one channel: 0 blue, 8 green, 16 red.
bool IsPure(uint32_t rgb, int shift) {
  bool pure = (rgb >> shift & 0xFF) > 0xC0;
  for (int other : {0, 8, 16}) pure = pure && (other == shift || (rgb >> other & 0xFF) < 0x40);
  return pure;
}

// How many pixels of the frame in columns [x0, x1) are of that channel.
int CountPure(const Frame& f, uint32_t x0, uint32_t x1, int shift) {
  int count = 0;
  for (uint32_t y = 0; y < f.height; ++y) {
    for (uint32_t x = x0; x < x1; ++x) count += IsPure(f.Rgb(x, y), shift);
  }
  return count;
}

// The lowest row of the frame in columns [x0, x1) with a pixel of that channel.
int LowestPure(const Frame& f, uint32_t x0, uint32_t x1, int shift) {
  for (int y = int(f.height) - 1; y >= 0; --y) {
    for (uint32_t x = x0; x < x1; ++x) {
      if (IsPure(f.Rgb(x, uint32_t(y)), shift)) return y;
    }
  }
  return -1;
}

// Two sources of one list in one style share one texture; when one of them
// changes its colour it alone shows the change, and a new list reaches both:
// neither ever shows the other's picture or an old one.
TEST_F(ObsBridge, SourcesSharingAPictureEachShowTheirOwnChanges) {
  SharedRecord record;
  ASSERT_TRUE(record.Ok());
  record.Write(kStyledList);
  StartObs();
  AddOverlay(kOverlaySettings);
  obs_sceneitem_t* rightItem = nullptr;
  obs_source_t* right = AddOverlay(kOverlaySettings, &rightItem);
  vec2 at{};
  vec2_set(&at, 320.0f, 0.0f);
  obs_sceneitem_set_pos(rightItem, &at);
  constexpr int kGreen = 8, kBlue = 0;
  ASSERT_TRUE(WaitUntil([&] {
    const Frame f = obs_.LatestFrame();
    return !f.bgra.empty() && CountPure(f, 0, 320, kGreen) > 50 &&
           CountPure(f, 320, kCanvasWidth, kGreen) > 50;
  })) << "both sources should draw the green list";
  const int listBottom = LowestPure(obs_.LatestFrame(), 0, 320, kGreen);

  // The right source alone draws in blue from now on: its random colour is
  // switched on, and the engine sends it blue.
  obs_data_t* random = obs_data_create_from_json(R"({"random_color": true})");
  obs_source_update(right, random);
  obs_data_release(random);
  ASSERT_TRUE(WaitUntil([&] { return !DataString(right, "innerId").empty(); }));
  EXPECT_EQ(RunProgram({OBS_TEST_PEER, "send", DataString(right, "innerId"), "203", "-16776961"},
                       {.endWithParent = true}),
            0);
  EXPECT_TRUE(WaitUntil([&] {
    const Frame f = obs_.LatestFrame();
    return CountPure(f, 320, kCanvasWidth, kBlue) > 50 &&
           CountPure(f, 320, kCanvasWidth, kGreen) == 0;
  })) << "the right source should draw blue only";
  ASSERT_TRUE(obs_.WaitFrames(5));
  EXPECT_GT(CountPure(obs_.LatestFrame(), 0, 320, kGreen), 50) << "the left source lost its list";
  EXPECT_EQ(CountPure(obs_.LatestFrame(), 0, 320, kBlue), 0) << "the left source shows blue";

  // A longer list: both draw it, each in its own colour.
  record.Write(kStyledList + u"\r\n稻香 - 周杰伦\r\n后来 - 刘若英");
  EXPECT_TRUE(WaitUntil([&] {
    const Frame f = obs_.LatestFrame();
    return LowestPure(f, 0, 320, kGreen) > listBottom + 30 &&
           LowestPure(f, 320, kCanvasWidth, kBlue) > listBottom + 30;
  })) << "both sources should draw the longer list";
  ASSERT_TRUE(obs_.WaitFrames(5));
  const Frame last = obs_.LatestFrame();
  EXPECT_EQ(CountPure(last, 0, 320, kBlue), 0);
  EXPECT_EQ(CountPure(last, 320, kCanvasWidth, kGreen), 0);
}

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

// The styled list's songs, for a record of n of them.
std::u16string StyledList(int songs) {
  std::u16string text = u"Set|宋体|30|-16711936|100|-16777216|100|1|0|0|1|2|-65536|100|0|#" +
                        std::u16string(1, char16_t(u'0' + songs % 10)) + u"#";
  for (int i = 0; i < songs; ++i) {
    text += u"\r\n" + std::u16string(1, char16_t(u'1' + i)) + u". 晴天 - 周杰伦";
  }
  return text;
}

// The part of the frame that is not the background: [0, right) x [0, bottom).
struct Extent {
  uint32_t right = 0, bottom = 0;
};
Extent DrawnExtent(const Frame& f) {
  Extent e;
  for (uint32_t y = 0; y < f.height; ++y) {
    for (uint32_t x = 0; x < f.width; ++x) {
      if (f.Rgb(x, y) == kBackgroundRgb) continue;
      e.right = std::max(e.right, x + 1);
      e.bottom = std::max(e.bottom, y + 1);
    }
  }
  return e;
}

// OBS Studio's size of the source is the size of the texture it draws, as the
// list grows, shrinks and empties. The list's opaque background covers the
// measured text, which is at most two pixels short of the texture (whose
// sides are even).
TEST_F(ObsBridge, SizeIsTheDrawnTexturesAndFollowsTheList) {
  SharedRecord record;
  ASSERT_TRUE(record.Ok());
  StartObs();
  obs_source_t* overlay = AddOverlay("{}");
  uint32_t lastHeight = 0;
  for (int songs : {2, 5, 1}) {
    record.Write(StyledList(songs));
    Extent drawn;
    uint32_t w = 0, h = 0;
    const bool hugs = WaitUntil([&] {
      if (!obs_.WaitFrames(2)) return false;
      w = obs_source_get_width(overlay);
      h = obs_source_get_height(overlay);
      drawn = DrawnExtent(obs_.LatestFrame());
      // (The list before it hugs its own size too: wait for the new one.)
      return h != lastHeight && drawn.right > 100 && drawn.right <= w && drawn.right + 2 >= w &&
             drawn.bottom <= h && drawn.bottom + 2 >= h && w % 2 == 0 && h % 2 == 0;
    });
    EXPECT_TRUE(hugs) << songs << " songs: OBS size " << w << "x" << h << ", drawn " << drawn.right
                      << "x" << drawn.bottom;
    EXPECT_NE(h, lastHeight) << songs << " songs";
    lastHeight = h;
  }
  // An empty list: the texture of nothing, 32 x 32 at font size 30.
  record.Write(StyledList(0));
  EXPECT_TRUE(WaitUntil([&] {
    return obs_source_get_width(overlay) == 32 && obs_source_get_height(overlay) == 32;
  })) << obs_source_get_width(overlay)
      << "x" << obs_source_get_height(overlay);
}

// A filtered source is rendered into a texture of OBS Studio's size of it: a
// neutral Color Correction filter leaves every pixel of the list in place.
TEST_F(ObsBridge, ColorCorrectionFilterShowsTheWholeList) {
  SharedRecord record;
  ASSERT_TRUE(record.Ok());
  record.Write(StyledList(3));
  StartObs();
  std::string error;
  ASSERT_TRUE(ObsSession::OpenSystemModule("obs-filters", &error)) << error;
  obs_source_t* overlay = AddOverlay("{}");
  const Frame plain = OverlayFrame();
  ASSERT_GT(DrawnExtent(plain).right, 100u);

  obs_source_t* filter = obs_source_create_private("color_filter_v2", "colour", nullptr);
  ASSERT_NE(filter, nullptr);
  obs_source_filter_add(overlay, filter);
  obs_source_release(filter);
  ASSERT_TRUE(obs_.WaitFrames(5));
  const Frame filtered = obs_.LatestFrame();
  int differing = 0;
  for (uint32_t y = 0; y < kCanvasHeight; ++y) {
    for (uint32_t x = 0; x < kCanvasWidth; ++x) {
      const uint32_t a = plain.Rgb(x, y), b = filtered.Rgb(x, y);
      for (int shift : {0, 8, 16}) {
        if (std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)) > 2) {
          if (++differing <= 5) {
            ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << std::hex << a << " without "
                          << "the filter, " << b << " with it";
          }
          break;
        }
      }
    }
  }
  EXPECT_EQ(differing, 0);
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

std::string SettingsJson(obs_source_t* source) {
  obs_data_t* settings = obs_source_get_settings(source);
  std::string json = obs_data_get_json(settings);
  obs_data_release(settings);
  return json;
}

// The style keys of the data element as native properties, in OBS Studio's
// language, with the source's own defaults; and nothing the bridge writes by
// itself (the engine instance's id, the sizes, the record's style) changes
// the settings that the Properties dialog compares when it closes, also
// after Cancel, which puts the settings it opened with back.
TEST_F(ObsBridge, PropertiesAreTheStyleAndOnlyTheStreamerChangesThem) {
  SharedRecord record;
  ASSERT_TRUE(record.Ok());
  record.Write(kListWithHotkey);  // a style and a hotkey, written into the element every frame
  StartObs();
  EXPECT_STREQ(obs_source_get_display_name(kTypeId), "Velnor Song Requests");
  obs_source_t* overlay = AddOverlay("{}");
  const std::string opened = SettingsJson(overlay);

  obs_properties_t* props = obs_source_properties(overlay);
  const struct {
    const char* id;
    obs_property_type type;
    const char* label;
  } expected[] = {
      {"font", OBS_PROPERTY_FONT, "Font"},
      {"color", OBS_PROPERTY_COLOR, "Color"},
      {"opacity", OBS_PROPERTY_INT, "Opacity"},
      {"bk_color", OBS_PROPERTY_COLOR, "Background Color"},
      {"bk_opacity", OBS_PROPERTY_INT, "Background Opacity"},
      {"outline", OBS_PROPERTY_BOOL, "Outline"},
      {"outline_size", OBS_PROPERTY_INT, "Outline Size"},
      {"outline_color", OBS_PROPERTY_COLOR, "Outline Color"},
      {"outline_opacity", OBS_PROPERTY_INT, "Outline Opacity"},
      {"random_color", OBS_PROPERTY_BOOL, "Random text color for each new request"},
      {"velnor_configure", OBS_PROPERTY_BUTTON, "Song-request settings (点歌设置)"},
  };
  for (const auto& e : expected) {
    obs_property_t* p = obs_properties_get(props, e.id);
    ASSERT_NE(p, nullptr) << e.id;
    EXPECT_EQ(obs_property_get_type(p), e.type) << e.id;
    EXPECT_STREQ(obs_property_description(p), e.label) << e.id;
  }
  // The record's style wins on every frame, and the properties say so.
  obs_property_t* info = obs_properties_get(props, "velnor_record_style");
  ASSERT_NE(info, nullptr);
  EXPECT_NE(std::string(obs_property_description(info)).find("publishStyle"), std::string::npos);
  obs_properties_destroy(props);

  // The defaults are the source's: 宋体 42, orange text (0xFFFF9000 as OBS
  // Studio's 0xAABBGGRR), no background, outline 2 px black when on.
  obs_data_t* settings = obs_source_get_settings(overlay);
  obs_data_t* font = obs_data_get_obj(settings, "font");
  EXPECT_STREQ(obs_data_get_string(font, "face"), "宋体");
  EXPECT_EQ(obs_data_get_int(font, "size"), 42);
  EXPECT_EQ(obs_data_get_int(font, "flags"), 0);
  obs_data_release(font);
  EXPECT_EQ(obs_data_get_int(settings, "color"), 0xFF0090FF);
  EXPECT_EQ(obs_data_get_int(settings, "opacity"), 100);
  EXPECT_EQ(obs_data_get_int(settings, "bk_opacity"), 0);
  EXPECT_EQ(obs_data_get_int(settings, "outline_size"), 2);
  EXPECT_EQ(obs_data_get_int(settings, "outline_color"), 0xFF000000);
  EXPECT_FALSE(obs_data_get_bool(settings, "random_color"));

  // Live: the instance id, the record's style and hotkey land in the element.
  ASSERT_TRUE(WaitUntil([&] { return !DataString(overlay, "innerId").empty(); }));
  ASSERT_TRUE(WaitUntil([&] { return DataString(overlay, "font") == "宋体"; }));
  ASSERT_TRUE(obs_.WaitFrames(5));
  EXPECT_EQ(SettingsJson(overlay), opened);

  // Cancel: the dialog clears the settings and updates the source with the
  // ones it opened with, then compares.
  obs_data_t* old = obs_data_create_from_json(opened.c_str());
  obs_data_clear(settings);
  obs_source_update(overlay, old);
  ASSERT_TRUE(obs_.WaitFrames(5));
  EXPECT_EQ(SettingsJson(overlay), opened);
  EXPECT_FALSE(DataString(overlay, "innerId").empty()) << "Cancel lost the engine instance";
  obs_data_release(old);
  obs_data_release(settings);

  // Without a style in the record the properties have no such line.
  record.Write(u"#1#\r\n晴天");
  props = obs_source_properties(overlay);
  EXPECT_EQ(obs_properties_get(props, "velnor_record_style"), nullptr);
  obs_properties_destroy(props);
}

// A property change reaches the pixels at once and comes back with the
// scene collection.
TEST_F(ObsBridge, APropertyChangeReachesThePixelsAndSurvivesASaveAndLoad) {
  SharedRecord record;
  ASSERT_TRUE(record.Ok());
  record.Write(u"#2#\r\n晴天 - 周杰伦\r\nYesterday - The Beatles");
  StartObs();
  obs_sceneitem_t* item = nullptr;
  obs_source_t* overlay = AddOverlay("{}", &item);
  OverlayFrame();
  // Green text on an opaque blue background, 30 px bold (OBS colours: 0xAABBGGRR).
  obs_data_t* change = obs_data_create_from_json(
      R"({"color": 4278255360, "bk_color": 4294901760, "bk_opacity": 100,)"
      R"( "font": {"face": "Noto Sans CJK SC", "style": "Bold", "size": 30, "flags": 1}})");
  obs_source_update(overlay, change);
  obs_data_release(change);
  auto greenOnBlue = [&](const Frame& f) {
    int green = 0, blue = 0;
    for (uint32_t y = 0; y < f.height; ++y) {
      for (uint32_t x = 0; x < f.width; ++x) {
        const uint32_t c = f.Rgb(x, y);
        green += c == 0x00FF00;
        blue += c == 0x0000FF;
      }
    }
    return green > 50 && blue > 500;
  };
  const Frame before = SettledFrame(greenOnBlue);
  ASSERT_TRUE(greenOnBlue(before)) << "the change never reached the pixels";
  EXPECT_EQ(DataString(overlay, "font"), "Noto Sans CJK SC");

  obs_data_t* state = obs_save_source(overlay);
  obs_data_t* saved = obs_data_create_from_json(obs_data_get_json(state));
  obs_data_release(state);
  obs_sceneitem_remove(item);
  overlays_.clear();
  obs_source_release(overlay);
  obs_wait_for_destroy_queue();
  obs_source_t* loaded = obs_load_source(saved);
  obs_data_release(saved);
  ASSERT_NE(loaded, nullptr);
  overlays_.push_back(loaded);
  obs_scene_add(scene_, loaded);
  EXPECT_EQ(SettledFrame(greenOnBlue).bgra, before.bgra) << "the loaded source draws differently";
}

// Scenes change during a stream: a copy of a source gets its own engine
// instance (so do two sources loaded from one saved state), a source removed
// while the engine sends to it goes quietly and takes nothing of the others
// with it, and switching between two scenes that share a source starts and
// stops exactly the sources that come and go.
TEST_F(ObsBridge, SceneChangesKeepEverySourcesInstanceAndPicture) {
  SharedRecord record;
  ASSERT_TRUE(record.Ok());
  record.Write(u"#2#\r\n晴天 - 周杰伦\r\nYesterday - The Beatles");
  StartObs();
  obs_source_t* overlay = AddOverlay("{}");
  ASSERT_TRUE(WaitUntil([&] { return !DataString(overlay, "innerId").empty(); }));
  const std::string id = DataString(overlay, "innerId");
  const Frame alone = OverlayFrame();
  const uint32_t width = obs_source_get_width(overlay), height = obs_source_get_height(overlay);

  auto initCount = [&] {
    const auto lines = Commands();
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.rfind("init:", 0) == 0; });
  };
  // A copy (Edit, Paste (Duplicate)) and a second load of the saved state.
  obs_source_t* copy = obs_source_duplicate(overlay, "copy", false);
  overlays_.push_back(copy);
  obs_sceneitem_t* copyItem = obs_scene_add(scene_, copy);
  obs_data_t* state = obs_save_source(overlay);
  obs_data_t* text = obs_data_create_from_json(obs_data_get_json(state));
  obs_data_release(state);
  obs_data_set_string(text, "name", "reloaded");
  obs_source_t* reloaded = obs_load_source(text);
  obs_data_release(text);
  ASSERT_NE(reloaded, nullptr);
  overlays_.push_back(reloaded);
  obs_sceneitem_t* reloadedItem = obs_scene_add(scene_, reloaded);
  obs_sceneitem_set_pos(reloadedItem, std::array<vec2, 1>{vec2{{{0.0f, 200.0f}}}}.data());
  // Both come with the original's instance id and leave it for one of their own.
  ASSERT_TRUE(WaitUntil([&] { return initCount() == 3; })) << initCount() << " instances";
  std::string copyId, reloadedId;
  EXPECT_TRUE(WaitUntil([&] {
    copyId = DataString(copy, "innerId");
    reloadedId = DataString(reloaded, "innerId");
    return !copyId.empty() && !reloadedId.empty() && copyId != id && reloadedId != id &&
           copyId != reloadedId;
  })) << id
      << ", copy " << copyId << ", reloaded " << reloadedId;

  // The copy is removed while the engine floods it with messages.
  ChildProcess flood({OBS_TEST_PEER, "send", copyId, "102", "freeNote|到副本", "300"},
                     {.endWithParent = true});
  ASSERT_TRUE(WaitUntil([&] { return DataString(copy, "freeNote").rfind("到副本", 0) == 0; }));
  obs_sceneitem_remove(copyItem);
  overlays_.erase(std::find(overlays_.begin(), overlays_.end(), copy));
  obs_source_release(copy);
  obs_wait_for_destroy_queue();
  EXPECT_EQ(flood.Wait(), 0);
  EXPECT_TRUE(WaitForCommand("stop:" + copyId));
  // The original's instance is untouched.
  EXPECT_EQ(
      RunProgram({OBS_TEST_PEER, "send", id, "102", "freeNote|还在"}, {.endWithParent = true}), 0);
  EXPECT_TRUE(WaitUntil([&] { return DataString(overlay, "freeNote") == "还在"; }));
  obs_sceneitem_remove(reloadedItem);

  // A second scene holds the same source and one of its own.
  obs_scene_t* second = obs_scene_create("second");
  obs_source_t* secondBackground = ObsSession::CreateBackground();
  obs_scene_add(second, secondBackground);
  obs_scene_add(second, overlay);
  obs_source_t* own = obs_source_create(typeId_.c_str(), "own", nullptr, nullptr);
  overlays_.push_back(own);
  obs_sceneitem_set_pos(obs_scene_add(second, own),
                        std::array<vec2, 1>{vec2{{{0.0f, 200.0f}}}}.data());
  for (int round = 1; round <= 3; ++round) {
    obs_set_output_source(0, obs_scene_get_source(second));
    ASSERT_TRUE(WaitUntil([&] { return !DataString(own, "innerId").empty(); }));
    EXPECT_TRUE(WaitForCommand("start:" + DataString(own, "innerId"), size_t(round)));
    obs_set_output_source(0, obs_scene_get_source(scene_));
    EXPECT_TRUE(WaitForCommand("stop:" + DataString(own, "innerId"), size_t(round)));
  }
  // The shared source never left the program: it was started once, and it
  // draws as it did.
  const auto lines = Commands();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "start:" + id), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "stop:" + id), 0);
  EXPECT_EQ(initCount(), 4);
  EXPECT_EQ(obs_source_get_width(overlay), width);
  EXPECT_EQ(obs_source_get_height(overlay), height);
  ASSERT_TRUE(obs_.WaitFrames(5));
  EXPECT_EQ(obs_.LatestFrame().bgra, alone.bgra);
  obs_source_release(secondBackground);
  obs_scene_release(second);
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
