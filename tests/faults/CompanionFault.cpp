// A companion that fails while it handles a message: it owns a window titled
// like the companion's main window, and on any private message writes
// "got <message>" to the file named on the command line and then never
// returns from the window procedure (the test either lets the sender's wait
// run out, or kills this process while the message is in flight).
#include <OBSApi.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/Windows.h"

namespace {

std::string g_record;

win::LRESULT HangingProc(win::HWND window, win::UINT message, win::WPARAM wParam,
                         win::LPARAM lParam) {
  if (message < win::WM_USER) return win::DefWindowProcW(window, message, wParam, lParam);
  if (FILE* f = std::fopen(g_record.c_str(), "a")) {
    std::fprintf(f, "got %u\n", message);
    std::fclose(f);
  }
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  g_record = argv[1];
  win::WNDCLASSW wc{};
  wc.lpfnWndProc = HangingProc;
  wc.hInstance = win::GetModuleHandleW(nullptr);
  wc.lpszClassName = u"VelnorHangingCompanion";
  win::RegisterClassW(&wc);
  if (!win::CreateWindowExW(0, wc.lpszClassName, u"NebrinVelnor弹幕点歌系统", 0, 0, 0, 0, 0, 0,
                            nullptr, wc.hInstance, nullptr)) {
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    win::WaitForMessages(-1);
    win::PumpMessages();
  }
}
