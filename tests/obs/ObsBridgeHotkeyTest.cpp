// The companion's hotkey as an OBS Studio hotkey, through its routing.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ObsBridgeFixture.h"

using namespace obstest;

namespace {

// Checks that the key code in the record becomes an OBS Studio key binding, and that the plugin
// acts on the key's release, not its press. Route only notes the events libobs hands it; the test
// then plays the frontend and triggers the callback itself, so it decides when the plugin hears of
// each one. The mutex guards the list between Route and the polling test, whichever thread Route
// is called on.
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
    // Each poll starts from nothing, so a binding seen in an earlier try is not kept.
    found = Found{};
    obs_enum_hotkey_bindings(
        [](void* data, size_t, obs_hotkey_binding_t* binding) {
          obs_hotkey_t* hotkey = obs_hotkey_binding_get_hotkey(binding);
          if (std::string(obs_hotkey_get_name(hotkey)) == "velnor_music.companion_hotkey") {
            auto* f = static_cast<Found*>(data);
            f->id = obs_hotkey_binding_get_hotkey_id(binding);
            f->combination = obs_hotkey_binding_get_key_combination(binding);
          }
          // True goes on to the next binding; if several had this name, the last would be the one
          // compared.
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
  // Gives a poke wrongly sent on the press time to reach the peer's log; a count of 0 taken at
  // once would prove little.
  ASSERT_TRUE(obs_.WaitFrames(3));
  auto countPokes = [&] {
    // The log is read afresh on each call, and only whole lines equal to the poke count.
    const auto peer = ReadLines(tree_.PeerLog());
    return std::count(peer.begin(), peer.end(), "NebrinVelnor\t1230");
  };
  EXPECT_EQ(countPokes(), 0) << "acted on the press";
  obs_hotkey_trigger_routed_callback(found.id, false);
  EXPECT_TRUE(WaitUntil([&] { return countPokes() == 1; })) << "no poke on the release";
}

}  // namespace
