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

class TexturePixels : public std::enable_shared_from_this<TexturePixels> {
 public:
  TexturePixels(unsigned width, unsigned height);
  ~TexturePixels();  // the gs texture goes now (in a graphics context) or to the release list
  TexturePixels(const TexturePixels&) = delete;
  TexturePixels& operator=(const TexturePixels&) = delete;

  unsigned Width() const { return width_; }
  unsigned Height() const { return height_; }
  // Copies width*4 bytes of each row from rows pitch bytes apart (null: zeros).
  void Store(const void* pixels, size_t pitch);
  // Graphics thread, inside a graphics context: the gs texture, current.
  gs_texture_t* Sync();
  // The pixels as they are now.
  std::vector<uint8_t> Snapshot();

  // Host thread: the picture held (0: not known) and the textures showing it.
  uint64_t frame = 0;
  int owners = 0;

 private:
  const unsigned width_, height_;
  std::mutex mutex_;
  std::vector<uint8_t> pixels_;
  bool dirty_ = true;
  gs_texture_t* texture_ = nullptr;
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
