/*
 * Gathers the module's hosting, window and memory functions in one constant table, reached through
 * a single exported C function.
 */
#include "ClrTestModule.h"

namespace {

// Matched to the members of ClrTestApi by position.
const ClrTestApi api = {
    &win::CLRCreateInstance,  &platform::SetDiagnosticSink, &win::RegisterClassW,
    &win::UnregisterClassW,   &win::CreateWindowExW,        &win::DestroyWindow,
    &win::DefWindowProcW,     &win::PumpMessages,           &win::WaitForMessages,
    &win::CreateFileMappingW, &win::MapViewOfFile,          &win::UnmapViewOfFile,
    &win::CloseHandle,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const ClrTestApi* VelnorClrTestApi() {
  return &api;
}
