#include "platform/Paths.h"

#include <algorithm>
#include <cstdlib>

namespace platform {

std::string ResolvePath(const std::string& path) {
  std::string result = path;
  std::replace(result.begin(), result.end(), '\\', '/');
  if (!result.empty() && result[0] == '/') return result;
  const char* base = std::getenv("VELNOR_BASE_DIR");
  if (!base || !*base) return result;
  std::string prefix = base;
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  if (result.empty()) return prefix;
  if (prefix != "/") prefix += '/';
  return prefix + result;
}

}  // namespace platform
