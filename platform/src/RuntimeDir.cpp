// The per-user runtime directory holds the window directory, the process
// sockets and the shared records, so it must be the user's own and closed to
// other users' writes.
#include "platform/RuntimeDir.h"

#include <fcntl.h>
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
// other user may write into.
bool IsSafeDirectory(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
            (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  ::close(fd);
  return ok;
}

std::string MadeOrChecked(const std::string& path) {
  if (path.empty() || path[0] != '/') return {};
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return {};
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
