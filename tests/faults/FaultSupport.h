// Shared pieces of the fault tests: private folders, a package tree with a
// chosen engine and companion, velnor-host and helper processes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "velnor_test/ChildProcess.h"

namespace faults {

// A fresh directory of mode 0700, removed with its content at the end.
class TempDir {
 public:
  explicit TempDir(const char* stem = "velnor-faults");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
bool Contains(const std::string& path, const std::string& text);
// Waits (up to a generous bound, for a child that died) until the file holds text.
bool WaitForText(const std::string& path, const std::string& text);

enum class Engine { kReal, kFault, kAbsent };

// A host folder: lib/ and the plugin from the staged tree, the package
// folder with the chosen engine, the companion only when asked for, a
// private runtime directory and a scene of `sources` overlay sources.
struct HostFolder {
  HostFolder(Engine engine, bool withCompanion, int sources = 1);
  std::string Path(const std::string& relative) const { return dir.Path() + "/" + relative; }
  std::string Runtime() const { return Path("runtime"); }
  // The environment every process of this folder gets.
  std::vector<std::string> Environment() const;

  TempDir dir;
};

using velnor_test::ChildProcess;

// How the fault tests start a child: in the folder, with the environment
// entries ("NAME=value") added and without VELNOR_BASE_DIR (the folder is
// the current one), its standard input on a pipe and both output streams
// added to the file.
velnor_test::ChildOptions ChildIn(const std::string& directory, const std::vector<std::string>& env,
                                  const std::string& outputFile);

// Root opens a file whatever its mode. A case that needs a user whom modes
// bind calls RunWithoutRoot first: when this process is root, it runs the
// current case again in a child process that leaves root (to user and group
// 65534) before any test, with a runtime and temporary folder of its own,
// reports the child's result, and returns true; the caller then returns.
// Otherwise it returns false and the case runs here.
bool RunWithoutRoot();
// For main, before the tests: true in such a child, which has then left root
// (false with an error printed when it could not).
bool LeftRootForParent(bool* failed);

// velnor-host with arguments, in the folder, with its environment plus extra.
std::vector<std::string> HostCommand(const std::vector<std::string>& args);

// Standard-alpha pixels of a PNG, 0x00RRGGBB, or empty when unreadable.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> rgb;
  size_t Count(uint32_t colour) const;
};
Picture ReadPng(const std::string& path);

}  // namespace faults
