// Instance windows: one hidden window per engine instance. The engine learns
// the window with "init:" and talks back with WM_COPYDATA and two private
// messages that switch the payload encoding.
#include "channels/InstanceWindows.h"

#include <cstring>
#include <string_view>

#include "channels/InstanceRegistry.h"
#include "platform/Text.h"
#include "platform/Windows.h"
#include "platform/WireFormat.h"
#include "plugin/EngineCommands.h"
#include "plugin/ProcessState.h"

namespace {

constexpr win::DWORD kWindowStyle = win::WS_OVERLAPPEDWINDOW_SCROLL;
constexpr uint32_t kAlphaOpaque = 0xFF000000u;
// How the engine's log lines name a mistake in its settings file:
// "settings: <full path>:<line>: <reason>".
constexpr std::u16string_view kSettingsMistake = u"settings: ";

// The windows this plugin made and that still live, so that unloading can
// destroy them. Storage from the host allocator, like all plugin memory.
win::HWND* g_live = nullptr;
size_t g_liveCount = 0;
size_t g_liveCapacity = 0;

void RememberWindow(win::HWND window) {
  if (g_liveCount == g_liveCapacity) {
    const size_t capacity = g_liveCapacity ? g_liveCapacity * 2 : 8;
    void* block = MainAllocator->HostAllocate(capacity * sizeof(win::HWND));
    if (!block) return;
    std::memset(block, 0, capacity * sizeof(win::HWND));
    if (g_liveCount) std::memcpy(block, g_live, g_liveCount * sizeof(win::HWND));
    MainAllocator->HostFree(g_live);
    g_live = static_cast<win::HWND*>(block);
    g_liveCapacity = capacity;
  }
  g_live[g_liveCount++] = window;
}

void ForgetWindow(win::HWND window) {
  for (size_t i = 0; i < g_liveCount; ++i) {
    if (g_live[i] == window) {
      g_live[i] = g_live[--g_liveCount];
      return;
    }
  }
}

// UTF-16 payload: at most cbData / 2 whole code units, cut at the first NUL.
// The bytes may be unaligned, so units are read with memcpy.
String DecodeUtf16(const unsigned char* bytes, size_t size) {
  const size_t units = size / 2;
  size_t length = 0;
  for (; length < units; ++length) {
    char16_t c;
    std::memcpy(&c, bytes + 2 * length, sizeof c);
    if (c == u'\0') break;
  }
  if (length == 0) return String();
  if (reinterpret_cast<uintptr_t>(bytes) % alignof(char16_t) == 0) {
    return String(reinterpret_cast<const char16_t*>(bytes), length);
  }
  String text;
  for (size_t i = 0; i < length; ++i) {
    char16_t c;
    std::memcpy(&c, bytes + 2 * i, sizeof c);
    text += c;
  }
  return text;
}

// ANSI payload: the bytes up to the first NUL within cbData, converted from
// the system's ANSI code page.
String DecodeAnsi(const unsigned char* bytes, size_t size) {
  const void* nul = size ? std::memchr(bytes, 0, size) : nullptr;
  size_t length = nul ? static_cast<size_t>(static_cast<const unsigned char*>(nul) - bytes) : size;
  if (length == 0) return String();
  if (length > 0x7FFFFFFF) length = 0x7FFFFFFF;
  const char* src = reinterpret_cast<const char*>(bytes);
  const int n = static_cast<int>(length);
  const int needed = win::MultiByteToWideChar(win::CP_ACP, 0, src, n, nullptr, 0);
  if (needed <= 0) return String();
  const size_t bufferBytes = static_cast<size_t>(needed) * sizeof(char16_t);
  auto* buffer = static_cast<char16_t*>(MainAllocator->HostAllocate(bufferBytes));
  if (!buffer) return String();
  std::memset(buffer, 0, bufferBytes);
  const int written = win::MultiByteToWideChar(win::CP_ACP, 0, src, n, buffer, needed);
  String text = written > 0 ? String(buffer, static_cast<size_t>(written)) : String();
  MainAllocator->HostFree(buffer);
  return text;
}

// "name|value": the name before the first "|", the value all that follows.
// True only when both are non-empty.
bool SplitNameValue(const String& payload, String& name, String& value) {
  const std::u16string_view view = payload.View();
  const size_t bar = view.find(u'|');
  if (bar == std::u16string_view::npos || bar == 0 || bar + 1 >= view.size()) return false;
  name = String(view.data(), bar);
  value = String(view.data() + bar + 1, view.size() - bar - 1);
  return true;
}

int WithOpaqueAlpha(int colour) {
  return static_cast<int>(static_cast<uint32_t>(colour) | kAlphaOpaque);
}

void ApplyCopyData(InstanceEntry& entry, uintptr_t code, const String& payload) {
  if (code == wire::kCodeEntryText) {
    entry.text = payload;
    return;
  }
  if (code != wire::kCodeSetInt && code != wire::kCodeSetString && code != wire::kCodeSetColour &&
      code != wire::kCodeLog && code != wire::kCodeRandomColour) {
    return;
  }
  // The element belongs to the host; a late message after its release finds null.
  XElement* data = entry.data.Get();
  if (!data) return;
  switch (code) {
    case wire::kCodeSetInt:
    case wire::kCodeSetString:
    case wire::kCodeSetColour: {
      String name, value;
      if (!SplitNameValue(payload, name, value)) return;
      if (code == wire::kCodeSetInt) {
        data->SetInt(name.Array(), value.ToInt(10));
      } else if (code == wire::kCodeSetString) {
        data->SetString(name.Array(), value.Array());
      } else {
        data->SetInt(name.Array(), WithOpaqueAlpha(value.ToInt(10)));
      }
      return;
    }
    case wire::kCodeLog:
      // An empty log text would only add a blank line: nothing is written.
      if (!payload.IsEmpty()) Log(u"%s", payload.Array());
      if (CollectingSettingsMistake && FirstSettingsMistake.IsEmpty() &&
          payload.View().starts_with(kSettingsMistake)) {
        const std::u16string_view mistake = payload.View().substr(kSettingsMistake.size());
        FirstSettingsMistake = String(mistake.data(), mistake.size());
      }
      return;
    case wire::kCodeRandomColour:
      if (!payload.IsEmpty()) data->SetInt(u"RandomForeColor", WithOpaqueAlpha(payload.ToInt(10)));
      return;
  }
}

win::LRESULT OnCopyData(win::HWND window, win::LPARAM lParam) {
  InstanceEntry* entry = FindEntryByWindow(window);
  if (!entry) return 0;
  const auto* record = reinterpret_cast<const win::COPYDATASTRUCT*>(lParam);
  if (!record) return 0;
  const auto* bytes = static_cast<const unsigned char*>(record->lpData);
  const size_t size = record->cbData;
  if (!bytes && size > 0) return 0;  // a size without bytes: nothing to read
  const String payload = UsingAscii == 1 ? DecodeAnsi(bytes, size) : DecodeUtf16(bytes, size);
  ApplyCopyData(*entry, record->dwData, payload);
  return 0;
}

win::LRESULT OnEncodingSwitch(win::HWND window, int ascii) {
  InstanceEntry* entry = FindEntryByWindow(window);
  if (!entry) return 0;
  UsingAscii = ascii;
  if (XElement* data = entry->data.Get()) data->SetInt(u"usingASCII", ascii);
  return 0;
}

}  // namespace

uint32_t CreateInstanceWindow() {
  win::HINSTANCE instance = win::GetModuleHandleW(nullptr);
  if (!instance) return 0;

  win::WNDCLASSW wc{};
  wc.style = win::CS_HREDRAW | win::CS_VREDRAW;
  wc.lpfnWndProc = InstanceWindowProc;
  wc.cbClsExtra = 0;
  wc.cbWndExtra = 0;
  wc.hInstance = instance;
  wc.hIcon = win::LoadIconW(nullptr, win::IDI_APPLICATION);
  wc.hCursor = win::LoadCursorW(nullptr, win::IDC_CROSS);
  wc.hbrBackground = static_cast<win::HBRUSH>(win::GetStockObject(win::BLACK_BRUSH));
  wc.lpszMenuName = nullptr;
  wc.lpszClassName = InstanceWindowClass;
  win::RegisterClassW(&wc);  // repeats fail harmlessly once the class exists

  const win::HWND window = win::CreateWindowExW(
      0, InstanceWindowClass, InstanceWindowClass, kWindowStyle, win::CW_USEDEFAULT,
      win::CW_USEDEFAULT, win::CW_USEDEFAULT, win::CW_USEDEFAULT, 0, nullptr, instance, nullptr);
  if (window) RememberWindow(window);

  SendCommand(String(u"setPlatform:7"));
  SendCommand(String(u"init:") + InstanceIdText(window));
  return window;
}

uint32_t EnsureInstance(XElement* data) {
  const uint32_t window = CreateInstanceWindow();
  InstanceEntry entry;
  entry.window = window;
  entry.innerId = InstanceIdText(window);
  entry.data = XElementRef(data);
  if (data) data->SetString(u"innerId", entry.innerId.Array());
  AppendEntry(entry);
  return window;
}

win::LRESULT InstanceWindowProc(win::HWND window, win::UINT message, win::WPARAM wParam,
                                win::LPARAM lParam) {
  switch (message) {
    case win::WM_DESTROY:
      // No quit message: that would end the host's own message loop.
      ForgetWindow(window);
      return 0;
    case win::WM_CLOSE:
      win::DestroyWindow(window);
      return 0;
    case win::WM_COPYDATA:
      return OnCopyData(window, lParam);
    case MsgUseAscii:
      return OnEncodingSwitch(window, 1);
    case MsgUseUtf16:
      return OnEncodingSwitch(window, 0);
    default:
      return win::DefWindowProcW(window, message, wParam, lParam);
  }
}

void DestroyInstanceWindows() {
  while (g_liveCount > 0) {
    const win::HWND window = g_live[--g_liveCount];
    win::DestroyWindow(window);
  }
  MainAllocator->HostFree(g_live);
  g_live = nullptr;
  g_liveCapacity = 0;
  win::UnregisterClassW(InstanceWindowClass, win::GetModuleHandleW(nullptr));
}
