#include "SilentServer.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace enginetest {

int ListenOnLoopback(int* port, int receiveBuffer) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (receiveBuffer > 0) setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The zeroed address asks for port 0, so the system picks a free one and getsockname reads it
  // back.
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(s, 8);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return s;
}

SilentServer::SilentServer(size_t floodBytes) : floodBytes_(floodBytes) {
  // A small receive window fills at once.
  listen_ = ListenOnLoopback(&port_, 4096);
  thread_ = std::thread([this] { Serve(); });
}

SilentServer::~SilentServer() {
  stop_ = true;
  thread_.join();
  close(listen_);
  for (int c : clients_) close(c);
}

void SilentServer::Serve() {
  const std::string ping = "PING :" + std::string(400, 'p') + "\r\n";
  std::string pending;
  int flooding = -1;
  size_t sent = 0;
  auto lastTaken = std::chrono::steady_clock::now();
  int lastAnswered = -1;
  while (!stop_) {
    pollfd fds[2] = {{listen_, POLLIN, 0}, {flooding, POLLOUT, 0}};
    poll(fds, flooding >= 0 ? 2 : 1, 20);
    if (fds[0].revents & POLLIN) {
      const int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (c >= 0) {
        std::lock_guard lock(mutex_);
        clients_.push_back(c);
        if (floodBytes_ > 0 && accepted_ == 0) flooding = c;
        ++accepted_;
      }
    }
    if (flooding < 0) continue;
    // As much as the socket takes.
    while (sent < floodBytes_) {
      if (pending.empty()) pending = ping;
      const ssize_t n = send(flooding, pending.data(), pending.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      pending.erase(0, static_cast<size_t>(n));
      sent += static_cast<size_t>(n);
      lastTaken = std::chrono::steady_clock::now();
    }
    const auto now = std::chrono::steady_clock::now();
    if (sent < floodBytes_) {
      // Endless, or not all sent yet: over once the client took nothing for a second.
      if (now - lastTaken > std::chrono::seconds(1)) {
        flooded_ = true;
        flooding = -1;
      }
      continue;
    }
    // All sent. Having sent is not enough: the client's writer is stuck only
    // once it has read every PING (nothing left in our send queue) and its
    // answers have stopped arriving for a second (our receive queue, which
    // nobody reads, no longer grows).
    int unsent = 0;
    int answered = 0;
    ioctl(flooding, SIOCOUTQ, &unsent);
    ioctl(flooding, FIONREAD, &answered);
    if (unsent != 0 || answered != lastAnswered) {
      lastAnswered = answered;
      lastTaken = now;
    } else if (now - lastTaken > std::chrono::seconds(1)) {
      flooded_ = true;
      flooding = -1;
    }
  }
}

}  // namespace enginetest
