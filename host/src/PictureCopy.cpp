// A host's copy of the pictures it is handed (HostBackend.h), written only
// where the old or the new picture may have ink when both are known.
#include <algorithm>
#include <cstring>

#include "HostBackend.h"

void PictureCopy::Copy(uint8_t* copy, const uint8_t* pixels, unsigned width, unsigned height,
                       size_t pitch, const InkSpans* ink) {
  const size_t row = size_t(width) * 4;
  if (!ink) {
    for (unsigned y = 0; y < height; ++y) std::memcpy(copy + y * row, pixels + y * pitch, row);
    known_ = false;
    return;
  }
  const bool zeroElsewhere = known_ && from_.size() == height;
  from_.resize(height);
  to_.resize(height);
  const auto clamp = [&](int v) {
    return v <= 0 ? 0u : unsigned(v) >= width ? width : unsigned(v);
  };
  for (unsigned y = 0; y < height; ++y) {
    unsigned x0 = clamp(ink->from[y]), x1 = clamp(ink->to[y]);
    if (x0 >= x1) x0 = x1 = 0;
    uint8_t* out = copy + y * row;
    if (!zeroElsewhere) {
      std::memset(out, 0, row);
    } else if (from_[y] < to_[y]) {
      // What the last picture inked outside the new span goes back to zero.
      if (from_[y] < x0 || x0 == x1) {
        std::memset(out + from_[y] * 4, 0,
                    (std::min(to_[y], x0 == x1 ? to_[y] : x0) - from_[y]) * 4);
      }
      if (to_[y] > x1 && x0 < x1) {
        const unsigned z0 = std::max(from_[y], x1);
        std::memset(out + z0 * 4, 0, (to_[y] - z0) * 4);
      }
    }
    if (x0 < x1) std::memcpy(out + x0 * 4, pixels + y * pitch + x0 * 4, (x1 - x0) * 4);
    from_[y] = x0;
    to_[y] = x1;
  }
  known_ = true;
}
