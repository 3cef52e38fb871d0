/*
 * Turns the UTF-16 name of a shared object into the path of its file in the runtime directory, and
 * refuses a bad name before that directory is looked up.
 */
#include "NamedObjects.h"

#include "platform/RuntimeDir.h"
#include "platform/Utf.h"

namespace win::detail {

namespace {
constexpr size_t kMaxNameBytes = 200;
}  // namespace

std::string NamedObjectPath(const char16_t* name, const char* suffix, DWORD* error) {
  std::string text = platform::Utf16ToUtf8(name);
  // One prefix at most is cut: Global\Local\x becomes Local\x, which the backslash test below then
  // refuses.
  for (const char* prefix : {"Local\\", "Global\\"}) {
    if (text.rfind(prefix, 0) == 0) {
      text.erase(0, std::char_traits<char>::length(prefix));
      break;
    }
  }
  if (text.empty() || text == "." || text == ".." || text.find('/') != std::string::npos ||
      text.find('\\') != std::string::npos || text.size() > kMaxNameBytes) {
    *error = ERROR_INVALID_PARAMETER;
    return {};
  }
  std::string runtime = platform::RuntimeDirectory();
  if (runtime.empty()) {
    *error = ERROR_PATH_NOT_FOUND;
    return {};
  }
  return runtime + "/" + text + suffix;
}

}  // namespace win::detail
