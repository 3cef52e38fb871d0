// One OBS source type per class that the plugin registers, and the sources of
// those types: each OBS source owns an element whose "data" child is handed
// to the plugin's create callback, and the plugin's slots follow the source's
// life (see SourceType.cpp).
#pragma once

#include "ObsHeaders.h"

#include <atomic>
#include <string>

#include "ObsTexture.h"

struct SourceClass {
  RegisteredSourceClass reg;
  std::string id;           // SourceTypeId of the class name
  std::string displayName;  // UTF-8
  obs_source_info info{};
};

struct BridgeSource {
  const SourceClass* cls = nullptr;
  obs_source_t* source = nullptr;
  // Host thread only:
  XElement* root = nullptr;  // the source's element; the plugin holds its "data" child
  ImageSource* plugin = nullptr;
  bool started = false;  // OnSceneStart ran and OnSceneStop has not
  // Any thread: the size OBS Studio sees, that of what the source last drew.
  std::atomic<uint32_t> width{0}, height{0};
  // Graphics thread only: the sprites of the last DrawAt.
  DrawList draw;
};

// Registers the OBS source type of the class (on the thread that loads the
// module). The record must live as long as the process.
void RegisterSourceType(SourceClass& cls);

// Host thread: writes the source's element into its OBS settings.
void MirrorToSettings(BridgeSource& source);
