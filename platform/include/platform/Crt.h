// The C runtime services the system names, for UTF-16 text.
#pragma once

#include <cstddef>
#include <cstdint>

namespace win {

// Reads a number like _wtoi: leading white space, an optional sign, decimal
// digits up to the first other character; none gives 0; values beyond the
// signed 32-bit range give the nearest end of it. Null gives 0.
int _wtoi(const char16_t* text);
// The same on a text of known length (no NUL needed).
int _wtoi_n(const char16_t* text, size_t length);

// The calendar time in seconds (the 64-bit clock).
int64_t _time64(int64_t* out);

// Formats as platform::FormatWide does (WideFormat.h) and writes the UTF-8
// result to standard output at once. Returns the UTF-16 units written, or -1
// (a null format, a failed write, no memory).
int wprintf(const char16_t* format, ...);

// True when the path (a relative one resolved as platform::ResolvePath does,
// "\" read as "/") names an existing file that is not a folder.
bool FileExists(const char* path);

}  // namespace win
