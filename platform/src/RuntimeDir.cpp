// The per-user runtime directory holds the window directory, the process
// sockets and the shared records, so it must be the user's own and closed to
// other users' writes.
#include "platform/RuntimeDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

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

}  // namespace

std::string RuntimeDirectory() {
  if (const char* forced = std::getenv("VELNOR_RUNTIME_DIR"); forced && *forced) {
    return MadeOrChecked(WithoutTrailingSlash(forced));
  }
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg && xdg[0] == '/') {
    std::string path = WithoutTrailingSlash(xdg);
    if (IsSafeDirectory(path)) return path;
  }
  std::string tmp = "/tmp";
  if (const char* t = std::getenv("TMPDIR"); t && t[0] == '/') tmp = WithoutTrailingSlash(t);
  return MadeOrChecked(tmp + "/velnor-" + std::to_string(::geteuid()));
}

}  // namespace platform
