#include "MonoApi.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

namespace platform::clr {

namespace {

constexpr const char* kDefaultLibrary = "libmonosgen-2.0.so.1";

std::mutex loadMutex;
MonoApi loadedApi;
bool loaded = false;

}  // namespace

const MonoApi* LoadMonoApi(RuntimeProblem* problem) {
  std::lock_guard lock(loadMutex);
  if (loaded) return &loadedApi;

  const char* name = std::getenv("VELNOR_MONO_LIBRARY");
  if (name == nullptr || *name == '\0') name = kDefaultLibrary;
  // Global: Mono's own native helpers (libmono-native, which System.IO needs)
  // resolve the runtime's functions from the global scope.
  void* library = dlopen(name, RTLD_NOW | RTLD_GLOBAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    if (problem) {
      *problem = {RuntimeProblem::Kind::LibraryNotLoaded, name, reason ? reason : "unknown"};
    }
    return nullptr;
  }

  MonoApi api;
  std::string missing;
#define VELNOR_MONO_LOOKUP(fn)                                      \
  api.fn = reinterpret_cast<decltype(api.fn)>(dlsym(library, #fn)); \
  if (api.fn == nullptr) missing += missing.empty() ? #fn : ", " #fn;
  VELNOR_MONO_FUNCTIONS(VELNOR_MONO_LOOKUP)
#undef VELNOR_MONO_LOOKUP
  if (!missing.empty()) {
    if (problem) *problem = {RuntimeProblem::Kind::LibraryIncomplete, name, missing};
    dlclose(library);
    return nullptr;
  }
  // The library stays loaded for the life of the process: Mono cannot be
  // unloaded once its threads run.
  loadedApi = api;
  loaded = true;
  return &loadedApi;
}

}  // namespace platform::clr
