// The song list as host text, and the engine's side of the shared record (the
// writer that holds it open).
#pragma once

#include <OBSApi.h>

#include <string>

#include "SongList.h"

// SongLines as host text: the song list as ListText holds it.
String SongListText(int first, int count);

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
