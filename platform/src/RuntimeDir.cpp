// The per-user runtime directory holds the window directory, the process
// sockets and the shared records, so it must be the user's own and closed to
// other users' writes.
#include "platform/RuntimeDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace platform {

namespace {

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// True when the path names a directory (not a link) of the user that no
// other user may write into. One lstat: the directory is looked up on every
// open of a record or a window, once per frame and source. Swapping it for
// something else afterwards would need write access to its parent, which is
// the user's own or a sticky temporary folder.
bool IsSafeDirectory(const std::string& path, bool* missing = nullptr) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (missing) *missing = errno == ENOENT;
    return false;
  }
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string MadeOrChecked(const std::string& path) {
  if (path.empty() || path[0] != '/') return {};
  bool missing = false;
  if (IsSafeDirectory(path, &missing)) return path;
  if (!missing || (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)) return {};
  return IsSafeDirectory(path) ? path : std::string();
}

// Without $XDG_RUNTIME_DIR: <tmp>/velnor-<uid>, which every process of the
// user finds. Another user can make that name first (a folder of theirs, a
// link); then this process makes a folder of an unguessable name beside it,
// which nobody can have taken, and keeps it for its life. The programs it
// starts are handed it (ChildEnvironment.h).
struct Fallback {
  std::mutex mutex;
  std::string privateFolder;
  std::string warning;
};

Fallback& GetFallback() {
  static Fallback* fallback = new Fallback();  // outlives every thread's end
  return *fallback;
}

std::string FallbackDirectory() {
  std::string tmp = "/tmp";
  if (const char* t = std::getenv("TMPDIR"); t && t[0] == '/') tmp = WithoutTrailingSlash(t);
  const std::string shared = tmp + "/velnor-" + std::to_string(::geteuid());
  Fallback& fallback = GetFallback();
  std::lock_guard lock(fallback.mutex);
  if (!fallback.privateFolder.empty() && IsSafeDirectory(fallback.privateFolder)) {
    return fallback.privateFolder;
  }
  if (std::string chosen = MadeOrChecked(shared); !chosen.empty()) return chosen;
  const std::string why = "the runtime directory " + shared +
                          " is not a folder of this user closed to others (another user may "
                          "have made it)";
  const std::string fix = "Set XDG_RUNTIME_DIR to a folder of your own of mode 0700.";
  std::string pattern = shared + "-XXXXXX";
  if (::mkdtemp(pattern.data()) && IsSafeDirectory(pattern)) {
    fallback.privateFolder = pattern;
    fallback.warning = why + "; using " + pattern +
                       " instead, which only this process and the programs it starts share. " + fix;
    return pattern;
  }
  fallback.warning = why +
                     ", and no private folder could be made beside it: the overlay gets "
                     "no song list. " +
                     fix;
  return {};
}

}  // namespace

std::string RuntimeDirectory() {
  if (const char* forced = std::getenv("VELNOR_RUNTIME_DIR"); forced && *forced) {
    return MadeOrChecked(WithoutTrailingSlash(forced));
  }
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg && xdg[0] == '/') {
    std::string path = WithoutTrailingSlash(xdg);
    if (IsSafeDirectory(path)) return path;
  }
  return FallbackDirectory();
}

std::string RuntimeDirectoryWarning() {
  Fallback& fallback = GetFallback();
  std::lock_guard lock(fallback.mutex);
  return fallback.warning;
}

}  // namespace platform
