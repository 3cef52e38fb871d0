// The chat connection never waits on a server without a deadline: a server
// that stops reading while PINGs keep coming, one that never says a word, and
// one that accepts but never answers the TLS handshake. Each time the
// connection is dropped with the reason in the log and tried again; "quit"
// then ends at once.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>

#include "EngineHarness.h"
#include "SilentServer.h"

using enginetest::EngineHarness;
using enginetest::SilentServer;

namespace {

// Deadlines of a second instead of the default 15, for this test only.
struct ShortChatDeadline {
  ShortChatDeadline() { setenv("VELNOR_CHAT_TIMEOUT_MS", "1000", 1); }
  ~ShortChatDeadline() { unsetenv("VELNOR_CHAT_TIMEOUT_MS"); }
};

struct DeadlineCase {
  const char* name;
  size_t floodBytes;
  bool tls;
  const char16_t* reason;
};

class ChatDeadlines : public ::testing::TestWithParam<DeadlineCase> {};

TEST_P(ChatDeadlines, TheConnectionIsDroppedAndTriedAgain) {
  const DeadlineCase& c = GetParam();
  ShortChatDeadline deadline;
  SilentServer server(c.floodBytes);
  EngineHarness engine("[chat]\nenabled = 1\nserver = localhost\nport = " +
                       std::to_string(server.Port()) + "\ntls = " + (c.tls ? "1" : "0") +
                       "\nnick = bot\nchannel = #m\nreconnectMinSeconds = 1\n[requests]\nfile =\n");
  const std::u16string id = engine.Id(engine.NewWindow());
  ASSERT_EQ(engine.Command(u"init:" + id), 0);
  ASSERT_EQ(engine.Command(u"start:" + id), 0);
  ASSERT_TRUE(engine.PumpUntil([&] { return server.Accepted() >= 2; }, 60000)) << engine.LogText();
  // A warning that says what was tried, why it failed and when it is tried again.
  const std::u16string tried = u"chat: cannot connect to localhost:" +
                               enginetest::U16(std::to_string(server.Port())) +
                               (c.tls ? u" with TLS (" : u" without TLS (");
  EXPECT_TRUE(engine.HasWarning(tried + c.reason + u"); connecting again in 1 s"));
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(engine.Command(u"quit"), 0);
  // A guard against hanging, far above what leaving takes.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
}

INSTANTIATE_TEST_SUITE_P(Servers, ChatDeadlines,
                         ::testing::Values(
                             // The answers to 512 KiB of PINGs are stuck behind the full socket.
                             DeadlineCase{"StopsReading", 512u << 10, false, u"a write timed out"},
                             // Answers pile up for as long as PINGs come.
                             DeadlineCase{"StopsReadingAndFloods", SilentServer::kEndless, false,
                                          u"the server does not read what is sent"},
                             // Not a byte comes back, nor an answer to PING: left after 6
                             // deadlines.
                             DeadlineCase{"SaysNothing", 0, false,
                                          u"the server sent nothing for 6 s, not even an answer "
                                          u"to PING"},
                             DeadlineCase{"NeverAnswersTheTlsHandshake", 0, true,
                                          u"TLS handshake timed out: the server sent nothing back; "
                                          u"this port does not seem to speak TLS (TLS servers "
                                          u"usually use 6697)"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
