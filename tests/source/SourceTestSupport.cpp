#include "SourceTestSupport.h"

#include <cstdlib>

velnor_test::RecordingBackend& Backend() {
  static velnor_test::RecordingBackend backend({.firstHotkeyId = 500});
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
