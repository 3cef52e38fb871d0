// The companion program: reading both record forms, and the real program
// with its windows, messages and lifetime.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "SongListText.h"
#include "platform/SharedMemory.h"
#include "platform/Windows.h"

namespace {

using tolvane::ParseRecordText;

TEST(CompanionRecordText, BothFormsAndMalformedOnes) {
  struct Case {
    std::u16string text;
    std::vector<std::u16string> songs;
    bool settings;
  } cases[] = {
      {u"#2#\r\n1. 晴天 - 小明\r\n\r\n2. Yesterday - Bob",
       {u"1. 晴天 - 小明", u"2. Yesterday - Bob"},
       false},
      {u"#0#", {}, false},
      {u"", {}, false},
      {u"A\nB", {u"B"}, false},  // no header: the first line stands for it
      {u"Set|宋体|42|-28672|100|-16777216|0|0|0|0|0|2|-16777216|100|113|#1#\r\n1. a|b",
       {u"1. a|b"},
       true},
      {u"Set|宋体|42|-28672|100|-16777216|0|0|0|0|0|2|-16777216|100", {}, true},
      {u"Set|too|few|fields", {}, false},
  };
  for (const auto& c : cases) {
    const auto view = ParseRecordText(c.text);
    EXPECT_EQ(view.songs, c.songs) << tolvane::ToUtf8(c.text);
    EXPECT_EQ(view.hasSettings, c.settings) << tolvane::ToUtf8(c.text);
  }
  const auto view =
      ParseRecordText(u"Set|Noto Sans|30|-1|100|-16777216|0|0|0|0|0|2|-1|100|113|#0#");
  EXPECT_EQ(view.font, u"Noto Sans");
  EXPECT_EQ(view.fontSize, 30);
  EXPECT_EQ(view.hotkey, 113);
}

bool WaitUntil(const std::function<bool()>& done, int limitMs = 15000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

pid_t Spawn(const std::vector<std::string>& argv, const std::string& out) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  dup2(fd, 1);
  dup2(fd, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

// Waits (bounded) for the child to end; its exit status, or -1.
int Reap(pid_t pid, int limitMs = 15000) {
  int status = 0;
  const bool ended = WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limitMs);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct CompanionProcess : ::testing::Test {
  std::string dir;
  pid_t host = -1;

  void SetUp() override {
    std::string t = (std::filesystem::temp_directory_path() / "companion-XXXXXX").string();
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    dir = t;
    setenv("VELNOR_RUNTIME_DIR", dir.c_str(), 1);
    host = Spawn({"/bin/sleep", "600"}, dir + "/host.out");  // stands for the host process
  }
  void TearDown() override {
    if (host > 0) {
      kill(host, SIGKILL);
      waitpid(host, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  pid_t StartCompanion(const std::string& out) {
    return Spawn({VELNOR_TEST_TOLVANE, "7", std::to_string(host)}, dir + "/" + out);
  }
};

TEST_F(CompanionProcess, PrintsTheListWhenWokenOrPokedAndEndsWithItsHost) {
  // The record, held by this process as the engine would hold it.
  win::HANDLE mapping = win::CreateFileMappingW(
      win::INVALID_HANDLE_VALUE, nullptr, win::PAGE_READWRITE, 0, 2048, u"ForCantorelCSWrite");
  ASSERT_NE(mapping, nullptr);
  auto* view =
      static_cast<char16_t*>(win::MapViewOfFile(mapping, win::FILE_MAP_ALL_ACCESS, 0, 0, 2048));
  ASSERT_NE(view, nullptr);
  const std::u16string list = u"#2#\r\n1. 晴天 - 小明\r\n2. Yesterday - Bob";
  std::memcpy(view, list.c_str(), (list.size() + 1) * 2);

  const pid_t companion = StartCompanion("companion.out");
  ASSERT_TRUE(WaitUntil([] {
    return win::FindWindowW(nullptr, u"MessageFormCantorel") != 0 &&
           win::FindWindowW(nullptr, u"NebrinVelnor弹幕点歌系统") != 0;
  }));
  const std::string out = dir + "/companion.out";

  win::SendMessageW(win::FindWindowW(nullptr, u"MessageFormCantorel"), 1129, 0, 0);
  EXPECT_TRUE(WaitUntil([&] {
    return ReadAll(out).find(
               "Tolvane (woken): 2 songs\n  1. 晴天 - 小明\n  2. Yesterday - Bob\n") !=
           std::string::npos;
  })) << ReadAll(out);

  const std::u16string settings =
      u"Set|宋体|42|-28672|100|-16777216|0|0|0|0|0|2|-16777216|100|113|#1#\r\n1. 青花瓷 - 阿杰";
  std::memcpy(view, settings.c_str(), (settings.size() + 1) * 2);
  win::SendMessageW(win::FindWindowW(nullptr, u"NebrinVelnor弹幕点歌系统"), 1230, 0, 0);
  EXPECT_TRUE(WaitUntil([&] {
    return ReadAll(out).find(
               "Tolvane (hotkey): 1 song (font 宋体, size 42, hotkey 113)\n  1. 青花瓷 - 阿杰\n") !=
           std::string::npos;
  })) << ReadAll(out);

  // A second start wakes the running one and ends at once.
  const size_t wokenBefore = ReadAll(out).find("(woken)");
  EXPECT_EQ(Reap(StartCompanion("second.out")), 0);
  EXPECT_TRUE(WaitUntil(
      [&] { return ReadAll(out).find("(woken)", wokenBefore + 1) != std::string::npos; }));
  EXPECT_EQ(ReadAll(dir + "/second.out"), "");

  // It ends with its host, and its windows go with it.
  kill(host, SIGKILL);
  waitpid(host, nullptr, 0);
  host = -1;
  EXPECT_EQ(Reap(companion), 0);
  EXPECT_EQ(win::FindWindowW(nullptr, u"MessageFormCantorel"), 0u);

  win::UnmapViewOfFile(view);
  win::CloseHandle(mapping);
}

TEST_F(CompanionProcess, RefusesBadArguments) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{VELNOR_TEST_TOLVANE},
                                             {VELNOR_TEST_TOLVANE, "7"},
                                             {VELNOR_TEST_TOLVANE, "7", "abc"},
                                             {VELNOR_TEST_TOLVANE, "x", "12"},
                                             {VELNOR_TEST_TOLVANE, "7", "-5"}}) {
    EXPECT_EQ(Reap(Spawn(args, dir + "/bad.out")), 2);
  }
  EXPECT_EQ(win::FindWindowW(nullptr, u"MessageFormCantorel"), 0u);
}

}  // namespace
