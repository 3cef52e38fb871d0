// The part of a texture that drawing may have changed.
#pragma once

#include <vector>

// For each row of a texture, the columns [from, to) that drawing may have
// changed; outside them a pixel holds what the clear or the background gave it.
struct DrawnRows {
  std::vector<int> from, to;
};
