// The printf-style formatter behind Log, AppWarning and FormatString.
#pragma once

#include <cstdarg>

#include "OBSApi.h"

namespace hostapi {

// Formats as platform::FormatWide does (platform/WideFormat.h). Never throws:
// without memory for the result, the format itself is the result.
String VFormat(const char16_t* format, va_list args) noexcept;

}  // namespace hostapi
