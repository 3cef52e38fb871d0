// The chat client's side of the protocol, against a scripted server on a
// loopback port: registration with the password, PING, IRCv3 tags, and
// moderators known only from the server's tags.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "EngineHarness.h"
#include "SilentServer.h"

using enginetest::DefaultSet;
using enginetest::EngineHarness;
using enginetest::U8;

namespace {

// Plays an IRC server by hand, so the chat client's lines can be checked to the byte. A background
// thread accepts one client and gathers what it sends in a buffer under a mutex, while the test
// thread writes the server's lines to the same socket. A test first waits for the registration,
// which also proves that the client was accepted, then sends a line and waits for its effect. The
// waits pump the engine and search all text received since the start.
class ScriptedServer {
 public:
  ScriptedServer() {
    listen_ = enginetest::ListenOnLoopback(&port_);
    reader_ = std::thread([this] {
      client_ = accept(listen_, nullptr, nullptr);
      char buf[4096];
      ssize_t n;
      while ((n = read(client_, buf, sizeof buf)) > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.append(buf, static_cast<size_t>(n));
      }
    });
  }
  // The shutdowns wake the thread from a blocked read or accept; without them join could wait
  // forever. The client socket is closed only after the join, so its descriptor cannot be reused
  // while the thread still reads from it.
  ~ScriptedServer() {
    shutdown(client_, SHUT_RDWR);
    shutdown(listen_, SHUT_RDWR);
    close(listen_);
    if (reader_.joinable()) reader_.join();
    if (client_ >= 0) close(client_);
  }
  int Port() const { return port_; }
  void Send(const std::string& line) {
    const std::string l = line + "\r\n";
    (void)!write(client_, l.data(), l.size());
  }
  std::string Received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  int listen_ = -1;
  std::atomic<int> client_{-1};
  int port_ = 0;
  std::thread reader_;
  std::mutex mutex_;
  std::string received_;
};

TEST(ChatProtocol, RegistersAnswersPingAndReadsTags) {
  ScriptedServer server;
  setenv("VELNOR_TEST_CHAT_TOKEN", "oauth:abc123", 1);
  EngineHarness engine(
      "[chat]\nenabled = 1\nserver = 127.0.0.1\nport = " + std::to_string(server.Port()) +
      "\nnick = bot\nchannel = #Music\npasswordEnv = VELNOR_TEST_CHAT_TOKEN\n"
      "capabilities = twitch.tv/tags\n[requests]\nfile =\n");
  const win::HWND window = engine.NewWindow();
  const std::u16string id = engine.Id(window);
  ASSERT_EQ(engine.Command(u"init:" + id), 0);
  ASSERT_EQ(engine.Command(DefaultSet(id)), 0);
  ASSERT_EQ(engine.Command(u"start:" + id), 0);
  auto got = [&](const std::string& part) {
    return engine.PumpUntil([&] { return server.Received().find(part) != std::string::npos; });
  };
  ASSERT_TRUE(got("USER bot 0 * :bot\r\n"));
  // The server has sent nothing yet, so CAP END goes out without waiting for a reply to CAP REQ.
  EXPECT_EQ(server.Received(),
            "CAP REQ :twitch.tv/tags\r\nPASS oauth:abc123\r\nNICK bot\r\nUSER bot 0 * :bot\r\n"
            "CAP END\r\n");
  server.Send(":srv 433 * bot :Nickname is already in use");
  ASSERT_TRUE(got("NICK bot_\r\n"));
  server.Send(":srv 001 bot_ :Welcome");
  ASSERT_TRUE(got("JOIN #Music\r\n"));
  server.Send("PING :token-42");
  ASSERT_TRUE(got("PONG :token-42\r\n"));
  // Answers are cut to the line limit (510 bytes before CR LF) between characters.
  std::string wide, emoji;
  // "PONG :" takes 6 of the 510 bytes, and the 504 left hold 168 characters of 3 bytes. With the
  // extra "a" 503 are left: 125 characters of 4 bytes take 500, and the last 3 stay unused.
  for (int i = 0; i < 600; ++i) wide += "晴";
  for (int i = 0; i < 200; ++i) emoji += "🎵";
  server.Send("PING :" + wide);
  ASSERT_TRUE(got("PONG :" + wide.substr(0, 168 * 3) + "\r\n"));
  server.Send("PING :a" + emoji);
  ASSERT_TRUE(got("PONG :a" + emoji.substr(0, 125 * 4) + "\r\n"));

  // Tagged lines, a channel name in another case, a CTCP line that is ignored.
  server.Send(
      "@badge-info=;color=#FF0000;display-name=Viewer\\sOne :viewer!v@h PRIVMSG #music :!sr "
      "Imagine");
  // The literal is split because the A of ACTION is a hex digit and would be read as part of the
  // \x01 escape.
  server.Send(
      ":viewer!v@h PRIVMSG #music :\x01"
      "ACTION !sr Ignored\x01");
  server.Send(":viewer!v@h PRIVMSG bot_ :!sr Private");
  // The requester is the nick from the prefix, not the display-name tag, which stands for "Viewer
  // One".
  ASSERT_TRUE(
      engine.PumpUntil([&] { return U8(engine.Record()) == "#1#\r\n1. Imagine - viewer"; }));
  ASSERT_TRUE(got("PRIVMSG #Music :@viewer added \"Imagine\" at #1\r\n"));

  // Moderator by the server's tags only.
  server.Send("@mod=0 :other!o@h PRIVMSG #music :!skip");
  ASSERT_TRUE(got("PRIVMSG #Music :@other only moderators can do that\r\n"));
  server.Send("@badges=moderator/1;mod=1 :helper!h@h PRIVMSG #music :!skip");
  // One skip empties the list, so neither the CTCP line nor the private one, both sent earlier on
  // this connection, added a song.
  ASSERT_TRUE(engine.PumpUntil([&] { return U8(engine.Record()) == "#0#"; }));
  EXPECT_EQ(server.Received().find("Ignored"), std::string::npos);
  EXPECT_EQ(server.Received().find("Private"), std::string::npos);
  for (const auto& t : engine.Texts(200)) EXPECT_EQ(U8(t).find("abc123"), std::string::npos);
}

}  // namespace

namespace {

TEST(ChatProtocol, TooLongANickIsCut) {
  ScriptedServer server;
  EngineHarness engine(
      "[chat]\nenabled = 1\nserver = 127.0.0.1\nport = " + std::to_string(server.Port()) +
      "\nnick = averylongbotnick\nchannel = #m\n[requests]\nfile =\n");
  const std::u16string id = engine.Id(engine.NewWindow());
  ASSERT_EQ(engine.Command(u"init:" + id), 0);
  ASSERT_EQ(engine.Command(u"start:" + id), 0);
  auto got = [&](const std::string& part) {
    return engine.PumpUntil([&] { return server.Received().find(part) != std::string::npos; });
  };
  ASSERT_TRUE(got("NICK averylongbotnick\r\n"));
  server.Send(":srv 432 * averylongbotnick :Nickname too long");
  // The CR LF matters: the search covers everything received, and "NICK averylong" alone would
  // match the first attempt too.
  ASSERT_TRUE(got("NICK averylong\r\n"));
  EXPECT_TRUE(engine.PumpUntil([&] {
    return engine.HasLog(u"the server refused the nick averylongbotnick; trying averylong");
  }));
}

}  // namespace
