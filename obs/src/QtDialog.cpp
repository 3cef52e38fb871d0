/*
 * Shows a message box through a C function looked up at run time, so this code needs no Qt at link
 * time. ShowQtDialog checks for Qt first, then gets the function from Load, which makes one
 * attempt per process. The folder must therefore be set before the first box.
 */
#include "QtDialog.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "ObsHeaders.h"

namespace {

constexpr const char* kLibraryName = "libVelnorObsDialogs.so";
using ShowFn = int (*)(const char*, const char*, const char*);

std::mutex& Mutex() {
  static std::mutex mutex;
  return mutex;
}
std::string folder;
bool tried = false;
ShowFn show = nullptr;

// Opened once and never closed: Qt keeps pointers into the library (the
// queued call, the box's code) for as long as a box may be open.
ShowFn Load() {
  std::lock_guard<std::mutex> lock(Mutex());
  if (tried) return show;
  // Set before the attempt, so a failure is final too and its warning appears once.
  tried = true;
  if (folder.empty()) {
    blog(LOG_WARNING, "[velnor-music] no package folder known: boxes are not shown in OBS Studio");
    return nullptr;
  }
  const std::string path = folder + "/" + kLibraryName;
  // RTLD_NOW resolves the library's undefined functions here, so a missing one fails the load
  // instead of a later call.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) {
    blog(LOG_WARNING, "[velnor-music] cannot load the dialog library %s: %s", path.c_str(),
         dlerror());
    return nullptr;
  }
  show = reinterpret_cast<ShowFn>(dlsym(handle, "velnor_qt_message_box"));
  if (!show) blog(LOG_WARNING, "[velnor-music] %s has no velnor_qt_message_box", path.c_str());
  return show;
}

}  // namespace

void SetQtDialogFolder(const std::string& libFolder) {
  std::lock_guard<std::mutex> lock(Mutex());
  folder = libFolder;
}

bool QtWidgetsInProcess() {
  void* widgets = dlopen("libQt5Widgets.so.5", RTLD_LAZY | RTLD_NOLOAD);
  if (!widgets) return false;
  dlclose(widgets);  // only the reference NOLOAD took
  return true;
}

bool ShowQtDialog(const std::string& title, const std::string& text, const std::string& details) {
  if (!QtWidgetsInProcess()) return false;
  const ShowFn fn = Load();
  // Only a return of exactly 1 counts as success.
  return fn && fn(title.c_str(), text.c_str(), details.empty() ? nullptr : details.c_str()) == 1;
}
