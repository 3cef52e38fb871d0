// The in-process fault tests run as a user whom file modes bind, each
// process with its own runtime directory.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include "FaultSupport.h"
#include "UnitBackend.h"

faults::UnitBackend& faults::UnitBackend::Get() {
  static UnitBackend backend;
  return backend;
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Root opens any file whatever its mode; the unreadable record needs a
  // user whom the mode binds.
  if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
    std::fprintf(stderr, "cannot leave root\n");
    return 1;
  }
  faults::TempDir runtime("velnor-unit-faults");
  setenv("VELNOR_RUNTIME_DIR", runtime.Path().c_str(), 1);
  unsetenv("VELNOR_BASE_DIR");
  SetHostBackend(&faults::UnitBackend::Get());
  const int result = RUN_ALL_TESTS();
  SetHostBackend(nullptr);
  return result;
}
