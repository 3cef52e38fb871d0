// The C runtime services for UTF-16 text.
#include "platform/Crt.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/Paths.h"
#include "platform/Utf.h"
#include "platform/WideFormat.h"

namespace win {

namespace {

bool IsBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// Skips blanks, takes at most one sign, then reads digits up to the first other character or the
// length. Text without digits gives 0, and values out of range clamp to INT_MIN or INT_MAX.
int ReadNumber(const char16_t* text, size_t length) {
  if (!text) return 0;
  size_t i = 0;
  while (i < length && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < length && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  // Accumulated in 64 bits; past the 32-bit range the value stays saturated.
  long long value = 0;
  bool saturated = false;
  for (; i < length && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    if (saturated) continue;
    value = value * 10 + (text[i] - u'0');
    // The limit is one past INT_MAX because the sign is applied later: 2147483648 becomes exactly
    // INT_MIN after a minus and clamps to INT_MAX otherwise. Once saturated, further digits are
    // skipped, so a long run cannot overflow value.
    if (value > static_cast<long long>(INT_MAX) + 1) saturated = true;
  }
  if (negative) {
    if (saturated || -value < INT_MIN) return INT_MIN;
    return static_cast<int>(-value);
  }
  if (saturated || value > INT_MAX) return INT_MAX;
  return static_cast<int>(value);
}

}  // namespace

// With no length to bound the scan, the text must end in a NUL, which is neither blank nor digit
// and so stops it.
int _wtoi(const char16_t* text) { return ReadNumber(text, text ? SIZE_MAX : 0); }

int _wtoi_n(const char16_t* text, size_t length) {
  if (!text) return 0;
  // The text may hold a NUL before its end: reading stops there, as at any
  // other non-digit.
  return ReadNumber(text, length);
}

int64_t _time64(int64_t* out) {
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  if (out) *out = now;
  return now;
}

// Returns the number of UTF-16 units formatted, not the UTF-8 bytes written.
int wprintf(const char16_t* format, ...) {
  if (!format) return -1;
  va_list args;
  va_start(args, format);
  std::u16string text;
  try {
    text = platform::FormatWide(format, args);
  } catch (...) {
    va_end(args);
    return -1;
  }
  va_end(args);
  const std::string utf8 = platform::Utf16ToUtf8(text);
  if (std::fwrite(utf8.data(), 1, utf8.size(), stdout) != utf8.size()) return -1;
  std::fflush(stdout);
  return static_cast<int>(text.size());
}

bool FileExists(const char* path) {
  if (!path || !*path) return false;
  struct stat st {};
  // A path that stat cannot reach counts as missing, whatever the reason.
  return ::stat(platform::ResolvePath(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace win
