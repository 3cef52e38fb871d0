// Tolvane: the companion program of the package. The plugin starts it with
// the platform code and the host's process id, or wakes it when it runs. It
// owns the windows the plugin looks for by title, prints the current song
// list from the shared record when it is woken (1129) or poked by the hotkey
// (1230), and ends when the host process ends.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "HostWatch.h"
#include "SongListText.h"
#include "platform/SharedMemory.h"
#include "platform/Windows.h"

namespace {

constexpr win::UINT kWakeMessage = win::WM_USER + 105;    // 1129
constexpr win::UINT kHotkeyMessage = win::WM_USER + 206;  // 1230
constexpr const char16_t* kMainTitle = u"MessageFormCantorel";
constexpr const char16_t* kPlatformTitle = u"NebrinVelnor弹幕点歌系统";
constexpr const char16_t* kClassName = u"Tolvane Window";
constexpr const char16_t* kRecordName = u"ForCantorelCSWrite";
constexpr size_t kRecordBytes = 2048;

// The record's text, up to its NUL and at most 1024 units; empty when no
// one holds the record.
std::u16string ReadRecord() {
  win::HANDLE mapping = win::OpenFileMappingW(win::FILE_MAP_READ, 0, kRecordName);
  if (mapping == nullptr) return {};
  std::u16string text;
  if (const void* view = win::MapViewOfFile(mapping, win::FILE_MAP_READ, 0, 0, kRecordBytes)) {
    const auto* units = static_cast<const char16_t*>(view);
    size_t n = 0;
    while (n < kRecordBytes / 2 && units[n] != 0) ++n;
    text.assign(units, n);
    win::UnmapViewOfFile(view);
  }
  win::CloseHandle(mapping);
  return text;
}

void PrintSongList(const char* why) {
  const tolvane::SongListView view = tolvane::ParseRecordText(ReadRecord());
  std::string out = "Tolvane (" + std::string(why) + "): ";
  if (view.songs.empty()) {
    out += "the song list is empty\n";
  } else {
    out += std::to_string(view.songs.size()) + (view.songs.size() == 1 ? " song" : " songs");
    if (view.hasSettings) {
      out += " (font " + tolvane::ToUtf8(view.font) + ", size " + std::to_string(view.fontSize);
      if (view.hotkey != 0) out += ", hotkey " + std::to_string(view.hotkey);
      out += ")";
    }
    out += "\n";
    for (const auto& song : view.songs) out += "  " + tolvane::ToUtf8(song) + "\n";
  }
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
}

win::LRESULT WindowProc(win::HWND window, win::UINT message, win::WPARAM wParam,
                        win::LPARAM lParam) {
  switch (message) {
    case kWakeMessage:
      PrintSongList("woken");
      return 0;
    case kHotkeyMessage:
      PrintSongList("hotkey");
      return 0;
    case win::WM_DESTROY:
      win::PostQuitMessage(0);
      return 0;
    default:
      return win::DefWindowProcW(window, message, wParam, lParam);
  }
}

bool ParseArguments(int argc, char** argv, pid_t* hostPid) {
  if (argc != 3 || std::strlen(argv[1]) == 0 ||
      std::strspn(argv[1], "0123456789") != std::strlen(argv[1]))
    return false;
  char* end = nullptr;
  errno = 0;
  const long pid = std::strtol(argv[2], &end, 10);
  if (errno != 0 || end == argv[2] || *end != '\0' || pid <= 0 || pid > 0x3FFFFFFF) return false;
  *hostPid = static_cast<pid_t>(pid);
  return true;
}

volatile sig_atomic_t stopRequested = 0;
void OnSignal(int) { stopRequested = 1; }

}  // namespace

int main(int argc, char** argv) {
  pid_t hostPid = 0;
  if (!ParseArguments(argc, argv, &hostPid)) {
    std::fprintf(stderr, "usage: Tolvane.exe <platform code> <host process id>\n");
    return 2;
  }
  // A second start wakes the running companion and ends.
  win::HWND running = win::FindWindowW(nullptr, kMainTitle);
  if (running == 0) running = win::FindWindowW(nullptr, kPlatformTitle);
  if (running != 0) {
    win::SendMessageW(running, kWakeMessage, 0, 0);
    return 0;
  }
  tolvane::HostWatch host(hostPid);
  if (!host.Alive()) return 0;

  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  win::HINSTANCE instance = win::GetModuleHandleW(nullptr);
  win::WNDCLASSW wc{};
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.lpszClassName = kClassName;
  win::RegisterClassW(&wc);
  const win::HWND mainWindow = win::CreateWindowExW(
      0, kClassName, kMainTitle, win::WS_OVERLAPPEDWINDOW_SCROLL, win::CW_USEDEFAULT,
      win::CW_USEDEFAULT, win::CW_USEDEFAULT, win::CW_USEDEFAULT, 0, nullptr, instance, nullptr);
  const win::HWND platformWindow = win::CreateWindowExW(
      0, kClassName, kPlatformTitle, win::WS_OVERLAPPEDWINDOW_SCROLL, win::CW_USEDEFAULT,
      win::CW_USEDEFAULT, win::CW_USEDEFAULT, win::CW_USEDEFAULT, 0, nullptr, instance, nullptr);
  if (mainWindow == 0 || platformWindow == 0) {
    std::fprintf(stderr, "Tolvane: cannot make its windows\n");
    return 1;
  }
  std::printf("Tolvane: running for host process %d (platform %s)\n", static_cast<int>(hostPid),
              argv[1]);
  PrintSongList("started");

  int exitCode = 0;
  while (!stopRequested && host.Alive()) {
    win::WaitForMessages(250);
    win::PumpMessages();
    if (win::PeekQuitMessage(&exitCode)) break;
  }
  // Leaving the window directory tidy for the next start.
  if (win::IsWindow(mainWindow)) win::DestroyWindow(mainWindow);
  if (win::IsWindow(platformWindow)) win::DestroyWindow(platformWindow);
  std::fflush(stdout);
  return 0;
}
