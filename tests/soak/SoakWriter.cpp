// The soak's record writer: holds "ForCantorelCSWrite" and rewrites it as
// fast as it can with random texts, valid records (settings records and song
// lists in small sizes) and invalid ones (settings records cut short, stray
// separators and line breaks, NULs, lone surrogates, lists without header).
// A line on standard input stops the rewriting: the writer then writes the
// record given as UTF-8 in the file named on the command line, prints
// "held <valid> <invalid>" and keeps it until its input closes.
#include <OBSApi.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "platform/SharedMemory.h"

namespace {

constexpr size_t kUnits = 1024;

std::mt19937 g_random(20261222);

int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(g_random); }

const char* const kSongs[] = {"晴天 - 周杰伦", "七里香",  "Hello - Adele", "後來", "Song 2",
                              "夜曲",          "abc def", "桜 ~ 春",       "Numb", "稻香"};

std::u16string List(int lines) {
  std::string text = "#" + std::to_string(lines) + "#\r\n";
  for (int i = 0; i < lines; ++i) text += std::string(kSongs[Pick(0, 9)]) + "\r\n";
  const String s = String::FromUtf8(text);
  return std::u16string(s.View());
}

// Every settings record has one layout: faces of one length, numbers
// zero-padded to fixed widths. A poll that overlaps a write (nothing
// synchronises the two) then sees each field whole from one record or the
// other, or digits of both in one field, never a field moved to another
// place: a colour read as the font size would make a texture as large as
// textures may be (64 MiB of pixels), and the soak is about memory.
std::string Fixed(int value, int width) {
  char text[32];
  std::snprintf(text, sizeof text, "%+0*d", width, value);
  return text;
}

std::u16string ValidRecord() {
  if (Pick(0, 3) == 0) return List(Pick(0, 4));  // a song list alone
  std::ostringstream r;
  r << "Set|" << (Pick(0, 1) ? "Liberation Sans" : "Liberation Mono") << "|"
    << Fixed(Pick(8, 16), 3) << "|"
    << Fixed(static_cast<int>(0xFF000000u | static_cast<uint32_t>(Pick(0, 0xFFFFFF))), 12) << "|"
    << Fixed(Pick(0, 100), 4) << "|" << Fixed(Pick(-16777216, 0), 12) << "|"
    << Fixed(Pick(0, 100), 4) << "|" << Pick(0, 1) << "|" << Pick(0, 1) << "|" << Pick(0, 1) << "|"
    << Pick(0, 1) << "|" << Pick(1, 2) << "|" << Fixed(Pick(-16777216, -1), 12) << "|"
    << Fixed(Pick(0, 100), 4) << "|" << Fixed(Pick(0, 3) ? 0 : Pick(65, 90), 3) << "|";
  const String head = String::FromUtf8(r.str());
  return std::u16string(head.View()) + List(Pick(0, 4));
}

std::u16string InvalidRecord() {
  std::u16string text;
  if (Pick(0, 2) == 0) {  // a settings record cut short
    text = ValidRecord();
    if (text.rfind(u"Set|", 0) != 0) return u"Set|";
    return text.substr(0, static_cast<size_t>(Pick(4, 60)));
  }
  // Stray separators and breaks, NULs, lone surrogates, a header-less list:
  // no digits, so no torn field becomes a number.
  const char16_t units[] = {u'|',   u'\r',  u'\n', u'a',  u'Z',  u'#',   u' ', u'\0',
                            0xD800, 0xDC00, u'宋', u'歌', u'\t', 0xFFFF, u'-', u'+'};
  const int n = Pick(0, 80);
  for (int i = 0; i < n; ++i) text += units[Pick(0, static_cast<int>(std::size(units)) - 1)];
  if (text.rfind(u"Set|", 0) == 0) text[0] = u'#';
  return text;
}

void Write(char16_t* view, const std::u16string& text) {
  const size_t n = std::min(text.size(), kUnits - 1);
  std::memcpy(view, text.data(), n * 2);
  view[n] = u'\0';
}

bool InputWaiting() {
  pollfd p{0, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  std::ostringstream finalText;
  finalText << in.rdbuf();
  const String finalRecord = String::FromUtf8(finalText.str());
  if (finalRecord.Length() >= kUnits) return 2;

  win::HANDLE mapping = win::CreateFileMappingW(
      win::INVALID_HANDLE_VALUE, nullptr, win::PAGE_READWRITE, 0, 2048, u"ForCantorelCSWrite");
  if (!mapping) return 1;
  auto* view =
      static_cast<char16_t*>(win::MapViewOfFile(mapping, win::FILE_MAP_ALL_ACCESS, 0, 0, 2048));
  if (!view) return 1;
  Write(view, ValidRecord());
  std::puts("ready");
  std::fflush(stdout);

  unsigned long long valid = 0, invalid = 0;
  for (unsigned long long i = 0;; ++i) {
    if (i % 64 == 0 && InputWaiting()) break;
    if (Pick(0, 1)) {
      Write(view, ValidRecord());
      ++valid;
    } else {
      Write(view, InvalidRecord());
      ++invalid;
    }
  }
  Write(view, std::u16string(finalRecord.View()));
  std::printf("held %llu %llu\n", valid, invalid);
  std::fflush(stdout);
  for (int c; (c = std::getchar()) != EOF;) {
  }
  win::UnmapViewOfFile(view);
  win::CloseHandle(mapping);
  return 0;
}
