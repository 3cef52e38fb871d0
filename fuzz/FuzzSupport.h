// What the plugin-side fuzz targets share: a quiet host back-end, a private
// runtime directory, and a check that stops the run with a message.
#pragma once

#include <OBSApi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace velnor_test {
class RecordingBackend;  // velnor_test/RecordingBackend.h
}  // namespace velnor_test

namespace fuzz {

// Once per process: the host installed (the tests' recording back-end in
// its quiet mode: it keeps nothing but counts, and a hotkey deleted that
// it did not give stops the run), the plugin's state reset, a fresh
// runtime directory in VELNOR_RUNTIME_DIR (removed at exit), the
// platform's diagnostics silenced (malformed input is expected here).
velnor_test::RecordingBackend& SetUpPluginProcess();

[[noreturn]] inline void Fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n", file, line, what);
  std::abort();
}

}  // namespace fuzz

#define FUZZ_CHECK(condition) ((condition) ? (void)0 : ::fuzz::Fail(#condition, __FILE__, __LINE__))
