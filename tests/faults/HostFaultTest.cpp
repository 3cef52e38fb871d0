// Faults of the engine's runtime, the engine and the companion, in
// velnor-host: each leaves the host running with the outcome the user is
// meant to see (a box, a log line, a refused configuration).
#include <gtest/gtest.h>
#include <signal.h>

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
        host_(HostCommand({"run", "--message-log", "boxes.txt"}), folder.dir.Path(), env,
              folder.Path("host.out")) {}
  // Sends one control line and waits for the reply that starts with `expect`.
  bool Ask(const std::string& line, const std::string& expect) {
    return host_.Write(line + "\n") && WaitForText(folder_.Path("host.out"), expect);
  }
  bool Send(const std::string& line) { return host_.Write(line + "\n"); }
  RunResult Quit() {
    host_.Write("quit\n");
    RunResult r;
    r.exit = host_.Wait();
    r.replies = ReadFile(folder_.Path("host.out"));
    return r;
  }

 private:
  HostFolder& folder_;
  Child host_;
};

TEST(RuntimeFaults, MonoAbsentShowsBox127RegistersNothingAndTheHostRunsOn) {
  HostFolder folder(Engine::kReal, false);
  const auto env = With(folder.Environment(), {"VELNOR_MONO_LIBRARY=/nonexistent/libmono.so"});
  Child list(HostCommand({"list"}), folder.dir.Path(), env, folder.Path("list.out"));
  ASSERT_EQ(list.Wait(), 0);
  const std::string listed = ReadFile(folder.Path("list.out"));
  EXPECT_NE(listed.find("VelnorMusic.so"), std::string::npos) << listed;
  EXPECT_EQ(listed.find("class:"), std::string::npos) << listed;

  Child render(
      HostCommand({"render", "--frames", "3", "--out", "frame.png", "--message-log", "boxes.txt"}),
      folder.dir.Path(), env, folder.Path("render.out"));
  ASSERT_EQ(render.Wait(), 0) << ReadFile(folder.Path("render.out"));
  EXPECT_TRUE(Contains(folder.Path("boxes.txt"), kBox127));
  EXPECT_TRUE(Contains(folder.Path("boxes.txt"), "faults-group-42"));
  EXPECT_EQ(ReadPng(folder.Path("frame.png")).width, 320);
  EXPECT_TRUE(Contains(folder.Path("scene.json"), "songs0"));  // the source is kept for later
}

TEST(RuntimeFaults, EngineAbsentShowsBox126DrawsTheRecordAndRefusesConfiguration) {
  HostFolder folder(Engine::kAbsent, false);
  WriteFile(folder.Path("record.txt"), kRedRecord);
  Child holder({VELNOR_FAULT_RECORD_HOLDER, folder.Path("record.txt")}, folder.dir.Path(),
               folder.Environment(), folder.Path("holder.out"));
  ASSERT_TRUE(WaitForText(folder.Path("holder.out"), "ready"));

  Child render(
      HostCommand({"render", "--frames", "2", "--out", "frame.png", "--message-log", "boxes.txt"}),
      folder.dir.Path(), folder.Environment(), folder.Path("render.out"));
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
  Child companion({VELNOR_FAULT_COMPANION, folder.Path("companion.got")}, folder.dir.Path(),
                  folder.Environment(), folder.Path("companion.out"));
  ASSERT_TRUE(WaitForText(folder.Path("companion.out"), "ready"));
  Child render(HostCommand({"render", "--frames", "2", "--out", "frame.png"}), folder.dir.Path(),
               With(folder.Environment(), {"VELNOR_SEND_TIMEOUT_MS=300"}),
               folder.Path("render.out"));
  EXPECT_EQ(render.Wait(), 0) << ReadFile(folder.Path("render.out"));
  EXPECT_TRUE(Contains(folder.Path("companion.got"), "got 1129"));  // woken, never answered
  EXPECT_EQ(kill(companion.Pid(), 0), 0);                           // and still hung
}

TEST(CompanionFaults, ACompanionKilledWhileAMessageIsInFlight) {
  HostFolder folder(Engine::kFault, false);
  Child companion({VELNOR_FAULT_COMPANION, folder.Path("companion.got")}, folder.dir.Path(),
                  folder.Environment(), folder.Path("companion.out"));
  ASSERT_TRUE(WaitForText(folder.Path("companion.out"), "ready"));
  // A wait far longer than the test's own limit: only the kill can end it.
  Child render(HostCommand({"render", "--frames", "2", "--out", "frame.png"}), folder.dir.Path(),
               With(folder.Environment(), {"VELNOR_SEND_TIMEOUT_MS=3600000"}),
               folder.Path("render.out"));
  ASSERT_TRUE(WaitForText(folder.Path("companion.got"), "got 1129"));
  companion.Kill(SIGKILL);
  EXPECT_EQ(companion.Wait(), 128 + SIGKILL);
  EXPECT_EQ(render.Wait(), 0) << ReadFile(folder.Path("render.out"));
  EXPECT_EQ(ReadPng(folder.Path("frame.png")).width, 320);
}

}  // namespace
}  // namespace faults
