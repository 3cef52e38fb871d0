#include "source/TextRasteriser.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include <HostBackend.h>

#include "GlyphStrokeCache.h"
#include "StraightAlpha.h"
#include "source/FontService.h"

namespace {

constexpr char16_t MeasureFailed[] =
    u"TextSource::UpdateTexture: Gdiplus::Graphics::MeasureString failed: %u";
constexpr char16_t ClearFailed[] = u"TextSource::UpdateTexture: Graphics::Clear failed: %u";
constexpr char16_t DrawStringFailed[] =
    u"TextSource::UpdateTexture: Graphics::DrawString failed: %u";
// A measuring that found no font at all carries this status.
constexpr unsigned NoFontStatus = 1;

// Above this em size (in pixels) text is filled as outlines, not from
// Cairo's glyph images.
constexpr double kLargestGlyphImageEm = 128.0;

void SetSource(cairo_t* cr, uint32_t argb) {
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                        (argb & 0xFF) / 255.0, (argb >> 24) / 255.0);
}

// The premultiplied word Cairo stores for a colour painted alone.
uint32_t PremultipliedByCairo(uint32_t argb) {
  uint32_t word = 0;
  const owned::CairoSurface one(cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(&word), CAIRO_FORMAT_ARGB32, 1, 1, 4));
  {
    const owned::CairoContext cr(cairo_create(one.get()));
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
    SetSource(cr.get(), argb);
    cairo_paint(cr.get());
  }
  cairo_surface_flush(one.get());
  return word;
}

// A Cairo context drawing into the frame's pixels (premultiplied ARGB32, rows
// of width * 4 bytes). When it goes, the drawing is finished and flushed into
// the pixels, on every path.
class FrameCanvas {
 public:
  FrameCanvas(uint32_t* pixels, const TextureSize& size)
      : surface_(cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels),
                                                     CAIRO_FORMAT_ARGB32, size.width, size.height,
                                                     size.width * 4)),
        cr_(cairo_create(surface_.get())) {}
  ~FrameCanvas() {
    cr_.reset();
    cairo_surface_flush(surface_.get());
  }
  FrameCanvas(const FrameCanvas&) = delete;
  FrameCanvas& operator=(const FrameCanvas&) = delete;

  cairo_t* Context() const { return cr_.get(); }
  cairo_surface_t* Surface() const { return surface_.get(); }

 private:
  owned::CairoSurface surface_;
  owned::CairoContext cr_;
};

// Whether a glyph of the layout may be drawn in colours of its own (an emoji
// face): cairo draws those in colour, whatever the text colour.
bool HasColourGlyphs(PangoLayout* layout) {
  bool colour = false;
  PangoFont* last = nullptr;
  const owned::PangoLayoutIter iter(pango_layout_get_iter(layout));
  do {
    PangoLayoutRun* run = pango_layout_iter_get_run_readonly(iter.get());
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
  } while (!colour && pango_layout_iter_next_run(iter.get()));
  return colour;
}

// How far beyond a line's ink drawing may reach: antialiased edges a pixel,
// outlines half the pen and a pixel of rounding beyond it.
double InkMargin(const RenderStyle& style) {
  return style.outline ? 3.0 + std::ceil(std::max(0.0f, style.outlineSize)) : 2.0;
}

// The rows and columns each line's ink covers with the layout's top-left at
// (x, y), grown by the margin on every side; false when they cannot be told.
bool InkRows(PangoLayout* layout, double x, double y, double margin, int width, int height,
             DrawnRows& drawn) {
  if (!(margin >= 0.0 && margin < 1e6)) return false;
  drawn.from.assign(height, width);
  drawn.to.assign(height, 0);
  auto clampTo = [](double v, int hi) { return v <= 0.0 ? 0 : v >= hi ? hi : static_cast<int>(v); };
  const owned::PangoLayoutIter iter(pango_layout_get_iter(layout));
  do {
    PangoRectangle ink;
    pango_layout_iter_get_line_extents(iter.get(), &ink, nullptr);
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
  } while (pango_layout_iter_next_line(iter.get()));
  return true;
}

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

// The glyphs of the layout placed with its top-left at (x, y), and the bars of
// its underline when it has one.
void CollectGlyphs(PangoLayout* layout, double x, double y, bool underline,
                   std::vector<PlacedGlyph>& glyphs, std::vector<UnderlineBar>& bars) {
  const owned::PangoLayoutIter iter(pango_layout_get_iter(layout));
  PangoLanguage* language = pango_context_get_language(pango_layout_get_context(layout));
  do {
    PangoLayoutRun* run = pango_layout_iter_get_run_readonly(iter.get());
    if (!run) continue;
    PangoRectangle logical;
    pango_layout_iter_get_run_extents(iter.get(), nullptr, &logical);
    const int baseline = pango_layout_iter_get_baseline(iter.get());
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
      const owned::PangoFontMetrics metrics(pango_font_get_metrics(font, language));
      const int position = pango_font_metrics_get_underline_position(metrics.get());
      const int thickness = pango_font_metrics_get_underline_thickness(metrics.get());
      bars.push_back({x + static_cast<double>(logical.x) / PANGO_SCALE,
                      y + static_cast<double>(baseline - position) / PANGO_SCALE,
                      static_cast<double>(logical.width) / PANGO_SCALE,
                      static_cast<double>(thickness) / PANGO_SCALE});
    }
  } while (pango_layout_iter_next_run(iter.get()));
}

// The fill of placed glyphs, run by run of one font, and of the underline
// bars, in the text brush.
void FillGlyphs(cairo_t* cr, const std::vector<PlacedGlyph>& glyphs,
                const std::vector<UnderlineBar>& bars, uint32_t brush, bool asPaths) {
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

// Plain text: the layout filled in the brush, clipped to the rectangle;
// false when Cairo failed.
bool FillLayout(cairo_t* cr, PangoLayout* layout, const RectF& bounds, uint32_t brush,
                bool asPaths) {
  cairo_save(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_rectangle(cr, bounds.x, bounds.y, bounds.width, bounds.height);
  cairo_clip(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
  SetSource(cr, brush);
  cairo_move_to(cr, bounds.x, bounds.y);
  if (asPaths) {
    pango_cairo_layout_path(cr, layout);
    cairo_fill(cr);
  } else {
    pango_cairo_show_layout(cr, layout);
  }
  cairo_restore(cr);
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
    AppWarning(DrawStringFailed, static_cast<unsigned>(cairo_status(cr)));
    return false;
  }
  return true;
}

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

// Sets the font and text of a layout; false when no font at all can be had.
bool PrepareLayout(FontService& fonts, PangoLayout* layout, const FontHandle& font,
                   const std::string& text) {
  const owned::PangoFontDescription desc =
      fonts.Describe(font.face, font.bold, font.italic, font.height);
  pango_layout_set_font_description(layout, desc.get());
  const owned::PangoFont loaded(pango_context_load_font(fonts.Context(), desc.get()));
  if (font.underline) {
    const owned::PangoAttrList attrs(pango_attr_list_new());
    pango_attr_list_insert(attrs.get(), pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    pango_layout_set_attributes(layout, attrs.get());
  } else {
    pango_layout_set_attributes(layout, nullptr);
  }
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
  pango_layout_set_width(layout, -1);
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  return loaded != nullptr;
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

// Lays the text out; the rectangle it measures (grown for the outline), or a
// square of 32 for no text. A text without a font warns and clears `clean`.
RectF LayOut(FontService& fonts, PangoLayout* layout, const RenderStyle& style,
             const FontHandle& font, const std::string& text, bool empty, bool& clean) {
  RectF bounds{0.0f, 0.0f, 32.0f, 32.0f};
  const bool haveFont = PrepareLayout(fonts, layout, font, text);
  if (empty) return bounds;
  if (haveFont) {
    bounds = RectF{};
    LogicalSize(layout, bounds.width, bounds.height);
  } else {
    AppWarning(MeasureFailed, NoFontStatus);
    clean = false;
  }
  if (style.outline) GrowForOutline(bounds, style.outlineSize);
  return bounds;
}

// The texture's size grown to hold all the layout's ink when drawn at the
// origin: the measured extent leaves out an italic overhang and, with a
// round pen, the outline's outer half at the far side (its glyphs stand at
// whole pixels, up to half a pixel from where the layout puts them).
TextureSize GrowToInkOf(PangoLayout* layout, const RenderStyle& style, const TextureSize& size) {
  PangoRectangle ink;
  pango_layout_get_extents(layout, &ink, nullptr);
  if (ink.width <= 0 || ink.height <= 0) return size;
  const float pen = style.outlineSize;
  const double reach = style.outline && std::isfinite(pen) && pen > 0.0f ? pen + 0.5 : 0.0;
  return GrowToInk(size, static_cast<double>(ink.x + ink.width) / PANGO_SCALE + reach,
                   static_cast<double>(ink.y + ink.height) / PANGO_SCALE + reach);
}

}  // namespace

bool MeasureText(const FontHandle& font, const std::string& text, float& width, float& height) {
  FontService* fonts = FontService::Get();
  if (!fonts) return false;
  const owned::PangoLayout layout(pango_layout_new(fonts->Context()));
  const bool ok = PrepareLayout(*fonts, layout.get(), font, text);
  LogicalSize(layout.get(), width, height);
  return ok;
}

void TextRasteriser::SetGlyphCache(bool on) { KeepGlyphStrokes(on); }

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

TextRasteriser::~TextRasteriser() { std::erase(LiveRasterisers(), this); }

bool TextRasteriser::CopyFrameOfAnother(const RenderStyle& style, const String& text) {
  for (const TextRasteriser* other : LiveRasterisers()) {
    if (other == this || !other->reuse_ || !other->cacheValid_) continue;
    if (!(other->lastStyle_ == style) || other->lastText_ != text) continue;
    const size_t rows = static_cast<size_t>(other->size_.height);
    if (reuse_ && zeroOutsideDrawn_ && other->zeroOutsideDrawn_ &&
        size_.width == other->size_.width && size_.height == other->size_.height &&
        pixels_.size() == other->pixels_.size() && drawn_.from.size() == rows &&
        other->drawn_.from.size() == rows) {
      // Both are transparent black outside their drawn rows: only those are written.
      CopyInk(reinterpret_cast<uint8_t*>(pixels_.data()),
              reinterpret_cast<const uint8_t*>(other->pixels_.data()),
              static_cast<unsigned>(size_.width), static_cast<unsigned>(size_.height),
              static_cast<size_t>(size_.width) * 4, InkSpans{drawn_.from.data(), drawn_.to.data()},
              InkSpans{other->drawn_.from.data(), other->drawn_.to.data()});
      drawn_ = other->drawn_;
    } else {
      KeepFitted(pixels_, other->pixels_.size());
      std::copy(other->pixels_.begin(), other->pixels_.end(), pixels_.begin());
      zeroOutsideDrawn_ = false;
    }
    frameId_ = other->frameId_;  // the same picture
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
    KeepAsLastFrame(style, text);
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
  if (clean) KeepAsLastFrame(style, text);
}

void TextRasteriser::KeepAsLastFrame(const RenderStyle& style, const String& text) {
  // Valid only once both are kept: a copy that fails leaves nothing to reuse.
  lastStyle_ = style;
  lastText_ = text;
  cacheValid_ = true;
}

bool TextRasteriser::Render(const RenderStyle& style, const FontHandle& font,
                            const std::string& text, bool empty) {
  FontService& fonts = *FontService::Get();
  bool clean = true;
  if (!layout_) layout_.reset(pango_layout_new(fonts.Context()));

  RectF bounds = LayOut(fonts, layout_.get(), style, font, text, empty, clean);
  TextureSize size = ApplySizeRule(bounds, style.fontSize);
  if (!empty) size = GrowToInkOf(layout_.get(), style, size);
  const bool zeroOutsideDrawn = FitPixels(size);

  const uint32_t brush = ColourRule(style.textOpacity, style.textColour);
  const uint32_t background = empty ? (style.backgroundColour & 0x00FFFFFFu)
                                    : ColourRule(style.backgroundOpacity, style.backgroundColour);
  uint32_t clearValue;
  {
    const FrameCanvas canvas(pixels_.data(), size);
    cairo_t* cr = canvas.Context();
    clearValue = PaintBackground(cr, canvas.Surface(), bounds, background, zeroOutsideDrawn, clean);
    if (!empty) {
      // Large glyphs are filled as outlines: Cairo would keep an image of each
      // (its glyph cache holds thousands), which at such sizes would cost tens
      // of megabytes a glyph. Colour glyphs (emoji) have no outline and are
      // left out at these sizes.
      const bool asPaths =
          fonts.EmPixels(font.face, font.bold, font.italic, font.height) > kLargestGlyphImageEm;
      if (style.outline) {
        OffsetForOutline(bounds, style.outlineSize);
        WrapTo(layout_.get(), bounds);
        std::vector<PlacedGlyph> glyphs;
        std::vector<UnderlineBar> bars;
        CollectGlyphs(layout_.get(), bounds.x, bounds.y, style.underline, glyphs, bars);
        StrokeOutline(cr, glyphs, bars, style, bounds);
        FillGlyphs(cr, glyphs, bars, brush, asPaths);
      } else {
        WrapTo(layout_.get(), bounds);
        if (!FillLayout(cr, layout_.get(), bounds, brush, asPaths)) clean = false;
      }
    }
    lastBounds_ = bounds;
  }
  FinishPixels(style, empty, brush, background, clearValue);
  return clean;
}

bool TextRasteriser::FitPixels(const TextureSize& size) {
  // The last frame's buffer, of the same size, is transparent black outside
  // its drawn rows: a clear to transparent black needs to touch only those.
  const bool zeroOutsideDrawn = reuse_ && zeroOutsideDrawn_ && size.width == size_.width &&
                                size.height == size_.height &&
                                pixels_.size() == static_cast<size_t>(size.width) * size.height;
  zeroOutsideDrawn_ = false;
  size_ = size;
  KeepFitted(pixels_, static_cast<size_t>(size.width) * size.height);
  return zeroOutsideDrawn;
}

uint32_t TextRasteriser::PaintBackground(cairo_t* cr, cairo_surface_t* surface, const RectF& bounds,
                                         uint32_t background, bool zeroOutsideDrawn, bool& clean) {
  // Behind the measured rectangle only when the texture reaches beyond it,
  // else everywhere. The fill has no antialiasing, like the surface's default.
  const TextureSize size = size_;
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
  uint32_t clearValue;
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
  return clearValue;
}

void TextRasteriser::StrokeOutline(cairo_t* cr, const std::vector<PlacedGlyph>& glyphs,
                                   const std::vector<UnderlineBar>& bars, const RenderStyle& style,
                                   const RectF& bounds) {
  // Every glyph's outline (and underline bar) stroked with the pen, gathered
  // in one coverage layer, then painted in the pen's colour.
  const float pen = style.outlineSize;
  if (!(pen > 0.0f)) return;
  const int width = size_.width, height = size_.height;
  // Rows as Cairo lays out an A8 surface, so the layer is one.
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, width);
  const size_t layerBytes = static_cast<size_t>(stride) * height;
  // Where the strokes can reach (none known with an underline): only there
  // is the layer cleared and painted.
  DrawnRows reach;
  const bool known =
      reuse_ && !style.underline &&
      InkRows(layout_.get(), bounds.x, bounds.y, InkMargin(style), width, height, reach);
  if (strokeReachKept_ && strokeLayer_.size() == layerBytes &&
      strokeReach_.from.size() == static_cast<size_t>(height)) {
    for (int row = 0; row < height; ++row) {
      const int from = strokeReach_.from[row], to = strokeReach_.to[row];
      if (from < to)
        std::memset(&strokeLayer_[static_cast<size_t>(row) * stride + from], 0, to - from);
    }
  } else {
    KeepFitted(strokeLayer_, layerBytes);
    std::fill(strokeLayer_.begin(), strokeLayer_.end(), uint8_t{0});
  }
  strokeReachKept_ = false;
  const owned::CairoSurface layer(cairo_image_surface_create_for_data(
      strokeLayer_.data(), CAIRO_FORMAT_A8, width, height, stride));
  StrokeOutlines(glyphs, bars, pen, layer.get(), strokeLayer_.data(), stride, width, height);
  const uint32_t penColour =
      ColourRule(OutlinePercentage(style.outlineOpacity, style.textOpacity), style.outlineColour);
  SetSource(cr, penColour);
  if (known) {
    // The mask is painted through a clip of the reach, one rectangle per run
    // of rows that reach the same columns.
    cairo_save(cr);
    cairo_new_path(cr);
    int row = 0;
    while (row < height) {
      const int from = reach.from[row], to = reach.to[row];
      int end = row + 1;
      while (end < height && reach.from[end] == from && reach.to[end] == to) ++end;
      if (from < to) cairo_rectangle(cr, from, row, to - from, end - row);
      row = end;
    }
    cairo_clip(cr);
    cairo_mask_surface(cr, layer.get(), 0, 0);
    cairo_restore(cr);
    strokeReach_ = std::move(reach);
    strokeReachKept_ = true;
  } else {
    cairo_mask_surface(cr, layer.get(), 0, 0);
  }
}

void TextRasteriser::FinishPixels(const RenderStyle& style, bool empty, uint32_t brush,
                                  uint32_t background, uint32_t clearValue) {
  const TextureSize size = size_;
  const RectF& bounds = lastBounds_;
  // An underline is left to the full pass.
  const bool known =
      reuse_ && !empty && !style.underline &&
      InkRows(layout_.get(), bounds.x, bounds.y, InkMargin(style), size.width, size.height, drawn_);
  // Plain text over nothing is of one colour, unless a glyph has colours of its own.
  const uint32_t textColour = brush & 0x00FFFFFFu;
  const bool oneColour =
      !empty && !style.outline && (background >> 24) == 0 && !HasColourGlyphs(layout_.get());
  const uint32_t pmBackground = (background >> 24) ? PremultipliedByCairo(background) : 0;
  const bool onlyDrawn =
      ToStraightAlpha(pixels_.data(), size.width, size.height, known ? &drawn_ : nullptr,
                      clearValue, background, pmBackground, oneColour ? &textColour : nullptr);
  zeroOutsideDrawn_ = onlyDrawn && clearValue == 0 && (background >> 24) == 0;
}

void TextRasteriser::HandToHost(TextureSlot& slot) {
  const TextureSize size = size_;
  // Outside the drawn rows every pixel is transparent black: the host need
  // not pass over the rest.
  InkSpans ink;
  if (zeroOutsideDrawn_ && drawn_.from.size() == static_cast<size_t>(size.height)) {
    ink = InkSpans{drawn_.from.data(), drawn_.to.data()};
  }
  const InkSpans* known = ink.from ? &ink : nullptr;
  if (size.width == slot.width && size.height == slot.height) {
    if (slot.texture) {
      AnnounceFrame(pixels_.data(), frameId_, known);
      slot.texture->UploadPixels(pixels_.data(), GS_IMAGEFORMAT_BGRA,
                                 static_cast<unsigned>(size.width) * 4u);
    }
    return;
  }
  slot.texture.reset();
  slot.width = size.width;
  slot.height = size.height;
  AnnounceFrame(pixels_.data(), frameId_, known);
  slot.texture.reset(GS->NewTexture(static_cast<unsigned>(size.width),
                                    static_cast<unsigned>(size.height), GS_BGRA, pixels_.data(),
                                    false, false));
}
