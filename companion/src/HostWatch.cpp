/*
 * The constructor's pidfd serves each later Alive call without blocking; if opening it fails, it
 * stays negative and Alive probes the id.
 */
#include "HostWatch.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace tolvane {

HostWatch::HostWatch(pid_t pid) : pid_(pid) {
#ifdef SYS_pidfd_open
  pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#endif
}

HostWatch::~HostWatch() {
  if (pidfd_ >= 0) close(pidfd_);
}

bool HostWatch::Alive() const {
  if (pidfd_ >= 0) {
    pollfd p{pidfd_, POLLIN, 0};
    return poll(&p, 1, 0) == 0;  // readable once the process has ended
  }
  // EPERM still proves the process exists.
  return kill(pid_, 0) == 0 || errno == EPERM;
}

}  // namespace tolvane
