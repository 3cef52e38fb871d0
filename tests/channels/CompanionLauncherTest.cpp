#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "TestSupport.h"
#include "channels/CompanionLauncher.h"
#include "platform/Crt.h"
#include "plugin/ProcessState.h"
#include "velnor_test/Wait.h"

namespace {

namespace fs = std::filesystem;

const std::string kForm = "MessageFormCantorel";
const std::string kMain = "NebrinVelnor弹幕点歌系统";

std::string WithoutTrailingNewlines(std::string line) {
  while (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

// Each test runs in its own host folder, the launcher's current directory.
class CompanionTest : public ChannelsTest {
 protected:
  void SetUp() override {
    ChannelsTest::SetUp();
    previous_ = fs::current_path();
    // The staging helper and the checks for launched-args.txt use relative paths, so the folder
    // must be current before they run.
    fs::current_path(host_.Path());
    record_ = (host_.Path() / "received.txt").string();
  }
  void TearDown() override {
    standIn_.reset();
    fs::current_path(previous_);
    ChannelsTest::TearDown();
  }

  // A real executable where the package keeps the companion.
  void StageCompanion() {
    fs::create_directories("plugins/VelnorMusic");
    fs::copy_file(CHANNELS_ARGS_RECORDER, "plugins/VelnorMusic/Tolvane.exe");
  }

  void StartStandIn(const std::vector<std::string>& titles) {
    std::vector<std::string> argv{CHANNELS_COMPANION_STAND_IN, record_};
    argv.insert(argv.end(), titles.begin(), titles.end());
    standIn_ = std::make_unique<ChildProcess>(argv, kPipes);
    std::string line;
    ASSERT_TRUE(standIn_->ReadLine(line));
    ASSERT_EQ(line, "ready");
  }

  std::string Received() const { return ReadFile(record_); }

  // The launched program's arguments, once it has written them.
  std::string LaunchedArgs() const {
    // The recorder writes under a temporary name and renames the file when it is complete, so once
    // it exists its content is whole. The wait ends after ten seconds at the latest.
    velnor_test::WaitUntil([] { return fs::exists("launched-args.txt"); }, std::chrono::seconds(10),
                           std::chrono::milliseconds(25));
    return ReadFile("launched-args.txt");
  }

  TempDir host_;
  fs::path previous_;
  std::string record_;
  std::unique_ptr<ChildProcess> standIn_;
};

TEST_F(CompanionTest, ARunningCompanionIsWokenNotStarted) {
  struct Case {
    std::vector<std::string> titles;
    std::string expected;
  } cases[] = {
      {{kMain, kForm}, kForm + "\t1129\t0\t0\n"},
      {{kMain}, kMain + "\t1129\t0\t0\n"},
      {{kForm}, kForm + "\t1129\t0\t0\n"},
      {{"messageformcantorel"}, "messageformcantorel\t1129\t0\t0\n"},  // titles ignore case
  };
  StageCompanion();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    fs::remove(record_);
    StartStandIn(c.titles);
    LastRefusalTime = 0;
    EXPECT_EQ(LaunchOrWakeCompanion(), 0);
    EXPECT_EQ(Received(), c.expected);
    standIn_.reset();
  }
  EXPECT_TRUE(Backend().LogLines().empty());
  EXPECT_FALSE(fs::exists("launched-args.txt"));
}

TEST_F(CompanionTest, WithoutACompanionTheExecutableIsStartedWithPlatformAndProcess) {
  StageCompanion();
  EXPECT_EQ(LaunchOrWakeCompanion(), 0);
  EXPECT_EQ(Backend().LogLines(), std::vector<std::string>{"Successed!"});
  EXPECT_EQ(LaunchedArgs(), "7 " + std::to_string(getpid()));
}

TEST_F(CompanionTest, AMissingExecutableLogsAndReturnsTheSystemError) {
  struct Case {
    bool folder;  // the package folder exists, the executable does not
    int expected;
  } cases[] = {{true, 2 /* ERROR_FILE_NOT_FOUND */}, {false, 3 /* ERROR_PATH_NOT_FOUND */}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder ? "folder without executable" : "no folder");
    fs::remove_all("plugins");
    if (c.folder) fs::create_directories("plugins/VelnorMusic");
    Backend().Reset();
    LastRefusalTime = 0;
    EXPECT_EQ(LaunchOrWakeCompanion(), c.expected);
    const std::vector<std::string> lines = Backend().LogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(WithoutTrailingNewlines(lines[0]), "return value:" + std::to_string(c.expected));
    EXPECT_EQ(lines[1], "GetLastError: " + std::to_string(c.expected));
  }
}

TEST_F(CompanionTest, CallsWithinTwoSecondsAreRefused) {
  StartStandIn({kMain});
  const auto now = static_cast<int>(static_cast<uint32_t>(win::_time64(nullptr)));
  struct Case {
    const char* name;
    int stamp;
    int expected;
  } cases[] = {
      {"first call", 0, 0},
      {"same second", now, -1},
      {"stamp ahead of the clock", now + 5, -1},
      {"two seconds later", now - 2, 0},
      {"long ago", now - 100000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(record_);
    LastRefusalTime = c.stamp;
    EXPECT_EQ(LaunchOrWakeCompanion(), c.expected);
    EXPECT_EQ(Received(), c.expected == 0 ? kMain + "\t1129\t0\t0\n" : "");
    // Every call stores its time, so a call right after it is refused.
    EXPECT_GE(LastRefusalTime, now);
    EXPECT_LE(LastRefusalTime, now + 5);
    EXPECT_EQ(LaunchOrWakeCompanion(), -1);
  }
  EXPECT_EQ(Received(), kMain + "\t1129\t0\t0\n");
  EXPECT_TRUE(Backend().LogLines().empty());
}

TEST_F(CompanionTest, TheHotkeyPokesTheMainWindowOnReleaseOnly) {
  StartStandIn({kMain, kForm});
  OnCompanionHotkey(7, 0, true);
  EXPECT_EQ(Received(), "");
  OnCompanionHotkey(7, 0, false);
  EXPECT_EQ(Received(), kMain + "\t1230\t0\t0\n");
  // The hotkey path leaves the stamp alone, so using it does not block a launch that follows.
  EXPECT_EQ(LastRefusalTime, 0);
}

TEST_F(CompanionTest, TheHotkeyNeverStartsTheCompanion) {
  StageCompanion();
  StartStandIn({kForm});
  OnCompanionHotkey(7, 0, false);
  standIn_.reset();
  OnCompanionHotkey(7, 0, false);  // no window of either title now
  EXPECT_EQ(Received(), "");
  EXPECT_TRUE(Backend().LogLines().empty());
  EXPECT_FALSE(fs::exists("launched-args.txt"));
}

}  // namespace
