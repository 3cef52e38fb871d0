// The companion program without a desktop: the real Tolvane.exe under mono
// prints the record's song list (both forms) when it starts, is woken or is
// poked by the hotkey; a second start wakes the first; it refuses what is not
// its messages, and ends with its host.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <string>

#include "platform/SharedMemory.h"
#include "platform/Windows.h"
#include "velnor_test/ChildProcess.h"
#include "velnor_test/Files.h"
#include "velnor_test/TempFolder.h"
#include "velnor_test/Wait.h"

namespace {

using velnor_test::ChildOptions;
using velnor_test::ChildProcess;
using velnor_test::ReadFile;
using velnor_test::WaitUntil;

constexpr const char16_t* kMainTitle = u"MessageFormCantorel";
constexpr const char16_t* kPlatformTitle = u"NebrinVelnor弹幕点歌系统";

// The record, held by the test as the engine would hold it.
struct Record {
  win::HANDLE mapping = win::CreateFileMappingW(
      win::INVALID_HANDLE_VALUE, nullptr, win::PAGE_READWRITE, 0, 2048, u"ForCantorelCSWrite");
  char16_t* view = static_cast<char16_t*>(
      mapping ? win::MapViewOfFile(mapping, win::FILE_MAP_ALL_ACCESS, 0, 0, 2048) : nullptr);
  ~Record() {
    if (view) win::UnmapViewOfFile(view);
    if (mapping) win::CloseHandle(mapping);
  }
  void Write(const std::u16string& text) {
    std::memset(view, 0, 2048);
    std::memcpy(view, text.c_str(), text.size() * 2);
  }
};

struct CompanionProcess : ::testing::Test {
  velnor_test::RuntimeDirScope runtime{"companion"};
  velnor_test::TempDir folder{"companion"};
  ChildProcess host{{"/bin/sleep", "600"}};  // stands for the host process

  std::string Out(const std::string& name) const { return (folder.Path() / name).string(); }
  // The companion for the host, without a desktop, its output in the file.
  // Without `args`: the platform code and the host's process id.
  void Start(ChildProcess& companion, const std::string& out,
             const std::vector<std::string>* given = nullptr) {
    std::vector<std::string> args = {VELNOR_TEST_MONO, VELNOR_TEST_TOLVANE};
    if (given) {
      args.insert(args.end(), given->begin(), given->end());
    } else {
      args.insert(args.end(), {"7", std::to_string(host.Pid())});
    }
    ChildOptions options{.env = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}},
                         .outputFile = Out(out),
                         .errorToOutput = true};
    ASSERT_TRUE(companion.Start(args, options));
  }
  static bool Running() {
    return win::FindWindowW(nullptr, kMainTitle) != 0 &&
           win::FindWindowW(nullptr, kPlatformTitle) != 0;
  }
};

TEST_F(CompanionProcess, PrintsBothRecordFormsWhenWokenOrPokedAndEndsWithItsHost) {
  Record record;
  ASSERT_NE(record.view, nullptr);
  record.Write(u"#2#\r\n1. 晴天 - 小明\r\n2. Yesterday - Bob");
  ChildProcess companion;
  Start(companion, "companion.out");
  ASSERT_TRUE(WaitUntil(Running));
  const std::string out = Out("companion.out");
  EXPECT_TRUE(WaitUntil([&] {
    return ReadFile(out).find(
               "Tolvane (started): 2 songs\n  1. 晴天 - 小明\n  2. Yesterday - Bob\n") !=
           std::string::npos;
  })) << ReadFile(out);
  EXPECT_NE(ReadFile(out).find("Tolvane: running for host process " + std::to_string(host.Pid()) +
                               " (platform 7)\n"),
            std::string::npos);

  // Each wake prints the record as the overlay reads it; the message is
  // handled before the send returns.
  const struct {
    std::u16string record;
    std::string printed;
  } cases[] = {
      {u"#2#\r\n1. 晴天 - 小明\r\n\r\n2. Yesterday - Bob",
       "2 songs\n  1. 晴天 - 小明\n  2. Yesterday - Bob\n"},
      {u"#0#", "the song list is empty\n"},
      {u"", "the song list is empty\n"},
      {u"A\nB", "1 song\n  B\n"},  // no header: the first line stands for it
      {u"Set|宋体|42|-28672|100|-16777216|0|0|0|0|0|2|-16777216|100|113|#1#\r\n1. a|b",
       "1 song (font 宋体, size 42, hotkey 113)\n  1. a|b\n"},
      {u"Set|Noto Sans| 30px|-1|100|-16777216|0|0|0|0|0|2|-1|100|+0|#1#\r\n1. x",
       "1 song (font Noto Sans, size 30)\n  1. x\n"},
      {u"Set|宋体|42|-28672|100|-16777216|0|0|0|0|0|2|-16777216|100", "the song list is empty\n"},
      {u"Set|too|few|fields", "the song list is empty\n"},
  };
  for (const auto& c : cases) {
    record.Write(c.record);
    const size_t before = ReadFile(out).size();
    win::SendMessageW(win::FindWindowW(nullptr, kMainTitle), 1129, 0, 0);
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(out).size() > before; }));
    EXPECT_EQ(ReadFile(out).substr(before), "Tolvane (woken): " + c.printed);
  }
  record.Write(u"#1#\r\n1. 青花瓷 - 阿杰");
  win::SendMessageW(win::FindWindowW(nullptr, kPlatformTitle), 1230, 0, 0);
  EXPECT_TRUE(WaitUntil([&] {
    return ReadFile(out).find("Tolvane (hotkey): 1 song\n  1. 青花瓷 - 阿杰\n") !=
           std::string::npos;
  })) << ReadFile(out);

  // A second start wakes the running one and ends at once, silently.
  const size_t before = ReadFile(out).size();
  ChildProcess second;
  Start(second, "second.out");
  EXPECT_EQ(second.Wait(), 0);
  EXPECT_EQ(ReadFile(Out("second.out")), "");
  EXPECT_TRUE(
      WaitUntil([&] { return ReadFile(out).find("(woken)", before) != std::string::npos; }));

  // It ends with its host, and its windows go with it.
  host.Signal(SIGKILL);
  host.Wait();
  EXPECT_EQ(companion.Wait(), 0);
  EXPECT_EQ(win::FindWindowW(nullptr, kMainTitle), 0u);
  EXPECT_EQ(win::FindWindowW(nullptr, kPlatformTitle), 0u);
}

TEST_F(CompanionProcess, RefusesWhatIsNotItsMessagesAndGoesOn) {
  ChildProcess companion;
  Start(companion, "companion.out");
  ASSERT_TRUE(WaitUntil(Running));
  const win::HWND platform = win::FindWindowW(nullptr, kPlatformTitle);
  // A close from outside, a stranger's message, copy-data that is no
  // snapshot and a snapshot that does not parse.
  EXPECT_EQ(win::SendMessageW(platform, win::WM_CLOSE, 0, 0), 0);
  EXPECT_EQ(win::SendMessageW(platform, 4242, 1, 2), 0);
  std::u16string text = u"VelnorQueue\t1\nengine\tx\n";
  win::COPYDATASTRUCT snapshot{100, static_cast<win::DWORD>(text.size() * 2), text.data()};
  win::COPYDATASTRUCT other{7, static_cast<win::DWORD>(text.size() * 2), text.data()};
  EXPECT_EQ(static_cast<long>(win::SendMessageW(platform, win::WM_COPYDATA, 0,
                                                reinterpret_cast<win::LPARAM>(&snapshot))),
            -1);
  EXPECT_EQ(static_cast<long>(win::SendMessageW(platform, win::WM_COPYDATA, 0,
                                                reinterpret_cast<win::LPARAM>(&other))),
            -1);
  EXPECT_TRUE(Running());
  EXPECT_TRUE(WaitUntil([&] {
    return ReadFile(Out("companion.out")).find("Tolvane: refused message 16\n") !=
           std::string::npos;
  })) << ReadFile(Out("companion.out"));
}

TEST_F(CompanionProcess, ADisplayThatCannotBeOpenedMeansPrintingTheList) {
  ChildProcess companion;
  std::vector<std::string> args = {VELNOR_TEST_MONO, VELNOR_TEST_TOLVANE, "7",
                                   std::to_string(host.Pid())};
  ASSERT_TRUE(companion.Start(
      args,
      {.env = {{"DISPLAY", ":65000"}}, .outputFile = Out("companion.out"), .errorToOutput = true}));
  EXPECT_TRUE(WaitUntil([&] {
    return ReadFile(Out("companion.out")).find("Tolvane (started): the song list is empty") !=
           std::string::npos;
  })) << ReadFile(Out("companion.out"));
  EXPECT_NE(ReadFile(Out("companion.out")).find("printing the list instead"), std::string::npos);
  EXPECT_TRUE(Running());
}

TEST_F(CompanionProcess, RefusesBadArguments) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"7"}, {"7", "abc"}, {"x", "12"}, {"7", "-5"}, {"7", "12", "extra"}}) {
    ChildProcess companion;
    Start(companion, "bad.out", &args);
    EXPECT_EQ(companion.Wait(), 2) << args.size();
  }
  EXPECT_EQ(win::FindWindowW(nullptr, kMainTitle), 0u);
}

}  // namespace
