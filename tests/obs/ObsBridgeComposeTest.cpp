// The overlay inside headless OBS Studio composed as velnor-host composes
// it, pixel for pixel.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ObsBridgeFixture.h"

namespace fs = std::filesystem;
using namespace obstest;

namespace {

// The styled list in green alone: no outline, no background.
const std::u16string kPlainList =
    u"Set|宋体|30|-16711936|100|-16777216|0|1|0|0|0|2|-65536|100|0|"
    u"#2#\r\n晴天 - 周杰伦\r\nYesterday - The Beatles";

// One song of it: its texture is 122 texels wide, so that a row of its alpha
// is not a whole number of 4-byte words.
const std::u16string kPlainSong =
    u"Set|宋体|30|-16711936|100|-16777216|0|1|0|0|0|2|-65536|100|0|"
    u"#1#\r\n晴天 -- 周杰伦";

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

}  // namespace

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

namespace {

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

}  // namespace
