// UpdateTexture for 1, 20 and 63 songs at font size 42, plain and outlined,
// for a frame like the last one and for a frame whose text changed, beside
// two floors: copying the texture's pixels once, and laying out and drawing
// the same text with Pango and Cairo directly.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "Bench.h"
#include "BenchHost.h"
#include "GoalTable.h"
#include "SongRecord.h"
#include "source/FontService.h"
#include "source/TextRasteriser.h"

namespace {

constexpr int LineCounts[] = {1, 20, 63};

std::string Lines(int count) { return "lines:" + std::to_string(count); }
std::string SizeName(TextureSize size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// The texture size the rasteriser gives the text in the style.
TextureSize TextureSizeOf(const RenderStyle& style, const String& text) {
  TextRasteriser raster;
  TextureSlot slot;
  raster.UpdateTexture(style, text, slot);
  slot.texture.reset();
  return raster.Size();
}

void CopyFloor(benchmark::State& state, TextureSize size) {
  const size_t bytes = static_cast<size_t>(size.width) * size.height * 4;
  std::vector<char> from(bytes, 1), to(bytes, 0);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// A Pango context of its own on the default font configuration, set up as a
// text renderer would be (zh-cn, 96 dpi, grey antialiasing, no hinting).
class RawPango {
 public:
  RawPango() {
    map_ = pango_cairo_font_map_new();
    context_ = pango_font_map_create_context(map_);
    pango_context_set_language(context_, pango_language_from_string("zh-cn"));
    pango_context_set_round_glyph_positions(context_, FALSE);
    pango_cairo_context_set_resolution(context_, 96.0);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(context_, options);
    cairo_font_options_destroy(options);
    font_ = ResolvedFont();
  }
  ~RawPango() {
    if (font_) pango_font_description_free(font_);
    g_object_unref(context_);
    g_object_unref(map_);
  }
  PangoContext* Context() const { return context_; }
  const PangoFontDescription* Font() const { return font_; }

 private:
  // The file and size the overlay's default face at 42 resolves to, named
  // by its real family, so that both draw the same glyphs.
  static PangoFontDescription* ResolvedFont() {
    FontService* fonts = FontService::Get();
    if (!fonts) return pango_font_description_from_string("Noto Serif CJK SC 31");
    const owned::PangoFontDescription asked = fonts->Describe("宋体", false, false, 42);
    PangoFont* font = pango_context_load_font(fonts->Context(), asked.get());
    if (!font) return pango_font_description_from_string("Noto Serif CJK SC 31");
    PangoFontDescription* real = pango_font_describe_with_absolute_size(font);
    g_object_unref(font);
    return real;
  }

  PangoFontMap* map_;
  PangoContext* context_;
  PangoFontDescription* font_;
};

RawPango& Raw() {
  static RawPango raw;
  return raw;
}

// Lays out and draws the texts in turn into one surface of the size, cleared
// before each.
void RenderFloor(benchmark::State& state, std::vector<std::string> texts, TextureSize size) {
  RawPango& raw = Raw();
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size.width, size.height);
  size_t turn = 0;
  for (auto _ : state) {
    const std::string& text = texts[turn++ % texts.size()];
    PangoLayout* layout = pango_layout_new(raw.Context());
    pango_layout_set_font_description(layout, raw.Font());
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    benchmark::DoNotOptimize(logical);
    cairo_t* cr = cairo_create(surface);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_source_rgba(cr, 1.0, 0x90 / 255.0, 0.0, 1.0);
    cairo_move_to(cr, 0, 0);
    pango_cairo_show_layout(cr, layout);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    g_object_unref(layout);
  }
  cairo_surface_destroy(surface);
}

// Runs UpdateTexture over the texts in turn; a warning during the run marks
// the figure as not of the normal path.
void UpdateTextureBench(benchmark::State& state, RenderStyle style, std::vector<String> texts,
                        bool keptWork) {
  TextRasteriser raster;
  raster.SetReuse(keptWork);
  TextureSlot slot;
  for (const String& text : texts) raster.UpdateTexture(style, text, slot);  // warm
  if (!keptWork) TextRasteriser::SetGlyphCache(false);
  const int warnings = Backend().Warnings();
  size_t turn = 0;
  for (auto _ : state) raster.UpdateTexture(style, texts[turn++ % texts.size()], slot);
  TextRasteriser::SetGlyphCache(true);
  if (Backend().Warnings() != warnings) state.SkipWithError("the host got warnings");
  if (!slot.texture) state.SkipWithError("no texture");
  state.counters["width"] = slot.width;
  state.counters["height"] = slot.height;
  slot.texture.reset();
}

}  // namespace

void RegisterRasterBenchmarks() {
  for (int lines : LineCounts) {
    const String text = SongListText(0, lines);
    const String other = SongListText(1, lines);  // the same songs moved up by one
    const TextureSize plainSize = TextureSizeOf(BenchStyle(false), text);
    const std::string rawName = "Floor/raw_render/" + Lines(lines);
    AddBenchmark(rawName, [=](benchmark::State& s) {
      RenderFloor(s, {LayoutText(text), LayoutText(other)}, plainSize);
    });
    for (bool outlined : {false, true}) {
      const RenderStyle style = BenchStyle(outlined);
      const TextureSize size = TextureSizeOf(style, text);
      const std::string copyName = "Floor/memcpy/" + SizeName(size);
      AddBenchmark(copyName, [=](benchmark::State& s) { CopyFloor(s, size); });

      const std::string base =
          "UpdateTexture/" + Lines(lines) + (outlined ? "/outlined" : "/plain");
      AddBenchmark(base + "/unchanged",
                   [=](benchmark::State& s) { UpdateTextureBench(s, style, {text}, true); });
      AddBenchmark(base + "/changed", [=](benchmark::State& s) {
        UpdateTextureBench(s, style, {text, other}, true);
      });

      Comparison unchanged{base + "/unchanged", copyName};
      Comparison changed{base + "/changed", rawName};
      if (lines == 63 && outlined) unchanged.maxRatio = 3.0;
      if (lines == 63 && !outlined) changed.maxRatio = 1.3;
      if (lines == 63 && outlined) {
        changed.maxRatio = 5.0;
        changed.maxSeconds = 10e-3;
      }
      Comparisons().push_back(unchanged);
      Comparisons().push_back(changed);
    }
  }
  // For reference: the whole work of every frame when nothing is kept.
  const String text = SongListText(0, 63);
  const String other = SongListText(1, 63);
  for (bool outlined : {false, true}) {
    const std::string name = std::string("UpdateTexture/lines:63/") +
                             (outlined ? "outlined" : "plain") + "/changed/nothing_kept";
    AddBenchmark(name, [=](benchmark::State& s) {
      UpdateTextureBench(s, BenchStyle(outlined), {text, other}, false);
    });
    Comparisons().push_back({name, "Floor/raw_render/lines:63"});
  }
}
