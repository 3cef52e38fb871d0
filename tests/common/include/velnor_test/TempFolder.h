// Private folders of a test: nothing is shared with a test running beside it,
// and everything made in them goes with them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velnor_test {

// A fresh directory of mode 0700 under the temporary directory, named
// velnor-<tag>-XXXXXX, removed with everything in it when the object goes.
// Throws std::runtime_error when it cannot be made.
class TempDir {
 public:
  explicit TempDir(const std::string& tag = "test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// $VELNOR_RUNTIME_DIR pointed at a fresh private directory while the object
// lives; afterwards the variable is as it was and the directory is gone.
class RuntimeDirScope {
 public:
  explicit RuntimeDirScope(const std::string& tag = "run");
  ~RuntimeDirScope();
  RuntimeDirScope(const RuntimeDirScope&) = delete;
  RuntimeDirScope& operator=(const RuntimeDirScope&) = delete;
  const std::filesystem::path& Path() const { return dir_.Path(); }

 private:
  TempDir dir_;
  std::optional<std::string> previous_;
};

// The user's folders of the package, as the engine and the plugin find them
// ($XDG_CONFIG_HOME/velnor-music, $XDG_STATE_HOME/velnor-music). Every test
// program that links these helpers starts with HOME, XDG_CONFIG_HOME and
// XDG_STATE_HOME pointed at private folders of its own.
std::filesystem::path UserConfigFolder();
std::filesystem::path UserStateFolder();

// Points HOME, XDG_CONFIG_HOME and XDG_STATE_HOME at home/, config/ and
// state/ in the root, making them (mode 0700).
void PointUserFoldersAt(const std::filesystem::path& root);

// The same for a while: HOME, XDG_CONFIG_HOME and XDG_STATE_HOME in a fresh
// private folder while the object lives, as they were afterwards.
class UserFoldersScope {
 public:
  explicit UserFoldersScope(const std::string& tag = "user");
  ~UserFoldersScope();
  UserFoldersScope(const UserFoldersScope&) = delete;
  UserFoldersScope& operator=(const UserFoldersScope&) = delete;
  const std::filesystem::path& Path() const { return dir_.Path(); }

 private:
  TempDir dir_;
  std::optional<std::string> previous_[3];
};

// A private host folder laid out as the staged package: plugins/ with the
// package folder plugins/VelnorMusic/, which the constructor makes.
class HostFolder {
 public:
  explicit HostFolder(const std::string& tag = "host");
  const std::filesystem::path& Path() const { return dir_.Path(); }
  std::filesystem::path Plugins() const { return Path() / "plugins"; }
  std::filesystem::path Package() const { return Plugins() / "VelnorMusic"; }
  // runtime/ in the folder, mode 0700, made on the first call.
  std::filesystem::path RuntimeDir() const;
  // Copies the file to the place (relative to the folder), making the
  // folders on the way.
  void Copy(const std::filesystem::path& file, const std::filesystem::path& place) const;
  // A symbolic link at the place (relative to the folder) to the target.
  void Link(const std::filesystem::path& target, const std::filesystem::path& place) const;

 private:
  TempDir dir_;
};

}  // namespace velnor_test
