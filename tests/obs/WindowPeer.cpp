// Stands in for the desktop song-request platform in the OBS Studio tests:
// owns windows titled "MessageFormCantorel" and "NebrinVelnor弹幕点歌系统",
// appends "<title>\t<message>" to the file given as the argument for every
// private message, prints "ready" once the windows exist and serves messages
// until it is ended.
#include <cstdio>
#include <string>

#include "platform/Windows.h"

namespace {

const char* g_record = nullptr;
win::HWND g_wakeWindow = 0;

win::LRESULT PeerProc(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
  if (message < win::WM_USER) return win::DefWindowProcW(window, message, wParam, lParam);
  if (FILE* f = std::fopen(g_record, "a")) {
    std::fprintf(f, "%s\t%u\n", window == g_wakeWindow ? "MessageFormCantorel" : "NebrinVelnor",
                 message);
    std::fclose(f);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  g_record = argv[1];
  win::WNDCLASSW wc{};
  wc.lpfnWndProc = PeerProc;
  wc.hInstance = win::GetModuleHandleW(nullptr);
  wc.lpszClassName = u"VelnorObsTestPeer";
  if (!win::RegisterClassW(&wc)) return 1;
  g_wakeWindow = win::CreateWindowExW(0, wc.lpszClassName, u"MessageFormCantorel", 0, 0, 0, 0, 0, 0,
                                      nullptr, wc.hInstance, nullptr);
  const win::HWND hotkeyWindow =
      win::CreateWindowExW(0, wc.lpszClassName, u"NebrinVelnor弹幕点歌系统", 0, 0, 0, 0, 0, 0,
                           nullptr, wc.hInstance, nullptr);
  if (!g_wakeWindow || !hotkeyWindow) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    win::WaitForMessages(-1);
    win::PumpMessages();
  }
}
