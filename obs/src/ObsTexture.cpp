#include "ObsTexture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>

namespace {

std::mutex releaseMutex;
std::vector<gs_texture_t*> releaseList;

// Host thread: the pixel buffers that textures show, where a texture handed
// a picture looks for another that already holds it.
std::vector<TexturePixels*>& Shown() {
  static auto* shown = new std::vector<TexturePixels*>;
  return *shown;
}

std::shared_ptr<TexturePixels> FindShown(uint64_t frame, unsigned width, unsigned height) {
  for (TexturePixels* p : Shown()) {
    if (p->frame == frame && p->Width() == width && p->Height() == height) {
      return p->shared_from_this();
    }
  }
  return nullptr;
}

// Host thread: buffers that a texture left for another's copy of the same
// picture. When a shared picture changes, the first texture to get the new
// one needs a buffer of its own, and the others then leave the old one: so
// with several sources of a list that changes every frame two buffers take
// turns instead of one being made and one freed on every frame.
constexpr size_t kMaxSpares = 2;
std::deque<std::shared_ptr<TexturePixels>>& Spares() {
  static auto* spares = new std::deque<std::shared_ptr<TexturePixels>>;
  return *spares;
}

// A buffer of the size that nothing else holds (no texture, no pending draw).
std::shared_ptr<TexturePixels> UnsharedPixels(unsigned width, unsigned height) {
  auto& spares = Spares();
  for (auto it = spares.begin(); it != spares.end(); ++it) {
    if ((*it)->Width() == width && (*it)->Height() == height && it->use_count() == 1) {
      std::shared_ptr<TexturePixels> p = std::move(*it);
      spares.erase(it);
      return p;
    }
  }
  return std::make_shared<TexturePixels>(width, height);
}

// The sprite effect: the texture sample multiplied by the DrawSprite colour.
// The plugin's pixels carry straight (not premultiplied) alpha, so the draw
// blends colour with (source alpha, 1 - source alpha) and alpha with (1,
// 1 - source alpha). Onto an opaque canvas that is plain source-over; into a
// cleared texture (a scene item that libobs renders to a texture first) it
// leaves premultiplied colour, which is what libobs composites from there.
// Blending happens on the 8-bit values as they are (no sRGB conversion), the
// same arithmetic as a CPU composer.
const char* const kSpriteEffect = R"(
uniform float4x4 ViewProj;
uniform texture2d image;
uniform float4 color;

sampler_state def_sampler {
	Filter   = Linear;
	AddressU = Clamp;
	AddressV = Clamp;
};

struct VertInOut {
	float4 pos : POSITION;
	float2 uv  : TEXCOORD0;
};

VertInOut VSDefault(VertInOut vert_in)
{
	VertInOut vert_out;
	vert_out.pos = mul(float4(vert_in.pos.xyz, 1.0), ViewProj);
	vert_out.uv  = vert_in.uv;
	return vert_out;
}

float4 PSDraw(VertInOut vert_in) : TARGET
{
	return image.Sample(def_sampler, vert_in.uv) * color;
}

technique Draw
{
	pass
	{
		vertex_shader = VSDefault(vert_in);
		pixel_shader  = PSDraw(vert_in);
	}
}
)";

gs_effect_t* spriteEffect = nullptr;
bool spriteEffectFailed = false;

// Inside a graphics context. Compiled once; a failure is reported once.
void CompileSpriteEffect() {
  if (spriteEffect || spriteEffectFailed) return;
  char* errors = nullptr;
  spriteEffect = gs_effect_create(kSpriteEffect, "velnor-music-sprite", &errors);
  if (!spriteEffect) {
    spriteEffectFailed = true;
    blog(LOG_ERROR, "[velnor-music] the sprite effect does not compile: %s",
         errors ? errors : "(no message)");
  }
  bfree(errors);
}

}  // namespace

TexturePixels::TexturePixels(unsigned width, unsigned height)
    : width_(width), height_(height), pixels_(size_t(width) * height * 4, 0) {}

TexturePixels::~TexturePixels() {
  if (!texture_) return;
  if (gs_get_context()) {
    gs_texture_destroy(texture_);
  } else {
    std::lock_guard<std::mutex> lock(releaseMutex);
    releaseList.push_back(texture_);
  }
}

std::vector<uint8_t> TexturePixels::Snapshot() {
  std::lock_guard<std::mutex> lock(mutex_);
  return pixels_;
}

void TexturePixels::Store(const void* pixels, size_t pitch) {
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t row = size_t(width_) * 4;
  if (!pixels) {
    std::memset(pixels_.data(), 0, pixels_.size());
  } else {
    const auto* src = static_cast<const uint8_t*>(pixels);
    for (unsigned y = 0; y < height_; ++y) std::memcpy(&pixels_[y * row], src + y * pitch, row);
  }
  dirty_ = true;
}

gs_texture_t* TexturePixels::Sync() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!texture_) {
    const uint8_t* data = pixels_.data();
    texture_ = gs_texture_create(width_, height_, LIBOBS_GS_BGRA, 1, &data, GS_DYNAMIC);
    dirty_ = false;
  } else if (dirty_) {
    gs_texture_set_image(texture_, pixels_.data(), width_ * 4, false);
    dirty_ = false;
  }
  return texture_;
}

ObsTexture::ObsTexture(std::shared_ptr<TexturePixels> pixels) { Show(std::move(pixels)); }

ObsTexture::~ObsTexture() { Show(nullptr); }

void ObsTexture::Show(std::shared_ptr<TexturePixels> pixels, bool keepSpare) {
  if (pixels == pixels_) return;
  if (pixels && pixels->owners++ == 0) Shown().push_back(pixels.get());
  if (pixels_ && --pixels_->owners == 0) {
    std::erase(Shown(), pixels_.get());
    if (keepSpare) {
      Spares().push_back(std::move(pixels_));
      if (Spares().size() > kMaxSpares) Spares().pop_front();
    }
  }
  pixels_ = std::move(pixels);
}

void ObsTexture::UploadPixels(const void* pixels, int imageFormat, unsigned pitch) {
  const uint64_t frame = TakeAnnouncedFrame(pixels);
  if (!pixels || imageFormat != GS_IMAGEFORMAT_BGRA || pitch < Width() * 4) {
    blog(LOG_WARNING, "[velnor-music] UploadPixels: image format %d, pitch %u refused", imageFormat,
         pitch);
    return;
  }
  try {
    if (frame != 0 && frame == pixels_->frame) return;  // held already: no copy, no upload
    if (frame != 0) {
      if (auto shown = FindShown(frame, Width(), Height())) {
        Show(std::move(shown), /*keepSpare=*/true);
        return;
      }
    }
    // Other textures show these pixels too: only this one changes.
    if (pixels_->owners > 1) Show(UnsharedPixels(Width(), Height()));
  } catch (const std::bad_alloc&) {
    // No buffer of its own: the texture keeps showing what it showed.
    return;
  }
  pixels_->Store(pixels, pitch);
  pixels_->frame = frame;
}

Texture* MakeObsTexture(unsigned width, unsigned height, int colorFormat, const void* pixels) {
  const uint64_t frame = TakeAnnouncedFrame(pixels);
  if (colorFormat != GS_BGRA || width == 0 || height == 0 || width > kMaxTextureSide ||
      height > kMaxTextureSide) {
    return nullptr;
  }
  try {
    std::shared_ptr<TexturePixels> data = frame != 0 ? FindShown(frame, width, height) : nullptr;
    if (!data) {
      data = std::make_shared<TexturePixels>(width, height);
      if (pixels) data->Store(pixels, size_t(width) * 4);
      data->frame = pixels ? frame : 0;
    }
    return new ObsTexture(std::move(data));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void ReleasePendingTextures() {
  std::vector<gs_texture_t*> list;
  {
    std::lock_guard<std::mutex> lock(releaseMutex);
    list.swap(releaseList);
  }
  if (list.empty()) return;
  if (!gs_get_context()) {
    obs_enter_graphics();
    if (!gs_get_context()) return;  // libobs has no graphics (any more): nothing to free
    for (gs_texture_t* t : list) gs_texture_destroy(t);
    obs_leave_graphics();
    return;
  }
  for (gs_texture_t* t : list) gs_texture_destroy(t);
}

void ReleaseSpareTextures() { Spares().clear(); }

void CreateSpriteEffect() {
  obs_enter_graphics();
  if (gs_get_context()) {
    CompileSpriteEffect();
    obs_leave_graphics();
  }
}

void DestroySpriteEffect() {
  obs_enter_graphics();
  if (gs_get_context()) {
    if (spriteEffect) gs_effect_destroy(spriteEffect);
    obs_leave_graphics();
  }
  spriteEffect = nullptr;  // without graphics libobs has freed it with the rest
  spriteEffectFailed = false;
}

void RenderDrawList(const DrawList& list) {
  ReleasePendingTextures();
  if (list.empty()) return;
  CompileSpriteEffect();  // for a host that loaded the module before its graphics
  gs_effect_t* effect = spriteEffect;
  if (!effect) return;
  gs_eparam_t* image = gs_effect_get_param_by_name(effect, "image");
  gs_eparam_t* color = gs_effect_get_param_by_name(effect, "color");

  gs_blend_state_push();
  gs_blend_function_separate(GS_BLEND_SRCALPHA, GS_BLEND_INVSRCALPHA, GS_BLEND_ONE,
                             GS_BLEND_INVSRCALPHA);
  const bool previousSrgb = gs_framebuffer_srgb_enabled();
  gs_enable_framebuffer_srgb(false);
  for (const SpriteDraw& sprite : list) {
    const float w = sprite.x2 - sprite.x1;
    const float h = sprite.y2 - sprite.y1;
    if (!std::isfinite(sprite.x1) || !std::isfinite(sprite.y1) || !std::isfinite(w) ||
        !std::isfinite(h) || w == 0.0f || h == 0.0f) {
      continue;
    }
    gs_texture_t* texture = sprite.pixels->Sync();
    if (!texture) continue;
    vec4 c;
    vec4_set(&c, float((sprite.colour >> 16) & 0xFF) / 255.0f,
             float((sprite.colour >> 8) & 0xFF) / 255.0f, float(sprite.colour & 0xFF) / 255.0f,
             float((sprite.colour >> 24) & 0xFF) / 255.0f);
    gs_effect_set_texture(image, texture);
    gs_effect_set_vec4(color, &c);
    gs_matrix_push();
    gs_matrix_translate3f(sprite.x1, sprite.y1, 0.0f);
    gs_matrix_scale3f(w / float(sprite.pixels->Width()), h / float(sprite.pixels->Height()), 1.0f);
    while (gs_effect_loop(effect, "Draw")) {
      gs_draw_sprite(texture, 0, sprite.pixels->Width(), sprite.pixels->Height());
    }
    gs_matrix_pop();
  }
  gs_enable_framebuffer_srgb(previousSrgb);
  gs_blend_state_pop();
}
