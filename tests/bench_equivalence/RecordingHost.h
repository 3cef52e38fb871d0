// A host that writes down every texture call with a copy of its pixels, so
// that two runs can be compared call by call.
#pragma once

#include <HostBackend.h>
#include <OBSApi.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

struct HostCall {
  enum Kind { New, Upload, Release, Hotkey, Unhotkey, Warning } kind;
  int texture = -1;  // textures are numbered in the order they were made
  unsigned width = 0, height = 0;
  int format = 0;  // colour format of NewTexture, image format of UploadPixels
  unsigned pitch = 0;
  bool mipMaps = false, isStatic = false;
  uint32_t key = 0;  // hotkey code
  std::string text;  // warning text
  std::vector<uint32_t> pixels;

  bool operator==(const HostCall&) const = default;
};
std::ostream& operator<<(std::ostream& out, const HostCall& call);

class RecordingHost : public HostBackend {
 public:
  Texture* NewTexture(unsigned width, unsigned height, int colorFormat, const void* pixels,
                      bool buildMipMaps, bool isStatic) override;
  void DrawSprite(Texture*, uint32_t, float, float, float, float) override {}
  bool RegisterSourceClass(const RegisteredSourceClass&) override { return true; }
  uint32_t CreateHotkey(uint32_t keyCode, OBSHOTKEYPROC, uintptr_t) override;
  void DeleteHotkey(uint32_t) override;
  int MessageBox(const String&, const String&, unsigned) override { return 1; }
  void LogLine(HostLogLevel level, const String& line) override;

  std::vector<HostCall> calls;
  // Calls that are not the same in both runs, as text (empty: the same).
  static std::string Difference(const std::vector<HostCall>& a, const std::vector<HostCall>& b);

  // What the plugin announced on the back-end seam (HostBackend.h): texture
  // calls that handed a texture the picture it already held, which a host
  // may skip, and announcements that did not hold (a picture id seen before
  // with other pixels or another size), after which a skipping host would
  // show stale pixels.
  int repeats = 0;
  int falseAnnouncements = 0;

 private:
  friend class RecordedTexture;
  // Checks a call's announced picture id against the pictures seen so far
  // and the one the texture held.
  void CheckAnnouncement(uint64_t id, const std::vector<uint32_t>& pixels, unsigned width,
                         unsigned height, uint64_t held);
  struct Picture {
    unsigned width, height;
    std::vector<uint32_t> pixels;
  };
  std::map<uint64_t, Picture> pictures_;
  int made_ = 0;
  uint32_t hotkeys_ = 0;
};

// Installs a recording host for the scope and puts the previous one back.
class RecordingScope {
 public:
  explicit RecordingScope(RecordingHost& host);
  ~RecordingScope();

 private:
  HostBackend* previous_;
};

String U(const char* utf8);
