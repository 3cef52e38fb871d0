#include "WindowQueue.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "WindowTransport.h"
#include "Windows_internal.h"

namespace win::detail {

Task::~Task() {
  if (!finished_) Fail(ERROR_INVALID_WINDOW_HANDLE);
}

bool Task::Claim() {
  if (completion) {
    int expected = Completion::kPending;
    return completion->state.compare_exchange_strong(expected, Completion::kRunning);
  }
  if (replyFd >= 0) {
    // A remote sender that gave up has closed its end: do not run for nobody.
    pollfd p{replyFd, POLLRDHUP, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return false;
  }
  return true;
}

void Task::Finish(LRESULT result) {
  if (finished_) return;
  finished_ = true;
  if (completion) {
    completion->result = result;
    int expected = Completion::kRunning;
    if (completion->state.compare_exchange_strong(expected, Completion::kDone) &&
        completion->waiter) {
      completion->waiter->Wake();
    }
  }
  if (replyFd >= 0) {
    ReplyAndClose(replyFd, kStatusOk, result);
    replyFd = -1;
  }
}

void Task::Fail(DWORD error) {
  if (finished_) return;
  finished_ = true;
  if (completion) {
    completion->error = error;
    int state = completion->state.load();
    while ((state == Completion::kPending || state == Completion::kRunning) &&
           !completion->state.compare_exchange_weak(state, Completion::kFailed)) {
    }
    if (completion->waiter) completion->waiter->Wake();
  }
  if (replyFd >= 0) {
    ReplyAndClose(replyFd, error == ERROR_INVALID_WINDOW_HANDLE ? kStatusNoWindow : kStatusFailed,
                  0);
    replyFd = -1;
  }
}

ThreadQueue::ThreadQueue() : thread_(std::this_thread::get_id()), process_(::getpid()) {
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

ThreadQueue::~ThreadQueue() {
  Close();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool ThreadQueue::Push(std::unique_ptr<Task> task) {
  {
    std::lock_guard lock(mutex_);
    if (!closed_) {
      tasks_.push_back(std::move(task));
      task = nullptr;
    }
  }
  if (task) return false;  // failed by its destructor, outside the lock
  Wake();
  return true;
}

std::deque<std::unique_ptr<Task>> ThreadQueue::TakeAll() {
  std::lock_guard lock(mutex_);
  return std::exchange(tasks_, {});
}

bool ThreadQueue::HasWork() {
  std::lock_guard lock(mutex_);
  return !tasks_.empty() || quit_;
}

void ThreadQueue::PostQuit(int exitCode) {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
    quitCode_ = exitCode;
  }
  Wake();
}

bool ThreadQueue::TakeQuit(int* exitCode) {
  std::lock_guard lock(mutex_);
  if (!quit_) return false;
  quit_ = false;
  if (exitCode) *exitCode = quitCode_;
  return true;
}

void ThreadQueue::Close() {
  std::deque<std::unique_ptr<Task>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(tasks_);
  }
  // The tasks fail towards their senders as they are destroyed here.
}

void ThreadQueue::Wake() {
  if (wakeFd_ < 0) return;
  uint64_t one = 1;
  while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void ThreadQueue::DrainWake() {
  if (wakeFd_ < 0) return;
  uint64_t value;
  while (::read(wakeFd_, &value, sizeof value) < 0 && errno == EINTR) {
  }
}

namespace {

// Ends the thread's windows and queue when the thread ends. A forked child
// whose thread ends (at its exit) holds a copy of its parent's queue: it
// touches neither that queue nor the window table, whose locks a thread of
// the parent may have held at the fork, and leaves both as they are.
struct QueueHolder {
  std::shared_ptr<ThreadQueue> queue;
  ~QueueHolder() {
    if (!queue) return;
    if (queue->Process() != ::getpid()) {
      static auto* keptForTheExit = new std::shared_ptr<ThreadQueue>();
      *keptForTheExit = std::move(queue);
      return;
    }
    RemoveWindowsOf(queue.get());
    queue->Close();
  }
};

thread_local QueueHolder holder;

}  // namespace

std::shared_ptr<ThreadQueue> CurrentQueue() {
  if (!holder.queue) holder.queue = std::make_shared<ThreadQueue>();
  return holder.queue;
}

}  // namespace win::detail
