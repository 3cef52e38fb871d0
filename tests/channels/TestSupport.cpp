#include "TestSupport.h"

#include <signal.h>
#include <stdlib.h>

#include <clocale>

#include "channels/InstanceRegistry.h"
#include "channels/InstanceWindows.h"
#include "plugin/ProcessState.h"

velnor_test::RecordingBackend& Backend() {
  static velnor_test::RecordingBackend backend({.firstHotkeyId = 100});
  return backend;
}

std::vector<HostCall> CreatedHotkeys() { return Backend().Of(HostCall::Hotkey); }

std::vector<uint32_t> DeletedHotkeys() {
  std::vector<uint32_t> ids;
  for (const HostCall& call : Backend().Of(HostCall::Unhotkey)) ids.push_back(call.id);
  return ids;
}

void ChannelsTest::SetUp() {
  Backend().Reset();
  UsingAscii = 0;
  HotkeyId = 0;
  LastHotkeyKey = -1;
  LastRefusalTime = 0;
  ListText.Clear();
}

void ChannelsTest::TearDown() {
  DestroyInstanceWindows();
  ReleaseRegistry();
}

String U(const char* utf8) { return String::FromUtf8(utf8); }

// Every test process gets its own runtime directory, so that windows and
// shared records of parallel tests never meet.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  signal(SIGPIPE, SIG_IGN);  // a helper that died shows as a failed write
  velnor_test::RuntimeDirScope runtime("channels");
  unsetenv("VELNOR_BASE_DIR");
  SetHostBackend(&Backend());
  const int result = RUN_ALL_TESTS();
  SetHostBackend(nullptr);
  return result;
}
