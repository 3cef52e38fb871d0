// The soak's window messenger: sends random messages, from several threads
// at once, to the instance windows named on the command line (and to one
// value that is no window) until it is ended; prints how many it sent when
// its input closes. Sizes stay small, so that frames stay cheap and memory
// says something: a font size of millions (code 103 on "fontSize" gives
// 0xFF0000nn, a negative height) is a texture as large as textures may be,
// 64 MiB for each source. WM_CLOSE is left out, as it would end the
// windows the soak is about.
#include <OBSApi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/Windows.h"

namespace {

std::atomic<bool> g_stop{false};
std::atomic<unsigned long long> g_sent{0};

std::u16string Text(const std::string& utf8) {
  return std::u16string(String::FromUtf8(utf8).View());
}

void Send(const std::vector<win::HWND>& windows, unsigned seed) {
  std::mt19937 random(seed);
  auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  const char* const names[] = {
      "fontSize|", "outlineSize|", "color|", "RandomColor|", "bold|", "x|", "font|宋体", "|", ""};
  const uintptr_t codes[] = {0, 1, 2, 101, 102, 103, 104, 199, 200, 201, 203, 204, 999999};
  while (!g_stop) {
    const win::HWND window =
        windows[static_cast<size_t>(pick(0, static_cast<int>(windows.size()) - 1))];
    const int kind = pick(0, 9);
    if (kind == 0) {
      win::SendMessageW(window, 0x405, 0, 0);
    } else if (kind == 1) {
      win::SendMessageW(window, 0x406, 0, 0);
    } else if (kind == 2) {
      win::UINT message = static_cast<win::UINT>(pick(0, 0x2000));
      // WM_COPYDATA's lParam is the sender's own pointer: a number there
      // would only fault this process.
      if (message == win::WM_CLOSE || message == win::WM_COPYDATA) message = win::WM_USER + 77;
      win::SendMessageW(window, message, static_cast<win::WPARAM>(pick(0, 1 << 30)),
                        static_cast<win::LPARAM>(pick(-1000, 1000)));
    } else {
      const uintptr_t code = codes[pick(0, static_cast<int>(std::size(codes)) - 1)];
      std::string payload = names[pick(0, static_cast<int>(std::size(names)) - 1)];
      // Code 103 makes the value a colour: a size key would get 0xFF...
      if (code == 103 && payload.find("Size") != std::string::npos) payload = "color|";
      payload += std::to_string(payload.rfind("fontSize", 0) == 0      ? pick(8, 16)
                                : payload.rfind("outlineSize", 0) == 0 ? pick(0, 2)
                                                                       : pick(-99999, 99999));
      std::u16string units = Text(payload);
      std::string bytes(reinterpret_cast<const char*>(units.data()), units.size() * 2);
      if (pick(0, 3) == 0)
        bytes.resize(static_cast<size_t>(pick(0, static_cast<int>(bytes.size()))));
      win::COPYDATASTRUCT record{code, static_cast<win::DWORD>(bytes.size()),
                                 bytes.empty() ? nullptr : bytes.data()};
      win::SendMessageW(window, win::WM_COPYDATA, 0, reinterpret_cast<win::LPARAM>(&record));
    }
    ++g_sent;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<win::HWND> windows;
  for (int i = 1; i < argc; ++i)
    windows.push_back(static_cast<win::HWND>(std::strtoul(argv[i], nullptr, 10)));
  windows.push_back(0x7FFFFFF1);  // no such window
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 4; ++t) threads.emplace_back(Send, std::cref(windows), 1000 + t);
  for (int c; (c = std::getchar()) != EOF;) {
  }
  g_stop = true;
  for (auto& t : threads) t.join();
  std::printf("sent %llu\n", g_sent.load());
  return 0;
}
