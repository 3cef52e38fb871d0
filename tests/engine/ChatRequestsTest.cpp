// Chat requests end to end: the engine on the real runtime talks to a real
// IRC server (ngircd) where real clients (ii) are the viewers.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <algorithm>

#include "EngineHarness.h"
#include "IrcWorld.h"
#include "platform/Windows.h"

using enginetest::DefaultSet;
using enginetest::EngineHarness;
using enginetest::IrcWorld;
using enginetest::U16;
using enginetest::U8;

namespace {

// Drives the engine through chat lines and checks both places where their effect shows: the
// published record and the channel as a viewer's client sees it. The fixture owns the server world
// and the engine; a test starts the engine with its own settings, lets viewers join and speak, and
// waits for the record or the answer. Waiting is done by pumping the engine's messages, since its
// log lines arrive through them. The order of joins matters, because the first client in the
// channel becomes its operator and may moderate. After each test that started an engine, its
// messages are searched for a piece of the password.
const std::string kToken = "oauth:t0ken-n3ver-logged";

// The extra text lands in [requests], so bare keys in it belong there, and a key given again
// replaces the one above: "perViewer = 2" wins over the 1. A caller can also open another section
// in it, as the quiet mode test does with [chat].
std::string ChatSettings(int port, const std::string& extra = "") {
  return "[chat]\nenabled = 1\nserver = 127.0.0.1\nport = " + std::to_string(port) +
         "\nnick = cantorel\nchannel = #music\npasswordEnv = VELNOR_TEST_CHAT_TOKEN\n"
         "reconnectMinSeconds = 1\nreconnectMaxSeconds = 2\n"
         "[requests]\nfile =\nperViewer = 1\n" +
         extra;
}

struct ChatFixture : ::testing::Test {
  IrcWorld irc{kToken};
  std::unique_ptr<EngineHarness> engine;
  std::u16string id;

  // The token is put in the environment before the engine exists, because the settings name only
  // the variable that holds it.
  void StartEngine(const std::string& extra = "") {
    setenv("VELNOR_TEST_CHAT_TOKEN", kToken.c_str(), 1);
    engine = std::make_unique<EngineHarness>(ChatSettings(irc.Port(), extra));
    const win::HWND window = engine->NewWindow();
    id = engine->Id(window);
    ASSERT_EQ(engine->Command(u"setPlatform:7"), 0);
    ASSERT_EQ(engine->Command(u"init:" + id), 0);
    ASSERT_EQ(engine->Command(DefaultSet(id)), 0);
    ASSERT_EQ(engine->Command(u"start:" + id), 0);
    // Returning only after the join matters: IRC does not replay channel lines, so a request said
    // earlier would be lost and the test would wait in vain.
    ASSERT_TRUE(engine->PumpUntil([&] { return engine->HasLog(u"chat: joined #music"); }))
        << U8(engine->Texts(200).empty() ? u"" : engine->Texts(200).back());
  }

  bool RecordBecomes(const std::string& text) {
    return engine->PumpUntil([&] { return U8(engine->Record()) == text; });
  }
  // Pumps the engine's messages while waiting for the chat.
  bool ChatShows(const std::string& nick, const std::string& part) {
    // Answers leave at the chat's pace (a burst of four, then one every two
    // seconds): a generous guard, not a time the answer must meet.
    return engine->PumpUntil([&] { return irc.Channel(nick).find(part) != std::string::npos; },
                             90000);
  }
  // The viewer says the line; the chat then shows the answer.
  bool Answered(const std::string& nick, const std::string& line, const std::string& answer) {
    irc.Say(nick, line);
    return ChatShows(nick, answer);
  }

  // The companion's channel: a message to the engine's queue window, and
  // whether the last snapshot it sent holds `part`.
  uintptr_t SendToQueue(uintptr_t code, std::u16string payload, win::WPARAM wParam = 0) {
    win::HWND queue = 0;
    if (!engine->PumpUntil([&] { return (queue = win::FindWindowW(nullptr, u"CantorelQueue")); }))
      return 0;
    payload += u'\0';
    win::COPYDATASTRUCT data{code, static_cast<win::DWORD>(payload.size() * 2), payload.data()};
    return win::SendMessageW(queue, win::WM_COPYDATA, wParam, reinterpret_cast<win::LPARAM>(&data));
  }
  bool SnapshotHas(const std::string& part, int limitMs = 20000) {
    return engine->PumpUntil(
        [&] {
          const auto texts = engine->Texts(100);
          return !texts.empty() && U8(texts.back()).find(part) != std::string::npos;
        },
        limitMs);
  }

  // A test that fails before StartEngine has no engine to look at. Both forms of a message are
  // searched, because a narrow payload shows the token in its bytes and a UTF-16 one only in its
  // text.
  void TearDown() override {
    if (!engine) return;
    for (const auto& m : engine->Messages()) {
      EXPECT_EQ(U8(m.text).find("t0ken"), std::string::npos) << U8(m.text);
      EXPECT_EQ(m.bytes.find("t0ken"), std::string::npos);
    }
  }
};

TEST_F(ChatFixture, ViewersRequestAndModeratorsModerate) {
  ASSERT_TRUE(irc.Ready());
  // The first in the channel is its operator.
  ASSERT_TRUE(irc.Join("host"));
  StartEngine();
  EXPECT_TRUE(engine->HasLog(u"chat: connected to 127.0.0.1 as cantorel"));
  ASSERT_TRUE(irc.Join("viewer1"));
  ASSERT_TRUE(irc.Join("viewer2"));

  irc.Say("viewer1", "!sr 晴天");
  ASSERT_TRUE(RecordBecomes("#1#\r\n1. 晴天 - viewer1"));
  EXPECT_TRUE(ChatShows("viewer1", "<cantorel> @viewer1 added \"晴天\" at #1"));

  irc.Say("viewer2", "点歌Hotel California");
  ASSERT_TRUE(RecordBecomes("#2#\r\n1. 晴天 - viewer1\r\n2. Hotel California - viewer2"));

  // Refusals are answered in chat and leave the list as it is.
  irc.Say("viewer1", "!sr 七里香");
  EXPECT_TRUE(ChatShows("viewer1", "<cantorel> @viewer1 you have reached the limit of 1"));
  irc.Say("host", "!sr  晴天 ");
  EXPECT_TRUE(ChatShows("host", "<cantorel> @host \"晴天\" is already in the list"));
  EXPECT_TRUE(engine->HasLog(u"request refused (limit of 1 per viewer): \"七里香\" from viewer1"));

  // A viewer who is not a moderator cannot skip.
  irc.Say("viewer2", "!skip");
  EXPECT_TRUE(ChatShows("viewer2", "<cantorel> @viewer2 only moderators can do that"));
  EXPECT_EQ(U8(engine->Record()), "#2#\r\n1. 晴天 - viewer1\r\n2. Hotel California - viewer2");

  // The channel's operator can.
  irc.Say("host", "!skip");
  ASSERT_TRUE(RecordBecomes("#1#\r\n1. Hotel California - viewer2"));
  EXPECT_TRUE(ChatShows("host", "<cantorel> skipped \"晴天\""));
  irc.Say("host", "!sr Yesterday");
  ASSERT_TRUE(RecordBecomes("#2#\r\n1. Hotel California - viewer2\r\n2. Yesterday - host"));
  irc.Say("host", "!remove 2");
  ASSERT_TRUE(RecordBecomes("#1#\r\n1. Hotel California - viewer2"));
  irc.Say("host", "!clear");
  ASSERT_TRUE(RecordBecomes("#0#"));
  // A skip with nothing in the list is answered too.
  irc.Say("host", "!skip");
  EXPECT_TRUE(ChatShows("host", "<cantorel> no song is playing"));
}

TEST_F(ChatFixture, ModeratorsNamedInTheSettingsAndQuietMode) {
  ASSERT_TRUE(irc.Ready());
  StartEngine("moderators = helper\n[chat]\nanswer = 0\n");
  // The helper joins after the engine's client and so is not the operator; its right to skip comes
  // from the moderators key alone.
  ASSERT_TRUE(irc.Join("helper"));
  ASSERT_TRUE(irc.Join("viewer"));
  irc.Say("viewer", "!sr Let It Be");
  ASSERT_TRUE(RecordBecomes("#1#\r\n1. Let It Be - viewer"));
  irc.Say("helper", "!skip");
  ASSERT_TRUE(RecordBecomes("#0#"));
  irc.Say("viewer", "!sr Imagine");
  ASSERT_TRUE(RecordBecomes("#1#\r\n1. Imagine - viewer"));
  // With answers off the engine says nothing in the channel.
  EXPECT_EQ(irc.Channel("viewer").find("<cantorel>"), std::string::npos);
}

// Its nick was taken, so it became cantorel_; it takes its own back once the
// holder leaves.
TEST_F(ChatFixture, TakesItsNickBackWhenItIsFree) {
  ASSERT_TRUE(irc.Ready());
  ASSERT_TRUE(irc.Join("cantorel"));
  StartEngine();
  EXPECT_TRUE(engine->HasLog(u"chat: connected to 127.0.0.1 as cantorel_"));
  irc.Command("cantorel", "QUIT :bye");
  EXPECT_TRUE(engine->PumpUntil([&] {
    return engine->HasLog(u"chat: took back the nick cantorel");
  })) << engine->LogText();
  ASSERT_TRUE(irc.Join("viewer"));
  EXPECT_TRUE(Answered("viewer", "!sr 晴天", "<cantorel> @viewer added \"晴天\" at #1"));
}

TEST_F(ChatFixture, ReconnectsAfterTheServerGoesAway) {
  ASSERT_TRUE(irc.Ready());
  StartEngine();
  irc.StopServer();
  ASSERT_TRUE(
      engine->PumpUntil([&] { return engine->HasWarning(u"chat: lost the connection to"); }));
  ASSERT_TRUE(irc.StartServer());
  ASSERT_TRUE(engine->PumpUntil([&] {
    // The first join is still in the log, so looking for the text once would succeed at once; only
    // a count of 2 proves that the engine came back.
    int joined = 0;
    for (const auto& t : engine->Texts(200))
      joined += t.find(u"chat: joined #music") != std::u16string::npos;
    return joined == 2;
  }));
  ASSERT_TRUE(irc.Join("viewer"));
  irc.Say("viewer", "!sr Vincent");
  ASSERT_TRUE(RecordBecomes("#1#\r\n1. Vincent - viewer"));
}

// New settings apply at once, and the chat connects again only when a key
// of the connection changed: a new request limit keeps the connection.
TEST_F(ChatFixture, NewSettingsKeepTheConnectionUnlessAChatKeyChanged) {
  ASSERT_TRUE(irc.Ready());
  StartEngine();
  const auto connects = [&] {
    int n = 0;
    for (const auto& t : engine->Texts(200))
      n += t.find(u"chat: connecting to") != std::u16string::npos;
    return n;
  };
  ASSERT_EQ(connects(), 1);
  engine->WriteSettings(ChatSettings(irc.Port(), "maxLength = 1\n"));
  ASSERT_EQ(engine->Command(u"ShowForm:" + id), 0);
  ASSERT_TRUE(irc.Join("viewer"));
  ASSERT_TRUE(irc.Join("other"));
  irc.Say("viewer", "!sr One");
  ASSERT_TRUE(RecordBecomes("#1#\r\n1. One - viewer"));
  // This viewer has no song yet, so the limit of 1 per viewer cannot be the reason: the refusal
  // shows that the new maxLength is in force.
  irc.Say("other", "!sr Two");
  EXPECT_TRUE(ChatShows("other", "<cantorel> @other the list is full (1 songs)"));
  EXPECT_EQ(connects(), 1);

  // 15 is the length of "nick = cantorel". Both calls build the same text, so the position found
  // in one holds for the other.
  engine->WriteSettings(
      ChatSettings(irc.Port())
          .replace(ChatSettings(irc.Port()).find("nick = cantorel"), 15, "nick = cantorel2"));
  ASSERT_EQ(engine->Command(u"ShowForm:" + id), 0);
  EXPECT_TRUE(engine->PumpUntil(
      [&] { return engine->HasLog(u"chat: connected to 127.0.0.1 as cantorel2"); }));
  EXPECT_EQ(connects(), 2);
}

// The streamer's actions from the companion are answered in the channel, and
// the companion's snapshot tells where the chat stands.
TEST_F(ChatFixture, CompanionActionsAreAnsweredAndTheSnapshotShowsTheChat) {
  ASSERT_TRUE(irc.Ready());
  ASSERT_TRUE(irc.Join("viewer1"));
  ASSERT_TRUE(irc.Join("viewer2"));
  StartEngine();
  irc.Say("viewer1", "!sr 晴天");
  ASSERT_TRUE(RecordBecomes("#1#\r\n1. 晴天 - viewer1"));
  irc.Say("viewer2", "!sr Yesterday");
  ASSERT_TRUE(RecordBecomes("#2#\r\n1. 晴天 - viewer1\r\n2. Yesterday - viewer2"));

  const auto send = [&](uintptr_t code, std::u16string payload, win::WPARAM wParam = 0) {
    return SendToQueue(code, std::move(payload), wParam);
  };
  const auto snapshotHas = [&](const std::string& part) { return SnapshotHas(part); };
  ASSERT_EQ(send(1, u"", engine->NewWindow()), 1);
  EXPECT_TRUE(snapshotHas("chat\tconnected\tconnected to 127.0.0.1:" + std::to_string(irc.Port()) +
                          " as cantorel, in #music\n"));

  EXPECT_EQ(send(2, u""), 1);  // next: 晴天 is done
  EXPECT_TRUE(ChatShows("viewer2", "<cantorel> now playing \"Yesterday\" for viewer2"));
  EXPECT_EQ(send(7, u"viewer1\t七里香"), 1);  // added by hand for a viewer: over their limit
  EXPECT_TRUE(ChatShows("viewer1", "<cantorel> @viewer1 added \"七里香\" at #2"));
  EXPECT_EQ(send(5, u""), 1);
  EXPECT_TRUE(ChatShows("viewer1", "<cantorel> the list is cleared"));

  // Without the server, the snapshot says the chat is not there, and why.
  irc.StopServer();
  EXPECT_TRUE(snapshotHas("chat\tconnecting\t"));
  EXPECT_TRUE(snapshotHas("connecting again in"));
}

// Answers are rationed (a burst of ten): each of these tests stays within it.
TEST_F(ChatFixture, ViewersAskForTheSongsAndTakeTheirOwnBack) {
  ASSERT_TRUE(irc.Ready());
  StartEngine("perViewer = 2\n");
  ASSERT_TRUE(irc.Join("v1"));
  ASSERT_TRUE(irc.Join("v2"));
  EXPECT_TRUE(Answered("v1", "!song", "<cantorel> no song is playing"));
  EXPECT_TRUE(Answered("v1", "!sr", "<cantorel> @v1 usage: !sr <song>"));
  ASSERT_TRUE(Answered("v1", "!sr Alpha", "added \"Alpha\" at #1"));
  irc.Say("v2", "!sr Beta");
  ASSERT_TRUE(ChatShows("v1", "added \"Beta\" at #2"));
  irc.Say("v1", "!sr Gamma");
  ASSERT_TRUE(RecordBecomes("#3#\r\n1. Alpha - v1\r\n2. Beta - v2\r\n3. Gamma - v1"));
  EXPECT_TRUE(Answered("v2", "!song", "<cantorel> now playing \"Alpha\" for v1"));
  EXPECT_TRUE(Answered("v2", "!queue", "<cantorel> up next: 2. Beta, 3. Gamma"));
  // The viewer's own last request goes, then the one before it, then nothing.
  EXPECT_TRUE(Answered("v1", "!wrongsong", "<cantorel> @v1 took back \"Gamma\" (#3)"));
  EXPECT_TRUE(Answered("v1", "!wrongsong", "<cantorel> @v1 took back \"Alpha\" (#1)"));
  ASSERT_TRUE(RecordBecomes("#1#\r\n1. Beta - v2"));
  EXPECT_TRUE(Answered("v1", "!wrongsong", "<cantorel> @v1 you have no song in the list"));
  // Taken today counts what stays taken: one waiting, one taken.
  ASSERT_EQ(SendToQueue(1, u"", engine->NewWindow()), 1);
  EXPECT_TRUE(SnapshotHas("counts\t1\t1\topen\n"));
}

TEST_F(ChatFixture, TheQueueFitsOneLineAndRemoveSaysHowItIsUsed) {
  ASSERT_TRUE(irc.Ready());
  ASSERT_TRUE(irc.Join("host"));  // the channel's operator
  StartEngine("file = requests.txt\nperViewer = 0\n");
  ASSERT_TRUE(irc.Join("viewer"));
  std::string requests;
  for (int i = 1; i <= 30; ++i)
    requests +=
        "fan" + std::to_string(i) + ": A rather long song title number " + std::to_string(i) + "\n";
  engine->WriteFile("requests.txt", requests, true);
  // Only the start is compared, because the record has limited room and may not list all 30 songs.
  ASSERT_TRUE(engine->PumpUntil([&] { return U8(engine->Record()).rfind("#30#", 0) == 0; }));

  ASSERT_TRUE(Answered("viewer", "!queue", "<cantorel> up next: 2. A rather long"));
  const std::string channel = irc.Channel("viewer");
  const size_t at = channel.find("<cantorel> up next: ");
  // 11 is the length of "<cantorel> ", so the text starts at "up next: " and ends before the line
  // break.
  const std::string text = channel.substr(at + 11, channel.find('\n', at) - at - 11);
  // Whole songs and what is left over, in one line as the viewers get it.
  const std::string relayed = ":cantorel!~cantorel@127.0.0.1 PRIVMSG #music :" + text + "\r\n";
  // The server puts the sender's prefix in front when it relays a line, so the limit of 512 bytes,
  // CR LF included, must hold for this longer form. The prefix and command take 46 bytes and CR LF
  // 2, which leaves 464 for the text.
  EXPECT_LE(relayed.size(), 512u) << text;
  const size_t last = text.rfind(", +");
  ASSERT_NE(last, std::string::npos) << text;
  // The titles hold no commas, so there is one comma after each song shown, the last of them
  // before the "+". 29 songs wait behind the current one: with 11 shown there are 11 commas and
  // the line ends in "+18 more".
  const int shown = static_cast<int>(std::count(text.begin(), text.end(), ','));
  EXPECT_EQ(text.substr(last + 2), "+" + std::to_string(29 - shown) + " more") << text;

  for (const char* bad : {"!remove", "!remove two", "!remove 31", "!remove 0"}) {
    irc.Say("host", bad);
  }
  // The four bad forms (no number, a word, one past the end, zero) get the same answer, so the
  // answers are counted; a plain search would be content with the first.
  EXPECT_TRUE(engine->PumpUntil([&] {
    const std::string c = irc.Channel("host");
    size_t n = 0;
    for (size_t p = 0; (p = c.find("@host usage: !remove <number> (the list has 30 songs)", p)) !=
                       std::string::npos;
         ++p)
      ++n;
    return n == 4;
  })) << irc.Channel("host");
  EXPECT_TRUE(Answered("viewer", "!remove 1", "<cantorel> @viewer only moderators can do that"));
  EXPECT_TRUE(Answered("host", "!remove 2", "removed #2 \"A rather long song title number 2\""));
}

TEST_F(ChatFixture, CooldownsByTheEnginesClock) {
  ASSERT_TRUE(irc.Ready());
  ASSERT_TRUE(irc.Join("host"));  // the channel's operator, held to no cooldown
  StartEngine("perViewer = 0\ncooldownSeconds = 60\nglobalCooldownSeconds = 10\n");
  ASSERT_TRUE(irc.Join("v1"));
  ASSERT_TRUE(irc.Join("v2"));
  const long long t0 = 1700000000000;
  engine->SetClock(t0);
  ASSERT_TRUE(Answered("v1", "!sr Alpha", "added \"Alpha\" at #1"));
  // This is v2's first request, so only the global cooldown of 10 s started by Alpha can hold it
  // back.
  EXPECT_TRUE(
      Answered("v2", "!sr Beta", "<cantorel> @v2 please wait 10 s before your next request"));
  ASSERT_TRUE(Answered("host", "!sr Delta", "added \"Delta\" at #2"));

  // Exactly 10 s have passed, and the request is taken: the cooldown ends on its last second, not
  // after it.
  engine->SetClock(t0 + 10000);
  ASSERT_TRUE(Answered("v2", "!sr Beta", "added \"Beta\" at #3"));
  // v1 asked at t0 and has waited 10 of its 60 s, so 50 are left. Beta has just started the global
  // 10 s again, but the longer wait is the one told.
  EXPECT_TRUE(
      Answered("v1", "!sr Gamma", "<cantorel> @v1 please wait 50 s before your next request"));

  // 61 s after Alpha and 51 s after Beta, both cooldowns are over.
  engine->SetClock(t0 + 61000);
  EXPECT_TRUE(Answered("v1", "!sr Gamma", "added \"Gamma\" at #4"));
  EXPECT_TRUE(engine->HasLog(u"request refused (cooldown, 50 s left): \"Gamma\" from v1"));
}

// Kicked from the channel, the engine tells by whom and why, the companion
// shows it out of the channel, and it joins again after a short pause; a ban
// keeps it out, told in the server's words, with the pause doubling, until
// it is lifted. A JOIN that works makes the next pause short again.
TEST_F(ChatFixture, KickedItJoinsTheChannelAgain) {
  ASSERT_TRUE(irc.Ready());
  ASSERT_TRUE(irc.Join("host"));  // the channel's operator
  StartEngine("perViewer = 0\n");
  ASSERT_TRUE(irc.Join("viewer"));
  ASSERT_EQ(SendToQueue(1, u"", engine->NewWindow()), 1u);
  ASSERT_TRUE(SnapshotHas("chat\tconnected\t"));
  const auto engineJoins = [&] {
    const std::string c = irc.Channel("host");
    size_t n = 0;
    for (size_t p = 0;
         (p = c.find("cantorel(~cantorel@127.0.0.1) has joined", p)) != std::string::npos; ++p)
      ++n;
    return n;
  };
  ASSERT_EQ(engineJoins(), 1u);

  irc.Command("host", "KICK #music cantorel :too loud " + kToken);
  ASSERT_TRUE(engine->PumpUntil([&] {
    return engine->HasWarning(
        u"Cantorel: chat: kicked from #music by host: \"too loud ***\"; joining again in 5 s");
  })) << engine->LogText();
  EXPECT_TRUE(SnapshotHas("chat\tconnecting\tkicked from #music by host"));
  EXPECT_EQ(U8(engine->Texts(100).back()).find("in #music"), std::string::npos);
  ASSERT_TRUE(engine->PumpUntil([&] { return engineJoins() == 2; }, 60000)) << irc.Channel("host");
  EXPECT_TRUE(SnapshotHas("chat\tconnected\t"));
  EXPECT_TRUE(Answered("viewer", "!sr Vincent", "<cantorel> @viewer added \"Vincent\" at #1"));

  irc.Command("host", "MODE #music +b cantorel!*@*");
  irc.Command("host", "KICK #music cantorel :out");
  EXPECT_TRUE(engine->PumpUntil([&] {
    return engine->HasWarning(u"chat: kicked from #music by host: \"out\"; joining again in 5 s");
  }));
  ASSERT_TRUE(engine->PumpUntil(
      [&] {
        return engine->HasWarning(
            u"Cantorel: chat: cannot join #music: \"Cannot join channel (+b) -- You are banned\" "
            u"(error 474); joining again in 10 s");
      },
      60000))
      << engine->LogText();
  EXPECT_TRUE(SnapshotHas("chat\tconnecting\tcannot join #music"));
  irc.Command("host", "MODE #music -b cantorel!*@*");
  ASSERT_TRUE(engine->PumpUntil([&] { return engineJoins() == 3; }, 60000)) << irc.Channel("host");
  EXPECT_TRUE(Answered("viewer", "!sr Imagine", "<cantorel> @viewer added \"Imagine\" at #2"));
  irc.Command("host", "KICK #music cantorel");
  EXPECT_TRUE(engine->PumpUntil([&] {
    size_t n = 0;
    for (const auto& w : engine->Warnings())
      n += w.find(u"; joining again in 5 s") != std::u16string::npos;
    return n == 3;  // after each JOIN that worked
  }));
  for (const auto& w : engine->Warnings())
    EXPECT_EQ(U8(w).find("t0ken"), std::string::npos) << U8(w);
}

TEST_F(ChatFixture, RequestsAreTakenWhileTheSceneIsStopped) {
  ASSERT_TRUE(irc.Ready());
  StartEngine();
  ASSERT_EQ(engine->Command(u"stop:" + id), 0);
  ASSERT_TRUE(irc.Join("viewer"));
  EXPECT_TRUE(Answered("viewer", "!queue", "<cantorel> no songs are waiting"));
  EXPECT_TRUE(Answered("viewer", "!sr Vincent", "<cantorel> @viewer added \"Vincent\" at #1"));
  EXPECT_TRUE(RecordBecomes("#1#\r\n1. Vincent - viewer"));
  ASSERT_EQ(engine->Command(u"start:" + id), 0);
  // Gives a second connection time to show up in the log; counting at once could miss it.
  engine->PumpFor(300);
  int joined = 0;
  for (const auto& t : engine->Texts(200))
    joined += t.find(u"chat: joined #music") != std::u16string::npos;
  EXPECT_EQ(joined, 1);  // it never left
  EXPECT_EQ(U8(engine->Record()), "#1#\r\n1. Vincent - viewer");
}

}  // namespace
