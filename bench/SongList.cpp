#include "SongList.h"

#include <string>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Song {
  const char16_t* title;
  const char16_t* artist;
};

// Entries as long as a full list can carry: the record is 1024 UTF-16 units
// for the style, the header and 63 songs.
constexpr Song Songs[] = {
    {u"平凡之路", u"朴树"},
    {u"光年之外", u"邓紫棋"},
    {u"一路向北", u"周杰伦"},
    {u"告白气球", u"周杰伦"},
    {u"可惜不是你", u"梁静茹"},
    {u"好久不见", u"陈奕迅"},
    {u"匆匆那年", u"王菲"},
    {u"Hello", u"Adele"},
    {u"爱情转移", u"陈奕迅"},
    {u"月亮代表我的心", u"邓丽君"},
    {u"突然好想你", u"五月天"},
    {u"小情歌", u"苏打绿"},
    {u"稻香", u"周杰伦"},
    {u"说散就散", u"袁娅维"},
    {u"那些年", u"胡夏"},
    {u"晴天", u"周杰伦"},
    {u"夜空中最亮的星", u"逃跑计划"},
    {u"岁月神偷", u"金玟岐"},
    {u"演员", u"薛之谦"},
    {u"Faded", u"Alan Walker"},
    {u"后来", u"刘若英"},
};
constexpr int SongCount = sizeof(Songs) / sizeof(Songs[0]);

// The number follows the index while the titles repeat every 21 songs: index 62 gives "63" with
// entry 20, the last one.
std::u16string SongLine(int index) {
  const Song& song = Songs[index % SongCount];
  char number[16];
  std::snprintf(number, sizeof number, "%02d", index + 1);
  std::u16string line(number, number + std::strlen(number));
  line += u"．";
  line += song.title;
  line += u"　";
  line += song.artist;
  return line;
}

}  // namespace

std::u16string SongLines(int first, int count) {
  std::u16string text;
  for (int i = 0; i < count; ++i) {
    // Wraps past the end of the full list: first 1 with count 63 runs from song 02 to 63 and ends
    // with 01.
    text += SongLine((first + i) % FullListSongs);
    text += u"\r\n";
  }
  return text;
}

std::u16string SettingsRecordText(int first, int songs, bool outlined, int fontSize) {
  // Set|font|fontSize|color|textOpacity|backgroundColor|backgroundOpacity|bold|
  // italic|underline|outline|outlineSize|outlineColor|outlineOpacity|hotkey|list
  std::u16string text = u"Set|宋体|";
  for (char c : std::to_string(fontSize)) text += char16_t(c);
  text += u"|-28672|100|-16777216|0|0|0|0|";
  text += outlined ? u"1" : u"0";
  text += u"|2|-16777216|100|113|歌单\r\n";
  text += SongLines(first, songs);
  // The record holds 1024 UTF-16 units, the last one the terminating zero.
  if (text.size() >= 1024) {
    std::fprintf(stderr, "the benchmark's settings record does not fit the shared record\n");
    std::abort();
  }
  return text;
}
