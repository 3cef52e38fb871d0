#include "Bridge.h"

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <vector>

#include "Locale.h"
#include "QtDialog.h"
#include "SourceId.h"
#include "SourceType.h"
#include "platform/Modules.h"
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
void PinThisModule() { platform::PinModuleOf(reinterpret_cast<const void*>(&PinThisModule)); }

// The full path of the folder, or empty when it does not exist.
std::string RealFolder(const std::string& path) {
  std::error_code error;
  const std::filesystem::path real = std::filesystem::canonical(path, error);
  return error ? std::string() : real.string();
}

// The package tree (lib/, plugins/): the module's data folder when the
// plugin is in it (a user's installation by obs/install.sh,
// <plugins>/velnor-music/data), else the folder velnor-music beside the
// module's own folder (the system package: the module in
// /usr/lib/<arch>/obs-plugins/, the tree in /usr/lib/<arch>/velnor-music/,
// which is where the module's library search path points). Empty, with the
// reason in the log, when there is none.
std::string FindPackage(obs_module_t* module) {
  const char* dataPath = obs_get_module_data_path(module);
  const std::string data = dataPath && *dataPath ? RealFolder(dataPath) : std::string();
  if (!data.empty() && access((data + "/plugins/VelnorMusic.so").c_str(), F_OK) == 0) return data;
  const char* binaryPath = obs_get_module_binary_path(module);
  std::string beside;
  if (binaryPath && *binaryPath) {
    const std::string binary = binaryPath;
    const size_t slash = binary.rfind('/');
    beside = RealFolder((slash == std::string::npos ? std::string(".") : binary.substr(0, slash)) +
                        "/../velnor-music");
  }
  if (!beside.empty() && access((beside + "/plugins/VelnorMusic.so").c_str(), F_OK) == 0) {
    return beside;
  }
  blog(LOG_ERROR,
       "[velnor-music] the package is not found: no plugins/VelnorMusic.so in the module's data "
       "folder %s nor in the folder velnor-music beside the module %s",
       dataPath ? dataPath : "(none)", binaryPath ? binaryPath : "(unknown)");
  return {};
}

// The binary of another module of this module's file name that libobs
// opened before this one, or empty. libobs loads modules one by one, so such
// a module is running already: the same module installed twice (the system
// package and a user's obs/install.sh copy), whose second plugin copy would
// register everything again in the same process.
std::string EarlierCopy(obs_module_t* module) {
  struct Search {
    obs_module_t* self;
    std::string name, found;
  } search{module, {}, {}};
  const char* file = obs_get_module_file_name(module);
  if (!file) return {};
  search.name = file;
  obs_enum_modules(
      [](void* param, obs_module_t* other) {
        auto* s = static_cast<Search*>(param);
        const char* name = obs_get_module_file_name(other);
        if (other == s->self || !name || s->name != name || !s->found.empty()) return;
        const char* binary = obs_get_module_binary_path(other);
        s->found = binary && *binary ? binary : name;
      },
      &search);
  return search.found;
}

std::string Utf8(const char16_t* text) { return text ? String(text).ToUtf8() : std::string(); }

// How long the unload waits for the settings form to close once asked.
constexpr auto kFormCloseLimit = std::chrono::seconds(5);
constexpr const char16_t* kFormCloserClass = u"VelnorObsFormCloser";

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
  for (BridgeSource* source : live_) KeepElement(*source);
}

void Bridge::AddLive(BridgeSource* source) {
  live_.insert(source);
  std::lock_guard<std::mutex> lock(shownMutex_);
  shown_.insert(source);
}

void Bridge::RemoveLive(BridgeSource* source) {
  live_.erase(source);
  StopShowing(source);
}

void Bridge::StopShowing(BridgeSource* source) {
  std::lock_guard<std::mutex> lock(shownMutex_);
  shown_.erase(source);
  for (auto& frame : committed_) {
    std::erase_if(frame, [&](const SourceFrame& f) { return f.source == source; });
  }
}

void Bridge::Frame(float seconds) {
  PumpMessages();
  const float ms = seconds * 1000.0f;
  const uint32_t step = std::isfinite(ms) && ms > 0.0f ? static_cast<uint32_t>(ms) : 0u;
  // A copy: the plugin's calls never make or destroy sources, but the list
  // must not change under the walk whatever they do.
  const std::vector<BridgeSource*> sources(live_.begin(), live_.end());
  {
    const HostFrameScope frame;  // every source of the frame shows the same record
    for (BridgeSource* source : sources) PrepareSourceFrame(*source, step);
  }
  std::vector<SourceFrame> frame;
  frame.reserve(sources.size());
  for (BridgeSource* source : sources) {
    SourceFrame f{source, {}, 0, 0};
    if (DrawSourceFrame(*source, f.sprites, f.width, f.height)) frame.push_back(std::move(f));
  }
  Commit(std::move(frame));
}

void Bridge::Commit(std::vector<SourceFrame> frame) {
  // The graphics thread shows one committed frame per frame and the host
  // thread commits at most one per frame, so two are queued only when a
  // frame's work came late; an older one beyond them is dropped.
  constexpr size_t kMaxCommitted = 2;
  std::vector<SourceFrame> dropped;  // its textures go outside the lock
  std::lock_guard<std::mutex> lock(shownMutex_);
  committed_.push_back(std::move(frame));
  if (committed_.size() > kMaxCommitted) {
    dropped = std::move(committed_.front());
    committed_.pop_front();
  }
}

void Bridge::ShowNextFrame() {
  std::vector<SourceFrame> frame;
  {
    std::lock_guard<std::mutex> lock(shownMutex_);
    if (committed_.empty()) return;
    frame = std::move(committed_.front());
    committed_.pop_front();
    for (SourceFrame& f : frame) {
      if (!shown_.count(f.source)) continue;
      // The old sprites go with `frame`, outside the lock.
      std::swap(f.source->draw, f.sprites);
      f.source->width = f.width;
      f.source->height = f.height;
    }
  }
}

// How long the graphics thread waits, at most, for the last frame's work
// when it has not finished by the next frame: a frame's work that comes
// that little late is still shown one frame after its change, not two.
constexpr auto kLateFrameWait = std::chrono::milliseconds(5);

void Bridge::OnFrame(void* param, float seconds) {
  auto* bridge = static_cast<Bridge*>(param);
  // This frame shows the last frame's work, so every change shows one frame
  // after it reached the plugin, and all sources of a frame show the same
  // frame's work. The graphics thread waits for that work only when it is
  // late, kLateFrameWait at most; this frame's work is handed over and not
  // waited for: waking the host thread and waiting for it would cost the
  // graphics thread the scheduler's latency on every frame (a millisecond
  // and more on a busy machine).
  bridge->thread_.WaitForFrame(kLateFrameWait);
  bridge->ShowNextFrame();
  bridge->thread_.RunFrame([bridge, seconds] { bridge->Frame(seconds); },
                           std::chrono::nanoseconds(0));
}

bool Bridge::BeginForm() {
  std::lock_guard<std::mutex> lock(formMutex_);
  if (formOpen_ || unloading_ || !loaded_) return false;
  formOpen_ = true;
  return true;
}

bool Bridge::EndForm(const std::function<void()>& rest) {
  std::lock_guard<std::mutex> lock(formMutex_);
  formOpen_ = false;
  if (formLeft_) return false;
  rest();
  return true;
}

void Bridge::MakeFormCloser() {
  formCloser_.emplace(kFormCloserClass);
  if (!formCloser_->Ready()) {
    blog(LOG_WARNING,
         "[velnor-music] no window to close the settings form with: OBS Studio's exit waits "
         "for the form");
  }
}

void Bridge::DestroyFormCloser() { formCloser_.reset(); }

bool Bridge::CloseForm() {
  blog(LOG_INFO, "[velnor-music] OBS Studio is ending: the settings form closes unsaved");
  // Bounded: the send gives up when the thread does not answer.
  if (formCloser_) formCloser_->Close();
  if (thread_.WaitForModal(kFormCloseLimit)) return true;
  std::lock_guard<std::mutex> lock(formMutex_);
  if (!formOpen_) return true;  // closed meanwhile
  formLeft_ = true;
  return false;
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
  // Before this copy pins itself, so that libobs can unload it again.
  if (const std::string earlier = EarlierCopy(module); !earlier.empty()) {
    const char* binary = obs_get_module_binary_path(module);
    blog(LOG_WARNING,
         "[velnor-music] another velnor-music module is loaded already (%s): this one (%s) "
         "stays off; remove one of the two installations",
         earlier.c_str(), binary ? binary : "?");
    return false;
  }
  PinThisModule();
  SetLocaleModule(module);
  const std::string packageDir = FindPackage(module);
  if (packageDir.empty()) return false;
  // The plugin's fixed relative paths ("plugins/VelnorMusic/Cantorel.dll")
  // resolve against the package, not against OBS Studio's current directory.
  setenv("VELNOR_BASE_DIR", packageDir.c_str(), 1);
  SetQtDialogFolder(packageDir + "/lib");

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
      return;
    }
    MakeFormCloser();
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

// The settings form may be open still (OBS Studio's exit does not wait for
// it): it is asked to close, unsaved. A form that does not close within the
// limit keeps the host thread, which OBS Studio leaves to it: the plugin is
// not unloaded then (its thread is the form's), and whatever the form's job
// would do after it is dropped.
void Bridge::Unload() {
  if (!loaded_) return;
  obs_remove_tick_callback(&Bridge::OnFrame, this);
  bool formOpen = false;
  {
    std::lock_guard<std::mutex> lock(formMutex_);
    unloading_ = true;
    formOpen = formOpen_;
  }
  const bool left = formOpen && !CloseForm();
  if (left) {
    blog(LOG_WARNING,
         "[velnor-music] the settings form did not close within %d s: OBS Studio ends without "
         "the plugin's unload",
         int(kFormCloseLimit.count()));
    thread_.Leave();
  } else {
    thread_.Run([&] {
      DestroyFormCloser();
      // Sources that libobs still holds (one whose form closed just now,
      // those a host never released) are destroyed after the unload: their
      // plugin part goes before the plugin.
      for (BridgeSource* source : live_) RetirePluginPart(*source);
      live_.clear();
      unloadPlugin_();
      backend_.ForgetHotkeys();
    });
    thread_.Stop();
  }
  ReleaseSpareTextures();
  ReleasePendingTextures();
  DestroySpriteEffect();
  // The form's thread may still call the host (its allocations belong to
  // this back-end): it stays installed for the rest of the process then.
  if (!left) SetHostBackend(nullptr);
  SetLocaleModule(nullptr);
  loaded_ = false;
}
