// The plugin module as a host loads it: a private host folder with
// plugins/VelnorMusic.so and, when a case wants it, the test engine as
// plugins/VelnorMusic/Cantorel.dll; each case runs the harness in its own
// process, because the managed runtime starts once per process.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "velnor_test/ChildProcess.h"
#include "velnor_test/Files.h"
#include "velnor_test/TempFolder.h"

namespace fs = std::filesystem;

namespace {

using velnor_test::ChildResult;
using velnor_test::ReadFile;
using velnor_test::ReadLines;
using velnor_test::TempDir;
using velnor_test::WriteFile;

// What the help line shows when neither the environment nor a settings file names a group.
const std::string kDefaultGroup = "VelnorMusic-Linux 806411";
const std::string kName = "NebrinVelnor点歌插件";
const std::string kDescription = "Velnor点歌插件";

// The doubled backslashes are deliberate: the harness prints each box on one line, with its line
// breaks written out as the four characters \r\n.
std::string Box126(const std::string& group) {
  return "错误码126，缺少dll，请将插件包中内容（包括1个dll文件和1个目录）全部复制到obs的plugins目录"
         "下，"
         "不要分开放置。\\r\\n如需帮助，可加讨论群：" +
         group;
}
std::string Box127(const std::string& group) {
  return "错误码127，无法初始化环境，请检查.net framework 4.0 "
         "运行环境是否安装。\\r\\n如需帮助，可加讨论群：" +
         group;
}
// Not just Box127 with another number: the help sentence is worded differently too, so the two
// cannot share their text.
std::string Box128(const std::string& group) {
  return "错误码128，无法初始化环境，请检查.net framework 4.0 运行环境是否安装。\\r\\n"
         "如果需要帮助，可加讨论群：" +
         group;
}

using Env = std::map<std::string, std::optional<std::string>>;

// The lines of the output that start with the kind, without it.
std::vector<std::string> Of(const std::vector<std::string>& lines, const std::string& kind) {
  // Matching includes the space after the kind, so "name" does not pick up a line of a longer
  // word. For "load 1" and the kind "load" the result is "1"; the order of the output is kept.
  std::vector<std::string> found;
  for (const std::string& line : lines) {
    if (line.starts_with(kind + " ")) found.push_back(line.substr(kind.size() + 1));
  }
  return found;
}

// A private host folder and a private runtime folder that live as long as the object. Each Run
// starts a new harness process in them, so files a test writes into Package() beforehand are there
// when the plugin loads, and the engine's command log can be read afterwards.
class PluginHost {
 public:
  explicit PluginHost(bool withEngine) : host_("plugin-host"), runtime_("plugin-run") {
    host_.Link(VELNOR_TEST_MODULE, "plugins/VelnorMusic.so");
    // Without the engine only the module is put in place, which is how the cases for a missing DLL
    // are made.
    if (withEngine) host_.Copy(VELNOR_TEST_ENGINE, "plugins/VelnorMusic/Cantorel.dll");
  }

  fs::path Package() const { return host_.Package(); }
  fs::path CommandLog() const { return runtime_.Path() / "commands.txt"; }

  // The harness gets the host folder first and then the steps, which it carries out in order. The
  // environment is taken by value, so the additions below do not reach the case's own map.
  ChildResult Run(const std::vector<std::string>& steps, Env env = {}) const {
    std::vector<std::string> argv{VELNOR_TEST_HARNESS, host_.Path().string()};
    argv.insert(argv.end(), steps.begin(), steps.end());
    // Only what a case sets: nothing of the caller's own settings leaks in.
    for (const char* name : {"VELNOR_SUPPORT_GROUP", "VELNOR_BASE_DIR", "VELNOR_MONO_LIBRARY",
                             "VELNOR_CLR_HOSTING", "VELNOR_TEST_ENGINE_CONTROL"}) {
      // try_emplace leaves a variable alone that the case has set, so VELNOR_CLR_HOSTING=0
      // survives, and marks the others to be absent in the child.
      env.try_emplace(name, std::nullopt);
    }
    // Assigned last and without condition: these two point into this object's own folder whatever
    // the case says.
    env["VELNOR_RUNTIME_DIR"] = runtime_.Path().string();
    env["VELNOR_TEST_ENGINE_LOG"] = CommandLog().string();
    return velnor_test::RunCollecting(argv, {.directory = host_.Path().string(), .env = env});
  }

 private:
  velnor_test::HostFolder host_;
  TempDir runtime_;
};

// A setup and everything it should lead to. Boxes and loads are independent, because a missing
// engine shows a box and the plugin still loads.
struct LoadCase {
  const char* label;
  bool withEngine;
  Env env;
  std::vector<std::string> boxes;
  bool loads;
  std::vector<std::string> explained;  // in the details before each box, in order
};
// gtest finds this by argument type and prints the label in failure messages instead of the raw
// bytes of the struct.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.label; }

class LoadPluginTest : public testing::TestWithParam<LoadCase> {};

// Asks for the names three times, around load and unload, and then checks the printed lines by
// kind. The whole output is attached to the checks because the harness is a separate process.
TEST_P(LoadPluginTest, MessagesResultRegistrationAndUnload) {
  const LoadCase& c = GetParam();
  PluginHost host(c.withEngine);
  const ChildResult run = host.Run({"open", "names", "load", "names", "unload", "names"}, c.env);
  ASSERT_EQ(run.exitCode, 0) << run.out;
  const std::vector<std::string> lines = run.Lines();

  // The names are constants, the same before loading, after it and after unloading.
  EXPECT_EQ(Of(lines, "name"), std::vector<std::string>(3, kName));
  EXPECT_EQ(Of(lines, "description"), std::vector<std::string>(3, kDescription));

  EXPECT_EQ(Of(lines, "load"), std::vector<std::string>{c.loads ? "1" : "0"}) << run.out;
  EXPECT_EQ(Of(lines, "box"), c.boxes) << run.out;
  const std::vector<std::string> details = Of(lines, "details");
  // Has to be fatal: the loop below indexes explained by the position of each details line.
  ASSERT_EQ(details.size(), c.explained.size()) << run.out;
  for (size_t i = 0; i < details.size(); ++i) {
    // Only a part is compared, since the full text can contain the path of the temporary folder,
    // which differs from run to run.
    EXPECT_NE(details[i].find(c.explained[i]), std::string::npos) << details[i];
  }
  const std::vector<std::string> classes = Of(lines, "class");
  const std::vector<std::string> color = Of(lines, "colorcontrol");
  if (c.loads) {
    // The colour control for the plugin's own module, then the source class, last.
    EXPECT_EQ(classes, std::vector<std::string>{kName + "|" + kDescription});
    EXPECT_EQ(color, std::vector<std::string>{"module"});
    // Gives the position of the line in the output, or the number of lines when it is absent, so a
    // missing colour control cannot pass as the earlier one.
    const auto at = [&](const std::string& line) {
      return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    EXPECT_LT(at("colorcontrol module"), at("class " + classes.front()));
  } else {
    EXPECT_TRUE(classes.empty());
    EXPECT_TRUE(color.empty());
  }

  // Unloading says "quit" to an engine that runs, and nothing otherwise.
  const std::vector<std::string> commands = ReadLines(host.CommandLog());
  // Both conditions count: with loads true but no engine, "quit" is still attempted, yet nobody is
  // there to write it to the log.
  if (c.loads && c.withEngine) {
    EXPECT_EQ(commands, std::vector<std::string>{"quit"});
  } else {
    EXPECT_TRUE(commands.empty());
  }
}

// The last case shows the order of the checks: the engine is looked for first, and its absence
// does not end the load, so box 126 is followed by box 127 from the runtime. Only the failures
// behind 127 and 128 make the load return 0. The labels become test names, so they must be unique
// and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadPluginTest,
    testing::Values(
        LoadCase{"Complete", true, {}, {}, true, {}},
        LoadCase{"EngineAbsent",
                 false,
                 {},
                 {Box126(kDefaultGroup)},
                 true,
                 {"/plugins/VelnorMusic/Cantorel.dll. Install the whole package again"}},
        LoadCase{"RuntimeAbsent",
                 true,
                 {{"VELNOR_MONO_LIBRARY", "/nonexistent"}},
                 {Box127(kDefaultGroup)},
                 false,
                 {"library /nonexistent could not be loaded (/nonexistent: cannot open shared "
                  "object file: No such file or directory). VELNOR_MONO_LIBRARY names it"}},
        LoadCase{"NoMetaHost",
                 true,
                 {{"VELNOR_CLR_HOSTING", "0"}},
                 {Box128(kDefaultGroup)},
                 false,
                 {"VELNOR_CLR_HOSTING=0"}},
        LoadCase{"EngineAndRuntimeAbsent",
                 false,
                 {{"VELNOR_MONO_LIBRARY", "/nonexistent"}},
                 {Box126(kDefaultGroup), Box127(kDefaultGroup)},
                 false,
                 {"Cantorel.dll", "/nonexistent"}}),
    [](const testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.label); });

// A loaded plugin whose engine is missing still sends "quit" at unload; the
// failed call is a log line that names the command and the reason.
TEST(LoadPlugin, QuitToAMissingEngineIsLogged) {
  PluginHost host(false);
  const ChildResult run = host.Run({"open", "load", "unload"});
  ASSERT_EQ(run.exitCode, 0) << run.out;
  const std::vector<std::string> logs = Of(run.Lines(), "log");
  // Searches all log lines, so other messages may stand beside the expected one, but both parts
  // must be in the same line.
  EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const std::string& line) {
    return line.find("\"quit\" failed") != std::string::npos &&
           line.find("could not be loaded") != std::string::npos;
  })) << run.out;
}

// An absent optional means that the file is not written or the variable is not set. That differs
// from an empty string, which sets the variable to nothing.
struct GroupCase {
  const char* label;
  std::optional<std::string> settingsFile;
  std::optional<std::string> environment;
  std::string expected;
  // The user's own settings.ini, in the config folder.
  std::optional<std::string> userFile = std::nullopt;
};
void PrintTo(const GroupCase& c, std::ostream* os) { *os << c.label; }

// Each case places the group in some of the sources and names the one that should win.
class SupportGroupTest : public testing::TestWithParam<GroupCase> {};

// The help line ends with the support group: from the environment, else from
// the user's settings file, else from the package's, else the built-in default.
TEST_P(SupportGroupTest, EndsTheHelpLine) {
  const GroupCase& c = GetParam();
  velnor_test::UserFoldersScope user;
  PluginHost host(true);
  if (c.settingsFile) WriteFile(host.Package() / "settings.ini", *c.settingsFile);
  if (c.userFile) {
    fs::create_directories(velnor_test::UserConfigFolder());
    WriteFile(velnor_test::UserConfigFolder() / "settings.ini", *c.userFile);
  }
  // Turning hosting off is the short way to a help line: the load stops with box 128 before any
  // runtime is needed. The engine is installed so that box 126 does not appear as well.
  Env env{{"VELNOR_CLR_HOSTING", "0"}};
  if (c.environment) env["VELNOR_SUPPORT_GROUP"] = *c.environment;
  const ChildResult run = host.Run({"open", "load"}, env);
  ASSERT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(Of(run.Lines(), "box"), std::vector<std::string>{Box128(c.expected)});
}

// The long file case covers the parsing: a byte order mark, CRLF ends, comments with # and ;,
// spaces around key and value, and a longer key that must not match. The key occurs twice, and the
// later "讨论群 2" wins over "A 1". StagedFile ties the packaged settings to the built-in default. A
// source that lacks the key, or an empty variable, passes the choice on to the next source, so
// UserFileWithoutTheKey ends at the package's "QQ 99".
INSTANTIATE_TEST_SUITE_P(
    Cases, SupportGroupTest,
    testing::Values(
        GroupCase{"Default", std::nullopt, std::nullopt, kDefaultGroup},
        GroupCase{"StagedFile", ReadFile(VELNOR_TEST_STAGED_SETTINGS), std::nullopt, kDefaultGroup},
        GroupCase{"File", "supportGroup=QQ 99\n", std::nullopt, "QQ 99"},
        GroupCase{"FileWithCommentsBlanksAndRepeats",
                  "\xEF\xBB\xBF# supportGroup=no\r\n; supportGroup=no\r\nother=1\r\n"
                  "  supportGroup =  A 1 \r\nsupportGroupX=no\r\nsupportGroup=讨论群 2\r\n",
                  std::nullopt, "讨论群 2"},
        GroupCase{"FileWithoutTheKey", "other=1\nsupportGroup\n", std::nullopt, kDefaultGroup},
        GroupCase{"EnvironmentFirst", "supportGroup=QQ 99\n", "群 12345", "群 12345"},
        GroupCase{"EmptyEnvironmentIgnored", "supportGroup=QQ 99\n", "", "QQ 99"},
        GroupCase{"UserFileFirst", "supportGroup=QQ 99\n", std::nullopt, "用户 7",
                  "supportGroup=用户 7\n"},
        GroupCase{"UserFileWithoutTheKey", "supportGroup=QQ 99\n", std::nullopt, "QQ 99",
                  "other=1\n"},
        GroupCase{"EnvironmentBeforeTheUserFile", std::nullopt, "群 12345", "群 12345",
                  "supportGroup=用户 7\n"}),
    [](const testing::TestParamInfo<GroupCase>& info) { return std::string(info.param.label); });

#ifdef VELNOR_TEST_HOST_PROGRAM
// The real package tree in the headless host.
TEST(VelnorHost, ListShowsThePluginsNameAndDescription) {
  // The stage folder is used in place and not copied, so only the runtime files go to a temporary
  // folder.
  TempDir runtime("plugin-run");
  const ChildResult run = velnor_test::RunCollecting(
      {VELNOR_TEST_HOST_PROGRAM, "list"}, {.directory = VELNOR_TEST_STAGE_DIR,
                                           .env = {{"VELNOR_RUNTIME_DIR", runtime.Path().string()},
                                                   {"VELNOR_BASE_DIR", std::nullopt}}});
  ASSERT_EQ(run.exitCode, 0) << run.out;
  // Looks for fragments, which leaves the host free to print other lines and plugins around them.
  EXPECT_NE(run.out.find("plugin VelnorMusic.so"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("name: " + kName), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("description: " + kDescription), std::string::npos) << run.out;
}
#endif

}  // namespace
