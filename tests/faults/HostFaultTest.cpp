// Faults of the engine's runtime, the engine and the companion, in
// velnor-host: each leaves the host running with the outcome the user is
// meant to see (a box, a log line, a refused configuration).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FaultSupport.h"

namespace faults {
namespace {

const char kBox127[] = "错误码127，无法初始化环境";
const char kBox126[] = "错误码126，缺少dll";
const char kSettingsFailed[] = "发生错误,设置失败，请检查插件文件是否损坏";
const char kRedRecord[] =
    "Set|Liberation "
    "Sans|30|-65536|100|-16777216|0|0|0|0|0|2|-16777216|100|0|#2#\r\nAAAA\r\nBBBB\r\n";

std::vector<std::string> With(std::vector<std::string> env, const std::vector<std::string>& more) {
  env.insert(env.end(), more.begin(), more.end());
  return env;
}

// velnor-host run with control lines; the replies and the exit code.
struct RunResult {
  int exit = -1;
  std::string replies;
};

class HostRun {
 public:
  HostRun(HostFolder& folder, const std::vector<std::string>& env)
      : folder_(folder),
        host_(HostCommand({"run", "--message-log", "boxes.txt"}),
              ChildIn(folder.dir.Path(), env, folder.Path("host.out"))) {}
  // Sends one control line and waits for the reply that starts with `expect`.
  bool Ask(const std::string& line, const std::string& expect) {
    return host_.WriteLine(line) && WaitForText(folder_.Path("host.out"), expect);
  }
  bool Send(const std::string& line) { return host_.WriteLine(line); }
  RunResult Quit() {
    host_.WriteLine("quit");
    RunResult r;
    r.exit = host_.Wait();
    r.replies = ReadFile(folder_.Path("host.out"));
    return r;
  }

 private:
  HostFolder& folder_;
  ChildProcess host_;
};

TEST(RuntimeFaults, MonoAbsentShowsBox127RegistersNothingAndTheHostRunsOn) {
  HostFolder folder(Engine::kReal, false);
  const auto env = With(folder.Environment(), {"VELNOR_MONO_LIBRARY=/nonexistent/libmono.so"});
  ChildProcess list(HostCommand({"list"}),
                    ChildIn(folder.dir.Path(), env, folder.Path("list.out")));
  ASSERT_EQ(list.Wait(), 0);
  const std::string listed = ReadFile(folder.Path("list.out"));
  EXPECT_NE(listed.find("VelnorMusic.so"), std::string::npos) << listed;
  EXPECT_EQ(listed.find("class:"), std::string::npos) << listed;

  ChildProcess render(
      HostCommand({"render", "--frames", "3", "--out", "frame.png", "--message-log", "boxes.txt"}),
      ChildIn(folder.dir.Path(), env, folder.Path("render.out")));
  ASSERT_EQ(render.Wait(), 0) << ReadFile(folder.Path("render.out"));
  EXPECT_TRUE(Contains(folder.Path("boxes.txt"), kBox127));
  EXPECT_TRUE(Contains(folder.Path("boxes.txt"), "faults-group-42"));
  // Beside the box, what failed and what to do; the box's own text alone in the message log.
  const std::string shown = ReadFile(folder.Path("render.out"));
  EXPECT_NE(shown.find("+--- what happened, and what to do ---\n| The Mono runtime library "
                       "/nonexistent/libmono.so could not be loaded"),
            std::string::npos)
      << shown;
  EXPECT_FALSE(Contains(folder.Path("boxes.txt"), "could not be loaded"));
  EXPECT_EQ(ReadPng(folder.Path("frame.png")).width, 320);
  EXPECT_TRUE(Contains(folder.Path("scene.json"), "songs0"));  // the source is kept for later
}

TEST(RuntimeFaults, EngineAbsentShowsBox126DrawsTheRecordAndRefusesConfiguration) {
  HostFolder folder(Engine::kAbsent, false);
  WriteFile(folder.Path("record.txt"), kRedRecord);
  ChildProcess holder({VELNOR_FAULT_RECORD_HOLDER, folder.Path("record.txt")},
                      ChildIn(folder.dir.Path(), folder.Environment(), folder.Path("holder.out")));
  ASSERT_TRUE(WaitForText(folder.Path("holder.out"), "ready"));

  ChildProcess render(
      HostCommand({"render", "--frames", "2", "--out", "frame.png", "--message-log", "boxes.txt"}),
      ChildIn(folder.dir.Path(), folder.Environment(), folder.Path("render.out")));
  ASSERT_EQ(render.Wait(), 0) << ReadFile(folder.Path("render.out"));
  EXPECT_TRUE(Contains(folder.Path("boxes.txt"), kBox126));
  EXPECT_GT(ReadPng(folder.Path("frame.png")).Count(0xFF0000), 200u);  // the list, in red

  HostRun run(folder, folder.Environment());
  EXPECT_TRUE(run.Ask("configure songs0", "ok configure 0"));
  const RunResult result = run.Quit();
  EXPECT_EQ(result.exit, 0);
  EXPECT_NE(result.replies.find("ok configure 0 refused"), std::string::npos) << result.replies;
  EXPECT_TRUE(Contains(folder.Path("boxes.txt"), kSettingsFailed));
}

// A settings file the engine refuses: beside the settings error box, the
// file and its first mistake with the line, as the engine reported them.
TEST(EngineFaults, ARefusedSettingsFileIsNamedWithItsFirstMistake) {
  HostFolder folder(Engine::kReal, false);
  const std::string settings = folder.Path("my chat.ini");
  WriteFile(settings, "[chat]\nport = 99999\nnick = a b\n");
  HostRun run(folder, With(folder.Environment(),
                           {"VELNOR_ENGINE_SETTINGS=" + settings, "VELNOR_ENGINE_FORM=0"}));
  EXPECT_TRUE(run.Ask("configure songs0", "ok configure 0"));
  const RunResult result = run.Quit();
  EXPECT_NE(result.replies.find("ok configure 0 refused"), std::string::npos) << result.replies;
  EXPECT_EQ(ReadFile(folder.Path("boxes.txt")), std::string(kSettingsFailed) + "\n----\n");
  EXPECT_NE(result.replies.find("The first mistake: " + settings + ":2: "), std::string::npos)
      << result.replies;
}

TEST(EngineFaults, AnEngineThatThrowsInEveryCommand) {
  HostFolder folder(Engine::kFault, false);
  HostRun run(folder, With(folder.Environment(), {"VELNOR_FAULT_ENGINE=throw"}));
  EXPECT_TRUE(run.Ask("configure songs0", "ok configure 0"));
  EXPECT_TRUE(run.Ask("snapshot after.png", "ok snapshot"));
  const RunResult result = run.Quit();
  EXPECT_EQ(result.exit, 0) << result.replies;
  EXPECT_NE(result.replies.find("ok configure 0 refused"), std::string::npos) << result.replies;
  EXPECT_TRUE(Contains(folder.Path("boxes.txt"), kSettingsFailed));
  EXPECT_TRUE(Contains(folder.Path("velnor-host.log"), "the engine failed on"));
}

TEST(EngineFaults, AnExceptionOnAnEngineThreadLeavesTheHostRunning) {
  HostFolder folder(Engine::kFault, false);
  HostRun run(folder, With(folder.Environment(), {"VELNOR_FAULT_ENGINE=throw-background"}));
  ASSERT_TRUE(WaitForText(folder.Path("engine.thrown"), "\n"));
  // Frames and commands go on after the thread has died.
  EXPECT_TRUE(run.Ask("configure songs0", "ok configure 0"));
  EXPECT_TRUE(run.Ask("snapshot after.png", "ok snapshot"));
  const RunResult result = run.Quit();
  EXPECT_EQ(result.exit, 0) << result.replies;
  EXPECT_NE(result.replies.find("ok configure 0 accepted"), std::string::npos) << result.replies;
}

// A command that does not return holds the host's thread: no frames and no
// control lines are served meanwhile. Once it returns, all goes on.
TEST(EngineFaults, AnEngineThatBlocksHoldsTheHostUntilItReturns) {
  HostFolder folder(Engine::kFault, false);
  HostRun run(folder, With(folder.Environment(), {"VELNOR_FAULT_ENGINE=block"}));
  ASSERT_TRUE(run.Send("configure songs0"));
  ASSERT_TRUE(WaitForText(folder.Path("engine.blocked"), "ShowForm:"));
  WriteFile(folder.Path("engine.release"), "");
  EXPECT_TRUE(WaitForText(folder.Path("host.out"), "ok configure 0 accepted"));
  EXPECT_TRUE(run.Ask("snapshot after.png", "ok snapshot"));
  EXPECT_EQ(run.Quit().exit, 0);
}

// With the runtime, a missing companion costs two log lines at scene start;
// configuration is the engine's answer alone.
TEST(CompanionFaults, AbsentLogsTheFailedStartAndTheHostGoesOn) {
  HostFolder folder(Engine::kFault, false);
  HostRun run(folder, folder.Environment());
  EXPECT_TRUE(run.Ask("configure songs0", "ok configure 0"));
  const RunResult result = run.Quit();
  EXPECT_EQ(result.exit, 0);
  EXPECT_NE(result.replies.find("ok configure 0 accepted"), std::string::npos) << result.replies;
  const std::string log = ReadFile(folder.Path("velnor-host.log"));
  EXPECT_NE(log.find("return value:"), std::string::npos) << log;
  EXPECT_NE(log.find("GetLastError: 2"), std::string::npos) << log;  // file not found
}

TEST(CompanionFaults, AHungCompanionHoldsTheHostForTheBoundedWaitOnly) {
  HostFolder folder(Engine::kFault, false);
  ChildProcess companion(
      {VELNOR_FAULT_COMPANION, folder.Path("companion.got")},
      ChildIn(folder.dir.Path(), folder.Environment(), folder.Path("companion.out")));
  ASSERT_TRUE(WaitForText(folder.Path("companion.out"), "ready"));
  ChildProcess render(
      HostCommand({"render", "--frames", "2", "--out", "frame.png"}),
      ChildIn(folder.dir.Path(), With(folder.Environment(), {"VELNOR_SEND_TIMEOUT_MS=300"}),
              folder.Path("render.out")));
  EXPECT_EQ(render.Wait(), 0) << ReadFile(folder.Path("render.out"));
  EXPECT_TRUE(Contains(folder.Path("companion.got"), "got 1129"));  // woken, never answered
  EXPECT_EQ(kill(companion.Pid(), 0), 0);                           // and still hung
}

TEST(CompanionFaults, ACompanionKilledWhileAMessageIsInFlight) {
  HostFolder folder(Engine::kFault, false);
  ChildProcess companion(
      {VELNOR_FAULT_COMPANION, folder.Path("companion.got")},
      ChildIn(folder.dir.Path(), folder.Environment(), folder.Path("companion.out")));
  ASSERT_TRUE(WaitForText(folder.Path("companion.out"), "ready"));
  // A wait far longer than the test's own limit: only the kill can end it.
  ChildProcess render(
      HostCommand({"render", "--frames", "2", "--out", "frame.png"}),
      ChildIn(folder.dir.Path(), With(folder.Environment(), {"VELNOR_SEND_TIMEOUT_MS=3600000"}),
              folder.Path("render.out")));
  ASSERT_TRUE(WaitForText(folder.Path("companion.got"), "got 1129"));
  companion.Signal(SIGKILL);
  EXPECT_EQ(companion.Wait(), -1);
  EXPECT_EQ(companion.TermSignal(), SIGKILL);
  EXPECT_EQ(render.Wait(), 0) << ReadFile(folder.Path("render.out"));
  EXPECT_EQ(ReadPng(folder.Path("frame.png")).width, 320);
}

// Without XDG_RUNTIME_DIR the runtime directory is <tmp>/velnor-<uid>, a
// name another user can take first (a folder of theirs, a link). The host
// then works in a private folder of its own, says so with what to set, and
// hands that folder to the companion, whose environment has none of the
// engine's secrets (VELNOR_CHAT_PASSWORD, the variable named by passwordEnv
// and the Bilibili login cookie VELNOR_BILIBILI_COOKIE).
TEST(RuntimeDirTaken, TheOverlayWorksInAPrivateFolderThatTheCompanionIsGiven) {
  struct Taking {
    const char* name;
    bool needsRoot;
  };
  for (const Taking taking : {Taking{"link", false}, Taking{"folder of another user", true}}) {
    if (taking.needsRoot && geteuid() != 0) continue;
    SCOPED_TRACE(taking.name);
    HostFolder folder(Engine::kReal, false);
    const std::string tmp = folder.Path("tmp");
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    const std::string shared = tmp + "/velnor-" + std::to_string(geteuid());
    if (taking.needsRoot) {
      ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
      ASSERT_EQ(chown(shared.c_str(), 65534, 65534), 0);
    } else {
      ASSERT_EQ(symlink(folder.Runtime().c_str(), shared.c_str()), 0);
    }
    // The companion records the environment it was started with, and uses
    // the runtime folder until it is let go.
    const std::string companion = folder.Path("plugins/VelnorMusic/Tolvane.exe");
    const std::string release = folder.Path("companion.release");
    WriteFile(companion, "#!/bin/sh\nenv > '" + folder.Path("companion.env") + "'\nexec '" +
                             VELNOR_TEST_RUNTIME_PEER + "' runtime '" + release + "' > '" +
                             folder.Path("companion.out") + "'\n");
    ASSERT_EQ(chmod(companion.c_str(), 0700), 0);
    WriteFile(folder.Path("requests.txt"), "viewer: a song of the private folder\n");
    WriteFile(folder.Path("engine.ini"),
              "[requests]\nfile = " + folder.Path("requests.txt") +
                  "\n[chat]\nenabled = 1\nserver = 127.0.0.1\nport = 9\nnick = bot\n"
                  "channel = #c\npasswordEnv = MY_CHAT_TOKEN\n");
    std::vector<std::string> env;  // the folder's, without its runtime directory
    for (const std::string& e : folder.Environment()) {
      if (e.rfind("VELNOR_RUNTIME_DIR=", 0) != 0) env.push_back(e);
    }
    ChildProcess render(
        HostCommand({"render", "--frames", "3", "--out", "frame.png"}),
        ChildIn(folder.dir.Path(),
                With(env, {"VELNOR_RUNTIME_DIR=", "XDG_RUNTIME_DIR=", "TMPDIR=" + tmp,
                           "VELNOR_ENGINE_SETTINGS=" + folder.Path("engine.ini"),
                           "VELNOR_CHAT_PASSWORD=first-secret", "MY_CHAT_TOKEN=second-secret",
                           "VELNOR_BILIBILI_COOKIE=SESSDATA=third-secret"}),
                folder.Path("render.out")));
    ASSERT_EQ(render.Wait(), 0) << ReadFile(folder.Path("render.out"));
    EXPECT_GT(ReadPng(folder.Path("frame.png")).Count(0xFF9000), 200u);  // the list, in orange
    const std::string log = ReadFile(folder.Path("velnor-host.log"));
    EXPECT_NE(log.find("[warning] VelnorMusic: the runtime directory " + shared), std::string::npos)
        << log;
    EXPECT_NE(log.find("Set XDG_RUNTIME_DIR"), std::string::npos) << log;

    ASSERT_TRUE(WaitForText(folder.Path("companion.env"), "VELNOR_RUNTIME_DIR="));
    const std::string companionEnv = ReadFile(folder.Path("companion.env"));
    const size_t at = companionEnv.find("\nVELNOR_RUNTIME_DIR=" + shared + "-");
    ASSERT_NE(at, std::string::npos) << companionEnv;
    const std::string given =
        companionEnv.substr(at + 20, companionEnv.find('\n', at + 1) - at - 20);
    EXPECT_NE(log.find("using " + given + " instead"), std::string::npos) << log;
    struct stat st {};
    ASSERT_EQ(lstat(given.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(companionEnv.find("VELNOR_CHAT_PASSWORD"), std::string::npos) << companionEnv;
    EXPECT_EQ(companionEnv.find("MY_CHAT_TOKEN"), std::string::npos) << companionEnv;
    EXPECT_EQ(companionEnv.find("VELNOR_BILIBILI_COOKIE"), std::string::npos) << companionEnv;
    EXPECT_EQ(companionEnv.find("secret"), std::string::npos) << companionEnv;

    // The host has ended; the folder goes once the companion, its last
    // user, ends too.
    ASSERT_TRUE(WaitForText(folder.Path("companion.out"), "holds " + given));
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << "kept while the companion uses it";
    WriteFile(release, "");
    bool gone = false;
    for (int i = 0; i < 2000 && !gone; ++i) {
      gone = lstat(given.c_str(), &st) != 0 && errno == ENOENT;
      if (!gone) usleep(10000);
    }
    EXPECT_TRUE(gone) << given << " left behind";
  }
}

}  // namespace
}  // namespace faults
