// The per-user runtime directory holds the window directory, the process
// sockets and the shared records, so it must be the user's own and closed to
// other users' writes.
#include "platform/RuntimeDir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace platform {

uid_t EffectiveUser() {
  static const uid_t user = ::geteuid();
  return user;
}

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
  return S_ISDIR(st.st_mode) && st.st_uid == EffectiveUser() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The private folder (see Fallback) goes with the last process that used
// it: each one that uses it holds a shared flock on the folder; the one that
// ends and then gets the lock alone removes the folder and what is in it.
// The marker file tells the private folder apart from a folder the user
// named, which is never removed.
constexpr char kPrivateMarker[] = ".velnor-private";

struct PrivateUse {
  std::mutex mutex;
  std::set<std::string> joined;
  std::vector<std::pair<std::string, int>> folders;  // path, descriptor holding the lock
  pid_t user = 0;  // a forked child shares the descriptors, not the right to remove
};

PrivateUse& GetPrivateUse() {
  static PrivateUse* use = new PrivateUse();  // outlives every thread's end
  return *use;
}

// Removes what the folder holds, never following a link.
void RemoveContents(int dirFd) {
  DIR* dir = ::fdopendir(::dup(dirFd));
  if (!dir) return;
  while (dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st {};
    if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      const int sub = ::openat(dirFd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) {
        RemoveContents(sub);
        ::close(sub);
      }
      ::unlinkat(dirFd, e->d_name, AT_REMOVEDIR);
    } else {
      ::unlinkat(dirFd, e->d_name, 0);
    }
  }
  ::closedir(dir);
}

void LeavePrivateFolders() {
  PrivateUse& use = GetPrivateUse();
  std::lock_guard lock(use.mutex);
  if (use.user != ::getpid()) return;
  for (auto& [path, fd] : use.folders) {
    struct stat held {
    }, linked{};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 &&
        ::lstat(path.c_str(), &linked) == 0 && held.st_dev == linked.st_dev &&
        held.st_ino == linked.st_ino) {
      RemoveContents(fd);
      ::rmdir(path.c_str());
    }
    ::close(fd);
  }
  use.folders.clear();
}

bool IsPrivateFolder(const std::string& path) {
  struct stat st {};
  const std::string marker = path + "/" + kPrivateMarker;
  return ::lstat(marker.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == EffectiveUser();
}

// Takes this process's share of the folder when it is a private one; each
// path is looked at once.
void JoinIfPrivate(const std::string& path) {
  PrivateUse& use = GetPrivateUse();
  std::lock_guard lock(use.mutex);
  if (use.user != ::getpid()) {  // a forked child starts with none of its own
    use.joined.clear();
    use.folders.clear();
    use.user = ::getpid();
  }
  if (!use.joined.insert(path).second || !IsPrivateFolder(path)) return;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  while (::flock(fd, LOCK_SH) != 0 && errno == EINTR) {
  }
  if (use.folders.empty()) std::atexit(LeavePrivateFolders);
  use.folders.emplace_back(path, fd);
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
    const std::string marker = pattern + "/" + kPrivateMarker;
    const int made =
        ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (made >= 0) ::close(made);
    JoinIfPrivate(pattern);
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
    std::string path = MadeOrChecked(WithoutTrailingSlash(forced));
    // A program started by a process that had to make a private folder.
    if (!path.empty()) JoinIfPrivate(path);
    return path;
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
