// The whole package in velnor-host: the plugin hosts the real engine, which
// takes requests from the request file or from a real IRC server, and the
// overlay shows them; the companion is started, woken and poked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "HostProcess.h"
#include "IrcWorld.h"
#include "RecordText.h"
#include "platform/Utf.h"
#include "platform/Windows.h"
#include "velnor_test/ChildProcess.h"
#include "velnor_test/ClosedPort.h"
#include "velnor_test/TempFolder.h"
#include "velnor_test/Wait.h"

using enginetest::AddSong;
using enginetest::HostProcess;
using enginetest::IrcWorld;
using enginetest::OrangePixels;
using enginetest::WaitUntil;

namespace {

const std::string kToken = "oauth:e2e-s3cret-t0ken";

std::string FileSettings(const HostProcess& host, const std::string& extra = "") {
  return "[requests]\nfile = " + host.Files().Requests() + "\n" + extra;
}

TEST(OverlayEndToEnd, RenderShowsTheRequestFile) {
  HostProcess host;
  host.WriteSettings(FileSettings(host));
  const std::string empty = host.Files().folder + "/empty.png";
  ASSERT_EQ(host.Render(3, empty), 0) << host.Output();

  host.WriteRequests("小明: 晴天\nAlice: Bohemian Rhapsody\n阿杰: 青花瓷\n");
  const std::string full = host.Files().folder + "/overlay.png";
  ASSERT_EQ(host.Render(3, full), 0) << host.Output();
  // The list is drawn in the default orange; without requests nothing is.
  EXPECT_EQ(OrangePixels(empty), 0);
  EXPECT_GT(OrangePixels(full), 500);
  EXPECT_NE(host.LogText().find("Cantorel: request taken: #1 \"晴天\" from 小明"),
            std::string::npos)
      << host.LogText();
}

TEST(OverlayEndToEnd, ChatRequestReachesTheOverlay) {
  IrcWorld irc(kToken);
  ASSERT_TRUE(irc.Ready());
  ASSERT_TRUE(irc.Join("streamer"));  // first in the channel: its operator
  HostProcess host;
  host.WriteSettings(
      "[chat]\nenabled = 1\nserver = 127.0.0.1\nport = " + std::to_string(irc.Port()) +
      "\nnick = songbot\nchannel = #music\n[requests]\nfile =\nperViewer = 1\n");
  ASSERT_TRUE(host.StartRun({"VELNOR_CHAT_PASSWORD=" + kToken}));
  ASSERT_TRUE(irc.WaitForChannel("streamer", "songbot(~songbot@127.0.0.1) has joined"))
      << host.LogText() << host.Output();
  const std::string before = host.Snapshot("before");
  ASSERT_FALSE(before.empty()) << host.Output();
  EXPECT_EQ(OrangePixels(before), 0);

  ASSERT_TRUE(irc.Join("viewer"));
  irc.Say("viewer", "!sr 晴天");
  ASSERT_TRUE(irc.WaitForChannel("viewer", "<songbot> @viewer added \"晴天\" at #1"));
  irc.Say("viewer", "!sr 七里香");
  EXPECT_TRUE(irc.WaitForChannel("viewer", "<songbot> @viewer you have reached the limit of 1"));
  irc.Say("viewer", "!skip");
  EXPECT_TRUE(irc.WaitForChannel("viewer", "<songbot> @viewer only moderators can do that"));

  // The answer in chat can come before the host's next frame has drawn the
  // list: the overlay is judged on the pictures that follow.
  long orange = 0;
  EXPECT_TRUE(WaitUntil([&] { return (orange = OrangePixels(host.Snapshot("after"))) > 100; }))
      << orange << " orange pixels";

  // The streamer skips: the overlay is empty again.
  irc.Say("streamer", "!skip");
  ASSERT_TRUE(irc.WaitForChannel("streamer", "<songbot> skipped \"晴天\""));
  EXPECT_TRUE(WaitUntil([&] { return (orange = OrangePixels(host.Snapshot("skipped"))) == 0; }))
      << orange << " orange pixels";
  EXPECT_EQ(host.Quit(), 0);

  const std::string everything =
      host.LogText() + host.Output() + enginetest::ReadFileText(host.Files().Scene());
  // What the engine did is in the host log.
  for (const char* line :
       {"Cantorel: chat: connected to 127.0.0.1 as songbot", "Cantorel: chat: joined #music",
        "Cantorel: request taken: #1 \"晴天\" from viewer",
        "Cantorel: request refused (limit of 1 per viewer): \"七里香\" from viewer",
        "Cantorel: refused a moderator command from viewer: not a moderator",
        "Cantorel: streamer removed #1 \"晴天\""}) {
    EXPECT_NE(host.LogText().find(line), std::string::npos) << line << "\n" << host.LogText();
  }
  EXPECT_EQ(everything.find("s3cret"), std::string::npos);
}

TEST(OverlayEndToEnd, CompanionIsStartedPokedByTheHotkeyAndEndsWithTheHost) {
  HostProcess host;
  host.WriteSettings(FileSettings(host, "[overlay]\nhotkey = 113\n"));
  host.WriteRequests("小明: 晴天\n");
  ASSERT_TRUE(host.StartRun());
  // Not running yet: the scene start launches it, with the host's process id.
  ASSERT_TRUE(host.WaitForOutput("Tolvane: running for host process " + std::to_string(host.Pid()) +
                                 " (platform 7)"))
      << host.Output() << host.LogText();
  EXPECT_TRUE(host.WaitForOutput("Tolvane (started): 1 song (font 宋体, size 42, hotkey 113)"));

  host.Control("press F2");
  ASSERT_TRUE(host.WaitForOutput("ok press 113"));
  EXPECT_EQ(host.Output().find("Tolvane (hotkey)"), std::string::npos);  // only the release acts
  host.Control("release F2");
  ASSERT_TRUE(host.WaitForOutput("ok release 113 fired 1")) << host.Output();
  EXPECT_TRUE(host.WaitForOutput(
      "Tolvane (hotkey): 1 song (font 宋体, size 42, hotkey 113)\n  1. 晴天 - 小明\n"))
      << host.Output();

  EXPECT_EQ(host.Quit(), 0);
  EXPECT_TRUE(WaitUntil([] {
    return win::FindWindowW(nullptr, u"NebrinVelnor弹幕点歌系统") == 0 &&
           win::FindWindowW(nullptr, u"MessageFormCantorel") == 0;
  }));
}

TEST(OverlayEndToEnd, RunningCompanionIsWokenByTheLauncher) {
  HostProcess host;
  host.WriteSettings(FileSettings(host));
  host.WriteRequests("Alice: Yesterday\n");
  // A companion already runs (for this test process as its host).
  const std::string out = host.Files().folder + "/companion.out";
  velnor_test::ChildProcess companion(
      {VELNOR_TEST_MONO, VELNOR_TEST_TOLVANE, "7", std::to_string(getpid())},
      {.env = {{"DISPLAY", std::nullopt}}, .outputFile = out, .appendOutput = true});
  ASSERT_TRUE(companion.Started());
  ASSERT_TRUE(WaitUntil([] { return win::FindWindowW(nullptr, u"MessageFormCantorel") != 0; }));

  ASSERT_TRUE(host.StartRun());
  EXPECT_TRUE(WaitUntil([&] {
    return enginetest::ReadFileText(out).find(
               "Tolvane (woken): 1 song\n  1. Yesterday - Alice\n") != std::string::npos;
  })) << enginetest::ReadFileText(out);
  EXPECT_EQ(host.Quit(), 0);
  EXPECT_EQ(host.Output().find("Tolvane: running"), std::string::npos);  // no second one started
  EXPECT_EQ(host.LogText().find("Successed!"), std::string::npos);

  companion.End();
}

}  // namespace

namespace {

// The engine's warnings are host warnings in the host's log, whether the
// chat's thread raises them or a command on the host's thread does.
TEST(OverlayEndToEnd, EngineWarningsAreWarningsInTheHostLog) {
  const velnor_test::ClosedPort closed;
  ASSERT_NE(closed.Port(), 0);
  const std::string port = std::to_string(closed.Port());
  HostProcess host;
  host.WriteSettings("[chat]\nenabled = 1\nserver = 127.0.0.1\nport = " + port +
                     "\nnick = songbot\nchannel = #music\nreconnectMinSeconds = 1\n"
                     "[requests]\nfile =\n");
  ASSERT_TRUE(host.StartRun());
  const std::string chat = "[warning] Cantorel: chat: cannot connect to 127.0.0.1:" + port +
                           " without TLS (connection refused";
  EXPECT_TRUE(WaitUntil([&] { return host.LogText().find(chat) != std::string::npos; }))
      << host.LogText();

  std::filesystem::remove(host.Files().Settings());
  host.Control("configure Velnor点歌插件");
  ASSERT_TRUE(host.WaitForOutput("ok configure 0 accepted")) << host.Output();
  EXPECT_NE(host.LogText().find("[warning] Cantorel: the settings file " + host.Files().Settings() +
                                " named by VELNOR_ENGINE_SETTINGS does not exist"),
            std::string::npos)
      << host.LogText();
  EXPECT_EQ(host.Quit(), 0);
}

TEST(OverlayEndToEnd, PropertiesReloadTheEngineSettings) {
  HostProcess host;
  host.WriteSettings(FileSettings(host));
  host.WriteRequests("小明: 晴天\n");
  ASSERT_TRUE(host.StartRun());
  ASSERT_TRUE(host.WaitForOutput("Tolvane (started)")) << host.Output();

  // A settings file with a mistake: the properties are refused, the log says why.
  host.WriteSettings(FileSettings(host, "[overlay]\nfontSize = huge\n"));
  host.Control("configure Velnor点歌插件");
  ASSERT_TRUE(host.WaitForOutput("ok configure 0 ")) << host.Output();
  EXPECT_NE(host.Output().find("ok configure 0 refused"), std::string::npos) << host.Output();
  EXPECT_NE(host.LogText().find("[overlay] fontSize: expected a whole number"), std::string::npos)
      << host.LogText();

  // A valid one that sets a style: accepted, and the source's settings change.
  host.WriteSettings(FileSettings(host, "[overlay]\nfontSize = 30\ncolor = #00FF00\n"));
  host.Control("configure Velnor点歌插件");
  ASSERT_TRUE(host.WaitForOutput("ok configure 0 accepted")) << host.Output();
  EXPECT_EQ(host.Quit(), 0);
  const std::string scene = enginetest::ReadFileText(host.Files().Scene());
  EXPECT_NE(scene.find("\"fontSize\""), std::string::npos) << scene;
  EXPECT_NE(scene.find("30"), std::string::npos) << scene;
  EXPECT_NE(scene.find("-16711936"), std::string::npos) << scene;  // 0xFF00FF00
}

// Two hosts of one user: the engine of the first (the leader) serves the
// companion's queue window; when that host ends, the other engine takes the
// window over. The companion's actions reach the engine that writes the record.
std::u16string lastSnapshot;

win::LRESULT SnapshotProc(win::HWND window, win::UINT message, win::WPARAM wParam,
                          win::LPARAM lParam) {
  if (message != win::WM_COPYDATA) return win::DefWindowProcW(window, message, wParam, lParam);
  const auto* data = reinterpret_cast<const win::COPYDATASTRUCT*>(lParam);
  if (data->dwData == 100)
    lastSnapshot.assign(static_cast<const char16_t*>(data->lpData), data->cbData / 2);
  return 1;
}

// The process id of the engine that serves the queue window now (0: none).
long ServingEngine(win::HWND subscriber) {
  const win::HWND queue = win::FindWindowW(nullptr, u"CantorelQueue");
  if (queue == 0) return 0;
  lastSnapshot.clear();
  std::u16string none = u"";
  win::COPYDATASTRUCT data{1, 2, none.data()};
  if (win::SendMessageW(queue, win::WM_COPYDATA, subscriber,
                        reinterpret_cast<win::LPARAM>(&data)) != 1)
    return 0;
  WaitUntil([] {
    win::PumpMessages();
    return !lastSnapshot.empty();
  });
  const size_t at = lastSnapshot.find(u"\nengine\t");
  if (at == std::u16string::npos) return 0;
  long pid = 0;
  for (size_t i = at + 8;
       i < lastSnapshot.size() && lastSnapshot[i] >= u'0' && lastSnapshot[i] <= u'9'; ++i)
    pid = pid * 10 + (lastSnapshot[i] - u'0');
  return pid;
}

// The shared record's text, with its list at the end.
bool RecordEndsWith(const std::string& list) {
  const std::string record = platform::Utf16ToUtf8(enginetest::ReadRecordText());
  return record.size() >= list.size() &&
         record.compare(record.size() - list.size(), list.size(), list) == 0;
}

TEST(OverlayEndToEnd, OneEngineServesTheCompanionAndAnotherTakesOverWhenItsHostEnds) {
  HostProcess first, second;
  velnor_test::RuntimeDirScope shared("two-hosts");
  const std::string runtime = "VELNOR_RUNTIME_DIR=" + shared.Path().string();
  first.WriteSettings(FileSettings(first));
  first.WriteRequests("Alice: Yesterday\n");
  second.WriteSettings(FileSettings(second));
  second.WriteRequests("Bob: Help\n");
  win::WNDCLASSW wc{};
  wc.lpfnWndProc = SnapshotProc;
  wc.lpszClassName = u"Two Hosts Test Window";
  win::RegisterClassW(&wc);
  const win::HWND subscriber = win::CreateWindowExW(0, u"Two Hosts Test Window", u"", 0, 0, 0, 0, 0,
                                                    0, nullptr, nullptr, nullptr);
  ASSERT_NE(subscriber, 0u);

  ASSERT_TRUE(first.StartRun({runtime}));
  ASSERT_TRUE(first.WaitForOutput("Tolvane: running")) << first.Output();
  ASSERT_TRUE(second.StartRun({runtime}));
  // The second host's engine follows the first's: it takes no requests.
  ASSERT_TRUE(WaitUntil([&] {
    return second.LogText().find("another host of this user runs the song-request engine") !=
           std::string::npos;
  })) << second.LogText();
  EXPECT_EQ(ServingEngine(subscriber), first.Pid());
  EXPECT_EQ(second.LogText().find("request taken"), std::string::npos);
  // An action goes to the leader: its record and its log show it.
  EXPECT_EQ(AddSong(u"Carol\t七里香"), 1);
  EXPECT_TRUE(RecordEndsWith("#2#\r\n1. Yesterday - Alice\r\n2. 七里香 - Carol"));
  const std::string added = "companion: added #2 \"七里香\" for Carol";
  EXPECT_TRUE(WaitUntil([&] { return first.LogText().find(added) != std::string::npos; }))
      << first.LogText();

  EXPECT_EQ(first.Quit(), 0);
  EXPECT_TRUE(WaitUntil([&] { return ServingEngine(subscriber) == second.Pid(); }));
  EXPECT_TRUE(
      WaitUntil([&] { return second.LogText().find("request taken") != std::string::npos; }));
  // The new leader takes the actions now.
  EXPECT_EQ(AddSong(u"Dave\tHey Jude"), 1);
  EXPECT_TRUE(RecordEndsWith("#2#\r\n1. Help - Bob\r\n2. Hey Jude - Dave"));
  EXPECT_TRUE(WaitUntil([&] {
    return second.LogText().find("companion: added #2 \"Hey Jude\" for Dave") != std::string::npos;
  })) << second.LogText();
  EXPECT_EQ(second.LogText().find("七里香"), std::string::npos);  // the follower took nothing then
  EXPECT_EQ(second.Quit(), 0);
  win::DestroyWindow(subscriber);
}

}  // namespace
