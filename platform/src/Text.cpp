// ANSI text is the locale's code set; iconv decodes it, UTF-8 the platform's
// own codec.
#include "platform/Text.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/Utf.h"

namespace win {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// The byte order is named because plain "UTF-16" may make iconv put a byte order mark in front of
// the text.
constexpr const char* kUtf16 = "UTF-16LE";
#else
constexpr const char* kUtf16 = "UTF-16BE";
#endif

// For CP_ACP the answer follows the locale set with setlocale; a program that never calls it stays
// in the C locale. Other pages become names such as "CP1252", and iconv_open decides whether it
// knows them.
std::string CodeSetOf(UINT codePage) {
  if (codePage == CP_ACP) {
    const char* set = nl_langinfo(CODESET);
    return set && *set ? set : "ANSI_X3.4-1968";
  }
  if (codePage == CP_UTF8) return "UTF-8";
  return "CP" + std::to_string(codePage);
}

// An iconv converter, closed on every path.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (Valid()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  // False when iconv knows no such conversion.
  bool Valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t Get() const { return cd_; }

 private:
  iconv_t cd_;
};

// Decodes the whole input; a byte that starts no valid sequence becomes one
// U+FFFD and decoding goes on after it.
bool Decode(iconv_t cd, const char* src, size_t length, std::u16string& out) {
  std::vector<char16_t> chunk(256);
  char* in = const_cast<char*>(src);
  size_t inLeft = length;
  while (inLeft > 0) {
    char* outPtr = reinterpret_cast<char*>(chunk.data());
    size_t outLeft = chunk.size() * sizeof(char16_t);
    size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    size_t produced = (chunk.size() * sizeof(char16_t) - outLeft) / sizeof(char16_t);
    out.append(chunk.data(), produced);
    if (r != static_cast<size_t>(-1)) continue;
    // The chunk is full. Its units are already appended and the input stands at the first byte not
    // yet decoded, so the next round goes on from there.
    if (errno == E2BIG) continue;
    // EINVAL is a sequence cut off by the end of the input. Bytes are dropped singly, so the UTF-8
    // bytes E2 82 without their third become two replacements.
    if (errno == EILSEQ || errno == EINVAL) {
      out += kReplacement;
      ++in;
      --inLeft;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
      continue;
    }
    return false;
  }
  // Flush a stateful encoding.
  char* outPtr = reinterpret_cast<char*>(chunk.data());
  size_t outLeft = chunk.size() * sizeof(char16_t);
  iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
  out.append(chunk.data(), (chunk.size() * sizeof(char16_t) - outLeft) / sizeof(char16_t));
  return true;
}

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, const char* src, int srcLength, char16_t* dst,
                        int dstLength) {
  (void)flags;
  if (!src || srcLength == 0 || srcLength < -1 || dstLength < 0 || (dstLength > 0 && !dst)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t length = 0;
  if (srcLength == -1) {
    while (src[length]) ++length;
    ++length;  // the NUL is converted too
  } else {
    length = static_cast<size_t>(srcLength);
  }
  const std::string codeSet = CodeSetOf(codePage);
  std::u16string text;
  if (codeSet == "UTF-8") {
    // UTF-8 is decoded as everywhere else in the system (platform/Utf.h).
    platform::AppendUtf8AsUtf16(std::string_view(src, length), text);
  } else {
    const Converter converter(kUtf16, codeSet.c_str());
    if (!converter.Valid()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    if (!Decode(converter.Get(), src, length, text)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
  }
  if (text.size() > static_cast<size_t>(INT32_MAX)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  int needed = static_cast<int>(text.size());
  if (dstLength == 0) return needed;
  if (needed > dstLength) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  text.copy(dst, text.size());
  return needed;
}

}  // namespace win
