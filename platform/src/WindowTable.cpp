// The window table; its thread-end hook removes the windows a thread owned.
#include "WindowTable.h"

#include <sys/random.h>

#include <random>
#include <utility>

#include "WindowDirectory.h"

namespace win::detail {

namespace {

void RemoveWindowsOf(ThreadQueue* queue);

// Case folding for titles and class names: ASCII, Latin-1, Greek, Cyrillic
// and the full-width Latin letters; every other unit (Han text among them)
// stands for itself.
char16_t Fold(char16_t c) {
  if (c >= u'A' && c <= u'Z') return c + 32;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 32;
  return c;
}

}  // namespace

bool EqualNoCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

// Made before any window: the thread-end hook is in place before a thread
// can own one.
Table& GetTable() {
  static Table* table = [] {
    SetThreadEndHook(&RemoveWindowsOf);
    return new Table();  // outlives every thread's end
  }();
  return *table;
}

// Under the table's lock.
ClassInfo* FindClass(Table& t, const char16_t* name) {
  for (auto& c : t.classes) {
    if (IsAtom(name) ? c.atom == static_cast<ATOM>(reinterpret_cast<uintptr_t>(name))
                     : EqualNoCase(c.name, name)) {
      return &c;
    }
  }
  return nullptr;
}

void ReleaseClassUse(Table& t, const std::u16string& className) {
  for (auto& c : t.classes) {
    if (c.name == className && c.windows > 0) --c.windows;
  }
}

HWND RandomValue() {
  uint32_t v = 0;
  if (::getrandom(&v, sizeof v, 0) != static_cast<ssize_t>(sizeof v)) {
    static std::mt19937 fallback{std::random_device{}()};
    v = static_cast<uint32_t>(fallback());
  }
  // Positive values above the first 64 Ki, so the signed decimal form of a
  // window is a plain positive number.
  return 0x10000u + v % (0x7FFFFFFFu - 0x10000u);
}

void RemoveListedOnExit() {
  if (GetTable().lister.load() != ::getpid()) return;
  std::vector<std::pair<std::string, std::pair<HWND, ino_t>>> listed;
  {
    Table& t = GetTable();
    std::lock_guard lock(t.mutex);
    for (auto& [value, w] : t.windows) {
      if (w.listed && w.pid == ::getpid()) listed.push_back({w.runtime, {value, w.inode}});
    }
  }
  for (auto& [runtime, entry] : listed) RemoveEntry(runtime, entry.first, entry.second);
}

std::shared_ptr<ThreadQueue> OwnerOf(HWND window) {
  Table& t = GetTable();
  std::lock_guard lock(t.mutex);
  auto it = t.windows.find(window);
  return it == t.windows.end() ? nullptr : it->second.owner;
}

namespace {

// The thread-end hook: removes every window the queue's thread owns.
void RemoveWindowsOf(ThreadQueue* queue) {
  std::vector<std::pair<std::string, std::pair<HWND, ino_t>>> listed;
  {
    Table& t = GetTable();
    std::lock_guard lock(t.mutex);
    for (auto it = t.windows.begin(); it != t.windows.end();) {
      if (it->second.owner.get() != queue) {
        ++it;
        continue;
      }
      if (it->second.listed && it->second.pid == ::getpid()) {
        listed.push_back({it->second.runtime, {it->first, it->second.inode}});
      }
      ReleaseClassUse(t, it->second.className);
      it = t.windows.erase(it);
    }
  }
  for (auto& [runtime, entry] : listed) RemoveEntry(runtime, entry.first, entry.second);
}

}  // namespace

}  // namespace win::detail
