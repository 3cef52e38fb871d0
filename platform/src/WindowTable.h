// The window table: this process's window classes and windows, under one
// lock, with the thread that owns each window. What the table's other files
// (the message loop, the sends, the searches, the classes and windows)
// share; the table itself never serves or sends a message.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "WindowQueue.h"
#include "platform/Windows.h"

namespace win::detail {

// Titles and class names compare without case (ASCII, Latin-1, Greek,
// Cyrillic and the full-width Latin letters).
bool EqualNoCase(const std::u16string& a, const std::u16string& b);

inline bool IsAtom(const char16_t* name) { return reinterpret_cast<uintptr_t>(name) < 0x10000; }

struct ClassInfo {
  std::u16string name;
  ATOM atom = 0;
  WNDCLASSW wc{};
  int windows = 0;
};

struct WindowInfo {
  std::u16string className;
  WNDPROC proc = nullptr;
  std::u16string title;
  std::shared_ptr<ThreadQueue> owner;
  bool topLevel = true;
  bool destroying = false;
  std::string runtime;  // where its directory entry is, when listed
  ino_t inode = 0;
  bool listed = false;
  pid_t pid = ::getpid();  // a forked child leaves its parent's entries alone
};

struct Table {
  std::mutex mutex;
  std::vector<ClassInfo> classes;
  std::map<HWND, WindowInfo> windows;
  unsigned nextAtom = 0xC000;
  bool exitHook = false;
  bool reportedLocalOnly = false;
  // The last process that listed a window. A forked child that listed none
  // leaves at exit without the lock, which a thread of its parent may have
  // held at the fork.
  std::atomic<pid_t> lister{0};
};

// The table of the process, made before any window.
Table& GetTable();

// Under the table's lock: the class named (or atom), or null.
ClassInfo* FindClass(Table& t, const char16_t* name);

// Under the table's lock: one window of the class fewer.
void ReleaseClassUse(Table& t, const std::u16string& className);

// A fresh window value (not yet checked against the table).
HWND RandomValue();

// At exit: the directory entries of this process's listed windows go.
void RemoveListedOnExit();

// The transport's owner lookup: the queue of the thread that owns the
// window of this process, or null.
std::shared_ptr<ThreadQueue> OwnerOf(HWND window);

}  // namespace win::detail
