// Real pixels from Pango and Cairo through the rasteriser, handed to a test host.
#include <pango/pango.h>

#include <cmath>
#include <cstdlib>

#include "SourceTestSupport.h"
#include "source/BaseSize.h"
#include "source/FontService.h"
#include "source/TextRasteriser.h"

namespace {

RenderStyle BaseStyle() {
  RenderStyle style;
  style.fontFace = U("宋体");
  style.fontSize = 42;
  style.textColour = 0xFFFF0000;  // red
  style.textOpacity = 100;
  style.outlineSize = 2.0f;
  style.outlineColour = 0xFF00FF00;  // green
  style.outlineOpacity = 100;
  style.backgroundColour = 0xFF123456;
  style.backgroundOpacity = 0;
  return style;
}

String SongList() {
  return U("#1#\r\n晴天 - 周杰伦\r\n稻香 - 周杰伦\r\n后来 - 刘若英\r\n小幸运 - 田馥甄\r\n");
}

class RasteriserTest : public HostTest {
 protected:
  void TearDown() override {
    slot.texture.reset();
    slot.texture = nullptr;
    TextRasteriser::SetGlyphCache(true);
  }
  RecordedTexture* Tex() const { return static_cast<RecordedTexture*>(slot.texture.get()); }
  // The pixels handed to the slot's texture after it was made.
  std::vector<HostCall> Uploads() const {
    std::vector<HostCall> uploads;
    for (const HostCall& call : Backend().Of(HostCall::Upload)) {
      if (call.texture == Backend().NumberOf(slot.texture.get())) uploads.push_back(call);
    }
    return uploads;
  }

  TextRasteriser raster;
  TextureSlot slot;
};

TEST_F(RasteriserTest, EmptyTextKeepsTheBackgroundColourBitsWithAlphaZero) {
  RenderStyle style = BaseStyle();
  style.backgroundOpacity = 100;  // no visible background all the same
  raster.UpdateTexture(style, String(), slot);
  ASSERT_NE(Tex(), nullptr);
  EXPECT_EQ(slot.width, 32);
  EXPECT_EQ(slot.height, 42);
  for (uint32_t p : Tex()->Pixels()) ASSERT_EQ(p, 0x00123456u);

  style.fontSize = 43;  // 32 x 44, cleared to transparent black
  raster.UpdateTexture(style, String(), slot);
  EXPECT_EQ(slot.height, 44);
  for (uint32_t p : Tex()->Pixels()) ASSERT_EQ(p, 0x00000000u);
  EXPECT_TRUE(Backend().Texts(HostCall::Warning).empty());
}

// The background goes behind the measured rectangle only, or everywhere, as
// the texture size compares with it; both cases occur over a few texts.
TEST_F(RasteriserTest, BackgroundBehindTheMeasuredRectangleOrEverywhere) {
  RenderStyle style = BaseStyle();
  style.backgroundOpacity = 100;
  style.fontSize = 40;
  bool sawBehind = false, sawEverywhere = false;
  const char* texts[] = {"a", "ab", "abc", "abcd", "abcde", "abcdef", "晴天 a", "点歌 song 1"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    raster.UpdateTexture(style, U(text), slot);
    const RectF b = raster.LastBounds();
    const bool behind =
        static_cast<float>(slot.width) > b.width || static_cast<float>(slot.height) > b.height;
    (behind ? sawBehind : sawEverywhere) = true;
    const RecordedTexture& t = *Tex();
    // Pixels whose centres lie outside the rectangle are transparent black
    // when the background stays behind the text; otherwise nothing is.
    for (int y = 0; y < slot.height; ++y) {
      for (int x = 0; x < slot.width; ++x) {
        const bool inside = x + 0.5f < b.x + b.width && y + 0.5f < b.y + b.height;
        const uint32_t p = t.Pixel(x, y);
        if (behind && !inside) {
          ASSERT_EQ(p, 0u) << x << "," << y;
        } else {
          ASSERT_EQ(p >> 24, 0xFFu) << x << "," << y;  // background or text, opaque
        }
      }
    }
    // The top-left corner holds the background exactly.
    EXPECT_EQ(t.Pixel(0, 0), 0xFF123456u);
  }
  EXPECT_TRUE(sawBehind);
  EXPECT_TRUE(sawEverywhere);
}

TEST_F(RasteriserTest, PlainTextIsDrawnInTheTextColour) {
  raster.UpdateTexture(BaseStyle(), SongList(), slot);
  ASSERT_NE(Tex(), nullptr);
  int opaque = 0;
  for (uint32_t p : Tex()->Pixels()) {
    const uint32_t a = p >> 24;
    if (a == 0) {
      ASSERT_EQ(p, 0x00123456u);  // untouched: the clear value, colour bits included
    } else {
      // Over a transparent background the colour is the text's exactly,
      // whatever the coverage.
      ASSERT_EQ(p & 0xFFFFFFu, 0xFF0000u);
      if (a == 0xFF) ++opaque;
    }
  }
  EXPECT_GT(opaque, 500);
  EXPECT_TRUE(Backend().Texts(HostCall::Warning).empty());
}

// A colour emoji in plain text keeps its own colours.
TEST_F(RasteriserTest, ColourGlyphsKeepTheirColoursInPlainText) {
  raster.UpdateTexture(BaseStyle(), U("晴天 🎵🍎\r\n"), slot);
  ASSERT_NE(Tex(), nullptr);
  int text = 0, other = 0;
  for (uint32_t p : Tex()->Pixels()) {
    if ((p >> 24) == 0) continue;
    ((p & 0xFFFFFFu) == 0xFF0000u ? text : other)++;
  }
  EXPECT_GT(text, 100);
  EXPECT_GT(other, 100) << "the emoji was drawn in the text colour";
}

// Distance in pixels from (x, y) to the nearest pixel that matches.
template <typename F>
int Distance(const RecordedTexture& t, int x, int y, int limit, F&& match) {
  for (int d = 0; d <= limit; ++d) {
    for (int dy = -d; dy <= d; ++dy) {
      for (int dx = -d; dx <= d; ++dx) {
        const int px = x + dx, py = y + dy;
        if (px < 0 || py < 0 || px >= static_cast<int>(t.Width()) ||
            py >= static_cast<int>(t.Height())) {
          continue;
        }
        if (match(t.Pixel(px, py))) return d;
      }
    }
  }
  return limit + 1;
}

TEST_F(RasteriserTest, OutlineSurroundsTheGlyphsInThePenColour) {
  RenderStyle style = BaseStyle();
  style.fontFace = U("黑体");  // even strokes: each has pixels of its own colour
  style.outline = true;
  style.outlineSize = 6.0f;
  raster.UpdateTexture(style, SongList(), slot);
  const RecordedTexture& t = *Tex();
  if (const char* dir = std::getenv("VELNOR_TEST_PNG_DIR")) {
    WritePng(t.Pixels(), slot.width, slot.height, std::string(dir) + "/outline.png");
  }
  const auto red = [](uint32_t p) { return p == 0xFFFF0000u; };
  const auto reddish = [](uint32_t p) { return ((p >> 16) & 0xFF) > ((p >> 8) & 0xFF); };
  const auto green = [](uint32_t p) { return p == 0xFF00FF00u; };
  int greens = 0, reds = 0;
  for (int y = 0; y < slot.height; ++y) {
    for (int x = 0; x < slot.width; ++x) {
      const uint32_t p = t.Pixel(x, y);
      if (green(p)) {
        ++greens;
        // Half the pen (3 px) shows around a glyph: text is near.
        ASSERT_LE(Distance(t, x, y, 4, reddish), 4) << x << "," << y;
      } else if (red(p)) {
        ++reds;
      }
    }
  }
  EXPECT_GT(greens, 1000);
  EXPECT_GT(reds, 500);
  // The texture grew by the outline size around the measured text.
  const RectF b = raster.LastBounds();
  EXPECT_EQ(b.x, 3.0f);
  EXPECT_EQ(b.y, 3.0f);
}

TEST_F(RasteriserTest, OutlinePenAlphaFollowsTheSinglePrecisionPercentage) {
  RenderStyle style = BaseStyle();
  style.outline = true;
  style.outlineSize = 6.0f;
  style.outlineOpacity = 80;  // 79 percent: pen alpha 0xC9
  raster.UpdateTexture(style, U("晴天"), slot);
  uint32_t maxPenAlpha = 0;
  for (uint32_t p : Tex()->Pixels()) {
    if ((p & 0xFFFFFF) == 0x00FF00) maxPenAlpha = std::max(maxPenAlpha, p >> 24);
  }
  EXPECT_EQ(maxPenAlpha, 0xC9u);
}

TEST_F(RasteriserTest, ChineseSongListHasNoUnknownGlyph) {
  const char* faces[] = {"宋体", "黑体", "微软雅黑", "SimSun", "Arial"};
  for (const char* face : faces) {
    RenderStyle style = BaseStyle();
    style.fontFace = U(face);
    raster.UpdateTexture(style, U("#1#\r\n晴天 - 周杰伦 Jay 😀\r\n七里香\r\n"), slot);
    EXPECT_EQ(pango_layout_get_unknown_glyphs_count(raster.Layout()), 0) << face;
  }
}

TEST_F(RasteriserTest, SameSizeUploadsIntoTheSameTextureAndANewSizeMakesANewOne) {
  raster.UpdateTexture(BaseStyle(), U("晴天"), slot);
  const std::vector<HostCall> made = Backend().Of(HostCall::NewTexture);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].format, 6);
  EXPECT_FALSE(made[0].mipMaps);
  EXPECT_FALSE(made[0].isStatic);
  Texture* first = slot.texture.get();
  EXPECT_EQ(Uploads().size(), 0u);

  RenderStyle blue = BaseStyle();
  blue.textColour = 0xFF0000FF;  // same size, other pixels
  raster.UpdateTexture(blue, U("晴天"), slot);
  EXPECT_EQ(slot.texture.get(), first);
  EXPECT_EQ(Backend().Of(HostCall::NewTexture).size(), 1u);
  ASSERT_EQ(Uploads().size(), 1u);
  EXPECT_EQ(Uploads().back().format, 9);
  EXPECT_EQ(Uploads().back().pitch, static_cast<unsigned>(slot.width) * 4);
  EXPECT_EQ(Tex()->Pixels(), raster.Pixels());

  raster.UpdateTexture(blue, U("晴天"), slot);  // unchanged: still handed over
  EXPECT_EQ(Uploads().size(), 2u);

  raster.UpdateTexture(blue, U("晴天 稻香 后来"), slot);
  EXPECT_EQ(Backend().Of(HostCall::NewTexture).size(), 2u);
  EXPECT_EQ(Backend().Of(HostCall::Release).size(), 1u);
  EXPECT_EQ(Tex()->Width(), static_cast<unsigned>(slot.width));
  EXPECT_EQ(Tex()->Pixels(), raster.Pixels());
}

TEST_F(RasteriserTest, NoTextureFromTheHostIsTriedAgainOnlyOnANewSize) {
  Backend().RefuseTextures(true);
  raster.UpdateTexture(BaseStyle(), U("晴天"), slot);
  EXPECT_EQ(slot.texture, nullptr);
  EXPECT_GT(slot.width, 0);
  raster.UpdateTexture(BaseStyle(), U("晴天"), slot);
  EXPECT_EQ(Backend().Of(HostCall::NewTexture).size(), 1u);
  Backend().RefuseTextures(false);
  raster.UpdateTexture(BaseStyle(), U("晴天 稻香"), slot);
  EXPECT_NE(slot.texture, nullptr);
}

// What is kept between frames never changes what the host sees.
TEST_F(RasteriserTest, KeptWorkGivesTheSamePixelsAsRenderingAfresh) {
  RenderStyle outlined = BaseStyle();
  outlined.outline = true;
  outlined.outlineSize = 3.0f;
  outlined.backgroundOpacity = 40;
  outlined.underline = true;
  const RenderStyle styles[] = {BaseStyle(), outlined};
  for (const RenderStyle& style : styles) {
    TextRasteriser fresh;
    fresh.SetReuse(false);
    TextureSlot freshSlot;
    TextRasteriser::SetGlyphCache(false);
    fresh.UpdateTexture(style, SongList(), freshSlot);
    TextRasteriser::SetGlyphCache(true);

    raster.UpdateTexture(style, U("其他 other"), slot);
    raster.UpdateTexture(style, SongList(), slot);  // glyph strokes cached
    raster.UpdateTexture(style, SongList(), slot);  // last pixels reused
    EXPECT_EQ(raster.Pixels(), fresh.Pixels());
    EXPECT_EQ(Tex()->Pixels(), fresh.Pixels());
    freshSlot.texture.reset();
  }
}

TEST_F(RasteriserTest, TextWiderThanTheLargestTextureIsCutAtItsEdge) {
  RenderStyle style = BaseStyle();
  style.outline = true;
  String line;
  for (int i = 0; i < 300; ++i) line += u"晴";
  raster.UpdateTexture(style, line, slot);
  EXPECT_EQ(slot.width, 8192);
  EXPECT_GT(raster.LastBounds().width, 8192.0f);
  // Text reaches the last column.
  int lastColumn = 0;
  for (int y = 0; y < slot.height; ++y) lastColumn += Tex()->Pixel(8191, y) >> 24 != 0;
  EXPECT_GT(lastColumn, 0);
  EXPECT_TRUE(Backend().Texts(HostCall::Warning).empty());
}

// The texture (and so the size the host sees) holds every pixel the text
// inks. The same list with a long last line of spaces, which inks nothing and
// gives room on both sides, shows where the ink really reaches. Lists of every
// length and the styles whose ink passes the measured extent (an italic
// overhang, an outline's outer half).
TEST_F(RasteriserTest, TextureHoldsEveryInkedPixel) {
  const String songs[] = {U("晴天 - 周杰伦"), U("稻香 - 周杰伦"), U("Fly Me To The Moon - Frank f"),
                          U("后来 - 刘若英"), U("WWW - Jeff"),    U("小幸运 - 田馥甄 ff")};
  struct Case {
    const char* name;
    bool outline, italic, bold;
    float pen;
    int fontSize;
  };
  const Case cases[] = {
      {"plain", false, false, false, 0, 42},      {"italic", false, true, false, 0, 42},
      {"bold italic", false, true, true, 0, 29},  {"outline", true, false, false, 2, 42},
      {"outline 9", true, false, false, 9, 42},   {"outline italic", true, true, false, 4, 96},
      {"italic large", false, true, false, 0, 96}};
  String room;
  for (int i = 0; i < 120; ++i) room += u' ';
  int grown = 0;
  for (const Case& c : cases) {
    RenderStyle style = BaseStyle();
    style.outline = c.outline;
    style.italic = c.italic;
    style.bold = c.bold;
    style.outlineSize = c.pen;
    style.fontSize = c.fontSize;
    String list = U("#1#\r\n");
    for (const String& song : songs) {
      list += song;
      list += U("\r\n");
      SCOPED_TRACE(std::string(c.name) + ", lines " + list.ToUtf8());
      raster.UpdateTexture(style, list, slot);
      ASSERT_NE(Tex(), nullptr);
      const int w = slot.width, h = slot.height;
      RectF measured = raster.LastBounds();
      if (c.outline) measured.x = measured.y = 0.0f;
      const TextureSize rule = ApplySizeRule(measured, style.fontSize);
      EXPECT_GE(w, rule.width);
      EXPECT_GE(h, rule.height);
      grown += w > rule.width || h > rule.height;

      TextRasteriser roomy;
      TextureSlot wide;
      roomy.UpdateTexture(style, list + room + U("\r\n"), wide);
      ASSERT_NE(wide.texture, nullptr);
      const auto* all = static_cast<RecordedTexture*>(wide.texture.get());
      ASSERT_GT(wide.width, w);
      ASSERT_GT(wide.height, h);
      for (int y = 0; y < wide.height; ++y) {
        for (int x = y < h ? w : 0; x < wide.width; ++x) {
          ASSERT_EQ(all->Pixel(x, y) >> 24, 0u)
              << "ink at " << x << ", " << y << " of " << w << " x " << h;
        }
      }
      wide.texture.reset();
    }
  }
  EXPECT_GT(grown, 0);  // some ink did pass the measured extent
  EXPECT_TRUE(Backend().Texts(HostCall::Warning).empty());
}

TEST_F(RasteriserTest, AHugeFrameGivesItsMemoryBackWhenTheFramesShrink) {
  RenderStyle style = BaseStyle();
  style.fontSize = 8000;  // one odd frame, as large as a texture may be
  raster.UpdateTexture(style, SongList(), slot);
  ASSERT_EQ(static_cast<long long>(slot.width) * slot.height, MaxTexturePixels);
  style.fontSize = 42;
  raster.UpdateTexture(style, SongList(), slot);
  const size_t needed = static_cast<size_t>(slot.width) * slot.height;
  EXPECT_EQ(raster.Pixels().size(), needed);
  EXPECT_LE(raster.Pixels().capacity() * sizeof(uint32_t), needed * sizeof(uint32_t) + (8u << 20));
}

TEST_F(RasteriserTest, UnavailableOrEmptyFaceFallsBackToArial) {
  RenderStyle arial = BaseStyle();
  arial.fontFace = U("Arial");
  TextRasteriser reference;
  TextureSlot referenceSlot;
  reference.UpdateTexture(arial, U("Song list"), referenceSlot);

  for (const char* face : {"No Such Face Anywhere", ""}) {
    RenderStyle style = BaseStyle();
    style.fontFace = U(face);
    raster.UpdateTexture(style, U("Song list"), slot);
    EXPECT_EQ(raster.Pixels(), reference.Pixels()) << face;
  }
  referenceSlot.texture.reset();
}

TEST(FontHandle, FaceIsCutToItsFirst31Units) {
  const String forty = U("Liberation Serif and many more letters!!");
  ASSERT_EQ(forty.Length(), 40u);
  EXPECT_EQ(FaceName(forty), "Liberation Serif and many more ");
  RenderStyle style;
  style.fontFace = forty;  // the cut face does not exist: Arial
  style.bold = true;
  const auto font = CreateFontHandle(style);
  ASSERT_TRUE(font.has_value());
  EXPECT_EQ(font->face, "Arial");
  EXPECT_TRUE(font->bold);
}

TEST(FontService, WindowsFacesResolveThroughTheAliases) {
  FontService* fonts = FontService::Get();
  ASSERT_NE(fonts, nullptr);
  for (const char* face :
       {"宋体", "新宋体", "SimSun", "NSimSun", "黑体", "SimHei", "微软雅黑", "Microsoft YaHei",
        "Arial", "Times New Roman", "Courier New", "arial", "TimesNewRoman", "DejaVu Sans"}) {
    EXPECT_TRUE(fonts->FaceAvailable(face)) << face;
  }
  EXPECT_FALSE(fonts->FaceAvailable("No Such Face Anywhere"));
  EXPECT_FALSE(fonts->FaceAvailable(""));
}

// A positive logical height is the cell height: one line of a CJK or Latin
// face measures exactly that high; a negative one is the em height.
TEST(FontService, LogicalHeightIsTheCellHeight) {
  const struct {
    const char* face;
    const char* text;  // in the face's own script, so no other face sets the line
  } cases[] = {{"宋体", "晴天 Song"}, {"黑体", "晴天"}, {"Arial", "Song"}, {"Courier New", "Song"}};
  for (const auto& [face, text] : cases) {
    FontHandle font{face, 42, false, false, false};
    float w = 0, h = 0;
    ASSERT_TRUE(MeasureText(font, text, w, h));
    EXPECT_NEAR(h, 42.0f, 0.01f) << face;
    font.height = -42;
    ASSERT_TRUE(MeasureText(font, text, w, h));
    EXPECT_GT(h, 43.0f) << face;
  }
}

TEST(Layout, FinalLineBreakAddsNoLineAndTrailingSpacesCount) {
  const FontHandle font{"宋体", 42, false, false, false};
  float w1, h1, w2, h2, w3, h3, w4, h4;
  ASSERT_TRUE(MeasureText(font, LayoutText(U("晴天\r\n稻香\r\n")), w1, h1));
  ASSERT_TRUE(MeasureText(font, LayoutText(U("晴天\r\n稻香")), w2, h2));
  ASSERT_TRUE(MeasureText(font, LayoutText(U("晴天")), w3, h3));
  ASSERT_TRUE(MeasureText(font, LayoutText(U("晴天   ")), w4, h4));
  EXPECT_EQ(h1, h2);
  EXPECT_NEAR(h1, 2 * h3, 0.01f);
  EXPECT_GT(w4, w3 + 10.0f);
  EXPECT_EQ(LayoutText(U("a\r\nb\r\n")), "a\r\nb");
  EXPECT_EQ(LayoutText(String(u"ab\0cd", 5)), "ab");
}

TEST_F(RasteriserTest, BaseSizeFromThePlaceholderAndTheFontNotFoundBox) {
  XElement* data = XElement::NewRoot(u"data");
  const String placeholder = U("请在点歌平台中启动点歌系统");
  MeasureBaseSizeOf(data, placeholder);
  const float cx = data->GetFloat(u"baseSizeCX", -1);
  EXPECT_GT(cx, 300.0f);
  EXPECT_EQ(data->GetFloat(u"baseSizeCY", -1), 42.0f);

  data->SetInt(u"underline", 1);  // measured as without it
  MeasureBaseSizeOf(data, placeholder);
  EXPECT_EQ(data->GetFloat(u"baseSizeCX", -1), cx);

  // The box's text is the host's, with the face for "$1"; beside it the cause
  // and the fix.
  Backend().SetLocaleText("Sources.TextSource.FontNotFound", "找不到字体“$1”（$1）。");
  data->SetString(u"font", u"No Such Face Anywhere");
  data->SetFloat(u"baseSizeCX", 7.0f);
  MeasureBaseSizeOf(data, placeholder);
  MeasureBaseSizeOf(data, placeholder);
  const std::vector<HostCall> boxes = Backend().Of(HostCall::Box);
  ASSERT_EQ(boxes.size(), 2u);  // every time
  EXPECT_EQ(boxes[0].text, "找不到字体“No Such Face Anywhere”（No Such Face Anywhere）。");
  EXPECT_NE(boxes[0].detail.find("/plugins/VelnorMusic/fonts.conf has no alias"), std::string::npos)
      << boxes[0].detail;
  EXPECT_EQ(data->GetFloat(u"baseSizeCX", -1), 7.0f);  // nothing stored

  MeasureBaseSizeOf(nullptr, placeholder);  // no element: nothing
  EXPECT_EQ(Backend().Of(HostCall::Box).size(), 2u);
  XElement::Release(data);
}

}  // namespace

// A list line with right-to-left text in the song, as the engine composes it
// (a left-to-right mark in front, the song between first-strong isolates),
// keeps the number on the left and the requester after the song; the same
// line without them is laid out right to left, its requester first.
TEST_F(RasteriserTest, IsolatedSongKeepsTheNumberAndTheRequesterInPlace) {
  RenderStyle style = BaseStyle();
  style.outlineSize = 0.0f;
  // The ink of the left columns of `line`, `columns` wide, row after row.
  auto left = [&](const char16_t* line, int columns) {
    raster.UpdateTexture(style, String(line), slot);
    std::vector<uint32_t> out;
    if (Tex() == nullptr) return out;
    const std::vector<uint32_t>& p = Tex()->Pixels();
    for (int y = 0; y < slot.height; ++y)
      for (int x = 0; x < columns && x < slot.width; ++x)
        out.push_back(p[y * slot.width + x] >> 24);
    return out;
  };
  const int columns = 40;  // about "1." at 42 px
  const auto isolated = left(u"\u200E1. \u2068שלום עולם\u2069 - bob", columns);
  const auto numberFirst = left(u"\u200E1. \u2068שלום עולם\u2069", columns);
  ASSERT_FALSE(isolated.empty());
  EXPECT_EQ(isolated, numberFirst);
  const auto bare = left(u"1. שלום עולם - bob", columns);
  EXPECT_NE(bare, left(u"1. שלום עולם", columns));
}
