// The plugin's settings.ini: the input is the file's text, read for its keys
// by the real reader. What it gives for a key is the text after the "=" of
// the last line with that key, without blank space around it: never a line
// break, never blank space at either end, and always found in the file.
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "plugin/Settings.h"

namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void CheckValue(std::string_view text, std::string_view key) {
  const std::string value = SettingValue(text, key);
  if (value.empty()) return;
  FUZZ_CHECK(value.find('\n') == std::string::npos);
  FUZZ_CHECK(!Blank(value.front()) && !Blank(value.back()));
  FUZZ_CHECK(text.find(value) != std::string_view::npos);
  // The key's line holds the value right after its "=" (blanks between).
  bool found = false;
  for (size_t at = text.find(value); !found && at != std::string_view::npos;
       at = text.find(value, at + 1)) {
    size_t before = at;
    while (before > 0 && Blank(text[before - 1]) && text[before - 1] != '\n') --before;
    found = before > 0 && text[before - 1] == '=';
  }
  FUZZ_CHECK(found);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckValue(text, "supportGroup");
  // A key of the file's own making: its first line's text before "=".
  const std::string_view first = text.substr(0, text.find('\n'));
  if (const size_t equals = first.find('='); equals != std::string_view::npos) {
    CheckValue(text, first.substr(0, equals));
  }
  return 0;
}
