// The pictures the sources draw: shared between sources, sized as drawn,
// and whole through a filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "ObsBridgeFixture.h"

using namespace obstest;

namespace {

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

}  // namespace
