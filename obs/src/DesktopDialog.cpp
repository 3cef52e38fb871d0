/*
 * Finds a dialog program on the PATH and starts it as a separate process, with the title and text
 * as plain arguments. A detached thread then collects its exit status, so the caller goes on as
 * soon as the process exists.
 */
#include "DesktopDialog.h"

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/ChildEnvironment.h"
#include "platform/Paths.h"

namespace {

bool Spawn(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The pointers borrow from args, which outlives the posix_spawn call.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  platform::ChildEnvironment environment;  // without the engine's secrets
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environment.Get()) != 0) {
    return false;
  }
  // Reap the dialog when the user closes it; nobody waits for its answer.
  std::thread([pid] {
    int status = 0;
    // A signal may interrupt the wait, so it is repeated; without it the closed dialog would stay
    // a zombie.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace

bool DesktopApplicationRuns() {
  using MainWindowFn = void* (*)();
  // Looked up at run time, since a headless process may not have this function at all.
  auto mainWindow =
      reinterpret_cast<MainWindowFn>(dlsym(RTLD_DEFAULT, "obs_frontend_get_main_window"));
  return mainWindow && mainWindow() != nullptr;
}

bool ShowDesktopDialog(const std::string& text, const std::string& caption) {
  const std::string title = caption.empty() ? std::string("OBS Studio") : caption;
  if (std::string zenity = platform::FindProgramInPath("zenity"); !zenity.empty()) {
    return Spawn(zenity, {"zenity", "--info", "--no-markup", "--title", title, "--text", text});
  }
  if (std::string kdialog = platform::FindProgramInPath("kdialog"); !kdialog.empty()) {
    return Spawn(kdialog, {"kdialog", "--title", title, "--msgbox", text});
  }
  return false;
}
