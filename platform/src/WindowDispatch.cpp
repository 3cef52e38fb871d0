// The message loop: the windows' procedures run on their owners' threads.
#include "WindowDispatch.h"

#include <poll.h>

#include <algorithm>
#include <thread>

#include "WindowCopyData.h"
#include "WindowTable.h"
#include "WindowTransport.h"
#include "platform/Diagnostics.h"
#include "platform/HostWarnings.h"

namespace win {

namespace detail {

namespace {

// Runs one task on the calling thread, and only if that thread owns the window; otherwise the task
// fails. The table's lock covers just the lookup and is released before the procedure runs, so the
// procedure does not hold up other users of the table. The task is claimed before the call and
// finished after it.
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
  // Declared at this level because lParam may point to it until the procedure returns.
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

}  // namespace

int RunQueued(ThreadQueue& queue) {
  int ran = 0;
  for (auto& task : queue.TakeAll()) {
    Dispatch(*task);
    // Counts tasks that Dispatch failed as well.
    ++ran;
  }
  return ran;
}

bool ServeUntil(int fd, short events, int64_t deadlineMs) {
  std::shared_ptr<ThreadQueue> queue = CurrentQueue();
  for (;;) {
    // Drained before the queue is run: a wake that arrives in between stays pending and ends the
    // poll, where draining afterwards could lose it.
    queue->DrainWake();
    RunQueued(*queue);
    int64_t left = deadlineMs - NowMs();
    if (left <= 0) return false;
    pollfd fds[2] = {{fd, events, 0}, {queue->WakeFd(), POLLIN, 0}};
    // The cap keeps the value within int; a longer wait simply goes round the loop again, as does
    // an interrupted poll.
    int r = ::poll(fds, 2, static_cast<int>(std::min<int64_t>(left, 60000)));
    // Any event counts, including errors and hang-ups, which poll reports unasked. poll ignores a
    // negative fd, so the loop then serves tasks until the deadline.
    if (r > 0 && fd >= 0 && fds[0].revents != 0) return true;
  }
}

}  // namespace detail

using namespace detail;

void PostQuitMessage(int exitCode) { CurrentQueue()->PostQuit(exitCode); }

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
  // A negative timeout waits without limit and this value goes unused; a timeout of 0 checks once
  // and returns.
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
