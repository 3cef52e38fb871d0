// The life of a scene's sources: creation through the class's create
// callback, scene start and stop, frames, configuration and destruction.
// Everything runs on the host thread.
#pragma once

#include <string>
#include <vector>

#include "Canvas.h"
#include "HeadlessBackend.h"
#include "SceneFile.h"

namespace headless {

// One source of every registered class, at 0,0 in its own size.
void AddDefaultSources(Scene& scene, const HeadlessBackend& backend);

class SceneRunner {
 public:
  SceneRunner(Scene& scene, HeadlessBackend& backend);
  ~SceneRunner();
  SceneRunner(const SceneRunner&) = delete;
  SceneRunner& operator=(const SceneRunner&) = delete;

  // Makes the sources whose class is registered, each with its element's
  // "data" child (created when missing). A source of an unknown class, or
  // one whose create callback fails, stays in the scene but does not run.
  void CreateSources();
  void Start();  // every source's OnSceneStart
  void Stop();   // every source's OnSceneStop (only after Start)
  // Every source's PrepareFrame, then the canvas is cleared and every source
  // draws itself at its position and size (its own size where that is 0).
  void RenderFrame(Canvas& canvas);

  // Stops the current scene and destroys its sources, then makes the
  // sources of the other scene and, when the scene ran, starts it.
  void Switch(size_t sceneIndex);
  // A new source of the class in the current scene, named after the class's
  // display name, made and (while the scene runs) started; its index, or -1
  // when the plugin made none (the scene is then as it was).
  int AddSource(const SourceClass& cls);
  // Destroys the source at run time (after its OnSceneStop while the scene
  // runs) and takes it out of the scene.
  void RemoveSource(size_t index);

  enum class ConfigureResult { Accepted, Refused, NoCallback, UnknownClass };
  // Calls the class's configure callback with the source's element; an
  // accepted configuration reloads the source's settings.
  ConfigureResult Configure(size_t index);

  // The index of the source with that name, or with that decimal index; -1.
  int Find(const std::string& nameOrIndex) const;
  // Destroys every source through its virtual destructor.
  void DestroySources();

 private:
  ImageSource* CreateSource(SceneSource& s);

  Scene& scene_;
  HeadlessBackend& backend_;
  std::vector<ImageSource*> live_;  // parallel to scene_.sources; null = not running
  bool started_ = false;
};

}  // namespace headless
