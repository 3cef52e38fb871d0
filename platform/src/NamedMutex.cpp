#include "platform/NamedMutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "NamedMutex_internal.h"
#include "NamedObjects.h"
#include "platform/UniqueFd.h"
#include "platform/Utf.h"

namespace win {

namespace {

using platform::UniqueFd;

// The lock file goes with its last user: whoever closes a handle (or ends)
// while nobody holds the lock removes it, so that no lock file of a host that
// ended stays behind. A taker therefore checks, once it holds the lock, that
// the file it locked is still the one linked under the path, and starts again
// on the path's file if not (the remover held the lock while it unlinked).
struct NamedMutex {
  UniqueFd fd;  // closing it lets go of the lock
  std::string path;
  pid_t opener = 0;  // a forked child shares the descriptor, not the right to remove
  bool held = false;
};

struct Registry {
  std::mutex mutex;
  std::set<NamedMutex*> mutexes;
};

void RemoveAllUnheld();

Registry& GetRegistry() {
  static Registry* registry = [] {
    auto* r = new Registry();  // outlives every thread's end
    std::atexit(RemoveAllUnheld);
    return r;
  }();
  return *registry;
}

bool SameFile(int fd, const std::string& path) {
  struct stat mine {
  }, linked{};
  return ::fstat(fd, &mine) == 0 && ::lstat(path.c_str(), &linked) == 0 &&
         mine.st_dev == linked.st_dev && mine.st_ino == linked.st_ino;
}

// Under the registry's lock. Removes the lock file when this handle holds
// the lock or can take it without waiting (nobody else holds it); a handle
// elsewhere that opened the file meanwhile moves on to the path's next file.
void RemoveUnheld(NamedMutex* m) {
  if (m->opener != ::getpid() || !m->fd) return;
  if (!m->held && ::flock(m->fd.Get(), LOCK_EX | LOCK_NB) != 0) return;
  if (SameFile(m->fd.Get(), m->path)) ::unlink(m->path.c_str());
  if (!m->held) ::flock(m->fd.Get(), LOCK_UN);
}

void RemoveAllUnheld() {
  Registry& r = GetRegistry();
  std::lock_guard lock(r.mutex);
  for (NamedMutex* m : r.mutexes) RemoveUnheld(m);
}

// Opens the lock file, refusing anything but a regular file of the user.
UniqueFd OpenLockFile(const std::string& path, bool* made) {
  *made = false;
  UniqueFd fd(
      ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
  if (fd) {
    *made = true;
  } else if (errno == EEXIST) {
    fd.Reset(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  }
  if (!fd) {
    SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED);
    return {};
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return {};
  }
  return fd;
}

// One try at the lock, without waiting: 1 taken, 0 held elsewhere, -1 error.
int TryLock(NamedMutex* m) {
  Registry& r = GetRegistry();
  std::lock_guard lock(r.mutex);
  if (!r.mutexes.count(m)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  if (m->held) return 1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    while (::flock(m->fd.Get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno == EWOULDBLOCK) return 0;
      SetLastError(ERROR_ACCESS_DENIED);
      return -1;
    }
    if (SameFile(m->fd.Get(), m->path)) {
      m->held = true;
      return 1;
    }
    // Its last user removed the file meanwhile: the lock is the path's file's.
    bool made = false;
    UniqueFd next = OpenLockFile(m->path, &made);
    if (!next) return -1;
    m->fd = std::move(next);  // lets go of the removed file's lock
  }
  SetLastError(ERROR_ACCESS_DENIED);
  return -1;
}

}  // namespace

namespace {

HANDLE CreateMutexAt(const std::string& path, BOOL initialOwner) {
  bool made = false;
  UniqueFd fd = OpenLockFile(path, &made);
  if (!fd) return nullptr;
  auto owner = std::make_unique<NamedMutex>();
  owner->fd = std::move(fd);
  owner->path = path;
  owner->opener = ::getpid();
  NamedMutex* m = owner.get();
  {
    Registry& r = GetRegistry();
    std::lock_guard lock(r.mutex);
    r.mutexes.insert(m);
    owner.release();  // the registry's from now on
  }
  if (initialOwner) TryLock(m);
  SetLastError(made ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
  return m;
}

}  // namespace

HANDLE CreateMutexW(void*, BOOL initialOwner, const char16_t* name) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  DWORD error = ERROR_SUCCESS;
  const std::string path = detail::NamedObjectPath(name, ".lock", &error);
  if (path.empty()) {
    SetLastError(error);
    return nullptr;
  }
  return CreateMutexAt(path, initialOwner);
}

DWORD GetMutexOwnerProcessId(const char16_t* name) {
  if (name == nullptr) return 0;
  DWORD error = ERROR_SUCCESS;
  const std::string path = detail::NamedObjectPath(name, ".lock", &error);
  struct stat st {};
  if (path.empty() || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_uid != ::geteuid())
    return 0;
  // The system's table of locks: "1: FLOCK  ADVISORY  WRITE <pid> <maj>:<min>:<inode> 0 EOF".
  FILE* locks = std::fopen("/proc/locks", "re");
  if (locks == nullptr) return 0;
  DWORD owner = 0;
  char line[256];
  while (owner == 0 && std::fgets(line, sizeof line, locks)) {
    char kind[16] = {}, mode[16] = {};
    long pid = 0;
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    // A waiter's line starts "1: -> FLOCK"; it does not hold the lock.
    if (std::sscanf(line, "%*d: %15s %*s %15s %ld %x:%x:%llu", kind, mode, &pid, &major, &minor,
                    &inode) != 6)
      continue;
    if (std::strcmp(kind, "FLOCK") == 0 && std::strcmp(mode, "WRITE") == 0 && pid > 0 &&
        major == ::major(st.st_dev) && minor == ::minor(st.st_dev) && inode == st.st_ino)
      owner = static_cast<DWORD>(pid);
  }
  std::fclose(locks);
  return owner;
}

HANDLE CreateFileMutexW(BOOL initialOwner, const char16_t* path) {
  const std::string file = path == nullptr ? std::string() : platform::Utf16ToUtf8(path);
  if (file.empty() || file[0] != '/' || file.back() == '/') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateMutexAt(file, initialOwner);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  auto* m = static_cast<NamedMutex*>(handle);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (true) {
    // Polled, not a blocking flock: a thread that waits can always be ended.
    const int taken = TryLock(m);
    if (taken < 0) return WAIT_FAILED;
    if (taken > 0) {
      SetLastError(ERROR_SUCCESS);
      return WAIT_OBJECT_0;
    }
    const auto now = std::chrono::steady_clock::now();
    if (milliseconds != INFINITE && now >= end) {
      SetLastError(ERROR_TIMEOUT);
      return WAIT_TIMEOUT;
    }
    // The cast below drops fractions, so 1 ms is added back: with 3.6 ms left the pause is 4 ms,
    // and with 0.4 ms it is 1 ms rather than a busy loop.
    auto pause = std::chrono::milliseconds(10);
    if (milliseconds != INFINITE)
      pause = std::min(pause, std::chrono::duration_cast<std::chrono::milliseconds>(end - now) +
                                  std::chrono::milliseconds(1));
    std::this_thread::sleep_for(pause);
  }
}

BOOL ReleaseMutex(HANDLE handle) {
  Registry& r = GetRegistry();
  std::lock_guard lock(r.mutex);
  auto* m = static_cast<NamedMutex*>(handle);
  if (!r.mutexes.count(m)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (!m->held) {
    SetLastError(ERROR_NOT_OWNER);
    return 0;
  }
  ::flock(m->fd.Get(), LOCK_UN);
  m->held = false;
  SetLastError(ERROR_SUCCESS);
  return 1;
}

namespace detail {

bool CloseNamedMutex(HANDLE handle) {
  Registry& r = GetRegistry();
  std::lock_guard lock(r.mutex);
  auto* m = static_cast<NamedMutex*>(handle);
  if (!r.mutexes.erase(m)) return false;
  RemoveUnheld(m);
  delete m;  // lets go of the lock
  return true;
}

}  // namespace detail

}  // namespace win
