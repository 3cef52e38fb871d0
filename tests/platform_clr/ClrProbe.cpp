// Runs one hosting scenario that needs a process of its own (Mono starts only
// once per process, and some cases must see it never start). Exit status 0
// when the scenario behaved; otherwise the failure is printed.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ClrTestModule.h"

namespace {

int Fail(const std::string& what) {
  std::fprintf(stderr, "probe: %s\n", what.c_str());
  return 1;
}

void IgnoreDiagnostic(const char*) {}

bool MonoLoaded() { return dlopen("libmonosgen-2.0.so.1", RTLD_LAZY | RTLD_NOLOAD) != nullptr; }

int RuntimeMissing(const ClrTestApi& api) {
  void* out = nullptr;
  if (win::FAILED(api.CLRCreateInstance(win::CLSID_CLRMetaHost, win::IID_ICLRMetaHost, &out)))
    return Fail("no meta host");
  auto* meta = static_cast<win::ICLRMetaHost*>(out);
  for (int attempt = 0; attempt < 2; ++attempt) {
    void* info = &out;
    const win::HRESULT hr = meta->GetRuntime(u"v4.0.30319", win::IID_ICLRRuntimeInfo, &info);
    if (!win::FAILED(hr) || info != nullptr) return Fail("runtime found without a library");
  }
  // Nothing links the runtime in behind the setting's back.
  if (MonoLoaded()) return Fail("Mono loaded although the setting names another library");
  meta->Release();
  return 0;
}

int HostingOff(const ClrTestApi& api) {
  void* out = &out;
  if (!win::FAILED(api.CLRCreateInstance(win::CLSID_CLRMetaHost, win::IID_ICLRMetaHost, &out)) ||
      out != nullptr)
    return Fail("meta host made while hosting is off");
  if (MonoLoaded()) return Fail("Mono loaded");
  return 0;
}

int VersionRefused(const ClrTestApi& api) {
  void* out = nullptr;
  if (win::FAILED(api.CLRCreateInstance(win::CLSID_CLRMetaHost, win::IID_ICLRMetaHost, &out)))
    return Fail("no meta host");
  auto* meta = static_cast<win::ICLRMetaHost*>(out);
  for (const char16_t* version : {u"v2.0.50727", u"v4.0", u"V4.0.30319", u"v4.0.30319 ", u""}) {
    void* info = &out;
    if (!win::FAILED(meta->GetRuntime(version, win::IID_ICLRRuntimeInfo, &info)) || info != nullptr)
      return Fail("a wrong version was accepted");
  }
  // Refused before anything of Mono was touched.
  if (MonoLoaded()) return Fail("Mono loaded for a refused version");
  void* info = nullptr;
  if (win::FAILED(meta->GetRuntime(u"v4.0.30319", win::IID_ICLRRuntimeInfo, &info)))
    return Fail("v4.0.30319 refused");
  void* host = nullptr;
  auto* runtime = static_cast<win::ICLRRuntimeInfo*>(info);
  if (win::FAILED(
          runtime->GetInterface(win::CLSID_CLRRuntimeHost, win::IID_ICLRRuntimeHost, &host)))
    return Fail("no runtime host");
  auto* runtimeHost = static_cast<win::ICLRRuntimeHost*>(host);
  if (runtimeHost->Start() != win::S_OK) return Fail("Start failed");
  if (runtimeHost->Stop() != win::S_OK) return Fail("Stop failed");
  runtimeHost->Release();
  runtime->Release();
  meta->Release();
  return 0;
}

// The plugin's load and unload, twice in one process: every hosting object of
// the first round is released before the second round makes new ones.
int LoadUnloadTwice(const ClrTestApi& api, const std::string& assembly) {
  const std::u16string path(assembly.begin(), assembly.end());
  for (int round = 1; round <= 2; ++round) {
    const std::string at = " (round " + std::to_string(round) + ")";
    void* out = nullptr;
    if (win::FAILED(api.CLRCreateInstance(win::CLSID_CLRMetaHost, win::IID_ICLRMetaHost, &out)))
      return Fail("no meta host" + at);
    auto* meta = static_cast<win::ICLRMetaHost*>(out);
    out = nullptr;
    if (win::FAILED(meta->GetRuntime(u"v4.0.30319", win::IID_ICLRRuntimeInfo, &out)))
      return Fail("no runtime info" + at);
    auto* runtime = static_cast<win::ICLRRuntimeInfo*>(out);
    out = nullptr;
    if (win::FAILED(
            runtime->GetInterface(win::CLSID_CLRRuntimeHost, win::IID_ICLRRuntimeHost, &out)))
      return Fail("no runtime host" + at);
    auto* host = static_cast<win::ICLRRuntimeHost*>(out);
    if (host->Start() != win::S_OK) return Fail("Start failed" + at);
    // A fresh domain each round, and P/Invoke still reaches the module.
    struct Call {
      const char16_t* method;
      win::DWORD expected;
    };
    for (const Call& call : {Call{u"Count", 1}, Call{u"Count", 2},
                             Call{u"ProcessId", static_cast<win::DWORD>(getpid())}}) {
      win::DWORD result = 0;
      if (host->ExecuteInDefaultAppDomain(path.c_str(), u"VelnorTest.Engine", call.method, u"",
                                          &result) != win::S_OK)
        return Fail("call failed" + at);
      if (result != call.expected) return Fail("unexpected result " + std::to_string(result) + at);
    }
    if (host->Stop() != win::S_OK) return Fail("Stop failed" + at);
    host->Release();
    runtime->Release();
    meta->Release();
  }
  return 0;
}

// The host process already runs Mono when the layer first starts it (it
// embeds Mono itself, or an earlier copy of the layer started it and left).
int RuntimeAlreadyRunning(const ClrTestApi& api, const std::string& assembly) {
  void* mono = dlopen("libmonosgen-2.0.so.1", RTLD_NOW | RTLD_GLOBAL);
  if (mono == nullptr) return Fail("cannot open Mono");
  using Init = void* (*)(const char*, const char*);
  auto init = reinterpret_cast<Init>(dlsym(mono, "mono_jit_init_version"));
  if (init == nullptr) return Fail("Mono has no init");
  setenv("MONO_THREADS_SUSPEND", "preemptive", 1);
  if (init("ProbeHost", "v4.0.30319") == nullptr) return Fail("Mono did not start");
  return LoadUnloadTwice(api, assembly);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return Fail("usage: clr_probe MODULE SCENARIO ASSEMBLY");
  void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return Fail(std::string("cannot load the module: ") + dlerror());
  auto getter = reinterpret_cast<ClrTestApiGetter>(dlsym(module, VELNOR_CLR_TEST_API_SYMBOL));
  if (getter == nullptr) return Fail("the module has no test table");
  const ClrTestApi& api = *getter();
  api.SetDiagnosticSink(&IgnoreDiagnostic);
  const std::string scenario = argv[2];
  if (scenario == "runtime-missing") return RuntimeMissing(api);
  if (scenario == "hosting-off") return HostingOff(api);
  if (scenario == "version-refused") return VersionRefused(api);
  if (scenario == "load-unload-twice") return LoadUnloadTwice(api, argv[3]);
  if (scenario == "runtime-already-running") return RuntimeAlreadyRunning(api, argv[3]);
  return Fail("unknown scenario " + scenario);
}
