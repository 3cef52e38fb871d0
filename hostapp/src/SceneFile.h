// The scenes of velnor-host and their JSON file.
//
// File layout (UTF-8 JSON), for one scene:
//   {
//     "canvas": {"width": 1280, "height": 720},
//     "sources": [
//       {"name": "…", "class": "…", "position": [x, y], "size": [cx, cy],
//        "element": {"values": {"cx": 120.5},
//                    "elements": [{"name": "data", "values": {"font": "…", "fontSize": 42},
//                                  "elements": []}]}}
//     ]
//   }
// and for several, each with a name of its own (the one scene of the first
// layout is named "main"); "current" names the scene that runs (default: the
// first):
//   {"canvas": {…}, "current": "main",
//    "scenes": [{"name": "main", "sources": [ … ]}, {"name": "break", "sources": [ … ]}]}
// A file of one scene named "main" is written in the first layout.
// A value's JSON type is its element type: string = text, integer = int,
// number with a fraction or exponent = float (true/false read as 1/0; an
// integer up to 4294967295 is read as the 32-bit pattern, so ARGB colours may
// be written unsigned). "size" may be absent or 0: the source's own size is
// used. Keys the host does not know are kept and written back unchanged.
#pragma once

#include <string>
#include <vector>

#include "OBSApi.h"

namespace headless {

struct SceneSource {
  std::string name;
  String className;
  Vect2 position;
  Vect2 size;               // 0 = the source's own size
  XElement* element;        // owned by the scene's root; parent of "data"
  std::string unknownJson;  // the source's other keys, as a JSON object
};

// One scene of the file.
struct SceneEntry {
  std::string name;
  std::vector<SceneSource> sources;
  std::string unknownJson;  // the scene's other keys, as a JSON object
};

// What a scene file holds: the canvas and the scenes, one of them current.
class Scene {
 public:
  Scene();
  ~Scene();
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // The current scene's sources.
  std::vector<SceneSource>& Sources() { return scenes[current].sources; }
  const std::vector<SceneSource>& Sources() const { return scenes[current].sources; }

  // A new source of the current scene with an empty element; null when out
  // of memory.
  SceneSource* Add(const std::string& name, const String& className);
  // Removes the current scene's source and releases its element.
  void Remove(size_t index);
  // A name not yet used in the current scene, based on base.
  std::string UniqueName(const std::string& base) const;
  // The index of the scene of that name, or -1.
  int FindScene(const std::string& name) const;

  unsigned canvasWidth = 1280;
  unsigned canvasHeight = 720;
  XElement* root;  // owns every source's element, of every scene
  std::vector<SceneEntry> scenes{SceneEntry{"main", {}, {}}};  // never empty
  size_t current = 0;
  std::string unknownJson;  // other top-level keys
};

enum class SceneLoad { Loaded, Missing, Damaged };

// Loads path into an empty scene. Missing: no such file (the scene is left
// empty). Damaged: unreadable, not JSON, or not a scene; error says why.
SceneLoad LoadSceneFile(const std::string& path, Scene& scene, std::string* error);
SceneLoad ParseScene(const std::string& text, Scene& scene, std::string* error);

// Writes the scene to path atomically (a temporary file renamed over it).
bool SaveSceneFile(const std::string& path, const Scene& scene, std::string* error);
std::string SerializeScene(const Scene& scene);

}  // namespace headless
