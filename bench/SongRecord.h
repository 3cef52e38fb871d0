// The texts the benchmarks work on: a song list of 63 songs as the engine
// publishes it, and the engine's side of the shared record (the writer that
// holds it open).
#pragma once

#include <OBSApi.h>

#include <string>

constexpr int FullListSongs = 63;

// The song list as the shared channel leaves it in ListText: `count` songs
// starting at song `first` (taken round the list), each followed by "\r\n".
String SongListText(int first, int count);

// A settings record in the outlined style at font size 42, hotkey F2, whose
// list is the header and `songs` songs starting at song `first`.
std::u16string SettingsRecordText(int first, int songs = FullListSongs);

// The writer's side: makes the record, keeps it open and writes texts into it
// as the engine does (text, then zeros to the end of the record).
class HeldRecord {
 public:
  HeldRecord();
  ~HeldRecord();
  HeldRecord(const HeldRecord&) = delete;
  HeldRecord& operator=(const HeldRecord&) = delete;

  bool IsOpen() const { return view_ != nullptr; }
  void Write(const std::u16string& text);
  void Clear();

 private:
  void* mapping_ = nullptr;
  void* view_ = nullptr;
};
