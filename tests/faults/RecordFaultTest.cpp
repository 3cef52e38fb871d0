// The shared record's file tampered with: replaced by a symbolic link, a
// folder, or made unreadable: each poll prints the failure to standard
// output, changes nothing, and the next poll tries again. Replaced by a file
// of another size: it is read as the record it holds, padded with zeros.
#include <HostBackend.h>
#include <OBSApi.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>

#include "FaultSupport.h"
#include "UnitHost.h"
#include "channels/SharedChannel.h"
#include "platform/SharedMemory.h"
#include "plugin/ProcessState.h"

namespace faults {
namespace {

namespace fs = std::filesystem;

// The hotkeys asked of the host so far.
size_t Hotkeys() { return UnitHost().Of(velnor_test::HostCall::Hotkey).size(); }

// VELNOR_RUNTIME_DIR must be set before this is called; in a child of RunWithoutRoot it is the
// folder made for that child.
std::string RecordPath() {
  return std::string(getenv("VELNOR_RUNTIME_DIR")) + "/ForCantorelCSWrite.shm";
}

// What one poll printed to standard output.
std::string PollPrinting(XElement* data) {
  // Text still buffered from before must go to the real output, not into the capture.
  std::fflush(stdout);
  const std::string capture = std::string(getenv("VELNOR_RUNTIME_DIR")) + "/stdout.txt";
  const int saved = dup(1);
  const int file = open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(file, 1);
  close(file);
  PollSharedChannel(data, nullptr);
  // Flushed while descriptor 1 is still the capture file; later, the poll's text would go to the
  // real output and the capture would read empty.
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  return ReadFile(capture);
}

// The text as UTF-16 in exactly size bytes, padded with zeros. At least the last two bytes stay
// zero as a terminator, so size must be 2 or more: below that, size - 2 wraps around.
std::string Utf16Bytes(const char* utf8, size_t size) {
  const String text = String::FromUtf8(utf8);
  std::string bytes(size, '\0');
  std::memcpy(bytes.data(), text.Array(), std::min(size - 2, text.Length() * 2));
  return bytes;
}

// The test expects the font, the size 30 and the hotkey 65 from the first line, and the list text
// from what follows it.
const char kGoodRecord[] =
    "Set|Liberation Sans|30|-65536|100|-16777216|0|0|0|0|0|2|-16777216|100|65|#1#\r\nnew song\r\n";

// One way to spoil the record: make gets the record's path and a path in a scratch folder outside
// the runtime directory.
struct Tampering {
  const char* name;
  std::function<void(const std::string& path, const std::string& elsewhere)> make;
  bool needsModesToBind = false;
};
// GoogleTest calls this to show the parameter by name in its messages.
void PrintTo(const Tampering& t, std::ostream* os) { *os << t.name; }

class RecordFaults : public ::testing::TestWithParam<Tampering> {};

TEST_P(RecordFaults, PrintTheFailureChangeNothingAndTryAgainNextFrame) {
  if (GetParam().needsModesToBind && RunWithoutRoot()) return;
  TempDir scratch;
  const std::string path = RecordPath();
  const std::string elsewhere = scratch.Path() + "/record";
  GetParam().make(path, elsewhere);

  XElement* data = XElement::NewRoot(u"data");
  data->SetString(u"font", u"kept");
  ListText = String(u"old list\r\n");
  HotkeyId = 0;
  LastHotkeyKey = 0;
  const size_t created = Hotkeys();
  for (int frame = 0; frame < 2; ++frame) {
    EXPECT_EQ(PollPrinting(data), "Could not create file mapping object (5).\n") << frame;
    EXPECT_EQ(data->NumItems(), 1u);
    EXPECT_EQ(data->GetString(u"font").ToUtf8(), "kept");
    EXPECT_EQ(ListText.ToUtf8(), "old list\r\n");
    EXPECT_EQ(Hotkeys(), created);
    EXPECT_TRUE(fs::exists(fs::symlink_status(path)));  // left where it was
  }

  // Once the file is gone, the engine's next record is read as usual.
  fs::remove(path);
  win::HANDLE mapping = win::CreateFileMappingW(win::INVALID_HANDLE_VALUE, nullptr,
                                                win::PAGE_READWRITE, 0, 2048, SharedRecordName);
  ASSERT_NE(mapping, nullptr);
  ASSERT_TRUE(win::WriteMappingBytes(mapping, 0, Utf16Bytes(kGoodRecord, 2048).data(), 2048));
  EXPECT_EQ(PollPrinting(data), "");
  EXPECT_EQ(data->GetString(u"font").ToUtf8(), "Liberation Sans");
  EXPECT_EQ(data->GetInt(u"fontSize"), 30);
  EXPECT_EQ(ListText.ToUtf8(), "new song\r\n");
  EXPECT_EQ(Hotkeys(), created + 1);  // the record's hotkey 65
  win::CloseHandle(mapping);
  XElement::Release(data);
  if (HotkeyId) OBSDeleteHotkey(HotkeyId);
  HotkeyId = 0;
  fs::remove(path);
}

void WrongSize(const std::string& path, size_t size) {
  // For size 0 two bytes are built and then cut to none. The record takes 176 bytes, so at 1000 it
  // is still whole and only the file's size is wrong.
  WriteFile(path, Utf16Bytes(kGoodRecord, std::max<size_t>(size, 2)).substr(0, size));
  chmod(path.c_str(), 0600);
}

TEST(RecordFaults, AFileOfAnotherSizeIsReadAsTheRecordItHolds) {
  const std::string path = RecordPath();
  struct Case {
    size_t size;
    const char* list;  // ListText after the poll
    const char* font;
  };
  // 60 bytes cut the style after its fourth field: a style record too short
  // to be one, whose header alone is the list.
  for (const Case& c : {Case{0, "old list\r\n", "kept"}, Case{60, "", "kept"},
                        Case{1000, "new song\r\n", "Liberation Sans"},
                        Case{4096, "new song\r\n", "Liberation Sans"}}) {
    // Held, as the engine holds it, and rewritten in place by someone else.
    win::HANDLE holder = win::CreateFileMappingW(win::INVALID_HANDLE_VALUE, nullptr,
                                                 win::PAGE_READWRITE, 0, 2048, SharedRecordName);
    ASSERT_NE(holder, nullptr);
    WrongSize(path, c.size);
    XElement* data = XElement::NewRoot(u"data");
    data->SetString(u"font", u"kept");
    ListText = String(u"old list\r\n");
    HotkeyId = 0;
    LastHotkeyKey = 0;
    EXPECT_EQ(PollPrinting(data), "") << c.size;
    EXPECT_EQ(ListText.ToUtf8(), c.list) << c.size;
    EXPECT_EQ(data->GetString(u"font").ToUtf8(), c.font) << c.size;
    EXPECT_EQ(fs::file_size(path), c.size);  // a reader changes nothing
    XElement::Release(data);
    if (HotkeyId) OBSDeleteHotkey(HotkeyId);
    HotkeyId = 0;
    win::CloseHandle(holder);
    EXPECT_FALSE(fs::exists(path));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tampered, RecordFaults,
    ::testing::Values(Tampering{"SymbolicLink",
                                [](const std::string& p, const std::string& elsewhere) {
                                  // A link to a record that would be accepted if it were followed.
                                  WrongSize(elsewhere, 2048);
                                  fs::create_symlink(elsewhere, p);
                                }},
                      Tampering{"Unreadable",
                                [](const std::string& p, const std::string&) {
                                  WrongSize(p, 2048);
                                  chmod(p.c_str(), 0);
                                },
                                true},
                      Tampering{"Directory", [](const std::string& p,
                                                const std::string&) { mkdir(p.c_str(), 0700); }}),
    [](const ::testing::TestParamInfo<Tampering>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace faults
