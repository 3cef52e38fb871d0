/*
 * Stands in for the host: a single shared back-end records each sprite, hotkey, message box and
 * log line into public lists, and creates textures that keep their pixels in memory. A texture
 * adds itself to the live list through NewTexture and takes itself off in its destructor, so a
 * test can see leaks. The environment installs the back-end before the first test, and the fixture
 * resets it before each one.
 */
#include "SourceTestSupport.h"

#include <cstdlib>
#include <cstring>

TestTexture::TestTexture(TestBackend& owner, unsigned width, unsigned height, const void* px)
    : pixels(static_cast<size_t>(width) * height), owner_(owner), width_(width), height_(height) {
  // Without source pixels the vector's zero fill stays, so the texture starts fully transparent.
  if (px) std::memcpy(pixels.data(), px, pixels.size() * 4);
}

TestTexture::~TestTexture() {
  ++owner_.destroyedTextures;
  std::erase(owner_.liveTextures, this);
}

void TestTexture::UploadPixels(const void* px, int imageFormat, unsigned pitch) {
  ++uploads;
  lastImageFormat = imageFormat;
  lastPitch = pitch;
  // Rows are copied one by one because pitch, in bytes, may exceed width * 4; the padding is
  // skipped and the stored pixels stay tightly packed.
  for (unsigned y = 0; y < height_; ++y) {
    std::memcpy(&pixels[y * width_], static_cast<const char*>(px) + y * pitch, width_ * 4);
  }
}

Texture* TestBackend::NewTexture(unsigned width, unsigned height, int colorFormat,
                                 const void* pixels, bool buildMipMaps, bool isStatic) {
  newTextures.push_back({width, height, colorFormat, buildMipMaps, isStatic});
  // The request is already recorded here, so a refused texture still shows in newTextures but not
  // in liveTextures.
  if (refuseTextures) return nullptr;
  auto* texture = new TestTexture(*this, width, height, pixels);
  liveTextures.push_back(texture);
  return texture;
}

void TestBackend::DrawSprite(Texture* texture, uint32_t colour, float x1, float y1, float x2,
                             float y2) {
  sprites.push_back({texture, colour, x1, y1, x2, y2});
}

bool TestBackend::RegisterSourceClass(const RegisteredSourceClass& cls) {
  classes.push_back(cls);
  return true;
}

uint32_t TestBackend::CreateHotkey(uint32_t keyCode, OBSHOTKEYPROC, uintptr_t) {
  createdHotkeys.push_back(keyCode);
  return nextHotkeyId++;
}

void TestBackend::DeleteHotkey(uint32_t hotkeyId) { deletedHotkeys.push_back(hotkeyId); }

int TestBackend::MessageBox(const String& text, const String& caption, unsigned flags) {
  // Goes through the detailed form with empty details, which keeps boxes and boxDetails the same
  // length and index.
  return MessageBoxWithDetails(text, caption, flags, String());
}

int TestBackend::MessageBoxWithDetails(const String& text, const String&, unsigned,
                                       const String& details) {
  boxes.push_back(text.ToUtf8());
  boxDetails.push_back(details.ToUtf8());
  return 1;
}

String TestBackend::LocaleText(const String& key) {
  const auto it = localeTexts.find(key.ToUtf8());
  return it == localeTexts.end() ? String() : String::FromUtf8(it->second);
}

void TestBackend::LogLine(HostLogLevel level, const String& line) {
  logLines.emplace_back(level, line.ToUtf8());
}

void* TestBackend::Allocate(size_t size) {
  if (refuseAllocations) return nullptr;
  ++allocations;
  return HostBackend::Allocate(size);
}

void TestBackend::Free(void* block) {
  // Null is not counted, so allocations and frees can be compared for balance.
  if (block) ++frees;
  HostBackend::Free(block);
}

// Leaves liveTextures and nextHotkeyId alone: textures that outlive a test stay listed until
// destroyed, and hotkey ids keep rising from one test to the next.
void TestBackend::Reset() {
  refuseAllocations = false;
  allocations = frees = 0;
  newTextures.clear();
  sprites.clear();
  classes.clear();
  createdHotkeys.clear();
  deletedHotkeys.clear();
  boxes.clear();
  boxDetails.clear();
  localeTexts.clear();
  logLines.clear();
  destroyedTextures = 0;
  refuseTextures = false;
}

std::vector<std::string> TestBackend::Warnings() const {
  std::vector<std::string> out;
  for (const auto& [level, line] : logLines) {
    if (level == HostLogLevel::Warning) out.push_back(line);
  }
  return out;
}

TestBackend& Backend() {
  static TestBackend backend;
  return backend;
}

String U(const char* utf8) { return String::FromUtf8(utf8); }

namespace {

// The package tree is the host folder of every test (fonts.conf, the engine).
struct PackageEnvironment : ::testing::Environment {
  void SetUp() override {
    // The last argument 0 keeps a value already set in the environment.
    setenv("VELNOR_BASE_DIR", VELNOR_TEST_STAGE_DIR, 0);
    SetHostBackend(&Backend());
  }
  void TearDown() override { SetHostBackend(nullptr); }
};

// Registered during static initialisation, before the tests run; googletest takes ownership of the
// object.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new PackageEnvironment);

}  // namespace

#include <cairo.h>

bool WritePng(const std::vector<uint32_t>& pixels, int width, int height, const std::string& path) {
  std::vector<uint32_t> premultiplied(pixels);
  for (uint32_t& p : premultiplied) {
    const uint32_t a = p >> 24;
    // Cairo's ARGB32 wants premultiplied colour. Adding 127 rounds to nearest: channel 100 at
    // alpha 128 gives 12927 / 255 = 50.
    auto channel = [&](int shift) { return (((p >> shift) & 0xFF) * a + 127) / 255; };
    p = (a << 24) | (channel(16) << 16) | (channel(8) << 8) | channel(0);
  }
  // The surface borrows the vector's memory, so premultiplied must outlive it.
  cairo_surface_t* surface =
      cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(premultiplied.data()),
                                          CAIRO_FORMAT_ARGB32, width, height, width * 4);
  const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}
