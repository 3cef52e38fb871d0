/*
 * Carries out the host's three jobs: listing plugins and their classes, rendering a set number of
 * frames to a PNG, and running a live scene until it is told to stop. Each job first installs a
 * back-end, which must be there before plugins load. Render and run then open a Session, which
 * owns the scene, plugins, runner and canvas, and draw their frames through it; list loads the
 * plugins without a scene. In the run loop, control lines go to ControlCommands, which changes
 * that same Session between frames on the loop's own thread.
 */
#include "Commands.h"

#include <chrono>
#include <cstdio>
#include <memory>

#include "ControlLines.h"
#include "HeadlessBackend.h"
#include "PluginLoader.h"
#include "SceneFile.h"
#include "SceneRunner.h"
#include "StopSignals.h"
#include "platform/Windows.h"

namespace headless {

namespace {

// The back-end is installed for the lifetime of one command and removed
// before it goes, so late calls from a plugin reach the null back-end.
class InstalledBackend {
 public:
  explicit InstalledBackend(const HostOptions& o)
      : backend_(HeadlessBackend::Options{o.logPath, o.messageLogPath, true}) {
    SetHostBackend(&backend_);
  }
  // The body runs before backend_ is destroyed, so the pointer is withdrawn while the object still
  // exists, on early returns too.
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
  // Options and back-end are kept by reference, so both must outlive the Session. scene_ is
  // declared ahead of runner_ and is therefore already built when the runner receives it; keep
  // that member order.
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
    // Plugins load only once the file has passed, so a damaged scene returns with nothing to
    // unload. They must come before the default scene, which is built from the classes they
    // register.
    plugins_.LoadAll(options_.pluginFolder, backend_);
    if (load == SceneLoad::Missing) {
      backend_.HostLog(HostLogLevel::Info, "no scene file " + options_.scenePath +
                                               ": a default scene with every source class");
      AddDefaultSources(scene_, backend_);
      defaultScene_ = true;
    }
    // A size from the options replaces the scene's own before the canvas is made. It goes into
    // scene_, the object that Save hands to SaveSceneFile, and not just into the canvas.
    if (options_.canvasGiven) {
      scene_.canvasWidth = options_.canvasWidth;
      scene_.canvasHeight = options_.canvasHeight;
    }
    canvas_ =
        std::make_unique<Canvas>(scene_.canvasWidth, scene_.canvasHeight, options_.backgroundRgba);
    // Set ahead of the source calls, so the destructor's Close still tears down if one of them
    // throws. Before this point Close does nothing, which also keeps it from writing over a
    // damaged file.
    opened_ = true;
    runner_.CreateSources();
    runner_.Start();
    return true;
  }

  // Stops the scene, saves it, destroys the sources and unloads the
  // plugins. False when the scene could not be saved.
  bool Close() {
    // Clearing the flag first lets Close run twice: a command calls it for the result, then the
    // destructor calls it again and gets true without any work.
    if (!opened_) return true;
    opened_ = false;
    runner_.Stop();
    const bool saved = Save();
    // Sources go before the plugins, because their code lives in the plugin libraries. A failed
    // save does not stop the teardown; it only shows in the return value.
    runner_.DestroySources();
    plugins_.UnloadAll();
    return saved;
  }

  bool Save() {
    // A default scene without sources (no plugin registered a class) is not
    // written, so a later start with plugins still gets their sources.
    if (defaultScene_ && scene_.Sources().empty()) return true;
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
  // Covers the paths that leave without calling Close; the result of the save is dropped here.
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

// Flushes after the line because standard output is buffered when it is a pipe, and a program
// waiting for the answer would not see it yet.
void Reply(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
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
    // The back-end keeps one list for all plugins, so it is filtered by the file noted at
    // registration. A plugin without classes shows just its name and description.
    for (const SourceClass& c : backend->Classes()) {
      if (c.plugin != p.file) continue;
      Reply("  class: " + c.info.className.ToUtf8() + " (" + c.info.displayName.ToUtf8() + ")");
    }
  }
  // Unloading happens while the back-end is still installed, so calls made by plugins on their way
  // out are served by it.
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
  // Close is called whether or not the picture was written, so the scene is saved either way. Exit
  // code 0 needs both to succeed.
  const bool saved = session.Close();
  return written && saved ? 0 : 1;
}

namespace {

// The control lines of "run": one function per command, each answering with
// one line on standard output.
class ControlCommands {
 public:
  ControlCommands(const HostOptions& options, HeadlessBackend& backend, StopSignals& stop,
                  Session& session)
      : options_(options), backend_(backend), stop_(stop), session_(session) {}

  bool QuitAsked() const { return quit_; }

  void Handle(const ControlLine& input) {
    if (input.overlong) {
      Reply("error: a line longer than " + std::to_string(ControlInput::kMaxLine) +
            " bytes is not run");
      return;
    }
    const ControlCommand c = ParseControlLine(input.text);
    switch (c.kind) {
      case ControlCommand::Kind::Empty:
        return;
      case ControlCommand::Kind::UnknownKey:
        Reply("error: unknown key " + c.argument);
        return;
      case ControlCommand::Kind::Press:
      case ControlCommand::Kind::Release:
        return Hotkey(c);
      case ControlCommand::Kind::Configure:
        return Configure(c);
      case ControlCommand::Kind::Scene:
        return SwitchScene(c);
      case ControlCommand::Kind::Add:
        return Add(c);
      case ControlCommand::Kind::Remove:
        return Remove(c);
      case ControlCommand::Kind::Snapshot:
        return Snapshot(c);
      case ControlCommand::Kind::Quit:
        quit_ = true;
        Reply("ok quit");
        return;
      case ControlCommand::Kind::Unknown:
        Reply("error: unknown command: " + input.text);
        return;
    }
  }

 private:
  void Hotkey(const ControlCommand& c) {
    const bool press = c.kind == ControlCommand::Kind::Press;
    // The count is of callbacks called, so a key without hotkeys is still answered with "ok",
    // ending in "fired 0".
    const int fired = backend_.FireHotkeys(c.key, press);
    Reply(std::string("ok ") + (press ? "press " : "release ") + std::to_string(c.key) + " fired " +
          std::to_string(fired));
  }

  void Configure(const ControlCommand& c) {
    const int index = session_.Runner().Find(c.argument);
    if (index < 0) {
      Reply("error: no source " + c.argument);
      return;
    }
    // The engine's settings form may hold the thread here until it closes.
    stop_.BeginModal();
    const SceneRunner::ConfigureResult result =
        session_.Runner().Configure(static_cast<size_t>(index));
    // Ends the modal state ahead of the switch, so it is over for every result before saving or
    // replying.
    stop_.EndModal();
    switch (result) {
      case SceneRunner::ConfigureResult::Accepted:
        session_.Save();
        Reply("ok configure " + std::to_string(index) + " accepted");
        break;
      case SceneRunner::ConfigureResult::Refused:
        Reply("ok configure " + std::to_string(index) + " refused");
        break;
      case SceneRunner::ConfigureResult::NoCallback:
        Reply("error: the class of source " + c.argument + " cannot be configured");
        break;
      case SceneRunner::ConfigureResult::UnknownClass:
        Reply("error: the class of source " + c.argument + " is not registered");
        break;
    }
  }

  void SwitchScene(const ControlCommand& c) {
    const int index = session_.GetScene().FindScene(c.argument);
    // The check must come before the cast: -1 turned into a size_t would be a huge index.
    if (index < 0) {
      Reply("error: no scene " + c.argument);
      return;
    }
    session_.Runner().Switch(static_cast<size_t>(index));
    session_.Save();
    session_.Frame();  // the next snapshot shows the scene
    Reply("ok scene " + std::to_string(index) + " " + c.argument);
  }

  void Add(const ControlCommand& c) {
    const SourceClass* cls = backend_.FindClass(String::FromUtf8(c.argument));
    // The exact class name wins, and display names are tried only when it finds nothing. If the
    // argument is the class name of one class and the display name of another, the first is added;
    // among equal display names the earliest registered is taken.
    for (const SourceClass& other : backend_.Classes()) {
      if (!cls && other.info.displayName.ToUtf8() == c.argument) cls = &other;
    }
    if (!cls) {
      Reply("error: no source class " + c.argument);
      return;
    }
    const int index = session_.Runner().AddSource(*cls);
    if (index < 0) {
      Reply("error: the plugin made no source of class " + c.argument);
      return;
    }
    session_.Save();
    // Draws at once, because a snapshot line may follow in the same batch, before the run loop
    // reaches its next frame.
    session_.Frame();
    Reply("ok add " + std::to_string(index) + " " +
          session_.GetScene().Sources()[static_cast<size_t>(index)].name);
  }

  void Remove(const ControlCommand& c) {
    const int index = session_.Runner().Find(c.argument);
    if (index < 0) {
      Reply("error: no source " + c.argument);
      return;
    }
    // Copied before the removal, since afterwards the index may be past the end or belong to
    // another source.
    const std::string name = session_.GetScene().Sources()[static_cast<size_t>(index)].name;
    session_.Runner().RemoveSource(static_cast<size_t>(index));
    session_.Save();
    session_.Frame();
    Reply("ok remove " + std::to_string(index) + " " + name);
  }

  void Snapshot(const ControlCommand& c) {
    // The path in the command comes first, then the one from the options, then "snapshot.png" in
    // the working directory.
    const std::string path =
        !c.argument.empty()
            ? c.argument
            : (options_.snapshotPath.empty() ? "snapshot.png" : options_.snapshotPath);
    if (session_.WriteFrame(path)) {
      Reply("ok snapshot " + path);
    } else {
      Reply("error: cannot write " + path);
    }
  }

  const HostOptions& options_;
  HeadlessBackend& backend_;
  StopSignals& stop_;
  Session& session_;
  bool quit_ = false;
};

}  // namespace

int RunCommand(const HostOptions& options) {
  using Clock = std::chrono::steady_clock;
  InstalledBackend backend(options);
  StopSignals stop;  // ends before the back-end goes: it may still serve a message
  Session session(options, *backend);
  if (!session.Open()) return 2;

  ControlInput control;
  ControlCommands commands(options, *backend, stop, session);
  bool ok = true;
  // The time between frames, so fps must be above 0; 30 gives about 33.3 ms.
  const auto interval =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / options.fps));
  auto nextFrame = Clock::now();
  auto nextSnapshot = Clock::now() + std::chrono::seconds(1);

  std::vector<ControlLine> lines;
  while (!commands.QuitAsked() && !StopSignals::Requested()) {
    session.Frame();
    const auto now = Clock::now();
    if (!options.snapshotPath.empty() && now >= nextSnapshot) {
      // The write stands left of && so that it is tried even after an earlier one failed. One
      // failure keeps ok false to the end and makes the exit code 1.
      ok = session.WriteFrame(options.snapshotPath) && ok;
      nextSnapshot = now + std::chrono::seconds(1);
    }
    // Steps from the previous deadline and not from now, so small delays do not add up. At 40 fps
    // the step is 25 ms: after a deadline of 25, a frame finished at 60 gives 50, which is already
    // past, so the next deadline becomes 60.
    nextFrame += interval;
    if (nextFrame < now) nextFrame = now;  // late frames are dropped, not caught up
    // Until the next frame: serve window messages as they come and read the
    // control input every few milliseconds.
    do {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(nextFrame - Clock::now());
      // Limits the wait to 0 to 5 ms: with 12 ms left it waits 5, with 3 left it waits 3, and past
      // the deadline 0. The do loop runs at least once, so input is still read when every frame is
      // late.
      const int wait =
          static_cast<int>(std::min<long long>(std::max<long long>(left.count(), 0), 5));
      win::WaitForMessages(wait);
      win::PumpMessages();
      lines.clear();
      control.Poll(&lines);
      for (const ControlLine& line : lines) {
        commands.Handle(line);
        // Lines that follow "quit" in the same batch are not run.
        if (commands.QuitAsked()) break;
      }
    } while (!commands.QuitAsked() && !StopSignals::Requested() && Clock::now() < nextFrame);
  }
  // A last picture on the way out, so the file shows the final frame and not one up to a second
  // old.
  if (!options.snapshotPath.empty()) ok = session.WriteFrame(options.snapshotPath) && ok;
  // Close stands first so that && cannot skip it when a snapshot has failed.
  return session.Close() && ok ? 0 : 1;
}

}  // namespace headless
