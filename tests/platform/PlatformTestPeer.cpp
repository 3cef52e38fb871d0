// A second process for the platform tests. Modes:
//   serve TITLE       makes a window titled TITLE, prints "hwnd N", serves
//                     messages until WM_CLOSE; prints each message it gets
//   hang TITLE        makes the window, prints "hwnd N", never pumps
//   shm NAME TEXT     opens the record NAME (2048 bytes), prints the UTF-16
//                     text it holds, writes TEXT over it, prints "done",
//                     then holds the record until standard input closes
//   record FILE ARGS  writes its arguments, open descriptors, whether it
//                     leads its own session and its directory to FILE
//   flood WINDOW COUNT BYTES
//                     sends COUNT WM_COPYDATA messages of BYTES bytes to
//                     WINDOW at once, one thread each (dwData the index, every
//                     byte the index's low byte), and prints "sent INDEX
//                     RESULT ERROR" as each send returns
//   mutex NAME        takes the named mutex NAME, prints "held" (or
//                     "error N"), then holds it until standard input closes
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/NamedMutex.h"
#include "platform/RuntimeDir.h"
#include "platform/SharedMemory.h"
#include "platform/Text.h"
#include "platform/Utf.h"
#include "platform/Windows.h"

using namespace win;

namespace {

constexpr UINT kCallBack = WM_USER + 7;  // wParam: a window to send 1234 to

std::string Utf8(const char16_t* text, size_t units) {
  return platform::Utf16ToUtf8({text, units});
}

LRESULT PeerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COPYDATA: {
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
      std::printf("copydata %lu %u %s\n", static_cast<unsigned long>(data->dwData), data->cbData,
                  Utf8(static_cast<const char16_t*>(data->lpData), data->cbData / 2).c_str());
      std::fflush(stdout);
      return static_cast<LRESULT>(data->cbData) + 1000;
    }
    case kCallBack: {
      // Sends back into the sender while the sender waits for this reply.
      LRESULT inner = SendMessageW(static_cast<HWND>(wParam), 1234, 0, 0);
      std::printf("callback %ld\n", static_cast<long>(inner));
      std::fflush(stdout);
      return inner + 1;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      if (message >= WM_USER) {
        std::printf("message %u %lu %ld\n", message, static_cast<unsigned long>(wParam),
                    static_cast<long>(lParam));
        std::fflush(stdout);
        return static_cast<LRESULT>(wParam + lParam + message);
      }
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

std::u16string Widen(const char* utf8) {
  int length = static_cast<int>(std::strlen(utf8));
  if (length == 0) return {};
  std::u16string out(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, utf8, length, nullptr, 0)),
                     u'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8, length, out.data(), static_cast<int>(out.size()));
  return out;
}

int Serve(const char* title, bool pump) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = PeerProc;
  wc.lpszClassName = u"Peer Window";
  RegisterClassW(&wc);
  std::u16string wide = Widen(title);
  HWND window =
      CreateWindowExW(0, u"Peer Window", wide.c_str(), 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
  std::printf("hwnd %u\n", window);
  std::fflush(stdout);
  if (!window) return 1;
  if (!pump) {
    for (;;) pause();
  }
  int code = 0;
  while (!PeekQuitMessage(&code)) {
    WaitForMessages(-1);
    PumpMessages();
  }
  std::printf("quit %d\n", code);
  return 0;
}

int Shm(const char* name, const char* text) {
  std::u16string wide = Widen(name);
  HANDLE mapping =
      CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 2048, wide.c_str());
  if (!mapping) {
    std::printf("error %u\n", GetLastError());
    return 1;
  }
  auto* view = static_cast<char16_t*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 2048));
  if (!view) return 1;
  size_t length = 0;
  while (length < 1024 && view[length]) ++length;
  std::printf("read %s\n", Utf8(view, length).c_str());
  std::u16string reply = Widen(text);
  std::memset(view, 0, 2048);
  std::memcpy(view, reply.c_str(), reply.size() * 2);
  std::printf("done\n");
  std::fflush(stdout);
  char c;
  while (read(0, &c, 1) > 0) {
  }
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  return 0;
}

int Record(const char* file, int argc, char** argv) {
  FILE* out = std::fopen(file, "w");
  if (!out) return 1;
  for (int i = 0; i < argc; ++i) std::fprintf(out, "arg %s\n", argv[i]);
  DIR* dir = opendir("/proc/self/fd");
  int own = dir ? dirfd(dir) : -1;
  while (dirent* d = dir ? readdir(dir) : nullptr) {
    if (d->d_name[0] == '.') continue;
    int fd = std::atoi(d->d_name);
    if (fd != own && fd != fileno(out)) std::fprintf(out, "fd %d\n", fd);
  }
  if (dir) closedir(dir);
  std::fprintf(out, "session-leader %d\n", getsid(0) == getpid() ? 1 : 0);
  char cwd[4096];
  std::fprintf(out, "cwd %s\n", getcwd(cwd, sizeof cwd) ? cwd : "?");
  std::fprintf(out, "end\n");
  std::fclose(out);
  return 0;
}

int Flood(HWND window, int count, size_t bytes) {
  std::mutex printing;
  std::vector<std::thread> senders;
  for (int i = 0; i < count; ++i) {
    senders.emplace_back([&, i] {
      std::vector<unsigned char> payload(bytes, static_cast<unsigned char>(i));
      COPYDATASTRUCT data{static_cast<uintptr_t>(i), static_cast<DWORD>(bytes), payload.data()};
      const LRESULT result = SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
      const DWORD error = GetLastError();
      std::lock_guard lock(printing);
      std::printf("sent %d %ld %u\n", i, static_cast<long>(result), result ? 0u : error);
      std::fflush(stdout);
    });
  }
  for (std::thread& t : senders) t.join();
  return 0;
}

int Mutex(const char* name) {
  HANDLE m = CreateMutexW(nullptr, 0, Widen(name).c_str());
  if (m == nullptr || WaitForSingleObject(m, 0) != WAIT_OBJECT_0) {
    std::printf("error %u\n", GetLastError());
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  char c;
  while (read(0, &c, 1) > 0) {
  }
  CloseHandle(m);
  return 0;
}

// Uses the runtime directory as a program the host starts does, prints it,
// and ends normally (through its exit handlers) once the file exists.
int HoldRuntime(const char* release) {
  std::printf("holds %s\n", platform::RuntimeDirectory().c_str());
  std::fflush(stdout);
  for (int i = 0; i < 6000 && ::access(release, F_OK) != 0; ++i) ::usleep(10000);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "runtime") == 0) return HoldRuntime(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "mutex") == 0) return Mutex(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "serve") == 0) return Serve(argv[2], true);
  if (argc >= 3 && std::strcmp(argv[1], "hang") == 0) return Serve(argv[2], false);
  if (argc >= 4 && std::strcmp(argv[1], "shm") == 0) return Shm(argv[2], argv[3]);
  if (argc >= 3 && std::strcmp(argv[1], "record") == 0) return Record(argv[2], argc - 3, argv + 3);
  if (argc == 5 && std::strcmp(argv[1], "flood") == 0) {
    return Flood(static_cast<HWND>(std::strtoul(argv[2], nullptr, 10)), std::atoi(argv[3]),
                 std::strtoul(argv[4], nullptr, 10));
  }
  std::fprintf(stderr, "usage: platform_test_peer serve|hang|shm|record|flood ...\n");
  return 2;
}
