// What the OBS Studio tests stand on: a private folder tree, the module
// installed into it by obs/install.sh, child processes (a private Xvfb, the
// desktop platform's stand-in, velnor-host), headless libobs with the
// installed module, and the composed frames read back.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#define GS_BGRA LIBOBS_GS_BGRA
#include <obs.h>
#undef GS_BGRA

namespace obstest {

// Canvas of every test, and the colour of the opaque background under the overlay.
constexpr uint32_t kCanvasWidth = 640;
constexpr uint32_t kCanvasHeight = 360;
constexpr uint32_t kBackgroundRgb = 0x203040;

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
std::vector<std::string> ReadLines(const std::string& path);

// A child process; ended (SIGTERM, then SIGKILL) and reaped when destroyed.
class Child {
 public:
  Child() = default;
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // argv[0] is the program's path. stdoutPipe: read its standard output
  // through ReadLine. extraEnv: "NAME=value" entries added to the environment.
  bool Start(const std::vector<std::string>& argv, const std::string& cwd = "",
             const std::vector<std::string>& extraEnv = {}, bool stdoutPipe = false);
  // One line of its standard output (without the newline); false at its end.
  bool ReadLine(std::string* line);
  // Waits for it to end; its exit status (-1 when killed or never started).
  int Wait();
  void End();
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// Runs a program to its end; its exit status.
int RunProgram(const std::vector<std::string>& argv, const std::string& cwd = "",
               const std::vector<std::string>& extraEnv = {});

// The private tree of one test: <root>/run (runtime directory), <root>/home
// (HOME, where the module gets installed). Sets the environment for them.
class TestTree {
 public:
  TestTree();
  ~TestTree();
  const std::string& Root() const { return root_; }
  std::string Path(const std::string& rel) const { return root_ + "/" + rel; }
  // Installs the build's module and package with obs/install.sh, without
  // the companion program and, unless told otherwise, with the recording
  // test engine in place of the package's engine.
  bool Install(std::string* error, bool recordingEngine = true);
  std::string PluginDir() const { return Path("home/.config/obs-studio/plugins/velnor-music"); }
  std::string PackageDir() const { return PluginDir() + "/data"; }
  std::string EngineLog() const { return Path("engine.log"); }
  std::string PeerLog() const { return Path("peer.log"); }

 private:
  std::string root_;
};

// The shared record "ForCantorelCSWrite", held open while it lives.
class SharedRecord {
 public:
  SharedRecord();
  ~SharedRecord();
  bool Ok() const { return view_ != nullptr; }
  void Write(const std::u16string& text);

 private:
  void* mapping_ = nullptr;
  void* view_ = nullptr;
};

// The composed frame: BGRA rows, width*4 bytes each.
struct Frame {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> bgra;
  uint32_t Rgb(uint32_t x, uint32_t y) const {
    const uint8_t* p = &bgra[(size_t(y) * width + x) * 4];
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  }
};

// An RGBA PNG read as BGRA (straight alpha), as velnor-host writes them.
bool ReadPng(const std::string& path, Frame* frame, std::vector<uint8_t>* alpha);

// Writes the frame as an RGBA PNG (for looking at a failure).
bool WritePng(const std::string& path, const Frame& frame);

// Headless libobs on a private Xvfb, with the module of the tree loaded.
class ObsSession {
 public:
  ObsSession() = default;
  ~ObsSession();
  bool Start(const TestTree& tree, std::string* error);
  void Stop();

  // Frames composed since the start.
  uint64_t FrameCount();
  // Waits until count frames more have been composed; false when none come.
  bool WaitFrames(uint64_t count);
  Frame LatestFrame();
  // Every log line so far, joined by newlines.
  std::string Log();
  // The id of the source type with that display name, or empty.
  static std::string TypeIdOf(const std::string& displayName);
  // A source drawing the opaque background over the whole canvas.
  static obs_source_t* CreateBackground();

 private:
  static void OnFrame(void* param, struct video_data* frame);
  static void OnLog(int level, const char* format, va_list args, void* param);

  Child xvfb_;
  void* display_ = nullptr;
  bool started_ = false;
  bool callback_ = false;
  std::mutex mutex_;
  uint64_t frames_ = 0;
  Frame latest_;
  std::string log_;
};

// Waits (pumping nothing) until the predicate holds, checking every 10 ms, at
// most about the given number of checks; the predicate's last answer.
template <typename P>
bool WaitUntil(P predicate, int checks = 1500);

}  // namespace obstest

#include <chrono>
#include <thread>

template <typename P>
bool obstest::WaitUntil(P predicate, int checks) {
  for (int i = 0; i < checks; ++i) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return predicate();
}
