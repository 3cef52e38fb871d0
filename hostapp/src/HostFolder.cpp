/*
 * Asks the environment first, then probes for a plugins directory; a filesystem error counts as a
 * miss.
 */
#include "HostFolder.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace headless {

namespace {

bool HoldsPlugins(const std::filesystem::path& folder) {
  std::error_code ec;
  return std::filesystem::is_directory(folder / "plugins", ec);
}

}  // namespace

std::string FindHostFolder() {
  namespace fs = std::filesystem;
  // An empty value counts as unset; a non-empty one is returned without a check for plugins/.
  if (const char* base = std::getenv("VELNOR_BASE_DIR"); base && *base) return base;
  if (HoldsPlugins(".")) return ".";
  std::error_code ec;
  const fs::path program = fs::canonical("/proc/self/exe", ec);
  if (!ec && HoldsPlugins(program.parent_path())) return program.parent_path().string();
  return ".";
}

}  // namespace headless
