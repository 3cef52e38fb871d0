// The globals of the host API and the back-end seam behind them. The globals
// are fixed objects that forward every call to whatever back-end is installed
// at the moment of the call; before a host installs one, the null back-end
// answers.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "Format.h"
#include "HostBackend.h"

// Key functions of the interface classes: their vtables live here.
Texture::~Texture() = default;
GraphicsSystem::~GraphicsSystem() = default;
ImageSource::~ImageSource() = default;
APIInterface::~APIInterface() = default;
Alloc::~Alloc() = default;
HostBackend::~HostBackend() = default;

void* HostBackend::Allocate(size_t size) { return std::malloc(size ? size : 1); }
void HostBackend::Free(void* block) { std::free(block); }

namespace {

// Before a host is installed: nothing to draw on, no hotkeys, and whatever
// the plugin says goes to standard error so it is not lost.
class NullBackend final : public HostBackend {
 public:
  Texture* NewTexture(unsigned, unsigned, int, const void*, bool, bool) override { return nullptr; }
  void DrawSprite(Texture*, uint32_t, float, float, float, float) override {}
  bool RegisterSourceClass(const RegisteredSourceClass&) override { return false; }
  uint32_t CreateHotkey(uint32_t, OBSHOTKEYPROC, uintptr_t) override { return 0; }
  void DeleteHotkey(uint32_t) override {}
  int MessageBox(const String& text, const String& caption, unsigned) override {
    std::fprintf(stderr, "[message box] %s%s%s\n", caption.ToUtf8().c_str(),
                 caption.IsEmpty() ? "" : ": ", text.ToUtf8().c_str());
    return 1;
  }
  void LogLine(HostLogLevel level, const String& line) override {
    std::fprintf(stderr, "%s%s\n", level == HostLogLevel::Warning ? "warning: " : "",
                 line.ToUtf8().c_str());
  }
};

NullBackend& TheNullBackend() {
  static NullBackend* backend = new NullBackend;  // outlives every static destructor
  return *backend;
}

std::atomic<HostBackend*> installed{nullptr};

HostBackend& Backend() {
  HostBackend* b = installed.load(std::memory_order_acquire);
  return b ? *b : TheNullBackend();
}

class ForwardingApi final : public APIInterface {
 public:
  bool RegisterSourceClass(const char16_t* className, const char16_t* displayName,
                           OBSCREATEPROC createProc, OBSCONFIGPROC configProc) override {
    if (!className || !*className || !createProc) return false;
    RegisteredSourceClass cls;
    cls.className = className;
    cls.displayName = displayName ? String(displayName) : String(className);
    cls.createProc = createProc;
    cls.configProc = configProc;
    return Backend().RegisterSourceClass(cls);
  }
};

class ForwardingGraphics final : public GraphicsSystem {
 public:
  Texture* NewTexture(unsigned width, unsigned height, int colorFormat, const void* pixels,
                      bool buildMipMaps, bool isStatic) override {
    return Backend().NewTexture(width, height, colorFormat, pixels, buildMipMaps, isStatic);
  }
  void DrawSprite(Texture* texture, uint32_t colour, float x1, float y1, float x2,
                  float y2) override {
    if (texture) Backend().DrawSprite(texture, colour, x1, y1, x2, y2);
  }
};

class ForwardingAlloc final : public Alloc {
 public:
  void* HostAllocate(size_t size) override { return Backend().Allocate(size); }
  void HostFree(void* block) override {
    if (block) Backend().Free(block);
  }
};

}  // namespace

// Never destroyed: a runtime thread of a plugin may still log or allocate
// while the process runs its static destructors.
APIInterface* API = new ForwardingApi;
GraphicsSystem* GS = new ForwardingGraphics;
Alloc* MainAllocator = new ForwardingAlloc;

void SetHostBackend(HostBackend* backend) { installed.store(backend, std::memory_order_release); }

HostBackend* GetHostBackend() { return &Backend(); }

uint32_t OBSCreateHotkey(uint32_t keyCode, OBSHOTKEYPROC callback, uintptr_t param) {
  if (!callback) return 0;
  return Backend().CreateHotkey(keyCode, callback, param);
}

void OBSDeleteHotkey(uint32_t hotkeyId) {
  if (hotkeyId) Backend().DeleteHotkey(hotkeyId);
}

namespace {

// What the plugin explained for the next box of this thread. Bounded: a
// plugin that explains without ever showing a box keeps the latest lines.
constexpr size_t kMaxBoxDetails = 8 * 1024;
thread_local String pendingBoxDetails;

}  // namespace

int OBSMessageBox(void* /*owner*/, const char16_t* text, const char16_t* caption, unsigned flags) {
  String details;
  std::swap(details, pendingBoxDetails);
  if (details.IsEmpty()) return Backend().MessageBox(String(text), String(caption), flags);
  return Backend().MessageBoxWithDetails(String(text), String(caption), flags, details);
}

void OBSMessageBoxDetails(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  const String line = hostapi::VFormat(format, args);
  va_end(args);
  Backend().LogLine(HostLogLevel::Warning, line);
  if (pendingBoxDetails.Length() + line.Length() > kMaxBoxDetails) pendingBoxDetails.Clear();
  if (!pendingBoxDetails.IsEmpty()) pendingBoxDetails += u"\n";
  pendingBoxDetails += line.Left(kMaxBoxDetails);
}

const char16_t* Str(const char16_t* key) {
  static std::mutex mutex;
  // Every text handed out stays: callers keep the pointer.
  static auto* texts = new std::set<std::u16string>;
  const String text = key ? Backend().LocaleText(String(key)) : String();
  const std::u16string value(text.IsEmpty() ? String(key).View() : text.View());
  std::lock_guard<std::mutex> lock(mutex);
  return texts->insert(value).first->c_str();
}

void Log(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  const String line = hostapi::VFormat(format, args);
  va_end(args);
  Backend().LogLine(HostLogLevel::Info, line);
}

void AppWarning(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  const String line = hostapi::VFormat(format, args);
  va_end(args);
  Backend().LogLine(HostLogLevel::Warning, line);
}

String FormatString(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  String s = hostapi::VFormat(format, args);
  va_end(args);
  return s;
}

void InitColorControl(void* moduleHandle) { Backend().InitColorControl(moduleHandle); }

char16_t* scpy_n(char16_t* dst, const char16_t* src, size_t maxChars) {
  if (!dst) return dst;
  size_t i = 0;
  if (src) {
    for (; i < maxChars && src[i]; ++i) dst[i] = src[i];
  }
  dst[i] = 0;
  return dst;
}
