// String, XElement and the formatter: the behaviour the plugin relies on.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "HostBackend.h"
#include "OBSApi.h"
#include "velnor_test/RecordingBackend.h"

namespace {

using velnor_test::HostCall;

// Copies the text out, so a result compares directly with a char16_t literal and outlives the
// temporary String it often comes from.
std::u16string S(const String& s) { return std::u16string(s.View()); }

// The unsigned pattern 0xFFFF9000 has its top bit set, so as an int it is 0xFFFF9000 - 2^32 =
// -28672 and must be printed with its sign.
TEST(StringTest, AppendsIntsInSignedDecimal) {
  struct Case {
    int value;
    const char16_t* text;
  } cases[] = {
      {0, u"0"},
      {42, u"42"},
      {-1, u"-1"},
      {static_cast<int>(0xFFFF9000u), u"-28672"},
      {INT_MIN, u"-2147483648"},
      {INT_MAX, u"2147483647"},
  };
  for (const Case& c : cases) {
    String s(u"v=");
    s << c.value;
    EXPECT_EQ(S(s), std::u16string(u"v=") + c.text) << c.value;
  }
  // Every << returns the string it appended to, so literals, ints and Strings mix in one chain:
  // "a", 1, "b", -2 give "a1b-2" before the two += calls.
  String chained;
  chained << u"a" << 1 << String(u"b") << -2;
  chained += u"c";
  chained += u'd';
  EXPECT_EQ(S(chained + u"!" + String(u"?")), u"a1b-2cd!?");
}

// Leading blanks and one sign are accepted and reading stops at the first character that is no
// digit of the base, so "0xg" yields the 0 before the x. Without digits the result is 0, as it is
// for the invalid base 1; base 0 takes the base from the prefix. Values are clamped to int:
// "FFFF9000" in base 16 is 4294938624 and becomes INT_MAX, not -28672.
TEST(StringTest, ToIntReadsLikeWcstolAndClamps) {
  struct Case {
    const char16_t* text;
    int base;
    int expected;
  } cases[] = {
      {u"123", 10, 123},
      {u"  \t-45xyz", 10, -45},
      {u"+7", 10, 7},
      {u"", 10, 0},
      {u"abc", 10, 0},
      {u"-", 10, 0},
      {u"2147483647", 10, INT_MAX},
      {u"2147483648", 10, INT_MAX},
      {u"99999999999999999999", 10, INT_MAX},
      {u"-2147483648", 10, INT_MIN},
      {u"-2147483649", 10, INT_MIN},
      {u"-99999999999999999999", 10, INT_MIN},
      {u"-28672", 10, -28672},
      {u"ff", 16, 255},
      {u"0x1F", 16, 31},
      {u"0xg", 16, 0},
      {u"FFFF9000", 16, INT_MAX},
      {u"101", 2, 5},
      {u"z", 36, 35},
      {u"12", 1, 0},
      {u"0x10", 0, 16},
      {u"010", 0, 8},
      {u"3.9", 10, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(String(c.text).ToInt(c.base), c.expected)
        << String(c.text).ToUtf8() << " base " << c.base;
  }
}

// Separators that touch enclose an empty token that still counts: in "a,,bc,d" index 1 is empty
// and "bc" is index 2. A negative index or one past the last token gives empty text.
TEST(StringTest, Tokens) {
  const String line(u"a,,bc,d");
  struct Case {
    int index;
    const char16_t* token;
    const char16_t* offset;
  } cases[] = {
      {0, u"a", u"a,,bc,d"}, {1, u"", u",bc,d"}, {2, u"bc", u"bc,d"},
      {3, u"d", u"d"},       {4, u"", u""},      {-1, u"", u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(S(line.GetToken(c.index, u',')), c.token) << c.index;
    // The offset form finds the same start but runs on to the end of the line, so index 1 gives
    // ",bc,d", where the token itself is empty.
    EXPECT_EQ(S(line.GetTokenOffset(c.index, u',')), c.offset) << c.index;
  }
  // A trailing separator opens a last, empty token, which looks the same as an index past the end.
  EXPECT_EQ(S(String(u"x,").GetToken(1, u',')), u"");
  EXPECT_EQ(S(String(u"x,").GetTokenOffset(1, u',')), u"");
  EXPECT_EQ(S(String().GetToken(0, u',')), u"");
}

TEST(StringTest, EditingOperations) {
  EXPECT_EQ(S(String(u"hello").Left(2)), u"he");
  EXPECT_EQ(S(String(u"hello").Left(99)), u"hello");

  // Replacement goes from left to right and resumes after the inserted text. "aaa" with "aa" to
  // "b" uses up two characters and leaves "ba"; "xx" with "x" to "xx" ends at four, where
  // rescanning the inserted text would never finish. An empty search text changes nothing, and a
  // null replacement deletes the match.
  struct Case {
    const char16_t* text;
    const char16_t* find;
    const char16_t* replacement;
    const char16_t* expected;
  } cases[] = {
      {u"a\\nb\\nc", u"\\n", u"\r\n", u"a\r\nb\r\nc"},
      {u"aaa", u"aa", u"b", u"ba"},
      {u"abc", u"", u"x", u"abc"},
      {u"abc", u"b", nullptr, u"ac"},
      {u"abc", u"abcd", u"x", u"abc"},
      {u"xx", u"x", u"xx", u"xxxx"},
  };
  for (const Case& c : cases) {
    String s(c.text);
    s.FindReplace(c.find, c.replacement);
    EXPECT_EQ(S(s), c.expected) << String(c.text).ToUtf8();
  }

  // Spaces go everywhere, between words too, while the tab stays.
  String spaced(u" a b\tc  ");
  EXPECT_EQ(S(spaced.KillSpaces()), u"ab\tc");
  String cleared(u"abc");
  EXPECT_TRUE(cleared.Clear().IsEmpty());
  // An empty string still has a readable terminator, so Array() can go straight to code that
  // expects a terminated text.
  EXPECT_EQ(cleared.Array()[0], u'\0');
  EXPECT_EQ(String().Array()[0], u'\0');

  // The source points into the string's own buffer, so the characters must be taken before that
  // buffer is overwritten or freed. The append below has the same trap, as the text it reads
  // belongs to the string that grows.
  String self(u"abcdef");
  self = self.Array() + 2;  // assigning a part of itself
  EXPECT_EQ(S(self), u"cdef");
  self << self;
  EXPECT_EQ(S(self), u"cdefcdef");
}

TEST(StringTest, Equality) {
  EXPECT_TRUE(String(u"ab") == u"ab");
  EXPECT_TRUE(u"ab" == String(u"ab"));
  // A null pointer compares as empty text; the cast is needed to choose the char16_t overload.
  EXPECT_TRUE(String() == static_cast<const char16_t*>(nullptr));
  // The explicit length keeps the embedded null, so this string has three units; a comparison that
  // stopped at the null would call the two equal.
  EXPECT_TRUE(String(u"a\0b", 3) != String(u"a"));
  EXPECT_FALSE(String(u"ab") == u"abc");
}

TEST(StringTest, Utf8Conversions) {
  // Narrow text is UTF-8; invalid bytes become U+FFFD, one per maximal
  // ill-formed subpart (the platform's codec, tested in full there).
  struct In {
    // The bytes E5 AE begin a three-byte character that is cut off, so together they give one
    // U+FFFD, whereas ED A0 80 gives three because A0 may not follow ED. "\xFF" and "b" are
    // separate literals because a hex escape would take the b as another digit.
    const char* utf8;
    const char16_t* wide;
  } ins[] = {
      {"plain", u"plain"},
      {"\xE5\xAE\x8B\xE4\xBD\x93", u"宋体"},
      {"\xF0\x9F\x8E\xB5", u"\U0001F3B5"},
      {"a\xFF"
       "b",
       u"a\uFFFDb"},
      {"\xE5\xAE", u"\uFFFD"},
      {"\xE5\xAE"
       "x",
       u"\uFFFDx"},
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate is not UTF-8
      {"\xC0\xAF", u"\uFFFD\uFFFD"},
  };
  for (const In& c : ins) {
    EXPECT_EQ(S(String(c.utf8)), c.wide) << c.utf8;
    EXPECT_EQ(S(String::FromUtf8(c.utf8)), c.wide) << c.utf8;
  }
  EXPECT_EQ(S(String(static_cast<const char*>(nullptr))), u"");

  // A surrogate without its partner becomes U+FFFD (EF BF BD) and its neighbours survive. In DBFF
  // DBFF DFFF the first unit stands alone while the second pairs with DFFF to U+10FFFF, which is
  // F4 8F BF BF.
  struct Out {
    std::u16string wide;
    std::string utf8;
  } outs[] = {
      {u"宋体", "\xE5\xAE\x8B\xE4\xBD\x93"},
      {u"\U0001F3B5", "\xF0\x9F\x8E\xB5"},
      {std::u16string(1, char16_t(0xD800)), "\xEF\xBF\xBD"},
      {std::u16string(u"a") + char16_t(0xDC00) + u"b",
       "a\xEF\xBF\xBD"
       "b"},
      {std::u16string(1, char16_t(0xDBFF)) + char16_t(0xDBFF) + char16_t(0xDFFF),
       "\xEF\xBF\xBD\xF4\x8F\xBF\xBF"},
  };
  for (const Out& c : outs) {
    EXPECT_EQ(String(c.wide.data(), c.wide.size()).ToUtf8(), c.utf8);
  }
}

// Each test gets a fresh root and gives it back at the end; the tests hang their elements below it
// and do not release them one by one.
class ElementTest : public ::testing::Test {
 protected:
  void SetUp() override { root_ = XElement::NewRoot(u"root"); }
  void TearDown() override { XElement::Release(root_); }
  XElement* root_ = nullptr;
};

// A value keeps the type it was written with, and each getter converts on the way out, so reading
// "i" as text or float leaves the stored int as it is.
TEST_F(ElementTest, TypedValuesConvertOnRead) {
  XElement* e = root_->CreateElement(u"data");
  e->SetInt(u"i", -28672);
  e->SetFloat(u"f", -2.75f);
  // 3e9 is above INT_MAX (2147483647); the int getter has to clamp it, since a plain cast of such
  // a float is undefined.
  e->SetFloat(u"big", 3e9f);
  e->SetString(u"t", u" 42.5xyz");
  e->SetString(u"word", u"abc");

  EXPECT_EQ(e->GetInt(u"i"), -28672);
  EXPECT_FLOAT_EQ(e->GetFloat(u"i"), -28672.0f);
  EXPECT_EQ(S(e->GetString(u"i")), u"-28672");

  EXPECT_EQ(e->GetInt(u"f"), -2);  // toward zero
  EXPECT_FLOAT_EQ(e->GetFloat(u"f"), -2.75f);
  EXPECT_EQ(S(e->GetString(u"f")), u"-2.75");
  EXPECT_EQ(e->GetInt(u"big"), INT_MAX);

  EXPECT_EQ(e->GetInt(u"t"), 42);
  EXPECT_FLOAT_EQ(e->GetFloat(u"t"), 42.5f);
  // The default stands in for a missing key only; text without a number reads as 0, not 7.
  EXPECT_EQ(e->GetInt(u"word", 7), 0);  // present but not a number

  EXPECT_EQ(e->GetInt(u"missing", 9), 9);
  EXPECT_FLOAT_EQ(e->GetFloat(u"missing", 32.0f), 32.0f);
  EXPECT_EQ(S(e->GetString(u"missing", u"宋体")), u"宋体");
  EXPECT_EQ(S(e->GetString(nullptr, u"d")), u"d");

  // Rewriting a key changes its type in place and keeps its position.
  e->SetString(u"i", u"now text");
  // Still five keys (i, f, big, t, word), as the rewrite replaced the first entry instead of
  // adding a sixth.
  EXPECT_EQ(e->NumItems(), 5u);
  EXPECT_EQ(e->ItemAt(0)->type, XElement::ValueType::Text);
  EXPECT_EQ(S(e->ItemAt(0)->text), u"now text");
  e->RemoveItem(u"i");
  EXPECT_FALSE(e->HasItem(u"i"));
}

TEST_F(ElementTest, FloatTextDoesNotDependOnTheLocale) {
  XElement* e = root_->CreateElement(u"data");
  e->SetString(u"t", u"1.5");
  // German number format has a decimal comma, so a locale-bound parser would stop at "1" and a
  // locale-bound printer would write "0,25". The call returns null where that locale is not
  // installed; the test then runs in the locale already set and has nothing to restore.
  const char* previous = setlocale(LC_NUMERIC, "de_DE.UTF-8");
  const float f = e->GetFloat(u"t");
  e->SetFloat(u"f", 0.25f);
  const String text = e->GetString(u"f");
  if (previous) setlocale(LC_NUMERIC, "C");
  EXPECT_FLOAT_EQ(f, 1.5f);
  EXPECT_EQ(S(text), u"0.25");
}

TEST_F(ElementTest, TreeAndLiveness) {
  XElement* source = root_->CreateElement(u"source");
  XElement* data = source->CreateElement(u"data");
  XElement* deep = data->CreateElement(u"deep");
  EXPECT_EQ(data->ParentElement(), source);
  EXPECT_EQ(source->GetElement(u"data"), data);
  EXPECT_EQ(source->GetElement(u"none"), nullptr);
  EXPECT_EQ(root_->ParentElement(), nullptr);

  // A reference answers with the element while it lives and with null afterwards. The raw pointers
  // dangle once the subtree is released, so from then on only the references are asked.
  const XElementRef dataRef(data), deepRef(deep), sourceRef(source);
  EXPECT_NE(data->Serial(), deep->Serial());
  EXPECT_EQ(dataRef.Get(), data);

  root_->RemoveElement(source);  // releases the whole subtree
  EXPECT_EQ(sourceRef.Get(), nullptr);
  EXPECT_EQ(dataRef.Get(), nullptr);
  EXPECT_EQ(deepRef.Get(), nullptr);
  EXPECT_EQ(root_->NumElements(), 0u);
  // IsSet tells that the reference was once given an element, not that the element still lives.
  EXPECT_TRUE(sourceRef.IsSet());
  EXPECT_EQ(XElementRef().Get(), nullptr);

  // Serials are never reused, so a new element cannot answer an old reference.
  XElement* again = root_->CreateElement(u"source");
  // The new element has the old one's name and may even sit at its address, so neither can decide
  // whether the reference is still good.
  EXPECT_EQ(sourceRef.Get(), nullptr);
  EXPECT_EQ(XElementRef(again).Get(), again);
}

// The revision of an element counts the changes below it, and only changes:
// a host skips its copy of the tree on that word.
TEST_F(ElementTest, RevisionCountsRealChangesOfTheWholeTree) {
  XElement* data = root_->CreateElement(u"data");
  data->SetInt(u"i", 1);
  data->SetFloat(u"f", 2.0f);
  data->SetString(u"t", u"x");
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The steps run in order on one tree and build on each other: "the NaN again" needs the NaN
  // before it, and the grandchild's step needs the child just made. A NaN never equals itself, so
  // a plain float comparison would report a change on every write of it.
  const struct {
    const char* step;
    std::function<void()> edit;
    bool changes;
  } steps[] = {
      {"the same int", [&] { data->SetInt(u"i", 1); }, false},
      {"the same float", [&] { data->SetFloat(u"f", 2.0f); }, false},
      {"the same text", [&] { data->SetString(u"t", u"x"); }, false},
      {"another int", [&] { data->SetInt(u"i", 2); }, true},
      {"another type, same number", [&] { data->SetFloat(u"i", 2.0f); }, true},
      {"a float's sign", [&] { data->SetFloat(u"f", -2.0f); }, true},
      {"a NaN", [&] { data->SetFloat(u"f", nan); }, true},
      {"the NaN again", [&] { data->SetFloat(u"f", nan); }, false},
      {"other text", [&] { data->SetString(u"t", u"y"); }, true},
      {"a new key with the default value", [&] { data->SetInt(u"new", 0); }, true},
      {"a missing key removed", [&] { data->RemoveItem(u"none"); }, false},
      {"a key removed", [&] { data->RemoveItem(u"new"); }, true},
      {"a child made", [&] { data->CreateElement(u"child"); }, true},
      {"a grandchild's value", [&] { data->GetElement(u"child")->SetInt(u"k", 5); }, true},
      {"a child released", [&] { data->RemoveElement(data->GetElement(u"child")); }, true},
      {"only reads",
       [&] {
         (void)data->GetInt(u"i");
         (void)data->GetString(u"t");
       },
       false},
  };
  for (const auto& s : steps) {
    // Both levels are read because an edit below data has to show at data and at the root alike;
    // how far the number moves is left open.
    const uint64_t before = root_->Revision(), dataBefore = data->Revision();
    s.edit();
    EXPECT_EQ(root_->Revision() != before, s.changes) << s.step;
    EXPECT_EQ(data->Revision() != dataBefore, s.changes) << s.step;
  }
}

// Here %s takes UTF-16 text and %S narrow UTF-8. Arguments are inserted without being scanned
// again, a null text prints "(null)", and an unknown conversion or a lone % at the end is copied
// as it stands. A precision cuts text: "%.2s" of "xyz" is "xy".
TEST(FormatTest, PrintfStyleWideFormats) {
  struct Case {
    String actual;
    const char16_t* expected;
  } cases[] = {
      {FormatString(u"%d|%i|%u", -5, 7, 4294967295u), u"-5|7|4294967295"},
      {FormatString(u"%s=%d", u"fontSize", 42), u"fontSize=42"},
      {FormatString(u"%s", u"100% %s %d %n"), u"100% %s %d %n"},  // values stay values
      {FormatString(u"%S", "\xE5\xAE\x8B"), u"宋"},
      {FormatString(u"%5d|%-4d|%04d", 42, 7, 9), u"   42|7   |0009"},
      {FormatString(u"%x %X %08X", 255u, 255u, 0xFFFF9000u), u"ff FF FFFF9000"},
      {FormatString(u"%.2f %g", 2.5, 0.25), u"2.50 0.25"},
      {FormatString(u"%c%c", u'好', 'A'), u"好A"},
      {FormatString(u"%5s|%-3s|%.2s", u"ab", u"c", u"xyz"), u"   ab|c  |xy"},
      {FormatString(u"50%% done"), u"50% done"},
      {FormatString(u"%s", static_cast<const char16_t*>(nullptr)), u"(null)"},
      {FormatString(u"%lld %ld", -9000000000LL, 123L), u"-9000000000 123"},
      {FormatString(u"bad %q and end %"), u"bad %q and end %"},
  };
  for (const Case& c : cases) EXPECT_EQ(S(c.actual), c.expected);
}

// This holds only while no backend is installed, so a test that installs a recorder must set it
// back to nullptr before it ends.
TEST(HostGlobalsTest, NullBackendBeforeAHostIsInstalled) {
  ASSERT_EQ(GetHostBackend() != nullptr, true);
  EXPECT_EQ(GS->NewTexture(2, 2, GS_BGRA, nullptr, false, false), nullptr);
  EXPECT_EQ(OBSCreateHotkey(
                120, [](uint32_t, uintptr_t, bool) {}, 0),
            0u);
  EXPECT_FALSE(API->RegisterSourceClass(
      u"X", u"X", [](XElement*) -> ImageSource* { return nullptr; }, nullptr));
  EXPECT_EQ(OBSMessageBox(nullptr, u"box", nullptr, 0), 1);
  // Memory does not depend on a host: blocks can be allocated and freed without one, and freeing
  // null is allowed.
  void* block = MainAllocator->HostAllocate(64);
  ASSERT_NE(block, nullptr);
  MainAllocator->HostFree(block);
  MainAllocator->HostFree(nullptr);
}

TEST(HostGlobalsTest, LogAndWarningsReachTheInstalledBackend) {
  // Hotkey ids start at 5 here so that an id from the recorder cannot be mistaken for the 0 given
  // without a host.
  velnor_test::RecordingBackend recorder({.firstHotkeyId = 5});
  const auto last = [&] { return recorder.Calls().back(); };
  SetHostBackend(&recorder);
  // The text is formatted before it reaches the backend, so the %s inside the argument survives
  // and %% arrives as a single %.
  Log(u"key %s = %d%%", u"a%sb", 3);
  EXPECT_EQ(last().kind, HostCall::Log);
  EXPECT_EQ(last().text, "key a%sb = 3%");
  AppWarning(u"%u windows", 2u);
  EXPECT_EQ(last().kind, HostCall::Warning);
  EXPECT_EQ(last().text, "2 windows");
  // Without a display name the class name takes its place, hence "C/C" below.
  EXPECT_TRUE(API->RegisterSourceClass(
      u"C", nullptr, [](XElement*) -> ImageSource* { return nullptr; }, nullptr));
  EXPECT_EQ(last().kind, HostCall::Class);
  EXPECT_EQ(last().text + "/" + last().detail, "C/C");
  EXPECT_FALSE(API->RegisterSourceClass(u"C", u"c", nullptr, nullptr));  // no create callback
  // The refused registration left no record, so the count is still one.
  EXPECT_EQ(recorder.Of(HostCall::Class).size(), 1u);
  EXPECT_EQ(OBSCreateHotkey(
                1, [](uint32_t, uintptr_t, bool) {}, 0),
            5u);
  // The recorder is a local object and must be uninstalled before it goes out of scope.
  SetHostBackend(nullptr);
  EXPECT_EQ(OBSCreateHotkey(
                1, [](uint32_t, uintptr_t, bool) {}, 0),
            0u);
}

// What the plugin explains for a box is logged at once and reaches the host
// with that box alone; Str gives the host's text, or the key without one.
TEST(HostGlobalsTest, BoxDetailsAndLocaleTexts) {
  velnor_test::RecordingBackend recorder;
  recorder.SetLocaleText("Known", "已知 $1");
  // Flattens the recorded calls into lines in the order they came, leaving out other kinds; a box
  // shows its details after a bar only if it has some.
  const auto events = [&] {
    std::vector<std::string> lines;
    for (const HostCall& call : recorder.Calls()) {
      if (call.kind == HostCall::Box) {
        lines.push_back("box " + call.text + (call.detail.empty() ? "" : " | " + call.detail));
      } else if (call.kind == HostCall::Log || call.kind == HostCall::Warning) {
        lines.push_back((call.kind == HostCall::Warning ? "warning " : "log ") + call.text);
      }
    }
    return lines;
  };
  SetHostBackend(&recorder);
  OBSMessageBoxDetails(u"no %S at %s", "libmono", u"/usr/lib");
  OBSMessageBoxDetails(u"install it");
  // Takes both explanations gathered so far, joined by a line break, and uses them up, so the next
  // box has none.
  OBSMessageBox(nullptr, u"错误码127", nullptr, 0);
  OBSMessageBox(nullptr, u"second", nullptr, 0);
  EXPECT_EQ(events(), (std::vector<std::string>{
                          "warning no libmono at /usr/lib", "warning install it",
                          "box 错误码127 | no libmono at /usr/lib\ninstall it", "box second"}));
  const char16_t* known = Str(u"Known");
  EXPECT_EQ(std::u16string(known), u"已知 $1");
  // Compares the pointers, not the characters: a repeated lookup must return the very same stored
  // text.
  EXPECT_EQ(Str(u"Known"), known);  // the same text, kept
  EXPECT_EQ(std::u16string(Str(u"Unknown.Key")), u"Unknown.Key");
  SetHostBackend(nullptr);
  EXPECT_EQ(std::u16string(Str(u"Known")), u"Known");
  // Callers may hold the pointer from Str across a change of host, so the stored texts must not be
  // freed or overwritten when the backend goes.
  EXPECT_EQ(std::u16string(known), u"已知 $1");  // still valid
}

// The count leaves out the terminator: a limit of 3 writes up to four units, so the buffer needs
// one more than the limit. The buffer starts full of x so that a missing terminator would show.
TEST(ScpyTest, BoundedCopyAlwaysTerminates) {
  char16_t buf[4] = {u'x', u'x', u'x', u'x'};
  scpy_n(buf, u"abcdef", 3);
  EXPECT_EQ(std::u16string(buf), u"abc");
  scpy_n(buf, u"z", 3);
  EXPECT_EQ(std::u16string(buf), u"z");
  // A null source is treated as empty text and still writes the terminator, so the old content
  // does not remain.
  scpy_n(buf, nullptr, 3);
  EXPECT_EQ(buf[0], u'\0');
}

}  // namespace
