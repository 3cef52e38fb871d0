// Serving a thread's windows: the tasks on its queue run their windows'
// procedures, while the thread pumps or waits in a send of its own.
#pragma once

#include <cstdint>

#include "WindowQueue.h"

namespace win::detail {

// Runs the tasks waiting on the queue of the calling thread; how many ran.
int RunQueued(ThreadQueue& queue);

// The wait of the transport's calls: the calling thread's windows are
// served while it waits for another process.
bool ServeUntil(int fd, short events, int64_t deadlineMs);

}  // namespace win::detail
