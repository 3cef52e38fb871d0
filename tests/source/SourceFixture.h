// The fixture of the tests that run the source with the plugin's process-wide
// state: a private runtime directory, a host folder without the companion
// program, the state reset, and the engine's side of the shared record.
#pragma once

#include <string>

#include "SourceTestSupport.h"
#include "platform/WinTypes.h"

class SourceTest : public HostTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Holds the shared record open, as its writer does, and writes the text.
  void WriteRecord(const std::u16string& text);

  TempDir runtime_;
  win::HANDLE mapping_ = nullptr;
  void* view_ = nullptr;
};

// A host folder holding only the package's fonts.conf.
const std::string& BareHostFolder();

// A window titled as the companion's form, so that the launcher finds and
// wakes it; destroyed with the object.
class FakeCompanion {
 public:
  FakeCompanion();
  ~FakeCompanion();
  int wakes = 0;
  uintptr_t lastWake = 99;  // the last wake's first parameter

 private:
  win::HWND window_ = 0;
};
