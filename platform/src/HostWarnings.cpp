// Host warnings: a bounded queue that any thread fills and the sink's thread
// empties from its message pump.
#include "platform/HostWarnings.h"

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "WindowQueue.h"
#include "platform/Diagnostics.h"
#include "platform/Utf.h"

namespace platform {

namespace {

struct Warnings {
  std::mutex mutex;
  WarningSink sink = nullptr;
  std::thread::id thread;                           // the sink's
  std::shared_ptr<win::detail::ThreadQueue> queue;  // the sink thread's, woken for a warning
  std::deque<std::u16string> waiting;
  size_t dropped = 0;
};

Warnings& State() {
  static Warnings* state = new Warnings();  // outlives every thread's end
  return *state;
}

// Set while this thread hands warnings over: a warning the sink itself
// raises waits for the next pump instead of recursing.
thread_local bool delivering = false;

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool IsLineBreaking(char16_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// One line of valid UTF-16 within kMaxWarningUnits; a cut text ends in "…".
std::u16string OneLine(std::u16string_view text) {
  std::u16string line;
  size_t i = 0;
  while (i < text.size()) {
    const char16_t c = text[i];
    const bool pair = IsHigh(c) && i + 1 < text.size() && IsLow(text[i + 1]);
    const size_t units = pair ? 2 : 1;
    if (line.size() + units > kMaxWarningUnits) break;
    if (pair) {
      line.append(text.substr(i, 2));
    } else if (IsHigh(c) || IsLow(c)) {
      line += u'\uFFFD';
    } else {
      line += IsLineBreaking(c) ? u' ' : c;
    }
    i += units;
  }
  if (i < text.size()) {
    while (line.size() > kMaxWarningUnits - 1) {
      line.pop_back();
      if (!line.empty() && IsHigh(line.back())) line.pop_back();  // never half a pair
    }
    line += u'\u2026';
  }
  return line;
}

void Hand(WarningSink sink, const std::u16string& text) {
  try {
    sink(text.c_str());
  } catch (...) {
    // A sink that fails loses this warning, not the others.
  }
}

}  // namespace

void SetWarningSink(WarningSink sink) {
  // Declared before the lock, so a queue given up is released after it.
  std::shared_ptr<win::detail::ThreadQueue> queue;
  if (sink) queue = win::detail::CurrentQueue();
  Warnings& w = State();
  std::lock_guard lock(w.mutex);
  w.sink = sink;
  w.thread = sink ? std::this_thread::get_id() : std::thread::id();
  queue.swap(w.queue);
  if (!sink) {
    w.waiting.clear();
    w.dropped = 0;
  }
}

void ReportWarning(std::u16string_view text) {
  std::u16string line = OneLine(text);
  if (line.empty()) return;  // an empty warning would only add a blank line
  Warnings& w = State();
  bool queued = false;
  bool here = false;
  std::shared_ptr<win::detail::ThreadQueue> wake;
  {
    std::lock_guard lock(w.mutex);
    if (w.sink) {
      if (w.waiting.size() >= kMaxQueuedWarnings) {
        w.waiting.pop_front();
        ++w.dropped;
      }
      w.waiting.push_back(line);
      queued = true;
      here = w.thread == std::this_thread::get_id();
      if (!here) wake = w.queue;
    }
  }
  if (!queued) {
    ReportDiagnostic(("warning: " + Utf16ToUtf8(line)).c_str());
  } else if (here) {
    DeliverWarnings();
  } else if (wake) {
    wake->Wake();
  }
}

size_t DeliverWarnings() {
  if (delivering) return 0;
  Warnings& w = State();
  WarningSink sink = nullptr;
  std::deque<std::u16string> batch;
  size_t dropped = 0;
  {
    std::lock_guard lock(w.mutex);
    if (!w.sink || w.thread != std::this_thread::get_id()) return 0;
    sink = w.sink;
    batch.swap(w.waiting);
    dropped = std::exchange(w.dropped, 0);
  }
  delivering = true;
  if (dropped > 0) {
    Hand(sink, Utf8ToUtf16(std::to_string(dropped) +
                           " earlier warnings were dropped: the host's thread did not take "
                           "them in time"));
  }
  for (const std::u16string& text : batch) Hand(sink, text);
  delivering = false;
  return batch.size() + (dropped > 0 ? 1 : 0);
}

bool WarningsWaiting() {
  Warnings& w = State();
  std::lock_guard lock(w.mutex);
  return w.sink && w.thread == std::this_thread::get_id() && (!w.waiting.empty() || w.dropped);
}

}  // namespace platform
