// UTF-16 <-> UTF-8 helpers of the platform layer (internal).
#pragma once

#include <string>

namespace win::detail {

// Units before the NUL; 0 for null.
size_t Utf16Length(const char16_t* text);
// Lone surrogates become U+FFFD.
std::string Utf16ToUtf8(const char16_t* text, size_t length);
inline std::string Utf16ToUtf8(const char16_t* text) {
  return Utf16ToUtf8(text, Utf16Length(text));
}
// Invalid sequences become U+FFFD.
std::u16string Utf8ToUtf16(const std::string& text);

}  // namespace win::detail
