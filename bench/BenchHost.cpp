/*
 * Keeps the one host that all callers share.
 */
#include "BenchHost.h"

velnor_test::RecordingBackend& Backend() {
  // Built on the first call, so its state outlives each benchmark.
  static velnor_test::RecordingBackend backend({.quiet = true, .echoLog = true});
  return backend;
}
