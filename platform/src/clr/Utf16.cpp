/*
 * Converts UTF-16 to UTF-8 one code point at a time: the loop joins surrogate pairs, and a helper
 * writes each code point as one to four bytes.
 */
#include "Utf16.h"

#include <string_view>

namespace platform::clr {

namespace {

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string Utf16ToUtf8(const char16_t* text, size_t length) {
  std::string out;
  // A lower bound only, since a unit can need up to three bytes; the string grows when it must.
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // The high half gives the upper ten bits: D83D DE00 becomes 0x10000 + 0xF400 + 0x200 =
      // 0x1F600. The extra increment then skips the low half.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::string Utf16ToUtf8(const char16_t* text) {
  if (text == nullptr) return {};
  return Utf16ToUtf8(text, std::u16string_view(text).size());
}

}  // namespace platform::clr
