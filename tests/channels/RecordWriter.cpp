// Holds the shared record "ForCantorelCSWrite" open, as the engine does, and
// writes the texts it is given. Commands on standard input, one a line:
//   W <text>   write the text (UTF-8; "\r", "\n" and "\\" escaped), answer "ok"
//   A <text>   add a text to race with (escaped the same way; each "%N" in
//              it becomes the number of the write), answer "ok"
//   R <us>     race: write the added texts in turn, each in one piece as the
//              engine does (the whole record in one copy), waiting <us>
//              microseconds after each, until the next line comes; answer
//              "raced <writes> <slow>" and then one line "<start> <end>"
//              (CLOCK_MONOTONIC, ns) for each of the <slow> writes that took
//              a microsecond or more (the writer was held up in them)
//   Q          quit
// A text of 1024 units or more fills the record without a terminating NUL.
#include <OBSApi.h>
#include <poll.h>
#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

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

long long Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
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

  std::vector<std::string> racing;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "Q") break;
    if (line.rfind("A ", 0) == 0) {
      racing.push_back(Unescape(line.substr(2)));
      std::printf("ok\n");
      std::fflush(stdout);
      continue;
    }
    if (line.rfind("R ", 0) == 0 && !racing.empty()) {
      const long pause = std::atol(line.c_str() + 2);
      prctl(PR_SET_TIMERSLACK, 1);  // pauses as short as asked
      long writes = 0;
      std::vector<unsigned char> image(kBytes);
      std::vector<std::pair<long long, long long>> slow;
      for (pollfd input{0, POLLIN, 0}; ::poll(&input, 1, 0) == 0; ++writes) {
        // Every write's text differs from the last of its kind, as a new list does.
        std::string utf8 = racing[writes % racing.size()];
        for (size_t at; (at = utf8.find("%N")) != std::string::npos;) {
          utf8.replace(at, 2, std::to_string(writes));
        }
        const String text = String::FromUtf8(utf8);
        std::fill(image.begin(), image.end(), 0);
        std::memcpy(image.data(), text.Array(),
                    std::min(text.Length(), kBytes / 2 - 1) * sizeof(char16_t));
        const unsigned char* source = image.data();  // in the cache, as a writer has it
        const long long start = Now();
        // From the end: a poll's forward copy that overlaps it crosses it.
        for (size_t at = kBytes; at > 0; at -= 64) {
          std::memcpy(view + at - 64, source + at - 64, 64);
        }
        // The stores are seen by others once the fence has passed: only then
        // is the write over.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        const long long end = Now();
        if (end - start >= 1000) slow.emplace_back(start, end);
        const timespec wait{0, pause * 1000};
        ::nanosleep(&wait, nullptr);
      }
      std::printf("raced %ld %zu\n", writes, slow.size());
      for (const auto& [start, end] : slow) std::printf("%lld %lld\n", start, end);
      std::fflush(stdout);
      continue;
    }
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
