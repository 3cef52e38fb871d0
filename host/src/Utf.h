// UTF-8 <-> UTF-16 conversion used by String and the log formatter. Invalid
// input never fails: bad UTF-8 sequences and lone surrogates become U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace hostapi {

// Appends the UTF-16 form of utf8 to out. Throws only std::bad_alloc.
void AppendUtf8AsUtf16(std::string_view utf8, std::u16string& out);
// Appends the UTF-8 form of text to out. Throws only std::bad_alloc.
void AppendUtf16AsUtf8(std::u16string_view text, std::string& out);
// Appends one code point (surrogates and values above U+10FFFF become U+FFFD).
void AppendCodePoint(char32_t cp, std::u16string& out);

}  // namespace hostapi
