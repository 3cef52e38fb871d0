// Textures handed where their ink may be (InkSpans, HostBackend.h) keep the
// same pixels as textures that read the whole picture, over a sequence that
// moves the ink, changes its colours and empties it; so do the ink bands and
// a host's own copy (PictureCopy).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ObsHeaders.h"
#include "ObsTexture.h"

namespace {

constexpr unsigned kW = 70, kH = 40;

// A picture with ink in a rectangle (one colour, or two in its halves) and
// the spans that hold it, a few texels wider, as a rasteriser announces.
struct Picture {
  std::vector<uint8_t> bgra = std::vector<uint8_t>(size_t(kW) * kH * 4, 0);
  std::vector<int> from = std::vector<int>(kH, int(kW)), to = std::vector<int>(kH, 0);
  InkSpans Spans() const { return InkSpans{from.data(), to.data()}; }
};

Picture Ink(unsigned x0, unsigned y0, unsigned x1, unsigned y1, uint32_t colour, uint32_t second) {
  Picture p;
  for (unsigned y = y0; y < y1; ++y) {
    p.from[y] = int(x0) - 3;  // (may reach outside the texture: clamped)
    p.to[y] = int(x1) + 3;
    for (unsigned x = x0; x < x1; ++x) {
      const uint32_t alpha = 0x10u + (x * 7 + y * 3) % 0xF0u;
      const uint32_t texel = alpha << 24 | (x < (x0 + x1) / 2 ? colour : second);
      std::memcpy(&p.bgra[(size_t(y) * kW + x) * 4], &texel, 4);
    }
  }
  return p;
}

TEST(TextureInk, OnlyTheInkIsReadAndTheSamePixelsAreKept) {
  struct Step {
    const char* name;
    Picture picture;
  };
  const Step steps[] = {
      {"one colour", Ink(5, 3, 40, 20, 0xFF9000, 0xFF9000)},
      {"moved and wider", Ink(0, 10, 70, 38, 0xFF9000, 0xFF9000)},
      {"smaller", Ink(30, 12, 45, 14, 0xFF9000, 0xFF9000)},
      {"two colours", Ink(2, 2, 60, 30, 0xFF9000, 0x000000)},
      {"one colour again", Ink(20, 25, 66, 39, 0x00FFFF, 0x00FFFF)},
      {"no ink", Ink(0, 0, 0, 0, 0, 0)},
      {"one colour after none", Ink(1, 1, 9, 39, 0x123456, 0x123456)},
      {"16 texels and a rest", Ink(3, 0, 3 + 16 + 5, 40, 0xFFFFFF, 0xFFFFFF)},
  };
  TexturePixels withSpans(kW, kH), whole(kW, kH);
  PictureCopy copy;
  std::vector<uint8_t> copied(size_t(kW) * kH * 4, 0xEE);
  copy.Copy(copied.data(), steps[0].picture.bgra.data(), kW, kH, kW * 4, nullptr);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const InkSpans spans = step.picture.Spans();
    withSpans.Store(step.picture.bgra.data(), kW * 4, &spans);
    whole.Store(step.picture.bgra.data(), kW * 4);
    EXPECT_EQ(withSpans.Snapshot(), whole.Snapshot());
    EXPECT_EQ(whole.Snapshot(), step.picture.bgra);
    EXPECT_EQ(InkBands(step.picture.bgra.data(), kW, kH, &spans),
              InkBands(step.picture.bgra.data(), kW, kH));
    copy.Copy(copied.data(), step.picture.bgra.data(), kW, kH, kW * 4, &spans);
    EXPECT_EQ(copied, step.picture.bgra);
  }
}

}  // namespace
