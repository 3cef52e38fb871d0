// Shared pieces of the channel tests: a host back-end that records what the
// plugin asks of the host, helper processes, and the per-test process state.
#pragma once

#include <HostBackend.h>
#include <OBSApi.h>
#include <gtest/gtest.h>
#include <sys/types.h>

#include <ostream>
#include <string>
#include <vector>

#include "velnor_test/ChildProcess.h"
#include "velnor_test/Files.h"
#include "velnor_test/TempFolder.h"

struct HotkeyCall {
  uint32_t keyCode;
  OBSHOTKEYPROC callback;
  uintptr_t param;
  uint32_t id;  // what CreateHotkey answered
};

class RecordingBackend : public HostBackend {
 public:
  Texture* NewTexture(unsigned, unsigned, int, const void*, bool, bool) override { return nullptr; }
  void DrawSprite(Texture*, uint32_t, float, float, float, float) override {}
  bool RegisterSourceClass(const RegisteredSourceClass&) override { return true; }
  uint32_t CreateHotkey(uint32_t keyCode, OBSHOTKEYPROC callback, uintptr_t param) override;
  void DeleteHotkey(uint32_t hotkeyId) override { deleted.push_back(hotkeyId); }
  int MessageBox(const String&, const String&, unsigned) override { return 1; }
  void LogLine(HostLogLevel level, const String& line) override {
    logLines.push_back(line.ToUtf8());
    logLevels.push_back(level);
  }

  void Reset();

  std::vector<std::string> logLines;
  std::vector<HostLogLevel> logLevels;
  std::vector<HotkeyCall> created;
  std::vector<uint32_t> deleted;
  bool refuseHotkeys = false;
  uint32_t nextHotkeyId = 100;
};

RecordingBackend& Backend();

// Resets the plugin's process-wide state before a test and releases what the
// channels made after it.
class ChannelsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

using velnor_test::ChildProcess;
using velnor_test::ReadFile;
using velnor_test::TempDir;

// A helper program's standard input and output on pipes.
inline const velnor_test::ChildOptions kPipes{.inputPipe = true, .outputPipe = true};

// Readable failure messages for host texts.
inline void PrintTo(const String& s, std::ostream* os) { *os << '"' << s.ToUtf8() << '"'; }
String U(const char* utf8);
