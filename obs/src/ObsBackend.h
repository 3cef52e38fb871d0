// The host back-end on libobs: what the host API's globals do inside OBS
// Studio. Every method runs on the host thread (HostThread), like every call
// of the plugin.
#pragma once

#include "ObsHeaders.h"

#include <cstdint>
#include <map>
#include <vector>

#include "HostThread.h"
#include "ObsTexture.h"

class ObsBackend final : public HostBackend {
 public:
  explicit ObsBackend(HostThread& thread);
  ~ObsBackend() override;

  Texture* NewTexture(unsigned width, unsigned height, int colorFormat, const void* pixels,
                      bool buildMipMaps, bool isStatic) override;
  // Draws only during a source's DrawAt: the sprite goes into that source's
  // draw list, which the graphics thread renders when the call is back.
  void DrawSprite(Texture* texture, uint32_t colour, float x1, float y1, float x2,
                  float y2) override;
  bool RegisterSourceClass(const RegisteredSourceClass& cls) override;
  // A frontend hotkey of OBS Studio (listed under Settings, Hotkeys) bound to
  // the key code's key. OBS Studio fires it on its hotkey thread, or through
  // the application's routing; the press and the release reach the plugin on
  // the host thread, in order, and never after the hotkey was deleted.
  uint32_t CreateHotkey(uint32_t keyCode, OBSHOTKEYPROC callback, uintptr_t param) override;
  void DeleteHotkey(uint32_t hotkeyId) override;
  // Logged, and shown as a desktop dialog where the application runs. The
  // plugin's boxes have only an OK button, so the answer is always 1 (OK).
  int MessageBox(const String& text, const String& caption, unsigned flags) override;
  // The dialog shows the box's text and, under it, what the plugin explained.
  int MessageBoxWithDetails(const String& text, const String& caption, unsigned flags,
                            const String& details) override;
  // The module's locale files (Locale.h).
  String LocaleText(const String& key) override;
  void LogLine(HostLogLevel level, const String& line) override;

  void SetDrawTarget(DrawList* list) { drawTarget_ = list; }
  // The classes announced since the last call, in order.
  std::vector<RegisteredSourceClass> TakeRegisteredClasses();
  // At unload: events of hotkeys the plugin left registered go nowhere from
  // now on. They stay with libobs, which frees them at its shutdown (it may
  // have done so already when modules are unloaded).
  void ForgetHotkeys();

 private:
  struct Hotkey {
    obs_hotkey_id obsId;
    OBSHOTKEYPROC callback;
    uintptr_t param;
  };
  static void OnObsHotkey(void* data, obs_hotkey_id id, obs_hotkey_t* hotkey, bool pressed);
  void DispatchHotkey(uint32_t hotkeyId, bool pressed);

  HostThread& thread_;
  DrawList* drawTarget_ = nullptr;
  std::vector<RegisteredSourceClass> pending_;
  std::vector<String> classNames_;
  std::map<uint32_t, Hotkey> hotkeys_;
  uint32_t nextHotkeyId_ = 1;
};
