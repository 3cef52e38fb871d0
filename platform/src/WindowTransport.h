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
// thread's queue, whose run writes the reply.
#pragma once

#include <cstdint>
#include <string>

#include "WindowDirectory.h"
#include "platform/Windows.h"

namespace win::detail {

constexpr uint32_t kStatusOk = 0;
constexpr uint32_t kStatusNoWindow = 1;
constexpr uint32_t kStatusFailed = 2;
constexpr uint32_t kStatusBusy = 3;
constexpr uint16_t kOpSend = 1;
constexpr uint16_t kOpQuery = 2;
constexpr size_t kMaxPayload = 1024 * 1024;

// This process's token, fixed for its life (a forked child gets its own).
std::string ProcessToken();
// Listens in the runtime directory (once per directory); false when it
// cannot.
bool EnsureListening(const std::string& runtime);

enum class RemoteResult { kOk, kNoWindow, kGone, kTimeout, kBusy, kFailed };

// One request to the process that serves the entry. While it waits, the
// calling thread serves messages sent to its own windows.
RemoteResult RemoteCall(const std::string& runtime, const DirectoryEntry& entry, uint16_t op,
                        UINT message, WPARAM wParam, LPARAM lParam, const COPYDATASTRUCT* data,
                        int timeoutMs, LRESULT* result);

// Waits until fd is ready for events (fd < 0: only the time) or the
// deadline passes, running the calling thread's queued messages meanwhile.
// True when the fd is ready.
bool ServeUntil(int fd, short events, int64_t deadlineMs);
int64_t NowMs();

}  // namespace win::detail
