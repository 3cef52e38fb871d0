// The companion missing while there is no runtime host: configuration
// shows the launch-error box with the support group and fails, after the
// launcher's two log lines and the explanation; the base size is handed on
// all the same.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "FaultSupport.h"
#include "UnitHost.h"
#include "plugin/ProcessState.h"
#include "source/OstvelThanksImage.h"

namespace faults {
namespace {

TEST(CompanionAbsent, WithoutARuntimeHostConfigurationShowsTheLaunchErrorBox) {
  HostFolder folder(Engine::kAbsent, false, 0);
  setenv("VELNOR_BASE_DIR", folder.dir.Path().c_str(), 1);
  setenv("VELNOR_SUPPORT_GROUP", "faults-group-42", 1);
  ASSERT_FALSE(RuntimeHostExists());
  velnor_test::RecordingBackend& host = UnitHost();
  host.Reset();
  LastRefusalTime = 0;

  XElement* element = XElement::NewRoot(u"source");
  EXPECT_FALSE(ConfigureTextSource(element, 0));
  EXPECT_EQ(host.Texts(velnor_test::HostCall::Box),
            std::vector<std::string>{"启动点歌平台错误, 请重试或联系QQ群: faults-group-42"});
  const std::vector<std::string> lines = host.LogLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("return value:", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "GetLastError: 2");  // file not found
  // Before the box, what is missing, with its full path.
  EXPECT_NE(lines[2].find("there is no " + folder.dir.Path() + "/plugins/VelnorMusic/Tolvane.exe"),
            std::string::npos)
      << lines[2];
  EXPECT_TRUE(element->HasItem(u"cx"));
  XElement::Release(element);
  unsetenv("VELNOR_BASE_DIR");
}

}  // namespace
}  // namespace faults
