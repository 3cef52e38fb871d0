#include "StraightAlpha.h"

#include <cstddef>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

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

}  // namespace

bool ToStraightAlpha(uint32_t* pixels, int width, int height, const DrawnRows* drawn,
                     uint32_t clearValue, uint32_t background, uint32_t pmBackground,
                     const uint32_t* oneColour) {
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
