// The loopback Twitch chat server of the tests (twitch_world.py, speaking
// Twitch's documented IRC dialect), started and stopped by the test in a
// private folder, steered through its input.
#pragma once

#include <string>
#include <vector>

#include "velnor_test/ChildProcess.h"

namespace enginetest {

class TwitchWorld {
 public:
  // `botModerator`: the bot's account moderates the channel (USERSTATE says
  // so, and its limit is 100 lines in 30 s instead of 20).
  // `tls`: it also listens with TLS on TlsPort(), with a certificate for
  // "localhost" from a test authority made for it (TlsAuthority(), PEM).
  explicit TwitchWorld(const std::string& token, bool botModerator = false, bool tls = false);
  ~TwitchWorld();
  TwitchWorld(const TwitchWorld&) = delete;
  TwitchWorld& operator=(const TwitchWorld&) = delete;

  bool Ready() const { return port_ > 0; }
  int Port() const { return port_; }
  int TlsPort() const { return tlsPort_; }
  std::string TlsAuthority() const { return folder_ + "/ca.pem"; }

  // A viewer's message to the channel, with the tags Twitch gives it
  // (`badges` as in the tag, "" for none).
  void Say(const std::string& login, const std::string& displayName, const std::string& userId,
           const std::string& badges, const std::string& text);
  // The line to every connected client as it is.
  void Raw(const std::string& line);
  // RECONNECT to every client; the old connections end a moment later.
  void Reconnect();
  // Nothing read or written any more: a link that died without a word.
  void Freeze();

  // The fixture's log: "MS CONN EVENT TEXT" lines (see twitch_world.py).
  std::vector<std::string> Log() const;
  // The texts of the log's lines of the event, e.g. "relayed" (a message of
  // the bot that reached the channel) or "in" (a line the bot sent).
  std::vector<std::string> Events(const std::string& event) const;
  // The times (ms) of the event.
  std::vector<long long> Times(const std::string& event) const;
  std::string LogText() const;

 private:
  std::string folder_;
  int port_ = 0;
  int tlsPort_ = 0;
  velnor_test::ChildProcess server_;
};

// The most times in any span of `spanMs` (a sliding window).
int MostInAnySpan(const std::vector<long long>& times, long long spanMs);

}  // namespace enginetest
