// The headless host's frame: a CPU canvas of straight-alpha BGRA pixels and
// the textures that are drawn on it.
//
// Composition rule (the one DrawSprite implements):
//  - The sprite covers the canvas pixels whose centres lie inside the
//    rectangle (x1, y1)-(x2, y2); a rectangle with x2 < x1 or y2 < y1 draws
//    the texture mirrored.
//  - Each covered pixel samples the texture at the matching point with
//    bilinear filtering on premultiplied values, clamped at the edges. The
//    sample point of a pixel centre falls on a texel centre when the sprite
//    is drawn 1:1 at whole-pixel coordinates, so such a draw copies the
//    texels exactly.
//  - The sample is modulated by the ARGB colour (every channel, alpha too).
//  - It is blended source-over in straight alpha:
//      a = sa + da (1 - sa),  c = (sc sa + dc da (1 - sa)) / a.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "HostBackend.h"
#include "OBSApi.h"

namespace headless {

class CpuTexture final : public Texture {
 public:
  // A texture with a copy of the pixels (pitch width*4), zero-filled when
  // pixels is null; null when the size is 0, too large, or memory is short.
  static CpuTexture* Make(unsigned width, unsigned height, const void* pixels) noexcept;

  // Copies nothing when the pixels are announced as the picture the texture
  // holds (HostBackend.h).
  void UploadPixels(const void* pixels, int imageFormat, unsigned pitch) override;
  unsigned Width() const override { return width_; }
  unsigned Height() const override { return height_; }
  const uint8_t* Pixels() const { return pixels_.data(); }

  static constexpr unsigned kMaxSide = 16384;

 private:
  CpuTexture(unsigned width, unsigned height) : width_(width), height_(height) {}
  unsigned width_, height_;
  std::vector<uint8_t> pixels_;
  FrameMark frame_;
  PictureCopy copy_;
};

class Canvas {
 public:
  // background: 0xRRGGBBAA.
  Canvas(unsigned width, unsigned height, uint32_t backgroundRgba);

  unsigned Width() const { return width_; }
  unsigned Height() const { return height_; }
  bool Valid() const { return !pixels_.empty(); }
  // Fills every pixel with the background.
  void Clear();
  void DrawSprite(const CpuTexture& texture, uint32_t colourArgb, float x1, float y1, float x2,
                  float y2);
  // The pixel as 0xAARRGGBB (straight alpha); 0 outside the canvas.
  uint32_t PixelAt(unsigned x, unsigned y) const;
  const uint8_t* Pixels() const { return pixels_.data(); }  // BGRA rows, pitch width*4

 private:
  void DrawUnscaled(const CpuTexture& texture, uint32_t colourArgb, long left, long top, long px0,
                    long px1, long py0, long py1);

  unsigned width_, height_;
  uint8_t background_[4];  // B, G, R, A
  std::vector<uint8_t> pixels_;
};

// Writes the canvas as an 8-bit RGBA PNG, replacing path atomically. On
// failure returns false with a reason.
bool WritePng(const Canvas& canvas, const std::string& path, std::string* error);

// Parses "RRGGBBAA" (or "RRGGBB", opaque) into 0xRRGGBBAA.
bool ParseRgba(const std::string& text, uint32_t* rgba);

}  // namespace headless
