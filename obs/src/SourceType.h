// One OBS source type per class that the plugin registers, and the sources of
// those types: each OBS source owns an element whose "data" child is handed
// to the plugin's create callback, and the plugin's slots follow the source's
// life (see SourceType.cpp).
#pragma once

#include "ObsHeaders.h"

#include <atomic>
#include <mutex>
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
  bool started = false;      // OnSceneStart ran and OnSceneStop has not
  uint64_t mirrored = 0;     // the element's revision last written into the settings
  std::string mirroredJson;  // the settings as that write left them
  // Any thread: the size OBS Studio sees, that of what the source last drew.
  std::atomic<uint32_t> width{0}, height{0};
  // The sprites of the newest DrawAt, until the graphics thread takes them.
  std::mutex drawMutex;
  DrawList nextDraw;
  bool drawn = false;
  // Graphics thread only: the sprites it draws.
  DrawList draw;
};

// Registers the OBS source type of the class (on the thread that loads the
// module). The record must live as long as the process.
void RegisterSourceType(SourceClass& cls);

// Host thread: writes the source's element into its OBS settings.
void MirrorToSettings(BridgeSource& source);

// Host thread, the frame's work of one source: PrepareFrame and AdvanceTime
// (the element goes into the settings only when it changed), then, once
// every source is prepared, DrawAt, whose sprites the source's next
// video_render draws.
void PrepareSourceFrame(BridgeSource& source, uint32_t milliseconds);
void DrawSourceFrame(BridgeSource& source);
