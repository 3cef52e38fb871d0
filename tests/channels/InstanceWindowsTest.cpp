#include <atomic>
#include <clocale>
#include <cstring>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "channels/InstanceRegistry.h"
#include "channels/InstanceWindows.h"
#include "platform/Windows.h"
#include "plugin/EngineCommands.h"
#include "plugin/ProcessState.h"

namespace {

// How a test message reaches the window: straight from the owner thread, or
// from another thread while the owner pumps, as the engine's threads send.
enum class Sender { OwnerThread, OtherThread };

// Returns only once the window has handled the message, whichever thread sends it, so callers may
// pass pointers to their own locals and look at the effects right away.
win::LRESULT Send(Sender sender, win::HWND window, win::UINT message, win::WPARAM wParam,
                  win::LPARAM lParam) {
  if (sender == Sender::OwnerThread) return win::SendMessageW(window, message, wParam, lParam);
  std::atomic<bool> done{false};
  win::LRESULT result = -1;
  std::thread thread([&] {
    result = win::SendMessageW(window, message, wParam, lParam);
    done = true;
  });
  // A send from another thread is answered only while the owner pumps, so joining the thread
  // straight away would hang both. The wait is bounded because setting `done` posts nothing that
  // would wake it.
  while (!done) {
    win::WaitForMessages(50);
    win::PumpMessages();
  }
  thread.join();
  return result;
}

// The record lives on this stack frame, which is enough because Send does not return before it is
// handled. `size` is passed on as given, so a test can cut a payload short or send none.
win::LRESULT SendBytes(Sender sender, win::HWND window, uintptr_t code, const void* bytes,
                       size_t size) {
  win::COPYDATASTRUCT record{code, static_cast<win::DWORD>(size), const_cast<void*>(bytes)};
  return Send(sender, window, win::WM_COPYDATA, 0, reinterpret_cast<win::LPARAM>(&record));
}

// UTF-16 text with its terminating NUL.
win::LRESULT SendText(Sender sender, win::HWND window, uintptr_t code, const String& text) {
  // The NUL is counted, so an empty text still goes out as 2 bytes and not as an empty record.
  return SendBytes(sender, window, code, text.Array(), (text.Length() + 1) * sizeof(char16_t));
}

// Holds one instance for each test. The test owns `data_` and may swap or release it, but must
// leave it either valid or null for TearDown.
class InstanceWindowsTest : public ChannelsTest {
 protected:
  void SetUp() override {
    ChannelsTest::SetUp();
    data_ = XElement::NewRoot(u"data");
    window_ = EnsureInstance(data_);
    ASSERT_NE(window_, 0u);
  }
  void TearDown() override {
    ChannelsTest::TearDown();
    if (data_) XElement::Release(data_);
  }
  // Looks the entry up by window on each call, so it still works after the entry is retired and
  // its id no longer matches. The window must have an entry, since the result is dereferenced
  // unchecked.
  InstanceEntry& Entry() { return *FindEntryByWindow(window_); }

  XElement* data_ = nullptr;
  win::HWND window_ = 0;
};

TEST_F(InstanceWindowsTest, EnsureInstanceRecordsTheWindowAndStoresInnerId) {
  const String id = InstanceIdText(window_);
  EXPECT_EQ(data_->GetString(u"innerId"), id);
  InstanceEntry* entry = FindEntryByInnerId(id);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->window, window_);
  EXPECT_EQ(entry->data.Get(), data_);
  EXPECT_TRUE(entry->text.IsEmpty());
  EXPECT_TRUE(win::IsWindow(window_));

  // A second instance: the class registration repeats harmlessly, a new window.
  const win::HWND second = EnsureInstance(data_);
  // Both instances share one element, so the second call replaces the `innerId` stored by the
  // first.
  EXPECT_NE(second, 0u);
  EXPECT_NE(second, window_);
  EXPECT_EQ(RegistrySize(), 2u);
  EXPECT_EQ(data_->GetString(u"innerId"), InstanceIdText(second));
}

// Rows that expect no write leave out the fields after `key`; these become false, null and 0 and
// are not read.
struct CodeCase {
  uintptr_t code;
  const char* payload;
  const char16_t* key;  // null: nothing may be written
  bool isText;
  const char* text;
  int number;
};

// Codes 101 to 103 split the payload at its first bar into key and value, and write nothing if
// either is empty. 101 stores a leading integer ("-7|9" gives -7), 102 the text with any further
// bars, 103 a colour made opaque: 16711680 is 0xFF0000 and becomes 0xFFFF0000. 203 has no key: its
// whole payload is the colour. The other codes listed must leave the element alone.
const CodeCase kCodeCases[] = {
    {101, "fontSize|42", u"fontSize", false, nullptr, 42},
    {101, "fontSize| 42px", u"fontSize", false, nullptr, 42},
    {101, "fontSize|abc", u"fontSize", false, nullptr, 0},
    {101, "fontSize|-7|9", u"fontSize", false, nullptr, -7},
    {101, "|42", nullptr},
    {101, "fontSize|", nullptr},
    {101, "fontSize", nullptr},
    {101, "", nullptr},
    {101, "|", nullptr},
    {102, "font|宋体", u"font", true, "宋体"},
    {102, "font|A|B|", u"font", true, "A|B|"},
    {102, "|A", nullptr},
    {102, "font|", nullptr},
    {103, "color|255", u"color", false, nullptr, static_cast<int>(0xFF0000FFu)},
    {103, "color|-1", u"color", false, nullptr, -1},
    {103, "color|16711680", u"color", false, nullptr, static_cast<int>(0xFFFF0000u)},
    {103, "color", nullptr},
    {203, "65280", u"RandomForeColor", false, nullptr, static_cast<int>(0xFF00FF00u)},
    {203, "", nullptr},
    {0, "fontSize|42", nullptr},
    {2, "fontSize|42", nullptr},
    {100, "fontSize|42", nullptr},
    {104, "fontSize|42", nullptr},
    {199, "fontSize|42", nullptr},
    {201, "fontSize|42", nullptr},
    {202, "fontSize|42", nullptr},
    {204, "fontSize|42", nullptr},
};

TEST_F(InstanceWindowsTest, CopyDataCodesWriteTheDataElement) {
  for (Sender sender : {Sender::OwnerThread, Sender::OtherThread}) {
    for (const CodeCase& c : kCodeCases) {
      SCOPED_TRACE(std::string("code ") + std::to_string(c.code) + " payload \"" + c.payload +
                   "\" from " + (sender == Sender::OwnerThread ? "owner" : "other") + " thread");
      XElement::Release(data_);
      data_ = XElement::NewRoot(u"data");
      RetireEntries(Entry().innerId);
      window_ = EnsureInstance(data_);
      Entry().text = u"kept";
      const size_t itemsBefore = data_->NumItems();  // "innerId"

      EXPECT_EQ(SendText(sender, window_, c.code, U(c.payload)), 0);
      EXPECT_EQ(Entry().text, u"kept");
      if (!c.key) {
        EXPECT_EQ(data_->NumItems(), itemsBefore);
        continue;
      }
      ASSERT_TRUE(data_->HasItem(c.key));
      if (c.isText) {
        EXPECT_EQ(data_->GetString(c.key).ToUtf8(), c.text);
      } else {
        EXPECT_EQ(data_->GetInt(c.key, 12345), c.number);
      }
    }
  }
  EXPECT_TRUE(Backend().LogLines().empty());
}

TEST_F(InstanceWindowsTest, DisplayTextAndLogLines) {
  for (Sender sender : {Sender::OwnerThread, Sender::OtherThread}) {
    Backend().Reset();
    SendText(sender, window_, 1, U("A 点歌\r\nB"));
    EXPECT_EQ(Entry().text.ToUtf8(), "A 点歌\r\nB");
    SendText(sender, window_, 1, String());
    EXPECT_TRUE(Entry().text.IsEmpty());

    // The log text is printed as it is, never read as a format.
    SendText(sender, window_, 200, U("100% done %s %d %n"));
    SendText(sender, window_, 200, String());  // an empty text writes no line
    EXPECT_EQ(Backend().LogLines(), std::vector<std::string>{"100% done %s %d %n"});
    EXPECT_EQ(Backend().Texts(HostCall::Log), Backend().LogLines());  // not a warning
  }
}

TEST_F(InstanceWindowsTest, Utf16PayloadIsCutAtItsSizeAndFirstNul) {
  const char16_t units[] = u"abc\0def";
  // The literal has 8 units, 16 bytes with its final NUL. A trailing odd byte is dropped: 7 bytes
  // give three whole units, "abc", and 5 give "ab". At 16 bytes the inner NUL ends the text before
  // "def".
  struct Case {
    size_t size;
    const char* expected;
  } cases[] = {{8, "abc"}, {6, "abc"}, {7, "abc"}, {5, "ab"},
               {2, "a"},   {1, ""},    {0, ""},    {16, "abc"}};
  for (const auto& c : cases) {
    // Exactly `size` bytes, so that a read beyond them is caught under ASan.
    std::vector<unsigned char> bytes(c.size);
    if (c.size) std::memcpy(bytes.data(), units, c.size);
    Entry().text = u"kept";
    // A null pointer with size 0 is a valid empty text and clears the entry, unlike a null pointer
    // with a size.
    SendBytes(Sender::OwnerThread, window_, 1, c.size ? bytes.data() : nullptr, c.size);
    EXPECT_EQ(Entry().text.ToUtf8(), c.expected) << "cbData " << c.size;
  }
}

TEST_F(InstanceWindowsTest, MalformedCopyDataRecordsAreIgnored) {
  Entry().text = u"kept";
  EXPECT_EQ(win::SendMessageW(window_, win::WM_COPYDATA, 0, 0), 0);
  EXPECT_EQ(InstanceWindowProc(window_, win::WM_COPYDATA, 0, 0), 0);
  // Claims 64 bytes but points nowhere, so it must be dropped before anything is read. The direct
  // call hands the procedure exactly this record.
  win::COPYDATASTRUCT noBytes{1, 64, nullptr};
  EXPECT_EQ(
      InstanceWindowProc(window_, win::WM_COPYDATA, 0, reinterpret_cast<win::LPARAM>(&noBytes)), 0);
  EXPECT_EQ(Entry().text, u"kept");

  // A payload at an odd address is still read unit by unit.
  alignas(2) unsigned char raw[9] = {0, 'h', 0, 'i', 0, 0, 0, 0, 0};
  // Starts at the odd address `raw + 1`, where the bytes h, 0, i, 0 form two little-endian units,
  // followed by two NULs.
  win::COPYDATASTRUCT odd{1, 8, raw + 1};
  InstanceWindowProc(window_, win::WM_COPYDATA, 0, reinterpret_cast<win::LPARAM>(&odd));
  EXPECT_EQ(Entry().text, u"hi");
}

TEST_F(InstanceWindowsTest, EncodingSwitchesAnsiAndBack) {
  std::setlocale(LC_CTYPE, "C.UTF-8");  // the ANSI code page of this process
  for (Sender sender : {Sender::OwnerThread, Sender::OtherThread}) {
    // The 7 and 9 are arbitrary: the switch does not depend on its parameters.
    EXPECT_EQ(Send(sender, window_, MsgUseAscii, 7, 9), 0);
    EXPECT_EQ(UsingAscii, 1);
    EXPECT_EQ(data_->GetInt(u"usingASCII", -1), 1);

    const char ansi[] = "宋体\0tail";
    // 11 bytes are "font|" (5) and two characters of 3 bytes each. The literal's own NUL is not
    // counted, so the size alone has to end the text.
    SendBytes(sender, window_, 102, "font|\xe5\xae\x8b\xe4\xbd\x93", 11);  // no NUL inside
    EXPECT_EQ(data_->GetString(u"font").ToUtf8(), "宋体");
    // Here the size covers "tail" as well, and the NUL before it ends the text.
    SendBytes(sender, window_, 1, ansi, sizeof ansi);
    EXPECT_EQ(Entry().text.ToUtf8(), "宋体");
    SendBytes(sender, window_, 1, "abcdef", 3);
    EXPECT_EQ(Entry().text, u"abc");
    SendBytes(sender, window_, 1, nullptr, 0);
    EXPECT_TRUE(Entry().text.IsEmpty());

    // Switching back also prepares the next pass, and leaves the flag at 0 for later tests.
    EXPECT_EQ(Send(sender, window_, MsgUseUtf16, 0, 0), 0);
    EXPECT_EQ(UsingAscii, 0);
    EXPECT_EQ(data_->GetInt(u"usingASCII", -1), 0);
    SendText(sender, window_, 1, U("宋体"));
    EXPECT_EQ(Entry().text.ToUtf8(), "宋体");
  }
  std::setlocale(LC_CTYPE, "C");
}

TEST_F(InstanceWindowsTest, WindowWithoutEntryIgnoresEverything) {
  const win::HWND stray = CreateInstanceWindow();  // announced, but never recorded
  ASSERT_NE(stray, 0u);
  EXPECT_EQ(win::SendMessageW(stray, MsgUseAscii, 0, 0), 0);
  EXPECT_EQ(UsingAscii, 0);
  UsingAscii = 1;
  EXPECT_EQ(win::SendMessageW(stray, MsgUseUtf16, 0, 0), 0);
  EXPECT_EQ(UsingAscii, 1);
  UsingAscii = 0;
  EXPECT_EQ(SendText(Sender::OwnerThread, stray, 200, U("x")), 0);
  EXPECT_TRUE(Backend().LogLines().empty());
}

// Retiring changes the id and not the window, and code 1 goes by window, so the text still
// arrives. The other entry shares the element but keeps its own text.
TEST_F(InstanceWindowsTest, CodeOneReachesARetiredEntryOnly) {
  const win::HWND other = EnsureInstance(data_);
  RetireEntries(InstanceIdText(window_));
  SendText(Sender::OwnerThread, window_, 1, U("retired"));
  EXPECT_EQ(FindEntryByWindow(window_)->text, u"retired");
  EXPECT_TRUE(FindEntryByWindow(other)->text.IsEmpty());
}

// An entry outlives its window: closing destroys the window but leaves the entry findable by the
// old handle, with its id unchanged. No quit message may follow, as it would end the message loop
// of the host.
TEST_F(InstanceWindowsTest, CloseDestroysTheWindowKeepsTheEntryAndPostsNoQuit) {
  const String id = Entry().innerId;
  EXPECT_EQ(win::SendMessageW(window_, win::WM_CLOSE, 0, 0), 0);
  EXPECT_FALSE(win::IsWindow(window_));
  int exitCode = -1;
  EXPECT_FALSE(win::PeekQuitMessage(&exitCode));
  ASSERT_NE(FindEntryByWindow(window_), nullptr);
  EXPECT_EQ(FindEntryByWindow(window_)->innerId, id);
  EXPECT_EQ(RegistrySize(), 1u);
  // Other messages go to the default handling.
  const win::HWND second = EnsureInstance(data_);
  EXPECT_EQ(win::SendMessageW(second, win::WM_USER + 77, 1, 2),
            win::DefWindowProcW(second, win::WM_USER + 77, 1, 2));
}

TEST_F(InstanceWindowsTest, LateMessagesAfterTheElementIsReleasedTouchNothing) {
  RetireEntries(Entry().innerId);
  XElement::Release(data_);  // the host lets the element go; the window stays
  data_ = nullptr;
  for (Sender sender : {Sender::OwnerThread, Sender::OtherThread}) {
    for (uintptr_t code : {101, 102, 103, 203}) {
      EXPECT_EQ(SendText(sender, window_, code, U("fontSize|42")), 0);
    }
    SendText(sender, window_, 203, U("42"));
    SendText(sender, window_, 200, U("late"));
    EXPECT_EQ(Send(sender, window_, MsgUseAscii, 0, 0), 0);
    EXPECT_EQ(UsingAscii, 1);
    EXPECT_EQ(Send(sender, window_, MsgUseUtf16, 0, 0), 0);
    SendText(sender, window_, 1, U("still here"));
    EXPECT_EQ(Entry().text, u"still here");
  }
  EXPECT_TRUE(Backend().LogLines().empty());
}

TEST_F(InstanceWindowsTest, DestroyInstanceWindowsRemovesWindowsAndClass) {
  const win::HWND second = EnsureInstance(data_);
  const win::HWND third = EnsureInstance(data_);
  // Leaves an entry whose window is already gone, which the cleanup has to get past to reach the
  // third.
  win::SendMessageW(second, win::WM_CLOSE, 0, 0);

  DestroyInstanceWindows();
  for (win::HWND w : {window_, second, third}) EXPECT_FALSE(win::IsWindow(w));
  // Creation fails only if the class is no longer registered, which shows that the cleanup removed
  // it along with the windows.
  EXPECT_EQ(win::CreateWindowExW(0, InstanceWindowClass, InstanceWindowClass, 0, 0, 0, 0, 0, 0,
                                 nullptr, win::GetModuleHandleW(nullptr), nullptr),
            0u);
  // Loading again works from scratch.
  const win::HWND again = EnsureInstance(data_);
  EXPECT_NE(again, 0u);
  EXPECT_TRUE(win::IsWindow(again));
}

}  // namespace
