// The host back-end of velnor-host: textures and drawing on the CPU canvas,
// the registered source classes, the hotkey service fed by the control
// input, message boxes and the host log.
#pragma once

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Canvas.h"
#include "HostBackend.h"
#include "Streams.h"

namespace headless {

struct SourceClass {
  RegisteredSourceClass info;
  std::string plugin;  // file name of the plugin that registered it
};

class HeadlessBackend final : public HostBackend {
 public:
  struct Options {
    std::string logPath;         // empty: no log file
    std::string messageLogPath;  // empty: none
    bool echoToStderr = true;
  };
  explicit HeadlessBackend(Options options);
  ~HeadlessBackend() override;

  // The canvas that DrawSprite draws on (may be null: drawing is dropped).
  void SetCanvas(Canvas* canvas) { canvas_ = canvas; }

  // Classes registered while a plugin's LoadPlugin runs belong to it; when
  // that plugin is refused they are dropped again.
  void BeginPlugin(const std::string& plugin) { currentPlugin_ = plugin; }
  void EndPlugin(bool kept);
  const std::vector<SourceClass>& Classes() const { return classes_; }
  const SourceClass* FindClass(const String& className) const;

  // Fires every hotkey registered on keyCode; returns how many fired.
  int FireHotkeys(uint32_t keyCode, bool isDown);
  size_t HotkeyCount() const { return hotkeys_.size(); }

  // HostBackend
  Texture* NewTexture(unsigned width, unsigned height, int colorFormat, const void* pixels,
                      bool buildMipMaps, bool isStatic) override;
  void DrawSprite(Texture* texture, uint32_t colour, float x1, float y1, float x2,
                  float y2) override;
  bool RegisterSourceClass(const RegisteredSourceClass& cls) override;
  uint32_t CreateHotkey(uint32_t keyCode, OBSHOTKEYPROC callback, uintptr_t param) override;
  void DeleteHotkey(uint32_t hotkeyId) override;
  int MessageBox(const String& text, const String& caption, unsigned flags) override;
  // The box, and under it what the plugin explained for it (on standard
  // error; the message log keeps the box's own text alone).
  int MessageBoxWithDetails(const String& text, const String& caption, unsigned flags,
                            const String& details) override;
  // From the host's table, in the user's language (Locale.h).
  String LocaleText(const String& key) override;
  void LogLine(HostLogLevel level, const String& line) override;

  // The host's own diagnostics (UTF-8), written like plugin log lines.
  void HostLog(HostLogLevel level, const std::string& line);

 private:
  struct Hotkey {
    uint32_t keyCode;
    OBSHOTKEYPROC callback;
    uintptr_t param;
  };
  void WriteLog(const char* level, const std::string& line);
  void ShowBox(const String& text, const String& caption, const String& details);

  Options options_;
  Canvas* canvas_ = nullptr;
  std::string currentPlugin_;
  std::vector<SourceClass> classes_;
  std::map<uint32_t, Hotkey> hotkeys_;
  uint32_t nextHotkeyId_ = 1;
  std::mutex logMutex_;  // plugins may log from threads of their own
  UniqueFile logFile_;
};

}  // namespace headless
