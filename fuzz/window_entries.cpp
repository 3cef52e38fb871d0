// The window directory's entries: the input is the text of an entry's file
// (<runtime>/velnor-windows/<8 hex digits>), which any process of the user
// can write. It is written there and read back by the window layer's real
// reader, and looked up as FindWindowW and SendMessageW look windows up. An
// entry it takes has a pid, a token of 16 hex digits (it names a socket
// file) and exactly the head the layer writes; using an entry never touches
// a file outside the layer's own (a planted file stands for them).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "FuzzSupport.h"
#include "WindowDirectory.h"
#include "platform/RuntimeDir.h"
#include "platform/Windows.h"

namespace {

constexpr win::HWND kValue = 0x4000001;

std::string g_runtime;
std::string g_planted;

void SetUp() {
  fuzz::SetUpPluginProcess();
  g_runtime = platform::RuntimeDirectory();
  FUZZ_CHECK(!g_runtime.empty() && win::detail::PrepareDirectories(g_runtime));
  // A token such as "/../../planted1" names this file, through a folder a
  // process of the user could make.
  mkdir((g_runtime + "/velnor-sockets/1-").c_str(), 0700);
  g_planted = g_runtime + "/planted1.sock";
  std::ofstream(g_planted) << "mine";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (SetUp(), true);
  (void)ready;
  const std::string text(reinterpret_cast<const char*>(data), size);

  const auto parsed = win::detail::ParseEntry(text, kValue);
  if (parsed) {
    FUZZ_CHECK(parsed->window == kValue && parsed->pid > 0);
    FUZZ_CHECK(parsed->token.size() == 16 &&
               parsed->token.find_first_not_of("0123456789abcdef") == std::string::npos);
    char head[128];
    std::snprintf(head, sizeof head, "VW1 %d %s %d ", static_cast<int>(parsed->pid),
                  parsed->token.c_str(), parsed->topLevel ? 1 : 0);
    FUZZ_CHECK(text.rfind(head, 0) == 0);
  }

  const std::string path = g_runtime + "/velnor-windows/04000001";
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
  }
  const auto read = win::detail::ReadEntry(g_runtime, kValue);
  FUZZ_CHECK(read.has_value() == parsed.has_value());
  if (read) {
    FUZZ_CHECK(read->pid == parsed->pid && read->token == parsed->token &&
               read->className == parsed->className && read->title == parsed->title);
  }
  // Looked up as a send and a search do (an entry of a process that is gone
  // is removed on the way; the file is written again for the next input).
  win::IsWindow(kValue);
  win::FindWindowW(nullptr, u"no such window");
  struct stat st {};
  FUZZ_CHECK(stat(g_planted.c_str(), &st) == 0);
  unlink(path.c_str());
  return 0;
}
