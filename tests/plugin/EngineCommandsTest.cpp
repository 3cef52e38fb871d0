// The command path to the engine, on the real managed runtime with the test
// engine: the plugin shell is linked in statically, and the runtime is
// brought up once for the whole program the way LoadPlugin does it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plugin/EngineCommands.h"
#include "plugin/ProcessState.h"
#include "velnor_test/Files.h"
#include "velnor_test/RecordingBackend.h"
#include "velnor_test/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// Drives BuildSettingsCommand, SendSettingsCommand and SendCommand against a live runtime and
// checks both ends of the path. EngineWorld starts the runtime once and leaves its pointers in the
// global EngineHost, which the send calls depend on. The tests steer the engine by writing a
// control file and learn what reached it from a command log, while this backend records what the
// plugin logs on the host side. Since the runtime, the backend and UsingAscii are shared by the
// whole process, ShellCommands clears the files, the records and the flag before each test.
velnor_test::RecordingBackend backend;

// Owns the two temporary folders and the runtime's lifetime. SetUp fills EngineHost step by step,
// and TearDown undoes it in reverse, clearing the pointers so that nothing later uses a released
// interface. EngineHost.metaHost is only checked, as it must exist before SetUp runs.
class EngineWorld : public testing::Environment {
 public:
  void SetUp() override {
    host_ = std::make_unique<velnor_test::HostFolder>("plugin-host");
    runtime_ = std::make_unique<velnor_test::TempDir>("plugin-run");
    host_->Copy(VELNOR_TEST_ENGINE, "plugins/VelnorMusic/Cantorel.dll");
    // The variables hold absolute places in the temporary folder and are set before the runtime
    // starts, so managed code sees them from its first call.
    setenv("VELNOR_RUNTIME_DIR", runtime_->Path().c_str(), 1);
    setenv("VELNOR_TEST_ENGINE_LOG", CommandLog().c_str(), 1);
    setenv("VELNOR_TEST_ENGINE_CONTROL", Control().c_str(), 1);
    unsetenv("VELNOR_BASE_DIR");
    ASSERT_EQ(chdir(host_->Path().c_str()), 0);
    SetHostBackend(&backend);

    ASSERT_NE(EngineHost.metaHost, nullptr);
    void* info = nullptr;
    // An HRESULT is a success when it is not negative, so S_FALSE (1) passes here and at Start,
    // while a failure such as 0x80004005 is negative as a signed number.
    ASSERT_GE(EngineHost.metaHost->GetRuntime(u"v4.0.30319", win::IID_ICLRRuntimeInfo, &info), 0);
    EngineHost.runtimeInfo = static_cast<win::ICLRRuntimeInfo*>(info);
    void* runtimeHost = nullptr;
    // The result code is not kept; the null check on the pointer below decides whether the
    // interface was obtained.
    EngineHost.runtimeInfo->GetInterface(win::CLSID_CLRRuntimeHost, win::IID_ICLRRuntimeHost,
                                         &runtimeHost);
    ASSERT_NE(runtimeHost, nullptr);
    EngineHost.runtimeHost = static_cast<win::ICLRRuntimeHost*>(runtimeHost);
    ASSERT_GE(EngineHost.runtimeHost->Start(), 0);
  }

  void TearDown() override {
    if (EngineHost.runtimeHost != nullptr) {
      EngineHost.runtimeHost->Stop();
      EngineHost.runtimeHost->Release();
      EngineHost.runtimeHost = nullptr;
    }
    if (EngineHost.runtimeInfo != nullptr) EngineHost.runtimeInfo->Release();
    EngineHost.runtimeInfo = nullptr;
    SetHostBackend(nullptr);
    // The process leaves the host folder before that folder is deleted; if it cannot, the folders
    // are not reset here.
    if (chdir("/") != 0) return;
    host_.reset();
    runtime_.reset();
  }

  static fs::path CommandLog() { return world->runtime_->Path() / "commands.txt"; }
  static fs::path Control() { return world->runtime_->Path() / "control.txt"; }
  static const fs::path& HostFolder() { return world->host_->Path(); }

  // Must be set before the tests run: the static path functions dereference it, and SetUp itself
  // calls two of them.
  static EngineWorld* world;

 private:
  std::unique_ptr<velnor_test::HostFolder> host_;
  std::unique_ptr<velnor_test::TempDir> runtime_;
};

EngineWorld* EngineWorld::world = nullptr;

// A data element that the test owns.
struct Data {
  XElement* root = XElement::NewRoot(u"data");
  ~Data() { XElement::Release(root); }
};

class ShellCommands : public testing::Test {
 protected:
  // Removing a file that does not exist is no error, so this also works for the first test.
  // FailedCallIsAnErrorAndALogLine calls it again to start each of its cases afresh.
  void SetUp() override {
    fs::remove(EngineWorld::CommandLog());
    fs::remove(EngineWorld::Control());
    backend.Reset();
    UsingAscii = 0;
  }
  // Tests that expect nothing to be sent rely on a missing log reading as no lines, since SetUp
  // deletes it.
  static std::vector<std::string> Sent() {
    return velnor_test::ReadLines(EngineWorld::CommandLog());
  }
  // A line such as "ShowForm=-7" sets the engine's answer to that command, and "throw=ShowForm:"
  // makes it throw. A new text takes effect at the next command.
  static void Control(const std::string& text) {
    velnor_test::WriteFile(EngineWorld::Control(), text);
  }
};

// Starts with a separator because it follows "Set:<id>" directly. It holds 14 values, the last one
// empty, which with the id makes the fifteen. Colours are signed: 0xFF808080 is written as
// -8355712.
const std::string kDefaultFields =
    "{|}宋体{|}-28672{|}42{|}100{|}-16777216{|}0{|}0{|}0{|}0{|}0{|}100{|}-8355712{|}2{|}";

struct SettingsCase {
  const char* label;
  std::function<void(XElement*)> fill;
  uint32_t id;
  std::string expected;
};

TEST(BuildSettingsCommand, FifteenValuesInOrder) {
  const SettingsCase cases[] = {
      {"defaults", [](XElement*) {}, 7, "Set:7" + kDefaultFields},
      {"every key set, colours and id in signed decimal, text unescaped",
       [](XElement* d) {
         d->SetString(u"font", u"Noto Sans {|} Bold");
         d->SetInt(u"color", static_cast<int>(0xFF00FF00u));
         d->SetInt(u"fontSize", 36);
         d->SetInt(u"textOpacity", 80);
         // With the top bit set the value turns negative: 0x80123456 - 2^32 = -2146290602.
         d->SetInt(u"backgroundColor", static_cast<int>(0x80123456u));
         d->SetInt(u"backgroundOpacity", 55);
         d->SetInt(u"bold", 1);
         d->SetInt(u"italic", 1);
         d->SetInt(u"underline", 1);
         d->SetInt(u"outline", 1);
         d->SetInt(u"outlineOpacity", 50);
         d->SetInt(u"outlineColor", static_cast<int>(0xFFFFFFFFu));
         d->SetInt(u"outlineSize", 5);
         d->SetString(u"free_list", u"第一首{|}第二首");
         d->SetInt(u"usingASCII", 1);  // not a field of the command
       },
       0xFFFFFFFFu,
       "Set:-1{|}Noto Sans {|} Bold{|}-16711936{|}36{|}80{|}-2146290602{|}55{|}1{|}1{|}1{|}1{|}"
       "50{|}-1{|}5{|}第一首{|}第二首"},
      {"numbers stored as text or float are read as int",
       [](XElement* d) {
         d->SetString(u"fontSize", u"64");
         // 2.7 is expected as 2, not rounded up to 3.
         d->SetFloat(u"outlineSize", 2.7f);
         d->SetString(u"font", u"");
       },
       0x80000000u,
       "Set:-2147483648{|}{|}-28672{|}64{|}100{|}-16777216{|}0{|}0{|}0{|}0{|}0{|}100{|}-8355712{|}"
       "2{|}"},
  };
  for (const SettingsCase& c : cases) {
    // A fresh element for each case, so keys set by one case cannot hide the defaults of the next.
    Data data;
    c.fill(data.root);
    EXPECT_EQ(BuildSettingsCommand(data.root, c.id).ToUtf8(), c.expected) << c.label;
  }
}

TEST(InstanceIdText, SignedDecimalOfTheWindowValue) {
  // The sign changes between the third and fourth values: 0x7FFFFFFF stays positive, while
  // 0x80000000 becomes 2147483648 - 4294967296 = -2147483648.
  const std::pair<uint32_t, const char*> cases[] = {{0, "0"},
                                                    {42, "42"},
                                                    {0x7FFFFFFFu, "2147483647"},
                                                    {0x80000000u, "-2147483648"},
                                                    {0xFFFFFFFFu, "-1"}};
  for (const auto& [window, text] : cases) EXPECT_EQ(InstanceIdText(window).ToUtf8(), text);
}

TEST_F(ShellCommands, AsciiPrecedesEverySettingsCommandWhenStored) {
  Data data;
  data.root->SetInt(u"usingASCII", 1);
  SendSettingsCommand(data.root, 12);
  SendSettingsCommand(data.root, 12);
  EXPECT_EQ(UsingAscii, 1);
  const std::string set = "Set:12" + kDefaultFields;
  EXPECT_EQ(Sent(), (std::vector<std::string>{"ASCII", set, "ASCII", set}));

  // A source without the key sets it back to 0 for the whole process.
  Data plain;
  // Clears the four earlier lines, so that the comparison below sees only what the third send
  // produced.
  fs::remove(EngineWorld::CommandLog());
  SendSettingsCommand(plain.root, 13);
  EXPECT_EQ(UsingAscii, 0);
  EXPECT_EQ(Sent(), std::vector<std::string>{"Set:13" + kDefaultFields});
}

TEST_F(ShellCommands, NoElementSendsNothingAndKeepsUsingAscii) {
  UsingAscii = 1;
  SendSettingsCommand(nullptr, 5);
  EXPECT_EQ(UsingAscii, 1);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(ShellCommands, WithoutRuntimeHostNothingIsSentButUsingAsciiLoads) {
  // The pointer is only set aside, not released, and goes back before the checks because later
  // tests and TearDown need it.
  win::ICLRRuntimeHost* const runtimeHost = EngineHost.runtimeHost;
  EngineHost.runtimeHost = nullptr;
  Data data;
  data.root->SetInt(u"usingASCII", 1);
  // Had the engine been reached, the result would be 9, so the 0 expected below shows that the
  // call stopped before it.
  Control("ShowForm=9\n");
  SendSettingsCommand(data.root, 3);
  const int result = SendCommand(String(u"ShowForm:3"));
  EngineHost.runtimeHost = runtimeHost;

  EXPECT_EQ(UsingAscii, 1);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(backend.Calls().empty());
}

TEST_F(ShellCommands, ResultIsTheEnginesAndTextArrivesIntact) {
  Control("ShowForm=1\n");
  EXPECT_EQ(SendCommand(String(u"ShowForm:12")), 1);
  Control("ShowForm=-7\n");
  EXPECT_EQ(SendCommand(String(u"ShowForm:12")), -7);
  // The control file names only ShowForm, so other commands get 0.
  EXPECT_EQ(SendCommand(String(u"start:12")), 0);
  EXPECT_EQ(SendCommand(String(u"Set:12{|}微软雅黑 😀{|}")), 0);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"ShowForm:12", "ShowForm:12", "start:12",
                                              "Set:12{|}微软雅黑 😀{|}"}));
  // Even -7 is an ordinary answer of the engine and must not be logged as a failure.
  EXPECT_TRUE(backend.Texts(velnor_test::HostCall::Log).empty());
}

// A call that never gets a result of the engine is not "settings accepted".
TEST_F(ShellCommands, FailedCallIsAnErrorAndALogLine) {
  struct FailureCase {
    const char* label;
    std::function<void()> arrange;
    std::function<void()> restore;
    std::vector<std::string> sent;
    std::string reason;
  };
  const fs::path elsewhere = EngineWorld::HostFolder() / "elsewhere";
  const FailureCase cases[] = {
      {"the method throws",
       [] { Control("ShowForm=0\nthrow=ShowForm:\n"); },
       [] {},
       {"ShowForm:21"},
       "threw"},
      {"the assembly is missing",
       [&] {
         fs::create_directories(elsewhere);
         // The assembly stays where it is; changing the working directory is enough for it not to
         // be found.
         ASSERT_EQ(chdir(elsewhere.c_str()), 0);
       },
       [] { ASSERT_EQ(chdir(EngineWorld::HostFolder().c_str()), 0); },
       {},
       "could not be loaded"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.label);
    SetUp();
    c.arrange();
    const int result = SendCommand(String(u"ShowForm:21"));
    // Runs before the checks, because a failing ASSERT leaves the test at once and would strand
    // later tests in the wrong folder.
    c.restore();
    EXPECT_EQ(result, EngineCallFailed);
    EXPECT_NE(result, 0);
    EXPECT_EQ(Sent(), c.sent);
    const std::vector<std::string> logs = backend.Texts(velnor_test::HostCall::Log);
    // Fatal on a mismatch, since the lines below index logs[0].
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_NE(logs[0].find("\"ShowForm:\" failed"), std::string::npos) << logs[0];
    EXPECT_NE(logs[0].find(c.reason), std::string::npos) << logs[0];
  }
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  EngineWorld::world = new EngineWorld;
  // GoogleTest takes ownership of the environment and deletes it, so world must not be deleted
  // here.
  testing::AddGlobalTestEnvironment(EngineWorld::world);
  return RUN_ALL_TESTS();
}
