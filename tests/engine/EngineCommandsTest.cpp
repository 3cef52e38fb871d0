// The engine's command handling on the real runtime: the whole vocabulary,
// bad commands, publishing, window messages, the settings file and "quit".
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "EngineHarness.h"
#include "platform/SharedMemory.h"

using enginetest::DefaultSet;
using enginetest::EngineHarness;
using enginetest::U16;
using enginetest::U8;

namespace {

const char* kDemoFile = "小明: 晴天\nAlice: Bohemian Rhapsody\n阿杰: 青花瓷\n";

// A started instance with the sample requests.
struct Started {
  EngineHarness engine;
  win::HWND window;
  std::u16string id;
  explicit Started(const std::string& settings = "", const char* requests = kDemoFile)
      : engine(settings) {
    if (requests) engine.WriteFile("requests.txt", requests);
    window = engine.NewWindow();
    id = engine.Id(window);
    EXPECT_EQ(engine.Command(u"setPlatform:7"), 0);
    EXPECT_EQ(engine.Command(u"init:" + id), 0);
    EXPECT_EQ(engine.Command(DefaultSet(id)), 0);
    EXPECT_EQ(engine.Command(u"start:" + id), 0);
  }
};

TEST(EngineCommands, StartPublishesTheRequestFileAtOnce) {
  Started s;
  // No pumping, no waiting: the list is there when "start:" returns.
  EXPECT_EQ(U8(s.engine.Record()),
            "#3#\r\n1. 晴天 - 小明\r\n2. Bohemian Rhapsody - Alice\r\n3. 青花瓷 - 阿杰");
  // The file is read on the engine's own thread, whose log lines wait for the pump.
  EXPECT_TRUE(
      s.engine.PumpUntil([&] { return s.engine.HasLog(u"request taken: #1 \"晴天\" from 小明"); }));
}

TEST(EngineCommands, WholeVocabularyInAnyOrderAndRepeated) {
  Started s;
  const std::u16string id = s.id;
  const std::u16string sequence[] = {
      u"setPlatform:7", u"init:" + id,  u"ASCII",         DefaultSet(id),    u"start:" + id,
      u"start:" + id,   u"stop:" + id,  u"stop:" + id,    u"ShowForm:" + id, u"start:" + id,
      u"init:" + id,    DefaultSet(id), u"ShowForm:" + id};
  for (const auto& c : sequence) EXPECT_EQ(s.engine.Command(c), 0) << U8(c);
  EXPECT_EQ(s.engine.Record().substr(0, 3), u"#3#");  // same list, nothing added twice
}

TEST(EngineCommands, BadCommandsChangeNothing) {
  Started s;
  const std::u16string before = s.engine.Record();
  const size_t messages = s.engine.Messages().size();
  const std::u16string bad[] = {
      u"",
      u"hello",
      u"QUIT",
      u"quit ",
      u"ascii",
      u"init:",
      u"init:abc",
      u"init:12x",
      u"init: 5",
      u"init:99999999999",
      u"start:",
      u"start:x",
      u"stop:-",
      u"ShowForm:",
      u"ShowForm:1.5",
      u"setPlatform:",
      u"setPlatform:seven",
      u"Set:",
      u"Set:" + s.id + u"{|}only{|}three",
      u"Set:" + s.id +
          u"{|}宋体{|}red{|}42{|}100{|}-16777216{|}0{|}0{|}0{|}0{|}0{|}100{|}-8355712{|}2{|}",
      u"Unknown:5",
      u"start:0"};
  for (const auto& c : bad) EXPECT_EQ(s.engine.Command(c), -1) << U8(c);
  EXPECT_EQ(s.engine.Record(), before);
  EXPECT_EQ(s.engine.Messages().size(), messages);
}

TEST(EngineCommands, FontHoldingTheSeparatorIsTakenWhole) {
  // The font and the free list are sent unescaped; the numbers place them.
  Started s("[overlay]\nhotkey = 65\n");
  EXPECT_EQ(
      s.engine.Command(
          u"Set:" + s.id +
          u"{|}A{|}B{|}-1{|}30{|}90{|}-16777216{|}10{|}1{|}0{|}0{|}1{|}80{|}-8355712{|}3{|}x{|}y"),
      0);
  // A bar in the font would shift the record's fields: the default face stands in.
  EXPECT_EQ(
      U8(s.engine.Record()).rfind("Set|宋体|30|-1|90|-16777216|10|1|0|0|1|3|-8355712|80|65|#", 0),
      0u);
}

TEST(EngineCommands, SettingsRecordCarriesStyleAndHotkeyInFieldOrder) {
  const char* ini =
      "[overlay]\npublishStyle = 1\nhotkey = 113\nfont = Noto Sans CJK SC\ncolor = #00FF00\n"
      "outlineColor = 0xFF000000\n";
  Started s(ini, "a|b: song | with bars\n");
  EXPECT_EQ(U8(s.engine.Record()),
            "Set|Noto Sans CJK SC|42|-16711936|100|-16777216|0|0|0|0|0|2|-16777216|100|113|"
            "#1#\r\n1. song ｜ with bars - a｜b");
}

TEST(EngineCommands, RecordTextAlwaysFits) {
  // Long titles with characters outside the basic plane: whole lines only,
  // at most 1023 units, no half of a surrogate pair, and a last line that
  // says how many more wait.
  std::string requests;
  for (int i = 0; i < 80; ++i)
    requests +=
        "viewer" + std::to_string(i) + ": 🎵歌曲" + std::to_string(i) + std::string(40, 'x') + "🎶\n";
  Started s("[requests]\nperViewer = 0\nmaxLength = 200\n", requests.c_str());
  const std::u16string record = s.engine.Record();
  ASSERT_FALSE(record.empty());
  EXPECT_LE(record.size(), 1023u);
  EXPECT_EQ(record.substr(0, 5), u"#80#\r");
  const size_t lastBreak = record.rfind(u'\n');
  const std::u16string beforeLast = record.substr(0, lastBreak - 1);
  const std::u16string songLine = beforeLast.substr(beforeLast.rfind(u'\n') + 1);
  const int shown = std::stoi(U8(songLine));
  EXPECT_EQ(U8(record.substr(lastBreak + 1)), "+" + std::to_string(80 - shown) + " more");
  EXPECT_NE(songLine.find(U16("🎶 - viewer" + std::to_string(shown - 1))), std::u16string::npos);
  for (size_t i = 0; i < record.size(); ++i) {
    const char16_t c = record[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      ASSERT_TRUE(i + 1 < record.size() && record[i + 1] >= 0xDC00 && record[i + 1] <= 0xDFFF);
    }
  }
}

TEST(EngineCommands, TheOverlaysLinesMarkTheCurrentSongAndCapTheList) {
  const char* four = "a: One\nb: Two\nc: Three\nd: Four\n";
  const struct {
    const char* overlay;
    const char* record;
  } cases[] = {
      {"currentLineFormat = ▶ {song}\n",
       "#4#\r\n▶ One\r\n2. Two - b\r\n3. Three - c\r\n4. Four - d"},
      {"maxLines = 3\n", "#4#\r\n1. One - a\r\n2. Two - b\r\n+2 more"},
      {"maxLines = 4\n", "#4#\r\n1. One - a\r\n2. Two - b\r\n3. Three - c\r\n4. Four - d"},
      {"maxLines = 1\ncurrentLineFormat = now: {song}\n", "#4#\r\nnow: One"},
      {"maxLines = 2\nmoreLine = 还有{more}首\nlineFormat = {song}\n", "#4#\r\nOne\r\n还有3首"},
  };
  for (const auto& c : cases) {
    Started s(std::string("[requests]\nperViewer = 0\n[overlay]\n") + c.overlay, four);
    EXPECT_EQ(U8(s.engine.Record()), c.record) << c.overlay;
  }
}

TEST(EngineCommands, ARacingReaderSeesOnlyWholeTexts) {
  // The record has no lock: a reader copies it until two copies agree. What
  // it then holds must be a text the engine wrote, or an empty text (which
  // changes nothing for a reader), never parts of two, even when the
  // engine's write is held up half-way.
  Started s("[requests]\nperViewer = 0\nmaxLength = 100\n", "");
  const win::HANDLE mapping = win::OpenFileMappingW(win::FILE_MAP_READ, 0, u"ForCantorelCSWrite");
  ASSERT_NE(mapping, nullptr);
  const void* view = win::MapViewOfFile(mapping, win::FILE_MAP_READ, 0, 0, 2048);
  ASSERT_NE(view, nullptr);
  auto expected = [](int k) {
    std::string t = "#" + std::to_string(k) + "#";
    for (int i = 1; i <= k; ++i)
      t += "\r\n" + std::to_string(i) + ". song " + std::to_string(i) + " - v" + std::to_string(i);
    return U16(t);
  };
  // The reader runs from before the first write to after the last: it has
  // seen the empty list before the requests come, and the whole list at the end.
  const std::u16string first = expected(0), last = expected(40);
  std::atomic<bool> done{false}, sawFirst{false}, sawLast{false};
  std::set<std::u16string> seen;
  std::u16string torn;
  std::thread reader([&] {
    char16_t a[1024], b[1024];
    while (!done) {
      std::memcpy(a, view, sizeof a);
      std::memcpy(b, view, sizeof b);
      if (std::memcmp(a, b, sizeof a) != 0) continue;
      const std::u16string text(a, std::find(a, a + 1024, u'\0'));
      if (text == first) sawFirst = true;
      if (text == last) sawLast = true;
      if (text.empty() || !seen.insert(text).second) continue;
      const int k = std::atoi(U8(text.substr(1)).c_str());
      if (text != expected(k) && torn.empty()) torn = text;
    }
  });
  EXPECT_TRUE(s.engine.PumpUntil([&] { return sawFirst.load(); }));
  std::string requests;
  for (int i = 1; i <= 40; ++i)
    requests += "v" + std::to_string(i) + ": song " + std::to_string(i) + "\n";
  s.engine.WriteFile("requests.txt", requests, true);
  EXPECT_TRUE(s.engine.PumpUntil([&] { return s.engine.Record() == last; }));
  EXPECT_TRUE(s.engine.PumpUntil([&] { return sawLast.load(); }));
  done = true;
  reader.join();
  EXPECT_EQ(U8(torn), "");
  win::UnmapViewOfFile(view);
  win::CloseHandle(mapping);
}

TEST(EngineCommands, RequestFileIsFollowedWithTheListRules) {
  Started s("[requests]\nperViewer = 1\n", "小明: 晴天\n");
  s.engine.WriteFile("requests.txt", "小明: 七里香\nBob: 晴天\nBob: Let It Be\n", true);
  ASSERT_TRUE(s.engine.PumpUntil([&] { return s.engine.Record().substr(0, 3) == u"#2#"; }));
  EXPECT_EQ(U8(s.engine.Record()), "#2#\r\n1. 晴天 - 小明\r\n2. Let It Be - Bob");
  ASSERT_TRUE(s.engine.PumpUntil([&] { return s.engine.HasLog(u"already in the list"); }));
  EXPECT_TRUE(s.engine.HasLog(u"request refused (limit of 1 per viewer): \"七里香\" from 小明"));
  EXPECT_TRUE(s.engine.HasLog(u"request refused (already in the list): \"晴天\" from Bob"));

  // An editor saves the file whole: only the line after the old ones is new.
  const auto refusals = [&] {
    size_t n = 0;
    for (const auto& t : s.engine.Texts(200))
      n += t.find(u"request refused") != std::u16string::npos;
    return n;
  };
  const size_t refusedBefore = refusals();
  auto save = [&](const std::string& text) {
    s.engine.WriteFile("requests.txt.new", text);
    std::filesystem::rename(s.engine.Folder() + "/requests.txt.new",
                            s.engine.Folder() + "/requests.txt");
  };
  save("小明: 晴天\n小明: 七里香\nBob: 晴天\nBob: Let It Be\nCarol: Imagine\n");
  ASSERT_TRUE(s.engine.PumpUntil([&] { return s.engine.Record().substr(0, 3) == u"#3#"; }));
  EXPECT_EQ(U8(s.engine.Record()),
            "#3#\r\n1. 晴天 - 小明\r\n2. Let It Be - Bob\r\n3. Imagine - Carol");
  EXPECT_EQ(refusals(), refusedBefore);
  // Lines changed before the end: the file is read again from its start.
  save("Dora: Vincent\n小明: 晴天\n");
  ASSERT_TRUE(s.engine.PumpUntil([&] { return s.engine.Record().substr(0, 3) == u"#4#"; }));
  EXPECT_NE(U8(s.engine.Record()).find("4. Vincent - Dora"), std::string::npos);
}

// Lines are read when the file changes, not at the next look on the
// interval: with the interval at ten minutes they still arrive, appended and
// through an editor's rename.
TEST(EngineCommands, RequestFileIsReadWhenItChanges) {
  setenv("VELNOR_REQUEST_FILE_POLL_MS", "600000", 1);
  {
    Started s("", "Alice: Imagine\n");
    ASSERT_TRUE(s.engine.PumpUntil([&] { return s.engine.Record().substr(0, 3) == u"#1#"; }));
    s.engine.WriteFile("requests.txt", "Bob: Vincent\n", true);
    EXPECT_TRUE(s.engine.PumpUntil([&] {
      return U8(s.engine.Record()) == "#2#\r\n1. Imagine - Alice\r\n2. Vincent - Bob";
    })) << U8(s.engine.Record());
    s.engine.WriteFile("requests.txt.new", "Alice: Imagine\nBob: Vincent\nCarol: Yesterday\n");
    std::filesystem::rename(s.engine.Folder() + "/requests.txt.new",
                            s.engine.Folder() + "/requests.txt");
    EXPECT_TRUE(s.engine.PumpUntil([&] { return s.engine.Record().substr(0, 3) == u"#3#"; }))
        << U8(s.engine.Record());
  }
  unsetenv("VELNOR_REQUEST_FILE_POLL_MS");
}

TEST(EngineCommands, RequestFileOfAnyLengthIsFollowed) {
  // More than a MiB before the first request, and a line too long to be one.
  std::string big;
  while (big.size() < (1u << 20) + 100000) big += "# " + std::string(70, '=') + "\n";
  big += "Mallory: " + std::string(6000, 'x') + "\nAlice: Imagine\n";
  Started s("", big.c_str());
  ASSERT_TRUE(s.engine.PumpUntil([&] {
    return U8(s.engine.Record()) == "#1#\r\n1. Imagine - Alice";
  })) << U8(s.engine.Record());
  s.engine.WriteFile("requests.txt", "Bob: Vincent\n", true);
  EXPECT_TRUE(s.engine.PumpUntil([&] {
    return U8(s.engine.Record()) == "#2#\r\n1. Imagine - Alice\r\n2. Vincent - Bob";
  })) << U8(s.engine.Record());
  EXPECT_TRUE(s.engine.HasLog(u"a line of more than 4096 bytes in the request file"));
}

TEST(EngineCommands, ShowFormReloadsTheSettingsFile) {
  Started s;
  // A file with mistakes: an error value, one line per mistake naming the
  // file, the line and the reason; what is right still applies.
  s.engine.WriteSettings("[overlay]\nfontSize = big\ncolour = 1\nbold = 1\n[chta]\nport = 1\n");
  EXPECT_EQ(s.engine.Command(u"ShowForm:" + s.id), 2);
  const std::string file = s.engine.Folder() + "/cantorel.ini";
  EXPECT_TRUE(s.engine.HasLog(U16("settings: " + file +
                                  ":2: [overlay] fontSize: expected a whole number from 1 to 1000, "
                                  "not \"big\"; it stays unset")));
  EXPECT_TRUE(s.engine.HasLog(
      U16("settings: " + file + ":3: unknown key \"colour\" in [overlay] (did you mean color?)")));
  EXPECT_TRUE(s.engine.HasLog(U16("settings: " + file + ":5: unknown section [chta]")));
  EXPECT_EQ(s.engine.Texts(101), std::vector<std::u16string>{u"bold|1"});

  // The file that VELNOR_ENGINE_SETTINGS names is gone: the defaults, and a
  // warning that names it.
  std::filesystem::remove(file);
  EXPECT_EQ(s.engine.Command(u"ShowForm:" + s.id), 0);
  EXPECT_EQ(s.engine.Warnings(),
            std::vector<std::u16string>{U16("Cantorel: the settings file " + file +
                                            " named by VELNOR_ENGINE_SETTINGS does not exist; the "
                                            "defaults apply")});

  // A valid file that changes the source's style: names and values.
  s.engine.WriteSettings(
      "[overlay]\nfont = Arial\nfontSize = 30\ncolor = #FF0000\nbold = 1\nrandomColor = 1\n");
  EXPECT_EQ(s.engine.Command(u"ShowForm:" + s.id), 0);
  EXPECT_EQ(s.engine.Texts(102), std::vector<std::u16string>{u"font|Arial"});
  EXPECT_EQ(s.engine.Texts(103), std::vector<std::u16string>{u"color|-65536"});
  EXPECT_EQ(s.engine.Texts(101),
            (std::vector<std::u16string>{u"bold|1", u"fontSize|30", u"RandomColor|1"}));
  // Unchanged on a second look: nothing sent again.
  EXPECT_EQ(s.engine.Command(u"ShowForm:" + s.id), 0);
  EXPECT_EQ(s.engine.Texts(101).size(), 3u);

  // Random colours: one 203 message for each new request.
  s.engine.WriteFile("requests.txt", "Dora: Imagine\n", true);
  ASSERT_TRUE(s.engine.PumpUntil([&] { return !s.engine.Texts(203).empty(); }));
  const std::u16string colour = s.engine.Texts(203)[0];
  EXPECT_FALSE(colour.empty());
  EXPECT_EQ(colour.find_first_not_of(u"0123456789"), std::u16string::npos);
}

TEST(EngineCommands, AMistakeCostsOnlyItsKeyWhichKeepsItsLastGoodValue) {
  Started s("[overlay]\npublishStyle = 1\nfontSize = 30\n", "a: one\n");
  const std::string file = s.engine.Folder() + "/cantorel.ini";
  EXPECT_EQ(U8(s.engine.Record()).rfind("Set|宋体|30|", 0), 0u);

  s.engine.WriteSettings(
      "[overlay]\npublishStyle = 1\nfontSize = 0\nhotkey = 113\n"
      "[chat]\nreconnectMinSeconds = 30\nreconnectMaxSeconds = 10\n");
  EXPECT_EQ(s.engine.Command(u"ShowForm:" + s.id), 2);
  EXPECT_EQ(U8(s.engine.Record()).rfind("Set|宋体|30|", 0), 0u);         // the last good size
  EXPECT_NE(U8(s.engine.Record()).find("|113|#1#"), std::string::npos);  // the right key applies
  EXPECT_TRUE(s.engine.HasLog(U16("settings: " + file +
                                  ":3: [overlay] fontSize: expected a whole number from 1 to 1000, "
                                  "not \"0\"; \"30\" stays in effect")));
  EXPECT_TRUE(s.engine.HasLog(U16("settings: " + file +
                                  ":7: [chat] reconnectMaxSeconds: must not be below "
                                  "reconnectMinSeconds (30); \"60\" stays in effect")));

  // A key left out goes back to its default: unset, the source's own size.
  s.engine.WriteSettings("[overlay]\npublishStyle = 1\n");
  EXPECT_EQ(s.engine.Command(u"ShowForm:" + s.id), 0);
  EXPECT_EQ(s.engine.Command(DefaultSet(s.id)), 0);
  EXPECT_EQ(U8(s.engine.Record()).rfind("Set|宋体|42|", 0), 0u);
}

// Huge entries of the user's own file: each costs a bounded line of the log
// (the count of mistakes bounded too), the right keys around it still apply.
// How long the host's thread takes is printed, not judged: the suite's
// deadline only guards against a hang.
TEST(EngineCommands, HugeSettingsEntriesCostABoundedLogAndTheRightKeysApply) {
  const std::string huge(10 << 20, 'k');
  std::string sections;
  for (int i = 0; i < 200000; ++i) sections += "[s" + std::to_string(i) + "]\n";
  const struct {
    const char* name;
    std::string lines;
    std::string told;  // one line of the log holds it
  } cases[] = {
      {"10 MB unknown key", "[overlay]\n" + huge + " = 1\n",
       ":2: a line of 10485764 characters, longer than the 16384 a line may have; skipped"},
      {"10 MB lineFormat", "[overlay]\nlineFormat = {song}" + huge + "\n",
       ":2: a line of 10485779 characters, longer than the 16384 a line may have; skipped"},
      {"long lineFormat", "[overlay]\nlineFormat = {song}" + huge.substr(0, 10000) + "\n",
       ":2: [overlay] lineFormat: longer than the 200 characters this key takes (10006), not "
       "\"{song}kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk…\"; "
       "\"{position}. {song} - {viewer}\" stays in effect"},
      {"200 000 unknown sections", sections, ": and 199980 more mistakes"},
      {"10 MB moderators", "[requests]\nmoderators = " + huge + "\n",
       ":2: a line of 10485773 characters, longer than the 16384 a line may have; skipped"},
      {"long moderators", "[requests]\nmoderators = " + huge.substr(0, 12000) + "\n",
       ":2: [requests] moderators: longer than the 8192 characters this key takes (12000)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto begun = std::chrono::steady_clock::now();
    Started s(c.lines + "[overlay]\npublishStyle = 1\nfontSize = 30\n");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    std::printf("%s: the engine started in %.2f s\n", c.name, seconds);
    // The right keys apply, the hostile ones keep their defaults.
    EXPECT_EQ(U8(s.engine.Record()).rfind("Set|宋体|30|", 0), 0u);
    EXPECT_NE(U8(s.engine.Record()).find("#3#\r\n1. 晴天 - 小明\r\n"), std::string::npos)
        << U8(s.engine.Record());
    size_t settingsLines = 0, bytes = 0;
    bool told = false;
    for (const std::u16string& line : s.engine.Texts(200)) {
      const std::string text = U8(line);
      bytes += text.size();
      EXPECT_LT(text.size(), 1024u) << text.substr(0, 200);
      if (text.rfind("settings: ", 0) == 0) ++settingsLines;
      told = told || text.find(c.told) != std::string::npos;
    }
    EXPECT_TRUE(told) << s.engine.LogText().substr(0, 4000);
    EXPECT_LE(settingsLines, 21u);
    EXPECT_LT(bytes, 16384u);
  }
}

TEST(EngineCommands, ShowFormWithADisplayShowsTheFormUnlessItIsSwitchedOff) {
  Started s;
  // No X server on this display: switched off, the file is read as without
  // a display; else the form cannot show, which is an error with a warning.
  setenv("DISPLAY", ":9876", 1);
  setenv("VELNOR_ENGINE_FORM", "0", 1);
  EXPECT_EQ(s.engine.Command(u"ShowForm:" + s.id), 0);
  EXPECT_TRUE(s.engine.HasLog(u"settings loaded from"));
  unsetenv("VELNOR_ENGINE_FORM");
  EXPECT_EQ(s.engine.Command(u"ShowForm:" + s.id), 3);
  unsetenv("DISPLAY");
  EXPECT_EQ(s.engine.Warnings(),
            std::vector<std::u16string>{
                u"Cantorel: the settings form cannot be shown: the X display \":9876\" cannot be "
                u"opened; set VELNOR_ENGINE_FORM=0 to edit the settings file instead"});
}

TEST(EngineCommands, AsciiSwitchMakesNarrowPayloads) {
  Started s;
  EXPECT_EQ(s.engine.Command(u"ASCII"), 0);
  EXPECT_EQ(s.engine.Command(DefaultSet(s.id)), 0);
  const size_t before = s.engine.Messages().size();
  EXPECT_EQ(s.engine.Command(u"ShowForm:" + s.id), 0);
  ASSERT_GT(s.engine.Messages().size(), before);
  const std::string narrow = s.engine.Messages().back().bytes;
  EXPECT_EQ(narrow.substr(0, 9), "Cantorel:");
  EXPECT_EQ(narrow.back(), '\0');
  EXPECT_EQ(narrow.find('\0'), narrow.size() - 1);

  // A settings command without the switch in front: UTF-16 again.
  EXPECT_EQ(s.engine.Command(DefaultSet(s.id)), 0);
  EXPECT_EQ(s.engine.Command(u"ShowForm:" + s.id), 0);
  EXPECT_EQ(s.engine.Messages().back().text.substr(0, 9), u"Cantorel:");
}

TEST(EngineCommands, QuitEndsEverything) {
  Started s;
  ASSERT_FALSE(s.engine.Record().empty());
  ASSERT_TRUE(s.engine.PumpUntil([&] { return s.engine.HasLog(u"request taken: #3"); }));
  EXPECT_EQ(s.engine.Command(u"quit"), 0);
  EXPECT_TRUE(s.engine.Record().empty());
  // The request file is no longer followed, and nothing arrives later.
  const size_t messages = s.engine.Messages().size();
  s.engine.WriteFile("requests.txt", "Eve: Vincent\n", true);
  s.engine.PumpFor(1500);
  EXPECT_TRUE(s.engine.Record().empty());
  EXPECT_EQ(s.engine.Messages().size(), messages);
  // The engine takes commands again afterwards, from a clean state.
  EXPECT_EQ(s.engine.Command(u"init:" + s.id), 0);
  EXPECT_EQ(s.engine.Command(u"start:" + s.id), 0);
  EXPECT_EQ(s.engine.Record().substr(0, 3), u"#4#");
}

}  // namespace
