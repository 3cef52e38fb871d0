// What the plugin, the engine (Cantorel.dll) and the companion (Tolvane.exe)
// agree on across their process and language boundaries: the shared record's
// layout and limits, the style keys with their defaults, the copy-data codes
// the engine sends to a source's window, the companion's messages and its
// queue actions. The C++ side takes them from here; the C# side keeps its own
// constants, and EngineUnit.WireFormatTest reads this file and checks that
// both agree, so a change here that the C# side does not follow fails the
// suite.
//
// Keep one definition a line, `inline constexpr <type> <name> = <value>;`,
// and the style table one row a line: the check reads them as text.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wire {

// The shared record: UTF-16 text ending at a NUL, a song list ("#N#" header,
// one line a song) or "Set|" with the style and the hotkey before the list.
inline constexpr char16_t kRecordName[] = u"ForCantorelCSWrite";
inline constexpr size_t kRecordBytes = 2048;
inline constexpr size_t kRecordUnits = 1024;      // kRecordBytes / 2
inline constexpr size_t kRecordTextUnits = 1023;  // the text before its NUL
inline constexpr size_t kRecordSongLines = 63;    // at most, after the header
inline constexpr size_t kRecordLines = 64;        // the header and the songs
inline constexpr size_t kRecordFields = 20;       // a reader splits "Set|…" into no more
inline constexpr size_t kRecordStyleFields = 14;  // "Set" and the thirteen style values
inline constexpr size_t kRecordHotkeyField = 14;
inline constexpr size_t kRecordFirstListField = 15;

// The style keys of a source's data element, in the order the record
// carries them (fields 1 to 13), each with two defaults that differ on
// purpose in one place:
//  - commandDefault: what the settings command ("Set:<id>{|}…") sends for a
//    key the element lacks, and what the engine assumes a source reported
//    before its first command. The outline colour is grey, 0xFF808080.
//  - drawDefault: what the overlay source (in velnor-host and OBS Studio)
//    draws with for a key the element lacks, until a record or the streamer
//    sets it. The outline colour is black, 0xFF000000.
// Both are the released plugin's and stay as they are. A colour is ARGB.
struct StyleKey {
  const char16_t* key;
  bool text;  // the face is the one text value; the rest are numbers
  const char16_t* commandText;
  const char16_t* drawText;
  int64_t commandDefault;
  int64_t drawDefault;
};

inline constexpr StyleKey kStyleKeys[] = {
    {u"font", true, u"宋体", u"宋体", 0, 0},
    {u"fontSize", false, nullptr, nullptr, 42, 42},
    {u"color", false, nullptr, nullptr, 0xFFFF9000, 0xFFFF9000},
    {u"textOpacity", false, nullptr, nullptr, 100, 100},
    {u"backgroundColor", false, nullptr, nullptr, 0xFF000000, 0xFF000000},
    {u"backgroundOpacity", false, nullptr, nullptr, 0, 0},
    {u"bold", false, nullptr, nullptr, 0, 0},
    {u"italic", false, nullptr, nullptr, 0, 0},
    {u"underline", false, nullptr, nullptr, 0, 0},
    {u"outline", false, nullptr, nullptr, 0, 0},
    {u"outlineSize", false, nullptr, nullptr, 2, 2},
    {u"outlineColor", false, nullptr, nullptr, 0xFF808080, 0xFF000000},
    {u"outlineOpacity", false, nullptr, nullptr, 100, 100},
};
inline constexpr size_t kStyleKeyCount = sizeof(kStyleKeys) / sizeof(kStyleKeys[0]);
static_assert(kStyleKeyCount + 1 == kRecordStyleFields);

// The style key's row, by name; null for a key that is not a style key.
constexpr const StyleKey* FindStyleKey(const char16_t* key) {
  for (const StyleKey& k : kStyleKeys) {
    size_t i = 0;
    while (k.key[i] != 0 && k.key[i] == key[i]) ++i;
    if (k.key[i] == 0 && key[i] == 0) return &k;
  }
  return nullptr;
}

// Copy-data codes from the engine to a source's instance window; the payload
// is "<key>|<value>" for 101 to 103.
inline constexpr uintptr_t kCodeEntryText = 1;       // the registry entry's own text
inline constexpr uintptr_t kCodeSetInt = 101;        // a number into the element
inline constexpr uintptr_t kCodeSetString = 102;     // a text into the element
inline constexpr uintptr_t kCodeSetColour = 103;     // a colour, made opaque
inline constexpr uintptr_t kCodeLog = 200;           // a line for the host's log
inline constexpr uintptr_t kCodeRandomColour = 203;  // the text colour of a random pick

// The companion's queue actions: copy-data codes to the engine's window
// "CantorelQueue" (engine/src/queue/QueueProtocol.cs has their fields), the
// code of the queue's snapshot the engine sends back, and an action's results.
inline constexpr uintptr_t kQueueSubscribe = 1;
inline constexpr uintptr_t kQueueNext = 2;
inline constexpr uintptr_t kQueueRemove = 3;
inline constexpr uintptr_t kQueueMove = 4;
inline constexpr uintptr_t kQueueClear = 5;
inline constexpr uintptr_t kQueueUndo = 6;
inline constexpr uintptr_t kQueueAdd = 7;
inline constexpr uintptr_t kQueueRenew = 8;
inline constexpr uintptr_t kQueueBlock = 9;     // "song" or "word", a tab, its text
inline constexpr uintptr_t kQueueUnblock = 10;  // as kQueueBlock
inline constexpr uintptr_t kQueueSnapshot = 100;
inline constexpr intptr_t kQueueDone = 1;
inline constexpr intptr_t kQueueMalformed = -1;
inline constexpr intptr_t kQueueGone = -2;
inline constexpr intptr_t kQueueNothingToUndo = -3;
inline constexpr intptr_t kQueueDuplicate = -4;
inline constexpr intptr_t kQueueFull = -5;
inline constexpr intptr_t kQueueEmpty = -6;
inline constexpr intptr_t kQueueViewerLimit = -7;
inline constexpr intptr_t kQueueNotBlocked = -8;
inline constexpr intptr_t kQueueInSettings = -9;  // blocked in cantorel.ini

// Window messages the plugin sends the companion's windows.
inline constexpr uint32_t kUserMessage = 0x0400;  // WM_USER
inline constexpr uint32_t kMsgWakeCompanion = 1129;
// The wake's first parameter: the plugin's plain wake (a scene that starts),
// a start by hand (the companion's second start), and the Song-request
// settings button, whose form follows the wake. Other values read as plain.
inline constexpr uintptr_t kWakePlain = 0;
inline constexpr uintptr_t kWakeAsked = 1;
inline constexpr uintptr_t kWakeFormFollows = 2;
inline constexpr uint32_t kMsgCompanionHotkey = 1230;

}  // namespace wire
