/*
 * Converts text between UTF-8 and UTF-16 by way of single code points, adding to the caller's
 * string without clearing it. The UTF-8 decoder checks a sequence byte by byte, then hands the
 * code point to AppendCodePoint, which splits it into surrogates where needed. The other direction
 * joins surrogate pairs first and then writes one to four bytes. Both replace what they cannot
 * decode and carry on, so the loops always reach the end of the input.
 */
#include "Utf.h"

namespace hostapi {

namespace {
constexpr char32_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }
}  // namespace

void AppendCodePoint(char32_t cp, std::u16string& out) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    // The 20 bits left after the subtraction are split into two halves: U+1F600 leaves 0xF600,
    // giving 0xD83D and 0xDE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// Decodes with one U+FFFD per maximal invalid subpart, the usual practice, so
// a truncated sequence costs one replacement and never swallows the next
// valid character.
void AppendUtf8AsUtf16(std::string_view utf8, std::u16string& out) {
  // Enough for the whole result, as no UTF-8 sequence yields more UTF-16 units than it has bytes.
  out.reserve(out.size() + utf8.size());
  size_t i = 0;
  const size_t n = utf8.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    int need;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // 0xC0 and 0xC1 could only start overlong forms of ASCII, so they fall through to the
    // replacement branch.
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      cp = c & 0x0F;
      // Smaller second bytes would encode values that fit in two bytes; the 0xF0 bound below does
      // the same for three.
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;  // no encoded surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      cp = c & 0x07;
      if (c == 0xF0) lo = 0x90;
      // Anything higher would pass U+10FFFF.
      if (c == 0xF4) hi = 0x8F;
    } else {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < need; ++k, ++j) {
      if (j >= n) {
        ok = false;
        break;
      }
      const unsigned char d = static_cast<unsigned char>(utf8[j]);
      const bool inRange = k == 0 ? (d >= lo && d <= hi) : IsContinuation(d);
      if (!inRange) {
        ok = false;
        break;
      }
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      cp = (cp << 6) | (d & 0x3F);
    }
    if (!ok) {
      out.push_back(kReplacement);
      i = j;  // resume at the first byte that did not fit
      continue;
    }
    AppendCodePoint(cp, out);
    i = j;
  }
}

void AppendUtf16AsUtf8(std::u16string_view text, std::string& out) {
  out.reserve(out.size() + text.size());
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    char32_t cp = text[i];
    // A high surrogate joins only with a low one right behind it. Otherwise the next branch
    // replaces it alone, and the following unit is read on its own.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
}

}  // namespace hostapi
