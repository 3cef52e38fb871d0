// Bounds on what senders may have waiting for this process's windows
// (internal).
//
// A message waits from the moment its frame's header has been read (or an
// in-process sender has queued it) until its window procedure has run or it
// has been dropped. While the owner thread is busy, messages pile up: each
// sending process (a "peer", told by its process id) and all of them together
// may have at most so many messages and bytes waiting. A sender beyond either
// bound is answered at once with a failure; every message within the bounds
// is run. Each waiting message of another process also holds its
// connection's descriptor, so the bound on messages bounds those too.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace win::detail {

constexpr size_t kPeerMessages = 32;
constexpr size_t kPeerBytes = 8u << 20;
constexpr size_t kTotalMessages = 128;
constexpr size_t kTotalBytes = 32u << 20;
// What a waiting message costs beyond its payload (its task and frame).
constexpr size_t kMessageOverheadBytes = 1024;

// A share of the bounds, given back when it is destroyed.
class QuotaShare {
 public:
  QuotaShare() = default;
  QuotaShare(QuotaShare&& other) noexcept;
  QuotaShare& operator=(QuotaShare&& other) noexcept;
  QuotaShare(const QuotaShare&) = delete;
  QuotaShare& operator=(const QuotaShare&) = delete;
  ~QuotaShare();

  // Takes the share of one message of payloadBytes from the peer; false
  // (holding nothing) when the peer or all peers together would go beyond
  // their bounds. Thread-safe.
  bool Take(pid_t peer, size_t payloadBytes);
  void Release();
  bool Held() const { return bytes_ != 0; }

 private:
  pid_t peer_ = 0;
  size_t bytes_ = 0;
};

}  // namespace win::detail
