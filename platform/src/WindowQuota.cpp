/*
 * Keeps one process-wide tally, under a single mutex, of the messages and bytes waiting per
 * sending process and in total. QuotaShare::Take adds a message to both counts or to neither, and
 * the share remembers peer and size so that Release subtracts exactly what was added. Moving a
 * share hands that duty on, so a message is given back once however often its holder moves.
 */
#include "WindowQuota.h"

#include <cstdio>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/Diagnostics.h"

namespace win::detail {

namespace {

struct Usage {
  size_t messages = 0;
  size_t bytes = 0;
};

struct Quota {
  std::mutex mutex;
  std::unordered_map<pid_t, Usage> peers;
  Usage total;
  size_t refused = 0;
};

Quota& GetQuota() {
  static Quota* quota = new Quota();  // outlives every thread's end
  return *quota;
}

}  // namespace

QuotaShare::QuotaShare(QuotaShare&& other) noexcept
    : peer_(other.peer_), bytes_(std::exchange(other.bytes_, 0)) {}

QuotaShare& QuotaShare::operator=(QuotaShare&& other) noexcept {
  if (this != &other) {
    Release();
    peer_ = other.peer_;
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

QuotaShare::~QuotaShare() { Release(); }

bool QuotaShare::Take(pid_t peer, size_t payloadBytes) {
  Release();
  // The overhead keeps bytes above zero even for an empty payload, so bytes_ == 0 can mean that
  // nothing is held. A peer with nothing waiting can thus send at most 8388608 - 1024 = 8387584
  // payload bytes.
  const size_t bytes = payloadBytes + kMessageOverheadBytes;
  size_t refused = 0;
  {
    Quota& q = GetQuota();
    std::lock_guard lock(q.mutex);
    Usage& usage = q.peers[peer];
    if (usage.messages < kPeerMessages && usage.bytes + bytes <= kPeerBytes &&
        q.total.messages < kTotalMessages && q.total.bytes + bytes <= kTotalBytes) {
      ++usage.messages;
      usage.bytes += bytes;
      ++q.total.messages;
      q.total.bytes += bytes;
      peer_ = peer;
      bytes_ = bytes;
      return true;
    }
    // The lookup above made an entry for an unknown peer; a refused one must not stay in the map.
    if (usage.messages == 0) q.peers.erase(peer);
    refused = ++q.refused;
  }
  // The first refusal and then one in a thousand, so a flood does not
  // flood the log as well.
  if (refused % 1000 == 1) {
    char line[200];
    std::snprintf(line, sizeof line,
                  "window layer: refused a message of process %d: too much is waiting for this "
                  "process's windows (%zu refused so far)",
                  static_cast<int>(peer), refused);
    platform::ReportDiagnostic(line);
  }
  return false;
}

void QuotaShare::Release() {
  if (bytes_ == 0) return;
  Quota& q = GetQuota();
  std::lock_guard lock(q.mutex);
  auto it = q.peers.find(peer_);
  if (it != q.peers.end()) {
    --it->second.messages;
    it->second.bytes -= bytes_;
    if (it->second.messages == 0) q.peers.erase(it);
  }
  --q.total.messages;
  q.total.bytes -= bytes_;
  bytes_ = 0;
}

}  // namespace win::detail
