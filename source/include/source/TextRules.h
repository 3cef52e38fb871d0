// The arithmetic of the overlay's text rasterising: how big the texture is,
// what alpha a percentage gives, where the background goes, how the base size
// and the drawn rectangle follow from measured extents. Pure functions, so
// that every rule can be checked with extents fed in.
#pragma once

#include <OBSApi.h>

#include <cstdint>

// A rectangle of four single-precision floats: the measured text and then the
// layout rectangle of the drawing.
struct RectF {
  float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
};

struct TextureSize {
  int width = 0, height = 0;
};

constexpr int MinTextureSide = 32;
constexpr int MaxTextureSide = 8192;
// The most pixels a texture holds (64 MiB of them), so that what one frame
// takes stays bounded whatever style the record or a message sets: a
// texture that would hold more is cut at the bottom, as a wider one is cut
// at MaxTextureSide.
constexpr long long MaxTexturePixels = 4096LL * 4096;
constexpr float SizeRuleEpsilon = 0.0001f;
constexpr float BaseSizeFloor = 32.0f;

// Alpha (percent * 255) / 100 in unsigned 32-bit arithmetic, shifted into the
// top byte (only its low 8 bits survive), over the low 24 bits of the colour.
uint32_t ColourRule(uint32_t percent, uint32_t colour);

// The outline's percentage from the two opacities, in single precision in
// this order: (outline * 0.01) * (text * 0.01) * 100, truncated.
uint32_t OutlinePercentage(uint32_t outlineOpacity, uint32_t textOpacity);

// Grows the measured extent by the outline size (width and height).
void GrowForOutline(RectF& bounds, float outlineSize);
// Moves the layout rectangle by half the outline size (x and y).
void OffsetForOutline(RectF& bounds, float outlineSize);

// One side: extent + 0.0001 in single precision, truncated toward zero; an
// extent that does not fit (or is not a number) counts as the largest side.
int TruncatedSide(float extent);

// The size rule. May raise bounds.height to the font size. The result is even
// on both sides, within [32, 8192], and holds at most MaxTexturePixels.
TextureSize ApplySizeRule(RectF& bounds, int fontSize);

// The size grown, where the drawing's ink reaches past it, to hold every
// pixel the ink [0, inkRight) x [0, inkBottom) touches (an italic overhang or
// an outline reaches past the measured extent, which would cut the last
// columns or rows); then even, clamped and capped as the size rule makes it.
// A size that holds the ink stays as it is.
TextureSize GrowToInk(TextureSize size, double inkRight, double inkBottom);

// True when the texture reaches beyond the (possibly raised) bounds on either
// side: then only the bounds get the background and the rest is transparent.
bool BackgroundOnlyBehindText(const TextureSize& size, const RectF& bounds);

// The base size from a measured extent at a font size.
Vect2 BaseSizeRule(float measuredWidth, float measuredHeight, int fontSize);

// The rectangle DrawAt hands to DrawSprite, computed in single precision.
struct SpriteRect {
  float x1, y1, x2, y2;
};
SpriteRect DrawRectangle(const Vect2& position, const Vect2& size, const Vect2& baseSize,
                         int textureWidth, int textureHeight);
