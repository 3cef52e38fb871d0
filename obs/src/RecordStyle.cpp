/*
 * Decides whether the shared record holds a style by copying it out of the mapping and counting
 * the fields of its text.
 */
#include "RecordStyle.h"

#include "platform/SharedMemory.h"
#include "platform/WireFormat.h"

namespace {
constexpr const char16_t* kRecordName = wire::kRecordName;
constexpr size_t kRecordBytes = wire::kRecordBytes;
constexpr size_t kStyleFields = wire::kRecordStyleFields;
}  // namespace

bool RecordTextCarriesStyle(std::u16string_view text) {
  if (text.size() <= 4 || text.substr(0, 4) != u"Set|") return false;
  size_t fields = 0;
  bool inField = false;
  for (char16_t c : text) {
    if (c == u'|') {
      inField = false;
    } else if (!inField) {
      // A field counts at its first character, so empty ones add nothing: "Set|a||b" gives 3, with
      // "Set" as the first.
      inField = true;
      if (++fields == kStyleFields) return true;
    }
  }
  return false;
}

bool RecordCarriesStyle() {
  win::UniqueMapping mapping(win::OpenFileMappingW(win::FILE_MAP_READ, 0, kRecordName));
  if (!mapping) return false;
  bool carries = false;
  // One copy first, from the file (a view would fault on a shortened file):
  // the engine may write while this reads.
  char16_t text[kRecordBytes / 2];
  if (win::ReadMappingBytes(mapping.Get(), text, kRecordBytes, nullptr)) {
    // The text may fill the whole buffer without a terminator, so the buffer's size bounds the
    // scan too.
    size_t length = 0;
    while (length < kRecordBytes / 2 && text[length] != u'\0') ++length;
    carries = RecordTextCarriesStyle(std::u16string_view(text, length));
  }
  return carries;
}
