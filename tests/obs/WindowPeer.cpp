// Stands in for the desktop song-request platform in the OBS Studio tests:
// owns windows titled "MessageFormCantorel" and "NebrinVelnor弹幕点歌系统",
// appends "<title>\t<message>" to the file given as the argument for every
// private message, prints "ready" once the windows exist and serves messages
// until it is ended.
//
// "obs_window_peer send WINDOW CODE TEXT [COUNT]" instead sends WM_COPYDATA
// with the code and TEXT as UTF-16 to the window (as the engine does), COUNT
// times (default once, each " N" appended for N > 1), and exits 0 once the
// window's owner has handled every one.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Utf.h"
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

int Send(const char* window, const char* code, const char* text, long count) {
  const auto target = static_cast<win::HWND>(std::strtol(window, nullptr, 10));
  int status = 0;
  for (long n = 1; n <= count; ++n) {
    std::string line = text;
    if (count > 1) line += " " + std::to_string(n);
    const std::u16string payload = platform::Utf8ToUtf16(line);
    win::COPYDATASTRUCT record{};
    record.dwData = std::strtoul(code, nullptr, 10);
    record.cbData = static_cast<win::DWORD>(payload.size() * sizeof(char16_t));
    record.lpData = const_cast<char16_t*>(payload.data());
    win::SetLastError(0);
    win::SendMessageW(target, win::WM_COPYDATA, 0, reinterpret_cast<win::LPARAM>(&record));
    if (win::GetLastError() != 0) status = 1;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 5 || argc == 6) && std::string(argv[1]) == "send") {
    return Send(argv[2], argv[3], argv[4], argc == 6 ? std::strtol(argv[5], nullptr, 10) : 1);
  }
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
