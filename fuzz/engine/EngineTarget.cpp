// The native side of the engine's fuzz targets. The engine's assembly is a
// copy instrumented at build time (fuzz/engine/Instrument.cs): each of its
// basic blocks bumps one of the counters below, which libFuzzer reads as
// extra coverage, so the search is guided by the managed code itself. The
// runtime starts at the first input, after libFuzzer has set its signal
// handlers, so that Mono's own (which turn a null reference into an
// exception) come first and hand everything else on.
#include "EngineTarget.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "EngineCoverage.h"
#include "platform/Clr.h"

extern "C" {
__attribute__((section("__libfuzzer_extra_counters"), used))
uint8_t velnor_engine_blocks[kEngineBlocks];
}

namespace fuzz {
namespace {

// The engine's entry, unless a target of another assembly (the companion's)
// names its own, with its coverage header and folder.
#ifndef VELNOR_FUZZ_MANAGED_ENTRY
#define VELNOR_FUZZ_MANAGED_ENTRY VELNOR_FUZZ_ENGINE_DIR "/CantorelFuzz.dll"
#define VELNOR_FUZZ_MANAGED_TYPE "Cantorel.Fuzz.Targets"
#endif
constexpr char16_t kFuzzAssembly[] = u"" VELNOR_FUZZ_MANAGED_ENTRY;

std::string folder;  // private to this process: the files the targets write
win::ICLRRuntimeHost* host = nullptr;

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

[[noreturn]] void Stop(const char* what, long code) {
  std::fprintf(stderr, "engine fuzz target: %s (%ld)\n", what, code);
  std::abort();
}

int Call(const char16_t* method, const std::u16string& argument) {
  win::DWORD result = 0;
  const win::HRESULT hr = host->ExecuteInDefaultAppDomain(
      kFuzzAssembly, u"" VELNOR_FUZZ_MANAGED_TYPE, method, argument.c_str(), &result);
  if (win::FAILED(hr)) Stop("calling the managed entry failed", hr);
  return static_cast<int>(result);
}

void RemoveFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

// With VELNOR_FUZZ_ENGINE_BLOCKS=1: how many of the engine's blocks the
// inputs reached (the counters' names are in blocks.txt beside the
// assembly); with a file's path instead of 1, also the number of each block
// reached, one a line, into that file.
void ReportBlocks() {
  size_t reached = 0;
  for (uint8_t c : velnor_engine_blocks) reached += c != 0;
  std::fprintf(stderr, "engine blocks reached: %zu of %zu\n", reached, kEngineBlocks);
  const char* path = getenv("VELNOR_FUZZ_ENGINE_BLOCKS");
  if (path == nullptr || std::string(path) == "1") return;
  if (FILE* f = std::fopen(path, "w")) {
    for (size_t i = 0; i < kEngineBlocks; ++i)
      if (velnor_engine_blocks[i] != 0) std::fprintf(f, "%zu\n", i);
    std::fclose(f);
  }
}

void Start() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "velnor-fuzz-engine-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) Stop("no private folder", errno);
  folder = pattern;
  std::atexit(RemoveFolder);
  if (const char* blocks = getenv("VELNOR_FUZZ_ENGINE_BLOCKS"); blocks && *blocks)
    std::atexit(ReportBlocks);
  const std::string runtime = folder + "/run";
  mkdir(runtime.c_str(), 0700);
  setenv("VELNOR_RUNTIME_DIR", runtime.c_str(), 1);
  // The engine's domain is based in the folder of the fuzz assemblies.
  setenv("VELNOR_BASE_DIR", VELNOR_FUZZ_ENGINE_DIR, 1);
  void* meta = nullptr;
  if (win::FAILED(win::CLRCreateInstance(win::CLSID_CLRMetaHost, win::IID_ICLRMetaHost, &meta)))
    Stop("no hosting layer", 0);
  void* info = nullptr;
  if (win::FAILED(static_cast<win::ICLRMetaHost*>(meta)->GetRuntime(
          u"v4.0.30319", win::IID_ICLRRuntimeInfo, &info)))
    Stop("no runtime", 0);
  void* runtimeHost = nullptr;
  if (win::FAILED(static_cast<win::ICLRRuntimeInfo*>(info)->GetInterface(
          win::CLSID_CLRRuntimeHost, win::IID_ICLRRuntimeHost, &runtimeHost)))
    Stop("no runtime host", 0);
  static_cast<win::ICLRRuntimeInfo*>(info)->Release();
  static_cast<win::ICLRMetaHost*>(meta)->Release();
  host = static_cast<win::ICLRRuntimeHost*>(runtimeHost);  // kept for the process
  if (win::FAILED(host->Start())) Stop("the runtime did not start", 0);
  const auto address = reinterpret_cast<uintptr_t>(velnor_engine_blocks);
  if (Call(u"Setup", Wide(std::to_string(address) + "\n" + folder)) != 0) Stop("setup failed", 0);
}

}  // namespace

int RunEngineTarget(const char16_t* method, const uint8_t* data, size_t size) {
  static const bool started = (Start(), true);
  (void)started;
  std::u16string text(size, u'\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char16_t>(0x100 + data[i]);
  if (Call(method, text) != 0) Stop("a promise of the engine's parser broke (see above)", 1);
  return 0;
}

}  // namespace fuzz
