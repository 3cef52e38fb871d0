/*
 * Runs the sources of the scene's current list through plugin callbacks, keeping the instances in
 * live_, where slot i belongs to scene_.Sources()[i] and null marks one that does not run.
 * Creation, frames, configuration and teardown reach plugin objects through Guarded, so one
 * source's exception is logged and the loop goes on to the next. Adding and removing must change
 * live_ and the scene together to keep the indices paired. started_ decides whether a source added
 * late gets OnSceneStart and whether a removed one gets OnSceneStop.
 */
#include "SceneRunner.h"

#include <charconv>

namespace headless {

namespace {

// Plugins must not throw across the boundary; if one does anyway, the host
// logs it and goes on rather than ending the process.
template <typename F>
void Guarded(HeadlessBackend& backend, const std::string& what, F&& f) {
  // What f assigns through its captures keeps its earlier value when f throws, so callers preset
  // the failure result: a null source, or accepted = false.
  try {
    f();
  } catch (...) {
    backend.HostLog(HostLogLevel::Warning, what + " threw an exception");
  }
}

}  // namespace

void AddDefaultSources(Scene& scene, const HeadlessBackend& backend) {
  for (const SourceClass& c : backend.Classes()) {
    std::string base = c.info.displayName.ToUtf8();
    if (base.empty()) base = c.info.className.ToUtf8();
    // Two classes may share a display name; UniqueName keeps the entries apart, which Find needs
    // because it returns the first match.
    scene.Add(scene.UniqueName(base), c.info.className);
  }
}

SceneRunner::SceneRunner(Scene& scene, HeadlessBackend& backend)
    : scene_(scene), backend_(backend) {}

SceneRunner::~SceneRunner() { DestroySources(); }

ImageSource* SceneRunner::CreateSource(SceneSource& s) {
  const SourceClass* cls = backend_.FindClass(s.className);
  if (!cls) {
    backend_.HostLog(HostLogLevel::Warning, "source \"" + s.name + "\": class " +
                                                s.className.ToUtf8() +
                                                " is not registered; it is kept but not shown");
    return nullptr;
  }
  // The create callback gets only this child, while Configure passes the whole element.
  XElement* data = s.element->GetElement(u"data");
  if (!data) data = s.element->CreateElement(u"data");
  if (!data) return nullptr;
  ImageSource* source = nullptr;
  Guarded(backend_, "create callback of " + s.name, [&] { source = cls->info.createProc(data); });
  if (!source) {
    backend_.HostLog(HostLogLevel::Warning, "source \"" + s.name + "\" could not be created");
  }
  return source;
}

void SceneRunner::CreateSources() {
  // Overwrites the slots without deleting what they held, so earlier instances must be gone by
  // now; Switch calls DestroySources first.
  live_.assign(scene_.Sources().size(), nullptr);
  for (size_t i = 0; i < scene_.Sources().size(); ++i) live_[i] = CreateSource(scene_.Sources()[i]);
}

void SceneRunner::Switch(size_t sceneIndex) {
  if (sceneIndex >= scene_.scenes.size() || sceneIndex == scene_.current) return;
  // Read before DestroySources, whose Stop resets started_.
  const bool wasStarted = started_;
  DestroySources();  // the scene stops first
  scene_.current = sceneIndex;
  CreateSources();
  if (wasStarted) Start();
}

int SceneRunner::AddSource(const SourceClass& cls) {
  std::string base = cls.info.displayName.ToUtf8();
  if (base.empty()) base = cls.info.className.ToUtf8();
  SceneSource* added = scene_.Add(scene_.UniqueName(base), cls.info.className);
  if (!added) return -1;
  const size_t index = scene_.Sources().size() - 1;
  ImageSource* source = CreateSource(*added);
  if (!source) {
    // Takes the entry out again, so that a failed add leaves no source that cannot run.
    scene_.Remove(index);
    return -1;
  }
  // Slots that were missing before this index become null, so the new instance lands beside its
  // own scene entry.
  live_.resize(index + 1, nullptr);
  live_[index] = source;
  if (started_) Guarded(backend_, "OnSceneStart", [&] { source->OnSceneStart(); });
  return static_cast<int>(index);
}

void SceneRunner::RemoveSource(size_t index) {
  if (index >= scene_.Sources().size()) return;
  if (index < live_.size()) {
    ImageSource* source = live_[index];
    // The slot goes before the plugin is called, and the entry at the end: later sources move down
    // by one in both lists.
    live_.erase(live_.begin() + static_cast<std::ptrdiff_t>(index));
    if (source) {
      // The engine hears that the source's scene stopped, as when it ends.
      if (started_) Guarded(backend_, "OnSceneStop", [&] { source->OnSceneStop(); });
      Guarded(backend_, "source destructor", [&] { delete source; });
    }
  }
  scene_.Remove(index);
}

void SceneRunner::Start() {
  for (size_t i = 0; i < live_.size(); ++i) {
    if (live_[i]) Guarded(backend_, "OnSceneStart", [&] { live_[i]->OnSceneStart(); });
  }
  started_ = true;
}

void SceneRunner::Stop() {
  if (!started_) return;
  // Cleared first, so a second Stop, such as the one in DestroySources, sends no further
  // OnSceneStop.
  started_ = false;
  for (size_t i = 0; i < live_.size(); ++i) {
    if (live_[i]) Guarded(backend_, "OnSceneStop", [&] { live_[i]->OnSceneStop(); });
  }
}

void SceneRunner::RenderFrame(Canvas& canvas) {
  {
    const HostFrameScope frame;  // every source of the frame shows the same record
    for (size_t i = 0; i < live_.size(); ++i) {
      if (live_[i]) Guarded(backend_, "PrepareFrame", [&] { live_[i]->PrepareFrame(); });
    }
  }
  canvas.Clear();
  backend_.SetCanvas(&canvas);
  for (size_t i = 0; i < live_.size(); ++i) {
    if (!live_[i]) continue;
    const SceneSource& s = scene_.Sources()[i];
    Guarded(backend_, "DrawAt", [&] {
      Vect2 size = s.size;
      // Each axis falls back on its own: a stored size of 0 x 120 with a reported 640 x 480 draws
      // at 640 x 120.
      if (size.x == 0.0f || size.y == 0.0f) {
        const Vect2 own = live_[i]->ReportSize();
        if (size.x == 0.0f) size.x = own.x;
        if (size.y == 0.0f) size.y = own.y;
      }
      live_[i]->DrawAt(s.position, size);
    });
  }
  // Reached even when a source throws in DrawAt, so the backend does not keep a pointer to the
  // caller's canvas.
  backend_.SetCanvas(nullptr);
}

SceneRunner::ConfigureResult SceneRunner::Configure(size_t index) {
  if (index >= scene_.Sources().size()) return ConfigureResult::UnknownClass;
  SceneSource& s = scene_.Sources()[index];
  const SourceClass* cls = backend_.FindClass(s.className);
  if (!cls) return ConfigureResult::UnknownClass;
  if (!cls->info.configProc) return ConfigureResult::NoCallback;
  if (!s.element->GetElement(u"data")) s.element->CreateElement(u"data");
  bool accepted = false;
  Guarded(backend_, "configure callback of " + s.name,
          [&] { accepted = cls->info.configProc(s.element, 0); });
  if (!accepted) return ConfigureResult::Refused;
  // A source without an instance can be configured too; there is just nothing to reload.
  if (index < live_.size() && live_[index]) {
    Guarded(backend_, "ReloadSettings", [&] { live_[index]->ReloadSettings(); });
  }
  return ConfigureResult::Accepted;
}

int SceneRunner::Find(const std::string& nameOrIndex) const {
  for (size_t i = 0; i < scene_.Sources().size(); ++i) {
    if (scene_.Sources()[i].name == nameOrIndex) return static_cast<int>(i);
  }
  size_t index = 0;
  const char* end = nameOrIndex.data() + nameOrIndex.size();
  const auto r = std::from_chars(nameOrIndex.data(), end, index);
  // Names win over indices: "2" finds a source named "2" before the one at index 2. The whole text
  // must be a number in range, so "2x", "-1" and an empty text give -1 unless a source has that
  // name.
  if (r.ec == std::errc() && r.ptr == end && index < scene_.Sources().size()) {
    return static_cast<int>(index);
  }
  return -1;
}

void SceneRunner::DestroySources() {
  Stop();
  for (size_t i = 0; i < live_.size(); ++i) {
    ImageSource* source = live_[i];
    // Emptied before the delete, so a destructor that throws leaves no dangling pointer in the
    // list.
    live_[i] = nullptr;
    if (source) Guarded(backend_, "source destructor", [&] { delete source; });
  }
  live_.clear();
}

}  // namespace headless
