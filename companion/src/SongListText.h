// Reading the song list out of the shared record's text, in both of its
// forms: a plain song list ("#N#" header, one song a line) or "Set|" with the
// style and hotkey fields before the list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

struct SongListView {
  bool hasSettings = false;           // the text was a settings record
  std::u16string font;                // its font face, when it was
  int fontSize = 0;                   // its font size
  int hotkey = 0;                     // its hotkey key code (0: none)
  std::vector<std::u16string> songs;  // the song lines, in display order
};

// Parses a record's text the way the overlay reads it.
SongListView ParseRecordText(std::u16string_view text);

std::string ToUtf8(std::u16string_view text);

}  // namespace tolvane
