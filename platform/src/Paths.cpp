/*
 * Builds paths as text, without resolving links or ".." and without asking whether the target
 * exists; only the program search looks files up. FullPath builds on ResolvePath, and the two user
 * folders share one helper. The environment is read again on each call, so a changed variable
 * takes effect at once.
 */
#include "platform/Paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace platform {

std::string ResolvePath(const std::string& path) {
  std::string result = path;
  std::replace(result.begin(), result.end(), '\\', '/');
  // An absolute path ignores the base. With the base "/data/", "a\b" becomes "/data/a/b".
  if (!result.empty() && result[0] == '/') return result;
  const char* base = std::getenv("VELNOR_BASE_DIR");
  if (!base || !*base) return result;
  std::string prefix = base;
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  if (result.empty()) return prefix;
  if (prefix != "/") prefix += '/';
  return prefix + result;
}

std::string FullPath(const std::string& path) {
  std::string resolved = ResolvePath(path);
  // The path is still relative when no base is set or the base itself is relative; the working
  // directory then goes in front.
  if (!resolved.empty() && resolved[0] == '/') return resolved;
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return resolved;
  std::string full = cwd;
  if (full != "/") full += '/';
  if (resolved.rfind("./", 0) == 0) resolved.erase(0, 2);
  return full + resolved;
}

namespace {

std::string UserFolder(const char* variable, const char* underHome) {
  const char* base = std::getenv(variable);
  std::string folder;
  // A relative value counts as unset. The fallback needs an absolute HOME, or the result is empty.
  if (base && base[0] == '/') {
    folder = base;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return {};
    folder = std::string(home) + "/" + underHome;
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder + "/velnor-music";
}

}  // namespace

std::string UserConfigFolder() { return UserFolder("XDG_CONFIG_HOME", ".config"); }

std::string UserStateFolder() { return UserFolder("XDG_STATE_HOME", ".local/state"); }

std::string FindProgramInPath(const char* program) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = dirs.substr(start, end - start);
    // Empty and relative elements are skipped, so nothing is looked up relative to the working
    // directory.
    if (!dir.empty() && dir[0] == '/') {
      const std::string candidate = dir + "/" + program;
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    start = end + 1;
  }
  return {};
}

}  // namespace platform
