#include "Bridge.h"

#include <dlfcn.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <memory>
#include <vector>

#include "SourceId.h"
#include "SourceType.h"
#include "platform/Windows.h"

namespace {

// Source type records live as long as the process: libobs keeps pointers to
// them (ids, names, callbacks) for as long as it runs.
std::deque<SourceClass>& SourceClasses() {
  static auto* classes = new std::deque<SourceClass>;
  return *classes;
}

// This module stays mapped once loaded: the plugin it loads hosts a runtime
// whose threads must never see their code unmapped, and libobs unloads
// modules at shutdown while such threads may still run.
void PinThisModule() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&PinThisModule), &info) && info.dli_fname) {
    dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  }
}

std::string Utf8(const char16_t* text) { return text ? String(text).ToUtf8() : std::string(); }

}  // namespace

Bridge& Bridge::Instance() {
  static auto* bridge = new Bridge;  // never destroyed: libobs may call in until the process ends
  return *bridge;
}

Bridge::Bridge() : backend_(thread_) {}

void Bridge::PumpMessages() {
  if (!loadPlugin_) return;
  // The platform library is one per process: this pump serves the windows
  // that the plugin made on this thread.
  if (win::PumpMessages() <= 0) return;
  for (BridgeSource* source : live_) MirrorToSettings(*source);
}

void Bridge::Frame(float seconds) {
  PumpMessages();
  const float ms = seconds * 1000.0f;
  const uint32_t step = std::isfinite(ms) && ms > 0.0f ? static_cast<uint32_t>(ms) : 0u;
  // A copy: the plugin's calls never make or destroy sources, but the list
  // must not change under the walk whatever they do.
  const std::vector<BridgeSource*> sources(live_.begin(), live_.end());
  for (BridgeSource* source : sources) PrepareSourceFrame(*source, step);
  for (BridgeSource* source : sources) DrawSourceFrame(*source);
}

void Bridge::OnFrame(void* param, float seconds) {
  auto* bridge = static_cast<Bridge*>(param);
  // Half a frame at most: a frame whose work is late draws the sprites
  // before it, and the work's result shows in the next frame.
  const auto deadline = std::chrono::nanoseconds(obs_get_frame_interval_ns() / 2);
  bridge->thread_.RunFrame([bridge, seconds] { bridge->Frame(seconds); }, deadline);
}

bool Bridge::LoadPackage(const std::string& packageDir) {
  const std::string path = packageDir + "/plugins/VelnorMusic.so";
  // Never closed: the plugin hosts a runtime that must stay mapped.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    blog(LOG_ERROR, "[velnor-music] cannot load the plugin %s: %s", path.c_str(), dlerror());
    return false;
  }
  loadPlugin_ = reinterpret_cast<LoadPluginFn>(dlsym(handle, "LoadPlugin"));
  unloadPlugin_ = reinterpret_cast<UnloadPluginFn>(dlsym(handle, "UnloadPlugin"));
  auto name = reinterpret_cast<TextFn>(dlsym(handle, "GetPluginName"));
  auto description = reinterpret_cast<TextFn>(dlsym(handle, "GetPluginDescription"));
  if (!loadPlugin_ || !unloadPlugin_) {
    blog(LOG_ERROR, "[velnor-music] %s exports no LoadPlugin/UnloadPlugin", path.c_str());
    loadPlugin_ = nullptr;
    unloadPlugin_ = nullptr;
    return false;
  }
  blog(LOG_INFO, "[velnor-music] loading %s (%s)", name ? Utf8(name()).c_str() : "?",
       description ? Utf8(description()).c_str() : "?");
  return true;
}

bool Bridge::Load(obs_module_t* module) {
  if (loaded_) return true;
  PinThisModule();
  const char* dataPath = obs_get_module_data_path(module);
  if (!dataPath || !*dataPath) {
    blog(LOG_ERROR, "[velnor-music] the module has no data folder; the package is not found");
    return false;
  }
  std::unique_ptr<char, decltype(&free)> real(realpath(dataPath, nullptr), &free);
  if (!real) {
    blog(LOG_ERROR, "[velnor-music] the package folder %s does not exist", dataPath);
    return false;
  }
  const std::string packageDir = real.get();
  // The plugin's fixed relative paths ("plugins/VelnorMusic/Cantorel.dll")
  // resolve against the package, not against OBS Studio's current directory.
  setenv("VELNOR_BASE_DIR", packageDir.c_str(), 1);

  SetHostBackend(&backend_);
  thread_.Start([this] { PumpMessages(); });
  bool ok = false;
  thread_.Run([&] {
    if (!LoadPackage(packageDir)) return;
    ok = loadPlugin_();
    if (!ok) {
      // Releases whatever the failed load had set up; sends nothing.
      unloadPlugin_();
      backend_.TakeRegisteredClasses();
    }
  });
  if (!ok) {
    thread_.Stop();
    SetHostBackend(nullptr);
    blog(LOG_ERROR, "[velnor-music] the plugin did not load");
    return false;
  }
  loaded_ = true;
  CreateSpriteEffect();
  std::vector<RegisteredSourceClass> classes;
  thread_.Run([&] { classes = backend_.TakeRegisteredClasses(); });
  for (const RegisteredSourceClass& reg : classes) {
    SourceClass& cls = SourceClasses().emplace_back();
    cls.reg = reg;
    cls.id = SourceTypeId(reg.className);
    cls.displayName = reg.displayName.ToUtf8();
    RegisterSourceType(cls);
    blog(LOG_INFO, "[velnor-music] source type '%s' (%s)", cls.displayName.c_str(), cls.id.c_str());
  }
  obs_add_tick_callback(&Bridge::OnFrame, this);
  return true;
}

void Bridge::Unload() {
  if (!loaded_) return;
  obs_remove_tick_callback(&Bridge::OnFrame, this);
  thread_.Run([&] {
    unloadPlugin_();
    backend_.ForgetHotkeys();
  });
  thread_.Stop();
  ReleaseSpareTextures();
  ReleasePendingTextures();
  DestroySpriteEffect();
  SetHostBackend(nullptr);
  loaded_ = false;
}
