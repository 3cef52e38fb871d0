// UTF-8 <-> UTF-16, the one codec of every layer (the host API's String, its
// log formatter and the platform's own services all use it).
//
// Invalid input never fails and never swallows valid text: each maximal
// subpart of an ill-formed UTF-8 sequence (the longest start of a sequence
// that could still have become a valid one, or else one byte) becomes one
// U+FFFD, as the Unicode standard recommends; so does each lone surrogate of
// UTF-16, and a code point that no UTF encodes (a surrogate, above U+10FFFF).
// Overlong forms and encoded surrogates are ill-formed. Valid input comes
// back unchanged from a round trip. Every function may be called from any
// thread; they throw only std::bad_alloc.
#pragma once

#include <string>
#include <string_view>

namespace platform {

void AppendUtf8AsUtf16(std::string_view utf8, std::u16string& out);
void AppendUtf16AsUtf8(std::u16string_view text, std::string& out);
// One code point as UTF-16 (one unit or a surrogate pair).
void AppendCodePoint(char32_t codePoint, std::u16string& out);

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view text);
// A NUL-terminated text; null gives "".
std::string Utf16ToUtf8(const char16_t* text);

}  // namespace platform
