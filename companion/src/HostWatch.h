// Whether the host process that started the companion still runs. A pidfd
// where the kernel has them (immune to the id being reused), else kill(pid, 0).
#pragma once

#include <sys/types.h>

namespace tolvane {

class HostWatch {
 public:
  explicit HostWatch(pid_t pid);
  ~HostWatch();
  HostWatch(const HostWatch&) = delete;
  HostWatch& operator=(const HostWatch&) = delete;

  bool Alive() const;

 private:
  pid_t pid_;
  int pidfd_ = -1;
};

}  // namespace tolvane
