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
  void LogLine(HostLogLevel, const String& line) override { logLines.push_back(line.ToUtf8()); }

  void Reset();

  std::vector<std::string> logLines;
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

// A helper program with its standard input and output on pipes. The
// destructor ends it and reaps it.
class ChildProcess {
 public:
  ChildProcess(const std::string& path, const std::vector<std::string>& args);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool WriteLine(const std::string& line);
  // One line of the child's output without its "\n"; false at end of output.
  bool ReadLine(std::string& line);
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  std::string pending_;
};

// A fresh directory of mode 0700 under the temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
// Readable failure messages for host texts.
inline void PrintTo(const String& s, std::ostream* os) { *os << '"' << s.ToUtf8() << '"'; }
String U(const char* utf8);
