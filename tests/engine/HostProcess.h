// velnor-host as a child process, run from the staged package folder with a
// private runtime directory, scene, log and engine settings.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "velnor_test/ChildProcess.h"

namespace enginetest {

struct HostFiles {
  std::string folder;  // private folder of the test: scene, log, settings, outputs
  std::string Scene() const { return folder + "/scene.json"; }
  std::string Log() const { return folder + "/host.log"; }
  std::string Out() const { return folder + "/host.out"; }
  std::string Settings() const { return folder + "/cantorel.ini"; }
  std::string Requests() const { return folder + "/requests.txt"; }
};

class HostProcess {
 public:
  // Each host has user folders of its own (HOME, XDG_CONFIG_HOME,
  // XDG_STATE_HOME: the saved list lives there), kept over restarts of the
  // same object. With `sameUser`, a second host of the same user on the
  // machine: it shares that host's user folders and runtime directory (the
  // record, the windows).
  explicit HostProcess(const HostProcess* sameUser = nullptr);
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  const HostFiles& Files() const { return files_; }
  // The engine's saved list in this host's user folders (its state folder).
  std::string SavedList() const { return userRoot_ + "/state/velnor-music/saved-list.txt"; }
  std::string ConfigFolder() const { return userRoot_ + "/config/velnor-music"; }
  void WriteSettings(const std::string& ini) const;
  void WriteRequests(const std::string& text, bool append = false) const;

  // "render": runs to its end; its exit status.
  int Render(int frames, const std::string& png, const std::vector<std::string>& env = {});
  // "run": starts it with a pipe on its standard input.
  bool StartRun(const std::vector<std::string>& env = {});
  void Control(const std::string& line);
  // Waits (bounded) for the host's output (with the companion's, which
  // inherits it) to hold `part`.
  bool WaitForOutput(const std::string& part, int limitMs = 20000) const;
  // "snapshot" into a new file of the test's folder (named after `stem`,
  // numbered); its path once the host has written it, else "". A picture
  // shows the frames drawn so far: what the engine published a moment ago
  // may come a frame or two later.
  std::string Snapshot(const std::string& stem);
  // Ends "run" with "quit"; its exit status.
  int Quit();
  // Ends "run" with the signal, as Ctrl-C or a service manager would; its
  // exit status, or -1 when it was still there after limitMs (then killed).
  int Stop(int signal, int limitMs);
  // Ends "run" with SIGKILL, as a crash would.
  void Kill();

  std::string Output() const;
  std::string LogText() const;
  pid_t Pid() const { return run_.Pid(); }

 private:
  // velnor-host with the arguments, its standard input on a pipe (`input`)
  // or empty; `env` holds "NAME=value" entries that come last.
  bool Start(velnor_test::ChildProcess& host, const std::vector<std::string>& args,
             const std::vector<std::string>& env, bool input) const;

  HostFiles files_;
  std::string runtimeDir_;
  std::string userRoot_;  // home/, config/, state/
  bool ownsRuntimeDir_ = true;
  velnor_test::ChildProcess run_;
  int shots_ = 0;
};

// Pixels of the default text colour (orange, 0xFFFF9000) in a PNG; -1 when
// it cannot be read.
long OrangePixels(const std::string& png);
// The same for each row of the picture, top to bottom; empty when it cannot
// be read.
std::vector<long> OrangeRows(const std::string& png);
std::string ReadFileText(const std::string& path);
// Waits (bounded) until `done` holds; its last answer.
bool WaitUntil(const std::function<bool()>& done, int limitMs = 20000);

}  // namespace enginetest
