// The headless host's composition of textures on the canvas.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "Canvas.h"

namespace {

using headless::Canvas;
using headless::CpuTexture;

// BGRA bytes of an ARGB colour.
void Put(std::vector<uint8_t>& px, size_t i, uint32_t argb) {
  px[i * 4] = argb & 0xFF;
  px[i * 4 + 1] = (argb >> 8) & 0xFF;
  px[i * 4 + 2] = (argb >> 16) & 0xFF;
  px[i * 4 + 3] = argb >> 24;
}

std::unique_ptr<CpuTexture> Solid(unsigned w, unsigned h, uint32_t argb) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (size_t i = 0; i < size_t{w} * h; ++i) Put(px, i, argb);
  return std::unique_ptr<CpuTexture>(CpuTexture::Make(w, h, px.data()));
}

TEST(CanvasTest, ScaledSpriteCoversThePixelsWhoseCentresItHolds) {
  Canvas canvas(20, 10, 0x000000FF);
  auto tex = Solid(2, 2, 0xFF10A0F0);
  // 2x2 scaled to 6.6 x 3: the centres 3.5 .. 9.5 (x) and 2.5 .. 4.5 (y) lie inside;
  // the centre 5.5 lies on the bottom edge, which is outside (half-open).
  canvas.DrawSprite(*tex, 0xFFFFFFFF, 3.0f, 2.0f, 9.6f, 5.5f);
  for (unsigned y = 0; y < 10; ++y) {
    for (unsigned x = 0; x < 20; ++x) {
      const bool inside = x >= 3 && x <= 9 && y >= 2 && y <= 4;
      EXPECT_EQ(canvas.PixelAt(x, y), inside ? 0xFF10A0F0u : 0xFF000000u) << x << "," << y;
    }
  }
}

TEST(CanvasTest, OneToOneDrawCopiesTexelsExactlyAndScalingKeepsOrientation) {
  std::vector<uint8_t> px(3 * 2 * 4);
  const uint32_t texels[6] = {0xFF010203, 0x80FF0000, 0x00000000,
                              0xFF00FF00, 0xFFABCDEF, 0x7F123456};
  for (size_t i = 0; i < 6; ++i) Put(px, i, texels[i]);
  std::unique_ptr<CpuTexture> tex(CpuTexture::Make(3, 2, px.data()));

  Canvas clear(8, 8, 0x00000000);  // transparent: straight values come out unchanged
  clear.DrawSprite(*tex, 0xFFFFFFFF, 4.0f, 5.0f, 7.0f, 7.0f);
  for (unsigned i = 0; i < 6; ++i) {
    EXPECT_EQ(clear.PixelAt(4 + i % 3, 5 + i / 3), texels[i]) << i;
  }
  EXPECT_EQ(clear.PixelAt(3, 5), 0u);

  // Drawn mirrored (x2 < x1) and twice as large, nearest corners keep their texels.
  Canvas big(6, 4, 0x00000000);
  big.DrawSprite(*tex, 0xFFFFFFFF, 6.0f, 0.0f, 0.0f, 4.0f);
  EXPECT_EQ(big.PixelAt(5, 0), texels[0]);
  EXPECT_EQ(big.PixelAt(0, 3), texels[5]);
}

TEST(CanvasTest, StraightAlphaSourceOverAndColourModulation) {
  struct Case {
    uint32_t background;  // RRGGBBAA
    uint32_t texel;       // ARGB
    uint32_t colour;      // ARGB
    uint32_t expected;    // ARGB
  } cases[] = {
      // Half-transparent red over opaque white.
      {0xFFFFFFFF, 0x80FF0000, 0xFFFFFFFF, 0xFFFF7F7F},
      // Transparent texel leaves the canvas alone.
      {0x102030FF, 0x00FFFFFF, 0xFFFFFFFF, 0xFF102030},
      // Opaque texel replaces it.
      {0x102030FF, 0xFF405060, 0xFFFFFFFF, 0xFF405060},
      // Over a transparent canvas the colour stays straight, alpha is the source's.
      {0x00000000, 0x80FF0000, 0xFFFFFFFF, 0x80FF0000},
      // Half-transparent over half-transparent: a = .5 + .5*.5, colour weighted.
      {0x0000FF80, 0x80FF0000, 0xFFFFFFFF, 0xC0AA0055},
      // The colour modulates every channel, alpha included.
      {0x000000FF, 0xFFFFFFFF, 0xFF808080, 0xFF808080},
      {0x000000FF, 0xFFFFFFFF, 0x80FFFFFF, 0xFF808080},
  };
  // Drawn 1:1 (texel copy) and scaled (filtered): the same rule either way.
  for (const float extent : {1.0f, 1.5f}) {
    for (const Case& c : cases) {
      Canvas canvas(1, 1, c.background);
      auto tex = Solid(1, 1, c.texel);
      canvas.DrawSprite(*tex, c.colour, 0.0f, 0.0f, extent, extent);
      const uint32_t got = canvas.PixelAt(0, 0);
      // One step of rounding either way per channel.
      for (int shift = 0; shift < 32; shift += 8) {
        const int g = (got >> shift) & 0xFF, e = (c.expected >> shift) & 0xFF;
        EXPECT_LE(std::abs(g - e), 1)
            << std::hex << "got " << got << " want " << c.expected << " extent " << extent;
      }
    }
  }
}

TEST(CanvasTest, RefusesWhatItCannotDraw) {
  EXPECT_EQ(CpuTexture::Make(0, 4, nullptr), nullptr);
  EXPECT_EQ(CpuTexture::Make(CpuTexture::kMaxSide + 1, 1, nullptr), nullptr);

  Canvas canvas(4, 4, 0x000000FF);
  auto tex = Solid(1, 1, 0xFFFFFFFF);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  canvas.DrawSprite(*tex, 0xFFFFFFFF, nan, 0, 4, 4);
  canvas.DrawSprite(*tex, 0xFFFFFFFF, 2, 2, 2, 4);          // empty
  canvas.DrawSprite(*tex, 0xFFFFFFFF, -1e30f, -5, -1, -1);  // off canvas
  for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(canvas.PixelAt(i % 4, i / 4), 0xFF000000u);
  canvas.DrawSprite(*tex, 0xFFFFFFFF, -1e30f, -1e30f, 1e30f, 1e30f);  // clipped, not overflowed
  EXPECT_EQ(canvas.PixelAt(3, 3), 0xFFFFFFFFu);

  // An upload with a short pitch or another format keeps the old pixels.
  const uint8_t red[8] = {0, 0, 255, 255, 0, 0, 255, 255};
  std::unique_ptr<CpuTexture> two(CpuTexture::Make(2, 1, nullptr));
  two->UploadPixels(red, GS_IMAGEFORMAT_BGRA, 4);
  two->UploadPixels(red, 3, 8);
  EXPECT_EQ(two->Pixels()[3], 0);
  two->UploadPixels(red, GS_IMAGEFORMAT_BGRA, 8);
  EXPECT_EQ(two->Pixels()[2], 255);
}

// A texture copies what it is handed unless the plugin announced those very
// pixels as the picture the texture holds; every other announcement (another
// picture, another buffer, one used up by an earlier call) leaves the copy in
// place, so nothing stale is ever shown.
TEST(CanvasTest, UploadCopiesUnlessAnnouncedAsTheHeldPicture) {
  const uint64_t held = NewFrameId(), other = NewFrameId();
  uint32_t before = 0xFF0000FFu, after = 0xFF00FF00u, elsewhere = 0;
  const struct {
    const char* name;
    std::function<void(CpuTexture&, uint32_t*)> call;
    bool copied;
  } cases[] = {
      {"announced as the held picture",
       [&](CpuTexture& t, uint32_t* px) {
         AnnounceFrame(px, held);
         t.UploadPixels(px, GS_IMAGEFORMAT_BGRA, 4);
       },
       false},
      {"another picture",
       [&](CpuTexture& t, uint32_t* px) {
         AnnounceFrame(px, other);
         t.UploadPixels(px, GS_IMAGEFORMAT_BGRA, 4);
       },
       true},
      {"nothing announced", [&](CpuTexture& t, uint32_t* px) { t.UploadPixels(px, 9, 4); }, true},
      {"announced for another buffer",
       [&](CpuTexture& t, uint32_t* px) {
         AnnounceFrame(&elsewhere, held);
         t.UploadPixels(px, GS_IMAGEFORMAT_BGRA, 4);
       },
       true},
      {"used up by a refused upload",
       [&](CpuTexture& t, uint32_t* px) {
         AnnounceFrame(px, held);
         t.UploadPixels(px, GS_IMAGEFORMAT_BGRA, 2);
         t.UploadPixels(px, GS_IMAGEFORMAT_BGRA, 4);
       },
       true},
      {"used up by a texture made meanwhile",
       [&](CpuTexture& t, uint32_t* px) {
         AnnounceFrame(px, held);
         delete CpuTexture::Make(1, 1, &elsewhere);
         t.UploadPixels(px, GS_IMAGEFORMAT_BGRA, 4);
       },
       true},
  };
  for (const auto& c : cases) {
    uint32_t px = before;
    AnnounceFrame(&px, held);
    std::unique_ptr<CpuTexture> tex(CpuTexture::Make(1, 1, &px));
    px = after;  // what the plugin hands now
    c.call(*tex, &px);
    uint32_t shown;
    std::memcpy(&shown, tex->Pixels(), 4);
    EXPECT_EQ(shown, c.copied ? after : before) << c.name;
  }
}

}  // namespace
