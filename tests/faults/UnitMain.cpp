// The in-process fault tests, each process with its own runtime directory.
// A case that needs a user whom file modes bind runs in a child process that
// leaves root (FaultSupport.h, RunWithoutRoot).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>

#include "FaultSupport.h"
#include "UnitHost.h"

velnor_test::RecordingBackend& faults::UnitHost() {
  static velnor_test::RecordingBackend backend;
  return backend;
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // A child that runs one case without root has its folder from its parent.
  bool failed = false;
  std::optional<faults::TempDir> runtime;
  if (!faults::LeftRootForParent(&failed)) {
    runtime.emplace("velnor-unit-faults");
    setenv("VELNOR_RUNTIME_DIR", runtime->Path().c_str(), 1);
  }
  if (failed) return 1;
  unsetenv("VELNOR_BASE_DIR");
  SetHostBackend(&faults::UnitHost());
  const int result = RUN_ALL_TESTS();
  SetHostBackend(nullptr);
  return result;
}
