/*
 * Each call looks its target up by name and keeps nothing afterwards, so a missing record gives
 * empty text and a missing window gives 0.
 */
#include "RecordText.h"

#include "platform/SharedMemory.h"
#include "platform/Windows.h"

namespace enginetest {

std::u16string ReadRecordText() {
  win::HANDLE mapping = win::OpenFileMappingW(win::FILE_MAP_READ, 0, u"ForCantorelCSWrite");
  if (mapping == nullptr) return {};
  std::u16string text;
  char16_t units[1024];
  // A failed read falls through with the text empty, so the handle is still closed.
  if (win::ReadMappingBytes(mapping, units, sizeof units, nullptr)) {
    size_t n = 0;
    while (n < 1024 && units[n] != 0) ++n;
    text.assign(units, n);
  }
  win::CloseHandle(mapping);
  return text;
}

long AddSong(const std::u16string& requesterAndSong) {
  const win::HWND queue = win::FindWindowW(nullptr, u"CantorelQueue");
  if (queue == 0) return 0;
  std::u16string text = requesterAndSong + u'\0';
  // The size is in bytes and counts the added NUL: "A", TAB, "B" makes 4 units, so 8.
  win::COPYDATASTRUCT data{7, static_cast<win::DWORD>(text.size() * 2), text.data()};
  return static_cast<long>(
      win::SendMessageW(queue, win::WM_COPYDATA, 0, reinterpret_cast<win::LPARAM>(&data)));
}

}  // namespace enginetest
