// SIGINT and SIGTERM end velnor-host's run, also while a modal loop (the
// engine's settings form) holds the host's thread.
#pragma once

#include <atomic>
#include <optional>
#include <thread>

#include "platform/ModalCloser.h"

namespace headless {

// One per run, made and destroyed on the host's thread. The handlers stay
// installed for the rest of the process: a signal during the teardown only
// records the stop again.
class StopSignals {
 public:
  StopSignals();
  // Ends the watcher and takes away a quit it posted.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  static bool Requested();

  // Host thread, around a call that may run a modal loop: a stop requested
  // before or during the call closes that loop, unsaved, and the quit that
  // closed it is taken away at the end.
  void BeginModal();
  void EndModal();

 private:
  void Watch();

  std::optional<win::ModalCloser> closer_;  // a window of the host's thread
  std::atomic<bool> modalOpen_{false};
  std::atomic<bool> ending_{false};
  std::atomic<bool> watcherDone_{false};
  std::thread watcher_;
};

}  // namespace headless
