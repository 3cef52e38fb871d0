// The C runtime services for UTF-16 text.
#include "platform/Crt.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

#include "Utf.h"
#include "platform/Paths.h"

namespace win {

namespace {

// Tab through carriage return is the range 9 to 13, so line feed, vertical tab and form feed count
// as blank too.
bool IsBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// Every read is preceded by a check of i against length, so a counted text needs no NUL; in a
// terminated one the NUL itself stops the scan, being neither blank, sign nor digit.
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
    // The limit is 2147483648, one past INT_MAX, so that "-2147483648" still comes out exactly
    // while "2147483648" is clamped to 2147483647 below. Once past it, further digits are skipped,
    // which keeps value from overflowing on long input.
    if (value > static_cast<long long>(INT_MAX) + 1) saturated = true;
  }
  if (negative) {
    if (saturated || -value < INT_MIN) return INT_MIN;
    return static_cast<int>(-value);
  }
  if (saturated || value > INT_MAX) return INT_MAX;
  return static_cast<int>(value);
}

// Widens body to width and never cuts it. Zero fill goes between sign and digits: "-42" at width 5
// becomes "-0042", where left alignment gives "-42" and two blanks.
void Pad(std::u16string& out, const std::u16string& body, int width, bool left, char16_t fill) {
  int missing = width - static_cast<int>(body.size());
  if (missing <= 0) {
    out += body;
  } else if (left) {
    out += body;
    out.append(static_cast<size_t>(missing), u' ');
  } else if (fill == u'0' && !body.empty() && (body[0] == u'-' || body[0] == u'+')) {
    out += body[0];
    out.append(static_cast<size_t>(missing), u'0');
    out.append(body, 1);
  } else {
    out.append(static_cast<size_t>(missing), fill);
    out += body;
  }
}

std::u16string Ascii(const char* text) {
  std::u16string out;
  for (; *text; ++text) out += static_cast<char16_t>(*text);
  return out;
}

// Each conversion is read as flags, width, length and letter, in that order. There is no
// precision: "%.2d" stops at the dot, copies "%." and then "2d" as plain text, and takes no
// argument.
std::u16string Format(const char16_t* format, va_list args) {
  std::u16string out;
  for (const char16_t* p = format; *p; ++p) {
    if (*p != u'%') {
      out += *p;
      continue;
    }
    const char16_t* start = p++;
    bool left = false, plus = false, space = false;
    char16_t fill = u' ';
    for (;; ++p) {
      if (*p == u'-')
        left = true;
      else if (*p == u'0')
        fill = u'0';
      else if (*p == u'+')
        plus = true;
      else if (*p == u' ')
        space = true;
      else
        break;
    }
    int width = 0;
    if (*p == u'*') {
      width = va_arg(args, int);
      // As in printf, a negative width from the argument list means left alignment: -6 pads on the
      // right to 6.
      if (width < 0) left = true, width = -width;
      ++p;
    } else {
      while (*p >= u'0' && *p <= u'9') width = width * 10 + (*p++ - u'0');
    }
    int longs = 0;
    bool size = false;
    for (;; ++p) {
      if (*p == u'l')
        ++longs;
      else if (*p == u'z')
        size = true;
      else if (*p != u'h')
        break;
    }
    if (left) fill = u' ';
    // A 64-bit decimal needs at most 20 characters, sign included, plus the NUL, so snprintf never
    // truncates here.
    char buffer[64];
    switch (*p) {
      case u'd':
      case u'i': {
        // va_arg must name the type the caller passed, hence the choice by length; the result is
        // widened so that one format fits all.
        long long v = size         ? static_cast<long long>(va_arg(args, ssize_t))
                      : longs >= 2 ? va_arg(args, long long)
                      : longs == 1 ? va_arg(args, long)
                                   : va_arg(args, int);
        std::snprintf(buffer, sizeof buffer, plus ? "%+lld" : space ? "% lld" : "%lld", v);
        Pad(out, Ascii(buffer), width, left, fill);
        break;
      }
      case u'u':
      case u'x':
      case u'X': {
        unsigned long long v = size         ? va_arg(args, size_t)
                               : longs >= 2 ? va_arg(args, unsigned long long)
                               : longs == 1 ? va_arg(args, unsigned long)
                                            : va_arg(args, unsigned);
        std::snprintf(buffer, sizeof buffer, *p == u'u' ? "%llu" : *p == u'x' ? "%llx" : "%llX", v);
        Pad(out, Ascii(buffer), width, left, fill);
        break;
      }
      case u'c':
        Pad(out, std::u16string(1, static_cast<char16_t>(va_arg(args, int))), width, left, u' ');
        break;
      case u's': {
        const char16_t* s = va_arg(args, const char16_t*);
        Pad(out, s ? std::u16string(s) : std::u16string(u"(null)"), width, left, u' ');
        break;
      }
      case u'%':
        out += u'%';
        break;
      default:
        // Unknown conversions are written as they stand.
        out.append(start, static_cast<size_t>(p - start) + (*p ? 1 : 0));
        // The format ended inside a conversion; returning here keeps the loop's ++p from stepping
        // past the NUL.
        if (!*p) return out;
        break;
    }
  }
  return out;
}

}  // namespace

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

// The result counts UTF-16 units, not the UTF-8 bytes written: "é" counts 1 but goes out as 2
// bytes. A null format or a short write gives -1.
int wprintf(const char16_t* format, ...) {
  if (!format) return -1;
  va_list args;
  va_start(args, format);
  std::u16string text = Format(format, args);
  va_end(args);
  std::string utf8 = detail::Utf16ToUtf8(text.data(), text.size());
  if (std::fwrite(utf8.data(), 1, utf8.size(), stdout) != utf8.size()) return -1;
  std::fflush(stdout);
  return static_cast<int>(text.size());
}

bool FileExists(const char* path) {
  if (!path || !*path) return false;
  struct stat st {};
  // stat follows symbolic links, so a link to a file counts and a dangling one does not.
  return ::stat(platform::ResolvePath(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace win
