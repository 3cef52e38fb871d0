// Per-thread message queues of the window layer (internal).
//
// A message for a window owned by another thread, or arriving from another
// process, becomes a Task on the owner thread's queue. The owner runs it in
// PumpMessages (or while it waits in a send of its own). Each task carries
// its sender's side as two functions: claim, asked just before the window
// procedure runs, and reply, told once how the task ended. The queue knows
// nothing of who the sender is (a thread waiting here, a socket to another
// process). A task that is dropped unrun tells its sender so, so nobody
// waits for a window that has gone.
//
// This file uses only the quota, the copy-data packing and the descriptor
// owner; the window table above it removes a thread's windows through the
// thread-end hook it registers here.
#pragma once

#include <sys/types.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "WindowCopyData.h"
#include "WindowQuota.h"
#include "platform/UniqueFd.h"
#include "platform/WinTypes.h"

namespace win::detail {

struct Task {
  HWND window = 0;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;                     // 0 for WM_COPYDATA: the record is in copyData
  std::optional<CopyDataCopy> copyData;  // WM_COPYDATA's payload
  // True when the sender still waits, so the procedure may run; an empty
  // function stands for yes. Asked at most once, by the owner thread.
  std::function<bool()> claim;
  // Tells the sender how the task ended: error 0 and the procedure's result,
  // or the error for which it did not run. Called exactly once.
  std::function<void(LRESULT result, DWORD error)> reply;
  QuotaShare share;  // given back once the task has run or been dropped

  Task() = default;
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task();  // a task never finished fails with ERROR_INVALID_WINDOW_HANDLE

  bool Claim();
  void Finish(LRESULT result);
  void Fail(DWORD error);

 private:
  bool finished_ = false;
};

class ThreadQueue {
 public:
  ThreadQueue();
  ~ThreadQueue();
  ThreadQueue(const ThreadQueue&) = delete;
  ThreadQueue& operator=(const ThreadQueue&) = delete;

  // False when the queue is closed; the task then fails towards its sender.
  bool Push(std::unique_ptr<Task> task);
  std::deque<std::unique_ptr<Task>> TakeAll();
  bool HasWork();
  void PostQuit(int exitCode);
  bool TakeQuit(int* exitCode);
  // Refuses further tasks and fails those waiting.
  void Close();

  void Wake();
  void DrainWake();
  int WakeFd() const { return wakeFd_.Get(); }
  std::thread::id Thread() const { return thread_; }
  pid_t Process() const { return process_; }

 private:
  std::mutex mutex_;
  std::deque<std::unique_ptr<Task>> tasks_;
  bool closed_ = false;
  bool quit_ = false;
  int quitCode_ = 0;
  platform::UniqueFd wakeFd_;
  std::thread::id thread_;
  pid_t process_;  // a forked child's copy of a thread's queue is its parent's
};

// The calling thread's queue, made on first use. When the thread ends, the
// thread-end hook runs with it and the queue is closed.
std::shared_ptr<ThreadQueue> CurrentQueue();

// What runs when a thread's queue ends with its thread, before the queue is
// closed. Set once by the window table, which removes the thread's windows;
// nothing runs while none is set.
using ThreadEndHook = void (*)(ThreadQueue* queue);
void SetThreadEndHook(ThreadEndHook hook);

}  // namespace win::detail
