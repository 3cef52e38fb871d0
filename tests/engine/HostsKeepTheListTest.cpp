// velnor-host with the real engine, a real IRC server (ngircd) and real
// viewers (ii): the list survives a host killed right after it answered; two
// hosts of one user answer once, show the same list, and the second takes
// over when the first ends; two hosts of one saved list but two runtime
// folders never both save it; a capped list in the pixels.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <functional>

#include "HostProcess.h"
#include "IrcWorld.h"
#include "RecordText.h"
#include "platform/Windows.h"
#include "velnor_test/TempFolder.h"
#include "velnor_test/Wait.h"

using enginetest::AddSong;
using enginetest::HostProcess;
using enginetest::IrcWorld;
using enginetest::OrangePixels;
using enginetest::WaitUntil;

namespace {

const std::string kToken = "oauth:e2e-s3cret-t0ken";

std::string ChatSettings(const IrcWorld& irc) {
  return "[chat]\nenabled = 1\nserver = 127.0.0.1\nport = " + std::to_string(irc.Port()) +
         "\nnick = songbot\nchannel = #music\nreconnectMinSeconds = 1\n"
         "[requests]\nfile =\nperViewer = 0\n";
}

// Runs the host in the chat; for the first host of a user, true once it joined.
bool StartInChat(HostProcess& host, const IrcWorld& irc, bool joins = true) {
  host.WriteSettings(ChatSettings(irc));
  if (!host.StartRun({"VELNOR_CHAT_PASSWORD=" + kToken})) return false;
  return !joins || irc.WaitForChannel("viewer", "songbot(~songbot@127.0.0.1) has joined");
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
  return n;
}

TEST(HostsKeepTheList, AKilledHostGetsItsListBackInItsOrder) {
  IrcWorld irc(kToken);
  ASSERT_TRUE(irc.Ready());
  ASSERT_TRUE(irc.Join("viewer"));
  HostProcess host;
  ASSERT_TRUE(StartInChat(host, irc)) << host.LogText();
  for (const char* song : {"Alpha", "Beta", "Gamma"}) {
    irc.Say("viewer", std::string("!sr ") + song);
    ASSERT_TRUE(irc.WaitForChannel("viewer", std::string("added \"") + song + "\""));
  }
  // Killed as soon as the last answer is in the channel.
  host.Kill();

  ASSERT_TRUE(host.StartRun({"VELNOR_CHAT_PASSWORD=" + kToken}));
  ASSERT_TRUE(WaitUntil([&] { return Count(irc.Channel("viewer"), "has joined #music") >= 3; }))
      << host.LogText();
  irc.Say("viewer", "!song");
  EXPECT_TRUE(irc.WaitForChannel("viewer", "now playing \"Alpha\" for viewer"));
  irc.Say("viewer", "!queue");
  EXPECT_TRUE(irc.WaitForChannel("viewer", "up next: 2. Beta, 3. Gamma")) << irc.Channel("viewer");
  EXPECT_NE(host.LogText().find("is back: 3 requests"), std::string::npos) << host.LogText();
  EXPECT_EQ(host.Quit(), 0);
}

TEST(HostsKeepTheList, TwoHostsOfOneUserAnswerOnceAndTheSecondTakesOver) {
  IrcWorld irc(kToken);
  ASSERT_TRUE(irc.Ready());
  ASSERT_TRUE(irc.Join("viewer"));
  HostProcess first;
  ASSERT_TRUE(StartInChat(first, irc)) << first.LogText();
  HostProcess second(&first);
  ASSERT_TRUE(StartInChat(second, irc, false));
  const std::string follows = "another host of this user runs the song-request engine already";
  ASSERT_TRUE(WaitUntil([&] { return second.LogText().find(follows) != std::string::npos; }))
      << second.LogText();

  irc.Say("viewer", "!sr Alpha");
  irc.Say("viewer", "!sr Beta");
  ASSERT_TRUE(irc.WaitForChannel("viewer", "added \"Beta\" at #2"));
  // The second shows the same list (in the first's record) and never joined.
  ASSERT_TRUE(WaitUntil([&] { return OrangePixels(second.Snapshot("second")) > 100; }));
  EXPECT_EQ(Count(irc.Channel("viewer"), "added \"Alpha\""), 1u);
  EXPECT_EQ(Count(irc.Channel("viewer"), "has joined #music"), 2u);  // the viewer and the first
  EXPECT_EQ(second.LogText().find("chat: connecting"), std::string::npos);
  EXPECT_EQ(Count(second.LogText(), follows), 1u);

  EXPECT_EQ(first.Quit(), 0);
  ASSERT_TRUE(WaitUntil([&] {
    return second.LogText().find("this one serves it now") != std::string::npos &&
           Count(irc.Channel("viewer"), "has joined #music") == 3;
  })) << second.LogText();
  irc.Say("viewer", "!sr Gamma");
  EXPECT_TRUE(irc.WaitForChannel("viewer", "added \"Gamma\" at #3")) << second.LogText();
  EXPECT_EQ(second.Quit(), 0);
}

// One session with XDG_RUNTIME_DIR, one without: two runtime folders (two
// records, two sets of windows), one state folder and so one saved list. One
// engine serves it; a song added through its queue window survives the other
// host, which saves nothing until it takes over.
TEST(HostsKeepTheList, TwoRuntimeFoldersOneSavedListOneEngineSavesIt) {
  HostProcess first;
  const std::string firstRuntime = getenv("VELNOR_RUNTIME_DIR");
  HostProcess second(&first);
  const velnor_test::TempDir secondRuntime("second-runtime");
  const std::string settings = "[requests]\nfile =\nperViewer = 0\n";
  first.WriteSettings(settings);
  second.WriteSettings(settings);
  ASSERT_TRUE(first.StartRun({"VELNOR_RUNTIME_DIR=" + firstRuntime}));
  ASSERT_TRUE(first.WaitForOutput("Tolvane: running")) << first.Output();
  ASSERT_TRUE(second.StartRun({"VELNOR_RUNTIME_DIR=" + secondRuntime.Path().string()}));
  const std::string follows = "another host of this user runs the song-request engine already";
  // The second either follows or (as it did) serves a queue window of its own.
  const auto inSecond = [&](const std::function<long()>& call) {
    setenv("VELNOR_RUNTIME_DIR", secondRuntime.Path().c_str(), 1);
    const long result = call();
    setenv("VELNOR_RUNTIME_DIR", firstRuntime.c_str(), 1);
    return result;
  };
  const auto addInSecond = [&] { return inSecond([] { return AddSong(u"Dave\tBeta"); }); };
  ASSERT_TRUE(WaitUntil([&] {
    return second.LogText().find(follows) != std::string::npos ||
           inSecond([] { return long{win::FindWindowW(nullptr, u"CantorelQueue") != 0}; });
  })) << second.LogText();

  ASSERT_EQ(AddSong(u"Carol\tAlpha"), 1);
  ASSERT_TRUE(WaitUntil([&] {
    return enginetest::ReadFileText(first.SavedList()).find("\tCarol\tAlpha") != std::string::npos;
  }));
  EXPECT_EQ(addInSecond(), 0);  // no queue window: it follows
  EXPECT_NE(second.LogText().find(follows), std::string::npos) << second.LogText();

  EXPECT_EQ(first.Quit(), 0);
  ASSERT_TRUE(WaitUntil([&] {
    return second.LogText().find("this one serves it now") != std::string::npos;
  })) << second.LogText();
  ASSERT_TRUE(WaitUntil([&] { return addInSecond() == 1; }));
  EXPECT_TRUE(WaitUntil([&] {
    const std::string saved = enginetest::ReadFileText(first.SavedList());
    return saved.find("\tCarol\tAlpha") != std::string::npos &&
           saved.find("\tDave\tBeta") != std::string::npos;
  })) << enginetest::ReadFileText(first.SavedList());
  EXPECT_EQ(second.Quit(), 0);
}

// Rows with the list's colour, in runs: one run for each line of text.
long LineBands(const std::string& png) {
  const std::vector<long> rows = enginetest::OrangeRows(png);
  long bands = 0;
  for (size_t y = 0; y < rows.size(); ++y) bands += rows[y] > 0 && (y == 0 || rows[y - 1] == 0);
  return bands;
}

TEST(HostsKeepTheList, ACappedListInThePixels) {
  HostProcess host;
  std::string requests;
  for (int i = 1; i <= 10; ++i)
    requests += "fan" + std::to_string(i) + ": Song " + std::to_string(i) + "\n";
  host.WriteRequests(requests);
  const std::string settings =
      "[requests]\nfile = " + host.Files().Requests() + "\nperViewer = 0\n";
  host.WriteSettings(settings);
  const std::string all = host.Files().folder + "/all.png";
  ASSERT_EQ(host.Render(3, all), 0) << host.Output();
  host.WriteSettings(settings + "[overlay]\nmaxLines = 3\n");
  const std::string capped = host.Files().folder + "/capped.png";
  ASSERT_EQ(host.Render(3, capped), 0) << host.Output();
  // Two songs and "+8 more".
  EXPECT_EQ(LineBands(all), 10);
  EXPECT_EQ(LineBands(capped), 3);
}

}  // namespace
