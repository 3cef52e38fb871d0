// The seam between the host API and a concrete host. A host (velnor-host, the
// OBS Studio bridge) implements HostBackend and installs it before it loads
// any plugin; the globals of OBSApi.h then forward to it.
//
// Contract: every method is called on the host's thread (the thread that
// drives the plugin). Methods never throw.
#pragma once

#include <cstdint>
#include <vector>

#include "OBSApi.h"

enum class HostLogLevel { Info, Warning };

struct RegisteredSourceClass {
  String className;
  String displayName;
  OBSCREATEPROC createProc = nullptr;
  OBSCONFIGPROC configProc = nullptr;
};

class HOSTAPI HostBackend {
 public:
  virtual ~HostBackend();

  // Memory for plugin blocks. Default: malloc/free.
  virtual void* Allocate(size_t size);
  virtual void Free(void* block);

  // Graphics: a texture that keeps a copy of the pixels; drawing into the
  // host's current frame.
  virtual Texture* NewTexture(unsigned width, unsigned height, int colorFormat, const void* pixels,
                              bool buildMipMaps, bool isStatic) = 0;
  virtual void DrawSprite(Texture* texture, uint32_t colour, float x1, float y1, float x2,
                          float y2) = 0;

  // A source class the plugin announces. Return false to refuse it.
  virtual bool RegisterSourceClass(const RegisteredSourceClass& cls) = 0;

  // Hotkeys: return a non-zero id, or 0 when none could be made.
  virtual uint32_t CreateHotkey(uint32_t keyCode, OBSHOTKEYPROC callback, uintptr_t param) = 0;
  virtual void DeleteHotkey(uint32_t hotkeyId) = 0;

  // A message box (text and caption already formatted). Returns the answer.
  virtual int MessageBox(const String& text, const String& caption, unsigned flags) = 0;
  // A message box with what the plugin explained for it (OBSMessageBoxDetails:
  // lines already logged). Default: the box alone.
  virtual int MessageBoxWithDetails(const String& text, const String& caption, unsigned flags,
                                    const String& /*details*/) {
    return MessageBox(text, caption, flags);
  }
  // The host's text for a locale key (Str), or empty when it has none.
  virtual String LocaleText(const String& /*key*/) { return String(); }

  // One formatted log line or warning.
  virtual void LogLine(HostLogLevel level, const String& line) = 0;

  virtual void InitColorControl(void* /*moduleHandle*/) {}
};

// Installs the back-end (null restores the null back-end). The host keeps
// ownership and keeps it alive until it installs another or exits.
HOSTAPI void SetHostBackend(HostBackend* backend);
HOSTAPI HostBackend* GetHostBackend();

// Frames a texture already holds. Handing a texture pixels it already holds
// costs a host a copy (velnor-host) or an upload (OBS Studio) for nothing, so
// a plugin that knows what it hands over says so on this seam, never through
// the texture calls themselves: right before NewTexture or UploadPixels it
// announces the pixel buffer with the id of the picture in it. An id stands
// for one picture of one size for the life of the process; a picture that
// changes in any pixel gets a new id. The announcement holds for the very
// next texture call on the thread, and only when that call hands over the
// same buffer; the next call uses it up whatever it hands over.
//
// A new id, never 0 and never given out before.
HOSTAPI uint64_t NewFrameId();
// Where a picture handed over may have ink: in row y, the columns
// [from[y], to[y]) (none when from[y] >= to[y]); every pixel outside them is
// transparent black (0). A host that knows it passes over those parts only.
// The arrays have one entry per row and live until the texture call returns.
struct InkSpans {
  const int* from = nullptr;
  const int* to = nullptr;
};
// Plugin side: the next texture call hands over `pixels`, picture frameId,
// with where its ink may be when that is known (else null).
HOSTAPI void AnnounceFrame(const void* pixels, uint64_t frameId, const InkSpans* ink = nullptr);
// Back-end side, in every NewTexture and UploadPixels: the id announced for
// these pixels, or 0 when none was, and in `ink` (when given) where their
// ink may be, or null arrays when that is not known; the announcement is
// used up either way.
HOSTAPI uint64_t TakeAnnouncedFrame(const void* pixels, InkSpans* ink = nullptr);

// The host's frame. Every source of one frame is to show the same moment, so
// a host that prepares several sources in turn marks the frame around them:
// what a source reads from outside the process during it (the shared
// record) is read once, by the frame's first reader, and the frame's other
// sources see that same copy. Host thread only; frames do not nest.
//
// Host side: a frame begins (a new frame number) and ends (none then).
HOSTAPI void BeginHostFrame();
HOSTAPI void EndHostFrame();
// Plugin side: the number of the frame that runs on this thread, or 0 when
// none is marked (then every read is its own).
HOSTAPI uint64_t CurrentHostFrame();
// A host frame for as long as it lives.
class HostFrameScope {
 public:
  HostFrameScope() { BeginHostFrame(); }
  ~HostFrameScope() { EndHostFrame(); }
  HostFrameScope(const HostFrameScope&) = delete;
  HostFrameScope& operator=(const HostFrameScope&) = delete;
};

// The picture a back-end's texture holds, for deciding whether a texture
// call must copy: Receive on every call that replaces the pixels.
class FrameMark {
 public:
  // True when the pixels handed over now are the picture already held, so
  // nothing needs to be copied. Otherwise the held picture becomes the one
  // announced (0, unknown, when none was), and the caller copies.
  // With `ink`, also where the pixels' ink may be (TakeAnnouncedFrame).
  bool Receive(const void* pixels, InkSpans* ink = nullptr) {
    const uint64_t id = TakeAnnouncedFrame(pixels, ink);
    if (id != 0 && id == held_) return true;
    held_ = id;
    return false;
  }
  uint64_t Held() const { return held_; }
  // The pixels changed by other means: nothing is known about them.
  void Forget() { held_ = 0; }

 private:
  uint64_t held_ = 0;
};

// A host's own copy of the pictures it is handed, rows of width * 4 bytes.
// Where both the last picture's ink and this one's are known (InkSpans),
// only those parts are written: the rest of the copy is zero and stays so.
class HOSTAPI PictureCopy {
 public:
  // Copies the picture (rows `pitch` bytes apart) into `copy`, which holds
  // what the last Copy put there.
  void Copy(uint8_t* copy, const uint8_t* pixels, unsigned width, unsigned height, size_t pitch,
            const InkSpans* ink);
  // The copy was changed by other means.
  void Forget() { known_ = false; }

 private:
  std::vector<int> from_, to_;  // where the copy may not be zero
  bool known_ = false;
};

// Copies a picture whose ink lies within `now` over a copy of one whose ink
// lay within `was` (rows of width * 4 bytes, zero elsewhere): the old ink
// outside the new spans is zeroed, the new spans are copied, nothing else
// is touched.
HOSTAPI void CopyInk(uint8_t* copy, const uint8_t* pixels, unsigned width, unsigned height,
                     size_t pitch, const InkSpans& was, const InkSpans& now);
