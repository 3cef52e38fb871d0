// The plugin's process-wide state, in one place. It exists once per loaded
// plugin, lives until the plugin is unloaded from the process, and is touched
// only on the host's thread.
#pragma once

#include <OBSApi.h>

#include "platform/Clr.h"

struct EngineHostRefs {
  win::ICLRMetaHost* metaHost = nullptr;
  win::ICLRRuntimeInfo* runtimeInfo = nullptr;
  win::ICLRRuntimeHost* runtimeHost = nullptr;
};

extern void* ModuleHandle;         // the plugin's own module (dlopen handle of itself)
extern EngineHostRefs EngineHost;  // hosting interfaces of the engine's runtime
extern String PlaceholderText;     // measured for the base size
extern String DisplayText;         // the text rasterised each frame
extern String ListText;            // the song list rebuilt from the shared record
extern int UsingAscii;             // 1: instance-window payloads are ANSI text
extern uint32_t HotkeyId;          // the one registered hotkey, 0 for none
extern int LastHotkeyKey;          // key code of the hotkey last applied, -1 initially
extern int LastRefusalTime;        // time stamp of the companion launcher, seconds
// While the engine's settings form runs ("ShowForm:"): the first mistake the
// engine reports in its settings file, the text after "settings: " of its
// first such log line (code 200), "<full path>:<line>: <reason>".
extern bool CollectingSettingsMistake;
extern String FirstSettingsMistake;

// The runtime host exists: every caller tests this before talking to the engine.
inline bool RuntimeHostExists() { return EngineHost.runtimeHost != nullptr; }
