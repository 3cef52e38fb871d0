// UTF-16 to UTF-8 for the names and texts that cross into Mono and the logs.
#pragma once

#include <cstddef>
#include <string>

namespace platform::clr {

// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const char16_t* text, size_t length);
std::string Utf16ToUtf8(const char16_t* text);  // NUL-terminated; null gives ""

}  // namespace platform::clr
