// Stands in for the companion program: owns one window for each title given
// and appends every private message it receives to the record file, one line
// "<title>\t<message>\t<wParam>\t<lParam>". Prints "ready" once the windows
// exist, then serves messages until it is ended.
#include <OBSApi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/Windows.h"

namespace {

std::string g_record;
std::vector<std::pair<win::HWND, std::string>> g_windows;

win::LRESULT StandInProc(win::HWND window, win::UINT message, win::WPARAM wParam,
                         win::LPARAM lParam) {
  if (message < win::WM_USER) return win::DefWindowProcW(window, message, wParam, lParam);
  std::string title = "?";
  for (const auto& [w, t] : g_windows) {
    if (w == window) title = t;
  }
  if (FILE* f = std::fopen(g_record.c_str(), "a")) {
    std::fprintf(f, "%s\t%u\t%lu\t%ld\n", title.c_str(), message,
                 static_cast<unsigned long>(wParam), static_cast<long>(lParam));
    std::fclose(f);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  g_record = argv[1];
  win::WNDCLASSW wc{};
  wc.lpfnWndProc = StandInProc;
  wc.hInstance = win::GetModuleHandleW(nullptr);
  wc.lpszClassName = u"VelnorCompanionStandIn";
  win::RegisterClassW(&wc);
  for (int i = 2; i < argc; ++i) {
    const String title = String::FromUtf8(argv[i]);
    const win::HWND window = win::CreateWindowExW(0, wc.lpszClassName, title.Array(), 0, 0, 0, 0, 0,
                                                  0, nullptr, wc.hInstance, nullptr);
    if (!window) return 1;
    g_windows.emplace_back(window, argv[i]);
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    win::WaitForMessages(-1);
    win::PumpMessages();
  }
}
