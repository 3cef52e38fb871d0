// Many viewers at once on a loopback IRC server: one plain socket each,
// registered and in the channel, read by a thread of the crowd's own (which
// answers PING), so that a test can make them all speak in the same instant
// and see every line the channel shows them.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace enginetest {

class IrcCrowd {
 public:
  // Connects `count` viewers named prefix1..prefixN and joins them; Ready()
  // tells whether every one is in the channel.
  IrcCrowd(int port, const std::string& password, const std::string& channel,
           const std::string& prefix, int count);
  ~IrcCrowd();
  IrcCrowd(const IrcCrowd&) = delete;
  IrcCrowd& operator=(const IrcCrowd&) = delete;

  bool Ready() const { return ready_; }
  const std::vector<std::string>& Nicks() const { return nicks_; }
  // Every viewer sends its line (made by `line` from its nick) as fast as
  // the sockets take them.
  template <typename F>
  void SayAll(F line) {
    std::vector<std::string> lines;
    for (const auto& nick : nicks_) lines.push_back(line(nick));
    Send(lines);
  }
  // The lines the first viewer received so far (the channel as it sees it).
  std::vector<std::string> Seen() const;

 private:
  void Send(const std::vector<std::string>& texts);
  void Read();

  std::string channel_;
  std::vector<std::string> nicks_;
  std::vector<int> sockets_;
  std::vector<std::string> pending_;
  mutable std::mutex mutex_;
  std::vector<std::string> seen_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
  bool ready_ = false;
};

}  // namespace enginetest
