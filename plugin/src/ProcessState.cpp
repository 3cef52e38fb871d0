// The plugin's process-wide state. The definitions below run in this order
// when the plugin is loaded, before the host calls any export: the module's
// own handle, the two texts, then the meta host of the engine's runtime,
// then the empty song list.
#include "plugin/ProcessState.h"

#include "platform/Modules.h"

namespace {

// The meta host, or none: its status is not examined, and a failure (the
// hosting layer is missing or switched off) leaves the reference empty, which
// LoadPlugin reports.
win::ICLRMetaHost* CreateMetaHost() {
  try {
    void* out = nullptr;
    win::CLRCreateInstance(win::CLSID_CLRMetaHost, win::IID_ICLRMetaHost, &out);
    return static_cast<win::ICLRMetaHost*>(out);
  } catch (...) {
    return nullptr;
  }
}

// The handle of the module that holds this code, like a DLL's instance
// handle. The module is pinned on the way: the engine's threads and the
// window layer may call into it until the process ends, so it must never be
// unmapped. A program that links the state statically gets the main
// program's handle.
void* OwnModuleHandle() {
  return platform::PinModuleOf(reinterpret_cast<const void*>(&OwnModuleHandle));
}

}  // namespace

void* ModuleHandle = OwnModuleHandle();
String PlaceholderText(u"请在点歌平台中启动点歌系统");
String DisplayText(PlaceholderText);
EngineHostRefs EngineHost{CreateMetaHost(), nullptr, nullptr};
String ListText;
int UsingAscii = 0;
uint32_t HotkeyId = 0;
int LastHotkeyKey = -1;
int LastRefusalTime = 0;
bool CollectingSettingsMistake = false;
String FirstSettingsMistake;
