// A host back-end for the plugin's tests: it records what the plugin shows,
// logs and registers, as lines of text ("box ...", "log ...", ...), and has
// no graphics.
#pragma once

#include <HostBackend.h>

#include <string>
#include <vector>

class RecordingBackend : public HostBackend {
 public:
  // Every event so far, in order: "box <text>" (with "\r\n" written as the
  // four characters \r\n), "details <text>" (what the plugin explained for
  // the box that follows), "log <line>", "warning <line>", "class <name>|<display
  // name>", "colorcontrol <module handle>".
  std::vector<std::string> events;

  Texture* NewTexture(unsigned, unsigned, int, const void*, bool, bool) override { return nullptr; }
  void DrawSprite(Texture*, uint32_t, float, float, float, float) override {}
  bool RegisterSourceClass(const RegisteredSourceClass& cls) override;
  uint32_t CreateHotkey(uint32_t, OBSHOTKEYPROC, uintptr_t) override { return ++lastHotkey_; }
  void DeleteHotkey(uint32_t) override {}
  int MessageBox(const String& text, const String& caption, unsigned flags) override;
  // "details <text>" (escaped likewise), then the box.
  int MessageBoxWithDetails(const String& text, const String& caption, unsigned flags,
                            const String& details) override;
  void LogLine(HostLogLevel level, const String& line) override;
  void InitColorControl(void* moduleHandle) override;

  // The events that start with the kind ("box", "log", ...), without it.
  std::vector<std::string> Of(const std::string& kind) const;

 private:
  uint32_t lastHotkey_ = 0;
};
