// A Bilibili live room in the whole package: velnor-host with the plugin and
// the real engine reads the loopback live-room fixture, and the danmaku's
// requests reach the overlay's pixels and the saved list.
#include <gtest/gtest.h>

#include "HostProcess.h"
#include "LiveRoom.h"
#include "velnor_test/Wait.h"

using enginetest::HostProcess;
using enginetest::LiveRoom;
using enginetest::OrangePixels;
using enginetest::ReadFileText;
using enginetest::WaitUntil;

namespace {

TEST(LiveRoomEndToEnd, DanmakuRequestsReachTheOverlayAndTheSavedList) {
  LiveRoom room;
  ASSERT_TRUE(room.Ready());
  HostProcess host;
  host.WriteSettings(enginetest::RoomSettings(room));
  ASSERT_TRUE(host.StartRun());
  ASSERT_TRUE(WaitUntil([&] { return room.Count(" auth ") >= 1; })) << host.LogText();
  ASSERT_TRUE(WaitUntil([&] {
    return host.LogText().find("bilibili: reading room 5 (5440)") != std::string::npos;
  })) << host.LogText();
  EXPECT_EQ(OrangePixels(host.Snapshot("before")), 0);

  room.Danmu(3, R"([{"uid":11,"name":"小明","text":"点歌 晴天"},
                    {"uid":12,"name":"舰长大人","guard":3,"medal":[21,"小鱼"],"text":"!sr 七里香"}])");
  long orange = 0;
  EXPECT_TRUE(WaitUntil([&] { return (orange = OrangePixels(host.Snapshot("after"))) > 100; }))
      << orange << " orange pixels\n"
      << host.LogText();
  EXPECT_TRUE(WaitUntil([&] {
    const std::string saved = ReadFileText(host.SavedList());
    return saved.find("晴天") != std::string::npos && saved.find("七里香") != std::string::npos;
  })) << ReadFileText(host.SavedList());
  EXPECT_NE(ReadFileText(host.SavedList()).find("bilibili:account:11"), std::string::npos)
      << ReadFileText(host.SavedList());

  // A viewer may not skip; the room's admin may, twice: the overlay is empty.
  room.Danmu(0, R"([{"uid":11,"name":"小明","text":"!skip"}])");
  room.Danmu(2, R"([{"uid":20,"name":"房管","admin":1,"text":"!skip"},
                    {"uid":20,"name":"房管","admin":1,"text":"!skip"}])");
  EXPECT_TRUE(WaitUntil([&] { return (orange = OrangePixels(host.Snapshot("skipped"))) == 0; }))
      << orange << " orange pixels\n"
      << host.LogText();
  EXPECT_TRUE(WaitUntil(
      [&] { return ReadFileText(host.SavedList()).find("七里香") == std::string::npos; }));
  EXPECT_EQ(host.Quit(), 0);
  for (const char* line : {"Cantorel: request taken: #1 \"晴天\" from 小明",
                           "Cantorel: request taken: #2 \"七里香\" from 舰长大人",
                           "Cantorel: refused a moderator command from 小明: not a moderator",
                           "Cantorel: 房管 removed #1 \"晴天\""}) {
    EXPECT_NE(host.LogText().find(line), std::string::npos) << line << "\n" << host.LogText();
  }
}

}  // namespace
