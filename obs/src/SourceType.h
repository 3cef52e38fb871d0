// One OBS source type per class that the plugin registers, and the sources of
// those types: each OBS source owns an element whose "data" child is handed
// to the plugin's create callback, and the plugin's slots follow the source's
// life (see SourceType.cpp).
#pragma once

#include "ObsHeaders.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "ObsTexture.h"
#include "StyleProperties.h"

struct SourceClass {
  RegisteredSourceClass reg;
  std::string id;           // SourceTypeId of the class name
  std::string displayName;  // UTF-8
  bool styled = false;      // its sources offer the overlay's style as properties
  obs_source_info info{};
};

struct BridgeSource {
  const SourceClass* cls = nullptr;
  // libobs's source, until Destroy lets go of it: the plugin's part of a
  // source can outlive it on the host thread, behind the settings form. The
  // host thread reaches it under sourceMutex only (SourceType.cpp).
  obs_source_t* source = nullptr;
  mutable std::mutex sourceMutex;
  std::string goneName;  // its name when Destroy let go of it
  // Host thread only:
  XElement* root = nullptr;  // the source's element; the plugin holds its "data" child
  ImageSource* plugin = nullptr;
  bool started = false;               // OnSceneStart ran and OnSceneStop has not
  obs_data_t* kept = nullptr;         // the source's private settings (a reference)
  obs_data_t* keptElement = nullptr;  // the object in them that keeps the element (a reference)
  uint64_t keptRevision = 0;          // the element's revision last written there
  OverlayStyle style;                 // the style of the settings at the last create or update
  // Any thread: the size OBS Studio sees, that of the frame it draws.
  std::atomic<uint32_t> width{0}, height{0};
  // Graphics thread only: the sprites it draws (Bridge::ShowNextFrame), and
  // when it last looked whether the record's style came or went.
  DrawList draw;
  bool recordStyle = false;
  std::chrono::steady_clock::time_point nextRecordLook{};
};

// Registers the OBS source type of the class (on the thread that loads the
// module). The record must live as long as the process.
void RegisterSourceType(SourceClass& cls);

// Host thread: the plugin's part of the source goes (the engine hears its
// scene stop when it runs); what libobs holds of it stays.
void RetirePluginPart(BridgeSource& source);

// Host thread: writes the source's element into the private settings that
// keep it, when it changed since the last write.
void KeepElement(BridgeSource& source);

// Host thread, the frame's work of one source: PrepareFrame and AdvanceTime,
// then, once every source is prepared, DrawAt: its sprites and the size they
// give, which the bridge commits with the frame's other sources (false, and
// nothing, for a source without its plugin part: it keeps what it shows).
void PrepareSourceFrame(BridgeSource& source, uint32_t milliseconds);
bool DrawSourceFrame(BridgeSource& source, DrawList& sprites, uint32_t& width, uint32_t& height);
