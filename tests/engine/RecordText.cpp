#include "RecordText.h"

#include "platform/SharedMemory.h"

namespace enginetest {

std::u16string ReadRecordText() {
  win::HANDLE mapping = win::OpenFileMappingW(win::FILE_MAP_READ, 0, u"ForCantorelCSWrite");
  if (mapping == nullptr) return {};
  std::u16string text;
  char16_t units[1024];
  if (win::ReadMappingBytes(mapping, units, sizeof units, nullptr)) {
    size_t n = 0;
    while (n < 1024 && units[n] != 0) ++n;
    text.assign(units, n);
  }
  win::CloseHandle(mapping);
  return text;
}

}  // namespace enginetest
