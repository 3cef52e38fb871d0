// Starting programs without a shell.
#include "platform/Shell.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/ChildEnvironment.h"
#include "platform/Paths.h"
#include "platform/UniqueFd.h"

namespace win {

namespace {

constexpr intptr_t kStarted = 42;  // any value above 32 means success
constexpr intptr_t SE_ERR_NOASSOC = 31;
constexpr DWORD ERROR_NO_ASSOCIATION = 1155;

intptr_t Fail(intptr_t result, DWORD error) {
  SetLastError(error);
  return result;
}

// Pairs a result of 32 or below, which callers read as failure, with the matching last error; an
// errno not listed counts as access denied.
intptr_t FailWithErrno(int error) {
  switch (error) {
    case ENOENT:
      return Fail(2, ERROR_FILE_NOT_FOUND);
    case ENOTDIR:
      return Fail(3, ERROR_PATH_NOT_FOUND);
    case ENOEXEC:
      return Fail(11, ERROR_BAD_FORMAT);
    case ENOMEM:
    case EAGAIN:
      return Fail(8, ERROR_NOT_ENOUGH_MEMORY);
    default:
      return Fail(5, ERROR_ACCESS_DENIED);
  }
}

// Runs of blanks give no empty words and quotes have no meaning: a "b c" becomes the three words
// a, "b and c". Null gives none.
std::vector<std::string> SplitAtBlanks(const char* text) {
  std::vector<std::string> words;
  std::string word;
  for (const char* p = text ? text : ""; *p; ++p) {
    if (*p == ' ' || *p == '\t') {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has no specified content, so it is emptied before the next word.
      word.clear();
    } else {
      word += *p;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

bool EqualsNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a + 32) : *a;
    char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b + 32) : *b;
    if (x != y) return false;
  }
  // Equal only if both ended together: "open" against "opens" compares the terminator with s.
  return *a == *b;
}

// A spawn's attributes and descriptor actions, destroyed on every path.
struct SpawnSetup {
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  // A copy would destroy the same attributes and actions twice.
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
};

}  // namespace

// Checks the verb and the file, picks the command line from the file's first bytes, then spawns
// it. It returns once the program has started and does not wait for its end.
intptr_t ShellExecuteA(HWND, const char* verb, const char* file, const char* parameters,
                       const char* directory, int) {
  if (verb && !EqualsNoCase(verb, "open")) return Fail(SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION);
  if (!file || !*file) return Fail(2, ERROR_FILE_NOT_FOUND);

  std::string path = platform::ResolvePath(file);
  // Made absolute now, because the child changes to its own directory before the exec and a
  // relative path would be looked up there.
  if (path[0] != '/') {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd)) path = std::string(cwd) + "/" + path;
  }
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before the check for a
  // regular file.
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    // Saved first, since the stat below may overwrite errno. For /opt/app/run it looks at
    // /opt/app/.
    int error = errno;
    // A missing folder on the way is "path not found", as on Windows.
    struct stat folder {};
    std::string parent = path.substr(0, path.rfind('/') + 1);
    if (error == ENOENT && ::stat(parent.c_str(), &folder) != 0) error = ENOTDIR;
    return FailWithErrno(error);
  }
  struct stat st {};
  unsigned char magic[4] = {};
  ssize_t got = -1;
  bool regular = ::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode);
  if (regular) got = ::read(fd.Get(), magic, sizeof magic);
  fd.Reset();  // the launch needs only the path
  if (!regular) return Fail(5, ERROR_ACCESS_DENIED);

  std::vector<std::string> args;
  // The content decides, not the file's suffix, and got guards against files shorter than the
  // signature. The ELF literal is in two pieces because \x7fE would be read as one hex escape.
  if (got >= 2 && magic[0] == 'M' && magic[1] == 'Z') {
    // A .NET executable runs under the Mono runtime.
    std::string mono = platform::FindProgramInPath("mono");
    if (mono.empty()) return Fail(SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION);
    args = {mono, path};
  } else if ((got == 4 && std::memcmp(magic,
                                      "\x7f"
                                      "ELF",
                                      4) == 0) ||
             (got >= 2 && magic[0] == '#' && magic[1] == '!')) {
    if (::access(path.c_str(), X_OK) != 0) return Fail(5, ERROR_ACCESS_DENIED);
    args = {path};
  } else {
    return Fail(11, ERROR_BAD_FORMAT);
  }
  for (auto& word : SplitAtBlanks(parameters)) args.push_back(std::move(word));
  // These pointers lead into the strings of args, so args must not grow or change from here until
  // the spawn.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The child gets its own session, default signal handling, an empty
  // signal mask and no descriptors but 0-2. posix_spawn reports a failed
  // exec truthfully.
  SpawnSetup setup;
  posix_spawnattr_t& attr = setup.attr;
  posix_spawn_file_actions_t& actions = setup.actions;
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  // The signal sets above take effect only with their flags set here.
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::string workDir;
  if (directory && *directory) {
    workDir = platform::ResolvePath(directory);
    posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
  }
  pid_t child = 0;
  platform::ChildEnvironment environment;
  // The error comes back as the return value, not through errno. argv[0] holds a slash, so no PATH
  // search takes place.
  int error = ::posix_spawn(&child, argv[0], &actions, &attr, argv.data(), environment.Get());
  if (error != 0) return FailWithErrno(error);

  // Reap the child whenever it ends, without touching other children.
  std::thread([child] {
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  SetLastError(ERROR_SUCCESS);
  return kStarted;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

}  // namespace win
