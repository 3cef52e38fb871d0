// Answers under a flood, against a strict real server: InspIRCd disconnects
// a client that sends ten lines at once and the channel's "+f 5:3" kicks one
// that sends five in three seconds. The engine must take every request,
// answer every requester, and stay in the channel.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <set>

#include "EngineHarness.h"
#include "IrcCrowd.h"
#include "IrcWorld.h"

using enginetest::DefaultSet;
using enginetest::EngineHarness;
using enginetest::IrcCrowd;
using enginetest::IrcWorld;
using enginetest::U16;
using enginetest::U8;

namespace {

const std::string kToken = "pacing-s3cret";

// InspIRCd with the channel made by "host" (its operator) in `mode`.
bool StrictChannel(IrcWorld& irc, const std::string& mode) {
  if (!irc.Ready() || !irc.Join("host")) return false;
  irc.Command("host", "MODE #music " + mode);
  return irc.WaitForChannel("host", mode.substr(0, 2));
}

// The engine in the channel as "cantorel".
std::unique_ptr<EngineHarness> EngineIn(const IrcWorld& irc, const std::string& requests) {
  setenv("VELNOR_TEST_PACING_TOKEN", kToken.c_str(), 1);
  auto engine = std::make_unique<EngineHarness>(
      "[chat]\nenabled = 1\nserver = 127.0.0.1\nport = " + std::to_string(irc.Port()) +
      "\nnick = cantorel\nchannel = #music\npasswordEnv = VELNOR_TEST_PACING_TOKEN\n"
      "[requests]\nfile =\n" +
      requests);
  const std::u16string id = engine->Id(engine->NewWindow());
  if (engine->Command(u"init:" + id) != 0 || engine->Command(DefaultSet(id)) != 0 ||
      engine->Command(u"start:" + id) != 0 ||
      !engine->PumpUntil([&] { return engine->HasLog(u"chat: joined #music"); }))
    return nullptr;
  return engine;
}

TEST(ChatPacing, FortyRequestsAtOnceOnAStrictServer) {
  IrcWorld irc(kToken, false, IrcWorld::Server::kInspircd);
  ASSERT_TRUE(StrictChannel(irc, "+f 5:3")) << "inspircd did not start (Debian package inspircd)";
  auto started = EngineIn(irc, "perViewer = 1\nmaxLength = 100\nmaxSongLength = 200\n");
  ASSERT_TRUE(started);
  EngineHarness& engine = *started;

  IrcCrowd crowd(irc.Port(), kToken, "#music", "fan", 40);
  ASSERT_TRUE(crowd.Ready());
  const auto start = std::chrono::steady_clock::now();
  crowd.SayAll([](const std::string& nick) { return "!sr song of " + nick; });

  // Every request taken.
  ASSERT_TRUE(engine.PumpUntil([&] { return U8(engine.Record()).rfind("#40#", 0) == 0; }, 60000))
      << U8(engine.Record());
  // Every requester answered, in lines the channel shows whole.
  std::set<std::string> answered;
  auto bySelf = [&] {
    answered.clear();
    for (const auto& line : crowd.Seen()) {
      if (line.rfind(":cantorel!", 0) != 0 || line.find(" PRIVMSG #music :") == std::string::npos)
        continue;
      EXPECT_LE(line.size(), 510u) << line;
      for (const auto& nick : crowd.Nicks())
        if (line.find("@" + nick + " ") != std::string::npos ||
            line.find("@" + nick + ":") != std::string::npos)
          answered.insert(nick);
    }
    return answered.size() == crowd.Nicks().size();
  };
  ASSERT_TRUE(engine.PumpUntil(bySelf, 90000)) << answered.size() << " answered";
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("40 requests at once: 40 taken, %zu answered within %.1f s\n", answered.size(),
              seconds);
  // Waiting answers were merged: "@fan5 @fan6 ...: added at #5, #6, ...".
  bool merged = false;
  for (const auto& line : crowd.Seen())
    if (line.find(": added at #") != std::string::npos) merged = true;
  EXPECT_TRUE(merged);

  // Never kicked, never disconnected: still in the channel, on the first connection.
  engine.PumpFor(4000);
  for (const auto& line : crowd.Seen()) {
    EXPECT_EQ(line.find("KICK #music cantorel"), std::string::npos) << line;
    EXPECT_EQ(line.find(":cantorel!cantorel@127.0.0.1 QUIT"), std::string::npos) << line;
  }
  EXPECT_FALSE(engine.HasWarning(u"lost the connection")) << engine.LogText();
  EXPECT_FALSE(engine.HasWarning(u"kicked")) << engine.LogText();
  EXPECT_EQ(engine.Texts(200).size() > 0, true);

  // A long Chinese title: cut between characters, its position and the
  // answer's ending kept, the relayed line within 512 bytes.
  std::string title;
  for (int i = 0; i < 163; ++i) title += "晴";
  irc.Say("host", "!sr " + title);
  std::string relayed;
  ASSERT_TRUE(engine.PumpUntil([&] {
    for (const auto& line : crowd.Seen())
      if (line.rfind(":cantorel!", 0) == 0 && line.find("@host added") != std::string::npos)
        relayed = line;
    return !relayed.empty();
  }));
  EXPECT_LE(relayed.size() + 2, 512u) << relayed;
  EXPECT_NE(relayed.find("晴…\" at #41"), std::string::npos) << relayed;
}

}  // namespace

namespace {

// The server refuses the engine's answers (a moderated channel, where only
// operators and voiced users speak): the streamer is told, not left with silence.
TEST(ChatPacing, ARefusedAnswerIsAWarning) {
  IrcWorld irc(kToken, false, IrcWorld::Server::kInspircd);
  ASSERT_TRUE(StrictChannel(irc, "+m")) << "inspircd did not start (Debian package inspircd)";
  auto started = EngineIn(irc, "");
  ASSERT_TRUE(started);
  EngineHarness& engine = *started;
  irc.Say("host", "!sr 晴天");
  EXPECT_TRUE(engine.PumpUntil([&] {
    return engine.HasWarning(u"chat: 127.0.0.1 refused an answer") &&
           engine.HasWarning(u"(error 404)");
  })) << engine.LogText();
}

}  // namespace
