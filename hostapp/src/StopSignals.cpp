#include "StopSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "platform/Windows.h"

namespace headless {

namespace {

std::atomic<int> stopRequested{0};
static_assert(std::atomic<int>::is_always_lock_free, "read and written by a signal handler");

// The handler's wake-up for the watcher; made once and never closed, as the
// handlers stay installed.
int wakeRead = -1;
int wakeWrite = -1;

void Wake() {
  if (wakeWrite < 0) return;
  const char byte = 1;
  // Non-blocking: a full pipe already holds a wake-up.
  while (::write(wakeWrite, &byte, 1) < 0 && errno == EINTR) {
  }
}

void OnStopSignal(int) {
  const int saved = errno;
  stopRequested.store(1);
  Wake();
  errno = saved;
}

void MakeWakePipe() {
  if (wakeRead >= 0) return;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  wakeRead = fds[0];
  wakeWrite = fds[1];
}

constexpr const char16_t* kCloserClass = u"VelnorHostModalCloser";
// Between two tries of a send that was not served (the loop had not begun
// to serve the thread's windows yet, or the window is gone).
constexpr auto kRetryPause = std::chrono::milliseconds(50);

}  // namespace

StopSignals::StopSignals() {
  MakeWakePipe();
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: waits end so the loop sees the flag
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  closer_.emplace(kCloserClass);
  if (!closer_->Ready() || wakeRead < 0) {
    std::fprintf(stderr,
                 "velnor-host: a stop signal cannot close the settings form: the host ends "
                 "once the form is closed\n");
    watcherDone_ = true;
    return;
  }
  watcher_ = std::thread([this] { Watch(); });
}

StopSignals::~StopSignals() {
  if (watcher_.joinable()) {
    ending_ = true;
    Wake();
    // The watcher may be sending to the closer: it is served here.
    while (!watcherDone_) {
      win::WaitForMessages(5);
      win::PumpMessages();
    }
    watcher_.join();
  }
  closer_.reset();  // takes away a quit it posted, too
}

bool StopSignals::Requested() { return stopRequested.load() != 0; }

void StopSignals::BeginModal() {
  modalOpen_ = true;
  // A signal that came before the loop was marked open: the watcher looks
  // again.
  if (Requested()) Wake();
}

void StopSignals::EndModal() {
  modalOpen_ = false;
  // The quit that ended the loop stays posted for its host: here nothing
  // else takes it.
  win::PeekQuitMessage(nullptr);
}

void StopSignals::Watch() {
  for (;;) {
    char bytes[64];
    const ssize_t n = ::read(wakeRead, bytes, sizeof bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || ending_) break;
    if (!Requested()) continue;
    // Bounded: a send that the host's thread does not serve gives up, and is
    // tried again while the loop is open.
    while (modalOpen_ && !ending_) {
      if (closer_->Close()) break;
      std::this_thread::sleep_for(kRetryPause);
    }
  }
  watcherDone_ = true;
}

}  // namespace headless
