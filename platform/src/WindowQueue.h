// Per-thread message queues of the window layer (internal).
//
// A message for a window owned by another thread, or arriving from another
// process, becomes a Task on the owner thread's queue. The owner runs it in
// PumpMessages (or while it waits in a send of its own); the sender learns
// the result through a Completion (same process) or a reply on its
// connection (another process). A task that is dropped unrun tells its
// sender so, so nobody waits for a window that has gone.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "WindowQuota.h"
#include "platform/Windows.h"

namespace win::detail {

class ThreadQueue;

// What an in-process sender waits on.
struct Completion {
  enum State : int { kPending, kRunning, kDone, kFailed, kAbandoned };
  std::atomic<int> state{kPending};
  LRESULT result = 0;  // written before state becomes kDone
  DWORD error = 0;     // written before state becomes kFailed
  std::shared_ptr<ThreadQueue> waiter;
};

struct Task {
  HWND window = 0;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  bool copyData = false;
  uintptr_t dwData = 0;
  DWORD cbData = 0;
  std::vector<unsigned char> payload;  // cbData bytes and two zero bytes after them
  std::shared_ptr<Completion> completion;
  int replyFd = -1;
  QuotaShare share;  // given back once the task has run or been dropped

  Task() = default;
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task();

  // True when the sender still waits, so the procedure may run.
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
  int WakeFd() const { return wakeFd_; }
  std::thread::id Thread() const { return thread_; }
  pid_t Process() const { return process_; }

 private:
  std::mutex mutex_;
  std::deque<std::unique_ptr<Task>> tasks_;
  bool closed_ = false;
  bool quit_ = false;
  int quitCode_ = 0;
  int wakeFd_ = -1;
  std::thread::id thread_;
  pid_t process_;  // a forked child's copy of a thread's queue is its parent's
};

// The calling thread's queue, made on first use. When the thread ends, its
// windows are removed and the queue is closed.
std::shared_ptr<ThreadQueue> CurrentQueue();

// Sends a reply frame on a connection of the transport and closes it.
void ReplyAndClose(int fd, uint32_t status, LRESULT result);

}  // namespace win::detail
