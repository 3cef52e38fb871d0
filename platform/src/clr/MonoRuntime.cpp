#include "MonoRuntime.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <mutex>

#include "ManagedExports.h"
#include "platform/Clr.h"
#include "platform/Diagnostics.h"
#include "platform/Modules.h"
#include "platform/Utf.h"

namespace platform::clr {

using platform::Utf16ToUtf8;

namespace {

constexpr const char* kRuntimeVersion = "v4.0.30319";

// Without it an exception escaping a managed background thread ends the host.
constexpr const char* kLegacyExceptionPolicy =
    "<configuration><legacyUnhandledExceptionPolicy enabled=\"1\"/></configuration>";

std::mutex runtimeMutex;
const MonoApi* api = nullptr;
bool dirsSet = false;
bool initDone = false;
win::HRESULT initStatus = win::E_FAIL;
MonoDomain* rootDomain = nullptr;
std::mutex problemMutex;
RuntimeProblem lastProblem;

void Report(const std::string& line) { ReportDiagnostic(line.c_str()); }

bool IsReadableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), R_OK) == 0;
}

std::string RealPath(const char* path) {
  char buffer[PATH_MAX];
  if (path != nullptr && realpath(path, buffer) != nullptr) return buffer;
  return path ? path : "";
}

// The file of the module that holds this layer (the plugin), and whether that
// is the main executable rather than a shared module.
struct OwnModule {
  std::string path;
  bool isExecutable = false;
};

OwnModule FindOwnModule() {
  OwnModule module;
  const std::string file = platform::ModuleFileOf(kManagedExports[0].address);
  if (file.empty()) return module;
  module.path = RealPath(file.c_str());
  module.isExecutable = module.path.empty() || module.path == RealPath("/proc/self/exe");
  return module;
}

std::string XmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Maps the Windows library names of the P/Invoke entries onto this module's
// exports. A shared module is named by its absolute path ("__Internal" does
// not reach a module loaded with RTLD_LOCAL); an executable can only be
// reached as "__Internal", and only when it exports its symbols.
std::string DllMapConfig(const OwnModule& module) {
  const std::string target = module.isExecutable ? "__Internal" : XmlEscaped(module.path);
  std::string config = "<configuration>";
  for (const char* library : {"user32", "kernel32"}) {
    for (const std::string& alias : {std::string(library) + ".dll", std::string(library)}) {
      config += "<dllmap dll=\"" + alias + "\">";
      for (size_t i = 0; i < kManagedExportCount; ++i) {
        const ManagedExport& e = kManagedExports[i];
        if (std::string(e.library) != std::string(library) + ".dll") continue;
        config += "<dllentry dll=\"" + target + "\" name=\"" + e.name + "\" target=\"" + e.symbol +
                  "\"/>";
      }
      config += "</dllmap>";
    }
  }
  config += "</configuration>";
  return config;
}

// A module that embedded Mono must never be unmapped: a later dlclose would
// crash the process while the runtime's threads run. Also checks that the
// P/Invoke entries are visible to the runtime's dlsym.
void PinModule(const OwnModule& module) {
  if (module.isExecutable) return;
  std::string reason;
  void* self = platform::PinLoadedModule(module.path, &reason);
  if (self == nullptr) {
    Report("CLR: cannot pin " + module.path + ": " + reason);
    return;
  }
  for (size_t i = 0; i < kManagedExportCount; ++i) {
    if (dlsym(self, kManagedExports[i].symbol) != kManagedExports[i].address) {
      Report(std::string("CLR: P/Invoke entry ") + kManagedExports[i].symbol +
             " is not exported from " + module.path);
    }
  }
}

win::HRESULT CheckRuntimeAvailableLocked() {
  if (initDone) return initStatus;
  RuntimeProblem problem;
  const MonoApi* loadedApi = LoadMonoApi(&problem);
  if (loadedApi == nullptr) {
    Report("CLR: the Mono runtime is not available: " +
           (problem.kind == RuntimeProblem::Kind::LibraryNotLoaded
                ? "cannot open " + problem.subject + ": " + problem.detail
                : problem.subject + " lacks " + problem.detail));
    NoteRuntimeProblem(std::move(problem));
    return win::CLR_E_SHIM_RUNTIMELOAD;
  }
  if (!dirsSet) {
    loadedApi->mono_set_dirs(nullptr, nullptr);
    dirsSet = true;
  }
  // Mono ends the process from its init when mscorlib is missing, so its
  // presence is checked first.
  const char* root = loadedApi->mono_assembly_getrootdir();
  const std::string corlib = std::string(root ? root : "") + "/mono/4.5/mscorlib.dll";
  if (!IsReadableFile(corlib)) {
    Report("CLR: the Mono runtime is not available: no " + corlib);
    NoteRuntimeProblem({RuntimeProblem::Kind::ClassLibraryMissing, corlib, {}});
    return win::CLR_E_SHIM_RUNTIMELOAD;
  }
  api = loadedApi;
  return win::S_OK;
}

// Thread-exit detach for threads this layer attached. The main thread is
// left alone: its thread-locals die during exit, while the runtime still runs.
struct ThreadAttachment {
  MonoThread* thread = nullptr;
  ~ThreadAttachment() {
    if (thread != nullptr && api != nullptr) api->mono_thread_detach(thread);
  }
};
thread_local ThreadAttachment threadAttachment;

bool IsMainThread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

}  // namespace

win::HRESULT CheckRuntimeAvailable() {
  std::lock_guard lock(runtimeMutex);
  return CheckRuntimeAvailableLocked();
}

win::HRESULT StartRuntime() {
  std::lock_guard lock(runtimeMutex);
  if (initDone) return initStatus;
  const win::HRESULT available = CheckRuntimeAvailableLocked();
  if (win::FAILED(available)) return available;

  // Debian's default suspend mode ("hybrid") aborts or deadlocks an embedding
  // host; a crash must write no files into the host's folder nor start gdb.
  setenv("MONO_THREADS_SUSPEND", "preemptive", 0);
  setenv("MONO_CRASH_NOFILE", "1", 1);
  setenv("MONO_DEBUG", "no-gdb-backtrace", 0);

  const OwnModule module = FindOwnModule();
  // A second init aborts the process, and Mono outlives whoever started it
  // (a host that embeds it, or an earlier copy of this layer): a runtime that
  // already runs is used as it is, with only this module's P/Invoke map added.
  if (MonoDomain* running = api->mono_get_root_domain()) {
    if (!module.path.empty()) api->mono_config_parse_memory(DllMapConfig(module).c_str());
    initDone = true;
    rootDomain = running;
    PinModule(module);
    initStatus = win::S_OK;
    return initStatus;
  }
  api->mono_config_parse(nullptr);
  api->mono_config_parse_memory(kLegacyExceptionPolicy);
  if (!module.path.empty()) api->mono_config_parse_memory(DllMapConfig(module).c_str());
  // Keep the host's own signal and crash handlers behind Mono's.
  api->mono_set_signal_chaining(1);
  api->mono_set_crash_chaining(1);

  initDone = true;
  rootDomain = api->mono_jit_init_version("VelnorMusic", kRuntimeVersion);
  if (rootDomain == nullptr) {
    Report("CLR: the Mono runtime did not start");
    NoteRuntimeProblem({RuntimeProblem::Kind::DidNotStart, kRuntimeVersion, {}});
    initStatus = win::E_FAIL;
    return initStatus;
  }
  PinModule(module);
  initStatus = win::S_OK;
  return initStatus;
}

const MonoApi& Mono() { return *api; }

void NoteRuntimeProblem(RuntimeProblem problem) {
  std::lock_guard lock(problemMutex);
  lastProblem = std::move(problem);
}

}  // namespace platform::clr

namespace platform {

RuntimeProblem LastRuntimeProblem() {
  std::lock_guard lock(clr::problemMutex);
  return clr::lastProblem;
}

}  // namespace platform

namespace platform::clr {

MonoDomain* RootDomain() { return rootDomain; }

DomainScope::DomainScope(MonoDomain* domain) {
  const MonoApi& m = Mono();
  MonoDomain* current = m.mono_domain_get();
  if (current == nullptr) {
    // A thread that was never attached aborts when it calls into Mono.
    MonoThread* thread = m.mono_thread_attach(RootDomain());
    if (!IsMainThread()) threadAttachment.thread = thread;
    current = RootDomain();
  }
  previous_ = current;
  entered_ = current == domain || m.mono_domain_set(domain, false);
}

DomainScope::~DomainScope() {
  const MonoApi& m = Mono();
  if (previous_ != nullptr && m.mono_domain_get() != previous_) m.mono_domain_set(previous_, true);
}

std::string ManagedStringToUtf8(MonoString* text) {
  if (text == nullptr) return {};
  const MonoApi& m = Mono();
  return Utf16ToUtf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(m.mono_string_chars(text)),
                          static_cast<size_t>(m.mono_string_length(text))));
}

std::string DescribeException(MonoObject* exception) {
  const MonoApi& m = Mono();
  // The virtual ToString gives the type, message and stack trace; Mono's own
  // object-to-string helper is unsafe on an embedding host's threads.
  MonoMethod* toString =
      m.mono_class_get_method_from_name(m.mono_get_object_class(), "ToString", 0);
  MonoMethod* virtualToString =
      toString ? m.mono_object_get_virtual_method(exception, toString) : nullptr;
  if (virtualToString != nullptr) {
    MonoObject* nested = nullptr;
    MonoObject* text = m.mono_runtime_invoke(virtualToString, exception, nullptr, &nested);
    if (nested == nullptr && text != nullptr) {
      return ManagedStringToUtf8(reinterpret_cast<MonoString*>(text));
    }
  }
  MonoClass* type = m.mono_object_get_class(exception);
  const char* ns = m.mono_class_get_namespace(type);
  const std::string name = m.mono_class_get_name(type);
  return (ns && *ns ? std::string(ns) + "." + name : name) + " (its ToString failed)";
}

}  // namespace platform::clr
