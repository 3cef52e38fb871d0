// Shared pieces of the channel tests: the recording host, helper processes,
// and the per-test process state.
#pragma once

#include <OBSApi.h>
#include <gtest/gtest.h>
#include <sys/types.h>

#include <ostream>
#include <string>
#include <vector>

#include "velnor_test/ChildProcess.h"
#include "velnor_test/Files.h"
#include "velnor_test/RecordingBackend.h"
#include "velnor_test/TempFolder.h"

// The host of every test of the program (hotkey ids from 100).
velnor_test::RecordingBackend& Backend();
using velnor_test::HostCall;
// The hotkeys asked of the host, and the ids it was told to delete, so far.
std::vector<HostCall> CreatedHotkeys();
std::vector<uint32_t> DeletedHotkeys();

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
