/*
 * Checks the registry as a plain ordered list, without opening windows: entries are appended with
 * made-up window values and ids, then looked up, retired and released. Lookups return pointers
 * into the registry, so tests compare them with RegistryEntryAt to tell equal entries apart.
 * Retiring only renames an id, so positions and sizes stay as they were.
 */
#include "TestSupport.h"
#include "channels/InstanceRegistry.h"

namespace {

// Window and id are set independently and the element stays unset, so duplicates and a window of 0
// are possible.
void Append(uint32_t window, const char16_t* innerId, const char16_t* text = u"") {
  InstanceEntry entry;
  entry.window = window;
  entry.innerId = innerId;
  entry.text = text;
  AppendEntry(entry);
}

using RegistryTest = ChannelsTest;

TEST_F(RegistryTest, EmptyRegistryFindsNothingAndRetiresNothing) {
  EXPECT_EQ(FindEntryByInnerId(String(u"0")), nullptr);
  EXPECT_EQ(FindEntryByWindow(0), nullptr);
  RetireEntries(String(u"0"));
  EXPECT_EQ(RegistrySize(), 0u);
}

// Keys must match whole: "0.delete" does not find "0", and an empty key finds nothing. Of the two
// entries for 5, index 0 wins over index 4.
TEST_F(RegistryTest, LookupsTakeTheFirstMatchInOrder) {
  Append(5, u"5", u"first five");
  Append(0, u"0", u"first zero");
  Append(7, u"7");
  Append(0, u"0", u"second zero");
  Append(5, u"5", u"second five");  // a window value given again

  struct Case {
    const char16_t* key;
    int expected;  // index, or -1 for none
  } cases[] = {{u"0", 1}, {u"5", 0}, {u"7", 2}, {u"", -1}, {u"9", -1}, {u"0.delete", -1}};
  for (const auto& c : cases) {
    InstanceEntry* found = FindEntryByInnerId(String(c.key));
    EXPECT_EQ(found, c.expected < 0 ? nullptr : RegistryEntryAt(c.expected))
        << String(c.key).ToUtf8();
  }
  EXPECT_EQ(FindEntryByWindow(5), RegistryEntryAt(0));
  EXPECT_EQ(FindEntryByWindow(0), RegistryEntryAt(1));
  EXPECT_EQ(FindEntryByWindow(7), RegistryEntryAt(2));
  EXPECT_EQ(FindEntryByWindow(8), nullptr);
}

// A second pass that still matched would turn "0.delete" into "0.delete.delete".
TEST_F(RegistryTest, RetirementMarksEveryMatchOnceAndKeepsTheEntry) {
  Append(0, u"0", u"a");
  Append(3, u"3", u"b");
  Append(0, u"0", u"c");

  RetireEntries(String(u"0"));
  RetireEntries(String(u"0"));  // finds nothing the second time
  EXPECT_EQ(RegistryEntryAt(0)->innerId, u"0.delete");
  EXPECT_EQ(RegistryEntryAt(1)->innerId, u"3");
  EXPECT_EQ(RegistryEntryAt(2)->innerId, u"0.delete");
  EXPECT_EQ(RegistryEntryAt(2)->text, u"c");
  EXPECT_EQ(RegistrySize(), 3u);
  EXPECT_EQ(FindEntryByInnerId(String(u"0")), nullptr);
  // A retired entry is still reached by its window.
  EXPECT_EQ(FindEntryByWindow(0), RegistryEntryAt(0));
}

// The argument is the id of the first entry to be renamed. Comparing against it after that rename
// would look for "4.delete" and miss the second entry.
TEST_F(RegistryTest, RetiringWithAnEntrysOwnKeyMarksEveryMatch) {
  Append(4, u"4");
  Append(4, u"4");
  RetireEntries(RegistryEntryAt(0)->innerId);  // the key changes during the pass
  EXPECT_EQ(RegistryEntryAt(0)->innerId, u"4.delete");
  EXPECT_EQ(RegistryEntryAt(1)->innerId, u"4.delete");
}

TEST_F(RegistryTest, AppendsKeepOrderAndValuesAcrossGrowth) {
  XElement* element = XElement::NewRoot(u"data");
  for (int i = 0; i < 100; ++i) {
    InstanceEntry entry;
    entry.window = static_cast<uint32_t>(1000 + i);
    entry.innerId = String() << (1000 + i);
    entry.text = String(u"song ") << i;
    entry.data = XElementRef(i % 2 ? element : nullptr);
    AppendEntry(entry);
    // Appending an entry of the registry itself, also when that grows it.
    if (i == 7) AppendEntry(*RegistryEntryAt(0));
  }
  ASSERT_EQ(RegistrySize(), 101u);
  // `at` counts entries and `i` the loop values that made them. The copy of entry 0, added after i
  // = 7, sits at index 8 and has no value of its own, so from there `i` lags by one: index 9 holds
  // window 1008.
  for (size_t at = 0, i = 0; at < RegistrySize(); ++at) {
    const InstanceEntry& e = *RegistryEntryAt(at);
    if (at == 8) {
      EXPECT_EQ(e.window, 1000u);
      EXPECT_EQ(e.innerId, u"1000");
      EXPECT_EQ(e.text, u"song 0");
      continue;
    }
    EXPECT_EQ(e.window, 1000u + i);
    EXPECT_EQ(e.innerId, String() << static_cast<int>(1000 + i));
    EXPECT_EQ(e.text, String(u"song ") << static_cast<int>(i));
    EXPECT_EQ(e.data.Get(), i % 2 ? element : nullptr);
    ++i;
  }
  // The registry goes first, while the test still holds its element. Afterwards it must accept
  // entries again, starting at index 0.
  ReleaseRegistry();
  EXPECT_EQ(RegistrySize(), 0u);
  Append(1, u"1");
  EXPECT_EQ(FindEntryByWindow(1), RegistryEntryAt(0));
  XElement::Release(element);
}

}  // namespace
