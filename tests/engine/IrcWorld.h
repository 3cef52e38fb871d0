// A real IRC server (ngircd, or InspIRCd with its IRCv3 and flood modules)
// on a free loopback port and real IRC clients (ii), started and stopped by
// the test, in a private folder.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "velnor_test/ChildProcess.h"

namespace enginetest {

class IrcWorld {
 public:
  static constexpr const char* kChannel = "#music";

  enum class Server {
    kNgircd,
    // InspIRCd as a strict network sets it up: cap, message-tags,
    // server-time, account-tag, msgid, sasl; a client that sends ten lines at
    // once is disconnected ("Excess Flood", threshold 10, no fake lag); the
    // channel's creator is its operator and may set "+f 5:3" (kick after five
    // lines in three seconds).
    kInspircd,
  };

  // With `tls` (ngircd only), the server also listens with TLS on
  // TlsPort(), with a certificate for "localhost" from a test authority
  // (TlsAuthority(), PEM).
  explicit IrcWorld(const std::string& password, bool tls = false, Server server = Server::kNgircd);
  ~IrcWorld();
  IrcWorld(const IrcWorld&) = delete;
  IrcWorld& operator=(const IrcWorld&) = delete;

  bool Ready() const { return ready_; }
  int Port() const { return port_; }
  int TlsPort() const { return tlsPort_; }
  std::string TlsAuthority() const { return folder_ + "/ca.pem"; }
  std::string Folder() const { return folder_; }

  // Starts ii as `nick`, joins the channel; true once it is in.
  bool Join(const std::string& nick);
  void Say(const std::string& nick, const std::string& text);
  // `nick` sends the IRC command line as it is (e.g. "KICK #music someone :why").
  void Command(const std::string& nick, const std::string& line);
  // The channel as `nick` sees it (ii's out file).
  std::string Channel(const std::string& nick) const;
  // Waits (bounded) until the channel as `nick` sees it holds `part`.
  // The limit is a guard: answers leave at the chat's pace, seconds apart.
  bool WaitForChannel(const std::string& nick, const std::string& part, int limitMs = 90000) const;

  // Stops the server (clients lose their connection) and starts it again.
  void StopServer();
  bool StartServer();

 private:
  std::string ClientDir(const std::string& nick) const;
  void WriteInspircdConf();

  std::string folder_;
  std::string password_;
  int port_ = 0;
  int tlsPort_ = 0;
  Server kind_ = Server::kNgircd;
  velnor_test::ChildProcess server_;
  std::vector<std::unique_ptr<velnor_test::ChildProcess>> clients_;
  bool ready_ = false;
};

}  // namespace enginetest
