/*
 * Turns the text of a key into a numeric code by trying one form after another on an uppercased
 * copy. The order of the tests matters, because a single digit is a key while longer digit strings
 * are codes. The caller's code is written only when a form matches.
 */
#include "Keys.h"

#include <cctype>
#include <charconv>

namespace headless {

namespace {

struct Named {
  const char* name;
  uint32_t code;
};

constexpr Named kNames[] = {
    {"BACKSPACE", 0x08}, {"BACK", 0x08},     {"TAB", 0x09},   {"ENTER", 0x0D},    {"RETURN", 0x0D},
    {"PAUSE", 0x13},     {"ESCAPE", 0x1B},   {"ESC", 0x1B},   {"SPACE", 0x20},    {"PAGEUP", 0x21},
    {"PRIOR", 0x21},     {"PAGEDOWN", 0x22}, {"NEXT", 0x22},  {"END", 0x23},      {"HOME", 0x24},
    {"LEFT", 0x25},      {"UP", 0x26},       {"RIGHT", 0x27}, {"DOWN", 0x28},     {"INSERT", 0x2D},
    {"DELETE", 0x2E},    {"MULTIPLY", 0x6A}, {"ADD", 0x6B},   {"SUBTRACT", 0x6D}, {"DECIMAL", 0x6E},
    {"DIVIDE", 0x6F},
};

// Accepts only a string that is a number to its last character; empty, overflowing or trailing
// text fails and leaves *out alone.
bool Number(const std::string& digits, int base, uint32_t* out) {
  uint32_t v = 0;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
  if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return false;
  *out = v;
  return true;
}

}  // namespace

bool ParseKey(const std::string& text, uint32_t* keyCode) {
  if (text.empty()) return false;
  std::string key;
  for (char c : text) key += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (key.size() > 3 && key.compare(0, 3, "VK_") == 0) key = key.substr(3);
  // Must precede the decimal test: "5" gives 0x35, the key, while "05" gives the code 5.
  if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]))) {
    *keyCode = static_cast<unsigned char>(key[0]);  // 'A'..'Z' and '0'..'9' are their own codes
    return true;
  }
  if (key.size() > 2 && key.compare(0, 2, "0X") == 0) return Number(key.substr(2), 16, keyCode);
  if (std::isdigit(static_cast<unsigned char>(key[0]))) return Number(key, 10, keyCode);
  uint32_t n = 0;
  // F5 gives 0x70 + 5 - 1 = 0x74; F25 matches nothing further down and is refused.
  if (key[0] == 'F' && Number(key.substr(1), 10, &n) && n >= 1 && n <= 24) {
    *keyCode = 0x70 + n - 1;
    return true;
  }
  if (key.compare(0, 6, "NUMPAD") == 0 && key.size() == 7 &&
      std::isdigit(static_cast<unsigned char>(key[6]))) {
    *keyCode = 0x60 + static_cast<uint32_t>(key[6] - '0');
    return true;
  }
  for (const Named& named : kNames) {
    if (key == named.name) {
      *keyCode = named.code;
      return true;
    }
  }
  return false;
}

}  // namespace headless
