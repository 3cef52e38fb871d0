// Module handles and the system's icons, cursors and stock objects.
#include <dlfcn.h>

#include <cstdint>
#include <string>

#include "platform/Utf.h"
#include "platform/Windows.h"

namespace win {

HMODULE GetModuleHandleW(const char16_t* moduleName) {
  if (!moduleName) {
    static void* self = ::dlopen(nullptr, RTLD_NOW);
    return self;
  }
  std::string name = platform::Utf16ToUtf8(moduleName);
  void* handle = ::dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (!handle) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  ::dlclose(handle);  // a module handle holds no reference, as on Windows
  return handle;
}

namespace {
// System resources are plain tokens here; nothing is drawn.
char systemIcons[8];
char systemCursors[160];
char stockObjects[20];
}  // namespace

HICON LoadIconW(HINSTANCE instance, const char16_t* name) {
  uintptr_t id = reinterpret_cast<uintptr_t>(name);
  if (!instance && id >= 32512 && id < 32512 + sizeof systemIcons) {
    return &systemIcons[id - 32512];
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

HCURSOR LoadCursorW(HINSTANCE instance, const char16_t* name) {
  uintptr_t id = reinterpret_cast<uintptr_t>(name);
  if (!instance && id >= 32512 && id < 32512 + sizeof systemCursors) {
    return &systemCursors[id - 32512];
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

void* GetStockObject(int object) {
  if (object < 0 || object >= static_cast<int>(sizeof stockObjects) || object == 9) {
    return nullptr;
  }
  return &stockObjects[object];
}

}  // namespace win
