// Host textures on libobs. The plugin makes and fills textures on the host
// thread, where no graphics context may be entered (the graphics thread may be
// waiting for that thread inside a draw). So a texture keeps a copy of its
// pixels, and the gs_texture_t behind it is made and refreshed on the graphics
// thread, right before it is drawn. The pixels are shared with pending draws,
// so a texture released by the plugin stays drawable until the draw is done.
//
// Nothing is copied or uploaded twice: a texture handed the picture it holds
// (announced on the host API's back-end seam, HostBackend.h) keeps it, and
// textures handed the same picture share one copy and one gs texture, so
// sources that show the same list in the same style cost one texture.
#pragma once

#include "ObsHeaders.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// A rectangle of texels [x0, x1) x [y0, y1).
struct TexelRect {
  unsigned x0, y0, x1, y1;
  bool operator==(const TexelRect&) const = default;
};

// The parts of a straight-alpha BGRA picture that a draw must cover:
// rectangles that do not overlap and hold every texel within one texel of
// one that is not fully transparent (the rows near ink, cut at the columns
// where no ink is near). Outside them a bilinear sample at any scale reads
// only alpha 0 and draws nothing, so drawing only them gives every pixel what
// drawing the whole picture gives it, and fills far fewer pixels for text.
// Only the texels where the ink may be are looked at, when that is known.
std::vector<TexelRect> InkBands(const uint8_t* bgra, unsigned width, unsigned height,
                                const InkSpans* ink = nullptr);

// The picture is kept on the graphics side as a column of strips, each a
// texture of at most this many rows (and the row on either side of them,
// which the bilinear filter reads at their edges): a change uploads only the
// strips whose rows it touches, and a strip without ink is neither uploaded
// nor drawn.
constexpr unsigned kStripRows = 512;
// Tests: the rows of the strips of textures made from now on (0: the whole
// picture in one strip).
void SetTextureStripRows(unsigned rows);

// One strip as a draw covers it: its texture, holding the picture's rows
// [textureTop, textureTop + height of the texture), and its ink bands (a
// vertex buffer of triangles in the picture's texels) within its rows
// [y0, y1); without bands (they could not be made) the whole strip is drawn.
struct StripDraw {
  gs_texture_t* texture = nullptr;
  gs_vertbuffer_t* bands = nullptr;
  uint32_t vertices = 0;
  unsigned y0 = 0, y1 = 0, textureTop = 0;
};

// What a draw of a texture covers: the strips with ink, in order (none when
// no texel has ink).
struct DrawGeometry {
  std::vector<StripDraw> strips;
  // The texture holds alpha alone; every texel with ink is of this colour.
  bool alphaOnly = false;
  uint32_t inkColour = 0;  // 0xRRGGBB
};

class TexturePixels : public std::enable_shared_from_this<TexturePixels> {
 public:
  TexturePixels(unsigned width, unsigned height);
  ~TexturePixels();  // the gs texture goes now (in a graphics context) or to the release list
  TexturePixels(const TexturePixels&) = delete;
  TexturePixels& operator=(const TexturePixels&) = delete;

  unsigned Width() const { return width_; }
  unsigned Height() const { return height_; }
  // Copies width*4 bytes of each row from rows pitch bytes apart (null: zeros).
  // A picture whose texels with ink are all of one colour (plain text) is
  // kept, and uploaded, as its alpha alone with that colour. With `ink` only
  // the parts of the rows where it may be are read (the rest is zero), and
  // of the buffer only those and the last picture's are written.
  void Store(const void* pixels, size_t pitch, const InkSpans* ink = nullptr);
  // Graphics thread, inside a graphics context: the strips a draw must
  // cover, their textures current (what a draw does not cover is not
  // uploaded). The geometry's storage is reused.
  void Sync(DrawGeometry* geometry);
  // The pixels as they are drawn now (straight-alpha BGRA; a texel without
  // ink as 0 when only the alpha is kept).
  std::vector<uint8_t> Snapshot();
  // How many times a strip's texture was filled (made or uploaded).
  size_t StripUploads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stripUploads_;
  }

  // Host thread: the picture held (0: not known) and the textures showing it.
  uint64_t frame = 0;
  int owners = 0;

 private:
  // Keeps the alpha of a one-coloured picture; false (nothing stored) when it
  // has more colours.
  bool StoreAlpha(const uint8_t* src, size_t pitch, const InkSpans* ink);
  // Zeroes the buffer, `bytes` long, and marks every strip changed.
  void Clear(size_t bytes);
  // Writes the new texels of row y's span [x0, x1) over the last picture's
  // where they differ, and zeroes what the last picture may have inked
  // outside the span; true when the row changed.
  bool ReplaceRow(unsigned y, unsigned x0, unsigned x1, const uint8_t* fresh, size_t texelBytes);
  // Notes where the picture just stored may be other than zero.
  void KeepSpans(const InkSpans* ink);
  // Rows of alpha bytes are kept (and uploaded) 4-byte aligned, as OpenGL
  // reads them; the texture of alpha alone is that wide, its last columns
  // transparent.
  unsigned AlphaStride() const { return (width_ + 3) & ~3u; }
  unsigned TextureWidth() const { return alphaOnly_ ? AlphaStride() : width_; }
  // Marks the strips whose textures hold row y as changed.
  void MarkRowChanged(unsigned y);
  // Splits the bands among the strips and renews the band buffers that changed.
  void SplitBands();

  struct Strip {
    unsigned y0, y1;  // the rows it draws
    unsigned t0, t1;  // the rows its texture holds
    gs_texture_t* texture = nullptr;
    bool dirty = true;  // its rows changed since its texture was filled
    std::vector<TexelRect> bands, next;
    gs_vertbuffer_t* bandBuffer = nullptr;
    unsigned bandWidth = 0;  // the texture width its coordinates are in
  };

  const unsigned width_, height_;
  const unsigned stripRows_;
  std::mutex mutex_;
  std::vector<uint8_t> pixels_;  // BGRA, or alpha rows AlphaStride() apart (alphaOnly_)
  bool alphaOnly_ = true;
  uint32_t inkColour_ = 0;
  std::vector<TexelRect> bands_;
  // Where the stored picture may be other than zero (with keptValid_).
  std::vector<unsigned> keptFrom_, keptTo_;
  bool keptValid_ = false;
  bool bandsChanged_ = true;
  std::vector<Strip> strips_;
  size_t stripUploads_ = 0;
  std::vector<uint8_t> scratch_;  // a row of alpha before it is compared and kept
};

// Host thread only, like every texture call of the plugin.
class ObsTexture final : public Texture {
 public:
  explicit ObsTexture(std::shared_ptr<TexturePixels> pixels);
  ~ObsTexture() override;
  void UploadPixels(const void* pixels, int imageFormat, unsigned pitch) override;
  unsigned Width() const override { return pixels_->Width(); }
  unsigned Height() const override { return pixels_->Height(); }
  const std::shared_ptr<TexturePixels>& Pixels() const { return pixels_; }

 private:
  // Shows these pixels from now on; the ones left go, or with keepSpare wait
  // for reuse when no other texture shows them.
  void Show(std::shared_ptr<TexturePixels> pixels, bool keepSpare = false);
  std::shared_ptr<TexturePixels> pixels_;
};

// Largest side a texture may have (what OpenGL drivers give at least).
constexpr unsigned kMaxTextureSide = 16384;

// Makes a texture for NewTexture: null for a colour format other than
// GS_BGRA or a size of 0 or beyond kMaxTextureSide.
Texture* MakeObsTexture(unsigned width, unsigned height, int colorFormat, const void* pixels);

// Graphics textures whose owners went away outside a graphics context.
// Call inside a graphics context; also safe when libobs has no graphics.
void ReleasePendingTextures();
// At unload: the spare pixel buffers kept for reuse go.
void ReleaseSpareTextures();

// One sprite of a draw: the texture, its colour (ARGB) and rectangle.
struct SpriteDraw {
  std::shared_ptr<TexturePixels> pixels;
  uint32_t colour;
  float x1, y1, x2, y2;
};
using DrawList = std::vector<SpriteDraw>;

// Graphics thread: draws the sprites into the current render target.
void RenderDrawList(const DrawList& list);
// Graphics thread, at module load and unload: the effect behind RenderDrawList.
void CreateSpriteEffect();
void DestroySpriteEffect();
