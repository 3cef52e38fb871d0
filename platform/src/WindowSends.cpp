// SendMessageW and what it waits on; a window of another process is asked
// through the transport, which serves the sender's windows meanwhile.
#include "WindowSends.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include "WindowCopyData.h"
#include "WindowDispatch.h"
#include "WindowTable.h"
#include "WindowTransport.h"
#include "platform/RuntimeDir.h"

namespace win {

namespace detail {

namespace {

// An entry of this process that the table does not know is left over.
bool IsOwnEntry(const DirectoryEntry& e) {
  // Process ids are reused, so the token has to agree as well as the pid.
  return e.pid == ::getpid() && e.token == ProcessToken();
}

// Signal 0 delivers nothing and only probes. Just ESRCH counts as gone; EPERM means the process
// exists but may not be signalled.
bool ProcessIsGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// What an in-process sender waits on; the task's claim and reply reach it.
struct Completion {
  // A claim moves kPending to kRunning and Settle ends in kDone or kFailed, while the sender
  // itself sets kAbandoned at its deadline. Each change is a compare-and-exchange, so the two
  // threads need no lock.
  enum State : int { kPending, kRunning, kDone, kFailed, kAbandoned };
  std::atomic<int> state{kPending};
  LRESULT result = 0;  // written before state becomes kDone
  DWORD error = 0;     // written before state becomes kFailed
  std::shared_ptr<ThreadQueue> waiter;

  // True when the sender still waits; from here on it waits to the end.
  bool Claim() {
    // Fails once the sender has set kAbandoned, so a task still queued at the timeout is not run
    // later.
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
    // A task dropped unrun fails from kPending, without a claim. The weak exchange reloads current
    // when it fails, so the loop ends at kFailed or at a state that is already final, which stays
    // as it is.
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
    // For WM_COPYDATA lParam is a pointer to the record, so it is checked before cbData is read.
    // The task carries a packed copy instead of the pointer.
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
  // Shared with the task's two functions, because the task can outlive this call: after a timeout
  // it may still sit in the owner's queue, and its reply must find the completion and the waiter's
  // queue alive.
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
    // Drained before the state is read: a wake that comes after the drain leaves the descriptor
    // readable, so the poll below returns at once. A nested send by a procedure run here may drain
    // this send's wake too, which is harmless because the state is read after RunQueued returns.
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
      // Succeeds only while the state is still the one read above; otherwise the next round looks
      // at the new one.
      int expected = state;
      if (completion->state.compare_exchange_strong(expected, Completion::kAbandoned)) {
        SetLastError(ERROR_TIMEOUT);
        return 0;
      }
      continue;  // it finished just now
    }
    // Waits of over a minute are cut up, so the cast to int fits: with 90000 ms left it polls for
    // up to 60000, then for the rest.
    pollfd p{self->WakeFd(), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 60000)));
  }
}

LRESULT SendToOtherProcess(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const COPYDATASTRUCT* data = nullptr;
  if (message == WM_COPYDATA) {
    data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    // The receiver drops a frame declaring more than kMaxPayload without an answer, which would
    // come back as kFailed; checked here, the sender gets ERROR_INVALID_PARAMETER.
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
    // The entry stays, since a failed call does not show that the window has gone.
    case RemoteResult::kFailed:
      break;
  }
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return 0;
}

}  // namespace

bool VerifyRemote(const std::string& runtime, const DirectoryEntry& e) {
  if (IsOwnEntry(e) || ProcessIsGone(e.pid)) {
    RemoveEntry(runtime, e.window, e.inode);
    return false;
  }
  // The listening thread of the other process answers a query itself, without queueing a task, so
  // a busy window still counts as alive. This thread's windows are served during the wait, so
  // callers must not hold the table's lock.
  switch (
      RemoteCall(runtime, e, kOpQuery, 0, 0, 0, nullptr, SendTimeoutMs(), &ServeUntil, nullptr)) {
    case RemoteResult::kOk:
      return true;
    case RemoteResult::kNoWindow:
    case RemoteResult::kGone:
      RemoveEntry(runtime, e.window, e.inode);
      return false;
    // A timeout, a busy answer or a failure proves nothing about the window: it does not count
    // now, but its entry is kept.
    default:
      return false;
  }
}

}  // namespace detail

using namespace detail;

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (window == 0) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  WNDPROC proc = nullptr;
  std::shared_ptr<ThreadQueue> owner;
  {
    // Only copies are taken under the lock. The procedure runs after it is released, as it may
    // send again and the mutex is not recursive; the shared pointer keeps the owner's queue alive
    // meanwhile.
    Table& t = GetTable();
    std::lock_guard lock(t.mutex);
    auto it = t.windows.find(window);
    if (it != t.windows.end()) {
      proc = it->second.proc;
      owner = it->second.owner;
    }
  }
  if (!owner) return SendToOtherProcess(window, message, wParam, lParam);
  // A direct call: no task, quota or timeout, and lParam is passed as it is.
  if (owner->Thread() == std::this_thread::get_id()) return proc(window, message, wParam, lParam);
  return SendAcrossThreads(owner, window, message, wParam, lParam);
}

int SendTimeoutMs() {
  const char* text = std::getenv("VELNOR_SEND_TIMEOUT_MS");
  if (text && *text) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    // The whole text must be a number from 1 to 3600000: "5000" gives 5000, while "5s", "0" and
    // "3600001" fall back to 3000.
    if (end && *end == '\0' && value > 0 && value <= 3600000) return static_cast<int>(value);
  }
  return 3000;
}

}  // namespace win
