// The environment of the programs this process starts (the companion, a
// dialog): this process's own, without the secrets the engine reads from it,
// and with VELNOR_RUNTIME_DIR naming this process's runtime directory, so
// that the children meet it in the same folder whatever chose it.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The variable holds a secret (a chat password, say): children do not get it.
// VELNOR_CHAT_PASSWORD and VELNOR_BILIBILI_COOKIE always count as one. Thread-safe.
void KeepFromChildProcesses(const std::string& name);

// A snapshot of the environment for one child, taken when it is made.
class ChildEnvironment {
 public:
  ChildEnvironment();
  ChildEnvironment(const ChildEnvironment&) = delete;
  ChildEnvironment& operator=(const ChildEnvironment&) = delete;
  // "NAME=value" entries and a null, for posix_spawn or execve; valid while
  // this object lives.
  char* const* Get() { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

}  // namespace platform
