// A host's copy of the pictures it is handed (HostBackend.h), written only
// where the old or the new picture may have ink when both are known.
#include <algorithm>
#include <cstring>

#include "HostBackend.h"

namespace {

struct Span {
  unsigned x0, x1;
};

Span SpanAt(const InkSpans& ink, unsigned y, unsigned width) {
  const auto clamp = [&](int v) {
    return v <= 0 ? 0u : unsigned(v) >= width ? width : unsigned(v);
  };
  const unsigned x0 = clamp(ink.from[y]), x1 = clamp(ink.to[y]);
  return x0 < x1 ? Span{x0, x1} : Span{0, 0};
}

}  // namespace

void CopyInk(uint8_t* copy, const uint8_t* pixels, unsigned width, unsigned height, size_t pitch,
             const InkSpans& was, const InkSpans& now) {
  const size_t row = size_t(width) * 4;
  for (unsigned y = 0; y < height; ++y) {
    const Span old = SpanAt(was, y, width), ink = SpanAt(now, y, width);
    uint8_t* out = copy + y * row;
    // What the last picture inked outside the new span goes back to zero.
    if (ink.x0 == ink.x1) {
      if (old.x0 < old.x1) std::memset(out + old.x0 * 4, 0, (old.x1 - old.x0) * 4);
      continue;
    }
    if (old.x0 < std::min(old.x1, ink.x0)) {
      std::memset(out + old.x0 * 4, 0, (std::min(old.x1, ink.x0) - old.x0) * 4);
    }
    if (std::max(old.x0, ink.x1) < old.x1) {
      const unsigned z0 = std::max(old.x0, ink.x1);
      std::memset(out + z0 * 4, 0, (old.x1 - z0) * 4);
    }
    std::memcpy(out + ink.x0 * 4, pixels + y * pitch + ink.x0 * 4, (ink.x1 - ink.x0) * 4);
  }
}

void PictureCopy::Copy(uint8_t* copy, const uint8_t* pixels, unsigned width, unsigned height,
                       size_t pitch, const InkSpans* ink) {
  const size_t row = size_t(width) * 4;
  if (!ink) {
    for (unsigned y = 0; y < height; ++y) std::memcpy(copy + y * row, pixels + y * pitch, row);
    known_ = false;
    return;
  }
  if (known_ && from_.size() == height) {
    CopyInk(copy, pixels, width, height, pitch, InkSpans{from_.data(), to_.data()}, *ink);
  } else {
    from_.assign(height, 0);
    to_.assign(height, int(width));  // all of it: zero where the new picture has no ink
    CopyInk(copy, pixels, width, height, pitch, InkSpans{from_.data(), to_.data()}, *ink);
  }
  from_.assign(ink->from, ink->from + height);
  to_.assign(ink->to, ink->to + height);
  known_ = true;
}
