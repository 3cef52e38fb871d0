// The source object with the plugin's real process-wide state, registry and
// shared record (no engine runtime here).
#include <memory>
#include <vector>

#include "SourceFixture.h"
#include "channels/InstanceRegistry.h"
#include "plugin/ProcessState.h"
#include "source/OstvelThanksImage.h"
#include "source/Registration.h"

namespace {

// The caller owns the object. A null from CreateThanksImage passes through the cast as null.
OstvelThanksImage* Make(XElement* data) {
  return static_cast<OstvelThanksImage*>(CreateThanksImage(data));
}

// A settings record: style fields 1..13, the hotkey, then the list.
std::u16string Record(const std::u16string& style, int hotkey, const std::u16string& list) {
  // With hotkey 65 and list "#1#" the text is "Set|", the style, then "|65|#1#". Decimal digits
  // are ASCII, so widening them one by one gives correct UTF-16.
  std::u16string text = u"Set|" + style + u"|";
  for (char c : std::to_string(hotkey)) text += static_cast<char16_t>(c);
  return text + u"|" + list;
}

// 黑体 42, red text, black background at 0%, no outline ...
constexpr char16_t RedStyle[] = u"黑体|42|-65536|100|-16777216|0|0|0|0|0|2|-16711936|100";

using SourceObjectTest = SourceTest;

// The key codes of the hotkeys asked of the host so far.
std::vector<uint32_t> HotkeyKeys() {
  std::vector<uint32_t> keys;
  for (const HostCall& call : Backend().Of(HostCall::Hotkey)) keys.push_back(call.key);
  return keys;
}

TEST_F(SourceObjectTest, CreatedEmptyFromHostMemory) {
  SourceElement e;
  EXPECT_EQ(CreateThanksImage(nullptr), nullptr);  // every operation needs the element
  Backend().RefuseAllocations(true);
  EXPECT_EQ(CreateThanksImage(e.data), nullptr);
  Backend().RefuseAllocations(false);

  const int allocated = Backend().Allocations();
  OstvelThanksImage* source = Make(e.data);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(Backend().Allocations(), allocated + 1);
  const Vect2 size = source->ReportSize();
  EXPECT_EQ(size.x, 0.0f);
  EXPECT_EQ(size.y, 0.0f);
  source->DrawAt({0, 0}, {100, 100});
  EXPECT_TRUE(Backend().Of(HostCall::Sprite).empty());
  EXPECT_EQ(source->Data(), e.data);

  const int freed = Backend().Frees();
  delete static_cast<ImageSource*>(source);  // as the host does
  EXPECT_GE(Backend().Frees(), freed + 1);
}

TEST_F(SourceObjectTest, ReloadSettingsDefaultsAndConversions) {
  SourceElement e;
  std::unique_ptr<OstvelThanksImage> source(Make(e.data));
  source->ReloadSettings();
  RenderStyle s = source->Style();
  EXPECT_EQ(s.fontFace, U("宋体"));
  EXPECT_EQ(s.textColour, 0xFFFF9000u);
  EXPECT_EQ(s.fontSize, 42);
  EXPECT_EQ(s.textOpacity, 100u);
  EXPECT_FALSE(s.outline);
  EXPECT_EQ(s.outlineColour, 0xFF000000u);
  EXPECT_EQ(s.outlineSize, 2.0f);
  EXPECT_EQ(s.outlineOpacity, 100u);
  EXPECT_EQ(s.backgroundColour, 0xFF000000u);
  EXPECT_EQ(s.backgroundOpacity, 0u);
  EXPECT_FALSE(s.bold || s.italic || s.underline);
  // Without stored base sizes the source reports 32 by 32.
  EXPECT_EQ(source->ReportSize().x, 32.0f);
  EXPECT_EQ(source->ReportSize().y, 32.0f);

  // The two flags convert differently: outline is on for exactly 1, while bold is on for any value
  // but 0. A stored 2 or -1 therefore gives bold text without an outline.
  const struct {
    int stored;
    bool outline, bold;
  } cases[] = {{1, true, true}, {2, false, true}, {-1, false, true}, {0, false, false}};
  for (const auto& c : cases) {
    e.data->SetInt(u"outline", c.stored);
    e.data->SetInt(u"bold", c.stored);
    source->ReloadSettings();
    EXPECT_EQ(source->Style().outline, c.outline) << c.stored;
    EXPECT_EQ(source->Style().bold, c.bold) << c.stored;
  }
  e.data->SetInt(u"outlineSize", 5);  // the record writes an int; read as a float
  e.data->SetFloat(u"baseSizeCX", 300.5f);
  source->ReloadSettings();
  EXPECT_EQ(source->Style().outlineSize, 5.0f);
  EXPECT_EQ(source->ReportSize().x, 300.5f);
}

TEST_F(SourceObjectTest, RandomColorReplacesTheTextColourEachFrame) {
  SourceElement e;
  std::unique_ptr<OstvelThanksImage> source(Make(e.data));
  e.data->SetInt(u"color", static_cast<int>(0xFFFF9000u));
  // With RandomColor at 1 the text takes RandomForeColor, or opaque white where that item is
  // missing. At 0 the stored colour is used even though RandomForeColor is present.
  const struct {
    int randomColour;
    bool storeFore;
    uint32_t expected;
  } cases[] = {{1, true, 0xFF00FF00u}, {1, false, 0xFFFFFFFFu}, {0, true, 0xFFFF9000u}};
  for (const auto& c : cases) {
    e.data->SetInt(u"RandomColor", c.randomColour);
    if (c.storeFore) {
      e.data->SetInt(u"RandomForeColor", static_cast<int>(0xFF00FF00u));
    } else {
      e.data->RemoveItem(u"RandomForeColor");
    }
    source->PrepareFrame();
    EXPECT_EQ(source->Style().textColour, c.expected);
    // The replacement lives in the style alone; the user's own colour in the element must survive
    // it, or switching RandomColor off could not bring it back.
    EXPECT_EQ(static_cast<uint32_t>(e.data->GetInt(u"color")), 0xFFFF9000u);
  }
}

TEST_F(SourceObjectTest, DrawAtScalesTheTextureByRequestedOverBaseSize) {
  SourceElement e;
  std::unique_ptr<OstvelThanksImage> source(Make(e.data));
  e.data->SetFloat(u"baseSizeCX", 32.0f);
  e.data->SetFloat(u"baseSizeCY", 42.0f);
  source->PrepareFrame();  // no list: empty text at 42 gives 32 x 42
  ASSERT_EQ(source->Slot().width, 32);
  ASSERT_EQ(source->Slot().height, 42);
  source->DrawAt({10, 20}, {64, 84});
  const std::vector<HostCall> sprites = Backend().Of(HostCall::Sprite);
  ASSERT_EQ(sprites.size(), 1u);
  const HostCall& call = sprites[0];
  ASSERT_NE(call.texture, -1);
  EXPECT_EQ(call.texture, Backend().NumberOf(source->Slot().texture.get()));
  EXPECT_EQ(call.colour, 0xFFFFFFFFu);
  EXPECT_EQ(call.x1, 10.0f);
  EXPECT_EQ(call.y1, 20.0f);
  EXPECT_EQ(call.x2, 74.0f);
  EXPECT_EQ(call.y2, 104.0f);
}

// Counts the texture's pixels of exactly one colour.
int CountColour(const Texture* texture, uint32_t argb) {
  const auto* t = static_cast<const RecordedTexture*>(texture);
  int n = 0;
  for (uint32_t p : t->Pixels()) n += p == argb;
  return n;
}

TEST_F(SourceObjectTest, SourcesDrawTheSharedListEachInItsOwnStyle) {
  SourceElement ea, eb;
  std::unique_ptr<OstvelThanksImage> a(Make(ea.data)), b(Make(eb.data));
  WriteRecord(u"#1#\r\n晴天 - 周杰伦\r\n稻香\r\n");
  eb.data->SetInt(u"color", static_cast<int>(0xFF0000FFu));
  eb.data->SetInt(u"fontSize", 30);
  a->PrepareFrame();
  b->PrepareFrame();
  EXPECT_EQ(ListText, U("晴天 - 周杰伦\r\n稻香\r\n"));
  EXPECT_EQ(DisplayText, ListText);
  EXPECT_GT(CountColour(a->Slot().texture.get(), 0xFFFF9000u), 50);  // the default colour
  EXPECT_EQ(CountColour(a->Slot().texture.get(), 0xFF0000FFu), 0);
  EXPECT_GT(CountColour(b->Slot().texture.get(), 0xFF0000FFu), 50);
  EXPECT_LT(b->Slot().height, a->Slot().height);

  // The record's style reaches the source in the same frame.
  WriteRecord(Record(RedStyle, 0, u"#2#\r\n后来"));
  a->PrepareFrame();
  EXPECT_EQ(ea.data->GetString(u"font"), U("黑体"));
  EXPECT_EQ(a->Style().textColour, 0xFFFF0000u);
  EXPECT_GT(CountColour(a->Slot().texture.get(), 0xFFFF0000u), 100);
  EXPECT_EQ(ListText, U("后来\r\n"));
}

TEST_F(SourceObjectTest, DestructionRetiresEntriesReleasesTextureAndHotkeyComesBack) {
  SourceElement ea, eb;
  OstvelThanksImage* a = Make(ea.data);
  std::unique_ptr<OstvelThanksImage> b(Make(eb.data));
  ea.data->SetString(u"innerId", u"123");
  AppendEntry({123, String(u"123"), XElementRef(ea.data), String()});
  AppendEntry({124, String(u"456"), XElementRef(eb.data), String()});
  AppendEntry({125, String(u"123"), XElementRef(ea.data), String()});

  WriteRecord(Record(RedStyle, 65, u"#1#\r\n晴天"));
  a->PrepareFrame();
  b->PrepareFrame();
  ASSERT_EQ(HotkeyKeys(), std::vector<uint32_t>{65});
  const uint32_t id = HotkeyId;
  ASSERT_NE(id, 0u);
  ASSERT_EQ(Backend().LiveTextures().size(), 2u);

  delete static_cast<ImageSource*>(a);
  EXPECT_EQ(RegistryEntryAt(0)->innerId, U("123.delete"));
  EXPECT_EQ(RegistryEntryAt(1)->innerId, U("456"));
  EXPECT_EQ(RegistryEntryAt(2)->innerId, U("123.delete"));
  EXPECT_EQ(RegistryEntryAt(0)->window, 123u);  // the window stays
  EXPECT_EQ(Backend().Of(HostCall::Release).size(), 1u);
  const std::vector<HostCall> deleted = Backend().Of(HostCall::Unhotkey);
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0].id, id);
  EXPECT_EQ(HotkeyId, 0u);

  // The same record on the next frame of the remaining source registers the
  // process's hotkey again.
  b->PrepareFrame();
  EXPECT_EQ(HotkeyKeys(), (std::vector<uint32_t>{65, 65}));
  EXPECT_NE(HotkeyId, 0u);
}

// An element without innerId must match nothing; entry 7 belongs to another source and has to keep
// its name.
TEST_F(SourceObjectTest, DestructionWithoutInnerIdChangesNoEntry) {
  SourceElement e, other;
  AppendEntry({7, String(u"7"), XElementRef(other.data), String()});
  delete static_cast<ImageSource*>(Make(e.data));
  EXPECT_EQ(RegistryEntryAt(0)->innerId, U("7"));
}

TEST_F(SourceObjectTest, RegistersTheSourceClass) {
  ASSERT_TRUE(RegisterSourceClasses());
  const std::vector<HostCall> classes = Backend().Of(HostCall::Class);
  ASSERT_EQ(classes.size(), 1u);
  const HostCall& cls = classes[0];
  EXPECT_EQ(cls.text, "NebrinVelnor点歌插件");
  EXPECT_EQ(cls.detail, "Velnor点歌插件");
  EXPECT_EQ(cls.create, &CreateThanksImage);
  EXPECT_EQ(cls.config, &ConfigureTextSource);
}

}  // namespace
