/*
 * Reduces a recorded run to the calls worth comparing and describes where two such runs part. Seen
 * filters the host's calls in order, and Difference pairs them by index, so one extra call shifts
 * every pair after it. The file also sets the base directory before any test runs.
 */
#include "HostComparison.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace {

bool Same(const HostCall& a, const HostCall& b) {
  return a.kind == b.kind && a.texture == b.texture && a.width == b.width && a.height == b.height &&
         a.format == b.format && a.pitch == b.pitch && a.mipMaps == b.mipMaps &&
         a.isStatic == b.isStatic && a.key == b.key && a.text == b.text && a.pixels == b.pixels;
}

}  // namespace

std::vector<HostCall> Seen(const velnor_test::RecordingBackend& host) {
  std::vector<HostCall> seen;
  for (HostCall& call : host.Calls()) {
    switch (call.kind) {
      case HostCall::NewTexture:
      case HostCall::Upload:
      case HostCall::Release:
      case HostCall::Hotkey:
      case HostCall::Unhotkey:
      case HostCall::Warning:
        seen.push_back(std::move(call));
        break;
      // Other kinds are dropped, so a difference in them goes unreported.
      default:
        break;
    }
  }
  return seen;
}

std::string Difference(const std::vector<HostCall>& a, const std::vector<HostCall>& b) {
  std::ostringstream out;
  const size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (i < a.size() && i < b.size() && Same(a[i], b[i])) continue;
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
    // Pixels are counted only for equal sizes, where an index means the same position in both.
    if (i < a.size() && i < b.size() && a[i].pixels != b[i].pixels &&
        a[i].pixels.size() == b[i].pixels.size()) {
      size_t differing = 0, first = 0;
      for (size_t p = 0; p < a[i].pixels.size(); ++p) {
        // The increment runs only for a differing pixel, and its old value is zero just once,
        // which fixes first.
        if (a[i].pixels[p] != b[i].pixels[p] && differing++ == 0) first = p;
      }
      out << "; " << differing << " pixels differ, first at " << first;
    }
    out << "\n";
    // Tested after a complete entry, so the text may pass 4000 characters but is not cut mid-call.
    if (out.tellp() > 4000) break;
  }
  return out.str();
}

String U(const char* utf8) { return String::FromUtf8(utf8); }

namespace {

// The package tree is the host folder (fonts.conf).
struct PackageEnvironment : ::testing::Environment {
  // The final 0 keeps a value already set in the environment.
  void SetUp() override { setenv("VELNOR_BASE_DIR", VELNOR_TEST_STAGE_DIR, 0); }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new PackageEnvironment);

}  // namespace
