/*
 * Collects the shared objects of a folder, then opens and starts them one at a time, bracketing
 * each start with BeginPlugin and EndPlugin on the backend. A plugin that fails is logged and
 * skipped, and the rest still load. Those kept are recorded in load order, which the unloading
 * pass walks backwards.
 */
#include "PluginLoader.h"

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>

namespace headless {

namespace {

using LoadProc = bool (*)();
using UnloadProc = void (*)();
using TextProc = const char16_t* (*)();

// Both texts are optional: a missing symbol or an exception gives an empty String, and the plugin
// stays loaded.
String CallText(void* handle, const char* symbol) {
  auto proc = reinterpret_cast<TextProc>(dlsym(handle, symbol));
  if (!proc) return String();
  try {
    return String(proc());
  } catch (...) {
    return String();
  }
}

}  // namespace

void PluginSet::LoadAll(const std::string& folder, HeadlessBackend& backend) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    std::error_code typeEc;
    if (p.extension() == ".so" && it->is_regular_file(typeEc)) files.push_back(p);
  }
  // A missing folder is no problem, just no plugins. After another error the files found so far
  // are still loaded.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    backend.HostLog(HostLogLevel::Warning,
                    "cannot read the plugin folder " + folder + ": " + ec.message());
  }
  std::sort(files.begin(), files.end());

  for (const fs::path& path : files) {
    const std::string file = path.filename().string();
    // An absolute path, so the plugin finds its own file through dladdr.
    std::error_code absEc;
    const fs::path full = fs::absolute(path, absEc);
    // RTLD_NOW makes unresolved symbols fail here instead of at a later call; RTLD_LOCAL keeps one
    // plugin's exports from resolving another's references.
    void* handle = dlopen((absEc ? path : full).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = dlerror();
      backend.HostLog(HostLogLevel::Warning,
                      "plugin " + file + " cannot be loaded: " + (why ? why : "unknown error"));
      continue;
    }
    auto load = reinterpret_cast<LoadProc>(dlsym(handle, "LoadPlugin"));
    if (!load) {
      backend.HostLog(HostLogLevel::Warning, "plugin " + file + " has no LoadPlugin; skipped");
      continue;
    }
    backend.BeginPlugin(file);
    bool kept = false;
    try {
      kept = load();
    } catch (...) {
      kept = false;
    }
    // Reached after an exception too, so each BeginPlugin gets its EndPlugin.
    backend.EndPlugin(kept);
    if (!kept) {
      backend.HostLog(HostLogLevel::Warning, "plugin " + file + ": LoadPlugin returned false");
      continue;
    }
    LoadedPlugin plugin;
    plugin.file = file;
    plugin.name = CallText(handle, "GetPluginName");
    plugin.description = CallText(handle, "GetPluginDescription");
    // Null when the plugin exports no UnloadPlugin; UnloadAll tests for that.
    plugin.unload = reinterpret_cast<UnloadProc>(dlsym(handle, "UnloadPlugin"));
    backend.HostLog(HostLogLevel::Info,
                    "loaded plugin " + file + " (" + plugin.name.ToUtf8() + ")");
    plugins_.push_back(std::move(plugin));
  }
}

void PluginSet::UnloadAll() {
  for (auto it = plugins_.rbegin(); it != plugins_.rend(); ++it) {
    if (it->unload) {
      try {
        it->unload();
      } catch (...) {
      }
    }
  }
  // With the list emptied, a second call unloads nothing twice.
  plugins_.clear();
}

}  // namespace headless
