// Scene hooks and configuration without an engine runtime: what reaches the
// host and the companion launcher.
#include <memory>

#include "SourceFixture.h"
#include "channels/InstanceRegistry.h"
#include "platform/WireFormat.h"
#include "plugin/ProcessState.h"
#include "plugin/Settings.h"
#include "source/OstvelThanksImage.h"

namespace {

using SceneHooksTest = SourceTest;

// SourceTest resets EngineHost, so no instance can be made: the registry stays empty and the
// element gets no innerId.
TEST_F(SceneHooksTest, StartWithoutRuntimeOnlyWakesTheCompanion) {
  SourceElement e;
  std::unique_ptr<ImageSource> source(CreateThanksImage(e.data));
  FakeCompanion companion;
  source->OnSceneStart();
  EXPECT_EQ(companion.wakes, 1);
  EXPECT_EQ(RegistrySize(), 0u);
  EXPECT_FALSE(e.data->HasItem(u"innerId"));
}

TEST_F(SceneHooksTest, StopHandsTheMeasuredBaseSizeToTheHost) {
  SourceElement e;
  std::unique_ptr<ImageSource> source(CreateThanksImage(e.data));
  source->OnSceneStop();
  const float cx = e.root->GetFloat(u"cx", -1);
  EXPECT_GT(cx, 300.0f);  // the placeholder at 42
  EXPECT_EQ(cx, e.data->GetFloat(u"baseSizeCX", -1));
  EXPECT_EQ(e.root->GetFloat(u"cy", -1), 42.0f);
  EXPECT_TRUE(Backend().Texts(HostCall::Box).empty());

  // A face that is not available: its box, and "cx"/"cy" get what was stored before.
  e.data->SetString(u"font", u"No Such Face Anywhere");
  e.data->SetFloat(u"baseSizeCX", 77.0f);
  source->OnSceneStop();
  EXPECT_EQ(Backend().Texts(HostCall::Box),
            std::vector<std::string>{"Sources.TextSource.FontNotFound"});
  EXPECT_EQ(e.root->GetFloat(u"cx", -1), 77.0f);

  SourceElement fresh;  // never measured: 0.0
  fresh.data->SetString(u"font", u"No Such Face Anywhere");
  std::unique_ptr<ImageSource> other(CreateThanksImage(fresh.data));
  other->OnSceneStop();
  EXPECT_EQ(fresh.root->GetFloat(u"cx", -1), 0.0f);
  EXPECT_EQ(fresh.root->GetFloat(u"cy", -1), 0.0f);
}

TEST_F(SceneHooksTest, ConfigureWithoutElementWarnsAfterTheLauncher) {
  FakeCompanion companion;
  EXPECT_FALSE(ConfigureTextSource(nullptr, 0));
  EXPECT_EQ(companion.wakes, 1);
  EXPECT_EQ(Backend().Texts(HostCall::Warning),
            std::vector<std::string>{"ConfigureTextSource: NULL element"});
}

TEST_F(SceneHooksTest, ConfigureWithoutRuntimeMeasuresAndReportsTheLauncher) {
  {
    SCOPED_TRACE("companion woken");
    FakeCompanion companion;
    XElement* element = XElement::NewRoot(u"source");  // no "data" child yet
    EXPECT_TRUE(ConfigureTextSource(element, 1));
    EXPECT_EQ(companion.wakes, 1);
    EXPECT_EQ(companion.lastWake, wire::kWakePlain);  // no form follows
    ASSERT_NE(element->GetElement(u"data"), nullptr);
    EXPECT_GT(element->GetFloat(u"cx", -1), 300.0f);
    EXPECT_EQ(element->GetFloat(u"cy", -1), 42.0f);
    EXPECT_TRUE(Backend().Texts(HostCall::Box).empty());
    XElement::Release(element);
  }
  {
    SCOPED_TRACE("companion neither found nor started");
    LastRefusalTime = 0;
    SourceElement e;
    EXPECT_FALSE(ConfigureTextSource(e.root, 0));
    ASSERT_EQ(Backend().Texts(HostCall::Box).size(), 1u);
    EXPECT_EQ(Backend().Texts(HostCall::Box)[0],
              "启动点歌平台错误, 请重试或联系QQ群: " + SupportGroupId().ToUtf8());
    EXPECT_FALSE(SupportGroupId().IsEmpty());
    EXPECT_GT(e.root->GetFloat(u"cx", -1), 300.0f);
    EXPECT_EQ(RegistrySize(), 0u);
  }
}

}  // namespace
