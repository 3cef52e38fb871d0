/*
 * Keeps the named shared record mapped for the object's lifetime, so that a written text stays
 * there for readers that open and close it between writes.
 */
#include "SongRecord.h"

#include <cstring>

#include "channels/SharedChannel.h"
#include "platform/SharedMemory.h"

String SongListText(int first, int count) {
  const std::u16string text = SongLines(first, count);
  return String(text.data(), text.size());
}

HeldRecord::HeldRecord() {
  mapping_ = win::CreateFileMappingW(win::INVALID_HANDLE_VALUE, nullptr, win::PAGE_READWRITE, 0,
                                     SharedRecordBytes, SharedRecordName);
  // view_ stays null, so IsOpen is false and Write does nothing.
  if (!mapping_) return;
  view_ = win::MapViewOfFile(mapping_, win::FILE_MAP_ALL_ACCESS, 0, 0, SharedRecordBytes);
}

HeldRecord::~HeldRecord() {
  if (view_) win::UnmapViewOfFile(view_);
  if (mapping_) win::CloseHandle(mapping_);
}

void HeldRecord::Write(const std::u16string& text) {
  if (!view_) return;
  const size_t units = SharedRecordBytes / sizeof(char16_t);
  const size_t length = text.size() < units ? text.size() : units;
  std::memcpy(view_, text.data(), length * sizeof(char16_t));
  // Wipes what a longer earlier text left behind; an empty text zeroes all 1024 units.
  std::memset(static_cast<char16_t*>(view_) + length, 0, (units - length) * sizeof(char16_t));
}

void HeldRecord::Clear() { Write(std::u16string()); }
