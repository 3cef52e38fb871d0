// Shared helpers of the platform tests: a private runtime directory per
// test and a peer process to talk to.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace platform_test {

// Points $VELNOR_RUNTIME_DIR at a fresh directory (mode 0700) for the test
// and removes it afterwards.
class PrivateRuntimeDir : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string dir_;
};

// platform_test_peer with the given arguments; its standard output is read
// line by line. Killed and reaped at the end of the test.
class Peer {
 public:
  explicit Peer(const std::vector<std::string>& args);
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // The next line without its newline; empty when the peer said nothing
  // for a long while or ended.
  std::string ReadLine();
  void CloseInput();
  void Kill();
  // The exit code once it ends (-1 when killed by a signal).
  int Wait();
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int in_ = -1;
  std::string buffer_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text, int mode = 0644);
bool Exists(const std::string& path);
std::vector<std::string> ListDir(const std::string& path);
void RemoveTree(const std::string& path);

}  // namespace platform_test
