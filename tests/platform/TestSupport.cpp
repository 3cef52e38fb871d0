/*
 * Backs the platform tests with a scoped runtime directory, a peer child driven through pipes, and
 * look-ups in the file system and /proc.
 */
#include "TestSupport.h"

#include <dirent.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace platform_test {

void PrivateRuntimeDir::SetUp() {
  scope_ = std::make_unique<velnor_test::RuntimeDirScope>("test");
  dir_ = scope_->Path().string();
}

void PrivateRuntimeDir::TearDown() { scope_.reset(); }

Peer::Peer(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {VELNOR_TEST_PEER};
  argv.insert(argv.end(), args.begin(), args.end());
  child_.Start(argv, {.inputPipe = true, .outputPipe = true});
}

std::string Peer::ReadLine() {
  std::string line;
  // A guard against a peer that never answers, not a speed check.
  return child_.ReadLine(line, 30000) ? line : std::string();
}

bool Exists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a symlink whose target is gone still counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  // A folder that cannot be opened gives an empty list, just like an empty one.
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* d = readdir(dir)) {
      if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0) {
        names.push_back(d->d_name);
      }
    }
    closedir(dir);
  }
  return names;
}

std::vector<std::string> OpenFilesIn(const std::string& folder) {
  std::error_code error;
  // The links in /proc hold resolved paths, so the folder is resolved too. The slash keeps /tmp/a
  // from matching /tmp/ab/file.
  const std::string prefix = std::filesystem::canonical(folder, error).string() + "/";
  std::vector<std::string> open;
  // The list includes the descriptor ListDir itself had open, already closed here.
  for (const std::string& fd : ListDir("/proc/self/fd")) {
    char target[4096];
    const ssize_t n = readlink(("/proc/self/fd/" + fd).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;  // closed meanwhile
    const std::string file(target, static_cast<size_t>(n));
    if (file.compare(0, prefix.size(), prefix) == 0) open.push_back(file);
  }
  return open;
}

}  // namespace platform_test
