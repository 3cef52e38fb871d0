// What the OBS Studio tests stand on: a private folder tree, the module
// installed into it by obs/install.sh, child processes (a private Xvfb, the
// desktop platform's stand-in, velnor-host), headless libobs with the
// installed module, and the composed frames read back.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "velnor_test/ChildProcess.h"
#include "velnor_test/Files.h"
#include "velnor_test/PrivateDisplay.h"
#include "velnor_test/TempFolder.h"
#include "velnor_test/Wait.h"

#define GS_BGRA LIBOBS_GS_BGRA
#include <obs.h>
#undef GS_BGRA

namespace obstest {

// Canvas of every test, and the colour of the opaque background under the overlay.
constexpr uint32_t kCanvasWidth = 640;
constexpr uint32_t kCanvasHeight = 360;
constexpr uint32_t kBackgroundRgb = 0x203040;

using velnor_test::ChildOptions;
using velnor_test::ChildProcess;
using velnor_test::ReadFile;
using velnor_test::ReadLines;
using velnor_test::RunProgram;
using velnor_test::WaitUntil;
using velnor_test::WriteFile;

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
  velnor_test::TempDir dir_{"obs"};
  std::string root_ = dir_.Path().string();
};

// The shared record "ForCantorelCSWrite", held open while it lives
// (ObsRecord.cpp, with the platform library).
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

// Pixels of the engine's default text colour (orange, 0xFFFF9000, blended
// with whatever lies under it) in the frame.
int OrangePixels(const Frame& frame);

// An RGBA PNG read as BGRA (straight alpha), as velnor-host writes them.
bool ReadPng(const std::string& path, Frame* frame, std::vector<uint8_t>* alpha);

// Writes the frame as an RGBA PNG (for looking at a failure).
bool WritePng(const std::string& path, const Frame& frame);

// A source type that only draws, at a fixed size (the test background, the
// benchmark's probe). The kind must live as long as libobs.
struct DrawingSourceKind {
  const char* id;
  const char* name;
  uint32_t width, height;
  void (*render)(void* data, gs_effect_t* effect);
};
obs_source_info DrawingSourceInfo(const DrawingSourceKind& kind);

// Headless libobs on a private Xvfb, with the module of the tree loaded.
class ObsSession {
 public:
  ObsSession() = default;
  ~ObsSession();
  bool Start(const TestTree& tree, std::string* error) { return Start(tree, Video{}, error); }
  // The canvas and how frames are read back. A session without the raw
  // frames makes no output of its own (libobs then converts and reads back
  // nothing); LatestFrame and the frame counter stay empty.
  struct Video {
    uint32_t width = kCanvasWidth, height = kCanvasHeight;
    uint32_t fps = 30;
    bool rawFrames = true;
    // Runs once libobs's video is up, before the module is loaded (so that
    // what it registers comes before the module's own: tick callbacks).
    std::function<void()> beforeModule;
  };
  bool Start(const TestTree& tree, const Video& video, std::string* error);
  // libobs and its graphics alone, without the module (for tests that link
  // the bridge's parts themselves); no frames are read back.
  bool StartGraphics(std::string* error);
  // The same with the module of that name where libobs itself finds it (the
  // system's module folders), as OBS Studio does; its file in *binary.
  bool StartFromSearchPath(const std::string& name, std::string* binary, std::string* error);
  void Stop();

  // Frames composed since the start.
  uint64_t FrameCount();
  // Waits until count frames more have been composed; false when none come.
  bool WaitFrames(uint64_t count);
  Frame LatestFrame();
  // Every log line so far, joined by newlines.
  std::string Log();
  // The lines logged at warning level (or worse) so far, joined by newlines.
  std::string Warnings();
  // The session's X display (the settings form shows there too).
  const velnor_test::PrivateDisplay& Desktop() const { return *xvfb_; }
  // The id of the source type with that display name, or empty.
  static std::string TypeIdOf(const std::string& displayName);
  // A source drawing the opaque background over the whole canvas.
  static obs_source_t* CreateBackground();
  // Opens and initialises one of the modules of Debian's obs-plugins package
  // ("obs-filters", "text-freetype2").
  static bool OpenSystemModule(const std::string& name, std::string* error);
  // Opens and initialises the module from its binary and data folder.
  static bool OpenModule(const std::string& bin, const std::string& data, std::string* error);

 private:
  bool StartLibobs(std::string* error);
  bool Capture();
  static void OnFrame(void* param, struct video_data* frame);
  static void OnLog(int level, const char* format, va_list args, void* param);

  std::unique_ptr<velnor_test::PrivateDisplay> xvfb_;
  Video video_;
  void* display_ = nullptr;
  bool started_ = false;
  bool callback_ = false;
  std::mutex mutex_;
  uint64_t frames_ = 0;
  Frame latest_;
  std::string log_;
  std::string warnings_;
};

}  // namespace obstest
