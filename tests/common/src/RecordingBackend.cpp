/*
 * Plays the host for the code under test: keeps textures in plain memory and stores what it is
 * asked to do as HostCall entries in calls_, which tests query later. NewTexture and UploadPixels
 * meet in TextureCall, which also checks the frames and ink spans announced with the pixels.
 * mutex_ guards the lists and is not recursive, so Record, NumberOf and TextureCall must be called
 * without holding it. In quiet mode no calls are stored and textures only do the copying.
 * BackendScope puts a backend in place for a while.
 */
#include "velnor_test/RecordingBackend.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace velnor_test {

namespace {

// Packs the rows without their padding: at width 2, height 2 and pitch 16, the 8 bytes at offsets
// 0 and 16 become four pixels. Without pixels the answer has the same size, filled with zeros.
std::vector<uint32_t> Rows(const void* pixels, unsigned width, unsigned height, unsigned pitch) {
  std::vector<uint32_t> rows(static_cast<size_t>(width) * height);
  if (!pixels) return rows;
  const size_t row = static_cast<size_t>(width) * sizeof(uint32_t);
  for (unsigned y = 0; y < height; ++y) {
    std::memcpy(&rows[static_cast<size_t>(y) * width],
                static_cast<const char*>(pixels) + static_cast<size_t>(y) * pitch, row);
  }
  return rows;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const HostCall& call) {
  // Indexed by call.kind, so the names must stand in the order of the enum; a new kind needs its
  // name here too.
  static const char* const names[] = {"NewTexture", "UploadPixels", "release",        "sprite",
                                      "class",      "hotkey",       "hotkey removed", "box",
                                      "log",        "warning",      "colorcontrol"};
  out << names[call.kind];
  if (call.texture >= 0) out << " #" << call.texture;
  switch (call.kind) {
    case HostCall::NewTexture:
    case HostCall::Upload:
      out << " " << call.width << "x" << call.height << " format " << call.format;
      if (call.kind == HostCall::Upload) out << " pitch " << call.pitch;
      break;
    case HostCall::Sprite:
      out << " colour " << std::hex << call.colour << std::dec << " at " << call.x1 << ","
          << call.y1 << " to " << call.x2 << "," << call.y2;
      break;
    case HostCall::Hotkey:
      out << " key " << call.key << " id " << call.id;
      break;
    case HostCall::Unhotkey:
      out << " id " << call.id;
      break;
    case HostCall::Class:
    case HostCall::Box:
      out << " " << call.text << (call.detail.empty() ? "" : " | ") << call.detail;
      break;
    case HostCall::Log:
    case HostCall::Warning:
      out << " " << call.text;
      break;
    case HostCall::Release:
    case HostCall::ColorControl:
      break;
  }
  return out;
}

RecordedTexture::RecordedTexture(RecordingBackend& owner, int number, unsigned width,
                                 unsigned height)
    : owner_(owner),
      quiet_(owner.options_.quiet),
      number_(number),
      width_(width),
      height_(height),
      pixels_(static_cast<size_t>(width) * height) {}

// The owner is told from here and must therefore outlive its textures.
RecordedTexture::~RecordedTexture() { owner_.Released(*this); }

// pixels_ has no padding, so a pitch equal to the row length allows one copy of the whole picture;
// otherwise the rows are picked out one by one. Null pixels leave the last picture standing.
void RecordedTexture::Keep(const void* pixels, unsigned pitch) {
  if (!pixels) return;
  const size_t row = static_cast<size_t>(width_) * sizeof(uint32_t);
  if (pitch == row) {
    std::memcpy(pixels_.data(), pixels, row * height_);
    return;
  }
  for (unsigned y = 0; y < height_; ++y) {
    std::memcpy(&pixels_[static_cast<size_t>(y) * width_],
                static_cast<const char*>(pixels) + static_cast<size_t>(y) * pitch, row);
  }
}

void RecordedTexture::UploadPixels(const void* pixels, int imageFormat, unsigned pitch) {
  if (quiet_) {
    // The measured path: only what a real host does.
    InkSpans ink;
    // When Receive answers true the picture is a repeat and is not copied; the recording path
    // below counts it and copies all the same. Ink spans go to the copier only if they were
    // announced.
    if (!frame_.Receive(pixels, &ink) && pixels) {
      copy_.Copy(reinterpret_cast<uint8_t*>(pixels_.data()), static_cast<const uint8_t*>(pixels),
                 width_, height_, pitch, ink.from ? &ink : nullptr);
    }
    return;
  }
  HostCall call;
  call.kind = HostCall::Upload;
  call.format = imageFormat;
  call.pitch = pitch;
  owner_.TextureCall(std::move(call), pixels, pitch, *this);
}

// nextHotkeyId_ reads options_ after the argument has moved into it, so options_ must be declared
// first in the class.
RecordingBackend::RecordingBackend(BackendOptions options)
    : options_(std::move(options)), nextHotkeyId_(options_.firstHotkeyId) {}

RecordingBackend::~RecordingBackend() = default;

void RecordingBackend::Record(HostCall call) {
  if (options_.quiet) return;
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(std::move(call));
}

// Neither a refused allocation nor a null block in Free is counted, so equal counts mean that
// nothing is left over. Reset upsets the balance for blocks still in use: one freed after it
// counts 1 against 0.
void* RecordingBackend::Allocate(size_t size) {
  if (refuseAllocations_.load(std::memory_order_relaxed)) return nullptr;
  void* block = HostBackend::Allocate(size);
  if (block && !options_.quiet) allocations_.fetch_add(1, std::memory_order_relaxed);
  return block;
}

void RecordingBackend::Free(void* block) {
  if (block && !options_.quiet) frees_.fetch_add(1, std::memory_order_relaxed);
  HostBackend::Free(block);
}

Texture* RecordingBackend::NewTexture(unsigned width, unsigned height, int colorFormat,
                                      const void* pixels, bool buildMipMaps, bool isStatic) {
  HostCall call;
  call.kind = HostCall::NewTexture;
  call.format = colorFormat;
  call.mipMaps = buildMipMaps;
  call.isStatic = isStatic;
  if (refuseTextures_.load(std::memory_order_relaxed)) {
    TakeAnnouncedFrame(pixels);  // used up by this call, as on a host that refuses
    call.width = width;
    call.height = height;
    Record(std::move(call));
    return nullptr;
  }
  // made_ runs on through Reset, so later textures do not reuse a number.
  auto* texture = new RecordedTexture(*this, made_++, width, height);
  if (options_.quiet) {
    InkSpans ink;
    // The answer is ignored: a new texture holds no picture yet, so the pixels have to be copied
    // in any case.
    texture->frame_.Receive(pixels, &ink);
    if (pixels) {
      texture->copy_.Copy(reinterpret_cast<uint8_t*>(texture->pixels_.data()),
                          static_cast<const uint8_t*>(pixels), width, height, width * 4u,
                          ink.from ? &ink : nullptr);
    }
    return texture;
  }
  {
    // The lock ends with this block because TextureCall takes it again. live_ does not own the
    // texture; deleting it leads to Released.
    std::lock_guard<std::mutex> lock(mutex_);
    live_.push_back(texture);
  }
  // There is no pitch among the arguments, so the rows are taken as packed, 4 bytes a pixel: 400
  // for a width of 100.
  TextureCall(std::move(call), pixels, width * 4u, *texture);
  return texture;
}

namespace {

// Whether a pixel outside the announced ink spans is not transparent black.
bool InkOutside(const void* pixels, unsigned pitch, const RecordedTexture& texture,
                const InkSpans& ink) {
  const unsigned width = texture.Width(), height = texture.Height();
  for (unsigned y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const char*>(pixels) +
                                                        static_cast<size_t>(y) * pitch);
    // Spans are clamped to the row, and the end is exclusive. At width 10 a span from -3 to 4
    // covers pixels 0 to 3; one from 6 to 2 becomes 6 to 6, is empty, and the whole row must be
    // zero.
    const int from = std::clamp(ink.from[y], 0, static_cast<int>(width));
    const int to = std::clamp(ink.to[y], from, static_cast<int>(width));
    for (unsigned x = 0; x < width; ++x) {
      if ((static_cast<int>(x) < from || static_cast<int>(x) >= to) && row[x] != 0) return true;
    }
  }
  return false;
}

}  // namespace

void RecordingBackend::TextureCall(HostCall call, const void* pixels, unsigned pitch,
                                   RecordedTexture& texture) {
  InkSpans ink;
  // Receive has to run before Held is asked below, so that call.frame belongs to this call.
  if (texture.frame_.Receive(pixels, &ink)) repeats_.fetch_add(1, std::memory_order_relaxed);
  // Where the ink was said to be, every other pixel must be transparent black.
  const bool inkOutside = pixels && ink.from && InkOutside(pixels, pitch, texture, ink);
  // A record keeps every copy, so that what a host that skips would show
  // and what it was handed can be told apart.
  texture.Keep(pixels, pitch);
  call.texture = texture.number_;
  call.width = texture.width_;
  call.height = texture.height_;
  call.frame = texture.frame_.Held();
  if (options_.callPixels) call.pixels = Rows(pixels, texture.width_, texture.height_, pitch);
  std::lock_guard<std::mutex> lock(mutex_);
  if (inkOutside) ++falseAnnouncements_;
  if (options_.callPixels && call.frame != 0) {
    // The first picture seen under a frame number stays the measure. If frame 7 comes again with a
    // pixel or the size changed, falseAnnouncements_ grows by one, and the first picture sent once
    // more still passes. One call can count twice, here and for its ink.
    const auto [seen, first] =
        pictures_.try_emplace(call.frame, Picture{call.width, call.height, call.pixels});
    if (!first && (seen->second.width != call.width || seen->second.height != call.height ||
                   seen->second.pixels != call.pixels)) {
      ++falseAnnouncements_;
    }
  }
  calls_.push_back(std::move(call));
}

void RecordingBackend::Released(RecordedTexture& texture) {
  if (options_.quiet) return;
  HostCall call;
  call.kind = HostCall::Release;
  call.texture = texture.number_;
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase(live_, &texture);
  calls_.push_back(std::move(call));
}

void RecordingBackend::DrawSprite(Texture* texture, uint32_t colour, float x1, float y1, float x2,
                                  float y2) {
  if (options_.quiet) return;
  HostCall call;
  call.kind = HostCall::Sprite;
  // NumberOf gives -1 for a texture that is not live, and the printed call then shows no number.
  call.texture = NumberOf(texture);
  call.colour = colour;
  call.x1 = x1;
  call.y1 = y1;
  call.x2 = x2;
  call.y2 = y2;
  Record(std::move(call));
}

bool RecordingBackend::RegisterSourceClass(const RegisteredSourceClass& cls) {
  HostCall call;
  call.kind = HostCall::Class;
  call.text = cls.className.ToUtf8();
  call.detail = cls.displayName.ToUtf8();
  call.create = cls.createProc;
  call.config = cls.configProc;
  Record(std::move(call));
  return true;
}

uint32_t RecordingBackend::CreateHotkey(uint32_t keyCode, OBSHOTKEYPROC callback, uintptr_t param) {
  HostCall call;
  call.kind = HostCall::Hotkey;
  call.key = keyCode;
  call.callback = callback;
  call.param = param;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Ids count up from options_.firstHotkeyId, so 10 gives 10, 11 and so on. A refusal uses up no
    // id, and the call is still recorded, with the id a HostCall starts with.
    if (!refuseHotkeys_) {
      call.id = nextHotkeyId_++;
      liveHotkeys_.insert(call.id);
    }
  }
  const uint32_t id = call.id;
  Record(std::move(call));
  return id;
}

void RecordingBackend::DeleteHotkey(uint32_t hotkeyId) {
  HostCall call;
  call.kind = HostCall::Unhotkey;
  call.id = hotkeyId;
  bool known = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // An id is live until its first deletion, so deleting it twice counts as a misuse.
    known = liveHotkeys_.erase(hotkeyId) == 1;
    if (!known) ++misuses_;
  }
  Record(std::move(call));
  // Called after the lock is gone, so that onMisuse may query this object without blocking itself.
  if (!known && options_.onMisuse) {
    options_.onMisuse("hotkey " + std::to_string(hotkeyId) + " deleted, which is not live");
  }
}

int RecordingBackend::MessageBox(const String& text, const String& caption, unsigned flags) {
  return MessageBoxWithDetails(text, caption, flags, String());
}

// Answers 1 at once whatever the flags, so a test does not wait for a person.
int RecordingBackend::MessageBoxWithDetails(const String& text, const String& caption, unsigned,
                                            const String& details) {
  HostCall call;
  call.kind = HostCall::Box;
  call.text = text.ToUtf8();
  call.caption = caption.ToUtf8();
  call.detail = details.ToUtf8();
  Record(std::move(call));
  return 1;
}

String RecordingBackend::LocaleText(const String& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = localeTexts_.find(key.ToUtf8());
  return it == localeTexts_.end() ? String() : String::FromUtf8(it->second);
}

void RecordingBackend::LogLine(HostLogLevel level, const String& line) {
  const bool warning = level == HostLogLevel::Warning;
  HostCall call;
  call.kind = warning ? HostCall::Warning : HostCall::Log;
  call.text = line.ToUtf8();
  if (options_.echoLog) {
    std::fprintf(stderr, "host %s: %s\n", warning ? "warning" : "log", call.text.c_str());
  }
  // Warnings are counted and lines echoed in quiet mode too; only Record drops them there.
  if (warning) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++warnings_;
  }
  Record(std::move(call));
}

void RecordingBackend::InitColorControl(void* moduleHandle) {
  HostCall call;
  call.kind = HostCall::ColorControl;
  call.module = moduleHandle;
  Record(std::move(call));
}

// These two switches are read without the lock; refuseHotkeys_ is read together with the id
// counter and so is changed under mutex_.
void RecordingBackend::RefuseTextures(bool refuse) { refuseTextures_ = refuse; }
void RecordingBackend::RefuseAllocations(bool refuse) { refuseAllocations_ = refuse; }

void RecordingBackend::RefuseHotkeys(bool refuse) {
  std::lock_guard<std::mutex> lock(mutex_);
  refuseHotkeys_ = refuse;
}

void RecordingBackend::SetLocaleText(const std::string& key, const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  localeTexts_[key] = text;
}

std::vector<HostCall> RecordingBackend::Calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::vector<HostCall> RecordingBackend::Of(HostCall::Kind kind) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<HostCall> found;
  for (const HostCall& call : calls_) {
    if (call.kind == kind) found.push_back(call);
  }
  return found;
}

std::vector<std::string> RecordingBackend::Texts(HostCall::Kind kind) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> found;
  for (const HostCall& call : calls_) {
    if (call.kind == kind) found.push_back(call.text);
  }
  return found;
}

std::vector<std::string> RecordingBackend::LogLines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> found;
  for (const HostCall& call : calls_) {
    if (call.kind == HostCall::Log || call.kind == HostCall::Warning) found.push_back(call.text);
  }
  return found;
}

// The first registration under the name wins. The answer is null when none is on record, as in
// quiet mode or right after Reset.
OBSCREATEPROC RecordingBackend::CreateProcOf(const std::string& className) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const HostCall& call : calls_) {
    if (call.kind == HostCall::Class && call.text == className) return call.create;
  }
  return nullptr;
}

// The list is a copy, but a pointer in it is good only until its texture is deleted. In quiet mode
// the list is empty.
std::vector<RecordedTexture*> RecordingBackend::LiveTextures() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return live_;
}

int RecordingBackend::NumberOf(const Texture* texture) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Compares addresses and does not read through the given pointer, so it may be one that is no
  // longer live.
  const auto it = std::find(live_.begin(), live_.end(), texture);
  return it == live_.end() ? -1 : (*it)->number_;
}

int RecordingBackend::Allocations() const { return allocations_.load(); }

int RecordingBackend::Frees() const { return frees_.load(); }

int RecordingBackend::Warnings() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return warnings_;
}

size_t RecordingBackend::LiveHotkeys() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return liveHotkeys_.size();
}

int RecordingBackend::Misuses() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return misuses_;
}

int RecordingBackend::Repeats() const { return repeats_.load(); }

int RecordingBackend::FalseAnnouncements() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return falseAnnouncements_;
}

// Clears the record and the refusals but not what still exists: live_, liveHotkeys_ and both
// number counters stay. A texture made earlier can therefore leave a release in the new record
// without its NewTexture.
void RecordingBackend::Reset() {
  refuseTextures_ = false;
  refuseAllocations_ = false;
  allocations_ = 0;
  frees_ = 0;
  repeats_ = 0;
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
  pictures_.clear();
  localeTexts_.clear();
  refuseHotkeys_ = false;
  warnings_ = misuses_ = falseAnnouncements_ = 0;
}

// The previous backend is read before the new one is set. Nested scopes must end in reverse order,
// or an older backend comes back too early; the backend has to outlive its scope.
BackendScope::BackendScope(HostBackend& backend) : previous_(GetHostBackend()) {
  SetHostBackend(&backend);
}

BackendScope::~BackendScope() { SetHostBackend(previous_); }

}  // namespace velnor_test
