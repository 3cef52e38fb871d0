// A TCP server on a free loopback port that accepts connections and never
// reads from them: a chat server that stopped reading. It can flood its first
// connection with long PING lines, so that the client's PONG answers pile up
// behind a full socket, or stay silent, so that a TLS handshake never ends.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace enginetest {

// A listening TCP socket on a free loopback port (*port); with
// receiveBuffer, the connections it accepts have that small a receive window.
int ListenOnLoopback(int* port, int receiveBuffer = 0);

class SilentServer {
 public:
  static constexpr size_t kEndless = ~size_t{0};
  // floodBytes of PING lines to the first connection (0: none).
  explicit SilentServer(size_t floodBytes = 0);
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  int Port() const { return port_; }
  // Connections accepted so far.
  int Accepted() const { return accepted_; }
  // The flood of the first connection is over: the client read all of it and
  // its answers stopped coming for a second (its writer is stuck), or, while
  // not all is sent, it took nothing for a second.
  bool Flooded() const { return flooded_; }

 private:
  void Serve();

  int listen_ = -1;
  int port_ = 0;
  size_t floodBytes_;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::atomic<bool> flooded_{false};
  std::mutex mutex_;
  std::vector<int> clients_;
  std::thread thread_;
};

}  // namespace enginetest
