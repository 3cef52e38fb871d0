// The searches: windows by class and title, this process's and the
// directory's, and who owns a window; another process's window counts only
// once its process answers for it.
#include <map>
#include <optional>
#include <string>

#include "WindowDirectory.h"
#include "WindowSends.h"
#include "WindowTable.h"
#include "platform/RuntimeDir.h"

namespace win {

using namespace detail;

namespace {

// What FindWindowW and FindWindowExW look for: a top-level window of the
// class (an atom or a name; null: any) and title (null: any), without regard
// to case. A class atom that names no class matches nothing.
struct WindowMatch {
  bool possible = true;
  const char16_t* className;
  const char16_t* title;
  std::u16string wantedClass;

  WindowMatch(const char16_t* cls, const char16_t* text) : className(cls), title(text) {
    if (className && IsAtom(className)) {
      Table& t = GetTable();
      std::lock_guard lock(t.mutex);
      ClassInfo* c = FindClass(t, className);
      possible = c != nullptr;
      if (c) wantedClass = c->name;
    } else if (className) {
      wantedClass = className;
    }
  }
  bool operator()(const std::u16string& cls, const std::u16string& text, bool topLevel) const {
    return possible && topLevel && (!className || EqualNoCase(cls, wantedClass)) &&
           (!title || EqualNoCase(text, title));
  }
};

}  // namespace

HWND FindWindowW(const char16_t* className, const char16_t* title) {
  const WindowMatch matches(className, title);
  if (!matches.possible) return 0;
  {
    Table& t = GetTable();
    std::lock_guard lock(t.mutex);
    for (auto& [value, w] : t.windows) {
      if (!w.destroying && matches(w.className, w.title, w.topLevel)) return value;
    }
  }
  std::string runtime = platform::RuntimeDirectory();
  if (runtime.empty()) return 0;
  for (const DirectoryEntry& e : ListEntries(runtime)) {
    if (!matches(e.className, e.title, e.topLevel)) continue;
    if (VerifyRemote(runtime, e)) return e.window;
  }
  return 0;
}

HWND FindWindowExW(HWND parent, HWND after, const char16_t* className, const char16_t* title) {
  if (parent != 0) return 0;  // every window here is top-level
  const WindowMatch matches(className, title);
  if (!matches.possible) return 0;
  // The matching windows in the order of their values, this process's and
  // the directory's together; the first after `after` that is alive.
  std::map<HWND, std::optional<DirectoryEntry>> found;
  {
    Table& t = GetTable();
    std::lock_guard lock(t.mutex);
    for (auto& [value, w] : t.windows) {
      if (value > after && !w.destroying && matches(w.className, w.title, w.topLevel))
        found.emplace(value, std::nullopt);
    }
  }
  const std::string runtime = platform::RuntimeDirectory();
  if (!runtime.empty()) {
    for (DirectoryEntry& e : ListEntries(runtime)) {
      if (e.window > after && !found.count(e.window) && matches(e.className, e.title, e.topLevel))
        found.emplace(e.window, std::move(e));
    }
  }
  for (auto& [value, entry] : found) {
    if (!entry || VerifyRemote(runtime, *entry)) return value;
  }
  return 0;
}

DWORD GetWindowThreadProcessId(HWND window, DWORD* processId) {
  if (processId) *processId = 0;
  if (window == 0) return 0;
  {
    Table& t = GetTable();
    std::lock_guard lock(t.mutex);
    auto it = t.windows.find(window);
    if (it != t.windows.end() && !it->second.destroying) {
      if (processId) *processId = static_cast<DWORD>(::getpid());
      return 1;
    }
  }
  const std::string runtime = platform::RuntimeDirectory();
  if (runtime.empty()) return 0;
  std::optional<DirectoryEntry> entry = ReadEntry(runtime, window);
  // Asked of the process itself: its socket's peer must be the entry's pid.
  if (!entry || !VerifyRemote(runtime, *entry)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (processId) *processId = static_cast<DWORD>(entry->pid);
  return 1;
}

}  // namespace win
