// A picture drawn from its strips in real libobs, after every change, gives
// the pixels that the same picture gives drawn from one new texture, at any
// position and scale and through a scaled projection; and a change uploads
// only the strips whose rows it touches.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ObsHarness.h"
#include "ObsHeaders.h"
#include "ObsTexture.h"

namespace {

constexpr unsigned kW = 90, kH = 100, kRows = 16;  // strips of 16 rows: edges at 16, 32, ...

// Lines of ink [y0, y1) across columns [x0, x1), of one colour or of two
// (an outline), and the spans that hold them, as a rasteriser announces.
struct Line {
  unsigned x0, y0, x1, y1;
  uint32_t salt = 0;  // another picture in the same place
};
struct Picture {
  std::vector<uint8_t> bgra = std::vector<uint8_t>(size_t(kW) * kH * 4, 0);
  std::vector<int> from = std::vector<int>(kH, int(kW)), to = std::vector<int>(kH, 0);
  InkSpans Spans() const { return InkSpans{from.data(), to.data()}; }
};

Picture Draw(const std::vector<Line>& lines, bool outlined) {
  Picture p;
  for (const Line& l : lines) {
    for (unsigned y = l.y0; y < l.y1; ++y) {
      p.from[y] = std::min(p.from[y], int(l.x0) - 2);
      p.to[y] = std::max(p.to[y], int(l.x1) + 2);
      for (unsigned x = l.x0; x < l.x1; ++x) {
        const uint32_t alpha = 0x20u + (x * 13 + y * 7 + l.salt) % 0xE0u;
        const uint32_t colour = outlined && (x + y) % 3 == 0 ? 0x000000u : 0xFF9000u;
        const uint32_t texel = alpha << 24 | colour;
        std::memcpy(&p.bgra[(size_t(y) * kW + x) * 4], &texel, 4);
      }
    }
  }
  return p;
}

class StripEquivalence : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(obs_.StartGraphics(&error)) << error;
  }
  void TearDown() override {
    ReleaseSpareTextures();
    obs_.Stop();
    SetTextureStripRows(kStripRows);
  }

  // The sprite drawn at (x, y) in w x h into a cleared target of cx x cy
  // whose projection shows [0, pw) x [0, ph) (a scaled preview or a nested
  // scene when that is not the target's size), read back as BGRA.
  static std::vector<uint8_t> Render(const std::shared_ptr<TexturePixels>& pixels, float x, float y,
                                     float w, float h, uint32_t cx, uint32_t cy, float pw,
                                     float ph) {
    std::vector<uint8_t> out;
    obs_enter_graphics();
    gs_texrender_t* target = gs_texrender_create(LIBOBS_GS_BGRA, GS_ZS_NONE);
    if (gs_texrender_begin(target, cx, cy)) {
      vec4 clear;
      vec4_zero(&clear);
      gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
      gs_ortho(0.0f, pw, 0.0f, ph, -100.0f, 100.0f);
      RenderDrawList({SpriteDraw{pixels, 0xFFFFFFFFu, x, y, x + w, y + h}});
      gs_texrender_end(target);
      gs_stagesurf_t* stage = gs_stagesurface_create(cx, cy, LIBOBS_GS_BGRA);
      gs_stage_texture(stage, gs_texrender_get_texture(target));
      uint8_t* data = nullptr;
      uint32_t linesize = 0;
      if (gs_stagesurface_map(stage, &data, &linesize)) {
        out.resize(size_t(cx) * cy * 4);
        for (uint32_t row = 0; row < cy; ++row) {
          std::memcpy(&out[size_t(row) * cx * 4], data + size_t(row) * linesize, size_t(cx) * 4);
        }
        gs_stagesurface_unmap(stage);
      }
      gs_stagesurface_destroy(stage);
    }
    gs_texrender_destroy(target);
    obs_leave_graphics();
    return out;
  }

  static std::shared_ptr<TexturePixels> Make(unsigned stripRows) {
    SetTextureStripRows(stripRows);
    return std::make_shared<TexturePixels>(kW, kH);
  }

  obstest::ObsSession obs_;
};

// Where and how the sprite lands: one texel per pixel, half and fractional
// scales, a fractional position, and projections that scale the target (a
// preview of a larger canvas, a nested scene enlarged). The scales keep
// pixel centres off texel edges: a sample exactly on one lands either side
// by rounding, in a draw of one texture as much as of strips.
struct Placement {
  const char* name;
  float x, y, w, h;
  uint32_t cx, cy;
  float pw, ph;
};
const Placement kPlacements[] = {
    {"one texel per pixel", 3, 5, kW, kH, 120, 120, 120, 120},
    {"half size", 0, 0, kW / 2.0f, kH / 2.0f, 60, 60, 60, 60},
    {"1.37 times at a fraction", 1.25f, 2.5f, kW * 1.37f, kH * 1.37f, 140, 150, 140, 150},
    {"twice as tall", 0, 0, kW, kH * 2.0f, 100, 210, 100, 210},
    {"scaled preview", 0, 0, kW, kH, 80, 90, 80 * 2.9f, 90 * 2.9f},
    {"nested scene, enlarged", 4, 0, kW, kH, 150, 160, 101.7f, 107.3f},
};

void ExpectSamePixels(const std::vector<uint8_t>& strips, const std::vector<uint8_t>& whole,
                      const std::string& what) {
  ASSERT_FALSE(whole.empty()) << what << ": nothing read back";
  ASSERT_EQ(strips.size(), whole.size()) << what;
  size_t differing = 0, first = 0;
  for (size_t i = 0; i < whole.size(); ++i) {
    if (strips[i] != whole[i] && differing++ == 0) first = i;
  }
  EXPECT_EQ(differing, 0u) << what << ": first at texel " << first / 4 << " (" << int(strips[first])
                           << " against " << int(whole[first]) << ")";
}

TEST_F(StripEquivalence, DrawTheSamePixelsAsOneTextureAfterEveryChange) {
  // Strips of 16 rows; their textures hold a row more on either side:
  // [0, 17), [15, 33), [31, 49), [47, 65), [63, 81), [79, 97), [95, 100).
  const struct {
    const char* name;
    std::vector<Line> lines;
    size_t uploads;            // strips filled
    bool otherLayout = false;  // drawn outlined in the plain run and plain in the other
  } steps[] = {
      // Lines within a strip, across the edges at 32 and 64, and ending on one.
      {"first", {{4, 3, 80, 12}, {2, 20, 85, 40}, {10, 47, 60, 49}, {5, 60, 88, 96}}, 7},
      {"within one strip",
       {{4, 3, 80, 12, 1}, {2, 20, 85, 40}, {10, 47, 60, 49}, {5, 60, 88, 96}},
       1},
      {"across an edge",
       {{4, 3, 80, 12, 1}, {2, 20, 85, 40, 1}, {10, 47, 60, 49}, {5, 60, 88, 96}},
       2},
      // The strips past the list have no ink left: neither filled nor drawn.
      {"shorter", {{4, 3, 80, 12, 1}, {2, 20, 85, 40, 1}}, 1},
      {"the same", {{4, 3, 80, 12, 1}, {2, 20, 85, 40, 1}}, 0},
      // Strips that held the first picture show the new one.
      {"longer", {{4, 3, 80, 12, 1}, {2, 20, 85, 40, 1}, {0, 70, 90, 100}}, 3},
      // The same ink in another layout (alpha alone, or BGRA): new textures
      // of another width, and the same bands in their coordinates.
      {"other layout", {{4, 3, 80, 12, 1}, {2, 20, 85, 40, 1}, {0, 70, 90, 100}}, 6, true},
      {"layout back", {{4, 3, 80, 12, 1}, {2, 20, 85, 40, 1}, {0, 70, 90, 100}}, 6},
  };
  for (bool outlined : {false, true}) {
    SCOPED_TRACE(outlined ? "outlined" : "plain");
    auto strips = Make(kRows);
    for (const auto& step : steps) {
      SCOPED_TRACE(step.name);
      const Picture p = Draw(step.lines, outlined != step.otherLayout);
      const InkSpans spans = p.Spans();
      strips->Store(p.bgra.data(), kW * 4, &spans);
      // Against one texture that has held nothing before: no strip may show
      // what an earlier picture left.
      auto whole = Make(0);
      whole->Store(p.bgra.data(), kW * 4, &spans);
      const size_t before = strips->StripUploads();
      for (const Placement& at : kPlacements) {
        ExpectSamePixels(Render(strips, at.x, at.y, at.w, at.h, at.cx, at.cy, at.pw, at.ph),
                         Render(whole, at.x, at.y, at.w, at.h, at.cx, at.cy, at.pw, at.ph),
                         at.name);
      }
      EXPECT_EQ(strips->StripUploads() - before, step.uploads);
    }
  }
}

}  // namespace
