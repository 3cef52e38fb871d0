// Loading the plugins of ./plugins. A plugin is never unloaded from memory:
// one that embeds a managed runtime crashes the process when it is unmapped
// while the runtime's threads run, so dlclose is never called.
#pragma once

#include <string>
#include <vector>

#include "HeadlessBackend.h"

namespace headless {

struct LoadedPlugin {
  std::string file;  // file name in the plugin folder
  String name;
  String description;
  void (*unload)() = nullptr;
};

class PluginSet {
 public:
  // Loads every "*.so" of folder in name order and keeps those whose
  // LoadPlugin returns true. Problems are logged through the backend.
  void LoadAll(const std::string& folder, HeadlessBackend& backend);
  // Calls UnloadPlugin of every kept plugin, last loaded first.
  void UnloadAll();
  const std::vector<LoadedPlugin>& Plugins() const { return plugins_; }

 private:
  std::vector<LoadedPlugin> plugins_;
};

}  // namespace headless
