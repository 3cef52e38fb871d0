// C runtime services, ANSI text, paths and the runtime directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "TestSupport.h"
#include "platform/Crt.h"
#include "platform/Paths.h"
#include "platform/RuntimeDir.h"
#include "platform/Text.h"
#include "platform/Utf.h"
#include "velnor_test/TempFolder.h"

using namespace win;
using platform_test::PrivateRuntimeDir;

// Leading blanks and one sign are skipped, then digits are read up to the first other character. A
// value out of range stops at the nearest limit and does not wrap: 4278190080 is 0xFF000000, which
// cut to 32 bits would give -16777216, but INT_MAX is expected.
TEST(Crt, WtoiReadsLikeTheCRuntime) {
  struct Case {
    const char16_t* text;
    int value;
  } cases[] = {
      {u"42", 42},
      {u" \t\n42", 42},
      {u"+42", 42},
      {u"42abc", 42},
      {u"-17", -17},
      {u"abc", 0},
      {u"", 0},
      {u"- 5", 0},
      {u"+-5", 0},
      {u"2147483647", INT_MAX},
      {u"2147483648", INT_MAX},
      {u"4278190080", INT_MAX},
      {u"99999999999999999999999", INT_MAX},
      {u"-2147483648", INT_MIN},
      {u"-16777216", -16777216},
      {u"-99999999999999999999", INT_MIN},
      {u"00012", 12},
      {u"\uFF14\uFF12", 0},  // full-width digits are not digits here
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_wtoi(c.text), c.value) << std::u16string(c.text).size();
  }
  EXPECT_EQ(_wtoi(nullptr), 0);
}

TEST(Crt, WtoiNStopsAtTheLength) {
  const char16_t text[] = {u'1', u'2', u'3', u'4'};  // no NUL
  EXPECT_EQ(_wtoi_n(text, 2), 12);
  // Here the length is the only thing that ends the read, as the array has no terminator after its
  // last digit.
  EXPECT_EQ(_wtoi_n(text, 4), 1234);
  EXPECT_EQ(_wtoi_n(text, 0), 0);
  EXPECT_EQ(_wtoi_n(nullptr, 3), 0);
}

TEST(Crt, ClockIsTheCalendarTimeInSeconds) {
  int64_t stored = 0;
  int64_t now = _time64(&stored);
  EXPECT_EQ(now, stored);
  int64_t reference = static_cast<int64_t>(std::time(nullptr));
  // The two clocks are read one after the other, so a second may turn in between; the margin
  // allows for that.
  EXPECT_LE(std::abs(now - reference), 2);
}

// Runs fn with standard output going to a pipe and returns what it wrote.
template <typename Fn>
std::string CaptureStdout(Fn fn) {
  // Text still buffered from before must reach the real output first, or it would be flushed into
  // the pipe and counted as fn's.
  std::fflush(stdout);
  int pipes[2];
  EXPECT_EQ(pipe(pipes), 0);
  int saved = dup(1);
  dup2(pipes[1], 1);
  // Descriptor 1 is now the only write end here. The read loop below ends only when no write end
  // is left open.
  close(pipes[1]);
  // Nothing reads the pipe until fn has returned, so its output has to fit in the pipe's buffer; a
  // larger one would block here for good.
  fn();
  // What fn printed must leave the stdio buffer while descriptor 1 is still the pipe.
  std::fflush(stdout);
  // Besides bringing back the real output, this closes the pipe's last write end, so that read
  // returns 0 after the last byte.
  dup2(saved, 1);
  close(saved);
  std::string out;
  char chunk[256];
  ssize_t n;
  while ((n = read(pipes[0], chunk, sizeof chunk)) > 0) out.append(chunk, n);
  close(pipes[0]);
  return out;
}

TEST(Crt, WprintfWritesUtf8) {
  int written = 0;
  std::string out = CaptureStdout([&] {
    written = wprintf(u"Could not map view of file (%d).\n", 5);
    wprintf(u"%s|%u|%x|%5d|%-3d|%05d|100%%|%s\n", u"弹幕点歌😀", 4294967295u, 255u, 42, 7, -42,
            static_cast<const char16_t*>(nullptr));
    // The host API's formatter is this one: precision, narrow text, code points.
    wprintf(u"%.2s|%S|%c|%zu\n", u"xyz", "\xE5\xAE\x8B", 0x1F3B5, size_t{7});
  });
  // The width of %05d counts the sign, so -42 becomes -0042, and a null string prints as (null).
  // %.2s cuts xyz to xy, %S takes narrow UTF-8 bytes, and %c takes a whole code point, written
  // here as four bytes.
  EXPECT_EQ(out,
            "Could not map view of file (5).\n"
            "弹幕点歌😀|4294967295|ff|   42|7  |-0042|100%|(null)\n"
            "xy|宋|\xF0\x9F\x8E\xB5|7\n");
  // The first line is plain ASCII, 31 characters and the newline, so characters and bytes give the
  // same count.
  EXPECT_EQ(written, 32);
}

TEST(Paths, ResolveAgainstTheBaseFolder) {
  unsetenv("VELNOR_BASE_DIR");
  EXPECT_EQ(platform::ResolvePath(".\\plugins\\VelnorMusic\\Cantorel.dll"),
            "./plugins/VelnorMusic/Cantorel.dll");
  // The trailing slash must not be doubled when the base and the relative path are joined.
  setenv("VELNOR_BASE_DIR", "/opt/host/", 1);
  EXPECT_EQ(platform::ResolvePath("plugins\\VelnorMusic\\Tolvane.exe"),
            "/opt/host/plugins/VelnorMusic/Tolvane.exe");
  EXPECT_EQ(platform::ResolvePath("/abs/file"), "/abs/file");
  unsetenv("VELNOR_BASE_DIR");
}

// The user's folders of the package: the XDG base folders when absolute,
// else under HOME; nothing at all without an absolute home.
TEST(Paths, UserFoldersFollowTheXdgBaseFolders) {
  const velnor_test::UserFoldersScope restoredAfterwards;
  struct Case {
    const char* home;
    const char* config;
    const char* state;
    std::string expectedConfig, expectedState;
  };
  // An empty or relative XDG value counts as unset and falls back to HOME. An absolute one works
  // without any HOME, so the two folders are decided separately: the fourth case has a state
  // folder but no config folder.
  const Case cases[] = {
      {"/home/u", "/xdg/config/", "/xdg/state", "/xdg/config/velnor-music",
       "/xdg/state/velnor-music"},
      {"/home/u", nullptr, nullptr, "/home/u/.config/velnor-music",
       "/home/u/.local/state/velnor-music"},
      {"/home/u", "", "relative/state", "/home/u/.config/velnor-music",
       "/home/u/.local/state/velnor-music"},
      {nullptr, nullptr, "/xdg/state", "", "/xdg/state/velnor-music"},
      {"relative-home", nullptr, nullptr, "", ""},
  };
  // A null value removes the variable, which is a different case from setting it to an empty
  // string.
  const auto set = [](const char* name, const char* value) {
    value ? setenv(name, value, 1) : unsetenv(name);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expectedConfig + " | " + c.expectedState);
    set("HOME", c.home);
    set("XDG_CONFIG_HOME", c.config);
    set("XDG_STATE_HOME", c.state);
    EXPECT_EQ(platform::UserConfigFolder(), c.expectedConfig);
    EXPECT_EQ(platform::UserStateFolder(), c.expectedState);
  }
}

TEST_F(PrivateRuntimeDir, FileExistsResolvesBackslashesAndTheBase) {
  ASSERT_EQ(mkdir((dir_ + "/plugins").c_str(), 0700), 0);
  platform_test::WriteFile(dir_ + "/plugins/a.dll", "x");
  setenv("VELNOR_BASE_DIR", dir_.c_str(), 1);
  EXPECT_TRUE(FileExists(".\\plugins\\a.dll"));
  EXPECT_FALSE(FileExists("plugins\\b.dll"));
  EXPECT_FALSE(FileExists("plugins"));  // a folder is not a file
  EXPECT_FALSE(FileExists(""));
  EXPECT_FALSE(FileExists(nullptr));
  unsetenv("VELNOR_BASE_DIR");
}

TEST_F(PrivateRuntimeDir, RuntimeDirectoryMustBeTheUsersOwnAndClosed) {
  EXPECT_EQ(platform::RuntimeDirectory(), dir_);
  setenv("VELNOR_RUNTIME_DIR", (dir_ + "/").c_str(), 1);
  EXPECT_EQ(platform::RuntimeDirectory(), dir_);

  // Made when missing, with mode 0700.
  std::string fresh = dir_ + "/fresh";
  // The variable is read again at each call: the folder changes within one process as soon as the
  // environment does.
  setenv("VELNOR_RUNTIME_DIR", fresh.c_str(), 1);
  EXPECT_EQ(platform::RuntimeDirectory(), fresh);
  struct stat st {};
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  std::string open = dir_ + "/open";
  ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
  // mkdir's mode is narrowed by the umask, so only chmod makes the folder surely open to everyone.
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  setenv("VELNOR_RUNTIME_DIR", open.c_str(), 1);
  EXPECT_EQ(platform::RuntimeDirectory(), "");

  std::string link = dir_ + "/link";
  // The target is the folder accepted above, so the refusal can only come from the path being a
  // link.
  ASSERT_EQ(symlink(fresh.c_str(), link.c_str()), 0);
  setenv("VELNOR_RUNTIME_DIR", link.c_str(), 1);
  EXPECT_EQ(platform::RuntimeDirectory(), "");

  setenv("VELNOR_RUNTIME_DIR", "relative/dir", 1);
  EXPECT_EQ(platform::RuntimeDirectory(), "");
}

// Converts in two calls: the first, without a buffer, returns the number of UTF-16 units needed,
// and the second fills exactly that many. With length -1 the terminating NUL is part of the
// result; when nothing is needed the text is empty.
std::u16string Decode(UINT codePage, const std::string& bytes, int length) {
  int needed = MultiByteToWideChar(codePage, 0, bytes.data(), length, nullptr, 0);
  std::u16string out(static_cast<size_t>(needed), u'\0');
  if (needed > 0) {
    EXPECT_EQ(MultiByteToWideChar(codePage, 0, bytes.data(), length, out.data(), needed), needed);
  }
  return out;
}

TEST(Text, Utf8DecodesAndReplacesBadBytes) {
  struct Case {
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {"abc", u"abc"},
      {"\xE5\xBC\xB9\xE5\xB9\x95", u"弹幕"},
      {"\xF0\x9F\x98\x80", u"😀"},
      {"a\xFF"
       "b",
       u"a\uFFFDb"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      // One U+FFFD per maximal ill-formed subpart: the start of a character
      // cut short is one; a byte that no character may hold next ends it.
      {"\xE5\xBC", u"\uFFFD"},
      {"\xF0\x9F\x98"
       "x",
       u"\uFFFDx"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},            // overlong
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // a surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xF5\x80", u"\uFFFD\uFFFD"},
      // The Unicode standard's own example.
      {"a\xF1\x80\x80\xE1\x80\xC2"
       "b\x80"
       "c\x80\xBF"
       "d",
       u"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
  };
  // CP_UTF8 and the codec that every layer uses are one.
  for (const auto& c : cases) {
    // The explicit size carries the case with a NUL in its middle through whole; -1 would stop
    // there.
    EXPECT_EQ(Decode(CP_UTF8, c.bytes, static_cast<int>(c.bytes.size())), c.text);
    EXPECT_EQ(platform::Utf8ToUtf16(c.bytes), c.text);
  }
  // -1 takes the text up to and including its NUL.
  EXPECT_EQ(Decode(CP_UTF8, "ab", -1), std::u16string(u"ab\0", 3));
}

TEST(Text, LengthsAndErrors) {
  char16_t small[2];
  // Three units do not fit in two: the result is 0 with an error, not the count of those that
  // would fit.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, small, 2), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, nullptr, 3, nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 0, nullptr, 0), 0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, nullptr, -1), 0);
}

// CP_ACP follows the process's LC_CTYPE. The GBK locale is generated into a
// private folder, so nothing is installed on the machine.
TEST_F(PrivateRuntimeDir, AnsiCodePageIsTheLocalesCodeSet) {
  std::string command = "localedef -i zh_CN -f GBK " + dir_ + "/zh_CN.GBK >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "cannot generate a GBK locale";
  // glibc looks for locales in this folder, so it must be set before setlocale asks for the
  // generated one.
  setenv("LOCPATH", dir_.c_str(), 1);
  // Copied into a string, because later setlocale calls may overwrite the storage the returned
  // pointer refers to.
  std::string saved = std::setlocale(LC_CTYPE, nullptr);
  ASSERT_NE(std::setlocale(LC_CTYPE, "zh_CN.GBK"), nullptr);
  std::u16string gbk = Decode(CP_ACP, "\xB5\xAF\xC4\xBB\xB5\xE3\xB8\xE8 ok", -1);
  std::u16string bad = Decode(CP_ACP,
                              "a\x80\xFF"
                              "b",
                              4);
  // The same code page now has to decode UTF-8, so the locale is followed at each call and not
  // fixed at the first.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  std::u16string utf8 = Decode(CP_ACP, "\xE5\xBC\xB9", 3);
  std::setlocale(LC_CTYPE, saved.c_str());
  unsetenv("LOCPATH");
  // Eight GBK bytes make four characters; with the blank, "ok" and the NUL that -1 includes, that
  // is 8 units.
  EXPECT_EQ(gbk, std::u16string(u"弹幕点歌 ok\0", 8));
  EXPECT_EQ(bad.front(), u'a');
  EXPECT_EQ(bad.back(), u'b');
  // Only the presence of a replacement is checked, not how many the two bad bytes give; the
  // letters around them must survive.
  EXPECT_NE(bad.find(u'\uFFFD'), std::u16string::npos);
  EXPECT_EQ(utf8, u"弹");
}
