/*
 * Records what the plugin asks of its host, as a flat list of calls in the order they happen.
 * RecordingScope installs the host; from then on texture creation, uploads, releases, hotkeys and
 * warnings are appended to the list, with pixels copied at the time of the call. Textures write
 * into the same list through a reference to their host, so they must be deleted before it goes.
 * Announced picture ids are checked on the way, and Difference compares two finished lists by
 * position.
 */
#include "RecordingHost.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

class RecordedTexture : public Texture {
 public:
  RecordedTexture(RecordingHost& host, int number, unsigned width, unsigned height)
      : host_(host), number_(number), width_(width), height_(height) {}
  ~RecordedTexture() override {
    HostCall call{HostCall::Release};
    call.texture = number_;
    host_.calls.push_back(std::move(call));
  }
  void UploadPixels(const void* pixels, int imageFormat, unsigned pitch) override {
    // Taken before anything else, as in NewTexture, so that the announcement is paired with the
    // pixels of this very call.
    const uint64_t id = TakeAnnouncedFrame(pixels);
    HostCall call{HostCall::Upload};
    call.texture = number_;
    call.width = width_;
    call.height = height_;
    call.format = imageFormat;
    call.pitch = pitch;
    call.pixels.resize(static_cast<size_t>(width_) * height_);
    // Copied row by row because pitch may be larger than width * 4. Padding between rows is left
    // out of the copy, while the pitch itself is recorded and compared.
    for (unsigned y = 0; y < height_; ++y) {
      std::memcpy(&call.pixels[static_cast<size_t>(y) * width_],
                  static_cast<const char*>(pixels) + static_cast<size_t>(y) * pitch, width_ * 4u);
    }
    // The check needs the id of the picture held until now, so held_ may be replaced only
    // afterwards.
    host_.CheckAnnouncement(id, call.pixels, width_, height_, held_);
    held_ = id;
    host_.calls.push_back(std::move(call));
  }
  void Hold(uint64_t id) { held_ = id; }
  unsigned Width() const override { return width_; }
  unsigned Height() const override { return height_; }

 private:
  RecordingHost& host_;
  int number_;
  unsigned width_, height_;
  uint64_t held_ = 0;  // the picture announced with the last pixels
};

Texture* RecordingHost::NewTexture(unsigned width, unsigned height, int colorFormat,
                                   const void* pixels, bool buildMipMaps, bool isStatic) {
  const uint64_t id = TakeAnnouncedFrame(pixels);
  HostCall call{HostCall::New};
  call.texture = made_;
  call.width = width;
  call.height = height;
  call.format = colorFormat;
  call.mipMaps = buildMipMaps;
  call.isStatic = isStatic;
  call.pixels.assign(static_cast<const uint32_t*>(pixels),
                     static_cast<const uint32_t*>(pixels) + static_cast<size_t>(width) * height);
  // A new texture holds no picture yet. Passing 0 means this call cannot count as a repeat, since
  // an id of 0 returns early.
  CheckAnnouncement(id, call.pixels, width, height, 0);
  calls.push_back(std::move(call));
  auto* texture = new RecordedTexture(*this, made_++, width, height);
  texture->Hold(id);
  return texture;
}

void RecordingHost::CheckAnnouncement(uint64_t id, const std::vector<uint32_t>& pixels,
                                      unsigned width, unsigned height, uint64_t held) {
  // An id of 0 stands for a call without an announcement, and there is nothing to check.
  if (id == 0) return;
  if (id == held) ++repeats;
  // try_emplace stores the picture only when the id is new and never overwrites it, so later calls
  // are compared with the first one. If an id first came with 64x32 and returns with 64x64, that
  // is a false announcement.
  const auto [seen, first] = pictures_.try_emplace(id, Picture{width, height, pixels});
  if (first) return;
  if (seen->second.width != width || seen->second.height != height ||
      seen->second.pixels != pixels) {
    ++falseAnnouncements;
  }
}

uint32_t RecordingHost::CreateHotkey(uint32_t keyCode, OBSHOTKEYPROC, uintptr_t) {
  HostCall call{HostCall::Hotkey};
  call.key = keyCode;
  calls.push_back(std::move(call));
  // Ids start at 1. The callback is not kept, so a recorded hotkey never fires.
  return ++hotkeys_;
}

void RecordingHost::DeleteHotkey(uint32_t) { calls.push_back(HostCall{HostCall::Unhotkey}); }

void RecordingHost::LogLine(HostLogLevel level, const String& line) {
  if (level != HostLogLevel::Warning) return;
  HostCall call{HostCall::Warning};
  call.text = line.ToUtf8();
  calls.push_back(std::move(call));
}

std::ostream& operator<<(std::ostream& out, const HostCall& call) {
  // Indexed by HostCall::Kind, so the names must stay in the order of that enum.
  static const char* const names[] = {"NewTexture", "UploadPixels",   "release",
                                      "hotkey",     "hotkey removed", "warning"};
  out << names[call.kind];
  if (call.texture >= 0) out << " #" << call.texture;
  if (call.kind == HostCall::New || call.kind == HostCall::Upload) {
    out << " " << call.width << "x" << call.height << " format " << call.format;
  }
  if (call.kind == HostCall::Upload) out << " pitch " << call.pitch;
  if (call.kind == HostCall::Hotkey) out << " key " << call.key;
  if (call.kind == HostCall::Warning) out << " " << call.text;
  return out;
}

// Calls are matched by index alone: one extra call early in a list makes the calls after it show
// up as differences too. The shorter list is filled up with "(none)".
std::string RecordingHost::Difference(const std::vector<HostCall>& a,
                                      const std::vector<HostCall>& b) {
  std::ostringstream out;
  const size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (i < a.size() && i < b.size() && a[i] == b[i]) continue;
    out << "call " << i << ": ";
    if (i < a.size())
      out << a[i];
    else
      out << "(none)";
    out << " / ";
    if (i < b.size())
      out << b[i];
    else
      out << "(none)";
    if (i < a.size() && i < b.size() && a[i].pixels != b[i].pixels &&
        a[i].pixels.size() == b[i].pixels.size()) {
      size_t differing = 0, first = 0;
      for (size_t p = 0; p < a[i].pixels.size(); ++p) {
        // The counter rises only on a mismatch, and its old value of 0 marks the first: mismatches
        // at 5 and 9 give a count of 2 and first 5.
        if (a[i].pixels[p] != b[i].pixels[p] && differing++ == 0) first = p;
      }
      out << "; " << differing << " pixels differ, first at " << first;
    }
    out << "\n";
    // Checked after each reported call, so the text can end somewhat beyond 4000 characters but a
    // long run of differences stays readable.
    if (out.tellp() > 4000) break;
  }
  return out.str();
}

// The previous host is read before the new one is installed. Nested scopes must end in reverse
// order to restore the right one.
RecordingScope::RecordingScope(RecordingHost& host) : previous_(GetHostBackend()) {
  SetHostBackend(&host);
}

RecordingScope::~RecordingScope() { SetHostBackend(previous_); }

String U(const char* utf8) { return String::FromUtf8(utf8); }

namespace {

// The package tree is the host folder (fonts.conf).
struct PackageEnvironment : ::testing::Environment {
  // The final 0 keeps a value that is already set in the environment.
  void SetUp() override { setenv("VELNOR_BASE_DIR", VELNOR_TEST_STAGE_DIR, 0); }
};

// Runs during static initialisation, before main starts the tests. GoogleTest takes ownership of
// the object.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new PackageEnvironment);

}  // namespace
