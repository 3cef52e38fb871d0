// The chat token stays out of what velnor-host shows and hands on: a server
// that quotes the password back in its refusals (a "464", an "ERROR :...", a
// notice) is quoted masked in the host log and output, and a token variable
// of a custom name never reaches the companion's environment, chat on or off.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "HostProcess.h"
#include "SilentServer.h"

using enginetest::HostProcess;
using enginetest::ReadFileText;
using enginetest::WaitUntil;

namespace {

const std::string kToken = "oauth:echo-s3cret-t0ken";
const std::string kBare = "echo-s3cret-t0ken";  // the token without its prefix

// A loopback IRC server that refuses every login, each connection in another
// of the ways servers do, quoting the password it was sent; connection 4 on
// lets the login in and then closes with the password in its ERROR.
class EchoingServer {
 public:
  EchoingServer() {
    listen_ = enginetest::ListenOnLoopback(&port_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~EchoingServer() {
    stop_ = true;
    thread_.join();
    close(listen_);
  }
  int Port() const { return port_; }
  int Served() const { return served_; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      Session(c, served_);
      close(c);
      ++served_;
    }
  }

  // Reads the login (PASS, NICK, USER), then answers as connection `n` does.
  void Session(int c, int n) {
    std::string in, password;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!stop_ && std::chrono::steady_clock::now() < end &&
           in.find("USER ") == std::string::npos) {
      pollfd p{c, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[512];
      const ssize_t got = read(c, buffer, sizeof buffer);
      if (got <= 0) return;
      in.append(buffer, got);
    }
    const size_t at = in.find("PASS ");
    if (at != std::string::npos) password = in.substr(at + 5, in.find('\r', at) - at - 5);
    if (password.rfind(":", 0) == 0) password.erase(0, 1);
    const std::string bare = password.substr(password.find(':') + 1);
    const std::string lines[] = {
        ":irc.test 464 songbot :Password incorrect: " + password + "\r\n",
        "ERROR :Closing link: songbot[127.0.0.1] (Bad password " + bare + ")\r\n",
        ":irc.test NOTICE songbot :Login failed for " + password + "\r\n",
        ":irc.test 001 songbot :Welcome\r\nERROR :Closing link: token " + password + " revoked\r\n",
    };
    const std::string& say = lines[std::min(n, 3)];
    (void)!write(c, say.data(), say.size());
    shutdown(c, SHUT_WR);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }

  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> served_{0};
  std::thread thread_;
};

TEST(HostKeepsSecrets, APasswordTheServerQuotesBackIsMaskedInTheLogAndOutput) {
  EchoingServer server;
  HostProcess host;
  host.WriteSettings(
      "[chat]\nenabled = 1\nserver = 127.0.0.1\nport = " + std::to_string(server.Port()) +
      "\nnick = songbot\nchannel = #music\npasswordEnv = MY_TOKEN\n"
      "reconnectMinSeconds = 1\nreconnectMaxSeconds = 1\n[requests]\nfile =\n");
  ASSERT_TRUE(host.StartRun({"MY_TOKEN=" + kToken}));
  // One warning for each way of quoting, the secret masked in each.
  const std::string expected[] = {
      "refused the login: \"Password incorrect: ***\"",
      "refused the login: \"Closing link: songbot[127.0.0.1] (Bad password ***)\"",
      "refused the login: \"Login failed for ***\"",
      "lost the connection to 127.0.0.1:" + std::to_string(server.Port()) +
          " without TLS (the server closed the connection: \"Closing link: token *** revoked\")",
  };
  for (const std::string& e : expected)
    EXPECT_TRUE(WaitUntil([&] { return host.LogText().find(e) != std::string::npos; }, 60000))
        << e << "\n"
        << host.LogText();
  EXPECT_EQ(host.Quit(), 0);
  for (const std::string& text : {host.LogText(), host.Output()}) {
    EXPECT_EQ(text.find(kBare), std::string::npos) << text;
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  }
}

// The process ids of the companions whose environment names this host's
// settings file (each test's host has a file of its own).
std::vector<pid_t> CompanionsOf(const HostProcess& host) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (ReadFileText(entry.path() / "cmdline").find("Tolvane.exe") == std::string::npos) continue;
    const std::string environ = ReadFileText(entry.path() / "environ");
    if (environ.find("VELNOR_ENGINE_SETTINGS=" + host.Files().Settings() + '\0') !=
        std::string::npos)
      found.push_back(std::stoi(name));
  }
  return found;
}

TEST(HostKeepsSecrets, ACustomTokenVariableNeverReachesTheCompanionWithChatOff) {
  HostProcess host;
  host.WriteSettings("[chat]\nenabled = 0\npasswordEnv = MY_TOKEN\n[requests]\nfile =\n");
  ASSERT_TRUE(host.StartRun({"MY_TOKEN=" + kToken, "VELNOR_CHAT_PASSWORD=" + kToken}));
  ASSERT_TRUE(host.WaitForOutput("Tolvane: running")) << host.Output();
  std::vector<pid_t> companions;
  ASSERT_TRUE(WaitUntil([&] { return !(companions = CompanionsOf(host)).empty(); }));
  for (pid_t pid : companions) {
    const std::string environ = ReadFileText("/proc/" + std::to_string(pid) + "/environ");
    EXPECT_NE(environ.find("VELNOR_RUNTIME_DIR="), std::string::npos);  // it is the right one
    EXPECT_EQ(environ.find("MY_TOKEN="), std::string::npos);
    EXPECT_EQ(environ.find("VELNOR_CHAT_PASSWORD="), std::string::npos);
    EXPECT_EQ(environ.find(kBare), std::string::npos);
  }
  EXPECT_EQ(host.Quit(), 0);
}

}  // namespace
