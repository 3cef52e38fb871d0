// Runs the real engine assembly on the real Mono runtime inside the test
// process, with real instance windows and the real shared record, in a
// private runtime directory and private user folders (HOME, XDG_CONFIG_HOME,
// XDG_STATE_HOME); the engine's state folder is also its host folder.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clr.h"
#include "platform/WinTypes.h"

namespace enginetest {

struct ReceivedMessage {
  win::HWND window;
  unsigned code;
  std::string bytes;    // the payload as sent
  std::u16string text;  // decoded as UTF-16 (up to the NUL)
};

class EngineHarness {
 public:
  // Makes the private folders, writes `settings` as the engine's settings
  // file (named by $VELNOR_ENGINE_SETTINGS; without `settings` the engine
  // finds its own in the user's config folder) and starts the runtime with
  // a fresh engine domain.
  explicit EngineHarness(const std::optional<std::string>& settings = "");
  ~EngineHarness();

  int Command(const std::u16string& command);
  // The engine's clock stands at the time (milliseconds since 1970, UTC)
  // until set again (programs built with VELNOR_TEST_ENGINE_HOOKS).
  void SetClock(long long milliseconds);
  // A new instance window (receives the engine's messages).
  win::HWND NewWindow();
  std::u16string Id(win::HWND window) const;

  // The record's text; empty when nobody holds it.
  std::u16string Record() const;

  // Pumps the test thread's messages until `done` holds or a generous
  // limit passes; returns whether it held.
  bool PumpUntil(const std::function<bool()>& done, int limitMs = 20000);
  void PumpFor(int ms);

  const std::vector<ReceivedMessage>& Messages() const;
  std::vector<std::u16string> Texts(unsigned code) const;
  // A message of the code whose text holds `part`, e.g. a log line (200).
  bool HasText(unsigned code, const std::u16string& part) const;
  bool HasLog(const std::u16string& part) const { return HasText(200, part); }
  // The host warnings received so far, in order: the harness is the host,
  // its thread takes them as the plugin does (pumping, or at once when the
  // engine warns on this thread).
  const std::vector<std::u16string>& Warnings() const;
  bool HasWarning(const std::u16string& part) const;
  // Every log line received (code 200), one a line, for failure messages.
  std::string LogText() const;

  // The engine's state folder, where the default request file requests.txt
  // lives; also the host folder.
  std::string Folder() const { return folder_; }
  void WriteFile(const std::string& name, const std::string& content, bool append = false) const;
  void WriteSettings(const std::string& content) const;

 private:
  std::string root_;
  std::string folder_;
  std::string runtimeDir_;
  win::ICLRRuntimeHost* host_ = nullptr;
};

// Defaults-only settings command of a source, as the plugin builds it.
std::u16string DefaultSet(const std::u16string& id);
std::u16string U16(const std::string& utf8);
std::string U8(const std::u16string& text);

}  // namespace enginetest
