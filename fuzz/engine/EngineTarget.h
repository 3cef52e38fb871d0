// The engine's fuzz targets: one of the parsers of Cantorel.dll, the real
// managed code, run on Mono through the plugin's own hosting layer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

// Runs the entry `method` of Cantorel.Fuzz.Targets (fuzz/engine/FuzzEntry.cs)
// on the input; a broken promise or a managed exception ends the process.
int RunEngineTarget(const char16_t* method, const uint8_t* data, size_t size);

}  // namespace fuzz

#define VELNOR_ENGINE_FUZZ_TARGET(method)                                   \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { \
    return ::fuzz::RunEngineTarget(method, data, size);                     \
  }
