// Holds the shared record "ForCantorelCSWrite" open, as the engine does, and
// writes the texts it is given. Commands on standard input, one a line:
//   W <text>   write the text (UTF-8; "\r", "\n" and "\\" escaped), answer "ok"
//   Q          quit
// A text of 1024 units or more fills the record without a terminating NUL.
#include <OBSApi.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/SharedMemory.h"

namespace {

std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    out += c == 'r' ? '\r' : c == 'n' ? '\n' : c;
  }
  return out;
}

}  // namespace

int main() {
  constexpr size_t kBytes = 2048;
  win::HANDLE mapping = win::CreateFileMappingW(
      win::INVALID_HANDLE_VALUE, nullptr, win::PAGE_READWRITE, 0, kBytes, u"ForCantorelCSWrite");
  if (!mapping) {
    std::printf("error %u\n", win::GetLastError());
    return 1;
  }
  auto* view = static_cast<unsigned char*>(
      win::MapViewOfFile(mapping, win::FILE_MAP_ALL_ACCESS, 0, 0, kBytes));
  if (!view) {
    std::printf("error %u\n", win::GetLastError());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "Q") break;
    if (line.rfind("W ", 0) != 0) continue;
    const String text = String::FromUtf8(Unescape(line.substr(2)));
    const size_t units = text.Length() < kBytes / 2 ? text.Length() : kBytes / 2;
    std::memset(view, 0, kBytes);
    std::memcpy(view, text.Array(), units * sizeof(char16_t));
    std::printf("ok\n");
    std::fflush(stdout);
  }
  win::UnmapViewOfFile(view);
  win::CloseHandle(mapping);
  return 0;
}
