/*
 * Puts a group of viewers into one IRC channel over loopback, a connection each, and records what
 * the first of them receives. The constructor connects and registers them, starts a single reader
 * thread for all the sockets, and then watches the reader's text to send each JOIN and see it
 * confirmed. mutex_ guards pending_ and seen_; sockets_ and nicks_ are filled before the thread
 * starts and stay unchanged while it runs, so they are read without it.
 */
#include "IrcCrowd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace enginetest {
namespace {

// send may take only part of the data, hence the loop; on an error the rest is dropped without a
// report.
void SendAll(int fd, const std::string& data) {
  size_t at = 0;
  while (at < data.size()) {
    const ssize_t n = send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

}  // namespace

IrcCrowd::IrcCrowd(int port, const std::string& password, const std::string& channel,
                   const std::string& prefix, int count)
    : channel_(channel) {
  for (int i = 1; i <= count; i++) {
    const std::string nick = prefix + std::to_string(i);
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // One failed connection ends the setup before the reader starts and before ready_ is set; the
    // destructor closes the sockets opened so far.
    if (s < 0 || connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      if (s >= 0) close(s);
      return;
    }
    nicks_.push_back(nick);
    sockets_.push_back(s);
    pending_.emplace_back();
    SendAll(
        s, "PASS " + password + "\r\nNICK " + nick + "\r\nUSER " + nick + " 0 * :" + nick + "\r\n");
  }
  reader_ = std::thread([this] { Read(); });
  // In the channel once each has seen its own JOIN.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::vector<bool> sentJoin(nicks_.size()), joined(nicks_.size());
  while (std::chrono::steady_clock::now() < deadline) {
    size_t in = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (size_t i = 0; i < nicks_.size(); i++) {
        const std::string& p = pending_[i];
        // 376 ends the server's message of the day, so registration is complete by then. The text
        // stays in pending_, and sentJoin keeps the JOIN from going out again on the next round.
        if (!sentJoin[i] && p.find(" 376 ") != std::string::npos) {
          sentJoin[i] = true;
          SendAll(sockets_[i], "JOIN " + channel_ + "\r\n");
        }
        // The ':' and '!' enclose the whole nick, so "fan1" is not found in a line from "fan10".
        if (!joined[i] && p.find(":" + nicks_[i] + "!") != std::string::npos &&
            p.find(" JOIN ") != std::string::npos)
          joined[i] = true;
        in += joined[i];
      }
    }
    if (in == nicks_.size() && count > 0 && static_cast<int>(in) == count) {
      ready_ = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

IrcCrowd::~IrcCrowd() {
  stop_ = true;
  // The reader polls the sockets until it ends, at most about 50 ms after stop_ when idle, so they
  // are closed only after the join.
  if (reader_.joinable()) reader_.join();
  for (int s : sockets_) close(s);
}

void IrcCrowd::Send(const std::vector<std::string>& texts) {
  for (size_t i = 0; i < sockets_.size() && i < texts.size(); i++)
    SendAll(sockets_[i], "PRIVMSG " + channel_ + " :" + texts[i] + "\r\n");
}

std::vector<std::string> IrcCrowd::Seen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return seen_;
}

// Registration's lines are kept whole per viewer (the constructor looks for
// its welcome and JOIN there); after that only the first viewer's lines are
// kept, as lines.
void IrcCrowd::Read() {
  // A read may end in the middle of a line; the remainder waits here, per socket, for its newline.
  std::vector<std::string> partial(sockets_.size());
  while (!stop_) {
    std::vector<pollfd> fds;
    for (int s : sockets_) fds.push_back({s, POLLIN, 0});
    if (poll(fds.data(), fds.size(), 50) <= 0) continue;
    for (size_t i = 0; i < fds.size(); i++) {
      if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      const ssize_t n = recv(sockets_[i], buffer, sizeof buffer, 0);
      if (n <= 0) continue;
      partial[i].append(buffer, static_cast<size_t>(n));
      size_t eol;
      while ((eol = partial[i].find('\n')) != std::string::npos) {
        std::string line = partial[i].substr(0, eol);
        partial[i].erase(0, eol + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("PING", 0) == 0) SendAll(sockets_[i], "PONG" + line.substr(4) + "\r\n");
        std::lock_guard<std::mutex> lock(mutex_);
        // The size is checked before appending, so the text can pass the limit by one line and
        // then stops growing.
        if (pending_[i].size() < 65536) pending_[i] += line + "\n";
        if (i == 0) seen_.push_back(line);
      }
    }
  }
}

}  // namespace enginetest
