#include "GlyphStrokeCache.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "source/TextOwners.h"

namespace {

struct CoverageMask {
  int x = 0, y = 0;  // top-left, relative to the path's origin
  int width = 0, height = 0;
  std::vector<uint8_t> coverage;  // width * height, rows top first
};

struct IntBox {
  int x0, y0, x1, y1;  // half-open
  bool Empty() const { return x1 <= x0 || y1 <= y0; }
};

void SetPen(cairo_t* cr, float width) {
  cairo_set_line_width(cr, width);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
}

// The pixel box a stroke of the path touches (one pixel of margin), or empty.
template <typename AddPath>
IntBox StrokeBox(float pen, AddPath&& addPath) {
  // Measuring draws nothing: one small surface serves every measure, for as
  // long as the process draws.
  static cairo_surface_t* const probe = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
  const owned::CairoContext cr(cairo_create(probe));
  SetPen(cr.get(), pen);
  addPath(cr.get(), 0.0, 0.0);
  double x1, y1, x2, y2;
  cairo_stroke_extents(cr.get(), &x1, &y1, &x2, &y2);
  if (!(x2 > x1) || !(y2 > y1)) return {0, 0, 0, 0};
  auto clampInt = [](double v) {
    return v < -1e9 ? -1000000000 : v > 1e9 ? 1000000000 : static_cast<int>(v);
  };
  return {clampInt(std::floor(x1)) - 1, clampInt(std::floor(y1)) - 1, clampInt(std::ceil(x2)) + 1,
          clampInt(std::ceil(y2)) + 1};
}

// Rasterises the stroke of the path over the box (coordinates of the path).
template <typename AddPath>
bool RenderStroke(float pen, const IntBox& box, AddPath&& addPath, CoverageMask& mask) {
  mask.x = box.x0;
  mask.y = box.y0;
  mask.width = box.x1 - box.x0;
  mask.height = box.y1 - box.y0;
  const owned::CairoSurface surface(
      cairo_image_surface_create(CAIRO_FORMAT_A8, mask.width, mask.height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return false;
  {
    const owned::CairoContext cr(cairo_create(surface.get()));
    SetPen(cr.get(), pen);
    addPath(cr.get(), -static_cast<double>(box.x0), -static_cast<double>(box.y0));
    cairo_stroke(cr.get());
  }
  cairo_surface_flush(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  mask.coverage.resize(static_cast<size_t>(mask.width) * mask.height);
  for (int row = 0; row < mask.height; ++row) {
    std::memcpy(&mask.coverage[static_cast<size_t>(row) * mask.width], data + row * stride,
                mask.width);
  }
  return true;
}

// Coverage layer OVER: d = s + d * (255 - s) / 255, rounded as Cairo rounds.
inline uint8_t OverCoverage(uint8_t s, uint8_t d) {
  const unsigned t = d * (255u - s) + 0x80u;
  return static_cast<uint8_t>(s + ((t + (t >> 8)) >> 8));
}

void CompositeMask(const CoverageMask& mask, int originX, int originY, uint8_t* layer,
                   int layerStride, int layerWidth, int layerHeight) {
  const int left = originX + mask.x, top = originY + mask.y;
  const int c0 = std::max(0, -left), r0 = std::max(0, -top);
  const int c1 = std::min(mask.width, layerWidth - left);
  const int r1 = std::min(mask.height, layerHeight - top);
  for (int r = r0; r < r1; ++r) {
    const uint8_t* src = &mask.coverage[static_cast<size_t>(r) * mask.width];
    uint8_t* dst = layer + static_cast<size_t>(top + r) * layerStride + left;
    for (int c = c0; c < c1; ++c) dst[c] = OverCoverage(src[c], dst[c]);  // 0 keeps d
  }
}

// Strokes the path straight into the layer (Cairo's OVER on A8 is what
// CompositeMask does), for strokes too big to keep a mask of.
template <typename AddPath>
void StrokeInto(cairo_surface_t* layer, float pen, int originX, int originY, AddPath&& addPath) {
  {
    const owned::CairoContext c(cairo_create(layer));
    SetPen(c.get(), pen);
    addPath(c.get(), static_cast<double>(originX), static_cast<double>(originY));
    cairo_stroke(c.get());
  }
  cairo_surface_flush(layer);
}

struct GlyphKey {
  cairo_scaled_font_t* font;
  unsigned long glyph;
  uint32_t penBits;
  bool operator==(const GlyphKey& o) const {
    return font == o.font && glyph == o.glyph && penBits == o.penBits;
  }
};
struct GlyphKeyHash {
  size_t operator()(const GlyphKey& k) const {
    size_t h = std::hash<const void*>()(k.font);
    h ^= std::hash<unsigned long>()(k.glyph) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    h ^= std::hash<uint32_t>()(k.penBits) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h;
  }
};

uint32_t FloatBits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

// Stroke masks of glyphs, process-wide. Each entry holds a reference on its
// font, so a font pointer is never reused while its masks are kept.
class GlyphStrokeCache {
 public:
  const CoverageMask* Find(const GlyphKey& key) {
    auto it = masks_.find(key);
    return it == masks_.end() ? nullptr : &it->second.mask;
  }
  const CoverageMask* Insert(const GlyphKey& key, CoverageMask&& mask) {
    if (bytes_ + mask.coverage.size() > MaxBytes) Clear();
    const size_t bytes = mask.coverage.size();
    Entry& entry =
        masks_.try_emplace(key, Entry{owned::ReferenceOf(key.font), std::move(mask)}).first->second;
    bytes_ += bytes;
    return &entry.mask;
  }
  void Clear() {
    masks_.clear();
    bytes_ = 0;
  }
  static constexpr size_t MaxBytes = 64u << 20;
  static constexpr size_t MaxMaskBytes = 1u << 20;

 private:
  struct Entry {
    owned::CairoScaledFont font;
    CoverageMask mask;
  };
  std::unordered_map<GlyphKey, Entry, GlyphKeyHash> masks_;
  size_t bytes_ = 0;
};

GlyphStrokeCache& StrokeCache() {
  static GlyphStrokeCache cache;
  return cache;
}

bool keepStrokes = true;

}  // namespace

void StrokeOutlines(const std::vector<PlacedGlyph>& glyphs, const std::vector<UnderlineBar>& bars,
                    float pen, cairo_surface_t* layer, uint8_t* coverage, int stride, int width,
                    int height) {
  GlyphStrokeCache& cache = StrokeCache();
  for (const PlacedGlyph& placed : glyphs) {
    const int ox = static_cast<int>(placed.glyph.x), oy = static_cast<int>(placed.glyph.y);
    auto addPath = [&](cairo_t* c, double dx, double dy) {
      cairo_set_scaled_font(c, placed.font);
      cairo_glyph_t g{placed.glyph.index, dx, dy};
      cairo_glyph_path(c, &g, 1);
    };
    const GlyphKey key{placed.font, placed.glyph.index, FloatBits(pen)};
    const CoverageMask* mask = keepStrokes ? cache.Find(key) : nullptr;
    CoverageMask fresh;
    if (!mask) {
      const IntBox box = StrokeBox(pen, addPath);
      if (box.Empty()) continue;  // nothing to stroke (a space, a colour glyph)
      const size_t bytes = static_cast<size_t>(box.x1 - box.x0) * (box.y1 - box.y0);
      if (bytes > GlyphStrokeCache::MaxMaskBytes) {
        // A stroke too big to keep: drawn where it goes, nothing kept.
        const IntBox placedBox{box.x0 + ox, box.y0 + oy, box.x1 + ox, box.y1 + oy};
        if (placedBox.x1 > 0 && placedBox.y1 > 0 && placedBox.x0 < width && placedBox.y0 < height) {
          StrokeInto(layer, pen, ox, oy, addPath);
        }
        continue;
      }
      if (!RenderStroke(pen, box, addPath, fresh)) continue;
      mask = keepStrokes ? cache.Insert(key, std::move(fresh)) : &fresh;
    }
    CompositeMask(*mask, ox, oy, coverage, stride, width, height);
    cairo_surface_mark_dirty(layer);
  }
  for (const UnderlineBar& bar : bars) {
    StrokeInto(layer, pen, 0, 0, [&](cairo_t* c, double dx, double dy) {
      cairo_rectangle(c, bar.x + dx, bar.y + dy, bar.width, bar.height);
    });
  }
}

void KeepGlyphStrokes(bool on) {
  keepStrokes = on;
  if (!on) StrokeCache().Clear();
}
