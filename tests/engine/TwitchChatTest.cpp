// The engine on Twitch: against the loopback server that speaks Twitch's
// dialect (twitch_world.py), with its tags, notices, limits and RECONNECT.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "EngineHarness.h"
#include "TwitchWorld.h"

using enginetest::DefaultSet;
using enginetest::EngineHarness;
using enginetest::TwitchWorld;
using enginetest::U16;
using enginetest::U8;

namespace {

const std::string kToken = "tw1tch-t0ken";

struct TwitchChat : ::testing::Test {
  std::unique_ptr<TwitchWorld> twitch;
  std::unique_ptr<EngineHarness> engine;

  void Start(bool botModerator = false, const std::string& extra = "") {
    twitch = std::make_unique<TwitchWorld>(kToken, botModerator);
    ASSERT_TRUE(twitch->Ready()) << "the Twitch test world did not start (python3)";
    setenv("VELNOR_TEST_TWITCH_TOKEN", ("oauth:" + kToken).c_str(), 1);
    // The preset, pointed at the loopback server; nick and channel as a
    // streamer may type them.
    engine = std::make_unique<EngineHarness>(
        "[chat]\nenabled = 1\nplatform = twitch\nserver = 127.0.0.1\nport = " +
        std::to_string(twitch->Port()) +
        "\ntls = 0\nnick = SongBot\nchannel = #Music\npasswordEnv = VELNOR_TEST_TWITCH_TOKEN\n"
        "reconnectMinSeconds = 1\n[requests]\nfile =\nperViewer = 1\nmaxLength = 200\n" +
        extra);
    const std::u16string id = engine->Id(engine->NewWindow());
    ASSERT_EQ(engine->Command(u"init:" + id), 0);
    ASSERT_EQ(engine->Command(DefaultSet(id)), 0);
    ASSERT_EQ(engine->Command(u"start:" + id), 0);
    ASSERT_TRUE(engine->PumpUntil([&] { return engine->HasLog(u"chat: joined #music"); }))
        << engine->LogText() << twitch->LogText();
  }

  bool Relayed(const std::string& part, int limitMs = 20000) {
    return engine->PumpUntil(
        [&] {
          for (const auto& text : twitch->Events("relayed"))
            if (text.find(part) != std::string::npos) return true;
          return false;
        },
        limitMs);
  }

  void TearDown() override {
    if (!twitch) return;
    for (const auto& line : twitch->Events("in")) {
      if (line.rfind("PASS ", 0) != 0) {
        EXPECT_EQ(line.find(kToken), std::string::npos) << line;
      }
    }
    if (engine) {
      for (const auto& m : engine->Messages())
        EXPECT_EQ(U8(m.text).find(kToken), std::string::npos);
    }
  }
};

TEST_F(TwitchChat, ThePresetSpeaksTwitchAndTheTagsSayWhoIsWho) {
  Start(false, "moderators = helper\n");
  const auto in = twitch->Events("in");
  auto sent = [&](const std::string& line) {
    return std::find(in.begin(), in.end(), line) != in.end();
  };
  EXPECT_TRUE(sent("CAP REQ :twitch.tv/tags twitch.tv/commands")) << twitch->LogText();
  EXPECT_TRUE(sent("PASS oauth:" + kToken));
  EXPECT_TRUE(sent("NICK songbot"));
  EXPECT_TRUE(sent("JOIN #music"));

  // The display name is shown; the login is who it is.
  twitch->Say("xiaoming", "小明", "1001", "subscriber/3", "!sr 晴天");
  ASSERT_TRUE(engine->PumpUntil([&] { return U8(engine->Record()) == "#1#\r\n1. 晴天 - 小明"; }))
      << U8(engine->Record());
  EXPECT_TRUE(Relayed("@小明 added \"晴天\" at #1"));
  // Rights from the badges: a VIP is no moderator, a moderator and the
  // broadcaster are.
  twitch->Say("vipper", "Vipper", "1003", "vip/1", "!skip");
  EXPECT_TRUE(Relayed("@Vipper only moderators can do that"));
  twitch->Say("modgirl", "ModGirl", "1002", "moderator/1", "!sr Yesterday");
  ASSERT_TRUE(engine->PumpUntil([&] { return U8(engine->Record()).rfind("#2#", 0) == 0; }));
  twitch->Say("streamer", "Streamer", "1000", "broadcaster/1", "!skip");
  EXPECT_TRUE(Relayed("skipped \"晴天\""));

  // The same answer twice within 30 s is made distinct, not dropped.
  twitch->Say("a", "a", "2001", "", "!song");
  twitch->Say("b", "b", "2002", "", "!song");
  EXPECT_TRUE(Relayed("now playing \"Yesterday\" for ModGirl (2)")) << twitch->LogText();
  EXPECT_TRUE(twitch->Events("dropped").empty());

  // A moderator named in the settings by login.
  twitch->Say("helper", "Helper", "1009", "", "!skip");
  EXPECT_TRUE(Relayed("skipped \"Yesterday\""));

  // A notice that refuses answers is said in plain words.
  twitch->Raw(
      "@msg-id=msg_followersonly :tmi.twitch.tv NOTICE #music :This room is in "
      "followers-only mode.");
  EXPECT_TRUE(engine->PumpUntil([&] {
    return engine->HasWarning(u"the channel is in followers-only mode");
  })) << engine->LogText();
}

// Viewers keep requesting for 45 s, twice a second, and asking for the song:
// the engine never passes Twitch's 20 lines in 30 s, is never thrown off,
// and answers every requester.
TEST_F(TwitchChat, SustainedLoadStaysWithinTwentyLinesInThirtySeconds) {
  Start();
  std::vector<std::string> viewers;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 1; std::chrono::steady_clock::now() - start < std::chrono::seconds(45); i++) {
    const std::string login = "fan" + std::to_string(i);
    viewers.push_back("粉丝" + std::to_string(i));
    twitch->Say(login, viewers.back(), std::to_string(3000 + i), "", "!sr song " + login);
    if (i % 3 == 0) twitch->Say(login, viewers.back(), std::to_string(3000 + i), "", "!song");
    engine->PumpFor(500);
  }
  auto everyoneAnswered = [&] {
    std::string all;
    for (const auto& text : twitch->Events("relayed")) all += text + "\n";
    for (const auto& v : viewers)
      if (all.find("@" + v + " ") == std::string::npos &&
          all.find("@" + v + ":") == std::string::npos)
        return false;
    return true;
  };
  ASSERT_TRUE(engine->PumpUntil(everyoneAnswered, 120000)) << [&] {
    std::string all;
    for (const auto& text : twitch->Events("relayed")) all += text + "\n";
    return all + engine->LogText() + twitch->LogText();
  }();
  EXPECT_TRUE(engine->PumpUntil([&] {
    return U8(engine->Record()).rfind("#" + std::to_string(viewers.size()) + "#", 0) == 0;
  })) << U8(engine->Record());
  const int most = enginetest::MostInAnySpan(twitch->Times("relayed"), 30000);
  std::printf("%zu requests over 45 s: %zu lines sent, at most %d in any 30 s\n", viewers.size(),
              twitch->Events("relayed").size(), most);
  EXPECT_LE(most, 20);
  EXPECT_TRUE(twitch->Events("flood").empty()) << twitch->LogText();
  EXPECT_TRUE(twitch->Events("dropped").empty());
  EXPECT_FALSE(engine->HasWarning(u"lost the connection"));
}

TEST_F(TwitchChat, AModeratorAccountMaySendMore) {
  Start(true);
  EXPECT_TRUE(engine->PumpUntil([&] {
    return engine->HasLog(u"chat: a moderator in #music: up to 100 answers in 30 s");
  })) << engine->LogText();
}

// RECONNECT: a new connection at once, in the channel before the old one
// goes, without a warning; a request sent meanwhile is taken, and once only
// though it may come on both connections.
TEST_F(TwitchChat, ReconnectJoinsBeforeTheOldConnectionGoes) {
  Start();
  twitch->Reconnect();
  twitch->Say("xiaoming", "小明", "1001", "", "!sr 晴天");
  ASSERT_TRUE(engine->PumpUntil([&] {
    return engine->HasLog(
        u"chat: connected again as the server asked; joined #music before "
        u"leaving the old connection");
  })) << engine->LogText()
      << twitch->LogText();
  twitch->Say("fan", "Fan", "1002", "", "!sr 七里香");
  EXPECT_TRUE(engine->PumpUntil([&] {
    return U8(engine->Record()) == "#2#\r\n1. 晴天 - 小明\r\n2. 七里香 - Fan";
  })) << U8(engine->Record());
  EXPECT_TRUE(Relayed("@小明 added \"晴天\" at #1"));
  EXPECT_TRUE(Relayed("@Fan added \"七里香\" at #2"));
  EXPECT_TRUE(engine->Warnings().empty()) << engine->LogText();
  // The old connection was left with a QUIT, by the engine, not by the server.
  const auto closed = twitch->Events("closed");
  EXPECT_NE(std::find(closed.begin(), closed.end(), "quit"), closed.end()) << twitch->LogText();
}

// A link that goes dead without a word: a PING after a minute of quiet, and
// the warning within 90 s (the default deadlines).
TEST_F(TwitchChat, ADeadLinkIsNoticedWithinNinetySeconds) {
  Start();
  twitch->Freeze();
  const auto frozen = std::chrono::steady_clock::now();
  ASSERT_TRUE(engine->PumpUntil(
      [&] { return engine->HasWarning(u"the server sent nothing for 90 s"); }, 150000))
      << engine->LogText();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - frozen).count();
  std::printf("a dead link noticed after %.1f s\n", seconds);
  EXPECT_LT(seconds, 95.0);
  EXPECT_TRUE(engine->HasWarning(u"lost the connection to 127.0.0.1"));
}

}  // namespace
