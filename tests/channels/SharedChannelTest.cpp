#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <utility>
#include <variant>

#include <HostBackend.h>

#include "TestSupport.h"
#include "channels/CompanionLauncher.h"
#include "channels/SharedChannel.h"
#include "platform/RuntimeDir.h"
#include "plugin/ProcessState.h"

namespace {

// The engine's side of the record: a separate process that keeps it open.
class RecordWriter {
 public:
  RecordWriter() : process_({CHANNELS_RECORD_WRITER}, kPipes) {
    std::string line;
    ready_ = process_.ReadLine(line) && line == "ready";
  }
  ~RecordWriter() { process_.WriteLine("Q"); }
  bool Ready() const { return ready_; }

  static std::string Escaped(const std::string& text) {
    std::string escaped;
    for (char c : text) {
      if (c == '\r')
        escaped += "\\r";
      else if (c == '\n')
        escaped += "\\n";
      else if (c == '\\')
        escaped += "\\\\";
      else
        escaped += c;
    }
    return escaped;
  }

  // Writes the text (CR and LF allowed) and waits until it is in the record.
  bool Write(const std::string& text) {
    const std::string escaped = Escaped(text);
    std::string answer;
    return process_.WriteLine("W " + escaped) && process_.ReadLine(answer) && answer == "ok";
  }

  // Texts to race with: Race writes them in turn, each in one piece, as fast
  // as a pause of `pauseUs` after each allows, until Stop.
  bool Add(const std::string& text) {
    std::string answer;
    return process_.WriteLine("A " + Escaped(text)) && process_.ReadLine(answer) && answer == "ok";
  }
  bool Race(int pauseUs) { return process_.WriteLine("R " + std::to_string(pauseUs)); }
  // Ends the race: the number of writes (-1 when it did not answer) and the
  // times (CLOCK_MONOTONIC, ns) of those the writer was held up in.
  long Stop(std::vector<std::pair<long long, long long>>* slow) {
    std::string answer;
    long writes = -1;
    size_t count = 0;
    if (!process_.WriteLine("stop") || !process_.ReadLine(answer) ||
        std::sscanf(answer.c_str(), "raced %ld %zu", &writes, &count) != 2) {
      return -1;
    }
    for (size_t i = 0; i < count && process_.ReadLine(answer); ++i) {
      long long start = 0, end = 0;
      std::sscanf(answer.c_str(), "%lld %lld", &start, &end);
      slow->emplace_back(start, end);
    }
    return writes;
  }

 private:
  ChildProcess process_;
  bool ready_ = false;
};

using Value = std::variant<std::string, int>;
using Items = std::map<std::u16string, Value>;

Items ItemsOf(const XElement* data) {
  Items items;
  for (size_t i = 0; i < data->NumItems(); ++i) {
    const XElement::Item* item = data->ItemAt(i);
    std::u16string key(item->key.View());
    if (item->type == XElement::ValueType::Int) {
      items[key] = item->i;
    } else {
      items[key] = item->text.ToUtf8();
    }
  }
  return items;
}

// Thirteen style fields after "Set": 14 fields in all.
const std::string kStyle = "Set|Arial|42|-16777216|80|255|50|1|0|1|1|2|-65536|90";
const Items kStyleItems = {{u"font", std::string("Arial")},
                           {u"fontSize", 42},
                           {u"color", -16777216},
                           {u"textOpacity", 80},
                           {u"backgroundColor", 255},
                           {u"backgroundOpacity", 50},
                           {u"bold", 1},
                           {u"italic", 0},
                           {u"underline", 1},
                           {u"outline", 1},
                           {u"outlineSize", 2},
                           {u"outlineColor", -65536},
                           {u"outlineOpacity", 90}};

Items With(Items items, const Items& more) {
  for (const auto& [k, v] : more) items[k] = v;
  return items;
}

class SharedChannelTest : public ChannelsTest {
 protected:
  void SetUp() override {
    ChannelsTest::SetUp();
    data_ = XElement::NewRoot(u"data");
    ListText = u"keep\r\n";
  }
  void TearDown() override {
    XElement::Release(data_);
    ChannelsTest::TearDown();
  }
  void Poll() { PollSharedChannel(data_, &source_); }

  XElement* data_ = nullptr;
  ImageSource source_;
};

struct RecordCase {
  const char* name;
  std::string text;
  std::string listText;  // ListText after the poll ("keep\r\n" before)
  Items items;           // every item of the data element after the poll
};

std::string Songs(int count) {
  std::string text = "#9#";
  for (int i = 1; i <= count; ++i) text += "\nS" + std::to_string(i);
  return text;
}
std::string Listed(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "S" + std::to_string(i) + "\r\n";
  return text;
}

TEST_F(SharedChannelTest, RecordFormsDriveStyleAndList) {
  const std::string keep = "keep\r\n";
  const RecordCase cases[] = {
      {"empty", "", keep, {}},
      {"breaks only", "\r\n\r\r\n\n", keep, {}},
      {"list with an empty line", "#3#\r\nA\r\n\r\nB\nC", "A\r\nB\r\nC\r\n", {}},
      {"header alone", "#0#", "", {}},
      {"no header", "A\r\nB", "B\r\n", {}},
      {"two bars outside settings", "#1#\nA||B", "A||B\r\n", {}},
      {"69 songs", Songs(69), Listed(63), {}},
      {"Set| alone", "Set|", "", {}},
      {"set without bar", "Set", "", {}},
      {"too few fields", "Set|Arial|42|1|2|3|4|5|6|7|8|9|10", "", {}},
      {"lower case set", "set|Arial|42|-16777216|80|255|50|1|0|1|1|2|-65536|90|65", "", {}},
      {"14 fields", kStyle, keep, kStyleItems},
      {"14 fields and trailing bars", kStyle + "|||", keep, kStyleItems},
      {"15 fields", kStyle + "|65", keep, With(kStyleItems, {{u"hotkey", 65}})},
      {"16 fields", kStyle + "|65|#1#\r\nA\r\nB", "A\r\nB\r\n",
       With(kStyleItems, {{u"hotkey", 65}})},
      {"two bars in a settings list", kStyle + "|65|#1#\nA||B", "A|B\r\n",
       With(kStyleItems, {{u"hotkey", 65}})},
      {"21 fields", kStyle + "|65|#1#\nA|B|C|D|E|F", "A|B|C|D|E\r\n",
       With(kStyleItems, {{u"hotkey", 65}})},
      {"empty font face",
       "Set||42|-16777216|80|255|50|1|0|1|1|2|-65536|90|7|#1#\nX",
       keep,
       {{u"font", std::string("42")},
        {u"fontSize", -16777216},
        {u"color", 80},
        {u"textOpacity", 255},
        {u"backgroundColor", 50},
        {u"backgroundOpacity", 1},
        {u"bold", 0},
        {u"italic", 1},
        {u"underline", 1},
        {u"outline", 2},
        {u"outlineSize", -65536},
        {u"outlineColor", 90},
        {u"outlineOpacity", 7},
        {u"hotkey", 0}}},
      {"Chinese text", "Set|宋体|42|-16777216|80|255|50|1|0|1|1|2|-65536|90|0|#1#\n点歌",
       "点歌\r\n", With(With(kStyleItems, {{u"font", std::string("宋体")}}), {{u"hotkey", 0}})},
  };
  RecordWriter writer;
  ASSERT_TRUE(writer.Ready());
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    XElement::Release(data_);
    data_ = XElement::NewRoot(u"data");
    ListText = u"keep\r\n";
    LastHotkeyKey = -1;
    HotkeyId = 0;
    ASSERT_TRUE(writer.Write(c.text));
    Poll();
    EXPECT_EQ(ListText.ToUtf8(), c.listText);
    EXPECT_EQ(ItemsOf(data_), c.items);
  }
}

// The clock the record writer reports its writes in.
long long MonotonicNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// The record has no lock: a writer alternating two records races every
// poll. Each poll leaves the style of one record or the other with that
// record's list, never a mixture (fields of two texts, shifted), unless the
// writer itself was held up in the middle of a write that the poll
// overlapped: then the record held the mixture for as long as the write
// lasted, which no reader can tell from a finished record. Every write is a
// new text, as the engine's are: its number is the hotkey and is in the list,
// so that no two writes pass through the same mixtures.
TEST_F(SharedChannelTest, ARacingWriterNeverLeavesAStyleOfNeitherRecord) {
  struct Record {
    std::string text;  // "%N": the number of the write
    std::string list;  // the list it gives, "%N" as in the text
  };
  const Record records[] = {
      {"Set|Arial|42|-16777216|100|0|0|0|0|0|0|2|-16777216|100|%N|#1#\r\nsong of A, write %N\r\n",
       "song of A, write %N\r\n"},
      {"Set|Liberation Serif|7|-65536|55|255|40|1|1|1|1|3|-256|70|%N|#1#\r\nsong of B, a little "
       "longer, write %N\r\n",
       "song of B, a little longer, write %N\r\n"},
  };
  auto numbered = [](std::string text, int number) {
    for (size_t at; (at = text.find("%N")) != std::string::npos;) {
      text.replace(at, 2, std::to_string(number));
    }
    return text;
  };
  RecordWriter writer;
  ASSERT_TRUE(writer.Ready());
  std::vector<Items> styles;  // without the hotkey
  for (const Record& r : records) {
    ASSERT_TRUE(writer.Write(numbered(r.text, 1)));
    Poll();
    Items items = ItemsOf(data_);
    items.erase(u"hotkey");
    styles.push_back(items);
    ASSERT_TRUE(writer.Add(r.text));
  }
  ASSERT_NE(styles[0], styles[1]);
  // Which record's style and list the poll left, or -1 for neither.
  auto recordOf = [&] {
    Items items = ItemsOf(data_);
    const auto hotkey = items.find(u"hotkey");
    if (hotkey == items.end() || !std::holds_alternative<int>(hotkey->second)) return -1;
    const int number = std::get<int>(hotkey->second);
    items.erase(hotkey);
    for (int r = 0; r < 2; ++r) {
      if (items == styles[r] && ListText.ToUtf8() == numbered(records[r].list, number)) return r;
    }
    return -1;
  };

  std::vector<std::pair<long long, long long>> mixtures;  // when the polls ran
  int seen[2] = {0, 0};
  ASSERT_TRUE(writer.Race(10));
  for (int poll = 0; poll < 50000; ++poll) {
    const long long start = MonotonicNs();
    Poll();
    const long long end = MonotonicNs();
    if (const int r = recordOf(); r >= 0) {
      ++seen[r];
    } else {
      mixtures.emplace_back(start, end);
    }
  }
  std::vector<std::pair<long long, long long>> slow;
  const long writes = writer.Stop(&slow);
  size_t held = 0;
  for (const auto& [start, end] : mixtures) {
    held += std::any_of(slow.begin(), slow.end(),
                        [&](const auto& w) { return w.first <= end && w.second >= start; });
  }
  EXPECT_EQ(mixtures.size() - held, 0u) << "polls that left neither record";
  // Not a quiet record: it changed all along, and both records were read.
  EXPECT_GT(writes, 1000);
  EXPECT_GT(seen[0], 0);
  EXPECT_GT(seen[1], 0);
  std::printf("race: %ld writes (%zu held up), %zu polls of neither record (%zu in held writes)\n",
              writes, slow.size(), mixtures.size(), held);
}

TEST_F(SharedChannelTest, NumberFieldsReadLikeWtoi) {
  struct Case {
    std::string fontSize, color;
    int expectedSize, expectedColor;
  } cases[] = {
      {" 42", "-16777216", 42, -16777216},
      {"42px", "4278190080", 42, 2147483647},
      {"+42", "-99999999999", 42, static_cast<int>(0x80000000u)},
      {"abc", "\t255", 0, 255},
      {"- 5", "0x10", 0, 0},
  };
  RecordWriter writer;
  ASSERT_TRUE(writer.Ready());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fontSize + " / " + c.color);
    ASSERT_TRUE(
        writer.Write("Set|Arial|" + c.fontSize + "|" + c.color + "|80|255|50|1|0|1|1|2|-65536|90"));
    Poll();
    EXPECT_EQ(data_->GetInt(u"fontSize", 12345), c.expectedSize);
    EXPECT_EQ(data_->GetInt(u"color", 12345), c.expectedColor);
  }
}

TEST_F(SharedChannelTest, AFullRecordWithoutNulIsReadAs1024Units) {
  RecordWriter writer;
  ASSERT_TRUE(writer.Ready());
  ASSERT_TRUE(writer.Write("#1#\n" + std::string(1500, 'a')));
  Poll();
  EXPECT_EQ(ListText.ToUtf8(), std::string(1020, 'a') + "\r\n");
}

TEST_F(SharedChannelTest, AStandingRecordIsAppliedEachFrameAndRegistersOnce) {
  RecordWriter writer;
  ASSERT_TRUE(writer.Ready());
  ASSERT_TRUE(writer.Write(kStyle + "|65"));
  for (int frame = 0; frame < 5; ++frame) {
    data_->SetInt(u"fontSize", 7);  // the user's change is overwritten each frame
    data_->RemoveItem(u"hotkey");
    Poll();
    EXPECT_EQ(data_->GetInt(u"fontSize"), 42);
    EXPECT_EQ(data_->HasItem(u"hotkey"), frame == 0);
  }
  ASSERT_EQ(CreatedHotkeys().size(), 1u);
  const HostCall call = CreatedHotkeys()[0];
  EXPECT_EQ(call.key, 65u);
  EXPECT_EQ(call.callback, &OnCompanionHotkey);
  EXPECT_EQ(call.param, reinterpret_cast<uintptr_t>(&source_));
  EXPECT_EQ(HotkeyId, call.id);
  EXPECT_EQ(LastHotkeyKey, 65);
  EXPECT_TRUE(DeletedHotkeys().empty());
}

// Within one host frame every source applies the record as the frame's first
// poll read it, though the writer changes it between the polls; the next
// frame, and every poll outside a frame, reads it afresh.
TEST_F(SharedChannelTest, EverySourceOfAFrameAppliesTheSameRecord) {
  RecordWriter writer;
  ASSERT_TRUE(writer.Ready());
  XElement* other = XElement::NewRoot(u"data");
  ASSERT_TRUE(writer.Write(kStyle + "|0|#1#\nA"));
  {
    const HostFrameScope frame;
    Poll();
    EXPECT_EQ(ListText.ToUtf8(), "A\r\n");
    ASSERT_TRUE(writer.Write("Set|宋体|30|1|2|3|4|0|0|0|0|2|5|6|0|#1#\nB"));
    PollSharedChannel(other, &source_);
    EXPECT_EQ(ListText.ToUtf8(), "A\r\n");
    EXPECT_EQ(other->GetString(u"font").ToUtf8(), "Arial");
    EXPECT_EQ(other->GetInt(u"fontSize"), 42);
  }
  Poll();
  EXPECT_EQ(ListText.ToUtf8(), "B\r\n");
  EXPECT_EQ(data_->GetInt(u"fontSize"), 30);
  {
    const HostFrameScope frame;
    PollSharedChannel(other, &source_);
    EXPECT_EQ(other->GetInt(u"fontSize"), 30);
    ASSERT_TRUE(writer.Write("#1#\nC"));
    Poll();
    EXPECT_EQ(ListText.ToUtf8(), "B\r\n");
  }
  Poll();
  EXPECT_EQ(ListText.ToUtf8(), "C\r\n");
  XElement::Release(other);
}

TEST_F(SharedChannelTest, HotkeyFollowsTheKeyCode) {
  RecordWriter writer;
  ASSERT_TRUE(writer.Ready());
  auto pollWithKey = [&](const std::string& key) {
    data_->RemoveItem(u"hotkey");
    ASSERT_TRUE(writer.Write(kStyle + "|" + key));
    Poll();
  };

  pollWithKey("0");  // from the initial -1: written, nothing registered
  EXPECT_EQ(data_->GetInt(u"hotkey", -5), 0);
  EXPECT_TRUE(CreatedHotkeys().empty());

  pollWithKey("65");
  ASSERT_EQ(CreatedHotkeys().size(), 1u);
  const uint32_t first = CreatedHotkeys()[0].id;
  EXPECT_EQ(HotkeyId, first);
  EXPECT_EQ(data_->GetInt(u"hotkey"), 65);

  pollWithKey("66");  // a new key replaces the old registration
  ASSERT_EQ(CreatedHotkeys().size(), 2u);
  EXPECT_EQ(DeletedHotkeys(), std::vector<uint32_t>{first});
  const uint32_t second = CreatedHotkeys()[1].id;
  EXPECT_EQ(HotkeyId, second);

  pollWithKey("0");  // back to none: removed, nothing registered, 0 written
  EXPECT_EQ(CreatedHotkeys().size(), 2u);
  EXPECT_EQ(DeletedHotkeys(), (std::vector<uint32_t>{first, second}));
  EXPECT_EQ(HotkeyId, 0u);
  EXPECT_EQ(data_->GetInt(u"hotkey", -5), 0);

  // The source's destruction removed the hotkey: the same key does not bring it back.
  pollWithKey("67");
  HotkeyId = 0;
  pollWithKey("67");
  EXPECT_EQ(CreatedHotkeys().size(), 3u);
  EXPECT_FALSE(data_->HasItem(u"hotkey"));
}

TEST_F(SharedChannelTest, AFailedRegistrationWaitsForANewKey) {
  RecordWriter writer;
  ASSERT_TRUE(writer.Ready());
  Backend().RefuseHotkeys(true);
  ASSERT_TRUE(writer.Write(kStyle + "|65"));
  for (int frame = 0; frame < 3; ++frame) Poll();
  EXPECT_EQ(CreatedHotkeys().size(), 1u);
  EXPECT_EQ(HotkeyId, 0u);

  Backend().RefuseHotkeys(false);
  Poll();
  EXPECT_EQ(CreatedHotkeys().size(), 1u);
  ASSERT_TRUE(writer.Write(kStyle + "|66"));
  Poll();
  ASSERT_EQ(CreatedHotkeys().size(), 2u);
  EXPECT_EQ(CreatedHotkeys()[1].key, 66u);
  EXPECT_EQ(HotkeyId, CreatedHotkeys()[1].id);
  EXPECT_TRUE(DeletedHotkeys().empty());
}

TEST_F(SharedChannelTest, WithoutAWriterNothingChangesAndNothingIsPrinted) {
  const std::string record = platform::RuntimeDirectory() + "/ForCantorelCSWrite.shm";
  testing::internal::CaptureStdout();
  for (int frame = 0; frame < 3; ++frame) Poll();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(ListText, u"keep\r\n");
  EXPECT_EQ(data_->NumItems(), 0u);
  EXPECT_FALSE(std::filesystem::exists(record));  // dropped again by each poll
  EXPECT_TRUE(CreatedHotkeys().empty());
}

TEST_F(SharedChannelTest, ARecordThatCannotBeOpenedIsReportedOnStandardOutput) {
  // A folder in the record's place is refused by the platform.
  const std::string record = platform::RuntimeDirectory() + "/ForCantorelCSWrite.shm";
  std::filesystem::create_directory(record);
  testing::internal::CaptureStdout();
  Poll();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Could not create file mapping object (5).\n");
  EXPECT_EQ(ListText, u"keep\r\n");
  EXPECT_EQ(data_->NumItems(), 0u);
  std::filesystem::remove(record);
}

}  // namespace
