// Owns one file descriptor: it is closed when its owner goes, on every path,
// and moves with the owner. The one owner of sockets, files, eventfds and the
// like, in the platform's services and in the programs above them.
#pragma once

#include <unistd.h>

#include <utility>

namespace platform {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  // The descriptor, or -1 when none is held; it stays owned.
  int Get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }

  // Gives the descriptor up unclosed; the owner then holds none.
  [[nodiscard]] int Release() noexcept { return std::exchange(fd_, -1); }
  // Closes the held descriptor, if any, and holds fd instead. A close is not
  // retried: on Linux the descriptor is gone even when close reports EINTR.
  void Reset(int fd = -1) noexcept {
    const int old = std::exchange(fd_, fd);
    if (old >= 0) ::close(old);
  }

 private:
  int fd_ = -1;
};

}  // namespace platform
