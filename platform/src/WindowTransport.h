// Messages between processes (internal).
//
// Each process that has windows listens on one Unix stream socket per
// runtime directory, <runtime>/velnor-sockets/<pid>-<token>.sock. A sender
// connects, writes one frame and waits for one reply:
//   request (little-endian): magic "VLNW" u32, version u16 (1), operation
//   u16 (1 send, 2 query), window u32, message u32, wParam u64, lParam i64,
//   dwData u64, cbData u32, then cbData payload bytes (WM_COPYDATA only,
//   at most kMaxPayload);
//   reply: magic u32, status u32 (0 done, 1 no such window, 2 failed,
//   3 refused: too much is waiting for the process's windows, see
//   WindowQuota.h), result i64.
// A background thread accepts connections, refuses peers of another user
// (SO_PEERCRED), reads frames with a size bound and a deadline, drops
// malformed ones, answers queries itself and hands sends to the owner
// thread's queue as tasks whose reply function writes the reply frame.
//
// This file stands on the queue, the window directory and the copy-data
// packing. The window table above it is reached only through the two
// functions it hands in: the owner lookup (EnsureListening) and the wait
// that serves the calling thread's messages (RemoteCall).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "WindowDirectory.h"
#include "WindowQueue.h"
#include "platform/WinTypes.h"

namespace win::detail {

constexpr uint16_t kOpSend = 1;
constexpr uint16_t kOpQuery = 2;
constexpr size_t kMaxPayload = 1024 * 1024;

// This process's token, fixed for its life (a forked child gets its own).
std::string ProcessToken();

// The queue of the thread that owns a window of this process, or null.
using OwnerLookup = std::shared_ptr<ThreadQueue> (*)(HWND window);

// Listens in the runtime directory (once per directory); frames that arrive
// go to the queue ownerOf names for their window (the last lookup handed in
// serves every directory). False when it cannot listen.
bool EnsureListening(const std::string& runtime, OwnerLookup ownerOf);

// Waits until fd is ready for events (fd < 0: only the time) or the
// deadline passes, serving the calling thread's queued messages meanwhile.
// True when the fd is ready.
using ServeWait = bool (*)(int fd, short events, int64_t deadlineMs);

enum class RemoteResult { kOk, kNoWindow, kGone, kTimeout, kBusy, kFailed };

// One request to the process that serves the entry. Whenever it has to wait
// (to connect, to write, for the reply), it waits in serve.
RemoteResult RemoteCall(const std::string& runtime, const DirectoryEntry& entry, uint16_t op,
                        UINT message, WPARAM wParam, LPARAM lParam, const COPYDATASTRUCT* data,
                        int timeoutMs, ServeWait serve, LRESULT* result);

// The steady clock in milliseconds, for the deadlines of sends.
int64_t NowMs();

}  // namespace win::detail
