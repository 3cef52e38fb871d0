// Compiled into every test program that uses the shared helpers: before any
// test runs, the program's HOME, XDG_CONFIG_HOME and XDG_STATE_HOME point at
// fresh folders of its own, so that no test reads or writes the user's files
// (the engine's settings and request file, the plugin's settings, OBS
// Studio's profile) and tests running side by side never meet there. Child
// processes inherit them, and a helper program started by a test keeps what
// the test gave it. The folders go when the program that made them ends.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "velnor_test/TempFolder.h"

namespace {

constexpr char kMarker[] = "VELNOR_TEST_USER_FOLDERS";

class PrivateUserFolders {
 public:
  PrivateUserFolders() : owner_(getpid()) {
    if (getenv(kMarker) != nullptr) return;  // started by a test: its folders stand
    std::string pattern = (std::filesystem::temp_directory_path() / "velnor-user-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;  // the tests then say what they miss
    root_ = pattern;
    velnor_test::PointUserFoldersAt(root_);
    setenv(kMarker, root_.c_str(), 1);
  }
  ~PrivateUserFolders() {
    // A forked child that ends normally must not take its parent's folders.
    if (root_.empty() || getpid() != owner_) return;
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

 private:
  pid_t owner_;
  std::filesystem::path root_;
};

const PrivateUserFolders kPrivateUserFolders;

}  // namespace
