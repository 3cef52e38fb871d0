// Waiting for what another process or thread does: a file appearing, a text
// in it, any condition. A guard against waiting for ever, not a speed check.
#pragma once

#include <chrono>
#include <thread>

namespace velnor_test {

// Checks the predicate every interval until it holds or the limit has
// passed; the predicate's last answer.
template <typename Predicate>
bool WaitUntil(Predicate predicate, std::chrono::milliseconds limit = std::chrono::seconds(15),
               std::chrono::milliseconds interval = std::chrono::milliseconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (predicate()) return true;
    std::this_thread::sleep_for(interval);
  }
  return predicate();
}

}  // namespace velnor_test
