#include "ObsTexture.h"

#include <graphics/matrix4.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Graphics objects whose owners went away outside a graphics context.
std::mutex releaseMutex;
std::vector<gs_texture_t*> releaseList;
std::vector<gs_vertbuffer_t*> releaseBuffers;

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
uniform float4 ink;

sampler_state def_sampler {
	Filter   = Linear;
	AddressU = Clamp;
	AddressV = Clamp;
};

sampler_state point_sampler {
	Filter   = Point;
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

float4 PSDrawPoint(VertInOut vert_in) : TARGET
{
	return image.Sample(point_sampler, vert_in.uv) * color;
}

// A texture of alpha alone, for a picture of one colour (ink).
float4 PSDrawAlpha(VertInOut vert_in) : TARGET
{
	return float4(ink.rgb, image.Sample(def_sampler, vert_in.uv).a) * color;
}

float4 PSDrawAlphaPoint(VertInOut vert_in) : TARGET
{
	return float4(ink.rgb, image.Sample(point_sampler, vert_in.uv).a) * color;
}

technique Draw
{
	pass
	{
		vertex_shader = VSDefault(vert_in);
		pixel_shader  = PSDraw(vert_in);
	}
}

// One texel per pixel, at texel centres: what the bilinear filter gives
// there, for a fraction of the work.
technique DrawPoint
{
	pass
	{
		vertex_shader = VSDefault(vert_in);
		pixel_shader  = PSDrawPoint(vert_in);
	}
}

technique DrawAlpha
{
	pass
	{
		vertex_shader = VSDefault(vert_in);
		pixel_shader  = PSDrawAlpha(vert_in);
	}
}

technique DrawAlphaPoint
{
	pass
	{
		vertex_shader = VSDefault(vert_in);
		pixel_shader  = PSDrawAlphaPoint(vert_in);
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

namespace {

unsigned stripRows = kStripRows;

}  // namespace

void SetTextureStripRows(unsigned rows) { stripRows = rows; }

TexturePixels::TexturePixels(unsigned width, unsigned height)
    : width_(width),
      height_(height),
      stripRows_(stripRows == 0 || stripRows > height ? height : stripRows),
      pixels_(size_t(AlphaStride()) * height, 0) {
  const unsigned rows = stripRows_;
  strips_.resize((height + rows - 1) / rows);
  for (size_t k = 0; k < strips_.size(); ++k) {
    Strip& strip = strips_[k];
    strip.y0 = unsigned(k) * rows;
    strip.y1 = std::min(height, strip.y0 + rows);
    // The bilinear filter reads one row past a strip's edge: the texture holds
    // it, so that a strip samples exactly what the whole picture would.
    strip.t0 = strip.y0 > 0 ? strip.y0 - 1 : 0;
    strip.t1 = std::min(height, strip.y1 + 1);
  }
}

namespace {

// Column runs of ink closer than this are drawn as one quad: fewer quads for
// a few more pixels.
constexpr unsigned kRunGap = 6;

// The columns [x0, x1) of row y that may hold ink: all of them unless the
// ink's rows are known.
struct RowSpan {
  unsigned x0, x1;
};
RowSpan SpanOf(const InkSpans* ink, unsigned y, unsigned width) {
  if (!ink) return {0, width};
  const auto clamp = [&](int v) {
    return v <= 0 ? 0u : unsigned(v) >= width ? width : unsigned(v);
  };
  const unsigned x0 = clamp(ink->from[y]), x1 = clamp(ink->to[y]);
  return x0 < x1 ? RowSpan{x0, x1} : RowSpan{0, 0};
}

// Passes over the alpha bytes of `count` texels from `texels`, which lie
// `step` bytes apart (1, or 4 in BGRA, pointing at the first alpha byte):
// sixteen at a time where the processor allows. These are what a picture's
// bands cost, over its ink.
#if defined(__SSE2__)
__m128i LoadAlpha16(const uint8_t* texels, size_t i, size_t step) {
  if (step == 1) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(texels + i));
  __m128i a[4];
  for (int k = 0; k < 4; ++k) {
    // (the texel starts 3 bytes before its alpha)
    a[k] = _mm_srli_epi32(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(texels - 3 + (i + 4 * k) * 4)), 24);
  }
  return _mm_packus_epi16(_mm_packs_epi32(a[0], a[1]), _mm_packs_epi32(a[2], a[3]));
}
#endif

// Whether any of the alpha bytes is other than 0.
bool AnyAlpha(const uint8_t* texels, size_t count, size_t step) {
  size_t i = 0;
  uint8_t any = 0;
#if defined(__SSE2__)
  __m128i wide = _mm_setzero_si128();
  for (; i + 16 <= count; i += 16) wide = _mm_or_si128(wide, LoadAlpha16(texels, i, step));
  any = _mm_movemask_epi8(_mm_cmpeq_epi8(wide, _mm_setzero_si128())) != 0xFFFF;
#endif
  for (; i < count; ++i) any |= texels[i * step];
  return any != 0;
}

// ORs the alpha bytes into `into`, one byte a texel.
void OrAlpha(uint8_t* into, const uint8_t* texels, size_t count, size_t step) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= count; i += 16) {
    auto* at = reinterpret_cast<__m128i*>(into + i);
    _mm_storeu_si128(at, _mm_or_si128(_mm_loadu_si128(at), LoadAlpha16(texels, i, step)));
  }
#endif
  for (; i < count; ++i) into[i] |= texels[i * step];
}

// The bands of a picture whose alpha bytes lie `step` apart (rows `stride`
// bytes apart), looking only where its ink may be. Rows within a texel of
// ink form segments (the text's lines); in each, the columns within a texel
// of ink in any of its rows form runs. Outside every band no ink lies
// within a texel, in either direction.
std::vector<TexelRect> Bands(const uint8_t* alpha, unsigned width, unsigned height, size_t step,
                             size_t stride, const InkSpans* ink) {
  std::vector<uint8_t> inkRow(height, 0);
  for (unsigned y = 0; y < height; ++y) {
    const uint8_t* row = alpha + y * stride;
    const RowSpan span = SpanOf(ink, y, width);
    inkRow[y] = span.x0 < span.x1 && AnyAlpha(row + span.x0 * step, span.x1 - span.x0, step);
  }
  std::vector<TexelRect> bands;
  std::vector<uint8_t> column(width);
  unsigned y = 0;
  while (y < height) {
    const bool near = inkRow[y] || (y > 0 && inkRow[y - 1]) || (y + 1 < height && inkRow[y + 1]);
    if (!near) {
      ++y;
      continue;
    }
    const unsigned y0 = y;
    while (y < height &&
           (inkRow[y] || (y > 0 && inkRow[y - 1]) || (y + 1 < height && inkRow[y + 1]))) {
      ++y;
    }
    std::fill(column.begin(), column.end(), uint8_t{0});
    unsigned c0 = width, c1 = 0;  // the columns any of the segment's rows may ink
    for (unsigned r = y0; r < y; ++r) {
      if (!inkRow[r]) continue;
      const uint8_t* row = alpha + r * stride;
      const RowSpan span = SpanOf(ink, r, width);
      c0 = std::min(c0, span.x0);
      c1 = std::max(c1, span.x1);
      if (span.x0 < span.x1) {
        OrAlpha(column.data() + span.x0, row + span.x0 * step, span.x1 - span.x0, step);
      }
    }
    unsigned x = c0;
    while (x < c1) {
      if (!column[x]) {
        ++x;
        continue;
      }
      const unsigned x0 = x > 0 ? x - 1 : 0;
      unsigned x1 = x;
      // The run, and the runs after it that lie less than kRunGap away.
      for (unsigned gap = 0; x < c1 && gap <= kRunGap; ++x) {
        if (column[x]) {
          x1 = x + 1;
          gap = 0;
        } else {
          ++gap;
        }
      }
      bands.push_back({x0, y0, std::min(width, x1 + 1), y});
      x = x1 + 1;
    }
  }
  return bands;
}

// The alpha bytes of `count` texels into `alpha`; false when a texel with
// ink has another colour than `colour` (0xRRGGBB). Sixteen texels at a time
// where the processor allows.
bool ExtractAlpha(const uint8_t* texels, uint8_t* alpha, size_t count, uint32_t colour) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i rgb = _mm_set1_epi32(0x00FFFFFF);
  const __m128i want = _mm_set1_epi32(static_cast<int>(colour));
  const __m128i zero = _mm_setzero_si128();
  __m128i other = zero;
  for (; i + 16 <= count; i += 16) {
    __m128i v[4], a[4];
    for (int k = 0; k < 4; ++k) {
      v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(texels + (i + 4 * k) * 4));
      a[k] = _mm_srli_epi32(v[k], 24);
      // Colour bits that differ, where the texel has ink.
      const __m128i differ = _mm_and_si128(_mm_xor_si128(v[k], want), rgb);
      other = _mm_or_si128(other, _mm_andnot_si128(_mm_cmpeq_epi32(a[k], zero), differ));
    }
    const __m128i bytes =
        _mm_packus_epi16(_mm_packs_epi32(a[0], a[1]), _mm_packs_epi32(a[2], a[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(alpha + i), bytes);
  }
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(other, zero)) != 0xFFFF) return false;
#endif
  uint32_t rest = 0;
  for (; i < count; ++i) {
    uint32_t texel;
    std::memcpy(&texel, texels + i * 4, 4);
    alpha[i] = uint8_t(texel >> 24);
    rest |= (texel >> 24) != 0 ? (texel ^ colour) & 0xFFFFFFu : 0u;
  }
  return rest == 0;
}

}  // namespace

std::vector<TexelRect> InkBands(const uint8_t* bgra, unsigned width, unsigned height,
                                const InkSpans* ink) {
  return Bands(bgra + 3, width, height, 4, size_t(width) * 4, ink);
}

TexturePixels::~TexturePixels() {
  const bool context = gs_get_context() != nullptr;
  std::unique_lock<std::mutex> lock(releaseMutex, std::defer_lock);
  if (!context) lock.lock();
  for (Strip& strip : strips_) {
    if (strip.texture) {
      if (context) {
        gs_texture_destroy(strip.texture);
      } else {
        releaseList.push_back(strip.texture);
      }
    }
    if (strip.bandBuffer) {
      if (context) {
        gs_vertexbuffer_destroy(strip.bandBuffer);
      } else {
        releaseBuffers.push_back(strip.bandBuffer);
      }
    }
  }
}

std::vector<uint8_t> TexturePixels::Snapshot() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!alphaOnly_) return pixels_;
  std::vector<uint8_t> bgra(size_t(width_) * height_ * 4, 0);
  for (unsigned y = 0; y < height_; ++y) {
    for (unsigned x = 0; x < width_; ++x) {
      const uint8_t a = pixels_[size_t(y) * AlphaStride() + x];
      if (a == 0) continue;
      const uint32_t texel = uint32_t(a) << 24 | inkColour_;
      std::memcpy(&bgra[(size_t(y) * width_ + x) * 4], &texel, 4);
    }
  }
  return bgra;
}

void TexturePixels::MarkRowChanged(unsigned y) {
  // The row is in its own strip's texture, and in a neighbour's as the row
  // past that one's edge.
  const size_t k = y / stripRows_;
  strips_[k].dirty = true;
  if (k > 0 && y == strips_[k].y0) strips_[k - 1].dirty = true;
  if (k + 1 < strips_.size() && y + 1 == strips_[k].y1) strips_[k + 1].dirty = true;
}

void TexturePixels::KeepSpans(const InkSpans* ink) {
  keptValid_ = ink != nullptr;
  if (!ink) return;
  keptFrom_.resize(height_);
  keptTo_.resize(height_);
  for (unsigned y = 0; y < height_; ++y) {
    const RowSpan span = SpanOf(ink, y, width_);
    keptFrom_[y] = span.x0;
    keptTo_[y] = span.x1;
  }
}

bool TexturePixels::StoreAlpha(const uint8_t* src, size_t pitch, const InkSpans* ink) {
  // The colour of the first texel with ink; every other one must match it.
  uint32_t colour = 0;
  bool found = false;
  for (unsigned y = 0; y < height_ && !found; ++y) {
    const uint8_t* row = src + y * pitch;
    const RowSpan span = SpanOf(ink, y, width_);
    for (unsigned x = span.x0; x < span.x1; ++x) {
      if (row[x * 4 + 3] == 0) continue;
      colour =
          uint32_t(row[x * 4]) | uint32_t(row[x * 4 + 1]) << 8 | uint32_t(row[x * 4 + 2]) << 16;
      found = true;
      break;
    }
  }
  // A buffer of BGRA is left as it is until the picture proves one-coloured.
  scratch_.resize(width_);
  if (!alphaOnly_) {
    for (unsigned y = 0; y < height_; ++y) {
      const RowSpan span = SpanOf(ink, y, width_);
      if (span.x0 < span.x1 && !ExtractAlpha(src + y * pitch + span.x0 * 4, scratch_.data(),
                                             span.x1 - span.x0, colour)) {
        return false;
      }
    }
  }
  // With the last picture's ink known, only the rows that differ from it are
  // written, and only their strips uploaded again.
  const size_t bytes = size_t(AlphaStride()) * height_;
  const bool known = alphaOnly_ && keptValid_ && ink && pixels_.size() == bytes;
  if (!known) Clear(bytes);
  for (unsigned y = 0; y < height_; ++y) {
    const RowSpan span = SpanOf(ink, y, width_);
    if (span.x0 < span.x1 &&
        !ExtractAlpha(src + y * pitch + span.x0 * 4, scratch_.data(), span.x1 - span.x0, colour)) {
      // More colours: the caller stores the texels as they are, over a
      // buffer it clears.
      alphaOnly_ = false;
      keptValid_ = false;
      return false;
    }
    if (known) {
      if (ReplaceRow(y, span.x0, span.x1, scratch_.data(), 1)) MarkRowChanged(y);
    } else if (span.x0 < span.x1) {
      std::memcpy(&pixels_[size_t(y) * AlphaStride() + span.x0], scratch_.data(),
                  span.x1 - span.x0);
    }
  }
  alphaOnly_ = true;
  inkColour_ = colour;
  KeepSpans(ink);
  bands_ = Bands(pixels_.data(), width_, height_, 1, AlphaStride(), ink);
  return true;
}

void TexturePixels::Clear(size_t bytes) {
  keptValid_ = false;
  pixels_.assign(bytes, 0);
  for (Strip& strip : strips_) strip.dirty = true;
}

bool TexturePixels::ReplaceRow(unsigned y, unsigned x0, unsigned x1, const uint8_t* fresh,
                               size_t texelBytes) {
  const RowSpan span{x0, x1};
  uint8_t* row = &pixels_[y * (alphaOnly_ ? AlphaStride() : size_t(width_) * 4)];
  bool changed = false;
  if (span.x0 < span.x1) {
    uint8_t* at = row + span.x0 * texelBytes;
    const size_t n = (span.x1 - span.x0) * texelBytes;
    if (std::memcmp(at, fresh, n) != 0) {
      std::memcpy(at, fresh, n);
      changed = true;
    }
  }
  if (keptFrom_[y] < keptTo_[y]) {
    // What the last picture may have inked outside this row's span goes.
    const unsigned parts[2][2] = {{keptFrom_[y], std::min(keptTo_[y], span.x0)},
                                  {std::max(keptFrom_[y], span.x1), keptTo_[y]}};
    for (const auto& part : parts) {
      for (size_t i = part[0] * texelBytes; i < part[1] * texelBytes; ++i) {
        changed |= row[i] != 0;
        row[i] = 0;
      }
    }
  }
  return changed;
}

void TexturePixels::Store(const void* pixels, size_t pitch, const InkSpans* ink) {
  std::lock_guard<std::mutex> lock(mutex_);
  bandsChanged_ = true;
  if (!pixels) {
    alphaOnly_ = true;
    inkColour_ = 0;
    Clear(size_t(AlphaStride()) * height_);
    bands_.clear();
    return;
  }
  const auto* src = static_cast<const uint8_t*>(pixels);
  if (StoreAlpha(src, pitch, ink)) return;
  // More than one colour: the texels as they are, where they may have ink;
  // over the last such picture only the rows that differ from it.
  const size_t row = size_t(width_) * 4;
  const bool known = keptValid_ && ink && pixels_.size() == row * height_;
  if (!known) Clear(row * height_);
  for (unsigned y = 0; y < height_; ++y) {
    const RowSpan span = SpanOf(ink, y, width_);
    const uint8_t* fresh = src + y * pitch + span.x0 * 4;
    if (known) {
      if (ReplaceRow(y, span.x0, span.x1, fresh, 4)) MarkRowChanged(y);
    } else if (span.x0 < span.x1) {
      std::memcpy(&pixels_[y * row + span.x0 * 4], fresh, (span.x1 - span.x0) * 4);
    }
  }
  KeepSpans(ink);
  bands_ = InkBands(pixels_.data(), width_, height_, ink);
}

namespace {

// Two triangles per band, positions in the picture's texels, texture
// coordinates in those of a strip's texture (its rows from `top`, `rows` of them).
gs_vertbuffer_t* MakeBandBuffer(const std::vector<TexelRect>& bands, unsigned width, unsigned top,
                                unsigned rows) {
  gs_vb_data* data = gs_vbdata_create();
  data->num = bands.size() * 6;
  data->points = static_cast<vec3*>(bzalloc(sizeof(vec3) * data->num));
  data->num_tex = 1;
  data->tvarray = static_cast<gs_tvertarray*>(bzalloc(sizeof(gs_tvertarray)));
  data->tvarray[0].width = 2;
  data->tvarray[0].array = bzalloc(sizeof(vec2) * data->num);
  auto* uv = static_cast<vec2*>(data->tvarray[0].array);
  size_t n = 0;
  for (const TexelRect& b : bands) {
    const unsigned corners[6][2] = {{b.x0, b.y0}, {b.x1, b.y0}, {b.x0, b.y1},
                                    {b.x1, b.y0}, {b.x1, b.y1}, {b.x0, b.y1}};
    for (const auto& c : corners) {
      vec3_set(&data->points[n], float(c[0]), float(c[1]), 0.0f);
      vec2_set(&uv[n], float(c[0]) / float(width), float(c[1] - top) / float(rows));
      ++n;
    }
  }
  return gs_vertexbuffer_create(data, 0);  // owns the data from now on
}

}  // namespace

void TexturePixels::SplitBands() {
  for (Strip& strip : strips_) strip.next.clear();
  for (const TexelRect& b : bands_) {
    for (size_t k = b.y0 / stripRows_; k < strips_.size() && strips_[k].y0 < b.y1; ++k) {
      Strip& strip = strips_[k];
      strip.next.push_back({b.x0, std::max(b.y0, strip.y0), b.x1, std::min(b.y1, strip.y1)});
    }
  }
  for (Strip& strip : strips_) {
    // (The texture coordinates are in the texture's width, which its layout sets.)
    if (strip.next == strip.bands && strip.bandWidth == TextureWidth() &&
        (strip.bandBuffer || strip.bands.empty())) {
      continue;
    }
    strip.bands.swap(strip.next);
    strip.bandWidth = TextureWidth();
    if (strip.bandBuffer) gs_vertexbuffer_destroy(strip.bandBuffer);
    strip.bandBuffer = strip.bands.empty() ? nullptr
                                           : MakeBandBuffer(strip.bands, TextureWidth(), strip.t0,
                                                            strip.t1 - strip.t0);
  }
  bandsChanged_ = false;
}

void TexturePixels::Sync(DrawGeometry* geometry) {
  std::lock_guard<std::mutex> lock(mutex_);
  geometry->strips.clear();
  geometry->alphaOnly = alphaOnly_;
  geometry->inkColour = inkColour_;
  const gs_color_format format = alphaOnly_ ? GS_A8 : LIBOBS_GS_BGRA;
  const unsigned textureWidth = TextureWidth();
  const size_t rowBytes = alphaOnly_ ? AlphaStride() : size_t(width_) * 4;
  if (bandsChanged_) SplitBands();  // (after every Store, which may change the layout too)
  for (Strip& strip : strips_) {
    if (strip.texture && (gs_texture_get_color_format(strip.texture) != format ||
                          gs_texture_get_width(strip.texture) != textureWidth)) {
      gs_texture_destroy(strip.texture);
      strip.texture = nullptr;
    }
    if (strip.bands.empty()) continue;  // no ink: not uploaded, not drawn
    const uint8_t* rows = pixels_.data() + strip.t0 * rowBytes;
    if (!strip.texture) {
      strip.texture =
          gs_texture_create(textureWidth, strip.t1 - strip.t0, format, 1, &rows, GS_DYNAMIC);
      strip.dirty = strip.texture == nullptr;
      ++stripUploads_;
    } else if (strip.dirty) {
      gs_texture_set_image(strip.texture, rows, uint32_t(rowBytes), false);
      strip.dirty = false;
      ++stripUploads_;
    }
    if (!strip.texture) continue;
    geometry->strips.push_back({strip.texture, strip.bandBuffer,
                                strip.bandBuffer ? uint32_t(strip.bands.size() * 6) : 0, strip.y0,
                                strip.y1, strip.t0});
  }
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
  InkSpans ink;
  const uint64_t frame = TakeAnnouncedFrame(pixels, &ink);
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
  pixels_->Store(pixels, pitch, ink.from ? &ink : nullptr);
  pixels_->frame = frame;
}

Texture* MakeObsTexture(unsigned width, unsigned height, int colorFormat, const void* pixels) {
  InkSpans ink;
  const uint64_t frame = TakeAnnouncedFrame(pixels, &ink);
  if (colorFormat != GS_BGRA || width == 0 || height == 0 || width > kMaxTextureSide ||
      height > kMaxTextureSide) {
    return nullptr;
  }
  try {
    std::shared_ptr<TexturePixels> data = frame != 0 ? FindShown(frame, width, height) : nullptr;
    if (!data) {
      data = std::make_shared<TexturePixels>(width, height);
      if (pixels) data->Store(pixels, size_t(width) * 4, ink.from ? &ink : nullptr);
      data->frame = pixels ? frame : 0;
    }
    return new ObsTexture(std::move(data));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void ReleasePendingTextures() {
  std::vector<gs_texture_t*> list;
  std::vector<gs_vertbuffer_t*> buffers;
  {
    std::lock_guard<std::mutex> lock(releaseMutex);
    list.swap(releaseList);
    buffers.swap(releaseBuffers);
  }
  if (list.empty() && buffers.empty()) return;
  const bool entered = !gs_get_context();
  if (entered) {
    obs_enter_graphics();
    if (!gs_get_context()) return;  // libobs has no graphics (any more): nothing to free
  }
  for (gs_texture_t* t : list) gs_texture_destroy(t);
  for (gs_vertbuffer_t* b : buffers) gs_vertexbuffer_destroy(b);
  if (entered) obs_leave_graphics();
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

namespace {

// The sprite lands one texel per pixel, texel centres on pixel centres: drawn
// at its texture's size at a whole-pixel position, with no other transform,
// into a render target that the viewport covers exactly.
bool OneTexelPerPixel(const SpriteDraw& sprite) {
  if (sprite.x2 - sprite.x1 != float(sprite.pixels->Width()) ||
      sprite.y2 - sprite.y1 != float(sprite.pixels->Height()) ||
      sprite.x1 != std::floor(sprite.x1) || sprite.y1 != std::floor(sprite.y1)) {
    return false;
  }
  matrix4 m;
  gs_matrix_get(&m);
  const bool translation = m.x.x == 1.0f && m.x.y == 0.0f && m.x.z == 0.0f && m.x.w == 0.0f &&
                           m.y.x == 0.0f && m.y.y == 1.0f && m.y.z == 0.0f && m.y.w == 0.0f &&
                           m.z.x == 0.0f && m.z.y == 0.0f && m.z.z == 1.0f && m.z.w == 0.0f &&
                           m.t.x == std::floor(m.t.x) && m.t.y == std::floor(m.t.y) &&
                           m.t.w == 1.0f;
  gs_texture_t* target = gs_get_render_target();
  if (!translation || !target) return false;
  gs_rect viewport;
  gs_get_viewport(&viewport);
  return viewport.x == 0 && viewport.y == 0 && viewport.cx == int(gs_texture_get_width(target)) &&
         viewport.cy == int(gs_texture_get_height(target));
}

}  // namespace

void RenderDrawList(const DrawList& list) {
  ReleasePendingTextures();
  if (list.empty()) return;
  CompileSpriteEffect();  // for a host that loaded the module before its graphics
  gs_effect_t* effect = spriteEffect;
  if (!effect) return;
  gs_eparam_t* image = gs_effect_get_param_by_name(effect, "image");
  gs_eparam_t* color = gs_effect_get_param_by_name(effect, "color");
  gs_eparam_t* ink = gs_effect_get_param_by_name(effect, "ink");

  gs_blend_state_push();
  gs_blend_function_separate(GS_BLEND_SRCALPHA, GS_BLEND_INVSRCALPHA, GS_BLEND_ONE,
                             GS_BLEND_INVSRCALPHA);
  const bool previousSrgb = gs_framebuffer_srgb_enabled();
  gs_enable_framebuffer_srgb(false);
  // Graphics thread only; kept so that a frame allocates nothing.
  thread_local DrawGeometry geometry;
  for (const SpriteDraw& sprite : list) {
    const float w = sprite.x2 - sprite.x1;
    const float h = sprite.y2 - sprite.y1;
    if (!std::isfinite(sprite.x1) || !std::isfinite(sprite.y1) || !std::isfinite(w) ||
        !std::isfinite(h) || w == 0.0f || h == 0.0f) {
      continue;
    }
    sprite.pixels->Sync(&geometry);
    if (geometry.strips.empty()) continue;  // nothing (or nothing visible) to draw
    vec4 c;
    vec4_set(&c, float((sprite.colour >> 16) & 0xFF) / 255.0f,
             float((sprite.colour >> 8) & 0xFF) / 255.0f, float(sprite.colour & 0xFF) / 255.0f,
             float((sprite.colour >> 24) & 0xFF) / 255.0f);
    gs_effect_set_vec4(color, &c);
    if (geometry.alphaOnly) {
      vec4 inkColour;
      vec4_set(&inkColour, float((geometry.inkColour >> 16) & 0xFF) / 255.0f,
               float((geometry.inkColour >> 8) & 0xFF) / 255.0f,
               float(geometry.inkColour & 0xFF) / 255.0f, 1.0f);
      gs_effect_set_vec4(ink, &inkColour);
    }
    gs_matrix_push();
    gs_matrix_translate3f(sprite.x1, sprite.y1, 0.0f);
    const bool point = OneTexelPerPixel(sprite);
    const char* technique = geometry.alphaOnly ? (point ? "DrawAlphaPoint" : "DrawAlpha")
                                               : (point ? "DrawPoint" : "Draw");
    gs_matrix_scale3f(w / float(sprite.pixels->Width()), h / float(sprite.pixels->Height()), 1.0f);
    // One pass for every strip: each draw takes the texture set before it.
    while (gs_effect_loop(effect, technique)) {
      for (const StripDraw& strip : geometry.strips) {
        gs_effect_set_texture(image, strip.texture);
        if (strip.bands) {
          gs_load_vertexbuffer(strip.bands);
          gs_load_indexbuffer(nullptr);
          gs_draw(GS_TRIS, 0, strip.vertices);
          gs_load_vertexbuffer(nullptr);
        } else {
          gs_matrix_push();
          gs_matrix_translate3f(0.0f, float(strip.y0), 0.0f);
          gs_draw_sprite_subregion(strip.texture, 0, 0, strip.y0 - strip.textureTop,
                                   sprite.pixels->Width(), strip.y1 - strip.y0);
          gs_matrix_pop();
        }
      }
    }
    gs_matrix_pop();
  }
  gs_enable_framebuffer_srgb(previousSrgb);
  gs_blend_state_pop();
}
