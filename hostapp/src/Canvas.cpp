#include "Canvas.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace headless {

CpuTexture* CpuTexture::Make(unsigned width, unsigned height, const void* pixels) noexcept {
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
    TakeAnnouncedFrame(pixels);
    return nullptr;
  }
  try {
    std::unique_ptr<CpuTexture> t(new CpuTexture(width, height));
    InkSpans ink;
    t->frame_.Receive(pixels, &ink);  // a new texture holds the picture it is made with
    const size_t bytes = size_t{width} * height * 4;
    t->pixels_.assign(bytes, 0);
    if (pixels) {
      t->copy_.Copy(t->pixels_.data(), static_cast<const uint8_t*>(pixels), width, height,
                    size_t{width} * 4, ink.from ? &ink : nullptr);
    }
    return t.release();
  } catch (...) {
    TakeAnnouncedFrame(pixels);
    return nullptr;
  }
}

void CpuTexture::UploadPixels(const void* pixels, int imageFormat, unsigned pitch) {
  // Only BGRA rows that hold a whole line can be copied; anything else is
  // refused and the old pixels stay.
  if (!pixels || imageFormat != GS_IMAGEFORMAT_BGRA || pitch < width_ * 4) {
    TakeAnnouncedFrame(pixels);  // refused, and the old pixels (and their picture) stay
    return;
  }
  InkSpans ink;
  if (frame_.Receive(pixels, &ink)) return;
  copy_.Copy(pixels_.data(), static_cast<const uint8_t*>(pixels), width_, height_, pitch,
             ink.from ? &ink : nullptr);
}

Canvas::Canvas(unsigned width, unsigned height, uint32_t backgroundRgba)
    : width_(width), height_(height) {
  background_[0] = static_cast<uint8_t>(backgroundRgba >> 8);
  background_[1] = static_cast<uint8_t>(backgroundRgba >> 16);
  background_[2] = static_cast<uint8_t>(backgroundRgba >> 24);
  background_[3] = static_cast<uint8_t>(backgroundRgba);
  if (width == 0 || height == 0 || width > CpuTexture::kMaxSide || height > CpuTexture::kMaxSide) {
    width_ = height_ = 0;
    return;
  }
  try {
    pixels_.resize(size_t{width} * height * 4);
  } catch (...) {
    width_ = height_ = 0;
    pixels_.clear();
    return;
  }
  Clear();
}

void Canvas::Clear() {
  for (size_t i = 0; i < pixels_.size(); i += 4) std::memcpy(&pixels_[i], background_, 4);
}

uint32_t Canvas::PixelAt(unsigned x, unsigned y) const {
  if (x >= width_ || y >= height_) return 0;
  const uint8_t* p = &pixels_[(size_t{y} * width_ + x) * 4];
  return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

namespace {

// A premultiplied sample, channels in B, G, R, A order, 0..1.
struct Premul {
  double c[4];
};

Premul Texel(const CpuTexture& t, unsigned x, unsigned y) {
  const uint8_t* p = t.Pixels() + (size_t{y} * t.Width() + x) * 4;
  const double a = p[3] / 255.0;
  return Premul{{p[0] / 255.0 * a, p[1] / 255.0 * a, p[2] / 255.0 * a, a}};
}

// The two texels a bilinear filter reads along one axis for texel-space
// coordinate t (texel i has its centre at i + 0.5), clamped at the edges.
struct Taps {
  unsigned i0 = 0, i1 = 0;
  double w = 0.0;  // weight of i1
};

Taps TapsAt(double t, unsigned n) {
  const double f = t - 0.5;
  const double base = std::floor(f);
  const double maxIndex = static_cast<double>(n) - 1.0;
  Taps taps;
  taps.w = f - base;
  taps.i0 = static_cast<unsigned>(std::clamp(base, 0.0, maxIndex));
  taps.i1 = static_cast<unsigned>(std::clamp(base + 1.0, 0.0, maxIndex));
  return taps;
}

Premul Sample(const CpuTexture& t, const Taps& x, const Taps& y) {
  if (y.w == 0.0) {
    if (x.w == 0.0) return Texel(t, x.i0, y.i0);
    const Premul a = Texel(t, x.i0, y.i0), b = Texel(t, x.i1, y.i0);
    Premul r;
    for (int i = 0; i < 4; ++i) r.c[i] = a.c[i] * (1 - x.w) + b.c[i] * x.w;
    return r;
  }
  const Premul a = Texel(t, x.i0, y.i0), b = Texel(t, x.i1, y.i0), c = Texel(t, x.i0, y.i1),
               d = Texel(t, x.i1, y.i1);
  Premul r;
  for (int i = 0; i < 4; ++i) {
    r.c[i] =
        (a.c[i] * (1 - x.w) + b.c[i] * x.w) * (1 - y.w) + (c.c[i] * (1 - x.w) + d.c[i] * x.w) * y.w;
  }
  return r;
}

uint8_t ToByte(double v) {
  return static_cast<uint8_t>(std::clamp(std::floor(v * 255.0 + 0.5), 0.0, 255.0));
}

// The canvas pixels whose centres (i + 0.5) lie in [lo, hi), clipped to [0, n).
bool CoveredRange(double lo, double hi, unsigned n, long* first, long* last) {
  const double f = std::max(std::ceil(lo - 0.5), 0.0);
  const double l = std::min(std::ceil(hi - 0.5) - 1.0, static_cast<double>(n) - 1.0);
  if (f > l) return false;
  *first = static_cast<long>(f);
  *last = static_cast<long>(l);
  return true;
}

// The colour a sprite is modulated by, as factors 0..1 in B, G, R, A order.
struct Modulation {
  explicit Modulation(uint32_t argb)
      : f{(argb & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, ((argb >> 16) & 0xFF) / 255.0,
          (argb >> 24) / 255.0} {}
  double f[4];
};

// Modulates a premultiplied sample and blends it source-over onto a
// straight-alpha pixel: a = sa + da (1 - sa), c = (sc sa + dc da (1 - sa)) / a.
void BlendModulated(const double sample[4], const Modulation& mod, uint8_t* d) {
  // Modulating a straight colour by mod is the same on premultiplied
  // channels, times the colour's alpha.
  const double sa = sample[3] * mod.f[3];
  if (sa <= 0.0) return;
  const double da = d[3] / 255.0;
  const double outA = sa + da * (1.0 - sa);
  for (int i = 0; i < 3; ++i) {
    const double premul = sample[i] * mod.f[i] * mod.f[3] + d[i] / 255.0 * da * (1.0 - sa);
    d[i] = ToByte(premul / outA);
  }
  d[3] = ToByte(outA);
}

// Source-over of one straight-alpha sample (B, G, R, A bytes, already
// modulated) onto a straight-alpha pixel, as the general path computes it.
void BlendBytes(const uint8_t* s, uint8_t* d) {
  const unsigned sa = s[3];
  if (sa == 0) return;
  if (sa == 255) {
    std::memcpy(d, s, 4);
    return;
  }
  if (d[3] == 255) {
    // floor(x / 255 + 0.5) for whole x is (x + 127) / 255.
    for (int i = 0; i < 3; ++i) {
      d[i] = static_cast<uint8_t>((s[i] * sa + d[i] * (255 - sa) + 127) / 255);
    }
    return;
  }
  const double a = sa / 255.0, da = d[3] / 255.0;
  const double outA = a + da * (1.0 - a);
  for (int i = 0; i < 3; ++i) {
    d[i] = ToByte((s[i] / 255.0 * a + d[i] / 255.0 * da * (1.0 - a)) / outA);
  }
  d[3] = ToByte(outA);
}

}  // namespace

// A draw at the texture's own size on whole pixels: every pixel takes its
// texel, so sampling reduces to an index.
void Canvas::DrawUnscaled(const CpuTexture& texture, uint32_t colourArgb, long left, long top,
                          long px0, long px1, long py0, long py1) {
  const bool plain = colourArgb == 0xFFFFFFFFu;
  const Modulation mod(colourArgb);
  for (long py = py0; py <= py1; ++py) {
    const uint8_t* src =
        texture.Pixels() + (size_t(py - top) * texture.Width() + size_t(px0 - left)) * 4;
    uint8_t* dst = &pixels_[(size_t(py) * width_ + size_t(px0)) * 4];
    for (long px = px0; px <= px1; ++px, src += 4, dst += 4) {
      if (plain) {
        BlendBytes(src, dst);
        continue;
      }
      const double a = src[3] / 255.0;
      const double sample[4] = {src[0] / 255.0 * a, src[1] / 255.0 * a, src[2] / 255.0 * a, a};
      BlendModulated(sample, mod, dst);
    }
  }
}

void Canvas::DrawSprite(const CpuTexture& texture, uint32_t colourArgb, float x1, float y1,
                        float x2, float y2) {
  if (!Valid() || !std::isfinite(x1) || !std::isfinite(y1) || !std::isfinite(x2) ||
      !std::isfinite(y2) || x1 == x2 || y1 == y2) {
    return;
  }
  long px0, px1, py0, py1;
  if (!CoveredRange(std::min(x1, x2), std::max(x1, x2), width_, &px0, &px1) ||
      !CoveredRange(std::min(y1, y2), std::max(y1, y2), height_, &py0, &py1)) {
    return;
  }
  if (x2 - x1 == static_cast<float>(texture.Width()) &&
      y2 - y1 == static_cast<float>(texture.Height()) && x1 == std::floor(x1) &&
      y1 == std::floor(y1) && std::fabs(x1) < 1e9f && std::fabs(y1) < 1e9f) {
    DrawUnscaled(texture, colourArgb, static_cast<long>(x1), static_cast<long>(y1), px0, px1, py0,
                 py1);
    return;
  }
  const Modulation mod(colourArgb);
  const double sx = texture.Width() / (double{x2} - x1), sy = texture.Height() / (double{y2} - y1);
  // The filter taps of every covered column, worked out once per draw.
  std::vector<Taps> columns;
  try {
    columns.resize(size_t(px1 - px0 + 1));
  } catch (...) {
    return;
  }
  for (long px = px0; px <= px1; ++px) {
    columns[size_t(px - px0)] = TapsAt((px + 0.5 - x1) * sx, texture.Width());
  }
  for (long py = py0; py <= py1; ++py) {
    const Taps row = TapsAt((py + 0.5 - y1) * sy, texture.Height());
    uint8_t* out = &pixels_[size_t(py) * width_ * 4];
    for (long px = px0; px <= px1; ++px) {
      const Premul sample = Sample(texture, columns[size_t(px - px0)], row);
      BlendModulated(sample.c, mod, out + size_t(px) * 4);
    }
  }
}

bool ParseRgba(const std::string& text, uint32_t* rgba) {
  if (text.size() != 8 && text.size() != 6) return false;
  uint32_t value = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    value = value << 4 | static_cast<uint32_t>(d);
  }
  *rgba = text.size() == 6 ? (value << 8 | 0xFF) : value;
  return true;
}

}  // namespace headless
