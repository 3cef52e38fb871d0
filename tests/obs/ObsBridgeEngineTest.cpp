// The engine's instances as scenes start, stop and change: what the engine
// hears, and what it sends back to the sources.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "ObsBridgeFixture.h"

using namespace obstest;

namespace {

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

}  // namespace
