// The host of the in-process fault tests: it records what the plugin's code
// asks of it.
#pragma once

#include <HostBackend.h>
#include <OBSApi.h>

#include <string>
#include <vector>

namespace faults {

// Answers the plugin's host calls without doing their work, keeping counts and UTF-8 texts that a
// test can read back. Get() hands out one process-wide instance and nothing clears its records, so
// a case has to compare with what it read before acting.
class UnitBackend : public HostBackend {
 public:
  static UnitBackend& Get();
  Texture* NewTexture(unsigned, unsigned, int, const void*, bool, bool) override { return nullptr; }
  void DrawSprite(Texture*, uint32_t, float, float, float, float) override {}
  bool RegisterSourceClass(const RegisteredSourceClass&) override { return true; }
  // The first id is 1, and deleting never lowers the count, so ids are not reused.
  uint32_t CreateHotkey(uint32_t, OBSHOTKEYPROC, uintptr_t) override { return ++created; }
  void DeleteHotkey(uint32_t) override { ++deleted; }
  int MessageBox(const String& text, const String&, unsigned) override {
    boxes.push_back(text.ToUtf8());
    return 1;
  }
  void LogLine(HostLogLevel, const String& line) override { logLines.push_back(line.ToUtf8()); }

  uint32_t created = 0;
  int deleted = 0;
  std::vector<std::string> boxes;
  std::vector<std::string> logLines;
};

}  // namespace faults
