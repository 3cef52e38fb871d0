#include "source/TextRasteriser.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <unordered_map>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <HostBackend.h>

#include "source/FontService.h"

namespace {

constexpr char16_t MeasureFailed[] =
    u"TextSource::UpdateTexture: Gdiplus::Graphics::MeasureString failed: %u";
constexpr char16_t ClearFailed[] = u"TextSource::UpdateTexture: Graphics::Clear failed: %u";
constexpr char16_t DrawStringFailed[] =
    u"TextSource::UpdateTexture: Graphics::DrawString failed: %u";
// A measuring that found no font at all carries this status.
constexpr unsigned NoFontStatus = 1;

void SetSource(cairo_t* cr, uint32_t argb) {
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                        (argb & 0xFF) / 255.0, (argb >> 24) / 255.0);
}

// The premultiplied word Cairo stores for a colour painted alone.
uint32_t PremultipliedByCairo(uint32_t argb) {
  uint32_t word = 0;
  cairo_surface_t* one = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(&word), CAIRO_FORMAT_ARGB32, 1, 1, 4);
  cairo_t* cr = cairo_create(one);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  SetSource(cr, argb);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(one);
  cairo_surface_destroy(one);
  return word;
}

// Cairo's premultiplied words become straight alpha: each colour channel
// becomes min(255, c * (255 / a) + 0.5) truncated, in single precision. A
// pixel that nothing drew on keeps the value its clear gave, colour bits
// included: a fully transparent pixel gets the clear value, and a pixel that
// holds exactly the background gets the background's own value.
inline uint32_t StraightChannel(uint32_t c, float scale) {
  const float v = static_cast<float>(c) * scale + 0.5f;
  return static_cast<uint32_t>(v < 255.0f ? v : 255.0f);
}

#if defined(__x86_64__)
// Eight pixels at a time where the processor has AVX2; the same single-
// precision steps, so the results are those of the narrower paths. Returns
// how many pixels it converted.
__attribute__((target("avx2"))) size_t ToStraightAlphaWide(uint32_t* pixels, size_t count,
                                                           uint32_t clearValue, uint32_t background,
                                                           uint32_t pmBackground) {
  const __m256i byte = _mm256_set1_epi32(0xFF);
  const __m256i clear = _mm256_set1_epi32(static_cast<int>(clearValue));
  const __m256i bg = _mm256_set1_epi32(static_cast<int>(background));
  const __m256i pmBg = _mm256_set1_epi32(static_cast<int>(pmBackground));
  const __m256i bgMaskOn = _mm256_set1_epi32(pmBackground != 0 ? -1 : 0);
  const __m256 full = _mm256_set1_ps(255.0f), half = _mm256_set1_ps(0.5f);
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    __m256i* at = reinterpret_cast<__m256i*>(pixels + i);
    const __m256i p = _mm256_loadu_si256(at);
    const __m256i alpha = _mm256_srli_epi32(p, 24);
    const __m256i opaque = _mm256_cmpeq_epi32(alpha, byte);
    const __m256i untouched = _mm256_cmpeq_epi32(p, _mm256_setzero_si256());
    if (_mm256_movemask_epi8(_mm256_or_si256(opaque, untouched)) == -1) {
      if (clearValue != 0 && _mm256_movemask_epi8(untouched) != 0) {
        _mm256_storeu_si256(at, _mm256_blendv_epi8(p, clear, untouched));
      }
      continue;
    }
    const __m256 scale = _mm256_div_ps(full, _mm256_cvtepi32_ps(alpha));
    const __m256 r = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(p, 16), byte));
    const __m256 g = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(p, 8), byte));
    const __m256 b = _mm256_cvtepi32_ps(_mm256_and_si256(p, byte));
    const __m256i r8 =
        _mm256_cvttps_epi32(_mm256_min_ps(_mm256_add_ps(_mm256_mul_ps(r, scale), half), full));
    const __m256i g8 =
        _mm256_cvttps_epi32(_mm256_min_ps(_mm256_add_ps(_mm256_mul_ps(g, scale), half), full));
    const __m256i b8 =
        _mm256_cvttps_epi32(_mm256_min_ps(_mm256_add_ps(_mm256_mul_ps(b, scale), half), full));
    __m256i out =
        _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(alpha, 24), _mm256_slli_epi32(r8, 16)),
                        _mm256_or_si256(_mm256_slli_epi32(g8, 8), b8));
    const __m256i isBg = _mm256_and_si256(_mm256_cmpeq_epi32(p, pmBg), bgMaskOn);
    out = _mm256_blendv_epi8(out, clear, untouched);
    out = _mm256_blendv_epi8(out, bg, isBg);
    _mm256_storeu_si256(at, out);
  }
  return i;
}
#endif

void ConvertSpan(uint32_t* pixels, size_t count, uint32_t clearValue, uint32_t background,
                 uint32_t pmBackground) {
  size_t i = 0;
#if defined(__x86_64__)
  static const bool wide = __builtin_cpu_supports("avx2");
  if (wide) i = ToStraightAlphaWide(pixels, count, clearValue, background, pmBackground);
#endif
#if defined(__SSE2__)
  // Four pixels at a time, with the same single-precision steps as below.
  const __m128i byte = _mm_set1_epi32(0xFF);
  const __m128i clear = _mm_set1_epi32(static_cast<int>(clearValue));
  const __m128i bg = _mm_set1_epi32(static_cast<int>(background));
  const __m128i pmBg = _mm_set1_epi32(static_cast<int>(pmBackground));
  const __m128i bgMaskOn = _mm_set1_epi32(pmBackground != 0 ? -1 : 0);
  const __m128 full = _mm_set1_ps(255.0f), half = _mm_set1_ps(0.5f);
  for (; i + 4 <= count; i += 4) {
    __m128i* at = reinterpret_cast<__m128i*>(pixels + i);
    const __m128i p = _mm_loadu_si128(at);
    const __m128i alpha = _mm_srli_epi32(p, 24);
    // Opaque or untouched pixels need no arithmetic (most of a text's pixels).
    const __m128i opaque = _mm_cmpeq_epi32(alpha, byte);
    const __m128i untouched = _mm_cmpeq_epi32(p, _mm_setzero_si128());
    const int simple = _mm_movemask_epi8(_mm_or_si128(opaque, untouched));
    if (simple == 0xFFFF) {
      if (clearValue != 0 && _mm_movemask_epi8(untouched) != 0) {
        _mm_storeu_si128(
            at, _mm_or_si128(_mm_andnot_si128(untouched, p), _mm_and_si128(untouched, clear)));
      }
      continue;
    }
    const __m128 scale = _mm_div_ps(full, _mm_cvtepi32_ps(alpha));
    auto channel = [&](int shift) {
      const __m128 c = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(p, shift), byte));
      return _mm_cvttps_epi32(_mm_min_ps(_mm_add_ps(_mm_mul_ps(c, scale), half), full));
    };
    __m128i out =
        _mm_or_si128(_mm_or_si128(_mm_slli_epi32(alpha, 24), _mm_slli_epi32(channel(16), 16)),
                     _mm_or_si128(_mm_slli_epi32(channel(8), 8), channel(0)));
    const __m128i isZero = _mm_cmpeq_epi32(p, _mm_setzero_si128());
    const __m128i isBg = _mm_and_si128(_mm_cmpeq_epi32(p, pmBg), bgMaskOn);
    out = _mm_or_si128(_mm_andnot_si128(isZero, out), _mm_and_si128(isZero, clear));
    out = _mm_or_si128(_mm_andnot_si128(isBg, out), _mm_and_si128(isBg, bg));
    _mm_storeu_si128(at, out);
  }
#endif
  for (; i < count; ++i) {
    const uint32_t p = pixels[i];
    if (p == 0) {
      pixels[i] = clearValue;
    } else if (pmBackground != 0 && p == pmBackground) {
      pixels[i] = background;
    } else {
      const uint32_t a = p >> 24;
      const float scale = 255.0f / static_cast<float>(a);
      pixels[i] = (a << 24) | (StraightChannel((p >> 16) & 0xFF, scale) << 16) |
                  (StraightChannel((p >> 8) & 0xFF, scale) << 8) | StraightChannel(p & 0xFF, scale);
    }
  }
}

// The same conversion for a picture drawn in one colour over transparent
// black (plain text): a pixel's straight colour is that colour wherever it
// has any alpha, so no division is needed, and none of the rounding that a
// premultiplied word carries survives.
#if defined(__x86_64__)
__attribute__((target("avx2"))) size_t OneColourWide(uint32_t* pixels, size_t count,
                                                     uint32_t clearValue, uint32_t colour) {
  const __m256i low = _mm256_set1_epi32(0x00FFFFFF);
  const __m256i clear = _mm256_set1_epi32(static_cast<int>(clearValue));
  const __m256i rgb = _mm256_set1_epi32(static_cast<int>(colour));
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    __m256i* at = reinterpret_cast<__m256i*>(pixels + i);
    const __m256i p = _mm256_loadu_si256(at);
    const __m256i alpha = _mm256_andnot_si256(low, p);
    const __m256i none = _mm256_cmpeq_epi32(alpha, _mm256_setzero_si256());
    const __m256i out = _mm256_blendv_epi8(_mm256_or_si256(alpha, rgb), clear, none);
    // Most blocks are untouched or fully inked, and so already right.
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(out, p)) == -1) continue;
    _mm256_storeu_si256(at, out);
  }
  return i;
}
#endif

void ConvertOneColour(uint32_t* pixels, size_t count, uint32_t clearValue, uint32_t colour) {
  size_t i = 0;
#if defined(__x86_64__)
  static const bool wide = __builtin_cpu_supports("avx2");
  if (wide) i = OneColourWide(pixels, count, clearValue, colour);
#endif
  for (; i < count; ++i) {
    const uint32_t alpha = pixels[i] & 0xFF000000u;
    pixels[i] = alpha != 0 ? alpha | colour : clearValue;
  }
}

// Converts the texture, or only the drawn part of each row (`drawn`, when
// known) if the rest needs no change: a clear to transparent black stays, and
// so does a background whose premultiplied and straight words are the same
// (fully transparent or opaque). Returns whether only the drawn rows were
// converted.
bool ToStraightAlpha(uint32_t* pixels, int width, int height, const DrawnRows* drawn,
                     uint32_t clearValue, uint32_t background, const uint32_t* oneColour) {
  const uint32_t pmBackground = (background >> 24) ? PremultipliedByCairo(background) : 0;
  const bool restStays = clearValue == 0 && (pmBackground == 0 || pmBackground == background);
  const auto convert = [&](uint32_t* from, size_t count) {
    if (oneColour) {
      ConvertOneColour(from, count, clearValue, *oneColour);
    } else {
      ConvertSpan(from, count, clearValue, background, pmBackground);
    }
  };
  if (!drawn || !restStays) {
    convert(pixels, static_cast<size_t>(width) * height);
    return false;
  }
  for (int row = 0; row < height; ++row) {
    const int from = drawn->from[row], to = drawn->to[row];
    if (from < to) {
      convert(pixels + static_cast<size_t>(row) * width + from, static_cast<size_t>(to - from));
    }
  }
  return true;
}

// Whether a glyph of the layout may be drawn in colours of its own (an emoji
// face): cairo draws those in colour, whatever the text colour.
bool HasColourGlyphs(PangoLayout* layout) {
  bool colour = false;
  PangoFont* last = nullptr;
  PangoLayoutIter* iter = pango_layout_get_iter(layout);
  do {
    PangoLayoutRun* run = pango_layout_iter_get_run_readonly(iter);
    if (!run || run->item->analysis.font == last) continue;
    last = run->item->analysis.font;
    if (!last || !PANGO_IS_CAIRO_FONT(last)) {
      colour = true;  // not known: take no chance
      break;
    }
    cairo_scaled_font_t* scaled = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(last));
    FT_Face face = scaled && cairo_scaled_font_get_type(scaled) == CAIRO_FONT_TYPE_FT
                       ? cairo_ft_scaled_font_lock_face(scaled)
                       : nullptr;
    colour = !face || FT_HAS_COLOR(face);
    if (face) cairo_ft_scaled_font_unlock_face(scaled);
  } while (!colour && pango_layout_iter_next_run(iter));
  pango_layout_iter_free(iter);
  return colour;
}

// The rows and columns each line's ink covers with the layout's top-left at
// (x, y), grown by the margin on every side; false when they cannot be told.
bool InkRows(PangoLayout* layout, double x, double y, double margin, int width, int height,
             DrawnRows& drawn) {
  if (!(margin >= 0.0 && margin < 1e6)) return false;
  drawn.from.assign(height, width);
  drawn.to.assign(height, 0);
  auto clampTo = [](double v, int hi) { return v <= 0.0 ? 0 : v >= hi ? hi : static_cast<int>(v); };
  PangoLayoutIter* iter = pango_layout_get_iter(layout);
  do {
    PangoRectangle ink;
    pango_layout_iter_get_line_extents(iter, &ink, nullptr);
    if (ink.width <= 0 || ink.height <= 0) continue;
    const double left = x + static_cast<double>(ink.x) / PANGO_SCALE;
    const double top = y + static_cast<double>(ink.y) / PANGO_SCALE;
    const int c0 = clampTo(std::floor(left - margin), width);
    const int c1 =
        clampTo(std::ceil(left + static_cast<double>(ink.width) / PANGO_SCALE + margin), width);
    const int r0 = clampTo(std::floor(top - margin), height);
    const int r1 =
        clampTo(std::ceil(top + static_cast<double>(ink.height) / PANGO_SCALE + margin), height);
    for (int row = r0; row < r1; ++row) {
      drawn.from[row] = std::min(drawn.from[row], c0);
      drawn.to[row] = std::max(drawn.to[row], c1);
    }
  } while (pango_layout_iter_next_line(iter));
  pango_layout_iter_free(iter);
  return true;
}

//------------------------------------------------------------------------------
// Outline strokes. A stroke is rasterised into an 8-bit coverage mask; glyph
// origins fall on whole pixels (as they do when Cairo draws text), so a glyph's
// stroke mask is the same wherever the glyph stands and is kept per font,
// glyph and pen width.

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
  static cairo_surface_t* probe = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
  cairo_t* cr = cairo_create(probe);
  SetPen(cr, pen);
  addPath(cr, 0.0, 0.0);
  double x1, y1, x2, y2;
  cairo_stroke_extents(cr, &x1, &y1, &x2, &y2);
  cairo_destroy(cr);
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
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, mask.width, mask.height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return false;
  }
  cairo_t* cr = cairo_create(surface);
  SetPen(cr, pen);
  addPath(cr, -static_cast<double>(box.x0), -static_cast<double>(box.y0));
  cairo_stroke(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  mask.coverage.resize(static_cast<size_t>(mask.width) * mask.height);
  for (int row = 0; row < mask.height; ++row) {
    std::memcpy(&mask.coverage[static_cast<size_t>(row) * mask.width], data + row * stride,
                mask.width);
  }
  cairo_surface_destroy(surface);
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
  cairo_t* c = cairo_create(layer);
  SetPen(c, pen);
  addPath(c, static_cast<double>(originX), static_cast<double>(originY));
  cairo_stroke(c);
  cairo_destroy(c);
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

// Stroke masks of glyphs, process-wide. Each key holds a reference on its
// font, so a font pointer is never reused while its masks are kept.
// Sizes a buffer kept from frame to frame. A buffer that once held a huge
// frame (up to MaxTexturePixels) gives its memory back when the frames have become
// much smaller, so one odd frame does not pin hundreds of MiB for good.
template <typename T>
void KeepFitted(std::vector<T>& buffer, size_t count) {
  constexpr size_t kSlackBytes = 8u << 20;
  buffer.resize(count);
  if (buffer.capacity() > 2 * count && (buffer.capacity() - count) * sizeof(T) > kSlackBytes) {
    buffer.shrink_to_fit();
  }
}

class GlyphStrokeCache {
 public:
  ~GlyphStrokeCache() { Clear(); }
  const CoverageMask* Find(const GlyphKey& key) {
    auto it = masks_.find(key);
    return it == masks_.end() ? nullptr : &it->second;
  }
  const CoverageMask* Insert(const GlyphKey& key, CoverageMask&& mask) {
    if (bytes_ + mask.coverage.size() > MaxBytes) Clear();
    bytes_ += mask.coverage.size();
    cairo_scaled_font_reference(key.font);
    return &masks_.emplace(key, std::move(mask)).first->second;
  }
  void Clear() {
    for (auto& [key, mask] : masks_) cairo_scaled_font_destroy(key.font);
    masks_.clear();
    bytes_ = 0;
  }
  static constexpr size_t MaxBytes = 64u << 20;
  static constexpr size_t MaxMaskBytes = 1u << 20;
  bool enabled = true;

 private:
  std::unordered_map<GlyphKey, CoverageMask, GlyphKeyHash> masks_;
  size_t bytes_ = 0;
};

GlyphStrokeCache& StrokeCache() {
  static GlyphStrokeCache cache;
  return cache;
}

uint32_t FloatBits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

struct PlacedGlyph {
  cairo_scaled_font_t* font;
  cairo_glyph_t glyph;  // whole-pixel origin on the surface
};

struct UnderlineBar {
  double x, y, width, height;
};

// The glyphs of the layout placed with its top-left at (x, y), and the bars of
// its underline when it has one.
void CollectGlyphs(PangoLayout* layout, double x, double y, bool underline,
                   std::vector<PlacedGlyph>& glyphs, std::vector<UnderlineBar>& bars) {
  PangoLayoutIter* iter = pango_layout_get_iter(layout);
  PangoLanguage* language = pango_context_get_language(pango_layout_get_context(layout));
  do {
    PangoLayoutRun* run = pango_layout_iter_get_run_readonly(iter);
    if (!run) continue;
    PangoRectangle logical;
    pango_layout_iter_get_run_extents(iter, nullptr, &logical);
    const int baseline = pango_layout_iter_get_baseline(iter);
    PangoFont* font = run->item->analysis.font;
    if (!font || !PANGO_IS_CAIRO_FONT(font)) continue;
    cairo_scaled_font_t* scaled = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(font));
    if (!scaled) continue;
    int penX = logical.x;
    for (int i = 0; i < run->glyphs->num_glyphs; ++i) {
      const PangoGlyphInfo& info = run->glyphs->glyphs[i];
      const double gx = x + static_cast<double>(penX + info.geometry.x_offset) / PANGO_SCALE;
      const double gy = y + static_cast<double>(baseline + info.geometry.y_offset) / PANGO_SCALE;
      penX += info.geometry.width;
      if (info.glyph == PANGO_GLYPH_EMPTY || (info.glyph & PANGO_GLYPH_UNKNOWN_FLAG)) continue;
      glyphs.push_back({scaled, {info.glyph, std::floor(gx + 0.5), std::floor(gy + 0.5)}});
    }
    if (underline && logical.width > 0) {
      PangoFontMetrics* metrics = pango_font_get_metrics(font, language);
      const int position = pango_font_metrics_get_underline_position(metrics);
      const int thickness = pango_font_metrics_get_underline_thickness(metrics);
      pango_font_metrics_unref(metrics);
      bars.push_back({x + static_cast<double>(logical.x) / PANGO_SCALE,
                      y + static_cast<double>(baseline - position) / PANGO_SCALE,
                      static_cast<double>(logical.width) / PANGO_SCALE,
                      static_cast<double>(thickness) / PANGO_SCALE});
    }
  } while (pango_layout_iter_next_run(iter));
  pango_layout_iter_free(iter);
}

bool glyphCacheOn = true;

// Above this em size (in pixels) text is filled as outlines, not from
// Cairo's glyph images.
constexpr double kLargestGlyphImageEm = 128.0;

}  // namespace

//------------------------------------------------------------------------------

std::string FaceName(const String& face) {
  std::u16string_view view = face.View();
  if (size_t nul = view.find(u'\0'); nul != std::u16string_view::npos) view = view.substr(0, nul);
  if (view.size() > MaxFaceUnits) view = view.substr(0, MaxFaceUnits);
  return String(view.data(), view.size()).ToUtf8();
}

std::optional<FontHandle> CreateFontHandle(const RenderStyle& style) {
  FontService* fonts = FontService::Get();
  if (!fonts) return std::nullopt;
  FontHandle font;
  font.height = style.fontSize;
  font.bold = style.bold;
  font.italic = style.italic;
  font.underline = style.underline;
  if (!style.fontFace.IsEmpty() && style.fontFace[0] != u'\0') {
    font.face = FaceName(style.fontFace);
    if (fonts->FaceAvailable(font.face)) return font;
  }
  font.face = String(FallbackFace).ToUtf8();
  if (fonts->FaceAvailable(font.face)) return font;
  return std::nullopt;
}

std::string LayoutText(const String& text) {
  std::u16string_view view = text.View();
  if (size_t nul = view.find(u'\0'); nul != std::u16string_view::npos) view = view.substr(0, nul);
  if (view.ends_with(u"\r\n")) {
    view.remove_suffix(2);
  } else if (view.ends_with(u'\n') || view.ends_with(u'\r')) {
    view.remove_suffix(1);
  }
  return String(view.data(), view.size()).ToUtf8();
}

namespace {

PangoFontDescription* DescribeFont(FontService& fonts, const FontHandle& font) {
  return fonts.Describe(font.face, font.bold, font.italic, font.height);
}

// Sets the font and text of a layout; false when no font at all can be had.
bool PrepareLayout(FontService& fonts, PangoLayout* layout, const FontHandle& font,
                   const std::string& text) {
  PangoFontDescription* desc = DescribeFont(fonts, font);
  pango_layout_set_font_description(layout, desc);
  PangoFont* loaded = pango_context_load_font(fonts.Context(), desc);
  pango_font_description_free(desc);
  if (font.underline) {
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  } else {
    pango_layout_set_attributes(layout, nullptr);
  }
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
  pango_layout_set_width(layout, -1);
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  if (!loaded) return false;
  g_object_unref(loaded);
  return true;
}

void LogicalSize(PangoLayout* layout, float& width, float& height) {
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  width = static_cast<float>(logical.width) / PANGO_SCALE;
  height = static_cast<float>(logical.height) / PANGO_SCALE;
}

// Limits the layout to the rectangle's width, so that text wraps at word
// boundaries; a width the text already fits in changes nothing.
void WrapTo(PangoLayout* layout, const RectF& bounds) {
  if (!(bounds.width > 0.0f)) return;
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  const double limit = std::ceil(static_cast<double>(bounds.width) * PANGO_SCALE);
  if (limit < logical.width && limit < 2147483647.0) {
    pango_layout_set_width(layout, static_cast<int>(limit));
  }
}

}  // namespace

bool MeasureText(const FontHandle& font, const std::string& text, float& width, float& height) {
  FontService* fonts = FontService::Get();
  if (!fonts) return false;
  PangoLayout* layout = pango_layout_new(fonts->Context());
  const bool ok = PrepareLayout(*fonts, layout, font, text);
  LogicalSize(layout, width, height);
  g_object_unref(layout);
  return ok;
}

void TextRasteriser::SetGlyphCache(bool on) {
  glyphCacheOn = on;
  if (!on) StrokeCache().Clear();
}

namespace {

// Every rasteriser of the process. All sources show the same list and mostly
// in the same style, so a frame one of them has just made is copied by the
// others instead of being made again.
std::vector<TextRasteriser*>& LiveRasterisers() {
  static auto* live = new std::vector<TextRasteriser*>();  // outlives every rasteriser
  return *live;
}

}  // namespace

TextRasteriser::TextRasteriser() { LiveRasterisers().push_back(this); }

TextRasteriser::~TextRasteriser() {
  std::erase(LiveRasterisers(), this);
  if (layout_) g_object_unref(layout_);
}

bool TextRasteriser::CopyFrameOfAnother(const RenderStyle& style, const String& text) {
  for (const TextRasteriser* other : LiveRasterisers()) {
    if (other == this || !other->reuse_ || !other->cacheValid_) continue;
    if (!(other->lastStyle_ == style) || other->lastText_ != text) continue;
    KeepFitted(pixels_, other->pixels_.size());
    std::copy(other->pixels_.begin(), other->pixels_.end(), pixels_.begin());
    frameId_ = other->frameId_;  // the same picture
    zeroOutsideDrawn_ = false;
    size_ = other->size_;
    lastBounds_ = other->lastBounds_;
    return true;
  }
  return false;
}

void TextRasteriser::UpdateTexture(const RenderStyle& style, const String& text,
                                   TextureSlot& slot) {
  if (reuse_ && cacheValid_ && style == lastStyle_ && text == lastText_) {
    HandToHost(slot);
    return;
  }
  cacheValid_ = false;
  frameId_ = 0;  // the pixels are about to change
  if (reuse_ && CopyFrameOfAnother(style, text)) {
    HandToHost(slot);
    cacheValid_ = true;
    lastStyle_ = style;
    lastText_ = text;
    return;
  }
  std::optional<FontHandle> font = CreateFontHandle(style);
  if (!font) return;  // not even "Arial": the slot keeps what it has
  const bool empty = text.IsEmpty() || text[0] == u'\0';
  bool clean;
  try {
    clean = Render(style, *font, empty ? std::string() : LayoutText(text), empty);
  } catch (const std::bad_alloc&) {
    AppWarning(ClearFailed, static_cast<unsigned>(CAIRO_STATUS_NO_MEMORY));
    return;  // no pixel buffer: the slot keeps what it has
  }
  frameId_ = NewFrameId();
  HandToHost(slot);
  if (clean) {
    cacheValid_ = true;
    lastStyle_ = style;
    lastText_ = text;
  }
}

bool TextRasteriser::Render(const RenderStyle& style, const FontHandle& font,
                            const std::string& text, bool empty) {
  FontService& fonts = *FontService::Get();
  bool clean = true;
  if (!layout_) layout_ = pango_layout_new(fonts.Context());

  RectF bounds{0.0f, 0.0f, 32.0f, 32.0f};
  const bool haveFont = PrepareLayout(fonts, layout_, font, text);
  if (!empty) {
    if (haveFont) {
      bounds = RectF{};
      LogicalSize(layout_, bounds.width, bounds.height);
    } else {
      AppWarning(MeasureFailed, NoFontStatus);
      clean = false;
    }
    if (style.outline) GrowForOutline(bounds, style.outlineSize);
  }

  const TextureSize size = ApplySizeRule(bounds, style.fontSize);
  // The last frame's buffer, of the same size, is transparent black outside
  // its drawn rows: a clear to transparent black needs to touch only those.
  const bool zeroOutsideDrawn = reuse_ && zeroOutsideDrawn_ && size.width == size_.width &&
                                size.height == size_.height &&
                                pixels_.size() == static_cast<size_t>(size.width) * size.height;
  zeroOutsideDrawn_ = false;
  size_ = size;
  KeepFitted(pixels_, static_cast<size_t>(size.width) * size.height);

  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(pixels_.data()), CAIRO_FORMAT_ARGB32, size.width,
      size.height, size.width * 4);
  cairo_t* cr = cairo_create(surface);

  const uint32_t brush = ColourRule(style.textOpacity, style.textColour);
  const uint32_t background = empty ? (style.backgroundColour & 0x00FFFFFFu)
                                    : ColourRule(style.backgroundOpacity, style.backgroundColour);

  // Background: behind the measured rectangle only when the texture reaches
  // beyond it, else everywhere. The fill has no antialiasing, like the
  // surface's default.
  uint32_t clearValue;
  const auto paintClear = [&] {
    if (!zeroOutsideDrawn) {
      cairo_paint(cr);
      return;
    }
    for (int row = 0; row < size.height; ++row) {
      const int from = drawn_.from[row], to = drawn_.to[row];
      if (from < to) {
        std::memset(&pixels_[static_cast<size_t>(row) * size.width + from], 0,
                    static_cast<size_t>(to - from) * sizeof(uint32_t));
      }
    }
    cairo_surface_mark_dirty(surface);
  };
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  if (BackgroundOnlyBehindText(size, bounds)) {
    clearValue = 0;
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    paintClear();
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
      AppWarning(ClearFailed, static_cast<unsigned>(cairo_status(cr)));
      clean = false;
    }
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    SetSource(cr, background);
    cairo_rectangle(cr, bounds.x, bounds.y, bounds.width, bounds.height);
    cairo_fill(cr);
  } else {
    clearValue = background;
    SetSource(cr, background);
    if ((background >> 24) == 0) {
      paintClear();  // a transparent colour paints transparent black
    } else {
      cairo_paint(cr);
    }
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
      AppWarning(ClearFailed, static_cast<unsigned>(cairo_status(cr)));
      clean = false;
    }
  }
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);

  if (!empty) {
    // Large glyphs are filled as outlines: Cairo would keep an image of each
    // (its glyph cache holds thousands), which at such sizes would cost tens
    // of megabytes a glyph. Colour glyphs (emoji) have no outline and are
    // left out at these sizes.
    const bool asPaths =
        fonts.EmPixels(font.face, font.bold, font.italic, font.height) > kLargestGlyphImageEm;
    if (style.outline) {
      OffsetForOutline(bounds, style.outlineSize);
      WrapTo(layout_, bounds);
      DrawOutlinedText(cr, bounds, brush, style, asPaths);
    } else {
      WrapTo(layout_, bounds);
      cairo_save(cr);
      cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
      cairo_rectangle(cr, bounds.x, bounds.y, bounds.width, bounds.height);
      cairo_clip(cr);
      cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
      SetSource(cr, brush);
      cairo_move_to(cr, bounds.x, bounds.y);
      if (asPaths) {
        pango_cairo_layout_path(cr, layout_);
        cairo_fill(cr);
      } else {
        pango_cairo_show_layout(cr, layout_);
      }
      cairo_restore(cr);
      if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
        AppWarning(DrawStringFailed, static_cast<unsigned>(cairo_status(cr)));
        clean = false;
      }
    }
  }
  lastBounds_ = bounds;
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);

  // Antialiased edges reach a pixel beyond the ink; outlines half the pen
  // and a pixel of rounding beyond it. An underline is left to the full pass.
  const double margin = style.outline ? 3.0 + std::ceil(std::max(0.0f, style.outlineSize)) : 2.0;
  const bool known = reuse_ && !empty && !style.underline &&
                     InkRows(layout_, bounds.x, bounds.y, margin, size.width, size.height, drawn_);
  // Plain text over nothing is of one colour, unless a glyph has colours of its own.
  const uint32_t textColour = brush & 0x00FFFFFFu;
  const bool oneColour =
      !empty && !style.outline && (background >> 24) == 0 && !HasColourGlyphs(layout_);
  const bool onlyDrawn =
      ToStraightAlpha(pixels_.data(), size.width, size.height, known ? &drawn_ : nullptr,
                      clearValue, background, oneColour ? &textColour : nullptr);
  zeroOutsideDrawn_ = onlyDrawn && clearValue == 0 && (background >> 24) == 0;
  return clean;
}

void TextRasteriser::DrawOutlinedText(cairo_t* cr, const RectF& bounds, uint32_t brush,
                                      const RenderStyle& style, bool asPaths) {
  std::vector<PlacedGlyph> glyphs;
  std::vector<UnderlineBar> bars;
  CollectGlyphs(layout_, bounds.x, bounds.y, style.underline, glyphs, bars);

  // The stroke: every glyph's outline (and underline bar) stroked with the
  // pen, gathered in one coverage layer, then painted in the pen's colour.
  const float pen = style.outlineSize;
  const int width = size_.width, height = size_.height;
  if (pen > 0.0f) {
    // Rows as Cairo lays out an A8 surface, so the layer is one.
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, width);
    KeepFitted(strokeLayer_, static_cast<size_t>(stride) * height);
    std::fill(strokeLayer_.begin(), strokeLayer_.end(), uint8_t{0});
    cairo_surface_t* layer = cairo_image_surface_create_for_data(
        strokeLayer_.data(), CAIRO_FORMAT_A8, width, height, stride);
    GlyphStrokeCache& cache = StrokeCache();
    for (const PlacedGlyph& placed : glyphs) {
      const int ox = static_cast<int>(placed.glyph.x), oy = static_cast<int>(placed.glyph.y);
      auto addPath = [&](cairo_t* c, double dx, double dy) {
        cairo_set_scaled_font(c, placed.font);
        cairo_glyph_t g{placed.glyph.index, dx, dy};
        cairo_glyph_path(c, &g, 1);
      };
      const GlyphKey key{placed.font, placed.glyph.index, FloatBits(pen)};
      const CoverageMask* mask = glyphCacheOn ? cache.Find(key) : nullptr;
      CoverageMask fresh;
      if (!mask) {
        const IntBox box = StrokeBox(pen, addPath);
        if (box.Empty()) continue;  // nothing to stroke (a space, a colour glyph)
        const size_t bytes = static_cast<size_t>(box.x1 - box.x0) * (box.y1 - box.y0);
        if (bytes > GlyphStrokeCache::MaxMaskBytes) {
          // A stroke too big to keep: drawn where it goes, nothing kept.
          const IntBox placedBox{box.x0 + ox, box.y0 + oy, box.x1 + ox, box.y1 + oy};
          if (placedBox.x1 > 0 && placedBox.y1 > 0 && placedBox.x0 < width &&
              placedBox.y0 < height) {
            StrokeInto(layer, pen, ox, oy, addPath);
          }
          continue;
        }
        if (!RenderStroke(pen, box, addPath, fresh)) continue;
        mask = glyphCacheOn ? cache.Insert(key, std::move(fresh)) : &fresh;
      }
      CompositeMask(*mask, ox, oy, strokeLayer_.data(), stride, width, height);
      cairo_surface_mark_dirty(layer);
    }
    for (const UnderlineBar& bar : bars) {
      StrokeInto(layer, pen, 0, 0, [&](cairo_t* c, double dx, double dy) {
        cairo_rectangle(c, bar.x + dx, bar.y + dy, bar.width, bar.height);
      });
    }
    const uint32_t penColour =
        ColourRule(OutlinePercentage(style.outlineOpacity, style.textOpacity), style.outlineColour);
    SetSource(cr, penColour);
    cairo_mask_surface(cr, layer, 0, 0);
    cairo_surface_destroy(layer);
  }

  // The fill: the same glyphs at the same origins, in the text brush.
  SetSource(cr, brush);
  size_t i = 0;
  std::vector<cairo_glyph_t> run;
  while (i < glyphs.size()) {
    cairo_scaled_font_t* font = glyphs[i].font;
    run.clear();
    for (; i < glyphs.size() && glyphs[i].font == font; ++i) run.push_back(glyphs[i].glyph);
    cairo_set_scaled_font(cr, font);
    if (asPaths) {
      cairo_glyph_path(cr, run.data(), static_cast<int>(run.size()));
      cairo_fill(cr);
    } else {
      cairo_show_glyphs(cr, run.data(), static_cast<int>(run.size()));
    }
  }
  for (const UnderlineBar& bar : bars) {
    cairo_rectangle(cr, bar.x, bar.y, bar.width, bar.height);
    cairo_fill(cr);
  }
}

void TextRasteriser::HandToHost(TextureSlot& slot) {
  const TextureSize size = size_;
  if (size.width == slot.width && size.height == slot.height) {
    if (slot.texture) {
      AnnounceFrame(pixels_.data(), frameId_);
      slot.texture->UploadPixels(pixels_.data(), GS_IMAGEFORMAT_BGRA,
                                 static_cast<unsigned>(size.width) * 4u);
    }
    return;
  }
  if (slot.texture) {
    delete slot.texture;
    slot.texture = nullptr;
  }
  slot.width = size.width;
  slot.height = size.height;
  AnnounceFrame(pixels_.data(), frameId_);
  slot.texture =
      GS->NewTexture(static_cast<unsigned>(size.width), static_cast<unsigned>(size.height), GS_BGRA,
                     pixels_.data(), false, false);
}
