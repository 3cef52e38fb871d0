/*
 * Turns a record's text into a view: a settings record is first cut at bars and its list fields
 * rejoined, then both forms share one line split that drops the header.
 */
#include "SongListText.h"

#include "platform/Crt.h"
#include "platform/Utf.h"

namespace tolvane {
namespace {

constexpr size_t kMaxFields = 20;
constexpr size_t kMaxLines = 64;

// Pieces between separators; a run of separators is one, and separators at
// either end make no piece.
template <typename IsSeparator>
std::vector<std::u16string_view> Split(std::u16string_view text, IsSeparator isSeparator,
                                       size_t maxPieces) {
  std::vector<std::u16string_view> pieces;
  size_t i = 0;
  while (i < text.size() && pieces.size() < maxPieces) {
    while (i < text.size() && isSeparator(text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !isSeparator(text[i])) ++i;
    if (i > start) pieces.push_back(text.substr(start, i - start));
  }
  return pieces;
}

int Number(std::u16string_view field) { return win::_wtoi_n(field.data(), field.size()); }

}  // namespace

SongListView ParseRecordText(std::u16string_view text) {
  SongListView view;
  std::u16string list(text);
  if (text.size() > 4 && text.substr(0, 4) == u"Set|") {
    // An empty field makes no piece, so later ones move down: "Set|Arial||20" puts 20 in
    // fields[2].
    const auto fields = Split(
        text, [](char16_t c) { return c == u'|'; }, kMaxFields);
    if (fields.size() < 14) return view;  // not a usable settings record: no list
    view.hasSettings = true;
    view.font = std::u16string(fields[1]);
    view.fontSize = Number(fields[2]);
    if (fields.size() > 14) view.hotkey = Number(fields[14]);
    list.clear();
    for (size_t i = 15; i < fields.size(); ++i) {
      // A bar inside a song line has split it; "A" in field 15 and "B" in field 16 become "A|B"
      // again.
      if (i > 15) list += u'|';
      list += fields[i];
    }
  }
  // The limit counts the header, so at most 63 songs come out.
  const auto lines = Split(
      list, [](char16_t c) { return c == u'\r' || c == u'\n'; }, kMaxLines);
  for (size_t i = 1; i < lines.size(); ++i) view.songs.emplace_back(lines[i]);  // line 0: header
  return view;
}

std::string ToUtf8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

}  // namespace tolvane
