// Named mappings as files of the user in the runtime directory.
//
// Lifetime follows the paging-file mapping: every open handle (and every
// view) keeps a shared flock on the file; whoever lets go last takes an
// exclusive lock without waiting and, when it gets it, removes the file.
// An opener that had to wait for its shared lock checks that the file it
// locked is still the one linked under the name, and starts again if not;
// a file that nobody holds (its holders were killed) is removed as gone.
// A new record is made complete (sized, locked) under a temporary name and
// then linked, so nobody ever sees it half made.
#include "platform/SharedMemory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "NamedMutex_internal.h"
#include "NamedObjects.h"
#include "platform/RuntimeDir.h"
#include "platform/UniqueFd.h"

namespace win {

namespace {

using platform::UniqueFd;

struct Mapping {
  UniqueFd fd;
  size_t size = 0;
  std::string path;  // empty for an unnamed mapping
  int holders = 1;   // the handle and each view
  bool handleOpen = true;
};

struct Registry {
  std::mutex mutex;
  std::set<Mapping*> mappings;
  std::map<const void*, std::pair<Mapping*, size_t>> views;
};

Registry& GetRegistry() {
  static Registry* registry = new Registry();
  return *registry;
}

DWORD ErrorOf(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case ENOMEM:
    case ENOSPC:
    case EMFILE:
    case ENFILE:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    default:
      return ERROR_ACCESS_DENIED;
  }
}

// The file of a name, or empty when the name cannot be one.
std::string PathOf(const char16_t* name, DWORD* error) {
  return detail::NamedObjectPath(name, ".shm", error);
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void LockShared(int fd) {
  while (::flock(fd, LOCK_SH) != 0 && errno == EINTR) {
  }
}

// Opens the existing record, refusing anything that is not a regular file
// of the user. Its size is not refused: any process of the user can shorten
// or extend it, and the record is read and written through the descriptor,
// so the size it has now says nothing. None with errno ENOENT when there is
// none; none with *refused set when refused. *st is the file's status as opened.
UniqueFd OpenExisting(const std::string& path, struct stat* st, bool* refused) {
  *refused = false;
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    *refused = errno == ELOOP;  // a symbolic link
    return {};
  }
  if (::fstat(fd.Get(), st) != 0 || !S_ISREG(st->st_mode) ||
      st->st_uid != platform::EffectiveUser()) {
    *refused = true;
    return {};
  }
  return fd;
}

// Makes a new zero-filled record under the name; none with errno EEXIST when
// another one got there first.
UniqueFd CreateNew(const std::string& path, size_t size) {
  unsigned random = 0;
  if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    random = static_cast<unsigned>(::getpid());
  }
  size_t slash = path.rfind('/');
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, ".new-%d-%08x", static_cast<int>(::getpid()), random);
  std::string temp = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + suffix;
  UniqueFd fd(::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return {};
  int error = 0;
  if (::ftruncate(fd.Get(), static_cast<off_t>(size)) != 0) {
    error = errno;
  } else {
    LockShared(fd.Get());
    if (::link(temp.c_str(), path.c_str()) != 0) error = errno;
  }
  ::unlink(temp.c_str());
  if (error) {
    fd.Reset();
    errno = error;  // what the caller reads, not the close's
    return {};
  }
  return fd;
}

// Opens (and, when allowed, creates) the record and holds its shared lock.
UniqueFd Acquire(const std::string& path, size_t size, bool mayCreate, bool* existed,
                 size_t* actual, DWORD* error) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    bool refused = false;
    struct stat opened {};
    UniqueFd fd = OpenExisting(path, &opened, &refused);
    if (refused) {
      *error = ERROR_ACCESS_DENIED;
      return {};
    }
    if (fd) {
      // Nobody holding it means its last holder died without closing: the
      // record went with it, as a paging-file mapping would.
      // The descriptor's device and inode stay what the open found, so
      // only the name is looked up again (a poll pays for every call).
      struct stat linked {};
      if (::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0) {
        if (::lstat(path.c_str(), &linked) == 0 && SameFile(opened, linked)) {
          ::unlink(path.c_str());
        }
        continue;
      }
      LockShared(fd.Get());
      if (::lstat(path.c_str(), &linked) == 0 && SameFile(opened, linked)) {
        *existed = true;
        // the record's own size, whatever the file's is now
        *actual = size != 0 ? size : static_cast<size_t>(opened.st_size);
        return fd;
      }
      continue;  // its last holder removed it meanwhile
    }
    if (errno != ENOENT) {
      *error = ErrorOf(errno);
      return {};
    }
    if (!mayCreate) {
      *error = ERROR_FILE_NOT_FOUND;
      return {};
    }
    fd = CreateNew(path, size);
    if (fd) {
      *existed = false;
      *actual = size;
      return fd;
    }
    if (errno != EEXIST) {
      *error = ErrorOf(errno);
      return {};
    }
  }
  *error = ERROR_ACCESS_DENIED;
  return {};
}

HANDLE Register(UniqueFd fd, size_t size, std::string path) {
  auto m = std::make_unique<Mapping>();
  m->fd = std::move(fd);
  m->size = size;
  m->path = std::move(path);
  Registry& r = GetRegistry();
  std::lock_guard lock(r.mutex);
  r.mappings.insert(m.get());
  return m.release();  // the registry's from now on
}

// Under the registry's lock. The last holder removes a named record that
// no other handle, here or elsewhere, holds.
void Release(Registry& r, Mapping* m) {
  if (--m->holders > 0) return;
  r.mappings.erase(m);
  if (!m->path.empty() && ::flock(m->fd.Get(), LOCK_EX | LOCK_NB) == 0) {
    struct stat mine {
    }, linked{};
    if (::fstat(m->fd.Get(), &mine) == 0 && ::lstat(m->path.c_str(), &linked) == 0 &&
        SameFile(mine, linked)) {
      ::unlink(m->path.c_str());
    }
  }
  delete m;  // its descriptor, and with it the lock, goes too
}

// Under the registry's lock: the mapping of an open handle, or null with
// ERROR_INVALID_HANDLE.
Mapping* OpenMapping(Registry& r, HANDLE handle) {
  auto* m = static_cast<Mapping*>(handle);
  if (!r.mappings.count(m) || !m->handleOpen) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return m;
}

// A handle on the named record (size 0: any size), created when allowed;
// null with the last error set on failure.
HANDLE OpenNamed(const char16_t* name, size_t size, bool mayCreate, bool* existed) {
  DWORD error = ERROR_SUCCESS;
  std::string path = PathOf(name, &error);
  if (path.empty()) {
    SetLastError(error);
    return nullptr;
  }
  size_t actual = 0;
  UniqueFd fd = Acquire(path, size, mayCreate, existed, &actual, &error);
  if (!fd) {
    SetLastError(error);
    return nullptr;
  }
  return Register(std::move(fd), actual, std::move(path));
}

}  // namespace

HANDLE CreateFileMappingW(HANDLE hFile, void*, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, const char16_t* name) {
  uint64_t size = (static_cast<uint64_t>(maximumSizeHigh) << 32) | maximumSizeLow;
  if (hFile != INVALID_HANDLE_VALUE || protect != PAGE_READWRITE || size == 0 ||
      size > static_cast<uint64_t>(INT64_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!name) {  // an unnamed mapping of this process
    UniqueFd fd(::memfd_create("velnor-mapping", MFD_CLOEXEC));
    if (!fd || ::ftruncate(fd.Get(), static_cast<off_t>(size)) != 0) {
      SetLastError(ErrorOf(errno));
      return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return Register(std::move(fd), size, {});
  }
  bool existed = false;
  HANDLE handle = OpenNamed(name, size, true, &existed);
  if (handle) SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

HANDLE OpenFileMappingW(DWORD, BOOL, const char16_t* name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool existed = false;
  HANDLE handle = OpenNamed(name, 0, false, &existed);
  if (handle) SetLastError(ERROR_SUCCESS);
  return handle;
}

void* MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow,
                    size_t bytes) {
  Registry& r = GetRegistry();
  std::lock_guard lock(r.mutex);
  Mapping* m = OpenMapping(r, mapping);
  if (!m) return nullptr;
  uint64_t offset = (static_cast<uint64_t>(offsetHigh) << 32) | offsetLow;
  uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  if (offset % page != 0 || offset >= m->size || (bytes != 0 && bytes > m->size - offset)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  size_t length = bytes ? bytes : static_cast<size_t>(m->size - offset);
  struct stat now {};
  if (::fstat(m->fd.Get(), &now) != 0 || static_cast<uint64_t>(now.st_size) < offset + length) {
    SetLastError(ERROR_ACCESS_DENIED);  // a view past the file's end would fault at once
    return nullptr;
  }
  int prot = 0;
  if (desiredAccess & (FILE_MAP_WRITE | FILE_MAP_READ)) prot |= PROT_READ;
  if (desiredAccess & FILE_MAP_WRITE) prot |= PROT_WRITE;
  if (prot == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  void* view = ::mmap(nullptr, length, prot, MAP_SHARED, m->fd.Get(), static_cast<off_t>(offset));
  if (view == MAP_FAILED) {
    SetLastError(ErrorOf(errno));
    return nullptr;
  }
  r.views[view] = {m, length};
  ++m->holders;  // a view keeps the record as a handle does
  return view;
}

BOOL ReadMappingBytes(HANDLE mapping, void* into, size_t bytes, size_t* fromFile) {
  Registry& r = GetRegistry();
  std::lock_guard lock(r.mutex);
  Mapping* m = OpenMapping(r, mapping);
  if (!m) return 0;
  if (bytes != 0 && into == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto* out = static_cast<unsigned char*>(into);
  size_t done = 0;
  while (done < bytes) {
    const ssize_t n = ::pread(m->fd.Get(), out + done, bytes - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SetLastError(ErrorOf(errno));
      return 0;
    }
    if (n == 0) break;  // the file ends here now
    done += static_cast<size_t>(n);
  }
  if (done < bytes) std::memset(out + done, 0, bytes - done);
  if (fromFile) *fromFile = done;
  return 1;
}

BOOL WriteMappingBytes(HANDLE mapping, size_t offset, const void* from, size_t bytes) {
  Registry& r = GetRegistry();
  std::lock_guard lock(r.mutex);
  Mapping* m = OpenMapping(r, mapping);
  if (!m) return 0;
  if ((bytes != 0 && from == nullptr) || offset > m->size || bytes > m->size - offset) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const auto* in = static_cast<const unsigned char*>(from);
  size_t done = 0;
  while (done < bytes) {
    const ssize_t n =
        ::pwrite(m->fd.Get(), in + done, bytes - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      SetLastError(n < 0 ? ErrorOf(errno) : ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    done += static_cast<size_t>(n);
  }
  // Someone shortened or extended the file: it gets the record's size back,
  // what was cut reading as zeros.
  struct stat now {};
  if (::fstat(m->fd.Get(), &now) == 0 && static_cast<size_t>(now.st_size) != m->size &&
      ::ftruncate(m->fd.Get(), static_cast<off_t>(m->size)) != 0) {
    SetLastError(ErrorOf(errno));
    return 0;
  }
  return 1;
}

BOOL UnmapViewOfFile(const void* view) {
  Registry& r = GetRegistry();
  std::lock_guard lock(r.mutex);
  auto it = r.views.find(view);
  if (it == r.views.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto [m, length] = it->second;
  r.views.erase(it);
  ::munmap(const_cast<void*>(view), length);
  Release(r, m);
  return 1;
}

BOOL CloseHandle(HANDLE handle) {
  if (detail::CloseNamedMutex(handle)) return 1;
  Registry& r = GetRegistry();
  std::lock_guard lock(r.mutex);
  Mapping* m = OpenMapping(r, handle);
  if (!m) return 0;
  m->handleOpen = false;
  Release(r, m);
  return 1;
}

}  // namespace win
