#include "Format.h"

#include "platform/WideFormat.h"

namespace hostapi {

String VFormat(const char16_t* format, va_list args) noexcept {
  if (!format) return String();
  try {
    const std::u16string out = platform::FormatWide(format, args);
    return String(out.data(), out.size());
  } catch (...) {
    // Out of memory: the format itself is better than nothing.
    return String(format);
  }
}

}  // namespace hostapi
