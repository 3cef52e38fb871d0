#include "Commands.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>

#include "HeadlessBackend.h"
#include "Keys.h"
#include "PluginLoader.h"
#include "SceneFile.h"
#include "SceneRunner.h"
#include "platform/Windows.h"

namespace headless {

namespace {

volatile sig_atomic_t stopRequested = 0;

void OnStopSignal(int) { stopRequested = 1; }

void InstallStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: waits end so the loop sees the flag
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

// The back-end is installed for the lifetime of one command and removed
// before it goes, so late calls from a plugin reach the null back-end.
class InstalledBackend {
 public:
  explicit InstalledBackend(const HostOptions& o)
      : backend_(HeadlessBackend::Options{o.logPath, o.messageLogPath, true}) {
    SetHostBackend(&backend_);
  }
  ~InstalledBackend() { SetHostBackend(nullptr); }
  HeadlessBackend& operator*() { return backend_; }
  HeadlessBackend* operator->() { return &backend_; }

 private:
  HeadlessBackend backend_;
};

// A loaded scene with its plugins and running sources; tears everything
// down in the host's order: scene stop, save, destroy, unload.
class Session {
 public:
  Session(const HostOptions& options, HeadlessBackend& backend)
      : options_(options), backend_(backend), runner_(scene_, backend) {}

  // Reads the scene file and loads the plugins; false (with the error
  // printed) for a damaged scene file, which is then never written.
  bool Open() {
    std::string error;
    const SceneLoad load = LoadSceneFile(options_.scenePath, scene_, &error);
    if (load == SceneLoad::Damaged) {
      std::fprintf(stderr,
                   "velnor-host: the scene file %s is damaged: %s\n"
                   "velnor-host: it was left unchanged; fix or remove it and start again\n",
                   options_.scenePath.c_str(), error.c_str());
      backend_.HostLog(HostLogLevel::Warning,
                       "scene file " + options_.scenePath + " is damaged: " + error);
      return false;
    }
    plugins_.LoadAll(options_.pluginFolder, backend_);
    if (load == SceneLoad::Missing) {
      backend_.HostLog(HostLogLevel::Info, "no scene file " + options_.scenePath +
                                               ": a default scene with every source class");
      AddDefaultSources(scene_, backend_);
      defaultScene_ = true;
    }
    if (options_.canvasGiven) {
      scene_.canvasWidth = options_.canvasWidth;
      scene_.canvasHeight = options_.canvasHeight;
    }
    canvas_ =
        std::make_unique<Canvas>(scene_.canvasWidth, scene_.canvasHeight, options_.backgroundRgba);
    opened_ = true;
    runner_.CreateSources();
    runner_.Start();
    return true;
  }

  // Stops the scene, saves it, destroys the sources and unloads the
  // plugins. False when the scene could not be saved.
  bool Close() {
    if (!opened_) return true;
    opened_ = false;
    runner_.Stop();
    const bool saved = Save();
    runner_.DestroySources();
    plugins_.UnloadAll();
    return saved;
  }

  bool Save() {
    // A default scene without sources (no plugin registered a class) is not
    // written, so a later start with plugins still gets their sources.
    if (defaultScene_ && scene_.sources.empty()) return true;
    std::string error;
    if (SaveSceneFile(options_.scenePath, scene_, &error)) return true;
    std::fprintf(stderr, "velnor-host: cannot save the scene file %s: %s\n",
                 options_.scenePath.c_str(), error.c_str());
    backend_.HostLog(HostLogLevel::Warning, "cannot save " + options_.scenePath + ": " + error);
    return false;
  }

  bool WriteFrame(const std::string& path) {
    std::string error;
    if (WritePng(*canvas_, path, &error)) return true;
    std::fprintf(stderr, "velnor-host: cannot write %s: %s\n", path.c_str(), error.c_str());
    backend_.HostLog(HostLogLevel::Warning, "cannot write " + path + ": " + error);
    return false;
  }

  void Frame() { runner_.RenderFrame(*canvas_); }
  SceneRunner& Runner() { return runner_; }
  Scene& GetScene() { return scene_; }
  ~Session() { Close(); }

 private:
  const HostOptions& options_;
  HeadlessBackend& backend_;
  Scene scene_;
  PluginSet plugins_;
  SceneRunner runner_;
  std::unique_ptr<Canvas> canvas_;
  bool opened_ = false;
  bool defaultScene_ = false;
};

void Reply(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Lines of the control input, read without blocking on the host thread.
class ControlInput {
 public:
  // Reads what is waiting on standard input; false once it has ended.
  bool Poll(std::vector<std::string>* lines) {
    if (ended_) return false;
    for (;;) {
      pollfd p{STDIN_FILENO, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP))) return true;
      char buf[4096];
      const ssize_t n = read(STDIN_FILENO, buf, sizeof(buf));
      if (n < 0 && errno == EINTR) return true;
      if (n <= 0) {
        ended_ = true;
        if (!pending_.empty()) lines->push_back(pending_);
        return false;
      }
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == '\n') {
          if (!overlong_) lines->push_back(pending_);
          pending_.clear();
          overlong_ = false;
        } else if (pending_.size() < kMaxLine) {
          pending_ += buf[i];
        } else {
          overlong_ = true;  // dropped whole: a cut line would be a different command
        }
      }
    }
  }

 private:
  static constexpr size_t kMaxLine = 4096;
  std::string pending_;
  bool overlong_ = false;
  bool ended_ = false;
};

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

}  // namespace

int ListCommand(const HostOptions& options) {
  InstalledBackend backend(options);
  PluginSet plugins;
  plugins.LoadAll(options.pluginFolder, *backend);
  if (plugins.Plugins().empty()) {
    Reply("no plugins in " + (options.pluginFolder.starts_with('/') ? options.pluginFolder
                                                                    : "./" + options.pluginFolder));
  }
  for (const LoadedPlugin& p : plugins.Plugins()) {
    Reply("plugin " + p.file);
    Reply("  name: " + p.name.ToUtf8());
    Reply("  description: " + p.description.ToUtf8());
    for (const SourceClass& c : backend->Classes()) {
      if (c.plugin != p.file) continue;
      Reply("  class: " + c.info.className.ToUtf8() + " (" + c.info.displayName.ToUtf8() + ")");
    }
  }
  plugins.UnloadAll();
  return 0;
}

int RenderCommand(const HostOptions& options) {
  InstalledBackend backend(options);
  Session session(options, *backend);
  if (!session.Open()) return 2;
  for (int i = 0; i < options.frames; ++i) {
    win::PumpMessages();
    session.Frame();
  }
  const bool written = session.WriteFrame(options.outPath);
  const bool saved = session.Close();
  return written && saved ? 0 : 1;
}

int RunCommand(const HostOptions& options) {
  using Clock = std::chrono::steady_clock;
  InstallStopSignals();
  InstalledBackend backend(options);
  Session session(options, *backend);
  if (!session.Open()) return 2;

  ControlInput control;
  bool quit = false;
  bool ok = true;
  const auto interval =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / options.fps));
  auto nextFrame = Clock::now();
  auto nextSnapshot = Clock::now() + std::chrono::seconds(1);

  auto handle = [&](const std::string& line) {
    const std::vector<std::string> w = Words(line);
    if (w.empty()) return;
    const std::string& cmd = w[0];
    if ((cmd == "press" || cmd == "release") && w.size() == 2) {
      uint32_t key = 0;
      if (!ParseKey(w[1], &key)) {
        Reply("error: unknown key " + w[1]);
        return;
      }
      const int fired = backend->FireHotkeys(key, cmd == "press");
      Reply("ok " + cmd + " " + std::to_string(key) + " fired " + std::to_string(fired));
    } else if (cmd == "configure" && w.size() >= 2) {
      // The rest of the line after the command word: a name may hold spaces.
      const size_t from = line.find_first_not_of(" \t", line.find(cmd) + cmd.size());
      std::string trimmed = line.substr(from);
      while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back()))) {
        trimmed.pop_back();
      }
      const int index = session.Runner().Find(trimmed);
      if (index < 0) {
        Reply("error: no source " + trimmed);
        return;
      }
      switch (session.Runner().Configure(static_cast<size_t>(index))) {
        case SceneRunner::ConfigureResult::Accepted:
          session.Save();
          Reply("ok configure " + std::to_string(index) + " accepted");
          break;
        case SceneRunner::ConfigureResult::Refused:
          Reply("ok configure " + std::to_string(index) + " refused");
          break;
        case SceneRunner::ConfigureResult::NoCallback:
          Reply("error: the class of source " + trimmed + " cannot be configured");
          break;
        case SceneRunner::ConfigureResult::UnknownClass:
          Reply("error: the class of source " + trimmed + " is not registered");
          break;
      }
    } else if (cmd == "snapshot" && w.size() <= 2) {
      const std::string path =
          w.size() == 2 ? w[1]
                        : (options.snapshotPath.empty() ? "snapshot.png" : options.snapshotPath);
      if (session.WriteFrame(path)) {
        Reply("ok snapshot " + path);
      } else {
        Reply("error: cannot write " + path);
      }
    } else if (cmd == "quit" && w.size() == 1) {
      quit = true;
      Reply("ok quit");
    } else {
      Reply("error: unknown command: " + line);
    }
  };

  std::vector<std::string> lines;
  while (!quit && !stopRequested) {
    session.Frame();
    const auto now = Clock::now();
    if (!options.snapshotPath.empty() && now >= nextSnapshot) {
      ok = session.WriteFrame(options.snapshotPath) && ok;
      nextSnapshot = now + std::chrono::seconds(1);
    }
    nextFrame += interval;
    if (nextFrame < now) nextFrame = now;  // late frames are dropped, not caught up
    // Until the next frame: serve window messages as they come and read the
    // control input every few milliseconds.
    do {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(nextFrame - Clock::now());
      const int wait =
          static_cast<int>(std::min<long long>(std::max<long long>(left.count(), 0), 5));
      win::WaitForMessages(wait);
      win::PumpMessages();
      lines.clear();
      control.Poll(&lines);
      for (const std::string& line : lines) {
        handle(line);
        if (quit) break;
      }
    } while (!quit && !stopRequested && Clock::now() < nextFrame);
  }
  if (!options.snapshotPath.empty()) ok = session.WriteFrame(options.snapshotPath) && ok;
  return session.Close() && ok ? 0 : 1;
}

}  // namespace headless
