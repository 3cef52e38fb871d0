// Wakes or starts the companion program, and the hotkey's poke at it.
#include "channels/CompanionLauncher.h"

#include <cstdio>

#include "platform/Crt.h"
#include "platform/Shell.h"
#include "platform/Windows.h"
#include "plugin/ProcessState.h"

namespace {

constexpr char kPlatformCode[] = "7";

// A call within two seconds of the previous one is refused, so that sources
// starting together launch the companion once. Every call stores its time.
bool Refused() {
  const auto now = static_cast<uint32_t>(win::_time64(nullptr));
  const auto elapsed = static_cast<int32_t>(now - static_cast<uint32_t>(LastRefusalTime));
  LastRefusalTime = static_cast<int>(now);
  return elapsed < 2;
}

}  // namespace

int LaunchOrWakeCompanion(uintptr_t wake) {
  if (Refused()) return -1;

  win::HWND window = win::FindWindowW(nullptr, CompanionFormTitle);
  if (!window) window = win::FindWindowW(nullptr, CompanionMainTitle);
  if (window) {
    win::SendMessageW(window, MsgWakeCompanion, wake, 0);
    return 0;
  }

  char parameters[32];
  std::snprintf(parameters, sizeof parameters, "%s %d", kPlatformCode,
                static_cast<int>(win::GetCurrentProcessId()));
  const intptr_t result =
      win::ShellExecuteA(0, "open", CompanionExecutable, parameters, nullptr, win::SW_SHOW);
  if (static_cast<uintptr_t>(result) > 32) {
    Log(u"Successed!");
    return 0;
  }
  Log(u"return value:%d\n", static_cast<int>(result));
  Log(u"GetLastError: %d", static_cast<int>(win::GetLastError()));
  return static_cast<int>(win::GetLastError());
}

void OnCompanionHotkey(uint32_t /*hotkeyId*/, uintptr_t /*param*/, bool isDown) {
  if (isDown) return;
  const win::HWND window = win::FindWindowW(nullptr, CompanionMainTitle);
  if (window) win::SendMessageW(window, MsgCompanionHotkey, 0, 0);
}
