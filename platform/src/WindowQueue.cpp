#include "WindowQueue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <utility>

namespace win::detail {

Task::~Task() {
  if (!finished_) Fail(ERROR_INVALID_WINDOW_HANDLE);
}

bool Task::Claim() { return !claim || claim(); }

void Task::Finish(LRESULT result) {
  if (finished_) return;
  finished_ = true;
  if (reply) reply(result, 0);
}

void Task::Fail(DWORD error) {
  if (finished_) return;
  finished_ = true;
  if (reply) reply(0, error);
}

ThreadQueue::ThreadQueue()
    : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      thread_(std::this_thread::get_id()),
      process_(::getpid()) {}

ThreadQueue::~ThreadQueue() { Close(); }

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
  if (!wakeFd_) return;
  uint64_t one = 1;
  while (::write(wakeFd_.Get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void ThreadQueue::DrainWake() {
  if (!wakeFd_) return;
  uint64_t value;
  while (::read(wakeFd_.Get(), &value, sizeof value) < 0 && errno == EINTR) {
  }
}

namespace {

std::atomic<ThreadEndHook> threadEndHook{nullptr};

// Runs the thread-end hook and closes the queue when the thread ends. A
// forked child whose thread ends (at its exit) holds a copy of its parent's
// queue: it touches neither that queue nor what the hook reaches, whose
// locks a thread of the parent may have held at the fork, and leaves both
// as they are.
struct QueueHolder {
  std::shared_ptr<ThreadQueue> queue;
  ~QueueHolder() {
    if (!queue) return;
    if (queue->Process() != ::getpid()) {
      static auto* keptForTheExit = new std::shared_ptr<ThreadQueue>();
      *keptForTheExit = std::move(queue);
      return;
    }
    if (ThreadEndHook hook = threadEndHook.load()) hook(queue.get());
    queue->Close();
  }
};

thread_local QueueHolder holder;

}  // namespace

std::shared_ptr<ThreadQueue> CurrentQueue() {
  if (!holder.queue) holder.queue = std::make_shared<ThreadQueue>();
  return holder.queue;
}

void SetThreadEndHook(ThreadEndHook hook) { threadEndHook.store(hook); }

}  // namespace win::detail
