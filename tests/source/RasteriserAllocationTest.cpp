// The rasteriser when memory runs out: every allocation of a frame is made to
// fail in turn, with real Pango and Cairo. Whatever the frame had made by then
// (Cairo surfaces and contexts included) goes, and the next frame is the one
// a rasteriser that never failed makes.
//
// This program replaces the global operator new, to fail one chosen
// allocation, and wraps Cairo's surface and context constructors, to count
// the live ones; that is why it is a program of its own.
#include <cairo.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "SourceTestSupport.h"
#include "source/TextRasteriser.h"

namespace {

// -1: no allocation fails. n >= 0: the allocation after n more fails, once.
std::atomic<long> failIn{-1};
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

std::atomic<int> liveSurfaces{0};
std::atomic<int> liveContexts{0};
// How many of the failures struck while a surface made since the start of
// the frame was still live.
int failuresWithSurfaceLive = 0;
int surfacesAtFrameStart = 0;

bool FailsNow() {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
  if (failIn.load(std::memory_order_relaxed) < 0) return false;
  if (failIn.fetch_sub(1) != 0) return false;
  if (liveSurfaces.load() > surfacesAtFrameStart) ++failuresWithSurfaceLive;
  return true;
}

void* Allocate(std::size_t size) {
  if (FailsNow()) throw std::bad_alloc();
  if (void* block = std::malloc(size ? size : 1)) return block;
  throw std::bad_alloc();
}

void* AllocateOrNull(std::size_t size) noexcept {
  if (FailsNow()) return nullptr;
  return std::malloc(size ? size : 1);
}

cairo_user_data_key_t liveKey;

template <typename F>
F RealCairo(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

cairo_surface_t* Counted(cairo_surface_t* surface) {
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS &&
      cairo_surface_set_user_data(surface, &liveKey, &liveSurfaces, [](void*) {
        liveSurfaces.fetch_sub(1);
      }) == CAIRO_STATUS_SUCCESS) {
    liveSurfaces.fetch_add(1);
  }
  return surface;
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return AllocateOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return AllocateOrNull(size);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

extern "C" cairo_surface_t* cairo_image_surface_create(cairo_format_t format, int width,
                                                       int height) {
  static const auto real =
      RealCairo<decltype(&cairo_image_surface_create)>("cairo_image_surface_create");
  return Counted(real(format, width, height));
}

extern "C" cairo_surface_t* cairo_image_surface_create_for_data(unsigned char* data,
                                                                cairo_format_t format, int width,
                                                                int height, int stride) {
  static const auto real = RealCairo<decltype(&cairo_image_surface_create_for_data)>(
      "cairo_image_surface_create_for_data");
  return Counted(real(data, format, width, height, stride));
}

extern "C" cairo_t* cairo_create(cairo_surface_t* target) {
  static const auto real = RealCairo<decltype(&cairo_create)>("cairo_create");
  cairo_t* cr = real(target);
  if (cairo_status(cr) == CAIRO_STATUS_SUCCESS &&
      cairo_set_user_data(cr, &liveKey, &liveContexts, [](void*) { liveContexts.fetch_sub(1); }) ==
          CAIRO_STATUS_SUCCESS) {
    liveContexts.fetch_add(1);
  }
  return cr;
}

namespace {

RenderStyle Style(bool outline, bool underline, uint32_t backgroundOpacity) {
  RenderStyle style;
  style.fontFace = U("宋体");
  style.fontSize = 42;
  style.textColour = 0xFFFF0000;
  style.textOpacity = 100;
  style.outline = outline;
  style.outlineSize = 3.0f;
  style.outlineColour = 0xFF00FF00;
  style.outlineOpacity = 80;
  style.underline = underline;
  style.backgroundColour = 0xFF123456;
  style.backgroundOpacity = backgroundOpacity;
  return style;
}

class RasteriserAllocationTest : public HostTest {
 protected:
  void TearDown() override {
    failIn = -1;
    slot.texture.reset();
    slot.texture = nullptr;
  }

  // A frame from scratch: no kept frame, no kept glyph strokes.
  void FromScratch(TextRasteriser& raster) {
    raster.Forget();
    TextRasteriser::SetGlyphCache(false);
    TextRasteriser::SetGlyphCache(true);
  }

  TextureSlot slot;
};

TEST_F(RasteriserAllocationTest, AFailedAllocationAnywhereInAFrameLeavesNothingBehind) {
  const String text = U("#1#\r\n晴天 - 周杰伦\r\n稻香 - 周杰伦\r\nLiberty & co\r\n");
  struct Case {
    const char* name;
    RenderStyle style;
    bool allocatesWhileDrawing;  // plain text is drawn by Cairo and Pango alone
  };
  const Case cases[] = {
      {"outlined, underlined", Style(true, true, 0), true},
      {"outlined over a background", Style(true, false, 60), true},
      {"plain", Style(false, false, 0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> expected;
    long frameAllocations = 0;
    {
      TextRasteriser reference;
      FromScratch(reference);
      counting = true;
      allocations = 0;
      reference.UpdateTexture(c.style, text, slot);
      counting = false;
      frameAllocations = allocations;
      expected = reference.Pixels();
    }
    ASSERT_FALSE(expected.empty());
    ASSERT_GT(frameAllocations, 0);

    TextRasteriser raster;
    failuresWithSurfaceLive = 0;
    for (long n = 0; n < frameAllocations; ++n) {
      FromScratch(raster);
      const int surfaces = liveSurfaces, contexts = liveContexts;
      surfacesAtFrameStart = surfaces;
      failIn = n;
      try {
        raster.UpdateTexture(c.style, text, slot);
      } catch (const std::bad_alloc&) {
        // Caught by the plugin's entry point; what matters is what is left.
      }
      failIn = -1;
      ASSERT_EQ(liveSurfaces, surfaces) << "allocation " << n << " of " << frameAllocations;
      ASSERT_EQ(liveContexts, contexts) << "allocation " << n << " of " << frameAllocations;
    }
    // The time between making the frame's surface and finishing the drawing was struck.
    if (c.allocatesWhileDrawing) {
      EXPECT_GT(failuresWithSurfaceLive, 0);
    }

    raster.Forget();
    raster.UpdateTexture(c.style, text, slot);
    EXPECT_EQ(raster.Pixels(), expected);
  }
}

}  // namespace
