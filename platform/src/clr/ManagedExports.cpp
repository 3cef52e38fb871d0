// Windows-named entry points for managed code. The signatures follow the
// 64-bit Windows ABI of the managed declarations in NativeMethods.cs: handles
// and IntPtr arguments are pointer-sized, a window is the low 32 bits of its
// IntPtr, BOOL is a 32-bit int. Every entry catches everything and leaves the
// last error in errno, which is where the runtime reads it for
// SetLastError = true (Marshal.GetLastWin32Error).
#include "ManagedExports.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "platform/ChildEnvironment.h"
#include "platform/HostWarnings.h"
#include "platform/NamedMutex.h"
#include "platform/SharedMemory.h"
#include "platform/Shell.h"
#include "platform/Utf.h"
#include "platform/Windows.h"

#define VELNOR_PINVOKE extern "C" __attribute__((visibility("default")))

namespace {

// Runs the call, maps a C++ exception to the failure value, and publishes the
// last error last, so nothing after it can change errno.
template <typename Result, typename Call>
Result Guarded(Result failure, Call&& call) {
  Result result = failure;
  try {
    result = call();
  } catch (const std::bad_alloc&) {
    win::SetLastError(win::ERROR_NOT_ENOUGH_MEMORY);
  } catch (...) {
    win::SetLastError(win::ERROR_INVALID_PARAMETER);
  }
  const int code = static_cast<int>(win::GetLastError());
  errno = code;
  return result;
}

win::HWND WindowOf(intptr_t value) { return static_cast<win::HWND>(static_cast<uintptr_t>(value)); }

// Sign-extended, so that IntPtr.ToInt32 on the managed side never overflows
// and the window reads back as the signed decimal the system writes.
intptr_t IntPtrOf(win::HWND window) { return static_cast<intptr_t>(static_cast<int32_t>(window)); }

// A window procedure of managed code has the Windows signature, where a window
// is pointer-sized; the window layer calls procedures with a 32-bit window.
// A class registered from managed code therefore gets ForwardToManaged as its
// procedure, which finds the managed one of the window's class.
using ManagedWndProc = intptr_t (*)(intptr_t window, uint32_t message, intptr_t wParam,
                                    intptr_t lParam);

// WNDCLASSW as 64-bit Windows lays it out; only the procedure's type differs
// from the window layer's own.
struct ManagedWndClass {
  uint32_t style;
  ManagedWndProc lpfnWndProc;
  int32_t cbClsExtra;
  int32_t cbWndExtra;
  void* hInstance;
  void* hIcon;
  void* hCursor;
  void* hbrBackground;
  const char16_t* lpszMenuName;
  const char16_t* lpszClassName;
};

// MSG as 64-bit Windows lays it out.
struct ManagedMsg {
  intptr_t hwnd;
  uint32_t message;
  intptr_t wParam;
  intptr_t lParam;
  uint32_t time;
  int32_t x;
  int32_t y;
  uint32_t lPrivate;
};

struct ManagedProcs {
  std::mutex mutex;
  std::map<std::u16string, ManagedWndProc> byClass;  // exact names, as registered
  std::map<win::HWND, ManagedWndProc> byWindow;
};

ManagedProcs& Procs() {
  static ManagedProcs* procs = new ManagedProcs();  // outlives every thread's end
  return *procs;
}

ManagedWndProc ProcOfWindow(win::HWND window) {
  ManagedProcs& p = Procs();
  std::lock_guard lock(p.mutex);
  auto it = p.byWindow.find(window);
  return it == p.byWindow.end() ? nullptr : it->second;
}

win::LRESULT ForwardToManaged(win::HWND window, win::UINT message, win::WPARAM wParam,
                              win::LPARAM lParam) {
  ManagedWndProc proc = ProcOfWindow(window);
  if (proc == nullptr) return win::DefWindowProcW(window, message, wParam, lParam);
  return proc(static_cast<intptr_t>(static_cast<int32_t>(window)), message,
              static_cast<intptr_t>(wParam), lParam);
}

constexpr uint32_t PM_REMOVE = 0x0001;
using win::INFINITE;
using win::WAIT_FAILED;
using win::WAIT_OBJECT_0;
using win::WAIT_TIMEOUT;

}  // namespace

VELNOR_PINVOKE intptr_t VelnorPInvoke_SendMessageW(intptr_t hWnd, uint32_t msg, intptr_t wParam,
                                                   intptr_t lParam) {
  return Guarded<intptr_t>(0, [&] {
    // A result of 0 from the receiver then reads as "no error".
    win::SetLastError(win::ERROR_SUCCESS);
    return static_cast<intptr_t>(
        win::SendMessageW(WindowOf(hWnd), msg, static_cast<win::WPARAM>(wParam), lParam));
  });
}

VELNOR_PINVOKE intptr_t VelnorPInvoke_FindWindowW(const char16_t* className,
                                                  const char16_t* windowName) {
  return Guarded<intptr_t>(0, [&] { return IntPtrOf(win::FindWindowW(className, windowName)); });
}

VELNOR_PINVOKE intptr_t VelnorPInvoke_FindWindowExW(intptr_t parent, intptr_t after,
                                                    const char16_t* className,
                                                    const char16_t* windowName) {
  return Guarded<intptr_t>(0, [&] {
    return IntPtrOf(win::FindWindowExW(WindowOf(parent), WindowOf(after), className, windowName));
  });
}

VELNOR_PINVOKE uint32_t VelnorPInvoke_GetWindowThreadProcessId(intptr_t window,
                                                               uint32_t* processId) {
  return Guarded<uint32_t>(0, [&] {
    win::DWORD pid = 0;
    const win::DWORD thread = win::GetWindowThreadProcessId(WindowOf(window), &pid);
    if (processId) *processId = pid;
    return thread;
  });
}

VELNOR_PINVOKE void* VelnorPInvoke_CreateFileMappingW(void* hFile, void* attributes,
                                                      uint32_t protect, uint32_t maximumSizeHigh,
                                                      uint32_t maximumSizeLow,
                                                      const char16_t* name) {
  return Guarded<void*>(nullptr, [&] {
    return win::CreateFileMappingW(hFile, attributes, protect, maximumSizeHigh, maximumSizeLow,
                                   name);
  });
}

VELNOR_PINVOKE void* VelnorPInvoke_OpenFileMappingW(uint32_t desiredAccess, int32_t inheritHandle,
                                                    const char16_t* name) {
  return Guarded<void*>(nullptr,
                        [&] { return win::OpenFileMappingW(desiredAccess, inheritHandle, name); });
}

VELNOR_PINVOKE void* VelnorPInvoke_MapViewOfFile(void* mapping, uint32_t desiredAccess,
                                                 uint32_t offsetHigh, uint32_t offsetLow,
                                                 uintptr_t bytes) {
  return Guarded<void*>(nullptr, [&] {
    return win::MapViewOfFile(mapping, desiredAccess, offsetHigh, offsetLow, bytes);
  });
}

// Not Windows functions: the record read and written through its
// descriptor, which cannot fault when someone shortens the file.
VELNOR_PINVOKE int32_t VelnorPInvoke_ReadMappingBytes(void* mapping, void* into, uintptr_t bytes,
                                                      uintptr_t* fromFile) {
  return Guarded<int32_t>(0, [&] {
    size_t read = 0;
    const int32_t ok = win::ReadMappingBytes(mapping, into, bytes, &read) ? 1 : 0;
    if (fromFile) *fromFile = read;
    return ok;
  });
}

VELNOR_PINVOKE int32_t VelnorPInvoke_WriteMappingBytes(void* mapping, uintptr_t offset,
                                                       const void* from, uintptr_t bytes) {
  return Guarded<int32_t>(
      0, [&] { return win::WriteMappingBytes(mapping, offset, from, bytes) ? 1 : 0; });
}

VELNOR_PINVOKE int32_t VelnorPInvoke_UnmapViewOfFile(void* view) {
  return Guarded<int32_t>(0, [&] { return win::UnmapViewOfFile(view) ? 1 : 0; });
}

VELNOR_PINVOKE int32_t VelnorPInvoke_CloseHandle(void* handle) {
  return Guarded<int32_t>(0, [&] { return win::CloseHandle(handle) ? 1 : 0; });
}

VELNOR_PINVOKE void* VelnorPInvoke_CreateMutexW(void* attributes, int32_t initialOwner,
                                                const char16_t* name) {
  return Guarded<void*>(nullptr, [&] { return win::CreateMutexW(attributes, initialOwner, name); });
}

VELNOR_PINVOKE void* VelnorPInvoke_CreateFileMutexW(int32_t initialOwner, const char16_t* path) {
  return Guarded<void*>(nullptr, [&] { return win::CreateFileMutexW(initialOwner, path); });
}

VELNOR_PINVOKE uint32_t VelnorPInvoke_GetMutexOwnerProcessId(const char16_t* name) {
  return Guarded<uint32_t>(0, [&] { return win::GetMutexOwnerProcessId(name); });
}

VELNOR_PINVOKE uint32_t VelnorPInvoke_WaitForSingleObject(void* handle, uint32_t milliseconds) {
  return Guarded<uint32_t>(win::WAIT_FAILED,
                           [&] { return win::WaitForSingleObject(handle, milliseconds); });
}

VELNOR_PINVOKE int32_t VelnorPInvoke_ReleaseMutex(void* handle) {
  return Guarded<int32_t>(0, [&] { return win::ReleaseMutex(handle) ? 1 : 0; });
}

VELNOR_PINVOKE uint32_t VelnorPInvoke_GetCurrentProcessId() {
  return Guarded<uint32_t>(0, [] { return win::GetCurrentProcessId(); });
}

// Windows of managed code: a class with a managed procedure, its windows, and
// the calling thread's message loop. A managed procedure must catch what it
// throws: an exception cannot cross the native frames below it.
VELNOR_PINVOKE uint16_t VelnorPInvoke_RegisterClassW(const ManagedWndClass* wc) {
  return Guarded<uint16_t>(0, [&]() -> uint16_t {
    if (wc == nullptr || wc->lpfnWndProc == nullptr || wc->lpszClassName == nullptr) {
      win::SetLastError(win::ERROR_INVALID_PARAMETER);
      return 0;
    }
    win::WNDCLASSW native{};
    native.style = wc->style;
    native.lpfnWndProc = ForwardToManaged;
    native.hInstance = wc->hInstance;
    native.hIcon = wc->hIcon;
    native.hCursor = wc->hCursor;
    native.hbrBackground = wc->hbrBackground;
    native.lpszClassName = wc->lpszClassName;
    ManagedProcs& p = Procs();
    std::lock_guard lock(p.mutex);
    const win::ATOM atom = win::RegisterClassW(&native);
    if (atom != 0) p.byClass[wc->lpszClassName] = wc->lpfnWndProc;
    return atom;
  });
}

VELNOR_PINVOKE int32_t VelnorPInvoke_UnregisterClassW(const char16_t* className, void* instance) {
  return Guarded<int32_t>(0, [&] {
    if (className == nullptr) {
      win::SetLastError(win::ERROR_INVALID_PARAMETER);
      return 0;
    }
    ManagedProcs& p = Procs();
    std::lock_guard lock(p.mutex);
    if (!win::UnregisterClassW(className, instance)) return 0;
    p.byClass.erase(className);
    return 1;
  });
}

// Only classes registered from managed code: their procedure is known here.
VELNOR_PINVOKE intptr_t VelnorPInvoke_CreateWindowExW(uint32_t exStyle, const char16_t* className,
                                                      const char16_t* title, uint32_t style,
                                                      int32_t x, int32_t y, int32_t width,
                                                      int32_t height, intptr_t parent, void* menu,
                                                      void* instance, void* param) {
  return Guarded<intptr_t>(0, [&]() -> intptr_t {
    if (className == nullptr) {
      win::SetLastError(win::ERROR_INVALID_PARAMETER);
      return 0;
    }
    ManagedProcs& p = Procs();
    ManagedWndProc proc = nullptr;
    {
      std::lock_guard lock(p.mutex);
      auto it = p.byClass.find(className);
      if (it != p.byClass.end()) proc = it->second;
    }
    if (proc == nullptr) {
      win::SetLastError(win::ERROR_CLASS_DOES_NOT_EXIST);
      return 0;
    }
    // Nothing reaches the window's procedure before this thread pumps, so
    // the procedure is known in time.
    const win::HWND window = win::CreateWindowExW(exStyle, className, title, style, x, y, width,
                                                  height, WindowOf(parent), menu, instance, param);
    if (window == 0) return 0;
    {
      std::lock_guard lock(p.mutex);
      p.byWindow[window] = proc;
    }
    win::SetLastError(win::ERROR_SUCCESS);
    return IntPtrOf(window);
  });
}

VELNOR_PINVOKE int32_t VelnorPInvoke_DestroyWindow(intptr_t hWnd) {
  return Guarded<int32_t>(0, [&] {
    const win::HWND window = WindowOf(hWnd);
    const bool destroyed = win::DestroyWindow(window) != 0;
    if (destroyed) {
      ManagedProcs& p = Procs();
      std::lock_guard lock(p.mutex);
      p.byWindow.erase(window);
    }
    return destroyed ? 1 : 0;
  });
}

VELNOR_PINVOKE intptr_t VelnorPInvoke_DefWindowProcW(intptr_t hWnd, uint32_t msg, intptr_t wParam,
                                                     intptr_t lParam) {
  return Guarded<intptr_t>(0, [&] {
    const win::HWND window = WindowOf(hWnd);
    const win::LRESULT result =
        win::DefWindowProcW(window, msg, static_cast<win::WPARAM>(wParam), lParam);
    if (msg == win::WM_CLOSE && !win::IsWindow(window)) {
      ManagedProcs& p = Procs();
      std::lock_guard lock(p.mutex);
      p.byWindow.erase(window);
    }
    return result;
  });
}

VELNOR_PINVOKE void VelnorPInvoke_PostQuitMessage(int32_t exitCode) {
  Guarded<int32_t>(0, [&] {
    win::PostQuitMessage(exitCode);
    return 0;
  });
}

// Runs the messages sent to the calling thread's windows, as PeekMessageW
// does before it looks at the posted ones. The only posted message here is
// WM_QUIT; with PM_NOREMOVE it stays posted.
VELNOR_PINVOKE int32_t VelnorPInvoke_PeekMessageW(ManagedMsg* msg, intptr_t, uint32_t, uint32_t,
                                                  uint32_t removeMsg) {
  return Guarded<int32_t>(0, [&] {
    win::PumpMessages();
    int exitCode = 0;
    if (!win::PeekQuitMessage(&exitCode)) return 0;
    if ((removeMsg & PM_REMOVE) == 0) win::PostQuitMessage(exitCode);
    if (msg != nullptr) {
      *msg = ManagedMsg{};
      msg->message = win::WM_QUIT;
      msg->wParam = exitCode;
    }
    return 1;
  });
}

// Waits for a message to the calling thread's windows (or a posted quit);
// there are no other objects to wait for here, so the handle count must be 0.
VELNOR_PINVOKE uint32_t VelnorPInvoke_MsgWaitForMultipleObjects(uint32_t count, const void*,
                                                                int32_t, uint32_t milliseconds,
                                                                uint32_t) {
  return Guarded<uint32_t>(WAIT_FAILED, [&] {
    if (count != 0) {
      win::SetLastError(win::ERROR_INVALID_PARAMETER);
      return WAIT_FAILED;
    }
    const int timeout = milliseconds == INFINITE
                            ? -1
                            : static_cast<int>(std::min<uint32_t>(milliseconds, 0x7FFFFFFF));
    const bool ready = win::WaitForMessages(timeout);
    win::SetLastError(win::ERROR_SUCCESS);
    return ready ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
  });
}

// Not a Windows function: the engine names the variable its password comes
// from, so that the programs the plugin starts do not inherit it.
VELNOR_PINVOKE void VelnorPInvoke_KeepFromChildProcesses(const char16_t* name) {
  Guarded<int>(0, [&] {
    if (name) {
      std::u16string_view view(name);
      platform::KeepFromChildProcesses(platform::Utf16ToUtf8(view));
    }
    return 0;
  });
}

// Not a Windows function: one warning for the host's log, from any thread of
// the engine; the host gets it on its own thread (HostWarnings.h). Only what
// can be kept is read, and one unit more to know the text was longer.
VELNOR_PINVOKE void VelnorPInvoke_ReportHostWarning(const char16_t* text) {
  Guarded<int>(0, [&] {
    if (text) {
      size_t units = 0;
      while (units <= platform::kMaxWarningUnits && text[units] != 0) ++units;
      platform::ReportWarning(std::u16string_view(text, units));
    }
    return 0;
  });
}

namespace platform::clr {

#define VELNOR_EXPORT(library, name) \
  { library, #name, "VelnorPInvoke_" #name, reinterpret_cast<void*>(&VelnorPInvoke_##name) }

const ManagedExport kManagedExports[] = {
    VELNOR_EXPORT("user32.dll", SendMessageW),
    VELNOR_EXPORT("user32.dll", FindWindowW),
    VELNOR_EXPORT("kernel32.dll", CreateFileMappingW),
    VELNOR_EXPORT("kernel32.dll", OpenFileMappingW),
    VELNOR_EXPORT("kernel32.dll", MapViewOfFile),
    VELNOR_EXPORT("kernel32.dll", UnmapViewOfFile),
    VELNOR_EXPORT("kernel32.dll", ReadMappingBytes),
    VELNOR_EXPORT("kernel32.dll", WriteMappingBytes),
    VELNOR_EXPORT("kernel32.dll", CloseHandle),
    VELNOR_EXPORT("kernel32.dll", CreateMutexW),
    VELNOR_EXPORT("kernel32.dll", CreateFileMutexW),
    VELNOR_EXPORT("kernel32.dll", GetMutexOwnerProcessId),
    VELNOR_EXPORT("user32.dll", FindWindowExW),
    VELNOR_EXPORT("user32.dll", GetWindowThreadProcessId),
    VELNOR_EXPORT("kernel32.dll", WaitForSingleObject),
    VELNOR_EXPORT("kernel32.dll", ReleaseMutex),
    VELNOR_EXPORT("kernel32.dll", GetCurrentProcessId),
    VELNOR_EXPORT("user32.dll", RegisterClassW),
    VELNOR_EXPORT("user32.dll", UnregisterClassW),
    VELNOR_EXPORT("user32.dll", CreateWindowExW),
    VELNOR_EXPORT("user32.dll", DestroyWindow),
    VELNOR_EXPORT("user32.dll", DefWindowProcW),
    VELNOR_EXPORT("user32.dll", PostQuitMessage),
    VELNOR_EXPORT("user32.dll", PeekMessageW),
    VELNOR_EXPORT("user32.dll", MsgWaitForMultipleObjects),
    VELNOR_EXPORT("kernel32.dll", KeepFromChildProcesses),
    VELNOR_EXPORT("kernel32.dll", ReportHostWarning),
};
const size_t kManagedExportCount = sizeof(kManagedExports) / sizeof(kManagedExports[0]);

#undef VELNOR_EXPORT

}  // namespace platform::clr
