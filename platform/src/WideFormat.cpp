/*
 * Formats printf-style directives from a UTF-16 format into a UTF-16 string. FormatWide handles a
 * null format and works on a copy of the argument list; FormatInto walks the format once, parses
 * each directive into a Directive and takes its arguments in order. Numbers are laid out by
 * snprintf through AppendNumber, while text and characters are cut and padded by AppendPadded,
 * counted in UTF-16 units. The type passed to va_arg must match what the caller supplied, or the
 * arguments after it are misread too.
 */
#include "platform/WideFormat.h"

#include <locale.h>

#include <cstdio>
#include <string>

#include "platform/Utf.h"

namespace platform {

namespace {

struct Directive {
  std::string flags;
  int width = -1;
  // As with width, -1 means not given, which is not the same as 0: "%.0f" prints no decimals, "%f"
  // prints six.
  int precision = -1;
  enum class Length { None, Short, Long, LongLong, Size } length = Length::None;
};

// Called once before the text and once after it; the '-' flag decides which of the two calls adds
// the blanks. With width 5 and have 3 that call adds two.
void Pad(std::u16string& out, size_t have, const Directive& dir, bool after) {
  const bool left = dir.flags.find('-') != std::string::npos;
  if (dir.width < 0 || static_cast<size_t>(dir.width) <= have || left != after) return;
  out.append(static_cast<size_t>(dir.width) - have, u' ');
}

void AppendPadded(std::u16string& out, std::u16string_view text, const Directive& dir) {
  // Precision is a maximum for text and is applied before the padding, so "%5.2s" of "abc" gives
  // three blanks and "ab".
  if (dir.precision >= 0 && text.size() > static_cast<size_t>(dir.precision)) {
    text = text.substr(0, static_cast<size_t>(dir.precision));
  }
  Pad(out, text.size(), dir, false);
  out.append(text);
  Pad(out, text.size(), dir, true);
}

// Numbers go through snprintf with a conversion we build from the parsed
// parts only, so nothing from the values ever reaches a format.
template <typename T>
void AppendNumber(std::u16string& out, const Directive& dir, const char* lengthMod, char conv,
                  T value) {
  // Flags "-", width 8, precision 2 and conv 'f' give "%-8.2f". T must be the type that lengthMod
  // and conv stand for, since snprintf reads the value as a variadic argument.
  std::string f = "%";
  f += dir.flags;
  if (dir.width >= 0) f += std::to_string(dir.width);
  if (dir.precision >= 0) f += "." + std::to_string(dir.precision);
  f += lengthMod;
  f += conv;
  // Numbers read the same whatever locale the host runs in.
  static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  // uselocale switches the calling thread only and returns the locale to go back to. A 0 here
  // means nothing was switched, and Restore then does nothing.
  const locale_t previous = cLocale ? uselocale(cLocale) : static_cast<locale_t>(0);
  struct Restore {
    locale_t previous;
    ~Restore() {
      if (previous) uselocale(previous);
    }
  } restore{previous};
  char small[128];
  const int n = std::snprintf(small, sizeof(small), f.c_str(), value);
  if (n < 0) return;
  std::string text;
  // snprintf returns the full length even when it had to cut: "%f" of 1e300 needs 308 characters,
  // so it runs again into a buffer of the right size.
  if (static_cast<size_t>(n) < sizeof(small)) {
    text.assign(small, static_cast<size_t>(n));
  } else {
    // One more for the terminating NUL, dropped again after the call.
    text.resize(static_cast<size_t>(n) + 1);
    std::snprintf(text.data(), text.size(), f.c_str(), value);
    text.resize(static_cast<size_t>(n));
  }
  for (char c : text) out.push_back(static_cast<unsigned char>(c));
}

void FormatInto(std::u16string& out, const char16_t* format, va_list args) {
  const char16_t* p = format;
  while (*p) {
    if (*p != u'%') {
      out.push_back(*p++);
      continue;
    }
    const char16_t* start = p++;
    Directive dir;
    while (*p == u'-' || *p == u'+' || *p == u' ' || *p == u'#' || *p == u'0') {
      // Each flag is kept once, so a long run of them cannot lengthen the rebuilt conversion.
      if (dir.flags.find(static_cast<char>(*p)) == std::string::npos) {
        dir.flags += static_cast<char>(*p);
      }
      ++p;
    }
    if (*p == u'*') {
      int w = va_arg(args, int);
      if (w < 0) {
        // A negative '*' width means left-aligned, as in C: -6 becomes the '-' flag and 6. The
        // lowest int has no positive counterpart and becomes 0.
        dir.flags += '-';
        w = w == -2147483647 - 1 ? 0 : -w;
      }
      dir.width = w;
      ++p;
    } else {
      while (*p >= u'0' && *p <= u'9') {
        dir.width = (dir.width < 0 ? 0 : dir.width) * 10 + (*p - u'0');
        // Capped inside the loop, so the next step reaches at most 4096 * 10 + 9 and cannot
        // overflow however many digits follow.
        if (dir.width > 4096) dir.width = 4096;
        ++p;
      }
    }
    if (*p == u'.') {
      ++p;
      dir.precision = 0;
      if (*p == u'*') {
        const int prec = va_arg(args, int);
        // A negative '*' precision counts as not given.
        dir.precision = prec < 0 ? -1 : prec;
        ++p;
      } else {
        while (*p >= u'0' && *p <= u'9') {
          dir.precision = dir.precision * 10 + (*p - u'0');
          if (dir.precision > 4096) dir.precision = 4096;
          ++p;
        }
      }
    }
    // Values that came through '*' have not met the caps in the digit loops.
    if (dir.width > 4096) dir.width = 4096;
    if (dir.precision > 4096) dir.precision = 4096;
    if (*p == u'h') {
      dir.length = Directive::Length::Short;
      ++p;
      if (*p == u'h') ++p;
    } else if (*p == u'l') {
      dir.length = Directive::Length::Long;
      ++p;
      if (*p == u'l') {
        dir.length = Directive::Length::LongLong;
        ++p;
      }
    } else if (*p == u'z') {
      dir.length = Directive::Length::Size;
      ++p;
    } else if (*p == u'I' && p[1] == u'6' && p[2] == u'4') {
      dir.length = Directive::Length::LongLong;
      p += 3;
    }
    const char16_t conv = *p;
    switch (conv) {
      case u'd':
      case u'i':
        if (dir.length == Directive::Length::LongLong) {
          AppendNumber(out, dir, "ll", 'd', va_arg(args, long long));
        } else if (dir.length == Directive::Length::Long || dir.length == Directive::Length::Size) {
          AppendNumber(out, dir, "l", 'd', va_arg(args, long));
        } else {
          AppendNumber(out, dir, "", 'd', va_arg(args, int));
        }
        break;
      case u'u':
      case u'x':
      case u'X':
      case u'o': {
        const char c = static_cast<char>(conv);
        if (dir.length == Directive::Length::LongLong) {
          AppendNumber(out, dir, "ll", c, va_arg(args, unsigned long long));
        } else if (dir.length == Directive::Length::Long || dir.length == Directive::Length::Size) {
          AppendNumber(out, dir, "l", c, va_arg(args, unsigned long));
        } else {
          AppendNumber(out, dir, "", c, va_arg(args, unsigned));
        }
        break;
      }
      case u'f':
      case u'F':
      case u'e':
      case u'E':
      case u'g':
      case u'G':
        AppendNumber(out, dir, "", static_cast<char>(conv), va_arg(args, double));
        break;
      case u'p':
        // The empty Directive drops any flags, width or precision written with %p.
        AppendNumber(out, Directive{}, "", 'p', va_arg(args, void*));
        break;
      case u'c': {
        const unsigned cp = static_cast<unsigned>(va_arg(args, int));
        std::u16string one;
        // A value above U+FFFF becomes two units, and both count towards the width; a surrogate or
        // out-of-range value becomes U+FFFD.
        AppendCodePoint(cp, one);
        AppendPadded(out, one, dir);
        break;
      }
      case u's': {
        const char16_t* text = va_arg(args, const char16_t*);
        AppendPadded(out, text ? std::u16string_view(text) : std::u16string_view(u"(null)"), dir);
        break;
      }
      case u'S': {
        const char* narrow = va_arg(args, const char*);
        std::u16string wide;
        AppendUtf8AsUtf16(narrow ? narrow : "(null)", wide);
        AppendPadded(out, wide, dir);
        break;
      }
      case u'%':
        out.push_back(u'%');
        break;
      default:
        // Unknown or truncated conversion: keep it visible as written.
        out.append(start, static_cast<size_t>((conv ? p + 1 : p) - start));
        // The format ended inside the directive; p is on the NUL, and stepping over it would read
        // past the string.
        if (!conv) return;
        break;
    }
    ++p;
  }
}

}  // namespace

std::u16string FormatWide(const char16_t* format, va_list args) {
  std::u16string out;
  if (!format) return out;
  va_list copy;
  // Formatting advances the copy, so the caller's list stays where it was.
  va_copy(copy, args);
  try {
    FormatInto(out, format, copy);
  } catch (...) {
    // The copy must be ended on this path too, as the output string can throw while growing.
    va_end(copy);
    throw;
  }
  va_end(copy);
  return out;
}

}  // namespace platform
