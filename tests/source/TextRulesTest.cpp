/*
 * Pins down the arithmetic that turns a measured text extent into a texture size, a colour and a
 * drawn rectangle. The size rule changes the bounds it is given, and the background check then
 * reads those changed bounds, so the order of the calls matters. Most float results are compared
 * exactly, which makes rounding and single precision part of what is tested.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "source/TextRules.h"

namespace {

// One measured extent with its font size, the texture size expected from it, and whether the
// texture ends up larger than the extent.
struct SizeCase {
  const char* name;
  RectF measured;
  int fontSize;
  int width, height;
  bool onlyBehindText;
};

TEST(SizeRule, TextureSizeAndBackgroundFromMeasuredExtent) {
  const float inf = std::numeric_limits<float>::infinity();
  // Expected sizes are even: 201.3 gives 202, which exceeds the extent, while 200.7 gives 200,
  // which does not. The pixel limit cuts height only: 4096 * 4096 / 5000 is 3355.4, so the height
  // becomes 3354.
  const SizeCase cases[] = {
      {"wider than a whole pixel count", {0, 0, 201.3f, 50.3f}, 42, 202, 50, true},
      {"fits inside the measured extent", {0, 0, 200.7f, 50.3f}, 42, 200, 50, false},
      {"the epsilon reaches the next pixel", {0, 0, 100.99995f, 50.3f}, 42, 102, 50, true},
      {"narrow text, width raised to 32", {0, 0, 10.0f, 50.0f}, 42, 32, 50, true},
      {"empty text at 42", {0, 0, 32.0f, 32.0f}, 42, 32, 42, false},
      {"empty text at 43 becomes even", {0, 0, 32.0f, 32.0f}, 43, 32, 44, true},
      {"empty text at 20", {0, 0, 32.0f, 32.0f}, 20, 32, 32, false},
      {"wider than the largest texture", {0, 0, 9000.5f, 40.0f}, 42, 8192, 42, false},
      {"taller than the largest texture", {0, 0, 100.0f, 12000.0f}, 42, 100, 8192, false},
      {"no finite extent", {0, 0, inf, std::nanf("")}, 10, 8192, 32, false},
      // No more than 4096 x 4096 pixels: the rest is cut at the bottom.
      {"as many pixels as a texture holds", {0, 0, 4096.0f, 4096.0f}, 42, 4096, 4096, false},
      {"wide and tall, cut", {0, 0, 5000.0f, 4000.0f}, 42, 5000, 3354, false},
      {"widest and tallest, cut", {0, 0, 20000.0f, 20000.0f}, 42, 8192, 2048, false},
      {"a font size in the millions", {0, 0, 9000.0f, 40.0f}, 2147483647, 8192, 2048, false},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, because the rule raises the height in place. Empty text at 42 goes from 32 to 42,
    // and the check below must see 42; against the measured 32 the texture would count as larger.
    RectF bounds = c.measured;
    const TextureSize size = ApplySizeRule(bounds, c.fontSize);
    EXPECT_EQ(size.width, c.width);
    EXPECT_EQ(size.height, c.height);
    EXPECT_EQ(BackgroundOnlyBehindText(size, bounds), c.onlyBehindText);
  }
}

TEST(SizeRule, FontSizeRaisesTheMeasuredHeight) {
  RectF bounds{0, 0, 10.0f, 30.5f};
  ApplySizeRule(bounds, 42);
  EXPECT_EQ(bounds.height, 42.0f);
  EXPECT_EQ(bounds.width, 10.0f);  // the width is never compared with the font size
}

// The outline has to grow the extent before the size rule runs, so that 100 x 40 becomes a 104 x
// 44 texture. The later offset moves the origin by half the outline size, 2, and leaves width and
// height as they are.
TEST(SizeRule, OutlineGrowsTheExtentAndMovesTheLayout) {
  RectF bounds{0, 0, 100.0f, 40.0f};
  GrowForOutline(bounds, 4.0f);
  const TextureSize size = ApplySizeRule(bounds, 30);
  EXPECT_EQ(size.width, 104);
  EXPECT_EQ(size.height, 44);
  EXPECT_FALSE(BackgroundOnlyBehindText(size, bounds));
  OffsetForOutline(bounds, 4.0f);
  EXPECT_EQ(bounds.x, 2.0f);
  EXPECT_EQ(bounds.y, 2.0f);
  EXPECT_EQ(bounds.width, 104.0f);
  EXPECT_EQ(bounds.height, 44.0f);
}

// The colour's own top byte is replaced, and the percentage is cut down rather than rounded: 99 *
// 255 / 100 = 252.45 gives 0xFC.
TEST(ColourRule, AlphaFromPercentOverTheLowColourBits) {
  const struct {
    uint32_t percent, colour, expected;
  } cases[] = {
      {100, 0x12345678, 0xFF345678},
      {99, 0x00ABCDEF, 0xFCABCDEF},
      {50, 0xFF000000, 0x7F000000},
      {1, 0xFFFFFFFF, 0x02FFFFFF},
      {0, 0xFFFF9000, 0x00FF9000},
      {200, 0x00000001, 0xFE000001},  // 510: only the low 8 bits of the alpha survive
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ColourRule(c.percent, c.colour), c.expected) << c.percent;
  }
}

// Truncation after single-precision steps makes 80 of 100 come out as 79, not 80. The pen alpha
// follows from that: 79 * 255 / 100 = 201.45, or 0xC9.
TEST(ColourRule, OutlinePercentageInSinglePrecision) {
  const struct {
    uint32_t outline, text, percent, penAlpha;
  } cases[] = {
      {80, 100, 79, 0xC9}, {10, 100, 9, 0x16}, {100, 100, 100, 0xFF},
      {50, 50, 25, 0x3F},  {100, 0, 0, 0x00},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.outline << " with " << c.text);
    EXPECT_EQ(OutlinePercentage(c.outline, c.text), c.percent);
    EXPECT_EQ(ColourRule(OutlinePercentage(c.outline, c.text), 0) >> 24, c.penAlpha);
  }
}

TEST(BaseSizeRule, FloorOf32AndFontSize) {
  const struct {
    float w, h;
    int fontSize;
    float x, y;
  } cases[] = {
      {300.5f, 20.2f, 42, 300.5f, 42.0f},
      {30.0f, 14.0f, 12, 32.0f, 32.0f},
      {31.5f, 33.2f, 12, 32.0f, 33.2f},
      {0.0f, 0.0f, 42, 32.0f, 42.0f},  // nothing measured
  };
  for (const auto& c : cases) {
    const Vect2 base = BaseSizeRule(c.w, c.h, c.fontSize);
    EXPECT_EQ(base.x, c.x);
    EXPECT_EQ(base.y, c.y);
  }
}

TEST(DrawRectangle, ScaledByRequestedOverBaseSize) {
  // Each axis scales on its own: 10 + 32 * (64 / 32) = 74 and 20 + 42 * (84 / 42) = 104.
  SpriteRect r = DrawRectangle({10, 20}, {64, 84}, {32, 42}, 32, 42);
  EXPECT_EQ(r.x1, 10.0f);
  EXPECT_EQ(r.y1, 20.0f);
  EXPECT_EQ(r.x2, 74.0f);
  EXPECT_EQ(r.y2, 104.0f);

  // Drawn at the texture's own size when the size equals the base size.
  r = DrawRectangle({0, 0}, {300.5f, 42}, {300.5f, 42}, 200, 50);
  EXPECT_EQ(r.x2, 200.0f);
  EXPECT_EQ(r.y2, 50.0f);

  // Single precision: 100 * (10 / 3) rounds once per step.
  r = DrawRectangle({0.1f, 0}, {10, 10}, {3, 3}, 100, 100);
  // Storing each step in a float repeats the rounding order; dividing 1000 by 3 in one go could
  // differ in the last bit and fail the exact comparison.
  const float s = 10.0f / 3.0f;
  const float w = 100.0f * s;
  EXPECT_EQ(r.x2, 0.1f + w);
}

}  // namespace
