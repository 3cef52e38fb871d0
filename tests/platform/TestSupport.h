// Shared helpers of the platform tests: a private runtime directory per
// test and a peer process to talk to.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "velnor_test/ChildProcess.h"
#include "velnor_test/Files.h"
#include "velnor_test/TempFolder.h"

namespace platform_test {

// Points $VELNOR_RUNTIME_DIR at a fresh directory (mode 0700) for the test
// and removes it afterwards.
class PrivateRuntimeDir : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string dir_;

 private:
  std::unique_ptr<velnor_test::RuntimeDirScope> scope_;
};

// platform_test_peer with the given arguments; its standard output is read
// line by line. Killed and reaped at the end of the test.
class Peer {
 public:
  explicit Peer(const std::vector<std::string>& args);
  ~Peer() { Kill(); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // The next line without its newline; empty when the peer said nothing
  // for a long while or ended.
  std::string ReadLine();
  // The same within timeoutMs: false when no whole line came by then.
  bool ReadLine(std::string& line, int timeoutMs) { return child_.ReadLine(line, timeoutMs); }
  void CloseInput() { child_.CloseInput(); }
  void Kill() { child_.Signal(SIGKILL); }
  // The exit code once it ends (-1 when killed by a signal).
  int Wait() { return child_.Wait(); }
  pid_t Pid() const { return child_.Pid(); }

 private:
  velnor_test::ChildProcess child_;
};

using velnor_test::ReadFile;
using velnor_test::WriteFile;
bool Exists(const std::string& path);
std::vector<std::string> ListDir(const std::string& path);
// The files in the folder that descriptors of this process are open on.
std::vector<std::string> OpenFilesIn(const std::string& folder);

}  // namespace platform_test
