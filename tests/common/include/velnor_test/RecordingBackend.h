// The host of every test, benchmark and fuzz target that runs the plugin's
// code in its own process: it answers the host API's back-end calls
// (HostBackend.h) and writes each one down, in order, as the host saw it.
// What the callers differ in is chosen per back-end (BackendOptions) or
// changed by the test between calls (the answers).
//
// Threads: the host API calls back-ends on the host's thread, but a
// runtime thread of the plugin may log or allocate at any time; every
// method may be called from any thread.
#pragma once

#include <HostBackend.h>
#include <OBSApi.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace velnor_test {

// One call of the plugin on the host. Which fields a call fills is said
// with each kind.
struct HostCall {
  enum Kind {
    NewTexture,    // texture, width, height, format (colour format), mipMaps, isStatic, frame,
                   // pixels
    Upload,        // texture, width, height, format (image format), pitch, frame, pixels
    Release,       // texture: the texture was destroyed
    Sprite,        // texture, colour, x1, y1, x2, y2
    Class,         // text (class name), detail (display name), create, config
    Hotkey,        // key, callback, param, id (what the host answered: 0, refused)
    Unhotkey,      // id
    Box,           // text, caption, detail (what the plugin explained for it; empty: nothing)
    Log,           // text (the line)
    Warning,       // text (the line)
    ColorControl,  // module
  };
  Kind kind = Log;

  // Textures are numbered in the order this back-end made them, from 0;
  // -1 for a texture that is not one of its own.
  int texture = -1;
  unsigned width = 0, height = 0;
  int format = 0;
  unsigned pitch = 0;
  bool mipMaps = false, isStatic = false;
  // The picture id the plugin announced for these pixels, 0 when none.
  uint64_t frame = 0;
  // A copy of the pixels handed over, row after row without padding
  // (BackendOptions::callPixels; empty otherwise).
  std::vector<uint32_t> pixels;

  uint32_t colour = 0;
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0;

  uint32_t key = 0, id = 0;
  OBSHOTKEYPROC callback = nullptr;
  uintptr_t param = 0;

  std::string text, caption, detail;
  OBSCREATEPROC create = nullptr;
  OBSCONFIGPROC config = nullptr;
  void* module = nullptr;
};
// One line for a failure message: the kind and what matters of it.
std::ostream& operator<<(std::ostream& out, const HostCall& call);

struct BackendOptions {
  // Each texture call keeps a copy of the pixels handed over, and every
  // announced picture id is checked against the pictures seen with it
  // before (RecordingBackend::FalseAnnouncements): for comparing runs.
  bool callPixels = false;
  // Nothing is written down, nothing counted on the texture calls and the
  // memory blocks: for measuring and fuzzing. Textures still keep their own
  // copy of the pixels, and skip it for a picture they are told they
  // already hold, as a real host's do. Warnings, live hotkeys and misuses
  // are still counted.
  bool quiet = false;
  // Log lines and warnings also go to standard error.
  bool echoLog = false;
  // The id of the first hotkey; each next one is one more.
  uint32_t firstHotkeyId = 1;
  // Called, at the moment, with what the plugin did that no host accepts
  // (a hotkey deleted that the host did not give or has taken back);
  // without it such calls are only counted (Misuses).
  std::function<void(const std::string& what)> onMisuse;
};

class RecordingBackend;

// A texture of the back-end: it keeps the pixels handed over, as a real
// host's does.
class RecordedTexture final : public Texture {
 public:
  RecordedTexture(RecordingBackend& owner, int number, unsigned width, unsigned height);
  ~RecordedTexture() override;
  RecordedTexture(const RecordedTexture&) = delete;
  RecordedTexture& operator=(const RecordedTexture&) = delete;

  void UploadPixels(const void* pixels, int imageFormat, unsigned pitch) override;
  unsigned Width() const override { return width_; }
  unsigned Height() const override { return height_; }

  int Number() const { return number_; }
  // Straight-alpha B, G, R, A (0xAARRGGBB), row after row.
  const std::vector<uint32_t>& Pixels() const { return pixels_; }
  uint32_t Pixel(unsigned x, unsigned y) const {
    return pixels_[static_cast<size_t>(y) * width_ + x];
  }

 private:
  friend class RecordingBackend;
  // Copies the rows in (pitch: bytes from one row to the next).
  void Keep(const void* pixels, unsigned pitch);

  RecordingBackend& owner_;
  const bool quiet_;  // the owner's mode, beside what the measured path reads
  int number_;
  unsigned width_, height_;
  std::vector<uint32_t> pixels_;
  FrameMark frame_;
  PictureCopy copy_;  // the quiet path's copies
};

class RecordingBackend : public HostBackend {
 public:
  explicit RecordingBackend(BackendOptions options = {});
  ~RecordingBackend() override;
  RecordingBackend(const RecordingBackend&) = delete;
  RecordingBackend& operator=(const RecordingBackend&) = delete;

  // HostBackend
  void* Allocate(size_t size) override;
  void Free(void* block) override;
  Texture* NewTexture(unsigned width, unsigned height, int colorFormat, const void* pixels,
                      bool buildMipMaps, bool isStatic) override;
  void DrawSprite(Texture* texture, uint32_t colour, float x1, float y1, float x2,
                  float y2) override;
  bool RegisterSourceClass(const RegisteredSourceClass& cls) override;
  uint32_t CreateHotkey(uint32_t keyCode, OBSHOTKEYPROC callback, uintptr_t param) override;
  void DeleteHotkey(uint32_t hotkeyId) override;
  int MessageBox(const String& text, const String& caption, unsigned flags) override;
  int MessageBoxWithDetails(const String& text, const String& caption, unsigned flags,
                            const String& details) override;
  String LocaleText(const String& key) override;
  void LogLine(HostLogLevel level, const String& line) override;
  void InitColorControl(void* moduleHandle) override;

  // The host's answers, changed at will: null for every texture, memory
  // block or hotkey asked for while refused; the text Str finds for a key.
  void RefuseTextures(bool refuse);
  void RefuseAllocations(bool refuse);
  void RefuseHotkeys(bool refuse);
  void SetLocaleText(const std::string& key, const std::string& text);

  // Every call so far, in order (none in quiet mode).
  std::vector<HostCall> Calls() const;
  // Those of one kind.
  std::vector<HostCall> Of(HostCall::Kind kind) const;
  // The text of each of one kind (the line of a log line, a box's text, a
  // class's name).
  std::vector<std::string> Texts(HostCall::Kind kind) const;
  // The lines of every log line and warning, in order.
  std::vector<std::string> LogLines() const;
  // The class registered under the name, or null when none was.
  OBSCREATEPROC CreateProcOf(const std::string& className) const;

  // The textures alive now, oldest first (none in quiet mode).
  std::vector<RecordedTexture*> LiveTextures() const;
  // The number of one of its textures, -1 for any other.
  int NumberOf(const Texture* texture) const;

  // Counted in every mode.
  int Warnings() const;
  size_t LiveHotkeys() const;  // given and not yet deleted
  int Misuses() const;
  // Not counted in quiet mode.
  int Allocations() const;  // blocks given (refused ones not)
  int Frees() const;        // blocks handed back (null not)
  // Texture calls that handed a texture the picture it was announced to
  // hold already, which a host may skip.
  int Repeats() const;
  // Announcements that did not hold: a picture id seen before with other
  // pixels or another size (callPixels only), after which a host that
  // skips would show stale pixels; or ink outside the spans announced, which
  // a host that reads only those would lose.
  int FalseAnnouncements() const;

  // Forgets the calls and the counts and gives the answers of a new
  // back-end; the live textures and hotkeys stay (and stay counted).
  void Reset();

 private:
  friend class RecordedTexture;
  void Record(HostCall call);
  // A texture call: the announcement taken and checked, the call recorded.
  void TextureCall(HostCall call, const void* pixels, unsigned pitch, RecordedTexture& texture);
  void Released(RecordedTexture& texture);

  const BackendOptions options_;
  mutable std::mutex mutex_;
  std::vector<HostCall> calls_;
  std::vector<RecordedTexture*> live_;
  std::set<uint32_t> liveHotkeys_;
  std::map<std::string, std::string> localeTexts_;
  struct Picture {
    unsigned width, height;
    std::vector<uint32_t> pixels;
  };
  std::map<uint64_t, Picture> pictures_;
  std::atomic<int> made_{0};
  std::atomic<bool> refuseTextures_{false}, refuseAllocations_{false};
  // Counted on paths that many threads take often: without the lock.
  std::atomic<int> allocations_{0}, frees_{0}, repeats_{0};
  bool refuseHotkeys_ = false;
  uint32_t nextHotkeyId_;
  int warnings_ = 0, misuses_ = 0, falseAnnouncements_ = 0;
};

// Installs the back-end for the scope and puts the one before back.
class BackendScope {
 public:
  explicit BackendScope(HostBackend& backend);
  ~BackendScope();
  BackendScope(const BackendScope&) = delete;
  BackendScope& operator=(const BackendScope&) = delete;

 private:
  HostBackend* previous_;
};

}  // namespace velnor_test
