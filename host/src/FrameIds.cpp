// The frame announcements and host frames of HostBackend.h. Texture calls belong to the
// host's thread, so an announcement lives with the thread that made it; ids
// are counted process-wide, so that pictures of different plugins never
// share one.
#include <atomic>

#include "HostBackend.h"

namespace {

std::atomic<uint64_t> lastFrameId{0};

struct Announcement {
  const void* pixels = nullptr;
  uint64_t frameId = 0;
  InkSpans ink;
};
thread_local Announcement announced;

std::atomic<uint64_t> lastHostFrame{0};
thread_local uint64_t currentHostFrame = 0;

}  // namespace

uint64_t NewFrameId() { return lastFrameId.fetch_add(1, std::memory_order_relaxed) + 1; }

void AnnounceFrame(const void* pixels, uint64_t frameId, const InkSpans* ink) {
  announced = {pixels, frameId, ink ? *ink : InkSpans{}};
}

uint64_t TakeAnnouncedFrame(const void* pixels, InkSpans* ink) {
  const Announcement a = announced;
  announced = {};
  const bool same = pixels && a.pixels == pixels;
  if (ink) *ink = same && a.ink.from && a.ink.to ? a.ink : InkSpans{};
  return same ? a.frameId : 0;
}

void BeginHostFrame() {
  currentHostFrame = lastHostFrame.fetch_add(1, std::memory_order_relaxed) + 1;
}

void EndHostFrame() { currentHostFrame = 0; }

uint64_t CurrentHostFrame() { return currentHostFrame; }
