// The list kept between runs: back after the engine ends and begins again,
// with the request file read on from where it stood; a saved list that
// cannot be read is kept aside, never overwritten.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "EngineHarness.h"
#include "velnor_test/Files.h"

using enginetest::DefaultSet;
using enginetest::EngineHarness;
using enginetest::U16;
using enginetest::U8;

namespace {

namespace fs = std::filesystem;

void Begin(EngineHarness& engine, const std::u16string& id) {
  ASSERT_EQ(engine.Command(u"init:" + id), 0);
  ASSERT_EQ(engine.Command(DefaultSet(id)), 0);
  ASSERT_EQ(engine.Command(u"start:" + id), 0);
}

size_t Count(const EngineHarness& engine, const std::u16string& part) {
  size_t n = 0;
  for (const auto& t : engine.Texts(200)) n += t.find(part) != std::u16string::npos;
  return n;
}

TEST(SavedList, ComesBackAndTheRequestFileIsReadOnFromWhereItStood) {
  EngineHarness engine;
  const std::u16string id = engine.Id(engine.NewWindow());
  engine.WriteFile("requests.txt", "Alice: Imagine\nBob: Vincent\n");
  Begin(engine, id);
  ASSERT_EQ(U8(engine.Record()), "#2#\r\n1. Imagine - Alice\r\n2. Vincent - Bob");
  const std::string saved = engine.Folder() + "/saved-list.txt";
  ASSERT_TRUE(engine.PumpUntil([&] {
    return velnor_test::ReadFile(saved).find("request\t") != std::string::npos &&
           velnor_test::ReadFile(saved).find("Bob\tVincent") != std::string::npos;
  }));
  struct stat st {};
  ASSERT_EQ(stat(saved.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The engine ends ("quit") and begins again: the list is back at once, and
  // the lines read before are not taken (or refused) a second time.
  ASSERT_EQ(engine.Command(u"quit"), 0);
  EXPECT_TRUE(engine.Record().empty());
  Begin(engine, id);
  EXPECT_EQ(U8(engine.Record()), "#2#\r\n1. Imagine - Alice\r\n2. Vincent - Bob");
  engine.WriteFile("requests.txt", "Carol: Yesterday\n", true);
  ASSERT_TRUE(engine.PumpUntil([&] { return U8(engine.Record()).rfind("#3#", 0) == 0; }));
  EXPECT_EQ(U8(engine.Record()),
            "#3#\r\n1. Imagine - Alice\r\n2. Vincent - Bob\r\n3. Yesterday - Carol");
  EXPECT_EQ(Count(engine, u"request refused"), 0u);
  EXPECT_TRUE(engine.HasLog(u"the saved list " + U16(saved) + u" is back: 2 requests"));

  // A request file rewritten with other lines is read from its start again.
  ASSERT_EQ(engine.Command(u"quit"), 0);
  engine.WriteFile("requests.txt", "Dora: Hallelujah\n");
  Begin(engine, id);
  ASSERT_TRUE(engine.PumpUntil([&] { return U8(engine.Record()).rfind("#4#", 0) == 0; }));
  EXPECT_NE(U8(engine.Record()).find("4. Hallelujah - Dora"), std::string::npos);
}

struct Damage {
  const char* name;
  const char* content;  // null: a named pipe
};

class DamagedSavedList : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedSavedList, IsKeptAsideWithAWarningAndTheListStartsEmpty) {
  EngineHarness engine;
  const std::string saved = engine.Folder() + "/saved-list.txt";
  if (GetParam().content)
    velnor_test::WriteFile(saved, GetParam().content);
  else
    ASSERT_EQ(mkfifo(saved.c_str(), 0600), 0);
  engine.WriteFile("requests.txt", "Alice: Imagine\n");
  Begin(engine, engine.Id(engine.NewWindow()));
  EXPECT_EQ(U8(engine.Record()), "#1#\r\n1. Imagine - Alice");
  ASSERT_TRUE(engine.PumpUntil([&] {
    for (const auto& t : engine.Warnings())
      if (t.find(U16("the saved list " + saved + " is damaged (")) != std::u16string::npos)
        return true;
    return false;
  })) << engine.LogText();
  const std::string warning = [&] {
    for (const auto& t : engine.Warnings())
      if (t.find(u"is damaged") != std::u16string::npos) return U8(t);
    return std::string();
  }();
  const size_t at = warning.find("it is kept as ");
  ASSERT_NE(at, std::string::npos) << warning;
  const std::string kept = warning.substr(at + 14, warning.find(" and the list") - at - 14);
  EXPECT_EQ(kept.rfind(saved + ".damaged-", 0), 0u) << kept;
  if (GetParam().content) {
    EXPECT_EQ(velnor_test::ReadFile(kept), GetParam().content);
  } else {
    struct stat st {};
    EXPECT_EQ(lstat(kept.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
  }
  // The list is saved anew beside what was kept.
  EXPECT_TRUE(engine.PumpUntil(
      [&] { return velnor_test::ReadFile(saved).find("Alice\tImagine") != std::string::npos; }));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DamagedSavedList,
    ::testing::Values(Damage{"NotAList", "{\"queue\": [\"Imagine\"]}\n"},
                      Damage{"ABrokenLine", "cantorel-queue\t1\nrequest\tsoon\tAlice\tImagine\n"},
                      Damage{"NotUtf8", "cantorel-queue\t1\nrequest\t0\tAl\xff\tImagine\n"},
                      Damage{"Empty", ""}, Damage{"ANamedPipe", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
