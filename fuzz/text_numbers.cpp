// Numbers and text conversions that read what other processes send: the
// input is taken as UTF-16 units (for the number readers and UTF-16 to
// UTF-8) and as bytes (for UTF-8 and ANSI to UTF-16). The number readers
// are checked against a plain model of the documented rule; the UTF-8
// decoding of the host's String, of the platform and of CP_UTF8 against a
// model of one U+FFFD per maximal ill-formed subpart, built on a strict
// reading of UTF-8.
#include <OBSApi.h>

#include <climits>
#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "platform/Crt.h"
#include "platform/Text.h"
#include "platform/Utf.h"

namespace {

bool IsBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

int Digit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'z') return c - u'a' + 10;
  if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
  return 99;
}

// Blanks, a sign, digits of the base ("0x" before a hex digit for 16 and 0;
// base 0 reads a leading 0 as octal), clamped to the int range.
int ModelNumber(const char16_t* t, size_t n, int base) {
  if (base != 0 && (base < 2 || base > 36)) return 0;
  size_t i = 0;
  while (i < n && IsBlank(t[i])) ++i;
  bool negative = false;
  if (i < n && (t[i] == u'+' || t[i] == u'-')) negative = t[i++] == u'-';
  if ((base == 16 || base == 0) && i + 2 < n && t[i] == u'0' && (t[i + 1] | 0x20) == u'x' &&
      Digit(t[i + 2]) < 16) {
    i += 2;
    base = 16;
  } else if (base == 0) {
    base = i < n && t[i] == u'0' ? 8 : 10;
  }
  long long value = 0;  // held below 2^40, so value * base never overflows
  for (; i < n && Digit(t[i]) < base; ++i) {
    value = value * base + Digit(t[i]);
    if (value > (1LL << 40)) value = 1LL << 40;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// Strict UTF-8 (no overlongs, no surrogates, nothing past U+10FFFF).
bool IsValidUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t extra;
    unsigned cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= s.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

bool HasLoneSurrogate(const std::u16string& t) {
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] >= 0xD800 && t[i] <= 0xDBFF) {
      if (i + 1 < t.size() && t[i + 1] >= 0xDC00 && t[i + 1] <= 0xDFFF) {
        ++i;
        continue;
      }
      return true;
    }
    if (t[i] >= 0xDC00 && t[i] <= 0xDFFF) return true;
  }
  return false;
}

// True when the bytes (a lead byte and up to two more) begin some valid
// character: completed by continuation bytes, they are strict UTF-8.
bool BeginsACharacter(const std::string& start) {
  for (size_t total = start.size() + 1; total <= 4; ++total) {
    for (int next = 0x80; next <= 0xBF; ++next) {
      std::string whole = start + static_cast<char>(next);
      whole.resize(total, '\x80');
      if (IsValidUtf8(whole)) return true;
    }
  }
  return false;
}

// The standard's decoding, by its definition rather than by lead-byte
// tables: the shortest run at a place that is strict UTF-8 is a character;
// else the longest run that begins a character (the maximal subpart), or a
// single byte, is one U+FFFD.
std::u16string ModelUtf8ToUtf16(const std::string& s) {
  std::u16string out;
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += static_cast<char16_t>(c);
      ++i;
      continue;
    }
    size_t length = 0;
    for (size_t l = 2; l <= 4 && i + l <= s.size(); ++l) {
      if (IsValidUtf8(s.substr(i, l))) {
        length = l;
        break;
      }
    }
    if (length != 0) {
      char32_t cp = c & (0x3F >> (length - 1));
      for (size_t k = 1; k < length; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
      if (cp >= 0x10000) {
        out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
        out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        out += static_cast<char16_t>(cp);
      }
      i += length;
      continue;
    }
    size_t subpart = 1;
    for (size_t l = 2; l <= 3 && i + l <= s.size(); ++l) {
      if (BeginsACharacter(s.substr(i, l))) subpart = l;
    }
    out += u'\xFFFD';
    i += subpart;
  }
  return out;
}

void Numbers(const std::u16string& units, int base) {
  const size_t n = units.size();
  const size_t nul = units.find(u'\0');
  const size_t beforeNul = nul == std::u16string::npos ? n : nul;
  const char16_t* t = units.c_str();  // NUL-terminated
  FUZZ_CHECK(win::_wtoi_n(t, n) == ModelNumber(t, beforeNul, 10));
  FUZZ_CHECK(win::_wtoi(t) == ModelNumber(t, beforeNul, 10));
  const String text(t, n);
  FUZZ_CHECK(text.ToInt(base) == ModelNumber(t, n, base));
  FUZZ_CHECK(text.ToInt() == ModelNumber(t, n, 10));
}

void Utf16(const std::u16string& units) {
  const String text(units.data(), units.size());
  const std::string hostUtf8 = text.ToUtf8();
  const std::string platformUtf8 = platform::Utf16ToUtf8(units);
  FUZZ_CHECK(hostUtf8 == platformUtf8);
  FUZZ_CHECK(IsValidUtf8(hostUtf8));
  const String back = String::FromUtf8(hostUtf8);
  if (!HasLoneSurrogate(units)) {
    FUZZ_CHECK(back.View() == std::u16string_view(units));
  } else {
    FUZZ_CHECK(back.ToUtf8() == hostUtf8);  // U+FFFD stands for each lone one, stably
  }
}

void Utf8(const std::string& bytes) {
  const String text = String::FromUtf8(bytes);
  const std::u16string platformText = platform::Utf8ToUtf16(bytes);
  const std::u16string model = ModelUtf8ToUtf16(bytes);
  FUZZ_CHECK(platformText == model);
  FUZZ_CHECK(text.View() == std::u16string_view(model));
  FUZZ_CHECK(!HasLoneSurrogate(platformText));
  const std::string again = text.ToUtf8();
  FUZZ_CHECK(IsValidUtf8(again));
  if (IsValidUtf8(bytes)) FUZZ_CHECK(again == bytes);
  FUZZ_CHECK(String::FromUtf8(again).View() == text.View());  // one pass makes it stable
}

void Ansi(const std::string& bytes, win::UINT codePage) {
  if (bytes.size() > INT_MAX) return;
  const int n = static_cast<int>(bytes.size());
  const int needed = win::MultiByteToWideChar(codePage, 0, bytes.data(), n, nullptr, 0);
  FUZZ_CHECK(needed >= 0);
  if (needed == 0) return;
  std::vector<char16_t> out(static_cast<size_t>(needed) + 1, u'\x7777');
  FUZZ_CHECK(win::MultiByteToWideChar(codePage, 0, bytes.data(), n, out.data(), needed) == needed);
  FUZZ_CHECK(out[static_cast<size_t>(needed)] == u'\x7777');  // nothing past the room given
  if (codePage == win::CP_UTF8) {
    FUZZ_CHECK(std::u16string_view(out.data(), static_cast<size_t>(needed)) ==
               std::u16string_view(ModelUtf8ToUtf16(bytes)));
  }
  if (needed > 1) {
    std::vector<char16_t> small(static_cast<size_t>(needed - 1));
    FUZZ_CHECK(win::MultiByteToWideChar(codePage, 0, bytes.data(), n, small.data(), needed - 1) ==
               0);
  }
  // -1: up to and including the NUL.
  const std::string terminated = bytes.substr(0, bytes.find('\0'));
  const int withNul = win::MultiByteToWideChar(codePage, 0, terminated.c_str(), -1, nullptr, 0);
  FUZZ_CHECK(withNul >= 1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::setlocale(LC_ALL, "");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    Numbers(u"", 10);
    Utf16(u"");
    Utf8("");
    return 0;
  }
  const int base = data[0] % 40;  // 0 to 39: the valid bases and some that are not
  std::u16string units((size - 1) / 2, u'\0');
  if (!units.empty()) std::memcpy(units.data(), data + 1, units.size() * 2);
  Numbers(units, base);
  Utf16(units);
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  Utf8(bytes);
  Ansi(bytes, win::CP_UTF8);
  Ansi(bytes, win::CP_ACP);
  return 0;
}
