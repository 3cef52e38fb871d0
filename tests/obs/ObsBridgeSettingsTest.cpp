// The source's settings: the properties, a change of them, and what a
// scene collection saves and loads.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "ObsBridgeFixture.h"

using namespace obstest;

namespace {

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

}  // namespace
