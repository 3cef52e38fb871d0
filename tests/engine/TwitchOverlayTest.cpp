// Twitch end to end: velnor-host with the package's engine on the Twitch test
// world; a viewer with a Chinese display name requests, and the overlay draws
// the name the platform shows, not the login.
#include <gtest/gtest.h>

#include <algorithm>

#include "HostProcess.h"
#include "RecordText.h"
#include "TwitchWorld.h"

using enginetest::HostProcess;
using enginetest::OrangePixels;
using enginetest::TwitchWorld;
using enginetest::WaitUntil;

namespace {

const std::string kToken = "tw1tch-overlay-t0ken";

TEST(TwitchOverlay, AChineseDisplayNameReachesThePixels) {
  TwitchWorld twitch(kToken);
  ASSERT_TRUE(twitch.Ready());
  HostProcess host;
  host.WriteSettings("[chat]\nenabled = 1\nplatform = twitch\nserver = 127.0.0.1\nport = " +
                     std::to_string(twitch.Port()) +
                     "\ntls = 0\nnick = SongBot\nchannel = #music\n[requests]\nfile = " +
                     host.Files().Requests() + "\nperViewer = 1\n");
  ASSERT_TRUE(host.StartRun({"VELNOR_CHAT_PASSWORD=oauth:" + kToken}));
  auto relayed = [&](const std::string& part) {
    return WaitUntil([&] {
      for (const auto& text : twitch.Events("relayed"))
        if (text.find(part) != std::string::npos) return true;
      return false;
    });
  };
  ASSERT_TRUE(WaitUntil([&] {
    const auto in = twitch.Events("in");
    return std::find(in.begin(), in.end(), "JOIN #music") != in.end();
  })) << host.LogText()
      << twitch.LogText();

  twitch.Say("xiaoming", "小明", "1001", "subscriber/3", "!sr 晴天");
  ASSERT_TRUE(relayed("@小明 added \"晴天\" at #1")) << twitch.LogText();
  std::string fromChat;
  ASSERT_TRUE(WaitUntil([&] { return OrangePixels(fromChat = host.Snapshot("chat")) > 100; }));

  twitch.Say("modgirl", "ModGirl", "1002", "moderator/1", "!skip");
  ASSERT_TRUE(relayed("skipped \"晴天\""));
  ASSERT_TRUE(WaitUntil([&] { return OrangePixels(host.Snapshot("skipped")) == 0; }));

  // The same line from the request file, "小明: 晴天", draws the same pixels.
  host.WriteRequests("小明: 晴天\n", true);
  const std::string chatPixels = enginetest::ReadFileText(fromChat);
  std::string fromFile;
  EXPECT_TRUE(WaitUntil([&] {
    return enginetest::ReadFileText(fromFile = host.Snapshot("file")) == chatPixels;
  })) << fromChat
      << " and " << fromFile << " differ";
  EXPECT_EQ(host.Quit(), 0);
  EXPECT_NE(host.LogText().find("Cantorel: request taken: #1 \"晴天\" from 小明"),
            std::string::npos)
      << host.LogText();
}

}  // namespace
