// The printf-style formatter for UTF-16 formats, the one behind the host
// API's Log, AppWarning and FormatString and the platform's wprintf.
#pragma once

#include <cstdarg>
#include <string>

namespace platform {

// Formats like swprintf: %d %i %u %x %X %o, %f %F %e %E %g %G, %p, %c (a code
// point), %s (a const char16_t* text), %S (a narrow UTF-8 text, decoded as
// Utf.h says) and %%; the flags - + space # 0, a width and a precision
// (digits or *, each at most 4096) and the lengths h hh l ll z I64. Numbers
// read the same in every locale. A null text is "(null)"; a code point that
// UTF-16 cannot hold is U+FFFD. A conversion it does not know, or one cut
// short by the end of the format, is copied as it stands and consumes no
// value. The values are never read as formats. A null format gives "". Any
// thread; throws only std::bad_alloc.
std::u16string FormatWide(const char16_t* format, va_list args);

}  // namespace platform
