#include "SourceFixture.h"

#include <cstdlib>
#include <cstring>

#include "channels/CompanionLauncher.h"
#include "channels/InstanceRegistry.h"
#include "channels/InstanceWindows.h"
#include "channels/SharedChannel.h"
#include "platform/SharedMemory.h"
#include "platform/Windows.h"
#include "plugin/ProcessState.h"

const std::string& BareHostFolder() {
  static velnor_test::HostFolder folder("source");
  static const std::string path = [] {
    folder.Copy(std::string(VELNOR_TEST_STAGE_DIR) + "/plugins/VelnorMusic/fonts.conf",
                "plugins/VelnorMusic/fonts.conf");
    return folder.Path().string();
  }();
  return path;
}

void SourceTest::SetUp() {
  HostTest::SetUp();
  setenv("VELNOR_RUNTIME_DIR", runtime_.Path().c_str(), 1);
  setenv("VELNOR_BASE_DIR", BareHostFolder().c_str(), 1);
  UsingAscii = 0;
  HotkeyId = 0;
  LastHotkeyKey = -1;
  LastRefusalTime = 0;
  ListText.Clear();
  DisplayText = PlaceholderText;
  EngineHost = EngineHostRefs{};
}

void SourceTest::TearDown() {
  // Both stay null in a test that never wrote a record.
  if (view_) win::UnmapViewOfFile(view_);
  if (mapping_) win::CloseHandle(mapping_);
  DestroyInstanceWindows();
  ReleaseRegistry();
  unsetenv("VELNOR_RUNTIME_DIR");
}

void SourceTest::WriteRecord(const std::u16string& text) {
  // Created by the first call and kept open until TearDown; later calls overwrite the same memory.
  if (!mapping_) {
    mapping_ = win::CreateFileMappingW(win::INVALID_HANDLE_VALUE, nullptr, win::PAGE_READWRITE, 0,
                                       SharedRecordBytes, SharedRecordName);
    ASSERT_NE(mapping_, nullptr);
    view_ = win::MapViewOfFile(mapping_, win::FILE_MAP_ALL_ACCESS, 0, 0, SharedRecordBytes);
    ASSERT_NE(view_, nullptr);
  }
  // Strictly smaller, so zero remains after the text; the clearing below also removes the tail of
  // a longer earlier record.
  ASSERT_LT(text.size() * 2, SharedRecordBytes);
  std::memset(view_, 0, SharedRecordBytes);
  std::memcpy(view_, text.data(), text.size() * 2);
}

namespace {

FakeCompanion* current = nullptr;

win::LRESULT CompanionProc(win::HWND window, win::UINT message, win::WPARAM wParam,
                           win::LPARAM lParam) {
  if (message == MsgWakeCompanion && current) {
    ++current->wakes;
    current->lastWake = wParam;
    return 0;
  }
  return win::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

FakeCompanion::FakeCompanion() {
  current = this;
  // A window class can be registered once per process, while each object creates its own window.
  static const bool registered = [] {
    win::WNDCLASSW wc{};
    wc.lpfnWndProc = CompanionProc;
    wc.lpszClassName = u"VelnorTestCompanion";
    return win::RegisterClassW(&wc) != 0;
  }();
  (void)registered;
  window_ = win::CreateWindowExW(0, u"VelnorTestCompanion", CompanionFormTitle, 0, 0, 0, 0, 0, 0,
                                 nullptr, nullptr, nullptr);
}

FakeCompanion::~FakeCompanion() {
  if (window_) win::DestroyWindow(window_);
  current = nullptr;
}
