// The printf-style formatter behind Log, AppWarning and FormatString.
#pragma once

#include <cstdarg>

#include "OBSApi.h"

namespace hostapi {

// Formats like swprintf with the conversions OBSApi.h lists. Never throws; a
// conversion it does not know is copied as it stands and consumes no value.
String VFormat(const char16_t* format, va_list args) noexcept;

}  // namespace hostapi
