/*
 * Opens the named mapping anew on each call and copies the text out before unmapping, so the
 * result outlives the view.
 */
#include "RecordText.h"

#include "platform/SharedMemory.h"

namespace enginetest {

std::u16string ReadRecordText() {
  win::HANDLE mapping = win::OpenFileMappingW(win::FILE_MAP_READ, 0, u"ForCantorelCSWrite");
  if (mapping == nullptr) return {};
  std::u16string text;
  // 2048 bytes hold the 1024 two-byte units that bound the scan.
  if (const void* view = win::MapViewOfFile(mapping, win::FILE_MAP_READ, 0, 0, 2048)) {
    const auto* units = static_cast<const char16_t*>(view);
    size_t n = 0;
    while (n < 1024 && units[n] != 0) ++n;
    text.assign(units, n);
    win::UnmapViewOfFile(view);
  }
  win::CloseHandle(mapping);
  return text;
}

}  // namespace enginetest
