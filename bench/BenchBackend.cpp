/*
 * Keeps textures in plain memory and sends log lines to stderr. UploadPixels overwrites the buffer
 * that NewTexture's object was built with, and warnings add up in the single backend that
 * Backend() returns.
 */
#include "BenchBackend.h"

#include <cstdio>
#include <cstring>

BenchTexture::BenchTexture(unsigned width, unsigned height, const void* pixels)
    : width_(width), height_(height), pixels_(static_cast<size_t>(width) * height) {
  frame_.Receive(pixels);
  // Null pixels leave the buffer at the zeros the vector starts with.
  if (pixels) std::memcpy(pixels_.data(), pixels, pixels_.size() * sizeof(uint32_t));
}

void BenchTexture::UploadPixels(const void* pixels, int /*imageFormat*/, unsigned pitch) {
  if (frame_.Receive(pixels)) return;
  const size_t row = static_cast<size_t>(width_) * sizeof(uint32_t);
  if (pitch == row) {
    std::memcpy(pixels_.data(), pixels, row * height_);
    return;
  }
  // Source rows lie pitch bytes apart but are stored without gaps: at width 100 and pitch 512, row
  // 2 is read from byte 1024 and written at pixel 200.
  for (unsigned y = 0; y < height_; ++y) {
    std::memcpy(&pixels_[static_cast<size_t>(y) * width_],
                static_cast<const char*>(pixels) + static_cast<size_t>(y) * pitch, row);
  }
}

Texture* BenchBackend::NewTexture(unsigned width, unsigned height, int /*colorFormat*/,
                                  const void* pixels, bool, bool) {
  return new BenchTexture(width, height, pixels);
}

void BenchBackend::LogLine(HostLogLevel level, const String& line) {
  if (level == HostLogLevel::Warning) ++warnings_;
  std::fprintf(stderr, "host %s: %s\n", level == HostLogLevel::Warning ? "warning" : "log",
               line.ToUtf8().c_str());
}

BenchBackend& Backend() {
  static BenchBackend backend;
  return backend;
}
