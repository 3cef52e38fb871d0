// The one thread on which the plugin runs inside OBS Studio.
//
// libobs calls a source from several threads (the UI thread creates it and
// shows its properties, the graphics thread ticks, draws and (de)activates it,
// a task thread destroys it, the hotkey thread fires hotkeys). The plugin is
// written for one host thread: its instance windows belong to the thread that
// made them and are served only by that thread's message pump, and its engine
// runtime wants one calling thread. So every call into the plugin is handed to
// this thread and runs there, one at a time; while idle the thread keeps
// pumping the window messages that the engine sends to the plugin's windows.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class HostThread {
 public:
  using Task = std::function<void()>;
  // Runs between tasks and every few milliseconds while idle, on the thread.
  using IdleHook = std::function<void()>;

  HostThread() = default;
  ~HostThread();
  HostThread(const HostThread&) = delete;
  HostThread& operator=(const HostThread&) = delete;

  void Start(IdleHook idle);
  // Runs every queued task, then ends the thread. Tasks posted later are dropped.
  void Stop();

  // Runs the task on the thread and waits for it. Called on the thread itself
  // it runs at once. A task marked modal is one that may hold the thread for
  // a long time (the engine's settings form, a message to a program that
  // does not answer): while one is queued or running, RunUnlessModal skips.
  void Run(const Task& task, bool modal = false);
  // As Run, but returns false without running while a modal task is queued
  // or running, so that frame work never waits behind one.
  bool RunUnlessModal(const Task& task);
  // Queues the task and returns at once (for callers that must not wait).
  // False when the thread does not run: the task is dropped.
  bool Post(Task task, bool modal = false);
  // As Run, but while a modal task is queued or running the task is queued
  // behind it and the call returns at once. False when the thread does not
  // run: the task is dropped.
  bool RunOrPost(Task task);
  // Waits until no modal task is queued or running, up to the limit; true
  // once none is.
  bool WaitForModal(std::chrono::milliseconds limit);
  // Ends the thread without waiting for the task it runs (one that does not
  // come back, at the host's exit): queued tasks are dropped (callers that
  // wait for one are let go), the task that runs finishes on its own and the
  // thread then ends without another pump.
  void Leave();
  // The frame's work, handed over once per frame by the graphics thread,
  // which never waits for it longer than the deadline: queues the task and
  // waits for it until the deadline at most. Returns true when it ran in
  // time. A task that misses the deadline runs on when the thread gets to
  // it, so it must own (or outlive) what it touches; until it has run, and
  // while a modal task is queued or running, no other frame task is taken
  // (false at once), so late frames never pile up.
  bool RunFrame(Task task, std::chrono::nanoseconds deadline);
  // Waits until the frame task handed over last has run, up to the limit;
  // true at once when none is pending.
  bool WaitForFrame(std::chrono::nanoseconds limit);

  bool OnThread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  struct Job {
    Task task;
    bool modal = false;
    bool frame = false;    // the one frame task of RunFrame
    bool* done = nullptr;  // set under the lock when a waiting caller owns the job
  };
  void Loop();
  void Execute(Job& job);
  bool Enqueue(Job job, bool wait);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  std::deque<Job> queue_;
  bool running_ = false;
  bool stopping_ = false;
  bool left_ = false;
  int modalPending_ = 0;       // modal jobs queued or running
  bool framePending_ = false;  // the frame job is queued or running
  uint64_t framesRun_ = 0;
  IdleHook idle_;
  std::thread thread_;
};
