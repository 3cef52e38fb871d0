// The shared record through the platform library, as the engine holds it;
// apart from the harness, so that a test of the installed package can run
// the harness without a platform library of the build.
#include <algorithm>
#include <cstring>

#include "ObsHarness.h"
#include "platform/SharedMemory.h"

namespace obstest {

SharedRecord::SharedRecord() {
  mapping_ = win::CreateFileMappingW(win::INVALID_HANDLE_VALUE, nullptr, win::PAGE_READWRITE, 0,
                                     2048, u"ForCantorelCSWrite");
  if (mapping_) view_ = win::MapViewOfFile(mapping_, win::FILE_MAP_ALL_ACCESS, 0, 0, 2048);
}

SharedRecord::~SharedRecord() {
  if (view_) win::UnmapViewOfFile(view_);
  if (mapping_) win::CloseHandle(mapping_);
}

void SharedRecord::Write(const std::u16string& text) {
  if (!view_) return;
  std::memset(view_, 0, 2048);
  std::memcpy(view_, text.data(), std::min<size_t>(text.size(), 1023) * 2);
}

}  // namespace obstest
