// Window classes, windows and synchronous messages, on top of the window
// layer. Each floor uses only the floors below it:
//
//   Windows.cpp  WindowFind        classes and windows; the searches
//   WindowSends                    sends to a thread or another process
//   WindowDispatch                 the message loop: tasks run on the owner
//   WindowTable  WindowResources   the table of windows; module handles, icons
//   WindowTransport                frames between processes, over sockets
//   WindowQueue  WindowDirectory   per-thread tasks; the user's window files
//   WindowCopyData  WindowQuota  UniqueFd
//
// What runs upwards is handed down by the table: the queue's thread-end
// hook (RemoveWindowsOf), and the transport's owner lookup (OwnerOf) and
// wait (ServeUntil). A task answers its sender through its reply function.
// Layers.WindowLayerRunsOneWay checks the includes.
#include "platform/Windows.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "WindowDirectory.h"
#include "WindowSends.h"
#include "WindowTable.h"
#include "WindowTransport.h"
#include "platform/Diagnostics.h"
#include "platform/RuntimeDir.h"

namespace win {

using namespace detail;

ATOM RegisterClassW(const WNDCLASSW* wc) {
  // The atom test comes before the first character is read, since it also rejects null. A class
  // must be registered by a text name that is not empty.
  if (!wc || !wc->lpfnWndProc || IsAtom(wc->lpszClassName) || !wc->lpszClassName[0]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Table& t = GetTable();
  std::lock_guard lock(t.mutex);
  if (FindClass(t, wc->lpszClassName)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  // Atoms are not given back on unregistering, so a process can register 0x4000 classes (16384)
  // over its life.
  if (t.nextAtom > 0xFFFF) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  ClassInfo c;
  c.name = wc->lpszClassName;
  c.atom = static_cast<ATOM>(t.nextAtom++);
  c.wc = *wc;
  c.wc.lpszClassName = nullptr;  // the copy in name stands for it
  c.wc.lpszMenuName = nullptr;
  t.classes.push_back(std::move(c));
  return t.classes.back().atom;
}

BOOL UnregisterClassW(const char16_t* className, HINSTANCE) {
  if (!className) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Table& t = GetTable();
  std::lock_guard lock(t.mutex);
  ClassInfo* c = FindClass(t, className);
  if (!c) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return 0;
  }
  if (c->windows > 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return 0;
  }
  // Erasing moves the later classes down, which is why the index is worked out from the pointer
  // and the pointer is not used again.
  t.classes.erase(t.classes.begin() + (c - t.classes.data()));
  return 1;
}

HWND CreateWindowExW(DWORD, const char16_t* className, const char16_t* title, DWORD, int, int, int,
                     int, HWND parent, HMENU, HINSTANCE, void*) {
  if (!className) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Table& t = GetTable();
  WindowInfo info;
  {
    std::lock_guard lock(t.mutex);
    ClassInfo* c = FindClass(t, className);
    if (!c) {
      SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
      return 0;
    }
    info.className = c->name;
    info.proc = c->wc.lpfnWndProc;
  }
  info.title = title ? title : u"";
  info.topLevel = parent == 0;
  info.owner = CurrentQueue();
  info.pid = ::getpid();

  std::string runtime = platform::RuntimeDirectory();
  bool shared = PrepareDirectories(runtime) && EnsureListening(runtime, &OwnerOf);
  if (!shared) {
    bool report = false;
    {
      std::lock_guard lock(t.mutex);
      report = !std::exchange(t.reportedLocalOnly, true);
    }
    if (report) {
      platform::ReportDiagnostic(
          "window layer: no usable runtime directory; windows are reachable only in this process");
    }
  }

  for (int attempt = 0; attempt < 1000; ++attempt) {
    HWND value = RandomValue();
    {
      std::lock_guard lock(t.mutex);
      ClassInfo* c = FindClass(t, info.className.c_str());
      if (!c) {  // unregistered meanwhile
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return 0;
      }
      if (t.windows.count(value)) continue;
      ++c->windows;
      t.windows[value] = info;
      if (shared && !t.exitHook) {
        t.exitHook = true;
        std::atexit(RemoveListedOnExit);
      }
    }
    if (!shared) return value;
    DirectoryEntry entry;
    entry.window = value;
    entry.pid = ::getpid();
    entry.token = ProcessToken();
    entry.topLevel = info.topLevel;
    entry.className = info.className;
    entry.title = info.title;
    bool reserved = ReserveEntry(runtime, entry);
    int error = errno;
    std::lock_guard lock(t.mutex);
    auto it = t.windows.find(value);
    if (reserved && it != t.windows.end()) {
      t.lister = ::getpid();
      it->second.listed = true;
      it->second.runtime = runtime;
      it->second.inode = entry.inode;
      return value;
    }
    if (it != t.windows.end()) {
      ReleaseClassUse(t, info.className);
      t.windows.erase(it);
    }
    if (!reserved && error != EEXIST) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
  }
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return 0;
}

BOOL DestroyWindow(HWND window) {
  Table& t = GetTable();
  WNDPROC proc = nullptr;
  {
    std::lock_guard lock(t.mutex);
    auto it = t.windows.find(window);
    if (it == t.windows.end() || it->second.destroying) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    // Only the thread that created a window may destroy it, so WM_DESTROY runs on the thread that
    // serves its messages.
    if (it->second.owner->Thread() != std::this_thread::get_id()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
    it->second.destroying = true;
    proc = it->second.proc;
  }
  // Called without the lock, since the procedure may use this layer. The table can change
  // meanwhile, so the window is looked up afresh afterwards.
  proc(window, WM_DESTROY, 0, 0);
  std::string runtime;
  ino_t inode = 0;
  bool listed = false;
  {
    std::lock_guard lock(t.mutex);
    auto it = t.windows.find(window);
    if (it != t.windows.end()) {
      listed = it->second.listed;
      runtime = it->second.runtime;
      inode = it->second.inode;
      ReleaseClassUse(t, it->second.className);
      t.windows.erase(it);
    }
  }
  if (listed) RemoveEntry(runtime, window, inode);
  return 1;
}

// A window of this process is answered from the table. For others the owning process is asked, so
// the call can block up to the send timeout and run this thread's queued messages meanwhile.
BOOL IsWindow(HWND window) {
  if (window == 0) return 0;
  if (OwnerOf(window)) return 1;
  std::string runtime = platform::RuntimeDirectory();
  if (runtime.empty()) return 0;
  auto entry = ReadEntry(runtime, window);
  return entry && VerifyRemote(runtime, *entry) ? 1 : 0;
}

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM, LPARAM) {
  if (message == WM_CLOSE) DestroyWindow(window);
  return 0;
}

}  // namespace win
