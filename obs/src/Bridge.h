// The bridge between OBS Studio and the plugin package: loads the plugin on
// the host thread, installs the libobs back-end, turns each class the plugin
// registers into an OBS source type, and keeps the sources' elements in their
// OBS settings.
#pragma once

#include "ObsHeaders.h"

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "HostThread.h"
#include "ObsBackend.h"
#include "platform/ModalCloser.h"

struct BridgeSource;

class Bridge {
 public:
  static Bridge& Instance();

  // obs_module_load: the package is the module's data folder.
  bool Load(obs_module_t* module);
  // obs_module_unload.
  void Unload();

  HostThread& Thread() { return thread_; }
  ObsBackend& Backend() { return backend_; }

  // Host thread: the sources whose elements are kept after a message pump,
  // and whose frames are shown.
  void AddLive(BridgeSource* source);
  void RemoveLive(BridgeSource* source);
  // Any thread: the graphics thread no longer touches the source (libobs's
  // destroy, before the source goes).
  void StopShowing(BridgeSource* source);
  const std::set<BridgeSource*>& Live() const { return live_; }
  // Host thread: runs the plugin's window messages; mirrors every source's
  // element when a message ran (a message may have changed one).
  void PumpMessages();
  // Host thread: the work of one frame for every source (the message pump,
  // then each source's PrepareFrame and AdvanceTime, then each DrawAt),
  // whose sprites are committed together as one frame.
  void Frame(float seconds);
  // Graphics thread, once per frame before anything is drawn: the oldest
  // committed frame not yet shown becomes what every source draws, with its
  // size. So every source of a drawn frame shows the same frame's work, and
  // every frame's work is shown at least once.
  void ShowNextFrame();

  // The engine's settings form, one at a time. Any thread: true when the
  // form may open (none is open and the module is not being unloaded).
  bool BeginForm();
  // Host thread, once the form's call has returned: the form is closed, and
  // `rest` runs unless the unload gave up waiting for the form (then
  // nothing of OBS Studio may be touched any more: false).
  bool EndForm(const std::function<void()>& rest);

 private:
  Bridge();
  bool LoadPackage(const std::string& packageDir);
  // Host thread: the window through which other threads reach the host
  // thread while the settings form's loop holds it.
  void MakeFormCloser();
  void DestroyFormCloser();
  // The module is being unloaded with the form open: asks the form to close
  // and waits for it, a bounded time. False when it did not close.
  bool CloseForm();
  // libobs's tick callback: once per frame on the graphics thread, before
  // the sources tick. Waits for the last frame's work if it still runs, a
  // bounded time (kLateFrameWait), shows the next committed frame, and hands
  // this frame's work to the host thread without waiting for it.
  static void OnFrame(void* param, float seconds);
  // One source's part of a committed frame.
  struct SourceFrame {
    BridgeSource* source;
    DrawList sprites;
    uint32_t width, height;
  };
  void Commit(std::vector<SourceFrame> frame);

  using LoadPluginFn = bool (*)();
  using UnloadPluginFn = void (*)();
  using TextFn = const char16_t* (*)();

  HostThread thread_;
  ObsBackend backend_;
  bool loaded_ = false;
  LoadPluginFn loadPlugin_ = nullptr;
  UnloadPluginFn unloadPlugin_ = nullptr;
  std::set<BridgeSource*> live_;
  // Frames committed by the host thread, oldest first, and the sources the
  // graphics thread may touch.
  std::mutex shownMutex_;
  std::set<BridgeSource*> shown_;
  std::deque<std::vector<SourceFrame>> committed_;
  std::optional<win::ModalCloser> formCloser_;  // made and destroyed on the host thread
  std::mutex formMutex_;
  bool formOpen_ = false;
  bool unloading_ = false;
  bool formLeft_ = false;  // the unload left the host thread to the form
};
