/*
 * Feeds one worker thread from a first-in, first-out queue of jobs that other threads fill. A
 * caller that waits lends the job a pointer to a flag on its own stack and sleeps until the loop
 * sets it; other callers return once the job is queued. Queue, state flags and counters change
 * only under one mutex, while tasks run with it released so that they can queue more work. Start
 * has to come first, since jobs from other threads are refused until then.
 */
#include "HostThread.h"
#include "ObsHeaders.h"

#include <chrono>
#include <exception>

namespace {
// How often the idle thread pumps the window messages when no task comes.
constexpr auto kIdlePumpInterval = std::chrono::milliseconds(4);
}  // namespace

HostThread::~HostThread() { Stop(); }

void HostThread::Start(IdleHook idle) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_) return;
  // Set before the thread exists, because the loop reads the hook without taking the lock.
  idle_ = std::move(idle);
  stopping_ = false;
  left_ = false;
  running_ = true;
  thread_ = std::thread([this] { Loop(); });
}

void HostThread::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) return;
    // From here other threads' jobs are refused, while the loop still empties the queue before it
    // returns.
    stopping_ = true;
  }
  wake_.notify_all();
  // Joins with the mutex released, as the loop needs it to take the remaining jobs. A thread
  // cannot join itself, hence the OnThread test.
  if (thread_.joinable() && !OnThread()) thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  running_ = false;
  idle_ = nullptr;
}

// An exception must not get past this point: it would end the process, and a caller waiting for
// the job would never be released.
void HostThread::Execute(Job& job) {
  try {
    job.task();
  } catch (const std::exception& e) {
    blog(LOG_ERROR, "[velnor-music] a call into the plugin failed: %s", e.what());
  } catch (...) {
    blog(LOG_ERROR, "[velnor-music] a call into the plugin failed");
  }
}

bool HostThread::Enqueue(Job job, bool wait) {
  // Queuing and waiting here would deadlock, since the thread would be waiting for itself.
  if (OnThread()) {
    Execute(job);
    return true;
  }
  bool done = false;
  std::unique_lock<std::mutex> lock(mutex_);
  if (!running_ || stopping_) return false;
  if (wait) job.done = &done;
  if (job.modal) ++modalPending_;
  queue_.push_back(std::move(job));
  wake_.notify_one();
  if (wait) finished_.wait(lock, [&] { return done; });
  return true;
}

void HostThread::Run(const Task& task, bool modal) {
  Job job;
  job.task = task;
  job.modal = modal;
  Enqueue(std::move(job), true);
}

bool HostThread::RunUnlessModal(const Task& task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (modalPending_ > 0) return false;
  }
  Job job;
  job.task = task;
  return Enqueue(std::move(job), true);
}

bool HostThread::Post(Task task, bool modal) {
  Job job;
  job.task = std::move(task);
  job.modal = modal;
  if (OnThread()) {
    // Never run a posted task inside the caller's own call: queue it.
    std::lock_guard<std::mutex> lock(mutex_);
    if (job.modal) ++modalPending_;
    queue_.push_back(std::move(job));
    return true;
  }
  return Enqueue(std::move(job), false);
}

bool HostThread::RunOrPost(Task task) {
  Job job;
  job.task = std::move(task);
  if (OnThread()) {
    Execute(job);
    return true;
  }
  bool done = false;
  std::unique_lock<std::mutex> lock(mutex_);
  if (!running_ || stopping_) return false;
  // Decided under the lock that queues it: a modal task posted after this
  // one runs after it, so a task that waits never waits behind one.
  const bool wait = modalPending_ == 0;
  if (wait) job.done = &done;
  queue_.push_back(std::move(job));
  wake_.notify_one();
  if (wait) finished_.wait(lock, [&] { return done; });
  return true;
}

bool HostThread::WaitForModal(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  return finished_.wait_for(lock, limit, [&] { return modalPending_ == 0; });
}

void HostThread::Leave() {
  std::deque<Job> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) return;
    stopping_ = true;
    left_ = true;
    running_ = false;
    // The job being executed is no longer in the queue, so a caller waiting for that one stays
    // blocked until its task returns.
    dropped.swap(queue_);
    for (Job& job : dropped) {
      if (job.done) *job.done = true;  // its caller returns; the task never runs
    }
    modalPending_ = 0;
    framePending_ = false;
  }
  finished_.notify_all();
  wake_.notify_all();
  // The thread and this object both outlive the task it runs: the object
  // belongs to a bridge that is never destroyed.
  if (thread_.joinable() && !OnThread()) thread_.detach();
}

bool HostThread::RunFrame(Task task, std::chrono::nanoseconds deadline) {
  if (OnThread()) {
    Job job;
    job.task = std::move(task);
    Execute(job);
    return true;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (!running_ || stopping_ || modalPending_ > 0 || framePending_) return false;
  Job job;
  job.task = std::move(task);
  job.frame = true;
  framePending_ = true;
  // Waiting for a number rather than for framePending_ keeps a later frame from hiding this one's
  // completion: with framesRun_ at 7 the ticket is 8, and a count of 9 still satisfies it.
  const uint64_t ticket = framesRun_ + 1;
  queue_.push_back(std::move(job));
  wake_.notify_one();
  return finished_.wait_for(lock, deadline, [&] { return framesRun_ >= ticket; });
}

bool HostThread::WaitForFrame(std::chrono::nanoseconds limit) {
  if (OnThread()) return !framePending_;
  std::unique_lock<std::mutex> lock(mutex_);
  return finished_.wait_for(lock, limit, [&] { return !framePending_; });
}

void HostThread::Loop() {
  for (;;) {
    Job job;
    bool have = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (queue_.empty() && !stopping_) {
        wake_.wait_for(lock, kIdlePumpInterval, [&] { return stopping_ || !queue_.empty(); });
      }
      if (!queue_.empty()) {
        job = std::move(queue_.front());
        queue_.pop_front();
        have = true;
      } else if (stopping_) {
        return;
      }
    }
    if (have) {
      Execute(job);
      std::lock_guard<std::mutex> lock(mutex_);
      // Leave has already zeroed modalPending_, so going on to the decrement below would take it
      // to -1.
      if (left_) {
        if (job.done) *job.done = true;
        finished_.notify_all();
        return;
      }
      if (job.modal) {
        --modalPending_;
        finished_.notify_all();
      }
      if (job.frame) {
        framePending_ = false;
        ++framesRun_;
        finished_.notify_all();
      }
      if (job.done) {
        *job.done = true;
        finished_.notify_all();
      }
    }
    // Reached after each job and after each wait that times out, so a busy queue does not starve
    // the hook.
    if (idle_) idle_();
  }
}
