#include "ClrTestModule.h"

namespace {

const ClrTestApi api = {
    &win::CLRCreateInstance,
    &platform::SetDiagnosticSink,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const ClrTestApi* VelnorClrTestApi() {
  return &api;
}
