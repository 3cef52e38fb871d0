// Turns text into the pixels of a source's texture: measured with no width
// limit, drawn into the measured rectangle over the background, as plain text
// or as glyph outlines stroked with a round-join pen and then filled, and
// handed to the host as 32-bit straight-alpha B, G, R, A pixels, top row first.
//
// Thread: the host's thread only.
#pragma once

#include <OBSApi.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "source/DrawnRows.h"
#include "source/RenderStyle.h"
#include "source/TextOwners.h"
#include "source/TextRules.h"

struct PlacedGlyph;
struct UnderlineBar;

// The font a style asks for, as CreateFontHandle makes it: the face (first 31
// UTF-16 units, or "Arial" when the face is empty or not available), the
// logical height, weight 700 or normal, italic, underline.
struct FontHandle {
  std::string face;  // UTF-8
  int height = 0;
  bool bold = false;
  bool italic = false;
  bool underline = false;
};

// Longest face name used, in UTF-16 code units.
constexpr size_t MaxFaceUnits = 31;
constexpr char16_t FallbackFace[] = u"Arial";

// The face that a stored face name stands for: its first 31 units, UTF-8.
std::string FaceName(const String& face);
// The font of a style; none when not even "Arial" is available.
std::optional<FontHandle> CreateFontHandle(const RenderStyle& style);

// The text that is laid out: up to its first NUL, without the one line break
// that ends it (every list ends with "\r\n", which adds no line).
std::string LayoutText(const String& text);

class TextRasteriser {
 public:
  TextRasteriser();
  ~TextRasteriser();
  TextRasteriser(const TextRasteriser&) = delete;
  TextRasteriser& operator=(const TextRasteriser&) = delete;

  // Rasterises text in the style and renews the slot: the same size uploads
  // into the slot's texture (format 9, pitch width * 4), another size releases
  // it and makes a new one (format 6). A frame with the same text and style as
  // the last one reuses the last pixels, and one like another rasteriser's
  // last frame copies that one's; the host still gets them.
  void UpdateTexture(const RenderStyle& style, const String& text, TextureSlot& slot);

  // The last frame's pixels (straight alpha, B, G, R, A as one little-endian
  // word each), its size and its measured rectangle.
  const std::vector<uint32_t>& Pixels() const { return pixels_; }
  TextureSize Size() const { return size_; }
  RectF LastBounds() const { return lastBounds_; }
  // The layout of the last frame this rasteriser rendered itself (a frame
  // copied from another rasteriser leaves it as it was); null before any.
  PangoLayout* Layout() const { return layout_.get(); }

  // Drops what is kept between frames (the next frame renders afresh).
  void Forget() { cacheValid_ = false; }
  // With false, nothing is reused and nothing is skipped: every frame renders
  // from scratch, clearing and converting the whole texture.
  void SetReuse(bool reuse) { reuse_ = reuse; }
  // With false, outlines are stroked per glyph each frame without the cache.
  static void SetGlyphCache(bool on);

 private:
  // Makes the frame's pixels; false when a step failed (a warning says
  // which) and the frame is not to be reused.
  bool Render(const RenderStyle& style, const FontHandle& font, const std::string& text,
              bool empty);
  // Render's steps, in their order. Sizes pixels_ for the frame; true when
  // they are of the last frame's size and transparent black outside its drawn
  // rows.
  bool FitPixels(const TextureSize& size);
  // Clears the texture and paints the background; the value an untouched
  // pixel is to become.
  uint32_t PaintBackground(cairo_t* cr, cairo_surface_t* surface, const RectF& bounds,
                           uint32_t background, bool zeroOutsideDrawn, bool& clean);
  // The outline's stroke under every glyph and underline bar.
  void StrokeOutline(cairo_t* cr, const std::vector<PlacedGlyph>& glyphs,
                     const std::vector<UnderlineBar>& bars, const RenderStyle& style,
                     const RectF& bounds);
  // Turns the drawn pixels into straight alpha and notes what the next clear
  // may skip.
  void FinishPixels(const RenderStyle& style, bool empty, uint32_t brush, uint32_t background,
                    uint32_t clearValue);
  // Takes the last frame of another rasteriser that made the same text in the
  // same style; false when none has.
  bool CopyFrameOfAnother(const RenderStyle& style, const String& text);
  // The frame in pixels_ is the one for the text in the style, to be reused.
  void KeepAsLastFrame(const RenderStyle& style, const String& text);
  void HandToHost(TextureSlot& slot);

  owned::PangoLayout layout_;
  std::vector<uint32_t> pixels_;
  // The id of the picture in pixels_, announced to the host with every
  // hand-over (HostBackend.h); 0 while they are being changed.
  uint64_t frameId_ = 0;
  std::vector<uint8_t> strokeLayer_;
  // Where the layer may not be zero (with strokeReachKept_): the last
  // outline's reach.
  DrawnRows strokeReach_;
  bool strokeReachKept_ = false;
  TextureSize size_;
  RectF lastBounds_;
  // The last frame's drawn rows. With zeroOutsideDrawn_, every pixel outside
  // them is transparent black, so the next clear to transparent needs only them.
  DrawnRows drawn_;
  bool zeroOutsideDrawn_ = false;
  bool reuse_ = true;
  bool cacheValid_ = false;
  String lastText_;
  RenderStyle lastStyle_;
};

// Measures text with the font, with no width limit; false when no font could
// be had for it.
bool MeasureText(const FontHandle& font, const std::string& text, float& width, float& height);
