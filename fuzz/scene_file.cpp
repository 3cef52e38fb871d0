// The scene file of velnor-host: the input is the file's text. A damaged file
// gives Damaged with a reason; a loaded one written back and read again
// gives the same scene, so nothing the host keeps is lost on save, and what
// is written back grows with what was read (a minimal source gains its
// defaults: about 230 bytes for 14), never with the square of its nesting.
#include <string>

#include "SceneFile.h"

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  headless::Scene scene;
  std::string error;
  const headless::SceneLoad result = headless::ParseScene(text, scene, &error);
  FUZZ_CHECK(result != headless::SceneLoad::Missing);
  if (result == headless::SceneLoad::Damaged) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  const std::string saved = headless::SerializeScene(scene);
  FUZZ_CHECK(saved.size() <= 20 * size + 1024);
  headless::Scene reloaded;
  std::string reloadError;
  FUZZ_CHECK(headless::ParseScene(saved, reloaded, &reloadError) == headless::SceneLoad::Loaded);
  FUZZ_CHECK(reloaded.scenes.size() == scene.scenes.size());
  FUZZ_CHECK(reloaded.current == scene.current);
  for (size_t i = 0; i < scene.scenes.size(); ++i) {
    FUZZ_CHECK(reloaded.scenes[i].sources.size() == scene.scenes[i].sources.size());
  }
  FUZZ_CHECK(headless::SerializeScene(reloaded) == saved);
  return 0;
}
