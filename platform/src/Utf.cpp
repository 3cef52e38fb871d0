/*
 * Converts text between UTF-8 and UTF-16, putting U+FFFD where the input is malformed instead of
 * failing. The two Append functions do the conversion and add to whatever the output string
 * already holds; the functions that return a string start from an empty one and call them.
 * Decoding asks LeadOf what may follow a first byte and hands complete code points to
 * AppendCodePoint, which splits those above U+FFFF into surrogate pairs.
 */
#include "platform/Utf.h"

namespace platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
bool IsLeadSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsTrailSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The well-formed sequences by their first byte: how many bytes follow, and
// the range the second byte must fall in (every later one is 80..BF). The
// narrowed ranges keep out overlong forms, surrogates and values above
// U+10FFFF, so a sequence is rejected at the first byte that cannot belong.
struct Lead {
  int following;
  unsigned char low, high;
};

// False, with lead left unset, for a byte that starts no multi-byte sequence: ASCII, 80..BF, C0,
// C1 and F5..FF. ED has to be tested before the E1..EF range that contains it, or encoded
// surrogates such as ED A0 80 would pass.
bool LeadOf(unsigned char c, Lead& lead) {
  if (c >= 0xC2 && c <= 0xDF) {
    lead = {1, 0x80, 0xBF};
  } else if (c == 0xE0) {
    lead = {2, 0xA0, 0xBF};
  } else if (c == 0xED) {
    lead = {2, 0x80, 0x9F};
  } else if (c >= 0xE1 && c <= 0xEF) {
    lead = {2, 0x80, 0xBF};
  } else if (c == 0xF0) {
    lead = {3, 0x90, 0xBF};
  } else if (c == 0xF4) {
    lead = {3, 0x80, 0x8F};
  } else if (c >= 0xF1 && c <= 0xF3) {
    lead = {3, 0x80, 0xBF};
  } else {
    return false;
  }
  return true;
}

}  // namespace

void AppendCodePoint(char32_t codePoint, std::u16string& out) {
  if (IsSurrogate(codePoint) || codePoint > 0x10FFFF) codePoint = kReplacement;
  if (codePoint < 0x10000) {
    out.push_back(static_cast<char16_t>(codePoint));
  } else {
    // The 20 bits left are split in halves: U+1F600 leaves F600, whose upper bits 3D give D83D and
    // whose lower ten bits 200 give DE00.
    codePoint -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (codePoint >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF)));
  }
}

void AppendUtf8AsUtf16(std::string_view utf8, std::u16string& out) {
  // No input byte yields more than one unit, so this is enough for the whole text.
  out.reserve(out.size() + utf8.size());
  const size_t n = utf8.size();
  size_t i = 0;
  while (i < n) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    Lead lead;
    if (!LeadOf(c, lead)) {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    // Keeps the payload bits of the first byte: the mask is 1F, 0F or 07 for one, two or three
    // following bytes. E2 82 AC goes from 2 to 82 to 20AC.
    char32_t codePoint = c & (0x3F >> lead.following);
    size_t next = i + 1;
    bool complete = true;
    for (int k = 0; k < lead.following; ++k, ++next) {
      const auto d = next < n ? static_cast<unsigned char>(utf8[next]) : 0;
      const unsigned char low = k == 0 ? lead.low : 0x80;
      const unsigned char high = k == 0 ? lead.high : 0xBF;
      if (next >= n || d < low || d > high) {
        complete = false;
        break;
      }
      codePoint = (codePoint << 6) | (d & 0x3F);
    }
    // An incomplete sequence is one replacement; decoding resumes at the
    // first byte that did not fit, which may start a valid character.
    if (complete) {
      AppendCodePoint(codePoint, out);
    } else {
      out.push_back(kReplacement);
    }
    // At least i + 1 on both paths, so the loop moves forward even on bad input.
    i = next;
  }
}

void AppendUtf16AsUtf8(std::u16string_view text, std::string& out) {
  out.reserve(out.size() + text.size());
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    char32_t c = text[i];
    if (IsLeadSurrogate(c) && i + 1 < n && IsTrailSurrogate(text[i + 1])) {
      // The reverse of AppendCodePoint: D83D DE00 gives 10000 + (3D << 10) + 200 = 1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (IsSurrogate(c)) {
      // A lead without a trail after it, as at the end of the text, or a trail on its own.
      c = kReplacement;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  AppendUtf8AsUtf16(utf8, out);
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  AppendUtf16AsUtf8(text, out);
  return out;
}

std::string Utf16ToUtf8(const char16_t* text) {
  // Null is caught here because a view cannot be built from it.
  return text ? Utf16ToUtf8(std::u16string_view(text)) : std::string();
}

}  // namespace platform
