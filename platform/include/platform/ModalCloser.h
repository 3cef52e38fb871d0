// Ends a modal loop of one thread from another. A modal loop (the engine's
// settings form) serves its thread's windows and ends on a posted quit, as
// every modal loop does: the closer is a window of that thread whose one
// message posts the quit there.
#pragma once

#include "platform/WinTypes.h"

namespace win {

class ModalCloser {
 public:
  // On the thread whose loops it closes; className is a window class of the
  // caller's own, registered here and unregistered by the destructor.
  explicit ModalCloser(const char16_t* className);
  // On the same thread: the window goes, and a quit it posted is taken away.
  ~ModalCloser();
  ModalCloser(const ModalCloser&) = delete;
  ModalCloser& operator=(const ModalCloser&) = delete;

  // False when no window could be made: nothing can be closed then.
  bool Ready() const { return window_ != 0; }
  // From another thread, bounded by the send timeout: true when the thread
  // served it, so that its modal loop has the quit.
  bool Close() const;

 private:
  const char16_t* className_;
  HWND window_ = 0;
};

}  // namespace win
