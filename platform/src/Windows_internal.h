// What the window table offers the queue and the transport (internal).
#pragma once

#include <memory>

#include "WindowQueue.h"

namespace win::detail {

// Removes every window the queue's thread owns (its thread is ending).
void RemoveWindowsOf(ThreadQueue* queue);
// The queue of the thread that owns the window of this process, or null.
std::shared_ptr<ThreadQueue> OwnerOf(HWND window);
// Runs the tasks waiting on the queue of the calling thread; how many ran.
int RunQueued(ThreadQueue& queue);

}  // namespace win::detail
