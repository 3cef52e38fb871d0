// What the plugin-side fuzz targets share: a quiet host back-end, a private
// runtime directory, and a check that stops the run with a message.
#pragma once

#include <HostBackend.h>
#include <OBSApi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

// A host that accepts everything and keeps nothing but counts.
class QuietBackend : public HostBackend {
 public:
  Texture* NewTexture(unsigned, unsigned, int, const void*, bool, bool) override { return nullptr; }
  void DrawSprite(Texture*, uint32_t, float, float, float, float) override {}
  bool RegisterSourceClass(const RegisteredSourceClass&) override { return true; }
  uint32_t CreateHotkey(uint32_t, OBSHOTKEYPROC, uintptr_t) override;
  void DeleteHotkey(uint32_t id) override;
  int MessageBox(const String&, const String&, unsigned) override { return 1; }
  void LogLine(HostLogLevel, const String&) override { ++logLines; }

  size_t liveHotkeys = 0;
  size_t logLines = 0;
  uint32_t nextId = 1;
};

// Once per process: the back-end installed, the plugin's state reset, a
// fresh runtime directory in VELNOR_RUNTIME_DIR (removed at exit), the
// platform's diagnostics silenced (malformed input is expected here).
QuietBackend& SetUpPluginProcess();

[[noreturn]] inline void Fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n", file, line, what);
  std::abort();
}

}  // namespace fuzz

#define FUZZ_CHECK(condition) ((condition) ? (void)0 : ::fuzz::Fail(#condition, __FILE__, __LINE__))
