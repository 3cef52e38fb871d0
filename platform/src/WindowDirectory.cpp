/*
 * Keeps window entries as small files shared between processes and checks them when reading them
 * back. ReserveEntry writes the text from Serialize to a temporary file and links it to the
 * window's name. ReadEntry checks the file and ParseEntry its text; ListEntries calls ReadEntry
 * for the names that look like windows. PrepareDirectories has to succeed first, since the other
 * functions do not create the directories. The inode recorded by ReserveEntry or ReadEntry is what
 * RemoveEntry compares later.
 */
#include "WindowDirectory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/UniqueFd.h"
#include "platform/Utf.h"

namespace win::detail {

namespace {

using platform::UniqueFd;

// ReadEntry refuses a larger file before allocating memory for it.
constexpr size_t kMaxEntryBytes = 64 * 1024;

std::string WindowDir(const std::string& runtime) { return runtime + "/velnor-windows"; }

// Fixed width and lowercase, so 255 gives "000000ff"; ListEntries looks for exactly this shape.
std::string EntryName(HWND window) {
  char name[16];
  std::snprintf(name, sizeof name, "%08x", window);
  return name;
}

// A directory that already exists is accepted, so the mode given to mkdir is no proof. Owner and
// write bits are read from the open descriptor, because the path could name something else by
// then; O_NOFOLLOW refuses a symlink in the last component.
bool PrivateDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return false;
  struct stat st {};
  return ::fstat(fd.Get(), &st) == 0 && st.st_uid == ::geteuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Holds the directory's lock file for a scope.
class DirectoryLock {
 public:
  explicit DirectoryLock(const std::string& runtime) {
    std::string path = WindowDir(runtime) + "/.lock";
    fd_.Reset(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd_) {
      // A signal can interrupt the wait for the lock; it is then taken up again.
      while (::flock(fd_.Get(), LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  bool Held() const { return static_cast<bool>(fd_); }

 private:
  UniqueFd fd_;  // the lock goes with the descriptor
};

// The lengths count UTF-8 bytes after conversion, and the two texts follow the head with no
// separator. Pid 42, class "Edit" and title "Hi" give "VW1 42 <token> 1 4 2", a newline and
// "EditHi".
std::string Serialize(const DirectoryEntry& e) {
  std::string cls = platform::Utf16ToUtf8(e.className);
  std::string title = platform::Utf16ToUtf8(e.title);
  char head[128];
  std::snprintf(head, sizeof head, "VW1 %d %s %d %zu %zu\n", static_cast<int>(e.pid),
                e.token.c_str(), e.topLevel ? 1 : 0, cls.size(), title.size());
  return head + cls + title;
}

// The token names the process's socket file, so it must be what MakeToken
// gives: 16 lowercase hex digits, never a path.
bool IsToken(const char* token) {
  return std::strlen(token) == 16 && std::strspn(token, "0123456789abcdef") == 16;
}

}  // namespace

std::optional<DirectoryEntry> ParseEntry(const std::string& text, HWND window) {
  size_t eol = text.find('\n');
  if (eol == std::string::npos || eol > 120) return std::nullopt;
  std::string head = text.substr(0, eol);
  int pid = 0, top = 0;
  char token[32] = {};
  size_t clsLen = 0, titleLen = 0;
  if (std::sscanf(head.c_str(), "VW1 %d %31s %d %zu %zu", &pid, token, &top, &clsLen, &titleLen) !=
      5) {
    return std::nullopt;
  }
  size_t body = text.size() - eol - 1;
  // clsLen > body is tested first, so that body - clsLen cannot wrap. Subtracting also avoids
  // adding two lengths taken from the file, whose sum could overflow.
  if (pid <= 0 || !IsToken(token) || (top != 0 && top != 1) || clsLen > body ||
      titleLen != body - clsLen) {
    return std::nullopt;
  }
  // Only the head Serialize writes: no signs, zeros or blanks of its own.
  char canonical[128];
  // sscanf would accept "+42" or "042" as 42; printing the values again and comparing leaves one
  // spelling for each entry.
  std::snprintf(canonical, sizeof canonical, "VW1 %d %s %d %zu %zu", pid, token, top, clsLen,
                titleLen);
  if (head != canonical) return std::nullopt;
  DirectoryEntry e;
  e.window = window;
  e.pid = pid;
  e.token = token;
  e.topLevel = top != 0;
  e.className = platform::Utf8ToUtf16(text.substr(eol + 1, clsLen));
  e.title = platform::Utf8ToUtf16(text.substr(eol + 1 + clsLen));
  return e;
}

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// write may take only part of the data, so the loop goes on from done. A result of 0 counts as
// failure, or the loop could spin.
bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool PrepareDirectories(const std::string& runtime) {
  // An empty runtime would place the directories at the file system's root.
  return !runtime.empty() && PrivateDirectory(WindowDir(runtime)) &&
         PrivateDirectory(runtime + "/velnor-sockets");
}

std::string SocketPath(const std::string& runtime, pid_t pid, const std::string& token) {
  return runtime + "/velnor-sockets/" + std::to_string(pid) + "-" + token + ".sock";
}

bool ReserveEntry(const std::string& runtime, DirectoryEntry& entry) {
  static std::atomic<unsigned> counter{0};
  std::string dir = WindowDir(runtime);
  // The pid and the counter keep temporary names apart between processes and threads; ListEntries
  // skips them because they are not 8 hex digits.
  std::string temp = dir + "/.new-" + std::to_string(::getpid()) + "-" + entry.token + "-" +
                     std::to_string(counter++);
  struct stat st {};
  bool written = false;
  bool statted = false;
  {
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return false;
    written = WriteAll(fd.Get(), Serialize(entry));
    // A link is a second name for the same inode, so the number read here is also that of the
    // final entry.
    statted = ::fstat(fd.Get(), &st) == 0;
  }
  bool linked = false;
  int saved = EIO;
  if (written && statted) {
    DirectoryLock lock(runtime);
    if (lock.Held()) {
      // link fails with EEXIST when the name exists, so testing and taking the value are one step.
      // errno is saved at once, since the unlock and the unlink below may change it.
      linked = ::link(temp.c_str(), (dir + "/" + EntryName(entry.window)).c_str()) == 0;
      saved = errno;
    }
  }
  ::unlink(temp.c_str());
  if (!linked) {
    errno = saved;
    return false;
  }
  entry.inode = st.st_ino;
  return true;
}

void RemoveEntry(const std::string& runtime, HWND window, ino_t inode) {
  std::string path = WindowDir(runtime) + "/" + EntryName(window);
  DirectoryLock lock(runtime);
  struct stat st {};
  // lstat looks at the name itself and not at a symlink's target; a missing file or a different
  // inode leaves everything as it is.
  if (::lstat(path.c_str(), &st) == 0 && st.st_ino == inode) ::unlink(path.c_str());
}

std::optional<DirectoryEntry> ReadEntry(const std::string& runtime, HWND window) {
  if (window == 0) return std::nullopt;
  std::string path = WindowDir(runtime) + "/" + EntryName(window);
  // O_NONBLOCK keeps the open from waiting on a FIFO of that name; the check after it accepts only
  // regular files owned by the user.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      static_cast<size_t>(st.st_size) > kMaxEntryBytes) {
    return std::nullopt;
  }
  std::string text(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::read(fd.Get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // The file shrank after fstat or a read failed, and part of an entry must not be parsed.
  if (done != text.size()) return std::nullopt;
  std::optional<DirectoryEntry> result = ParseEntry(text, window);
  if (result) result->inode = st.st_ino;
  return result;
}

std::vector<DirectoryEntry> ListEntries(const std::string& runtime) {
  std::vector<DirectoryEntry> entries;
  std::vector<HWND> values;
  {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(WindowDir(runtime).c_str()));
    if (!dir) return entries;
    while (dirent* d = ::readdir(dir.get())) {
      const char* name = d->d_name;
      if (std::strlen(name) != 8 || std::strspn(name, "0123456789abcdef") != 8) continue;
      values.push_back(static_cast<HWND>(std::strtoul(name, nullptr, 16)));
    }
  }  // the directory's descriptor is not held while the entries are read
  for (HWND value : values) {
    // An entry can be removed between the two passes; it is then left out without an error.
    if (auto e = ReadEntry(runtime, value)) entries.push_back(std::move(*e));
  }
  return entries;
}

}  // namespace win::detail
