/*
 * Finds which loaded file holds an address and keeps that module in memory for the rest of the
 * process.
 */
#include "platform/Modules.h"

#include <dlfcn.h>

namespace platform {

std::string ModuleFileOf(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  return info.dli_fname;
}

void* PinLoadedModule(const std::string& file, std::string* error) {
  // RTLD_NOLOAD makes this fail for a file that is not loaded yet, instead of loading it.
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  if (handle == nullptr) {
    if (error) {
      const char* reason = dlerror();
      *error = reason ? reason : "unknown";
    }
    return nullptr;
  }
  dlclose(handle);  // only the reference taken just now; the pin stays
  return handle;
}

void* PinModuleOf(const void* address) {
  const std::string file = ModuleFileOf(address);
  if (!file.empty()) {
    if (void* handle = PinLoadedModule(file)) return handle;
  }
  // A null name means the main program, which is never unloaded, so its handle outlives the
  // dlclose.
  void* program = dlopen(nullptr, RTLD_NOW);
  if (program != nullptr) dlclose(program);
  return program;
}

}  // namespace platform
