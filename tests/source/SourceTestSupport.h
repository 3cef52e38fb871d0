// Shared pieces of the overlay tests: a host back-end that keeps textures with
// their pixels and records what the plugin asks of the host.
#pragma once

#include <HostBackend.h>
#include <OBSApi.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "velnor_test/Files.h"
#include "velnor_test/TempFolder.h"

class TestBackend;

class TestTexture : public Texture {
 public:
  TestTexture(TestBackend& owner, unsigned width, unsigned height, const void* pixels);
  ~TestTexture() override;
  void UploadPixels(const void* pixels, int imageFormat, unsigned pitch) override;
  unsigned Width() const override { return width_; }
  unsigned Height() const override { return height_; }
  uint32_t Pixel(unsigned x, unsigned y) const { return pixels[y * width_ + x]; }

  std::vector<uint32_t> pixels;
  int uploads = 0;
  int lastImageFormat = 0;
  unsigned lastPitch = 0;

 private:
  TestBackend& owner_;
  unsigned width_, height_;
};

struct SpriteCall {
  Texture* texture;
  uint32_t colour;
  float x1, y1, x2, y2;
};

struct TextureCall {
  unsigned width, height;
  int colorFormat;
  bool mipMaps, isStatic;
};

class TestBackend : public HostBackend {
 public:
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
  void* Allocate(size_t size) override;
  void Free(void* block) override;

  void Reset();
  std::vector<std::string> Warnings() const;

  std::vector<TextureCall> newTextures;
  std::vector<TestTexture*> liveTextures;
  int destroyedTextures = 0;
  bool refuseTextures = false;
  std::vector<SpriteCall> sprites;
  std::vector<RegisteredSourceClass> classes;
  std::vector<uint32_t> createdHotkeys;  // key codes
  std::vector<uint32_t> deletedHotkeys;  // ids
  uint32_t nextHotkeyId = 500;
  std::vector<std::string> boxes;
  std::vector<std::string> boxDetails;             // one for each box, empty for a box without
  std::map<std::string, std::string> localeTexts;  // what Str finds
  std::vector<std::pair<HostLogLevel, std::string>> logLines;
  bool refuseAllocations = false;
  int allocations = 0;
  int frees = 0;
};

TestBackend& Backend();
String U(const char* utf8);

// Per-test: the back-end installed and reset.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override { Backend().Reset(); }
};

// Writes straight-alpha B, G, R, A pixels as a PNG (for looking at a result).
bool WritePng(const std::vector<uint32_t>& pixels, int width, int height, const std::string& path);

using velnor_test::ReadFile;
using velnor_test::TempDir;

// A host-side source element with its "data" child.
struct SourceElement {
  SourceElement() : root(XElement::NewRoot(u"source")), data(root->CreateElement(u"data")) {}
  ~SourceElement() { XElement::Release(root); }
  SourceElement(const SourceElement&) = delete;
  SourceElement& operator=(const SourceElement&) = delete;
  XElement* root;
  XElement* data;
};
