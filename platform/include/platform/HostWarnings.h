// Warnings for the host's log, raised on any thread of the process (the
// engine's chat thread among them). The host's API may be called only on the
// host's thread, so a warning raised elsewhere waits in a bounded queue until
// that thread pumps its window messages (win::PumpMessages), which hands it
// to the sink there. The plugin installs the sink on the host's thread.
//
// Separate from the diagnostics sink (Diagnostics.h), which is called on the
// reporting thread and must stay so for the window layer's own threads.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// Called on the thread that installed it, with one line: no control
// characters, valid UTF-16, at most kMaxWarningUnits code units.
using WarningSink = void (*)(const char16_t* text);

constexpr size_t kMaxWarningUnits = 1024;
// Warnings waiting for the sink's thread; beyond it the oldest is dropped and
// the next hand-over says how many were.
constexpr size_t kMaxQueuedWarnings = 64;

// Installs the sink; the calling thread becomes the one it runs on. Null
// removes it (from any thread) and drops what waits.
void SetWarningSink(WarningSink sink);

// Any thread; never waits for the sink's thread. The text is made one valid
// line (control characters become spaces, a lone surrogate U+FFFD) and cut
// to kMaxWarningUnits. On the sink's thread it is handed over at once, after
// those that wait; on another it is queued and the sink's thread woken.
// Without a sink it goes to the diagnostics (ReportDiagnostic).
void ReportWarning(std::u16string_view text);

// On the sink's thread: hands every waiting warning to the sink and returns
// how many; 0 on any other thread. win::PumpMessages calls it.
size_t DeliverWarnings();
// True when warnings wait for the calling thread (it is the sink's).
bool WarningsWaiting();

}  // namespace platform
