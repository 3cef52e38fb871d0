// Host warnings: raised on any thread, handed to the sink only on the thread
// that installed it, from its message pump; bounded in number and in length.
#include "platform/HostWarnings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Diagnostics.h"
#include "platform/Utf.h"
#include "platform/Windows.h"

namespace {

// Raises warnings on the test's thread and on helper threads and checks when, where and in what
// form they reach the sink. The fixture installs Collect on the test's thread, which makes that
// thread the one whose message pump delivers queued warnings. Both sinks are plain functions
// without a context argument, so they append to these two globals, which SetUp empties before each
// case.
std::vector<std::u16string> received;
std::vector<std::string> diagnostics;

void Collect(const char16_t* text) { received.push_back(text); }
void CollectDiagnostic(const char* line) { diagnostics.push_back(line); }

// Joins before returning, so the work is complete when the caller goes on and the global vectors
// need no lock.
void OnOtherThread(const std::function<void()>& work) { std::thread(work).join(); }

class HostWarningsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    received.clear();
    diagnostics.clear();
    platform::SetWarningSink(&Collect);
  }
  void TearDown() override {
    // Both sinks are process-wide, so they are removed here to keep one case from leaking into the
    // next.
    platform::SetWarningSink(nullptr);
    platform::SetDiagnosticSink(nullptr);
  }
};

TEST_F(HostWarningsTest, AWarningOfAnotherThreadWaitsForThePumpOfTheSinksThread) {
  OnOtherThread([] {
    platform::ReportWarning(u"chat: one");
    platform::ReportWarning(u"chat: two");
    win::PumpMessages();  // not the sink's thread: hands nothing over
  });
  EXPECT_TRUE(received.empty());
  EXPECT_TRUE(win::WaitForMessages(0));
  win::PumpMessages();
  EXPECT_EQ(received, (std::vector<std::u16string>{u"chat: one", u"chat: two"}));
  // The pump took everything that was queued, so a wait of 0 finds nothing more.
  EXPECT_FALSE(win::WaitForMessages(0));

  // On the sink's own thread a warning is handed over at once.
  platform::ReportWarning(u"form: cannot show");
  EXPECT_EQ(received.back(), u"form: cannot show");

  // A thread waiting for messages is woken by a warning for it.
  std::thread late([] {
    // Gives the test's thread time to be inside its wait, so that the warning has to wake it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    platform::ReportWarning(u"chat: late");
  });
  // The long timeout is only an upper limit; the warning ends the wait early.
  EXPECT_TRUE(win::WaitForMessages(20000));
  late.join();
  win::PumpMessages();
  EXPECT_EQ(received.back(), u"chat: late");
}

TEST_F(HostWarningsTest, AFullQueueDropsTheOldestAndSaysHowManyWent) {
  const size_t extra = 5;
  OnOtherThread([&] {
    for (size_t i = 0; i < platform::kMaxQueuedWarnings + extra; ++i) {
      platform::ReportWarning(platform::Utf8ToUtf16("w" + std::to_string(i)));
    }
  });
  win::PumpMessages();
  // With 5 too many, w0 to w4 are dropped. The notice comes first and takes no place from the
  // queue, hence one more than the maximum, followed by w5.
  ASSERT_EQ(received.size(), platform::kMaxQueuedWarnings + 1);
  EXPECT_EQ(received[0],
            u"5 earlier warnings were dropped: the host's thread did not take them in time");
  EXPECT_EQ(received[1], u"w5");
  EXPECT_EQ(received.back(),
            platform::Utf8ToUtf16("w" + std::to_string(platform::kMaxQueuedWarnings + extra - 1)));

  // Removing the sink drops what waits.
  OnOtherThread([] { platform::ReportWarning(u"gone"); });
  platform::SetWarningSink(nullptr);
  platform::SetWarningSink(&Collect);
  // Cleared after the sink is back, so whatever shows up afterwards can only come from the pump.
  received.clear();
  win::PumpMessages();
  EXPECT_TRUE(received.empty());
}

TEST_F(HostWarningsTest, TextBecomesOneBoundedLineOfValidText) {
  const size_t max = platform::kMaxWarningUnits;
  const std::u16string pair = u"\U0001F3B5";
  // Each control or line break becomes one space, so \r\n gives two. A text over the limit keeps
  // max - 1 units plus the ellipsis. If that cut would split a surrogate pair, the whole pair
  // goes: max - 2 units stay and the result is one unit under the limit.
  struct Case {
    const char* what;
    std::u16string in;
    std::u16string out;  // empty: nothing is handed over
  } cases[] = {
      {"line breaks and controls", u"a\r\nb\tc\u0085d\u2028e", u"a  b c d e"},
      {"a lone surrogate", std::u16string(u"x") + char16_t(0xD800) + u"y" + char16_t(0xDC00),
       u"x\uFFFDy\uFFFD"},
      {"a pair, and % kept as it is", u"50% " + pair, u"50% " + pair},
      {"as long as allowed", std::u16string(max, u'x'), std::u16string(max, u'x')},
      {"too long", std::u16string(max + 1, u'x'), std::u16string(max - 1, u'x') + u"\u2026"},
      {"a pair at the cut", std::u16string(max - 2, u'x') + pair + u"yz",
       std::u16string(max - 2, u'x') + u"\u2026"},
      {"empty", u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    received.clear();
    platform::ReportWarning(c.in);
    if (c.out.empty()) {
      EXPECT_TRUE(received.empty());
    } else {
      ASSERT_EQ(received.size(), 1u);
      EXPECT_EQ(received[0], c.out);
    }
  }
}

TEST_F(HostWarningsTest, WithoutASinkAWarningIsADiagnostic) {
  platform::SetWarningSink(nullptr);
  platform::SetDiagnosticSink(&CollectDiagnostic);
  // No pump is needed here: the diagnostic is there as soon as the helper thread has ended.
  OnOtherThread([] { platform::ReportWarning(u"chat: 点歌 refused"); });
  EXPECT_EQ(diagnostics, std::vector<std::string>{"warning: chat: 点歌 refused"});
  EXPECT_TRUE(received.empty());
}

}  // namespace
