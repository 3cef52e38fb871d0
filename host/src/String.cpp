// String keeps its own malloc'd buffer so that no operation throws: when
// memory runs out an append is dropped and the text stays what it was.
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "OBSApi.h"
#include "platform/Utf.h"

namespace {

size_t Length16(const char16_t* text) {
  if (!text) return 0;
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

// The second range runs from tab to carriage return, so newline, vertical tab and form feed count
// as blank too.
bool IsBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// Letters of either case count on from 10, so both f and F give 15. Anything else gives 99, above
// every base ToInt accepts, so the single test d >= base also ends the number there.
int DigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'z') return c - u'a' + 10;
  if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
  return 99;
}

}  // namespace

String::String() = default;

String::String(const char16_t* text) { Append(text, Length16(text)); }

String::String(const char16_t* text, size_t length) {
  if (text) Append(text, length);
}

// The conversion goes through a std::u16string, which can throw; the catch keeps that inside and
// leaves the string empty.
String::String(const char* narrow) {
  if (!narrow) return;
  try {
    std::u16string wide;
    platform::AppendUtf8AsUtf16(narrow, wide);
    Append(wide.data(), wide.size());
  } catch (...) {
  }
}

String::String(const String& other) { Append(other.data_, other.length_); }

// Takes over the buffer without copying. The source must give up its pointer, or both destructors
// would free the same block; it stays usable as an empty string.
String::String(String&& other) noexcept
    : data_(other.data_), length_(other.length_), capacity_(other.capacity_) {
  other.data_ = nullptr;
  other.length_ = other.capacity_ = 0;
}

String::~String() { std::free(data_); }

// The old buffer is kept and refilled when it is large enough. Self-assignment has to be skipped
// because the length is reset before the other text is read.
String& String::operator=(const String& other) {
  if (this != &other) {
    length_ = 0;
    if (data_) data_[0] = 0;
    Append(other.data_, other.length_);
  }
  return *this;
}

String& String::operator=(String&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = other.data_;
    length_ = other.length_;
    capacity_ = other.capacity_;
    other.data_ = nullptr;
    other.length_ = other.capacity_ = 0;
  }
  return *this;
}

String& String::operator=(const char16_t* text) {
  // The range includes the terminator, so a pointer to the very end of this text counts as a part
  // of it. The copy must come first, since the reset below writes a zero into data_[0]. Null text
  // passes by here and leaves the string empty.
  if (text >= data_ && data_ && text <= data_ + length_) {
    // Assigning a part of this text to itself.
    String copy(text);
    return *this = std::move(copy);
  }
  length_ = 0;
  if (data_) data_[0] = 0;
  Append(text, Length16(text));
  return *this;
}

// Capacity counts characters without the terminator, hence the + 1 in each allocation. Growth is
// by half, at least 16: going from 16 to 17 characters makes the capacity 24 and allocates 25
// units. On failure nothing changes, so callers must check capacity_ afterwards.
void String::Reserve(size_t capacity) {
  if (capacity <= capacity_) return;
  if (capacity > std::numeric_limits<size_t>::max() / sizeof(char16_t) - 1) return;
  size_t grown = capacity_ + capacity_ / 2;
  if (grown < capacity) grown = capacity;
  if (grown < 16) grown = 16;
  void* block = std::realloc(data_, (grown + 1) * sizeof(char16_t));
  if (!block) {
    // A failed realloc leaves the old block valid, so the exact size can still be tried before
    // giving up.
    block = std::realloc(data_, (capacity + 1) * sizeof(char16_t));
    if (!block) return;
    grown = capacity;
  }
  data_ = static_cast<char16_t*>(block);
  capacity_ = grown;
}

void String::Append(const char16_t* text, size_t length) {
  if (!text || length == 0) return;
  // Keeps length_ + length, and its size in bytes, from wrapping around.
  if (length > std::numeric_limits<size_t>::max() / 4 - length_) return;
  // text may point into our own buffer, which Reserve can move.
  const bool inside = data_ && text >= data_ && text < data_ + capacity_ + 1;
  // An offset survives the move of the buffer where the pointer would not; src is rebuilt from it
  // after Reserve.
  const size_t offset = inside ? static_cast<size_t>(text - data_) : 0;
  Reserve(length_ + length);
  if (capacity_ < length_ + length) return;  // out of memory: drop the append
  const char16_t* src = inside ? data_ + offset : text;
  std::memmove(data_ + length_, src, length * sizeof(char16_t));
  length_ += length;
  data_[length_] = 0;
}

// Never returns null, even when there is no buffer. The pointer holds only until the string next
// changes or is destroyed.
const char16_t* String::Array() const { return data_ ? data_ : u""; }

String& String::operator<<(const String& other) {
  Append(other.data_, other.length_);
  return *this;
}

String& String::operator<<(const char16_t* text) {
  Append(text, Length16(text));
  return *this;
}

String& String::operator<<(int value) {
  char16_t buf[16];
  size_t pos = sizeof(buf) / sizeof(buf[0]);
  // Work on the magnitude as unsigned so INT_MIN has no overflow.
  unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  // Digits are written from the back of the buffer: -42 puts 2, then 4, then the minus sign, and
  // appends those three characters. Testing after the first pass makes 0 come out as "0".
  do {
    buf[--pos] = static_cast<char16_t>(u'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  if (value < 0) buf[--pos] = u'-';
  Append(buf + pos, sizeof(buf) / sizeof(buf[0]) - pos);
  return *this;
}

String& String::operator+=(const char16_t* text) { return *this << text; }
String& String::operator+=(const String& other) { return *this << other; }
String& String::operator+=(char16_t c) {
  Append(&c, 1);
  return *this;
}

String String::operator+(const String& other) const {
  String result(*this);
  result << other;
  return result;
}

String String::operator+(const char16_t* text) const {
  String result(*this);
  result << text;
  return result;
}

bool String::operator==(const String& other) const {
  return length_ == other.length_ &&
         (length_ == 0 || std::memcmp(data_, other.data_, length_ * sizeof(char16_t)) == 0);
}

// Null text equals an empty string. A string holding an embedded zero never equals such text,
// whose length ends at its first zero.
bool String::operator==(const char16_t* text) const {
  const size_t n = Length16(text);
  return n == length_ && (n == 0 || std::memcmp(data_, text, n * sizeof(char16_t)) == 0);
}

bool operator==(const char16_t* text, const String& s) { return s == text; }

// Fields count from 0 and may be empty: in "a,,b" field 1 is empty and field 2 is "b". A negative
// index or one past the last field also gives an empty string.
String String::GetToken(int index, char16_t separator) const {
  if (index < 0) return String();
  size_t start = 0;
  for (int field = 0;; ++field) {
    size_t end = start;
    while (end < length_ && data_[end] != separator) ++end;
    if (field == index) return String(data_ + start, end - start);
    if (end >= length_) return String();
    start = end + 1;
  }
}

// Returns everything after the index-th separator, later separators included: index 1 of "a,b,c"
// gives "b,c".
String String::GetTokenOffset(int index, char16_t separator) const {
  if (index < 0) return String();
  size_t pos = 0;
  for (int seen = 0; seen < index; ++seen) {
    while (pos < length_ && data_[pos] != separator) ++pos;
    if (pos >= length_) return String();
    ++pos;
  }
  return String(data_ + pos, length_ - pos);
}

String String::Left(size_t count) const { return String(data_, count < length_ ? count : length_); }

// Matches are taken left to right without overlap, and replaced text is not searched again: "aaa"
// with "aa" replaced by "b" becomes "ba". The result is built apart, so find and replacement may
// point into this string.
String& String::FindReplace(const char16_t* find, const char16_t* replacement) {
  const size_t findLength = Length16(find);
  if (findLength == 0 || length_ < findLength) return *this;
  const size_t replacementLength = Length16(replacement);
  String result;
  size_t pos = 0, copied = 0;
  bool changed = false;
  while (pos + findLength <= length_) {
    if (std::memcmp(data_ + pos, find, findLength * sizeof(char16_t)) == 0) {
      result.Append(data_ + copied, pos - copied);
      result.Append(replacement, replacementLength);
      pos += findLength;
      copied = pos;
      changed = true;
    } else {
      ++pos;
    }
  }
  if (!changed) return *this;
  result.Append(data_ + copied, length_ - copied);
  *this = std::move(result);
  return *this;
}

String& String::Clear() {
  length_ = 0;
  if (data_) data_[0] = 0;
  return *this;
}

// Compacts in place, as out never passes i. Only the space character goes; tabs and newlines stay.
String& String::KillSpaces() {
  size_t out = 0;
  for (size_t i = 0; i < length_; ++i) {
    if (data_[i] != u' ') data_[out++] = data_[i];
  }
  length_ = out;
  if (data_) data_[length_] = 0;
  return *this;
}

int String::ToInt(int base) const {
  if (base != 0 && (base < 2 || base > 36)) return 0;
  size_t i = 0;
  while (i < length_ && IsBlank(data_[i])) ++i;
  bool negative = false;
  if (i < length_ && (data_[i] == u'+' || data_[i] == u'-')) {
    negative = data_[i] == u'-';
    ++i;
  }
  // The prefix counts only with a hex digit behind it, so "0x" alone reads as 0 and stops at the
  // x.
  const bool hexPrefix = i + 2 < length_ && data_[i] == u'0' &&
                         (data_[i + 1] == u'x' || data_[i + 1] == u'X') &&
                         DigitValue(data_[i + 2]) < 16;
  if ((base == 16 || base == 0) && hexPrefix) {
    i += 2;
    base = 16;
  } else if (base == 0) {
    // With base 0 a leading zero means octal: "010" gives 8.
    base = (i < length_ && data_[i] == u'0') ? 8 : 10;
  }
  // Accumulate the magnitude with a ceiling just past the int range; more
  // digits only keep it clamped.
  constexpr long long kCeiling = 1LL << 32;
  long long magnitude = 0;
  for (; i < length_; ++i) {
    const int d = DigitValue(data_[i]);
    if (d >= base) break;
    magnitude = magnitude * base + d;
    // Clamping at every digit keeps the next multiplication, by 36 at most, well inside long long.
    // The ceiling lies above the magnitude of INT_MIN, so -2147483648 is still exact while
    // "99999999999" ends as INT_MAX.
    if (magnitude > kCeiling) magnitude = kCeiling;
  }
  const long long value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}

std::string String::ToUtf8() const {
  std::string out;
  try {
    platform::AppendUtf16AsUtf8(View(), out);
  } catch (...) {
    // Drops a half-converted text, so the caller gets either the whole conversion or nothing.
    out.clear();
  }
  return out;
}

String String::FromUtf8(std::string_view utf8) {
  String result;
  try {
    std::u16string wide;
    platform::AppendUtf8AsUtf16(utf8, wide);
    result.Append(wide.data(), wide.size());
  } catch (...) {
  }
  return result;
}
