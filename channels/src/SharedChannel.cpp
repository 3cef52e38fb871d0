// The engine's shared record: every poll opens it, copies its text from the
// file (never through a view, which a shortened file would fault) and works
// only on the copy, then closes it again. Fields and lines are offsets
// into the copy, so splitting allocates nothing.
//
// Nothing synchronises the writer and the poll, so a copy made while the
// engine writes could hold part of the old text and part of the new, with
// fields shifted (a colour read as the font size). The engine writes each
// text in one piece, so the poll copies again, a microsecond later, until two
// consecutive copies agree, four copies at most; a poll that finds no two
// alike changes nothing, and the next frame's poll reads the record afresh.
// Only a writer held up in the middle of its write for longer than the
// copies' distance can still show a mixture, for as long as it is held up.
//
// Inside a host frame (HostBackend.h) the record is opened and copied by the
// frame's first poll only; the frame's other sources apply that same copy.
#include "channels/SharedChannel.h"

#include <HostBackend.h>

#include <chrono>
#include <cstring>

#include "channels/CompanionLauncher.h"
#include "platform/Crt.h"
#include "platform/SharedMemory.h"
#include "plugin/ProcessState.h"

namespace {

constexpr size_t kRecordUnits = wire::kRecordUnits;
constexpr size_t kBufferUnits = 2 * kRecordUnits;  // the record and room to join its list
constexpr size_t kMaxFields = wire::kRecordFields;
constexpr size_t kMaxLines = wire::kRecordLines;
constexpr size_t kStyleFields = wire::kRecordStyleFields;
constexpr size_t kHotkeyField = wire::kRecordHotkeyField;
constexpr size_t kFirstListField = wire::kRecordFirstListField;
constexpr int kMaxCopies = 4;
constexpr std::chrono::nanoseconds kCopiesApart{1000};

struct Span {
  size_t start;
  size_t length;
};

// Key of field i (1 to 13), in the order they are written.
constexpr const char16_t* StyleKeyOfField(size_t i) { return wire::kStyleKeys[i - 1].key; }

bool IsLineBreak(char16_t c) { return c == u'\r' || c == u'\n'; }

// Cuts text[0, length) into at most `limit` pieces at runs of separators;
// separators at either end make no piece.
template <typename IsSeparator>
size_t Split(const char16_t* text, size_t length, Span* pieces, size_t limit,
             IsSeparator isSeparator) {
  size_t count = 0;
  size_t i = 0;
  while (count < limit) {
    while (i < length && isSeparator(text[i])) ++i;
    if (i >= length) break;
    const size_t start = i;
    while (i < length && !isSeparator(text[i])) ++i;
    pieces[count++] = {start, i - start};
  }
  return count;
}

int Number(const char16_t* text, const Span& field) {
  return win::_wtoi_n(text + field.start, field.length);
}

bool IsSettingsRecord(const char16_t* text, size_t length) {
  return length > 4 && text[0] == u'S' && text[1] == u'e' && text[2] == u't' && text[3] == u'|';
}

void HotkeyStep(XElement* data, ImageSource* source, int key) {
  if (key == LastHotkeyKey) return;
  LastHotkeyKey = key;
  if (data) data->SetInt(u"hotkey", key);
  if (HotkeyId != 0) {
    OBSDeleteHotkey(HotkeyId);
    HotkeyId = 0;
  }
  if (key != 0) {
    HotkeyId = OBSCreateHotkey(static_cast<uint32_t>(key), OnCompanionHotkey,
                               reinterpret_cast<uintptr_t>(source));
  }
}

void WriteStyle(XElement* data, char16_t* text, const Span* fields) {
  if (!data) return;
  // The font face is the one text value; it ends at a bar, which is cut for the call.
  const Span& font = fields[1];
  char16_t* end = text + font.start + font.length;
  const char16_t saved = *end;
  *end = u'\0';
  data->SetString(StyleKeyOfField(1), text + font.start);
  *end = saved;
  for (size_t i = 2; i < kStyleFields; ++i) {
    data->SetInt(StyleKeyOfField(i), Number(text, fields[i]));
  }
}

// Rebuilds ListText from the lines after the header. The text is the poll's
// own copy: each line is terminated in place before it is appended.
void ListStep(char16_t* text, size_t length) {
  Span lines[kMaxLines];
  const size_t count = Split(text, length, lines, kMaxLines, IsLineBreak);
  if (count == 0) return;
  ListText.Clear();
  for (size_t i = 1; i < count; ++i) {
    text[lines[i].start + lines[i].length] = u'\0';
    ListText += text + lines[i].start;
    ListText += u"\r\n";
  }
}

// buffer: kBufferUnits units, the record's text in the first `length` units
// and zeros after it; the upper half is scratch for the joined list.
void ApplyRecord(XElement* data, ImageSource* source, char16_t* buffer, size_t length) {
  if (!IsSettingsRecord(buffer, length)) {
    ListStep(buffer, length);
    return;
  }
  Span fields[kMaxFields];
  const size_t count =
      Split(buffer, length, fields, kMaxFields, [](char16_t c) { return c == u'|'; });
  if (count < kStyleFields) {
    ListStep(buffer + fields[0].start, fields[0].length);  // "Set": one line, the header
    return;
  }
  WriteStyle(data, buffer, fields);
  if (count > kHotkeyField) HotkeyStep(data, source, Number(buffer, fields[kHotkeyField]));

  char16_t* joined = buffer + kRecordUnits;
  size_t joinedLength = 0;
  for (size_t i = kFirstListField; i < count; ++i) {
    if (i > kFirstListField) joined[joinedLength++] = u'|';
    std::memcpy(joined + joinedLength, buffer + fields[i].start,
                fields[i].length * sizeof(char16_t));
    joinedLength += fields[i].length;
  }
  joined[joinedLength] = u'\0';
  ListStep(joined, joinedLength);
}

// Copies the record's bytes into `into` (SharedRecordBytes) until two
// consecutive copies agree. The copies come from the file, never a view: a record someone
// shortened reads as its text padded with zeros instead of faulting.
enum class Copy { Settled, Moving, Unreadable };

Copy CopySettled(win::HANDLE mapping, char16_t* into) {
  alignas(16) char16_t other[kRecordUnits];
  char16_t* last = into;
  if (!win::ReadMappingBytes(mapping, last, SharedRecordBytes, nullptr)) return Copy::Unreadable;
  for (int copies = 1; copies < kMaxCopies; ++copies) {
    // A write under way shows its progress a piece at a time; the next copy
    // comes later than that, so a write that moves on is seen to move.
    const auto apart = std::chrono::steady_clock::now() + kCopiesApart;
    while (std::chrono::steady_clock::now() < apart) {
    }
    char16_t* next = last == into ? other : into;
    if (!win::ReadMappingBytes(mapping, next, SharedRecordBytes, nullptr)) return Copy::Unreadable;
    if (std::memcmp(next, last, SharedRecordBytes) == 0) {
      if (next != into) std::memcpy(into, next, SharedRecordBytes);
      return Copy::Settled;
    }
    last = next;
  }
  return Copy::Moving;
}

// The poll's working buffer, from the host's allocator, freed on every path.
struct HostBuffer {
  explicit HostBuffer(size_t bytes)
      : units(static_cast<char16_t*>(MainAllocator->HostAllocate(bytes))) {}
  ~HostBuffer() {
    if (units) MainAllocator->HostFree(units);
  }
  HostBuffer(const HostBuffer&) = delete;
  HostBuffer& operator=(const HostBuffer&) = delete;
  char16_t* units;
};

// The settled copy of the record that the host's current frame read first
// (HostBackend.h): the frame's other sources apply it too, so that every
// source of a frame shows the same record, and the record is opened once a
// frame rather than once a source.
struct FrameCopy {
  uint64_t frame = 0;
  alignas(16) char16_t units[kRecordUnits];
};
thread_local FrameCopy frameCopy;

}  // namespace

void PollSharedChannel(XElement* data, ImageSource* source) {
  const uint64_t frame = CurrentHostFrame();
  const bool copied = frame != 0 && frameCopy.frame == frame;
  win::UniqueMapping mapping(
      copied
          ? nullptr
          : win::CreateFileMappingW(win::INVALID_HANDLE_VALUE, nullptr, win::PAGE_READWRITE, 0,
                                    static_cast<win::DWORD>(SharedRecordBytes), SharedRecordName));
  if (!copied && !mapping) {
    win::wprintf(u"Could not create file mapping object (%d).\n",
                 static_cast<int>(win::GetLastError()));
    return;
  }

  const size_t bufferBytes = kBufferUnits * sizeof(char16_t);
  HostBuffer buffer(bufferBytes);
  if (!buffer.units) return;
  std::memset(buffer.units, 0, bufferBytes);
  if (copied) {
    std::memcpy(buffer.units, frameCopy.units, SharedRecordBytes);
  } else {
    const Copy copy = CopySettled(mapping.Get(), buffer.units);
    if (copy == Copy::Unreadable) {
      win::wprintf(u"Could not map view of file (%d).\n", static_cast<int>(win::GetLastError()));
      return;
    }
    if (copy == Copy::Moving) return;
    if (frame != 0) {
      std::memcpy(frameCopy.units, buffer.units, SharedRecordBytes);
      frameCopy.frame = frame;
    }
  }
  size_t length = 0;
  while (length < kRecordUnits && buffer.units[length] != u'\0') ++length;
  std::memset(buffer.units + length, 0, (kRecordUnits - length) * sizeof(char16_t));
  ApplyRecord(data, source, buffer.units, length);
}
