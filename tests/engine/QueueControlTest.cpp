// The engine's queue window on the real runtime: the companion's actions
// change the record and the host log, undo takes them back newest first, the
// queue's snapshots reach a subscribed window, and whatever else reaches the
// window is refused, logged and changes nothing.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>

#include "EngineHarness.h"
#include "platform/Windows.h"
#include "platform/WireFormat.h"
#include "velnor_test/Files.h"

using enginetest::DefaultSet;
using enginetest::EngineHarness;
using enginetest::U16;
using enginetest::U8;

namespace {

// The queue protocol's codes and results, as the wire format has them.
constexpr unsigned kSubscribe = wire::kQueueSubscribe, kNext = wire::kQueueNext,
                   kRemove = wire::kQueueRemove, kMove = wire::kQueueMove,
                   kClear = wire::kQueueClear, kUndo = wire::kQueueUndo, kAdd = wire::kQueueAdd,
                   kRenew = wire::kQueueRenew, kSnapshot = wire::kQueueSnapshot;
constexpr long kDone = wire::kQueueDone, kMalformed = wire::kQueueMalformed,
               kGone = wire::kQueueGone, kNothingToUndo = wire::kQueueNothingToUndo,
               kDuplicate = wire::kQueueDuplicate, kEmpty = wire::kQueueEmpty;

struct Queue {
  EngineHarness engine;
  win::HWND companion = 0;  // subscribed: receives the snapshots
  win::HWND window = 0;     // the engine's queue window

  Queue() {
    engine.WriteFile("requests.txt", "小明: 晴天\nAlice: Bohemian Rhapsody\n阿杰: 青花瓷\n");
    const win::HWND instance = engine.NewWindow();
    const std::u16string id = engine.Id(instance);
    EXPECT_EQ(engine.Command(u"init:" + id), 0);
    EXPECT_EQ(engine.Command(DefaultSet(id)), 0);
    EXPECT_EQ(engine.Command(u"start:" + id), 0);
    EXPECT_TRUE(engine.PumpUntil(
        [&] { return (window = win::FindWindowW(nullptr, u"CantorelQueue")) != 0; }));
    companion = engine.NewWindow();
  }

  // The action as the companion sends it: UTF-16 with its NUL.
  long Send(unsigned code, const std::u16string& payload, win::WPARAM wParam = 0) {
    std::u16string text = payload + u'\0';
    win::COPYDATASTRUCT data{code, static_cast<win::DWORD>(text.size() * 2), text.data()};
    return static_cast<long>(
        win::SendMessageW(window, win::WM_COPYDATA, wParam, reinterpret_cast<win::LPARAM>(&data)));
  }
  long SendBytes(uintptr_t code, const std::string& bytes) {
    std::string copy = bytes;
    win::COPYDATASTRUCT data{code, static_cast<win::DWORD>(copy.size()), copy.data()};
    return static_cast<long>(
        win::SendMessageW(window, win::WM_COPYDATA, 0, reinterpret_cast<win::LPARAM>(&data)));
  }

  // The log lines come through the engine's messenger thread.
  bool Logged(const std::u16string& part) {
    return engine.PumpUntil([&] { return engine.HasLog(part); });
  }

  // The song lines of the record, one "N. song - viewer" each.
  std::string List() { return U8(engine.Record()); }

  // The newest snapshot that holds `part`, after pumping for it.
  std::string Snapshot(const std::string& part = "") {
    std::string found;
    engine.PumpUntil([&] {
      const auto texts = engine.Texts(kSnapshot);
      if (texts.empty()) return false;
      found = U8(texts.back());
      return found.find(part) != std::string::npos;
    });
    return found;
  }

  // Song -> id, from a snapshot's request lines.
  static std::map<std::string, std::string> Ids(const std::string& snapshot) {
    std::map<std::string, std::string> ids;
    std::istringstream lines(snapshot);
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> f;
      std::istringstream fields(line);
      for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
      if (f.size() == 5 && f[0] == "request") ids[f[4]] = f[1];
    }
    return ids;
  }
};

const std::string kStart =
    "#3#\r\n1. 晴天 - 小明\r\n2. Bohemian Rhapsody - Alice\r\n3. 青花瓷 - 阿杰";

TEST(QueueControl, ActionsChangeTheRecordAndUndoTakesThemBackNewestFirst) {
  Queue q;
  ASSERT_NE(q.window, 0u);
  ASSERT_EQ(q.Send(kSubscribe, u"", q.companion), kDone);
  const std::string first = q.Snapshot("request");
  EXPECT_NE(first.find("VelnorQueue\t1\n"), std::string::npos) << first;
  EXPECT_NE(first.find("counts\t3\t3\topen\n"), std::string::npos)
      << first;  // waiting, taken today
  EXPECT_NE(first.find("\t小明\t晴天\n"), std::string::npos) << first;
  auto ids = Queue::Ids(first);
  ASSERT_EQ(ids.size(), 3u) << first;
  ASSERT_EQ(q.List(), kStart);

  struct Step {
    unsigned code;
    std::u16string payload;
    std::string list;  // the record afterwards
  };
  const std::u16string bohemian = U16(ids["Bohemian Rhapsody"]), qinghua = U16(ids["青花瓷"]);
  const Step steps[] = {
      {kNext, u"", "#2#\r\n1. Bohemian Rhapsody - Alice\r\n2. 青花瓷 - 阿杰"},
      {kMove, qinghua + u"\t1", "#2#\r\n1. 青花瓷 - 阿杰\r\n2. Bohemian Rhapsody - Alice"},
      {kAdd, u"Bob\t七里香",
       "#3#\r\n1. 青花瓷 - 阿杰\r\n2. Bohemian Rhapsody - Alice\r\n3. 七里香 - Bob"},
      {kRemove, bohemian, "#2#\r\n1. 青花瓷 - 阿杰\r\n2. 七里香 - Bob"},
      {kClear, u"", "#0#"},
  };
  std::vector<std::string> lists = {kStart};
  for (const Step& s : steps) {
    EXPECT_EQ(q.Send(s.code, s.payload), kDone) << U8(s.payload);
    EXPECT_EQ(q.List(), s.list);  // published before the answer came back
    lists.push_back(s.list);
  }
  EXPECT_TRUE(q.Logged(u"companion: \"晴天\" from 小明 is done, now \"Bohemian Rhapsody\""));
  EXPECT_TRUE(q.Logged(u"companion: moved \"青花瓷\" from #2 to #1"));
  EXPECT_TRUE(q.Logged(u"companion: added #3 \"七里香\" for Bob"));
  EXPECT_TRUE(q.Logged(u"companion: removed #2 \"Bohemian Rhapsody\" from Alice"));
  EXPECT_TRUE(q.Logged(u"companion: cleared the list (2 requests)"));
  const std::string cleared = q.Snapshot("counts\t0\t4\topen\n");
  EXPECT_NE(cleared.find("undo\tbring back the 2 cleared requests\n"), std::string::npos)
      << cleared;

  // Undo walks back through every step.
  for (size_t i = lists.size() - 1; i > 0; --i) {
    EXPECT_EQ(q.Send(kUndo, u""), kDone) << i;
    EXPECT_EQ(q.List(), lists[i - 1]) << i;
  }
  EXPECT_EQ(q.Send(kUndo, u""), kNothingToUndo);
  EXPECT_EQ(q.List(), kStart);
  // The same requests are back, with their ids and request times; the
  // request taken back no longer counts as taken.
  const std::string back = q.Snapshot("undo\t\n");
  EXPECT_NE(back.find("counts\t3\t3\topen\n"), std::string::npos) << back;
  EXPECT_EQ(back.substr(back.find("request")), first.substr(first.find("request")));

  // Gone, changed meanwhile, refused by the rules: nothing changes.
  EXPECT_EQ(q.Send(kRemove, u"999"), kGone);
  EXPECT_EQ(q.Send(kNext, bohemian), kGone);  // not the current song
  EXPECT_EQ(q.Send(kAdd, u"Eve\tbohemian  RHAPSODY"), kDuplicate);
  EXPECT_EQ(q.Send(kAdd, u"Eve\t   "), kEmpty);
  EXPECT_EQ(q.List(), kStart);
  // The first refusal is logged; the ones soon after it are counted in the
  // next line (AFloodOfRefusedActionsIsLoggedRateLimited).
  EXPECT_TRUE(q.Logged(u"companion: undo: nothing to undo"));

  // The window goes with the engine.
  EXPECT_EQ(q.engine.Command(u"quit"), 0);
  EXPECT_EQ(win::FindWindowW(nullptr, u"CantorelQueue"), 0u);
}

// The last undo steps are kept with the saved list: after the engine ends
// and begins again, undo goes on walking back. They are comment lines to an
// engine that does not know them, and one that does not read is left out
// alone.
TEST(QueueControl, UndoStepsSurviveARestartWithTheSavedList) {
  Queue q;
  ASSERT_EQ(q.Send(kSubscribe, u"", q.companion), kDone);
  auto ids = Queue::Ids(q.Snapshot("request"));
  ASSERT_EQ(ids.size(), 3u);
  const std::u16string bohemian = U16(ids["Bohemian Rhapsody"]), qinghua = U16(ids["青花瓷"]);
  const struct {
    unsigned code;
    std::u16string payload;
  } steps[] = {{kNext, u""},
               {kMove, qinghua + u"\t1"},
               {kAdd, u"Bob\t七里香"},
               {kRemove, bohemian},
               {kClear, u""}};
  std::vector<std::string> lists = {q.List()};
  for (const auto& step : steps) {
    ASSERT_EQ(q.Send(step.code, step.payload), kDone);
    lists.push_back(q.List());
  }
  const std::string saved = q.engine.Folder() + "/saved-list.txt";
  ASSERT_TRUE(q.engine.PumpUntil([&] {
    return velnor_test::ReadFile(saved).find("#undo\tcleared\t") != std::string::npos;
  })) << velnor_test::ReadFile(saved);
  {
    // Every step line is a comment to the older reader.
    std::istringstream lines(velnor_test::ReadFile(saved));
    int undo = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.find("undo") == std::string::npos) continue;
      EXPECT_EQ(line.rfind("#undo\t", 0), 0u) << line;
      ++undo;
    }
    EXPECT_EQ(undo, 5);
  }

  const auto begin = [&] {
    const std::u16string id = q.engine.Id(q.engine.NewWindow());
    ASSERT_EQ(q.engine.Command(u"init:" + id), 0);
    ASSERT_EQ(q.engine.Command(DefaultSet(id)), 0);
    ASSERT_EQ(q.engine.Command(u"start:" + id), 0);
    ASSERT_TRUE(q.engine.PumpUntil(
        [&] { return (q.window = win::FindWindowW(nullptr, u"CantorelQueue")) != 0; }));
    ASSERT_EQ(q.Send(kSubscribe, u"", q.companion = q.engine.NewWindow()), kDone);
  };
  ASSERT_EQ(q.engine.Command(u"quit"), 0);
  begin();
  EXPECT_NE(q.Snapshot("undo\tbring back the 2 cleared requests\n")
                .find("undo\tbring back the 2 cleared requests\n"),
            std::string::npos);
  // Two steps back in this run; the rest after another restart, with the
  // oldest step's line damaged meanwhile: it alone is left out.
  for (size_t i = lists.size() - 1; i > lists.size() - 3; --i) {
    EXPECT_EQ(q.Send(kUndo, u""), kDone) << i;
    EXPECT_EQ(q.List(), lists[i - 1]) << i;
  }
  // Both undone: the three older steps alone are left on the disk (the
  // first undo's write also lacks the clear, so only the count tells that a
  // write still on its way cannot land after the damage below).
  ASSERT_TRUE(q.engine.PumpUntil([&] {
    std::istringstream lines(velnor_test::ReadFile(saved));
    int undo = 0;
    for (std::string line; std::getline(lines, line);) undo += line.rfind("#undo\t", 0) == 0;
    return undo == 3;
  })) << velnor_test::ReadFile(saved);
  // Damaged while no engine runs (a running one writes the list again).
  ASSERT_EQ(q.engine.Command(u"quit"), 0);
  std::string text = velnor_test::ReadFile(saved);
  const size_t oldest = text.find("#undo\tback\t");
  ASSERT_NE(oldest, std::string::npos) << text;
  text.replace(oldest, 11, "#undo\tback\tx\t");
  velnor_test::WriteFile(saved, text);
  begin();
  EXPECT_TRUE(q.Logged(u"saved list: 1 undo step(s) could not be read and are left out"));
  EXPECT_EQ(q.List(), lists[3]);
  for (size_t i = 3; i > 1; --i) {
    EXPECT_EQ(q.Send(kUndo, u""), kDone) << i;
    EXPECT_EQ(q.List(), lists[i - 1]) << i;
  }
  EXPECT_EQ(q.Send(kUndo, u""), kNothingToUndo);
  EXPECT_EQ(q.engine.Command(u"quit"), 0);
}

TEST(QueueControl, ForeignAndMalformedMessagesAreRefusedAndLogged) {
  Queue q;
  ASSERT_NE(q.window, 0u);
  auto utf16 = [](const std::u16string& s) {
    return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
  };
  const struct {
    uintptr_t code;
    std::string bytes;
  } bad[] = {
      {0, utf16(u"")},
      {9, utf16(u"")},
      {kSnapshot, utf16(u"")},
      {kRemove, utf16(u"")},
      {kRemove, utf16(u"abc")},
      {kRemove, utf16(u"-1")},
      {kRemove, utf16(u"0")},
      {kRemove, utf16(u"1\t")},
      {kMove, utf16(u"1\t0")},
      {kMove, utf16(u"1")},
      {kClear, utf16(u"now")},
      {kAdd, utf16(u"only-one-field")},
      {kNext, std::string("\x31", 1)},                              // half a character
      {kRemove, utf16(u"1") + std::string(2, '\0') + utf16(u"2")},  // a NUL inside
      {kAdd, utf16(u"a\t\xD800")},                                  // half a surrogate pair
      {kAdd, utf16(u"a\t" + std::u16string(3000, u'x'))},           // over the size bound
      {static_cast<uintptr_t>(1) << 40 | kClear, utf16(u"")},
  };
  for (const auto& b : bad) EXPECT_EQ(q.SendBytes(b.code, b.bytes), kMalformed) << b.code;
  EXPECT_EQ(q.Send(kSubscribe, u"", 0), kMalformed);  // no window to send to
  for (win::UINT message : {win::WM_CLOSE, 1129u, 1230u, win::WM_USER + 1, 12345u})
    EXPECT_EQ(win::SendMessageW(q.window, message, 0, 0), 0) << message;

  EXPECT_EQ(q.List(), kStart);
  EXPECT_EQ(win::FindWindowW(nullptr, u"CantorelQueue"), q.window);  // WM_CLOSE did not end it
  EXPECT_TRUE(q.engine.PumpUntil([&] {
    return q.engine.HasLog(u"queue control: refused a malformed action (code 0, 0 bytes)");
  })) <<
      [&] {
        std::string all;
        for (const auto& t : q.engine.Texts(200)) all += U8(t) + "\n";
        return all;
      }();
  // The rest within the same few seconds are counted, not logged one by one.
  size_t refusals = 0;
  for (const auto& t : q.engine.Texts(200))
    if (t.find(u"queue control: refused") != std::u16string::npos) ++refusals;
  EXPECT_EQ(refusals, 1u);
}

// Well-formed actions that the engine refuses (stale, duplicate) are logged as
// malformed ones are: the first at once, the rest counted, not one line each.
TEST(QueueControl, AFloodOfRefusedActionsIsLoggedRateLimited) {
  Queue q;
  ASSERT_NE(q.window, 0u);
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(q.Send(kRemove, u"999999"), kGone);
    ASSERT_EQ(q.Send(kAdd, u"Bob\t晴天"), kDuplicate);
  }
  EXPECT_TRUE(q.Logged(u"companion: remove: that request is no longer in the list"))
      << q.engine.LogText();
  q.engine.PumpFor(300);
  size_t lines = 0;
  for (const auto& t : q.engine.Texts(200))
    if (t.find(u"Cantorel: companion: ") != std::u16string::npos) ++lines;
  EXPECT_LE(lines, 2u) << q.engine.LogText();
  EXPECT_EQ(q.List(), kStart);
}

// Others subscribing in a companion's place push it out (the oldest goes);
// its renewal brings it back with the queue, and a renewal while it is
// subscribed changes nothing.
TEST(QueueControl, ARenewedSubscriptionOutlastsAFloodOfSubscriptions) {
  Queue q;
  ASSERT_NE(q.window, 0u);
  ASSERT_EQ(q.Send(kSubscribe, u"", q.companion), kDone);
  ASSERT_FALSE(q.Snapshot("request").empty());
  std::vector<win::HWND> others;
  for (int i = 0; i < 4; ++i) {
    others.push_back(q.engine.NewWindow());
    ASSERT_EQ(q.Send(kSubscribe, u"", others.back()), kDone);
  }
  const auto toCompanion = [&] {
    size_t n = 0;
    for (const auto& m : q.engine.Messages()) n += m.window == q.companion && m.code == kSnapshot;
    return n;
  };
  q.engine.PumpFor(300);
  const size_t before = toCompanion();
  ASSERT_EQ(q.Send(kAdd, u"Bob\t七里香"), kDone);
  q.engine.PumpFor(500);
  EXPECT_EQ(toCompanion(), before);  // pushed out: the change did not reach it

  ASSERT_EQ(q.Send(kRenew, u"", q.companion), kDone);
  EXPECT_TRUE(q.engine.PumpUntil([&] { return toCompanion() == before + 1; }));
  ASSERT_EQ(q.Send(kRenew, u"", q.companion), kDone);
  q.engine.PumpFor(500);
  EXPECT_EQ(toCompanion(), before + 1);  // subscribed already: nothing new
  ASSERT_EQ(q.Send(kClear, u""), kDone);
  EXPECT_TRUE(q.engine.PumpUntil([&] { return toCompanion() >= before + 2; }));
  EXPECT_EQ(q.Send(kRenew, u"", 0), kMalformed);  // no window to send to
}

}  // namespace
