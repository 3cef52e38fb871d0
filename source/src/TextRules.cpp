/*
 * Turns style percentages and measured text extents into colours, outline bounds, texture sizes
 * and drawing corners. ApplySizeRule derives a size from the text bounds and GrowToInk can enlarge
 * one for ink that reaches further; both end in the same evening, clamping and pixel cap. No state
 * is kept, though functions taking a RectF reference change the caller's bounds.
 */
#include "source/TextRules.h"

#include <algorithm>
#include <cmath>

uint32_t ColourRule(uint32_t percent, uint32_t colour) {
  // Multiplying before dividing keeps the fraction: 50 gives 12750 / 100 = 127, and 100 gives 255.
  const uint32_t alpha = (percent * 255u) / 100u;
  return (alpha << 24) | (colour & 0x00FFFFFFu);
}

uint32_t OutlinePercentage(uint32_t outlineOpacity, uint32_t textOpacity) {
  // Each step is rounded to float on purpose (80 with 100 gives 79); separate
  // statements keep the compiler from fusing them.
  const float outline = static_cast<float>(outlineOpacity) * 0.01f;
  const float text = static_cast<float>(textOpacity) * 0.01f;
  const float product = outline * text;
  const float percent = product * 100.0f;
  const float p = percent;
  // Negated so that NaN would also end here; this test and the next keep the cast within
  // uint32_t's range.
  if (!(p >= 0.0f)) return 0;
  if (p >= 4294967296.0f) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(p);
}

void GrowForOutline(RectF& bounds, float outlineSize) {
  bounds.width += outlineSize;
  bounds.height += outlineSize;
}

// Half the growth of GrowForOutline: a size of 4 widens the bounds by 4 and moves them by 2.
void OffsetForOutline(RectF& bounds, float outlineSize) {
  const float half = outlineSize * 0.5f;
  bounds.x += half;
  bounds.y += half;
}

int TruncatedSide(float extent) {
  const float sum = extent + SizeRuleEpsilon;
  const float s = sum;
  // NaN passes neither range test below, so it needs its own exit before the cast.
  if (std::isnan(s)) return 0;
  if (s >= 2147483648.0f) return MaxTextureSide;
  if (s <= -2147483648.0f) return 0;
  return static_cast<int>(s);
}

namespace {

int EvenAndClamped(int side) {
  // Odd sides go up, 101 to 102, but not from the maximum itself.
  if (side % 2 != 0 && side < MaxTextureSide) side += 1;
  if (side < MinTextureSide) return MinTextureSide;
  if (side > MaxTextureSide) return MaxTextureSide;
  return side;
}

// A texture that would hold more than MaxTexturePixels is cut at the bottom.
void CapPixels(TextureSize& size) {
  if (static_cast<long long>(size.width) * size.height > MaxTexturePixels) {
    // Rounding down to even keeps the product within the cap, which rounding up could exceed.
    size.height = static_cast<int>(MaxTexturePixels / size.width) & ~1;  // 2048 or more
  }
}

}  // namespace

TextureSize ApplySizeRule(RectF& bounds, int fontSize) {
  TextureSize size;
  const float fontHeight = static_cast<float>(fontSize);
  // The caller's bounds are raised too, so later steps see the font height.
  if (fontHeight > bounds.height) {
    bounds.height = fontHeight;
    size.height = fontSize;
  } else {
    size.height = TruncatedSide(bounds.height);
  }
  size.width = TruncatedSide(bounds.width);
  size.width = EvenAndClamped(size.width);
  size.height = EvenAndClamped(size.height);
  CapPixels(size);
  return size;
}

TextureSize GrowToInk(TextureSize size, double inkRight, double inkBottom) {
  const auto side = [](double reach) {
    if (!(reach > 0.0)) return 0;
    if (reach >= MaxTextureSide) return MaxTextureSide;
    return static_cast<int>(std::ceil(reach));
  };
  const int width = side(inkRight), height = side(inkBottom);
  // A size that already covers the ink comes back untouched. Otherwise extra width can still cost
  // height through CapPixels.
  if (width <= size.width && height <= size.height) return size;
  size.width = EvenAndClamped(std::max(size.width, width));
  size.height = EvenAndClamped(std::max(size.height, height));
  CapPixels(size);
  return size;
}

bool BackgroundOnlyBehindText(const TextureSize& size, const RectF& bounds) {
  return static_cast<float>(size.width) > bounds.width ||
         static_cast<float>(size.height) > bounds.height;
}

Vect2 BaseSizeRule(float measuredWidth, float measuredHeight, int fontSize) {
  const float fontHeight = static_cast<float>(fontSize);
  float height = fontHeight > measuredHeight ? fontHeight : measuredHeight;
  const float width = measuredWidth > BaseSizeFloor ? measuredWidth : BaseSizeFloor;
  // Written so that a NaN height also becomes the floor.
  if (!(height > BaseSizeFloor)) height = BaseSizeFloor;
  return Vect2{width, height};
}

// Scales the texture by size over baseSize, so baseSize must not be zero: a 200 wide texture with
// size 50 and base 100 is drawn 100 wide.
SpriteRect DrawRectangle(const Vect2& position, const Vect2& size, const Vect2& baseSize,
                         int textureWidth, int textureHeight) {
  const float sx = size.x / baseSize.x;
  const float sy = size.y / baseSize.y;
  const float w = static_cast<float>(textureWidth) * sx;
  const float h = static_cast<float>(textureHeight) * sy;
  const float x2 = position.x + w;
  const float y2 = position.y + h;
  return SpriteRect{position.x, position.y, x2, y2};
}
