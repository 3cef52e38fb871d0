// A loopback TCP port where nothing listens: bound but not listening, so a
// connection to it is refused and nobody else can take it while it lives.
#pragma once

namespace velnor_test {

class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  // 0 when no port could be bound.
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace velnor_test
