// Windows-named entry points for managed code. The signatures follow the
// 64-bit Windows ABI of the managed declarations in NativeMethods.cs: handles
// and IntPtr arguments are pointer-sized, a window is the low 32 bits of its
// IntPtr, BOOL is a 32-bit int. Every entry catches everything and leaves the
// last error in errno, which is where the runtime reads it for
// SetLastError = true (Marshal.GetLastWin32Error).
#include "ManagedExports.h"

#include <cerrno>
#include <cstdint>
#include <new>

#include "platform/SharedMemory.h"
#include "platform/Shell.h"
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

}  // namespace

VELNOR_PINVOKE intptr_t VelnorPInvoke_SendMessageW(intptr_t hWnd, uint32_t msg, intptr_t wParam,
                                                   intptr_t lParam) {
  return Guarded<intptr_t>(0, [&] {
    return static_cast<intptr_t>(
        win::SendMessageW(WindowOf(hWnd), msg, static_cast<win::WPARAM>(wParam), lParam));
  });
}

VELNOR_PINVOKE intptr_t VelnorPInvoke_FindWindowW(const char16_t* className,
                                                  const char16_t* windowName) {
  return Guarded<intptr_t>(0, [&] { return IntPtrOf(win::FindWindowW(className, windowName)); });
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

VELNOR_PINVOKE int32_t VelnorPInvoke_UnmapViewOfFile(void* view) {
  return Guarded<int32_t>(0, [&] { return win::UnmapViewOfFile(view) ? 1 : 0; });
}

VELNOR_PINVOKE int32_t VelnorPInvoke_CloseHandle(void* handle) {
  return Guarded<int32_t>(0, [&] { return win::CloseHandle(handle) ? 1 : 0; });
}

VELNOR_PINVOKE uint32_t VelnorPInvoke_GetCurrentProcessId() {
  return Guarded<uint32_t>(0, [] { return win::GetCurrentProcessId(); });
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
    VELNOR_EXPORT("kernel32.dll", CloseHandle),
    VELNOR_EXPORT("kernel32.dll", GetCurrentProcessId),
};
const size_t kManagedExportCount = sizeof(kManagedExports) / sizeof(kManagedExports[0]);

#undef VELNOR_EXPORT

}  // namespace platform::clr
