// What a streamer reads when the chat does not connect: a real IRC server
// (ngircd) that refuses the password, a TLS connection to its plain port, a
// port where nothing listens. Each failure is a host warning that says what
// was tried (server, port, TLS), why it failed (in the server's own words
// where it gave any) and when the next attempt comes; the password is never
// in any of it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "EngineHarness.h"
#include "IrcWorld.h"
#include "velnor_test/ClosedPort.h"

using enginetest::EngineHarness;
using enginetest::IrcWorld;
using enginetest::U16;
using enginetest::U8;

namespace {

struct FailureCase {
  const char* name;
  const char* token;  // what VELNOR_TEST_CHAT_TOKEN holds
  bool tls;
  bool closedPort;
  std::vector<std::string> warnings;  // "{port}" stands for the port tried
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class ChatErrors : public ::testing::TestWithParam<FailureCase> {};

std::string WithPort(std::string text, int port) {
  const size_t at = text.find("{port}");
  if (at != std::string::npos) text.replace(at, 6, std::to_string(port));
  return text;
}

TEST_P(ChatErrors, EachFailureIsAWarningThatSaysWhatWasTriedAndWhatNext) {
  const FailureCase& c = GetParam();
  IrcWorld irc("oauth:r1ght-t0ken");
  ASSERT_TRUE(irc.Ready());
  const velnor_test::ClosedPort closed;
  ASSERT_NE(closed.Port(), 0);
  const int port = c.closedPort ? closed.Port() : irc.Port();
  setenv("VELNOR_TEST_CHAT_TOKEN", c.token, 1);
  // A TLS handshake that the plain port never answers ends at this deadline.
  setenv("VELNOR_CHAT_TIMEOUT_MS", "2000", 1);
  EngineHarness engine("[chat]\nenabled = 1\nserver = 127.0.0.1\nport = " + std::to_string(port) +
                       "\ntls = " + (c.tls ? "1" : "0") +
                       "\nnick = cantorel\nchannel = #music\npasswordEnv = VELNOR_TEST_CHAT_TOKEN\n"
                       "reconnectMinSeconds = 1\n[requests]\nfile =\n");
  const std::u16string id = engine.Id(engine.NewWindow());
  ASSERT_EQ(engine.Command(u"init:" + id), 0);
  ASSERT_EQ(engine.Command(u"start:" + id), 0);
  for (const std::string& w : c.warnings) {
    EXPECT_TRUE(engine.PumpUntil([&] { return engine.HasWarning(U16(WithPort(w, port))); }))
        << "no warning " << WithPort(w, port) << "\nwarnings:\n"
        << [&] {
             std::string all;
             for (const auto& t : engine.Warnings()) all += U8(t) + "\n";
             return all;
           }();
  }
  EXPECT_FALSE(engine.HasLog(u"chat: connected"));
  for (const auto& m : engine.Messages()) EXPECT_EQ(U8(m.text).find("t0ken"), std::string::npos);
  for (const auto& w : engine.Warnings()) EXPECT_EQ(U8(w).find("t0ken"), std::string::npos);
  unsetenv("VELNOR_TEST_CHAT_TOKEN");
  unsetenv("VELNOR_CHAT_TIMEOUT_MS");
}

INSTANTIATE_TEST_SUITE_P(
    Servers, ChatErrors,
    ::testing::Values(
        FailureCase{
            "WrongPassword",
            "oauth:wr0ng-t0ken",
            false,
            false,
            {"Cantorel: chat: 127.0.0.1 refused the login: \"Access denied: Bad password?\" "
             "(the password came from the environment variable VELNOR_TEST_CHAT_TOKEN)",
             "Cantorel: chat: cannot connect to 127.0.0.1:{port} without TLS (the server "
             "refused the login: \"Access denied: Bad password?\"); connecting again in 1 s"}},
        FailureCase{"TlsToThePlainPort",
                    "oauth:r1ght-t0ken",
                    true,
                    false,
                    {"Cantorel: chat: cannot connect to 127.0.0.1:{port} with TLS (TLS handshake "
                     "timed out: the server sent nothing back; this port does not seem to speak "
                     "TLS (TLS servers usually use 6697)); connecting again in 1 s"}},
        FailureCase{"NothingListens",
                    "oauth:r1ght-t0ken",
                    false,
                    true,
                    {"Cantorel: chat: cannot connect to 127.0.0.1:{port} without TLS (connection "
                     "refused: no server listens on this port); connecting again in 1 s",
                     "; connecting again in 2 s"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
