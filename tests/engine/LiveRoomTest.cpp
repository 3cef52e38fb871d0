// The engine reading a Bilibili live room: the real engine on the real
// runtime against the loopback live-room fixture (never the live service):
// the bootstrap over HTTP, the danmaku connection and what it does when the
// room fails it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "EngineHarness.h"
#include "IrcWorld.h"
#include "LiveRoom.h"
#include "platform/Windows.h"

using enginetest::DefaultSet;
using enginetest::EngineHarness;
using enginetest::LiveRoom;
using enginetest::RoomSettings;
using enginetest::U16;
using enginetest::U8;

namespace {

const std::string kCookie =
    "SESSDATA=s3ssion-n3ver-logged; bili_jct=csrf-n3ver-logged; DedeUserID=777; buvid3=BUVID-777";

struct RoomFixture : ::testing::Test {
  std::unique_ptr<LiveRoom> room;
  std::unique_ptr<EngineHarness> engine;
  std::u16string id;

  void SetUp() override {
    unsetenv("VELNOR_BILIBILI_COOKIE");
    unsetenv("VELNOR_BILIBILI_HEARTBEAT_MS");
  }
  void TearDown() override {
    if (engine) {
      for (const auto& m : engine->Messages())
        EXPECT_EQ(U8(m.text).find("n3ver-logged"), std::string::npos) << U8(m.text);
      for (const auto& w : engine->Warnings())
        EXPECT_EQ(U8(w).find("n3ver-logged"), std::string::npos) << U8(w);
    }
    engine.reset();
    unsetenv("VELNOR_BILIBILI_COOKIE");
  }

  void Start(const std::string& settings) {
    engine = std::make_unique<EngineHarness>(settings);
    id = engine->Id(engine->NewWindow());
    ASSERT_EQ(engine->Command(u"setPlatform:7"), 0);
    ASSERT_EQ(engine->Command(u"init:" + id), 0);
    ASSERT_EQ(engine->Command(DefaultSet(id)), 0);
    ASSERT_EQ(engine->Command(u"start:" + id), 0);
  }
  bool Logged(const std::string& part) {
    return engine->PumpUntil([&] { return engine->HasLog(U16(part)); });
  }
  bool Warned(const std::string& part) {
    return engine->PumpUntil([&] { return engine->HasWarning(U16(part)); });
  }
  bool RoomLogs(const std::string& part, int times = 1) {
    return engine->PumpUntil([&] { return room->Count(part) >= times; });
  }
  bool RecordHas(const std::string& part) {
    return engine->PumpUntil([&] { return U8(engine->Record()).find(part) != std::string::npos; });
  }
  std::string Why() { return engine->LogText() + "\n--- room:\n" + room->Log(); }
  // Subscribes a window to the engine's queue snapshots, as the companion does.
  bool Subscribe() {
    win::HWND queue = 0;
    if (!engine->PumpUntil([&] { return (queue = win::FindWindowW(nullptr, u"CantorelQueue")); }))
      return false;
    std::u16string payload(1, u'\0');
    win::COPYDATASTRUCT data{1, 2, payload.data()};
    return win::SendMessageW(queue, win::WM_COPYDATA, engine->NewWindow(),
                             reinterpret_cast<win::LPARAM>(&data)) == 1;
  }
  // The newest snapshot holds `part`, after pumping for it.
  bool SnapshotHas(const std::string& part) {
    return engine->PumpUntil([&] {
      const auto texts = engine->Texts(100);
      return !texts.empty() && U8(texts.back()).find(part) != std::string::npos;
    });
  }
};

// Danmaku of three viewers in every kind of body the room sends; several
// packets in one body, several bodies in one frame.
TEST_F(RoomFixture, ReadsTheRoomAnonymouslyInEveryKindOfBody) {
  room = std::make_unique<LiveRoom>();
  ASSERT_TRUE(room->Ready());
  Start(RoomSettings(*room, "maxLength = 20\nperViewer = 0\n"));
  ASSERT_TRUE(Logged("bilibili: reading room 5 (5440) without a login")) << Why();
  EXPECT_TRUE(Warned("bilibili: no login cookie (VELNOR_BILIBILI_COOKIE)")) << Why();
  EXPECT_TRUE(engine->HasLog(u"answers in the room are off without a login cookie")) << Why();
  // The web client's authentication, without a uid or buvid.
  EXPECT_NE(room->Log().find(R"(auth {"key": "tok)"), std::string::npos) << Why();
  EXPECT_NE(
      room->Log().find(R"("platform": "web", "protover": 3, "roomid": 5440, "type": 2, "uid": 0})"),
      std::string::npos)
      << Why();
  room->Danmu(0, R"([{"uid":11,"name":"小明","text":"点歌 晴天"},
                     {"uid":12,"name":"小红","text":"!sr 七里香"}])");
  ASSERT_TRUE(RecordHas("2. 七里香 - 小红")) << Why();
  room->Danmu(2, R"([{"uid":13,"name":"阿强","text":"点歌 稻香"},
                     {"uid":14,"name":"Lily","text":"hello"},
                     {"uid":15,"name":"大卫","text":"!sr Yesterday"}])");
  ASSERT_TRUE(RecordHas("4. Yesterday - 大卫")) << Why();
  room->Danmu(3, R"([{"uid":16,"name":"舰长","guard":3,"medal":[21,"小鱼"],"text":"点歌 夜曲"}])");
  ASSERT_TRUE(RecordHas("5. 夜曲 - 舰长")) << Why();
  room->Danmu(23, R"([{"uid":17,"name":"甲","text":"点歌 青花瓷"},
                      {"uid":18,"name":"乙","text":"点歌 菊花台"}])");
  ASSERT_TRUE(RecordHas("7. 菊花台 - 乙")) << Why();
  EXPECT_NE(U8(engine->Record()).find("6. 青花瓷 - 甲"), std::string::npos) << Why();
  // A super chat (醒目留言) is taken like a danmaku; the companion marks it paid.
  room->Danmu(0, R"([{"cmd":"SUPER_CHAT_MESSAGE","uid":19,"name":"老板","price":30,
                     "text":"点歌 告白气球"}])");
  ASSERT_TRUE(RecordHas("8. 告白气球 - 老板")) << Why();
  ASSERT_TRUE(Subscribe());
  EXPECT_TRUE(SnapshotHas("\t老板 (醒目留言 ¥30)\t告白气球")) << Why();
  // The mark is kept with the saved list: after the engine ends and begins
  // again, the companion still shows it paid.
  ASSERT_EQ(engine->Command(u"quit"), 0);
  ASSERT_EQ(engine->Command(u"init:" + id), 0);
  ASSERT_EQ(engine->Command(DefaultSet(id)), 0);
  ASSERT_EQ(engine->Command(u"start:" + id), 0);
  ASSERT_TRUE(RecordHas("8. 告白气球 - 老板")) << Why();
  const size_t before = engine->Texts(100).size();
  ASSERT_TRUE(Subscribe());
  ASSERT_TRUE(engine->PumpUntil([&] { return engine->Texts(100).size() > before; }));
  EXPECT_NE(U8(engine->Texts(100).back()).find("\t老板 (醒目留言 ¥30)\t告白气球"),
            std::string::npos)
      << U8(engine->Texts(100).back());
}

// Every way the room can fail the engine is a warning that says what was
// tried and when the next try comes; the engine then tries again.
TEST_F(RoomFixture, FailuresAreWarnedAndTriedAgain) {
  struct Case {
    const char* name;
    std::string settingsRoom;  // "" for room 5
    std::vector<std::string> fixtureArgs;
    const char* command;  // before the engine starts
    std::string warning;
  };
  const Case cases[] = {
      {"no such room",
       "6",
       {},
       nullptr,
       "bilibili: cannot read room 6: there is no room 6 (room_init answered code 60004 "
       "\"直播间不存在\"); trying again in 1 s"},
      {"refused authentication",
       "",
       {},
       "refuse -101",
       "the room refused the authentication (code -101); trying again in 1 s"},
      {"a host where nobody listens",
       "",
       {"--dead-first-host"},
       nullptr,
       "connection refused: nobody listens on this port; trying again in 1 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    room = std::make_unique<LiveRoom>("", c.fixtureArgs);
    ASSERT_TRUE(room->Ready());
    if (c.command) room->Command(c.command);
    std::string settings = RoomSettings(*room);
    if (!c.settingsRoom.empty())
      settings.replace(settings.find("room = 5"), 8, "room = " + c.settingsRoom);
    Start(settings);
    EXPECT_TRUE(Warned(c.warning)) << Why();
    if (std::string(c.name) == "a host where nobody listens") {
      // The next try takes the next host of the list, which answers.
      EXPECT_TRUE(Logged("bilibili: reading room 5 (5440)")) << Why();
    }
    if (std::string(c.name) == "refused authentication") {
      room->Command("refuse 0");
      EXPECT_TRUE(Logged("bilibili: reading room 5 (5440)")) << Why();
    }
    if (std::string(c.name) == "no such room") {
      EXPECT_TRUE(engine->PumpUntil([&] { return room->Count("room_init 60004") >= 2; })) << Why();
    }
    engine.reset();
  }
}

// A connection that drops, or that goes silent, is left and made again.
TEST_F(RoomFixture, ConnectsAgainAfterADropAndAfterSilence) {
  setenv("VELNOR_BILIBILI_HEARTBEAT_MS", "300", 1);
  room = std::make_unique<LiveRoom>();
  ASSERT_TRUE(room->Ready());
  room->Command("popularity 4321");
  Start(RoomSettings(*room));
  ASSERT_TRUE(Logged("bilibili: reading room 5 (5440)")) << Why();
  // Heartbeats go on (every 300 ms here) and are answered; the companion's
  // status shows the room with the popularity they carry.
  ASSERT_TRUE(RoomLogs(" heartbeat", 3)) << Why();
  ASSERT_TRUE(Subscribe());
  EXPECT_TRUE(
      SnapshotHas("room\tconnected\troom 5: connected, popularity 4321 (no login: names "
                  "may be masked, no answers)"))
      << Why();
  room->Command("drop");
  EXPECT_TRUE(Warned("bilibili: lost the connection to room 5 (5440) at ws://127.0.0.1:" +
                     std::to_string(room->WsPort()) + "/sub"))
      << Why();
  EXPECT_TRUE(SnapshotHas("room\tconnecting\troom 5: lost the connection to room 5 (5440)"))
      << Why();
  ASSERT_TRUE(RoomLogs(" auth ", 2)) << Why();
  room->Danmu(0, R"([{"uid":11,"name":"小明","text":"点歌 晴天"}])");
  EXPECT_TRUE(RecordHas("1. 晴天 - 小明")) << Why();
  // Silence: 70 s for 30-second heartbeats, 700 ms here.
  room->Command("silent on");
  EXPECT_TRUE(Warned("the room sent nothing for 1 s; trying again in 1 s")) << Why();
  room->Command("silent off");
  EXPECT_TRUE(RoomLogs(" auth ", 3)) << Why();
}

// What arrives is checked before it is read: a bad message is refused with a
// log line and the connection goes on.
TEST_F(RoomFixture, MalformedMessagesAreRefusedAndTheConnectionGoesOn) {
  room = std::make_unique<LiveRoom>();
  ASSERT_TRUE(room->Ready());
  Start(RoomSettings(*room));
  ASSERT_TRUE(Logged("bilibili: reading room 5 (5440)")) << Why();
  struct Case {
    const char* hex;
    const char* reason;
  };
  const Case cases[] = {
      {"0000001c000c00000000000500000001"
       "7b7d7b7d7b7d7b7d7b7d7b7d",
       "header length 12, not 16"},
      {"000000ff001000000000000500000001"
       "7b7d",
       "packet length 255 with 18 bytes there"},
      {"0000000a001000000000000500000001", "packet length 10 with 16 bytes there"},
      {"0000001400100002000000050000000178daffff", "zlib body: damaged"},
      {"00000014001000030000000500000001ffffffff", "brotli body: damaged"},
      {"00000013001000000000000500000001"
       "7b2263",
       "refused a message from the room: not JSON"},
      {"0000002d001000000000000500000001"
       "7b22696e666f223a5b5d2c22636d64223a2244414e4d555f4d5347227d",
       "a DANMU_MSG without its text or viewer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    room->Command(std::string("rawhex ") + c.hex);
    EXPECT_TRUE(Logged(c.reason)) << Why();
  }
  room->Danmu(3, R"([{"uid":11,"name":"小明","text":"点歌 晴天"}])");
  EXPECT_TRUE(RecordHas("1. 晴天 - 小明")) << Why();
  EXPECT_EQ(room->Count(" auth "), 1) << Why();
}

// With the login cookie: getDanmuInfo gets it, the authentication carries
// the account's uid and buvid, and names stay whole after LOG_IN_NOTICE; the
// cookie itself is never quoted.
TEST_F(RoomFixture, TheLoginCookieKeepsNamesWhole) {
  room = std::make_unique<LiveRoom>(kCookie);
  ASSERT_TRUE(room->Ready());
  setenv("VELNOR_BILIBILI_COOKIE", kCookie.c_str(), 1);
  Start(RoomSettings(*room));
  ASSERT_TRUE(
      Logged("bilibili: logged in with the cookie from VELNOR_BILIBILI_COOKIE "
             "(SESSDATA=…; bili_jct=…; DedeUserID=777; buvid3=…)"))
      << Why();
  ASSERT_TRUE(Logged("bilibili: reading room 5 (5440) with the login cookie")) << Why();
  EXPECT_NE(room->Log().find(R"("buvid": "BUVID-777")"), std::string::npos) << Why();
  EXPECT_NE(room->Log().find(R"("uid": 777})"), std::string::npos) << Why();
  EXPECT_FALSE(engine->HasWarning(u"no login cookie"));
  room->Command("mask");
  room->Danmu(0, R"([{"uid":11,"name":"小明","text":"点歌 晴天"}])");
  EXPECT_TRUE(RecordHas("1. 晴天 - 小明")) << Why();
}

TEST_F(RoomFixture, ACookieTheServiceRefusesIsWarnedAndTheRoomReadWithoutIt) {
  room = std::make_unique<LiveRoom>(kCookie);
  ASSERT_TRUE(room->Ready());
  setenv("VELNOR_BILIBILI_COOKIE", "SESSDATA=stale-n3ver-logged; DedeUserID=777", 1);
  Start(RoomSettings(*room));
  EXPECT_TRUE(
      Warned("bilibili: the service does not take the login cookie from "
             "VELNOR_BILIBILI_COOKIE (SESSDATA=…; DedeUserID=777): it may have expired"))
      << Why();
  EXPECT_TRUE(Logged("bilibili: reading room 5 (5440) without a login")) << Why();
}

}  // namespace

namespace {

// The room's danmaku go through the chat's rules: room admins and the room's
// owner moderate, anyone else is told no.
TEST_F(RoomFixture, AdminsAndTheOwnerModerateViewersDoNot) {
  room = std::make_unique<LiveRoom>();
  ASSERT_TRUE(room->Ready());
  Start(RoomSettings(*room));
  ASSERT_TRUE(Logged("bilibili: reading room 5 (5440)")) << Why();
  room->Danmu(2, R"([{"uid":11,"name":"小明","text":"点歌 晴天"},
                     {"uid":12,"name":"小红","text":"点歌 七里香"},
                     {"uid":13,"name":"阿强","text":"点歌 稻香"}])");
  ASSERT_TRUE(RecordHas("3. 稻香 - 阿强")) << Why();
  room->Danmu(0, R"([{"uid":11,"name":"小明","text":"!skip"}])");
  EXPECT_TRUE(Logged("refused a moderator command from 小明: not a moderator")) << Why();
  room->Danmu(3, R"([{"uid":20,"name":"房管","admin":1,"text":"!skip"}])");
  EXPECT_TRUE(RecordHas("#2#")) << Why();
  EXPECT_EQ(U8(engine->Record()).find("晴天"), std::string::npos) << Why();
  room->Danmu(0, R"([{"uid":9000,"name":"主播本人","text":"!remove 2"}])");
  EXPECT_TRUE(RecordHas("#1#\r\n1. 七里香 - 小红")) << Why();
}

// Without a login the room masks names after LOG_IN_NOTICE (小***, uid 0):
// masked viewers are nobody in particular, so no limit per viewer binds them
// and none of them takes back another's song; the list's own rules still hold.
TEST_F(RoomFixture, MaskedViewersHaveNoIdentity) {
  room = std::make_unique<LiveRoom>();
  ASSERT_TRUE(room->Ready());
  Start(RoomSettings(*room, "maxLength = 4\n"));  // perViewer = 1
  ASSERT_TRUE(Logged("bilibili: reading room 5 (5440) without a login")) << Why();
  room->Danmu(0, R"([{"uid":11,"name":"小明","text":"点歌 晴天"},
                     {"uid":11,"name":"小明","text":"点歌 夜曲"}])");
  ASSERT_TRUE(Logged("request refused (limit of 1 per viewer): \"夜曲\" from 小明")) << Why();
  room->Command("mask");
  room->Danmu(0, R"([{"uid":12,"name":"小红","text":"点歌 七里香"},
                     {"uid":13,"name":"小丽","text":"点歌 稻香"},
                     {"uid":13,"name":"小丽","text":"点歌 晴天"}])");
  ASSERT_TRUE(RecordHas("3. 稻香 - 小***")) << Why();
  EXPECT_NE(U8(engine->Record()).find("2. 七里香 - 小***"), std::string::npos) << Why();
  EXPECT_TRUE(Logged("request refused (already in the list): \"晴天\" from 小***")) << Why();
  room->Danmu(0, R"([{"uid":12,"name":"小红","text":"!wrongsong"}])");
  EXPECT_TRUE(Logged("a masked viewer (小***) asked to take back a request")) << Why();
  room->Danmu(3, R"([{"uid":14,"name":"小王","text":"点歌 青花瓷"},
                     {"uid":15,"name":"小李","text":"点歌 菊花台"}])");
  EXPECT_TRUE(Logged("request refused (the list is full): \"菊花台\" from 小***")) << Why();
  EXPECT_TRUE(RecordHas("#4#")) << Why();
  EXPECT_EQ(room->Count(" sent "), 0);  // no answers without a login
}

// With the login cookie the engine answers in the room through the send
// endpoint: one danmaku at a time, paced, cut to the room's length.
TEST_F(RoomFixture, AnswersWithTheCookieArePacedAndCutToTheRoomsLength) {
  room = std::make_unique<LiveRoom>(kCookie, std::vector<std::string>{"--length", "20"});
  ASSERT_TRUE(room->Ready());
  setenv("VELNOR_BILIBILI_COOKIE", kCookie.c_str(), 1);
  setenv("VELNOR_BILIBILI_ANSWER_GAP_MS", "1100", 1);
  Start(RoomSettings(*room, "[answers]\nlanguage = en-US\n"));
  ASSERT_TRUE(Logged("bilibili: reading room 5 (5440) with the login cookie")) << Why();
  room->Danmu(0, R"([{"uid":11,"name":"小明","text":"点歌 晴天"},
                     {"uid":12,"name":"小红","text":"点歌 晴天"},
                     {"uid":13,"name":"阿强","text":"!skip"}])");
  ASSERT_TRUE(RoomLogs(" sent ", 3)) << Why();
  const std::string log = room->Log();
  EXPECT_NE(log.find(" sent @小明 added \"晴天\" at #1\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" sent @小红 \"晴天\" is already\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("10030"), std::string::npos) << log;  // never faster than the room takes
  EXPECT_FALSE(engine->HasWarning(u"did not take an answer")) << Why();
  unsetenv("VELNOR_BILIBILI_ANSWER_GAP_MS");
}

}  // namespace

namespace {

// IRC and the room at once: one list, each request with its platform's viewer.
TEST_F(RoomFixture, TheChatAndTheRoomFillOneList) {
  enginetest::IrcWorld irc("");
  ASSERT_TRUE(irc.Ready());
  room = std::make_unique<LiveRoom>();
  ASSERT_TRUE(room->Ready());
  Start(RoomSettings(
      *room, "[chat]\nenabled = 1\nserver = 127.0.0.1\nport = " + std::to_string(irc.Port()) +
                 "\nnick = cantorel\nchannel = #music\n"));
  ASSERT_TRUE(Logged("chat: joined #music")) << Why();
  ASSERT_TRUE(Logged("bilibili: reading room 5 (5440)")) << Why();
  ASSERT_TRUE(irc.Join("alice"));
  irc.Say("alice", "!sr Yesterday");
  ASSERT_TRUE(RecordHas("1. Yesterday - alice")) << Why();
  room->Danmu(0, R"([{"uid":11,"name":"小明","text":"点歌 晴天"},
                     {"uid":12,"name":"alice","text":"点歌 稻香"}])");
  // A room's viewer who shares a nick with the channel's is another viewer.
  EXPECT_TRUE(RecordHas("#3#\r\n1. Yesterday - alice\r\n2. 晴天 - 小明\r\n3. 稻香 - alice"))
      << Why();
}

}  // namespace
