// A host for measuring: textures keep their own copy of the pixels, as a real
// host's do, so every upload costs what it costs there. Nothing is drawn.
#pragma once

#include <HostBackend.h>
#include <OBSApi.h>

#include <cstdint>
#include <vector>

class BenchTexture : public Texture {
 public:
  BenchTexture(unsigned width, unsigned height, const void* pixels);
  void UploadPixels(const void* pixels, int imageFormat, unsigned pitch) override;
  unsigned Width() const override { return width_; }
  unsigned Height() const override { return height_; }
  const std::vector<uint32_t>& Pixels() const { return pixels_; }

 private:
  unsigned width_, height_;
  std::vector<uint32_t> pixels_;
  FrameMark frame_;
};

class BenchBackend : public HostBackend {
 public:
  Texture* NewTexture(unsigned width, unsigned height, int colorFormat, const void* pixels,
                      bool buildMipMaps, bool isStatic) override;
  void DrawSprite(Texture*, uint32_t, float, float, float, float) override {}
  bool RegisterSourceClass(const RegisteredSourceClass&) override { return true; }
  uint32_t CreateHotkey(uint32_t, OBSHOTKEYPROC, uintptr_t) override { return ++lastHotkey_; }
  void DeleteHotkey(uint32_t) override {}
  int MessageBox(const String&, const String&, unsigned) override { return 1; }
  // A warning during a measurement means the figure is not of the normal path.
  void LogLine(HostLogLevel level, const String& line) override;

  int Warnings() const { return warnings_; }

 private:
  uint32_t lastHotkey_ = 0;
  int warnings_ = 0;
};

BenchBackend& Backend();
