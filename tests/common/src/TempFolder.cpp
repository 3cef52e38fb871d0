/*
 * Gives tests throwaway folders and points environment variables at them. The scope classes save
 * the old values, set new ones and put the old back when they end, so nested scopes must end in
 * reverse order. The environment belongs to the whole process, and children started meanwhile can
 * inherit it.
 */
#include "velnor_test/TempFolder.h"

#include <stdlib.h>

#include <stdexcept>

namespace fs = std::filesystem;

namespace velnor_test {

TempDir::TempDir(const std::string& tag) {
  std::string pattern = (fs::temp_directory_path() / ("velnor-" + tag + "-XXXXXX")).string();
  // mkdtemp makes it with mode 0700.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  // mkdtemp has replaced the X's in place, so pattern now holds the real name.
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

RuntimeDirScope::RuntimeDirScope(const std::string& tag) : dir_(tag) {
  // previous_ stays unset if the variable was missing, which the destructor keeps apart from a
  // variable set to empty.
  if (const char* value = getenv("VELNOR_RUNTIME_DIR")) previous_ = value;
  setenv("VELNOR_RUNTIME_DIR", dir_.Path().c_str(), 1);
}

RuntimeDirScope::~RuntimeDirScope() {
  if (previous_) {
    setenv("VELNOR_RUNTIME_DIR", previous_->c_str(), 1);
  } else {
    unsetenv("VELNOR_RUNTIME_DIR");
  }
}

namespace {

constexpr const char* kUserVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"};

// As the engine and the plugin find it: the XDG variable when absolute, else
// under HOME.
fs::path UserFolder(const char* variable, const char* underHome) {
  const char* value = getenv(variable);
  if (value && value[0] == '/') return fs::path(value) / "velnor-music";
  const char* home = getenv("HOME");
  return fs::path(home ? home : "") / underHome / "velnor-music";
}

}  // namespace

fs::path UserConfigFolder() { return UserFolder("XDG_CONFIG_HOME", ".config"); }

fs::path UserStateFolder() { return UserFolder("XDG_STATE_HOME", ".local/state"); }

void PointUserFoldersAt(const fs::path& root) {
  // Same order as kUserVariables: index 1 sets XDG_CONFIG_HOME to root/config.
  const char* folders[] = {"home", "config", "state"};
  for (size_t i = 0; i < std::size(folders); ++i) {
    const fs::path folder = root / folders[i];
    std::error_code ec;
    fs::create_directories(folder, ec);
    fs::permissions(folder, fs::perms::owner_all, ec);
    setenv(kUserVariables[i], folder.c_str(), 1);
  }
}

UserFoldersScope::UserFoldersScope(const std::string& tag) : dir_(tag) {
  for (size_t i = 0; i < std::size(kUserVariables); ++i) {
    if (const char* value = getenv(kUserVariables[i])) previous_[i] = value;
  }
  // Must follow the loop above, or the saved values would be the new folders.
  PointUserFoldersAt(dir_.Path());
}

UserFoldersScope::~UserFoldersScope() {
  for (size_t i = 0; i < std::size(kUserVariables); ++i) {
    if (previous_[i]) {
      setenv(kUserVariables[i], previous_[i]->c_str(), 1);
    } else {
      unsetenv(kUserVariables[i]);
    }
  }
}

HostFolder::HostFolder(const std::string& tag) : dir_(tag) { fs::create_directories(Package()); }

fs::path HostFolder::RuntimeDir() const {
  const fs::path runtime = Path() / "runtime";
  // create_directory returns true just when it made the folder, so later calls leave its
  // permissions alone.
  if (fs::create_directory(runtime)) fs::permissions(runtime, fs::perms::owner_all);
  return runtime;
}

void HostFolder::Copy(const fs::path& file, const fs::path& place) const {
  fs::create_directories((Path() / place).parent_path());
  // Throws if the place is already taken, as copy_file does not overwrite by default.
  fs::copy_file(file, Path() / place);
}

void HostFolder::Link(const fs::path& target, const fs::path& place) const {
  fs::create_directories((Path() / place).parent_path());
  // A target that does not exist yet is linked as a file.
  if (fs::is_directory(target)) {
    fs::create_directory_symlink(target, Path() / place);
  } else {
    fs::create_symlink(target, Path() / place);
  }
}

}  // namespace velnor_test
