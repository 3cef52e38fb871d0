// The scene hooks and the configure callback through the real plugin module,
// hosting the real Mono runtime with a stand-in engine that records commands.
#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "SourceTestSupport.h"

namespace {

// What a load of the plugin yields. The log path is set before the module is opened, but the
// pointers and the flag keep their null and false defaults if loading fails, so SetUp checks them
// before a test uses them.
struct Plugin {
  bool loaded = false;
  OBSCREATEPROC create = nullptr;
  OBSCONFIGPROC configure = nullptr;
  void (*unload)() = nullptr;
  std::string log;
};

// Built on the first call from inside ThePlugin's initialiser, so it is complete before the plugin
// object is and outlives it at exit.
velnor_test::HostFolder& Host() {
  static velnor_test::HostFolder folder("source");
  return folder;
}

// Loads the plugin once for the process (the runtime starts once).
Plugin& ThePlugin() {
  static Plugin plugin = [] {
    Plugin p;
    const velnor_test::HostFolder& host = Host();
    host.Copy(VELNOR_TEST_ENGINE_DLL, "plugins/VelnorMusic/Cantorel.dll");
    host.Copy(std::string(VELNOR_TEST_STAGE_DIR) + "/plugins/VelnorMusic/fonts.conf",
              "plugins/VelnorMusic/fonts.conf");
    p.log = (host.Path() / "engine.log").string();
    // Set before dlopen, so that the module's own initialisers and LoadPlugin both find these
    // values.
    setenv("VELNOR_BASE_DIR", host.Path().c_str(), 1);
    setenv("VELNOR_RUNTIME_DIR", host.RuntimeDir().c_str(), 1);
    setenv("VELNOR_TEST_ENGINE_LOG", p.log.c_str(), 1);
    void* module = dlopen(VELNOR_TEST_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      ADD_FAILURE() << dlerror();
      return p;
    }
    auto load = reinterpret_cast<bool (*)()>(dlsym(module, "LoadPlugin"));
    p.unload = reinterpret_cast<void (*)()>(dlsym(module, "UnloadPlugin"));
    // Only host calls recorded from this index on belong to this load. With 3 earlier calls, the
    // search below starts at calls[3].
    const size_t before = Backend().Calls().size();
    p.loaded = load && load();
    const std::vector<HostCall> calls = Backend().Calls();
    for (size_t i = before; i < calls.size(); ++i) {
      if (calls[i].kind == HostCall::Class && calls[i].text == "NebrinVelnor点歌插件") {
        p.create = calls[i].create;
        p.configure = calls[i].config;
      }
    }
    return p;
  }();
  return plugin;
}

// TearDown goes through ThePlugin(), so a run whose filter picked none of these tests loads the
// plugin here before unloading it.
struct UnloadAtEnd : ::testing::Environment {
  void TearDown() override {
    Plugin& p = ThePlugin();
    if (p.loaded && p.unload) p.unload();
  }
};
// The variable exists only to run the registration during static initialisation. GoogleTest takes
// ownership of the environment and deletes it.
const auto* const unloadAtEnd = ::testing::AddGlobalTestEnvironment(new UnloadAtEnd);

class EngineHooksTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    ASSERT_TRUE(ThePlugin().loaded);
    ASSERT_NE(ThePlugin().create, nullptr);
    // The configure test leaves this set to its last answer, so it is cleared for whichever test
    // runs next.
    unsetenv("VELNOR_TEST_SHOWFORM");
    // Removed after ThePlugin() has run, so commands logged by the load or an earlier test don't
    // count.
    std::filesystem::remove(ThePlugin().log);
  }
  // The commands the engine got since the test began (or since the last call).
  std::vector<std::string> Commands() {
    // Reading and then removing the file makes each call return only what is new. This needs an
    // engine that reopens the log for each write, since a handle kept open would go on writing to
    // the removed file.
    std::vector<std::string> lines = velnor_test::ReadLines(ThePlugin().log);
    std::filesystem::remove(ThePlugin().log);
    return lines;
  }
  // The caller owns the source. Tests declare the SourceElement first, so the source is destroyed
  // while its element still exists.
  std::unique_ptr<ImageSource> Make(XElement* data) {
    return std::unique_ptr<ImageSource>(ThePlugin().create(data));
  }
};

TEST_F(EngineHooksTest, SceneStartOfANewThenOfAnExistingSource) {
  SourceElement e;
  // Accounts for the "ASCII" command between init and Set, making five commands rather than four.
  e.data->SetInt(u"usingASCII", 1);
  auto source = Make(e.data);
  source->OnSceneStart();
  const std::string w = e.data->GetString(u"innerId").ToUtf8();
  ASSERT_FALSE(w.empty());
  ASSERT_NE(w, "0");
  std::vector<std::string> commands = Commands();
  ASSERT_EQ(commands.size(), 5u);
  EXPECT_EQ(commands[0], "setPlatform:7");
  EXPECT_EQ(commands[1], "init:" + w);
  EXPECT_EQ(commands[2], "ASCII");
  // rfind at position 0 is a prefix test: the settings after the separator are left unchecked.
  EXPECT_EQ(commands[3].rfind("Set:" + w + "{|}", 0), 0u) << commands[3];
  EXPECT_EQ(commands[4], "start:" + w);

  // The instance exists by now, so neither init nor the settings are sent again.
  source->OnSceneStart();
  EXPECT_EQ(Commands(), std::vector<std::string>{"start:" + w});
}

TEST_F(EngineHooksTest, SceneStopWithAndWithoutAnInstance) {
  SourceElement never;
  auto idle = Make(never.data);
  idle->OnSceneStop();
  EXPECT_TRUE(Commands().empty());
  // Stopping measures the source even without an instance. The default of -1 would show a size
  // that was never stored.
  EXPECT_GT(never.root->GetFloat(u"cx", -1), 300.0f);
  EXPECT_EQ(never.root->GetFloat(u"cy", -1), 42.0f);

  SourceElement e;
  auto source = Make(e.data);
  source->OnSceneStart();
  const std::string w = e.data->GetString(u"innerId").ToUtf8();
  // Drops the start commands, so that only the stop is compared below.
  Commands();
  source->OnSceneStop();
  EXPECT_EQ(Commands(), std::vector<std::string>{"stop:" + w});
  EXPECT_GT(e.root->GetFloat(u"cx", -1), 300.0f);
}

TEST_F(EngineHooksTest, ConfigureMakesTheInstanceAndFollowsTheFormsResult) {
  XElement* element = XElement::NewRoot(u"source");  // no "data" child yet
  ASSERT_TRUE(ThePlugin().configure(element, 1));
  XElement* data = element->GetElement(u"data");
  ASSERT_NE(data, nullptr);
  const std::string w = data->GetString(u"innerId").ToUtf8();
  std::vector<std::string> commands = Commands();
  ASSERT_EQ(commands.size(), 4u);
  EXPECT_EQ(commands[0], "setPlatform:7");
  EXPECT_EQ(commands[1], "init:" + w);
  EXPECT_EQ(commands[2].rfind("Set:" + w + "{|}", 0), 0u);
  EXPECT_EQ(commands[3], "ShowForm:" + w);
  EXPECT_FALSE(element->HasItem(u"cx"));  // not measured with a runtime

  // Only "0" accepts. "1" refuses silently, while any other answer or an exception refuses with a
  // box whose detail tells the cases apart.
  const struct {
    const char* answer;
    bool accepted, box;
    const char* explained;  // in what the box comes with
  } cases[] = {{"0", true, false, nullptr},
               {"1", false, false, nullptr},
               {"2", false, true, "without naming a mistake"},
               {"-1", false, true, "answered -1"},
               {"throw", false, true, "The call to the engine failed"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    // Clears the boxes of the previous case, as each case expects exactly one or none.
    Backend().Reset();
    setenv("VELNOR_TEST_SHOWFORM", c.answer, 1);
    EXPECT_EQ(ThePlugin().configure(element, 0), c.accepted);
    commands = Commands();
    ASSERT_EQ(commands.size(), 2u);  // the same instance: settings, then the form
    EXPECT_EQ(commands[0].rfind("Set:" + w + "{|}", 0), 0u);
    EXPECT_EQ(commands[1], "ShowForm:" + w);
    const std::vector<HostCall> boxes = Backend().Of(HostCall::Box);
    if (c.box) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, "发生错误,设置失败，请检查插件文件是否损坏");
      EXPECT_NE(boxes[0].detail.find(c.explained), std::string::npos) << boxes[0].detail;
    } else {
      EXPECT_TRUE(boxes.empty());
    }
  }
  XElement::Release(element);

  EXPECT_FALSE(ThePlugin().configure(nullptr, 0));
  EXPECT_TRUE(Commands().empty());
  // Takes the last warning because there has been no Reset since the final case above, which may
  // have left warnings of its own.
  EXPECT_EQ(Backend().Texts(HostCall::Warning).back(), "ConfigureTextSource: NULL element");
}

}  // namespace
