// Sources destroyed and their elements released by the host while the
// engine's threads keep sending to their instance windows: the windows stay
// until the plugin unloads, and every late message must find no element
// rather than a freed one (AddressSanitizer watches in the sanitizer build).
// The real plugin module on the real Mono runtime, with an engine whose
// threads send without pause to every window they are told of.
#include <OBSApi.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "FaultSupport.h"
#include "platform/Windows.h"
#include "velnor_test/RecordingBackend.h"

namespace faults {
namespace {

namespace fs = std::filesystem;

// Runs the host thread's messages until at least `count` have run.
void Serve(int count) {
  for (int ran = 0, rounds = 0; ran < count && rounds < 100000; ++rounds) {
    win::WaitForMessages(10);
    ran += win::PumpMessages();
  }
}

TEST(SourcesGone, LateMessagesToTheWindowsOfDestroyedSourcesFindNoElement) {
  HostFolder folder(Engine::kFault, false, 0);
  setenv("VELNOR_BASE_DIR", folder.dir.Path().c_str(), 1);
  setenv("VELNOR_RUNTIME_DIR", folder.Runtime().c_str(), 1);
  setenv("VELNOR_FAULT_ENGINE", "spam", 1);
  setenv("VELNOR_FAULT_MARKER", folder.Path("engine").c_str(), 1);
  setenv("VELNOR_SEND_TIMEOUT_MS", "200", 1);  // senders stuck in a send while the host unloads
  velnor_test::RecordingBackend backend;
  const velnor_test::BackendScope installed(backend);

  void* module = dlopen(VELNOR_TEST_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto load = reinterpret_cast<bool (*)()>(dlsym(module, "LoadPlugin"));
  auto unload = reinterpret_cast<void (*)()>(dlsym(module, "UnloadPlugin"));
  ASSERT_TRUE(load && unload && load());
  const OBSCREATEPROC create = backend.CreateProcOf("NebrinVelnor点歌插件");
  ASSERT_NE(create, nullptr);

  std::vector<XElement*> roots;
  std::vector<std::unique_ptr<ImageSource>> sources;
  for (int i = 0; i < 4; ++i) {
    roots.push_back(XElement::NewRoot(u"source"));
    XElement* data = roots.back()->CreateElement(u"data");
    sources.emplace_back(create(data));
    ASSERT_NE(sources.back(), nullptr);
    sources.back()->OnSceneStart();
    ASSERT_NE(data->GetString(u"innerId").ToUtf8(), "0");
  }
  for (int frame = 0; frame < 3; ++frame) {
    for (auto& s : sources) s->PrepareFrame();
    Serve(200);
  }
  // The host's order: stop, destroy the source, release its element; the
  // engine is told nothing of it and goes on sending.
  for (size_t i = 0; i < sources.size(); ++i) {
    sources[i]->OnSceneStop();
    sources[i].reset();
    XElement::Release(roots[i]);
    Serve(100);
  }
  Serve(5000);
  // A new source afterwards still works beside the dead ones.
  XElement* root = XElement::NewRoot(u"source");
  std::unique_ptr<ImageSource> late(create(root->CreateElement(u"data")));
  late->OnSceneStart();
  late->PrepareFrame();
  Serve(500);
  late.reset();
  XElement::Release(root);
  unload();
  Serve(0);
  const std::string sent = ReadFile(folder.Path("engine.sent"));
  EXPECT_FALSE(sent.empty());
}

}  // namespace
}  // namespace faults
