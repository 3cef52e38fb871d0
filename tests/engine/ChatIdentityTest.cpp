// Who a chat viewer is, end to end on a server without accounts (ngircd):
// the moderators named in the settings are nicks there, and the engine says
// so; a viewer is known by user@host across nick changes; a chat's
// !wrongsong takes back only that viewer's chat requests.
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

const std::string kToken = "oauth:identity-token";

struct IdentityFixture : ::testing::Test {
  IrcWorld irc{kToken};
  std::unique_ptr<EngineHarness> engine;

  void StartEngine(const std::string& requests) {
    setenv("VELNOR_TEST_CHAT_TOKEN", kToken.c_str(), 1);
    engine = std::make_unique<EngineHarness>(
        "[chat]\nenabled = 1\nserver = 127.0.0.1\nport = " + std::to_string(irc.Port()) +
        "\nnick = cantorel\nchannel = #music\npasswordEnv = VELNOR_TEST_CHAT_TOKEN\n"
        "[requests]\nfile =\n" +
        requests);
    const win::HWND window = engine->NewWindow();
    const std::u16string id = engine->Id(window);
    ASSERT_EQ(engine->Command(u"init:" + id), 0);
    ASSERT_EQ(engine->Command(DefaultSet(id)), 0);
    ASSERT_EQ(engine->Command(u"start:" + id), 0);
    ASSERT_TRUE(engine->PumpUntil([&] { return engine->HasLog(u"chat: joined #music"); }));
  }
  bool RecordBecomes(const std::string& text) {
    return engine->PumpUntil([&] { return U8(engine->Record()) == text; });
  }
  bool Answered(const std::string& nick, const std::string& line, const std::string& answer) {
    irc.Say(nick, line);
    // Answers leave at the chat's pace (a burst of four, then one every two
    // seconds): a generous guard, not a time the answer must meet.
    return engine->PumpUntil([&] { return irc.Channel(nick).find(answer) != std::string::npos; },
                             90000);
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
};

TEST_F(IdentityFixture, NickChangesAndBorrowedNamesTakeNothing) {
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
  EXPECT_TRUE(engine->PumpUntil([&] {
    return irc.Channel("viewer").find("@viewer2 you have reached the limit of 1") !=
           std::string::npos;
  }));
  EXPECT_TRUE(Answered("viewer", "!wrongsong", "@viewer2 took back \"Alpha\" (#2)"));
  ASSERT_TRUE(RecordBecomes("#1#\r\n1. Streamer's Song - local"));

  // Songs that hide or turn text round: stored as they look, twins refused.
  ASSERT_TRUE(Answered("viewer", "!sr Yes\u200Bterday", "added \"Yesterday\" at #2"));
  EXPECT_TRUE(Answered("local", "!sr YESTERDAY", "\"YESTERDAY\" is already in the list"));
  EXPECT_TRUE(Answered("local", "!sr \u200B\u200B", "@local usage: !sr <song>"));
  EXPECT_EQ(U8(engine->Record()), "#2#\r\n1. Streamer's Song - local\r\n2. Yesterday - viewer2");
}

}  // namespace
