// Window classes, windows and synchronous messages: the window table, on
// top of the window layer. Each floor uses only the floors below it:
//
//   Windows.cpp                    the table: windows, dispatch, sends
//   WindowTransport                frames between processes, over sockets
//   WindowQueue  WindowDirectory   per-thread tasks; the user's window files
//   WindowCopyData  WindowQuota  UniqueFd
//
// What runs upwards is handed down by the table: the queue's thread-end
// hook (RemoveWindowsOf), and the transport's owner lookup (OwnerOf) and
// wait (ServeUntil). A task answers its sender through its reply function.
// Layers.WindowLayerRunsOneWay checks the includes.
#include "platform/Windows.h"

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "WindowCopyData.h"
#include "WindowDirectory.h"
#include "WindowQueue.h"
#include "WindowTransport.h"
#include "platform/Diagnostics.h"
#include "platform/HostWarnings.h"
#include "platform/RuntimeDir.h"
#include "platform/Utf.h"

namespace win {

namespace detail {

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

bool EqualNoCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

bool IsAtom(const char16_t* name) { return reinterpret_cast<uintptr_t>(name) < 0x10000; }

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

void Dispatch(Task& task) {
  WNDPROC proc = nullptr;
  {
    Table& t = GetTable();
    std::lock_guard lock(t.mutex);
    auto it = t.windows.find(task.window);
    if (it != t.windows.end() && it->second.owner &&
        it->second.owner->Thread() == std::this_thread::get_id()) {
      proc = it->second.proc;
    }
  }
  if (!proc) {
    task.Fail(ERROR_INVALID_WINDOW_HANDLE);
    return;
  }
  if (!task.Claim()) {
    task.Fail(ERROR_TIMEOUT);  // its sender has given up
    return;
  }
  COPYDATASTRUCT record{};
  LPARAM lParam = task.lParam;
  if (task.copyData) {
    record = UnpackCopyData(*task.copyData);
    lParam = reinterpret_cast<LPARAM>(&record);
  }
  LRESULT result = 0;
  try {
    result = proc(task.window, task.message, task.wParam, lParam);
  } catch (...) {
    platform::ReportDiagnostic("window layer: a window procedure threw; the message gives 0");
  }
  task.Finish(result);
}

// Runs the tasks waiting on the queue of the calling thread; how many ran.
int RunQueued(ThreadQueue& queue) {
  int ran = 0;
  for (auto& task : queue.TakeAll()) {
    Dispatch(*task);
    ++ran;
  }
  return ran;
}

// The wait of the transport's calls: the calling thread's windows are
// served while it waits for another process.
bool ServeUntil(int fd, short events, int64_t deadlineMs) {
  std::shared_ptr<ThreadQueue> queue = CurrentQueue();
  for (;;) {
    queue->DrainWake();
    RunQueued(*queue);
    int64_t left = deadlineMs - NowMs();
    if (left <= 0) return false;
    pollfd fds[2] = {{fd, events, 0}, {queue->WakeFd(), POLLIN, 0}};
    int r = ::poll(fds, 2, static_cast<int>(std::min<int64_t>(left, 60000)));
    if (r > 0 && fd >= 0 && fds[0].revents != 0) return true;
  }
}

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

// The transport's owner lookup: the queue of the thread that owns the
// window of this process, or null.
std::shared_ptr<ThreadQueue> OwnerOf(HWND window) {
  Table& t = GetTable();
  std::lock_guard lock(t.mutex);
  auto it = t.windows.find(window);
  return it == t.windows.end() ? nullptr : it->second.owner;
}

// An entry of this process that the table does not know is left over.
bool IsOwnEntry(const DirectoryEntry& e) {
  return e.pid == ::getpid() && e.token == ProcessToken();
}

bool ProcessIsGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// What an in-process sender waits on; the task's claim and reply reach it.
struct Completion {
  enum State : int { kPending, kRunning, kDone, kFailed, kAbandoned };
  std::atomic<int> state{kPending};
  LRESULT result = 0;  // written before state becomes kDone
  DWORD error = 0;     // written before state becomes kFailed
  std::shared_ptr<ThreadQueue> waiter;

  // True when the sender still waits; from here on it waits to the end.
  bool Claim() {
    int expected = kPending;
    return state.compare_exchange_strong(expected, kRunning);
  }

  void Settle(LRESULT value, DWORD failure) {
    if (failure == 0) {
      result = value;
      int expected = kRunning;
      if (state.compare_exchange_strong(expected, kDone) && waiter) waiter->Wake();
      return;
    }
    error = failure;
    int current = state.load();
    while ((current == kPending || current == kRunning) &&
           !state.compare_exchange_weak(current, kFailed)) {
    }
    if (waiter) waiter->Wake();
  }
};

LRESULT SendAcrossThreads(std::shared_ptr<ThreadQueue> owner, HWND window, UINT message,
                          WPARAM wParam, LPARAM lParam) {
  auto task = std::make_unique<Task>();
  task->window = window;
  task->message = message;
  task->wParam = wParam;
  task->lParam = lParam;
  const COPYDATASTRUCT* data = nullptr;
  if (message == WM_COPYDATA) {
    data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (!CopyDataIsReadable(data)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    task->lParam = 0;
  }
  // This process's own senders share the bounds of what may wait; a payload
  // beyond them is refused before it is copied.
  if (!task->share.Take(::getpid(), data ? data->cbData : 0)) {
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return 0;
  }
  if (data) task->copyData = PackCopyData(data->dwData, data->lpData, data->cbData);
  std::shared_ptr<ThreadQueue> self = CurrentQueue();
  auto completion = std::make_shared<Completion>();
  completion->waiter = self;
  task->claim = [completion] { return completion->Claim(); };
  task->reply = [completion](LRESULT result, DWORD error) { completion->Settle(result, error); };
  if (!owner->Push(std::move(task))) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  int64_t deadline = NowMs() + SendTimeoutMs();
  for (;;) {
    self->DrainWake();
    RunQueued(*self);  // messages to this thread's windows are served meanwhile
    int state = completion->state.load();
    if (state == Completion::kDone) return completion->result;
    if (state == Completion::kFailed) {
      SetLastError(completion->error);
      return 0;
    }
    int64_t left = deadline - NowMs();
    if (left <= 0) {
      int expected = state;
      if (completion->state.compare_exchange_strong(expected, Completion::kAbandoned)) {
        SetLastError(ERROR_TIMEOUT);
        return 0;
      }
      continue;  // it finished just now
    }
    pollfd p{self->WakeFd(), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 60000)));
  }
}

LRESULT SendToOtherProcess(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const COPYDATASTRUCT* data = nullptr;
  if (message == WM_COPYDATA) {
    data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (!CopyDataIsReadable(data) || data->cbData > kMaxPayload) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
  }
  std::string runtime = platform::RuntimeDirectory();
  std::optional<DirectoryEntry> entry;
  if (!runtime.empty()) entry = ReadEntry(runtime, window);
  if (!entry) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (IsOwnEntry(*entry) || ProcessIsGone(entry->pid)) {
    RemoveEntry(runtime, window, entry->inode);
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LRESULT result = 0;
  switch (RemoteCall(runtime, *entry, kOpSend, message, wParam, lParam, data, SendTimeoutMs(),
                     &ServeUntil, &result)) {
    case RemoteResult::kOk:
      return result;
    case RemoteResult::kNoWindow:
    case RemoteResult::kGone:
      RemoveEntry(runtime, window, entry->inode);
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    case RemoteResult::kTimeout:
      SetLastError(ERROR_TIMEOUT);
      return 0;
    case RemoteResult::kBusy:
      SetLastError(ERROR_NOT_ENOUGH_QUOTA);
      return 0;
    case RemoteResult::kFailed:
      break;
  }
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return 0;
}

// True when the entry's window still lives in its process; a dead entry is
// removed on the way.
bool VerifyRemote(const std::string& runtime, const DirectoryEntry& e) {
  if (IsOwnEntry(e) || ProcessIsGone(e.pid)) {
    RemoveEntry(runtime, e.window, e.inode);
    return false;
  }
  switch (
      RemoteCall(runtime, e, kOpQuery, 0, 0, 0, nullptr, SendTimeoutMs(), &ServeUntil, nullptr)) {
    case RemoteResult::kOk:
      return true;
    case RemoteResult::kNoWindow:
    case RemoteResult::kGone:
      RemoveEntry(runtime, e.window, e.inode);
      return false;
    default:
      return false;
  }
}

}  // namespace

}  // namespace detail

using namespace detail;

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

ATOM RegisterClassW(const WNDCLASSW* wc) {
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
    if (it->second.owner->Thread() != std::this_thread::get_id()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
    it->second.destroying = true;
    proc = it->second.proc;
  }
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

void PostQuitMessage(int exitCode) { CurrentQueue()->PostQuit(exitCode); }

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

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (window == 0) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  WNDPROC proc = nullptr;
  std::shared_ptr<ThreadQueue> owner;
  {
    Table& t = GetTable();
    std::lock_guard lock(t.mutex);
    auto it = t.windows.find(window);
    if (it != t.windows.end()) {
      proc = it->second.proc;
      owner = it->second.owner;
    }
  }
  if (!owner) return SendToOtherProcess(window, message, wParam, lParam);
  if (owner->Thread() == std::this_thread::get_id()) return proc(window, message, wParam, lParam);
  return SendAcrossThreads(owner, window, message, wParam, lParam);
}

int SendTimeoutMs() {
  const char* text = std::getenv("VELNOR_SEND_TIMEOUT_MS");
  if (text && *text) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end && *end == '\0' && value > 0 && value <= 3600000) return static_cast<int>(value);
  }
  return 3000;
}

int PumpMessages() {
  std::shared_ptr<ThreadQueue> queue = CurrentQueue();
  queue->DrainWake();
  const int ran = RunQueued(*queue);
  // The host's thread pumps: the warnings of other threads reach it here.
  platform::DeliverWarnings();
  return ran;
}

bool WaitForMessages(int timeoutMs) {
  std::shared_ptr<ThreadQueue> queue = CurrentQueue();
  int64_t deadline = timeoutMs < 0 ? 0 : NowMs() + timeoutMs;
  for (;;) {
    if (queue->HasWork() || platform::WarningsWaiting()) return true;
    int wait = -1;
    if (timeoutMs >= 0) {
      int64_t left = deadline - NowMs();
      if (left <= 0) return false;
      wait = static_cast<int>(std::min<int64_t>(left, 60000));
    }
    pollfd p{queue->WakeFd(), POLLIN, 0};
    if (::poll(&p, 1, wait) > 0) queue->DrainWake();
  }
}

bool PeekQuitMessage(int* exitCode) { return CurrentQueue()->TakeQuit(exitCode); }

}  // namespace win
