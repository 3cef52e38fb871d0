// The controls of the chat end to end on ngircd: moderators close and open
// requests (kept across a restart, shown in the companion's snapshot),
// reorder the list and block songs; viewers ask where their songs are, under
// any alias. And who a viewer is on a server without accounts: the
// moderators named in the settings are nicks there, and the engine says so;
// a viewer is known by user@host across nick changes; a chat's !wrongsong
// takes back only that viewer's chat requests.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "EngineHarness.h"
#include "IrcWorld.h"
#include "platform/Windows.h"

using enginetest::DefaultSet;
using enginetest::EngineHarness;
using enginetest::IrcWorld;
using enginetest::U8;

namespace {

const std::string kToken = "oauth:controls-token";

struct ControlsFixture : ::testing::Test {
  IrcWorld irc{kToken};
  std::unique_ptr<EngineHarness> engine;
  std::u16string id;

  void StartEngine(const std::string& requests = "perViewer = 3\n") {
    setenv("VELNOR_TEST_CHAT_TOKEN", kToken.c_str(), 1);
    engine = std::make_unique<EngineHarness>(
        "[chat]\nenabled = 1\nserver = 127.0.0.1\nport = " + std::to_string(irc.Port()) +
        "\nnick = cantorel\nchannel = #music\npasswordEnv = VELNOR_TEST_CHAT_TOKEN\n"
        "[requests]\nfile =\n" +
        requests + "[answers]\nlanguage = en-US\n");
    id = engine->Id(engine->NewWindow());
    Begin();
    ASSERT_TRUE(engine->PumpUntil([&] { return Joins() == 1; }));
  }
  void Begin() {
    ASSERT_EQ(engine->Command(u"init:" + id), 0);
    ASSERT_EQ(engine->Command(DefaultSet(id)), 0);
    ASSERT_EQ(engine->Command(u"start:" + id), 0);
  }
  size_t Joins() const {
    size_t n = 0;
    for (const auto& t : engine->Texts(200)) n += t.find(u"chat: joined #music") != t.npos;
    return n;
  }
  bool Answered(const std::string& nick, const std::string& line, const std::string& answer) {
    irc.Say(nick, line);
    // Answers leave at the chat's pace (a burst of four, then one every two
    // seconds): a generous guard, not a time the answer must meet.
    return engine->PumpUntil([&] { return irc.Channel(nick).find(answer) != std::string::npos; },
                             90000);
  }
  bool RecordBecomes(const std::string& text) {
    return engine->PumpUntil([&] { return U8(engine->Record()) == text; });
  }
  // The companion adds a song for nobody in particular ("local").
  bool CompanionAdds(std::u16string song) {
    win::HWND queue = 0;
    if (!engine->PumpUntil([&] { return (queue = win::FindWindowW(nullptr, u"CantorelQueue")); }))
      return false;
    std::u16string payload = u"\t" + song + u'\0';
    win::COPYDATASTRUCT data{7, static_cast<win::DWORD>(payload.size() * 2), payload.data()};
    return win::SendMessageW(queue, win::WM_COPYDATA, 0, reinterpret_cast<win::LPARAM>(&data)) == 1;
  }
  // Subscribes a window to the engine's queue snapshots; whether the last holds `part`.
  bool SnapshotHas(const std::string& part) {
    win::HWND queue = 0;
    if (!engine->PumpUntil([&] { return (queue = win::FindWindowW(nullptr, u"CantorelQueue")); }))
      return false;
    char16_t none = 0;
    win::COPYDATASTRUCT data{1, 2, &none};
    win::SendMessageW(queue, win::WM_COPYDATA, engine->NewWindow(),
                      reinterpret_cast<win::LPARAM>(&data));
    return engine->PumpUntil([&] {
      const auto texts = engine->Texts(100);
      return !texts.empty() && U8(texts.back()).find(part) != std::string::npos;
    });
  }
};

TEST_F(ControlsFixture, ModeratorsCloseOpenAndReorderViewersAskWhereTheyAre) {
  ASSERT_TRUE(irc.Ready());
  ASSERT_TRUE(irc.Join("host"));  // the first in the channel is its operator
  ASSERT_TRUE(irc.Join("viewer"));
  StartEngine();

  EXPECT_TRUE(Answered("viewer", "!promote 2", "<cantorel> @viewer only moderators can do that"));
  ASSERT_TRUE(Answered("host", "!sr off", "<cantorel> requests are closed"));
  EXPECT_TRUE(Answered("viewer", "!sr Alpha", "<cantorel> @viewer requests are closed right now"));
  EXPECT_TRUE(SnapshotHas("counts\t0\t0\tclosed\n"));

  // Closed after a restart too.
  ASSERT_EQ(engine->Command(u"quit"), 0);
  Begin();
  ASSERT_TRUE(engine->PumpUntil([&] { return Joins() == 2; }));
  irc.Say("viewer", "!sr Beta");
  EXPECT_TRUE(engine->PumpUntil(
      [&] {
        const std::string c = irc.Channel("viewer");
        const size_t first = c.find("requests are closed right now");
        return first != std::string::npos &&
               c.find("requests are closed right now", first + 1) != std::string::npos;
      },
      90000));
  ASSERT_TRUE(Answered("host", "!sr on", "<cantorel> requests are open"));

  ASSERT_TRUE(Answered("viewer", "!sr Alpha", "added \"Alpha\" at #1"));
  ASSERT_TRUE(Answered("host", "!sr Beta", "added \"Beta\" at #2"));
  ASSERT_TRUE(Answered("viewer", "!sr Gamma", "added \"Gamma\" at #3"));
  EXPECT_TRUE(Answered("viewer", "!myqueue", "@viewer your songs: #1, #3 (0 before your next)"));
  EXPECT_TRUE(Answered("host", "!promote 3", "<cantorel> moved \"Gamma\" to #2"));
  ASSERT_TRUE(RecordBecomes("#3#\r\n1. Alpha - viewer\r\n2. Gamma - viewer\r\n3. Beta - host"));
  EXPECT_TRUE(Answered("host", "!move 1 3", "<cantorel> moved \"Alpha\" to #3"));
  ASSERT_TRUE(RecordBecomes("#3#\r\n1. Gamma - viewer\r\n2. Beta - host\r\n3. Alpha - viewer"));
  EXPECT_TRUE(Answered("viewer", "!songlist", "<cantorel> up next: 2. Beta, 3. Alpha"));
  EXPECT_TRUE(Answered("viewer", "!help",
                       "@viewer commands: 点歌, !song, !queue, !wrongsong, "
                       "!pos, !voteskip, !help"));
}

// Answers are rationed (a burst of ten): each test stays within it.
TEST_F(ControlsFixture, ModeratorsBlockSongsOnTheirFoldedForm) {
  ASSERT_TRUE(irc.Ready());
  ASSERT_TRUE(irc.Join("host"));
  ASSERT_TRUE(irc.Join("viewer"));
  StartEngine();
  EXPECT_TRUE(Answered("host", "!block Baby Shark", "<cantorel> blocked \"Baby Shark\""));
  EXPECT_TRUE(Answered("viewer", "!sr ＢＡＢＹ  shark",
                       "<cantorel> @viewer \"ＢＡＢＹ shark\" cannot be requested here"));
  EXPECT_TRUE(engine->HasLog(u"request refused (blocked: the song \"Baby Shark\")"));
  EXPECT_TRUE(Answered("host", "!unblock baby shark", "<cantorel> unblocked \"baby shark\""));
  EXPECT_TRUE(Answered("viewer", "!sr Baby Shark", "added \"Baby Shark\" at #1"));
}

TEST_F(ControlsFixture, NickChangesAndBorrowedNamesTakeNothing) {
  ASSERT_TRUE(irc.Ready());
  StartEngine("perViewer = 1\nmoderators = helper\n");
  EXPECT_TRUE(engine->PumpUntil([&] { return engine->HasWarning(u"vouches for no accounts"); }))
      << engine->LogText();
  ASSERT_TRUE(irc.Join("viewer"));
  ASSERT_TRUE(irc.Join("local"));

  // The streamer's own song: "local" in chat is just a viewer's nick.
  ASSERT_TRUE(CompanionAdds(u"Streamer's Song"));
  ASSERT_TRUE(RecordBecomes("#1#\r\n1. Streamer's Song - local"));
  EXPECT_TRUE(Answered("local", "!wrongsong", "@local you have no song in the list"));

  // A new nick is the same viewer: the limit and !wrongsong follow them.
  ASSERT_TRUE(Answered("viewer", "!sr Alpha", "added \"Alpha\" at #2"));
  irc.Command("viewer", "NICK viewer2");
  // Said through the same input as the NICK, so that it comes after it.
  irc.Command("viewer", "PRIVMSG #music :!sr Beta");
  EXPECT_TRUE(engine->PumpUntil(
      [&] {
        return irc.Channel("viewer").find("@viewer2 you have reached the limit of 1") !=
               std::string::npos;
      },
      90000));
  EXPECT_TRUE(Answered("viewer", "!wrongsong", "@viewer2 took back \"Alpha\" (#2)"));
  ASSERT_TRUE(RecordBecomes("#1#\r\n1. Streamer's Song - local"));

  // Songs that hide or turn text round: stored as they look, twins refused.
  ASSERT_TRUE(Answered("viewer", "!sr Yes\u200Bterday", "added \"Yesterday\" at #2"));
  EXPECT_TRUE(Answered("local", "!sr YESTERDAY", "\"YESTERDAY\" is already in the list"));
  EXPECT_TRUE(Answered("local", "!sr \u200B\u200B", "@local usage: !sr <song>"));
  EXPECT_EQ(U8(engine->Record()), "#2#\r\n1. Streamer's Song - local\r\n2. Yesterday - viewer2");
}

}  // namespace
