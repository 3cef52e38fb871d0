// The .NET 4 hosting interfaces on Mono. The engine runs in a child
// application domain per Start, because Mono itself can be initialised only
// once per process: Stop unloads that domain, and a later Start makes a new
// one that loads the assemblies afresh.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "MonoRuntime.h"
#include "platform/Clr.h"
#include "platform/Diagnostics.h"
#include "platform/Paths.h"
#include "platform/Utf.h"

namespace win {

namespace {

using namespace platform::clr;
using platform::Utf16ToUtf8;

constexpr std::u16string_view kRuntimeVersion = u"v4.0.30319";

// How long Stop waits for engine calls of other threads to return before it
// gives up and leaves the domain loaded (unloading under a running call is
// not safe).
constexpr std::chrono::seconds kStopDrainTimeout{10};

void Report(const std::string& line) { platform::ReportDiagnostic(line.c_str()); }

std::string CurrentDirectory() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) ? buffer : "/";
}

// A path of the package as an absolute path, so that the method cache holds
// even when the current directory changes between calls.
std::string AbsolutePath(const std::string& path) {
  std::string resolved = platform::ResolvePath(path);
  if (!resolved.empty() && resolved[0] == '/') return resolved;
  return CurrentDirectory() + "/" + resolved;
}

std::string HostFolder() {
  const std::string base = platform::ResolvePath("");
  return base.empty() ? CurrentDirectory() : AbsolutePath(base);
}

template <typename Interface>
class RefCounted : public Interface {
 public:
  ULONG Release() override {
    const ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

// The engine's domain of one Start, with the entry methods resolved in it.
struct EngineDomain {
  MonoDomain* domain = nullptr;
  std::mutex mutex;
  std::map<std::string, MonoMethod*> methods;
  std::set<std::string> reported;  // failures already in the log

  // Reports a resolution failure once per domain, so a plugin that keeps
  // sending commands to a missing engine does not flood the log.
  HRESULT Fail(HRESULT status, const std::string& line) {
    bool fresh;
    {
      std::lock_guard lock(mutex);
      fresh = reported.insert(line).second;
    }
    if (fresh) Report(line);
    return status;
  }
};

// `public static int Name(string)`: Mono's lookup by name matches only the
// parameter count, so the whole signature is checked here.
bool IsEntryMethod(MonoMethod* method) {
  const MonoApi& m = Mono();
  uint32_t implFlags = 0;
  const uint32_t flags = m.mono_method_get_flags(method, &implFlags);
  if ((flags & MONO_METHOD_ATTR_STATIC) == 0) return false;
  if ((flags & MONO_METHOD_ATTR_ACCESS_MASK) != MONO_METHOD_ATTR_PUBLIC) return false;
  MonoMethodSignature* signature = m.mono_method_signature(method);
  if (signature == nullptr || m.mono_signature_is_instance(signature) ||
      m.mono_signature_get_param_count(signature) != 1) {
    return false;
  }
  MonoType* result = m.mono_signature_get_return_type(signature);
  if (result == nullptr || m.mono_type_is_byref(result) ||
      m.mono_type_get_type(result) != MONO_TYPE_I4) {
    return false;
  }
  void* iterator = nullptr;
  MonoType* parameter = m.mono_signature_get_params(signature, &iterator);
  return parameter != nullptr && !m.mono_type_is_byref(parameter) &&
         m.mono_type_get_type(parameter) == MONO_TYPE_STRING;
}

// Finds the entry method in the engine's domain (the calling thread is in
// it), from the cache after the first time.
HRESULT ResolveEntry(EngineDomain& engine, const std::string& path, const std::string& typeName,
                     const std::string& methodName, MonoMethod** out) {
  const std::string key = path + '\n' + typeName + '\n' + methodName;
  {
    std::lock_guard lock(engine.mutex);
    auto found = engine.methods.find(key);
    if (found != engine.methods.end()) {
      *out = found->second;
      return S_OK;
    }
  }
  // Resolved without the lock: loading an assembly can run managed code that
  // calls back in. Two threads resolving at once find the same method.
  const MonoApi& m = Mono();
  MonoImageOpenStatus status = MONO_IMAGE_OK;
  MonoAssembly* assembly = m.mono_assembly_open(path.c_str(), &status);
  if (assembly == nullptr) {
    const char* reason = m.mono_image_strerror(status);
    return engine.Fail(COR_E_FILENOTFOUND, "CLR: cannot load the assembly " + path + ": " +
                                               (reason ? reason : "unknown error"));
  }
  MonoImage* image = m.mono_assembly_get_image(assembly);
  const size_t dot = typeName.rfind('.');
  const std::string ns = dot == std::string::npos ? "" : typeName.substr(0, dot);
  const std::string name = dot == std::string::npos ? typeName : typeName.substr(dot + 1);
  MonoClass* type = image ? m.mono_class_from_name(image, ns.c_str(), name.c_str()) : nullptr;
  if (type == nullptr) {
    return engine.Fail(COR_E_TYPELOAD, "CLR: no type " + typeName + " in " + path);
  }
  MonoMethod* entry = nullptr;
  void* iterator = nullptr;
  while (MonoMethod* method = m.mono_class_get_methods(type, &iterator)) {
    if (methodName == m.mono_method_get_name(method) && IsEntryMethod(method)) {
      entry = method;
      break;
    }
  }
  if (entry == nullptr) {
    return engine.Fail(COR_E_MISSINGMETHOD, "CLR: no method public static int " + typeName + "." +
                                                methodName + "(string) in " + path);
  }
  std::lock_guard lock(engine.mutex);
  *out = engine.methods.emplace(key, entry).first->second;
  return S_OK;
}

class RuntimeHost final : public RefCounted<ICLRRuntimeHost> {
 public:
  HRESULT Start() override {
    try {
      std::lock_guard life(lifecycleMutex_);
      {
        std::lock_guard lock(stateMutex_);
        if (engine_) return S_FALSE;
      }
      const MonoApi& m = Mono();
      DomainScope scope(RootDomain());
      std::string name = "VelnorMusic engine " + std::to_string(++domainsMade_);
      MonoDomain* domain = m.mono_domain_create_appdomain(name.data(), nullptr);
      if (domain == nullptr) {
        Report("CLR: cannot create the engine's application domain");
        return E_FAIL;
      }
      // As on Windows, the engine's domain has the host folder as its base.
      const std::string base = HostFolder();
      m.mono_domain_set_config(domain, base.c_str(), (base + "/VelnorMusic.config").c_str());
      auto engine = std::make_shared<EngineDomain>();
      engine->domain = domain;
      std::lock_guard lock(stateMutex_);
      engine_ = std::move(engine);
      return S_OK;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (...) {
      return E_FAIL;
    }
  }

  HRESULT Stop() override {
    try {
      std::lock_guard life(lifecycleMutex_);
      std::shared_ptr<EngineDomain> engine;
      {
        std::unique_lock lock(stateMutex_);
        if (!engine_) return S_FALSE;
        if (CallsInsideOnThisThread()) {
          // The domain cannot be unloaded from under this thread's own call.
          Report("CLR: Stop from inside an engine call is refused");
          return E_FAIL;
        }
        engine = std::move(engine_);  // from here new calls are refused
        if (!drained_.wait_for(lock, kStopDrainTimeout, [&] { return inFlight_ == 0; })) {
          engine_ = std::move(engine);
          Report("CLR: engine calls are still running; the engine's domain stays loaded");
          return E_FAIL;
        }
      }
      return Unload(*engine);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (...) {
      return E_FAIL;
    }
  }

  HRESULT ExecuteInDefaultAppDomain(const char16_t* assemblyPath, const char16_t* typeName,
                                    const char16_t* methodName, const char16_t* argument,
                                    DWORD* returnValue) override {
    if (assemblyPath == nullptr || typeName == nullptr || methodName == nullptr ||
        returnValue == nullptr) {
      return E_POINTER;
    }
    CallLease lease(*this);
    if (!lease.engine) return HOST_E_CLRNOTAVAILABLE;
    try {
      return Execute(*lease.engine, assemblyPath, typeName, methodName, argument, returnValue);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (...) {
      return E_FAIL;
    }
  }

 private:
  ~RuntimeHost() override {
    // A host released while started still unloads its domain.
    try {
      std::shared_ptr<EngineDomain> engine;
      {
        std::lock_guard lock(stateMutex_);
        if (inFlight_ == 0) engine = std::move(engine_);
      }
      if (engine) Unload(*engine);
    } catch (...) {
    }
  }

  // Marks one call in flight on this host for the lifetime of the lease.
  struct CallLease {
    explicit CallLease(RuntimeHost& host) : host(host) {
      std::lock_guard lock(host.stateMutex_);
      if (!host.engine_) return;
      engine = host.engine_;
      ++host.inFlight_;
      activeHosts.push_back(&host);
    }
    ~CallLease() {
      if (!engine) return;
      activeHosts.pop_back();
      std::lock_guard lock(host.stateMutex_);
      if (--host.inFlight_ == 0) host.drained_.notify_all();
    }
    CallLease(const CallLease&) = delete;
    CallLease& operator=(const CallLease&) = delete;
    RuntimeHost& host;
    std::shared_ptr<EngineDomain> engine;
  };

  bool CallsInsideOnThisThread() const {
    for (const RuntimeHost* host : activeHosts) {
      if (host == this) return true;
    }
    return false;
  }

  static HRESULT Execute(EngineDomain& engine, const char16_t* assemblyPath,
                         const char16_t* typeName, const char16_t* methodName,
                         const char16_t* argument, DWORD* returnValue) {
    const std::string path = AbsolutePath(Utf16ToUtf8(assemblyPath));
    const std::string type = Utf16ToUtf8(typeName);
    const std::string method = Utf16ToUtf8(methodName);
    const MonoApi& m = Mono();
    DomainScope scope(engine.domain);
    if (!scope.entered()) return HOST_E_CLRNOTAVAILABLE;

    MonoMethod* entry = nullptr;
    const HRESULT resolved = ResolveEntry(engine, path, type, method, &entry);
    if (FAILED(resolved)) return resolved;

    MonoString* text = nullptr;
    if (argument != nullptr) {
      const size_t length = std::u16string_view(argument).size();
      if (length > static_cast<size_t>(INT32_MAX)) return E_INVALIDARG;
      text =
          m.mono_string_new_utf16(engine.domain, reinterpret_cast<const mono_unichar2*>(argument),
                                  static_cast<int32_t>(length));
      if (text == nullptr) return E_OUTOFMEMORY;
    }
    void* arguments[1] = {text};
    // Without an exception out-pointer a managed exception ends the process.
    MonoObject* exception = nullptr;
    MonoObject* result = m.mono_runtime_invoke(entry, nullptr, arguments, &exception);
    if (exception != nullptr) {
      Report("CLR: " + type + "." + method + " threw " + DescribeException(exception));
      return COR_E_EXCEPTION;
    }
    if (result == nullptr) return E_FAIL;
    *returnValue = static_cast<DWORD>(*static_cast<int32_t*>(m.mono_object_unbox(result)));
    return S_OK;
  }

  static HRESULT Unload(EngineDomain& engine) {
    const MonoApi& m = Mono();
    DomainScope scope(RootDomain());
    MonoObject* exception = nullptr;
    m.mono_domain_try_unload(engine.domain, &exception);
    if (exception != nullptr) {
      Report("CLR: unloading the engine's domain failed: " + DescribeException(exception));
      return E_FAIL;
    }
    return S_OK;
  }

  static thread_local std::vector<const RuntimeHost*> activeHosts;

  std::mutex lifecycleMutex_;  // serialises Start and Stop
  std::mutex stateMutex_;      // guards engine_ and inFlight_
  std::condition_variable drained_;
  std::shared_ptr<EngineDomain> engine_;  // null while stopped
  int inFlight_ = 0;
  unsigned domainsMade_ = 0;
};

thread_local std::vector<const RuntimeHost*> RuntimeHost::activeHosts;

class RuntimeInfo final : public RefCounted<ICLRRuntimeInfo> {
 public:
  HRESULT GetInterface(CLSID clsid, IID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (clsid != CLSID_CLRRuntimeHost || iid != IID_ICLRRuntimeHost) return E_NOINTERFACE;
    try {
      const HRESULT started = StartRuntime();
      if (FAILED(started)) return started;
      ICLRRuntimeHost* host = new (std::nothrow) RuntimeHost;
      if (host == nullptr) return E_OUTOFMEMORY;
      *out = host;
      return S_OK;
    } catch (...) {
      return E_FAIL;
    }
  }
};

class MetaHost final : public RefCounted<ICLRMetaHost> {
 public:
  HRESULT GetRuntime(const char16_t* version, IID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (version == nullptr) return E_POINTER;
    if (iid != IID_ICLRRuntimeInfo) return E_NOINTERFACE;
    try {
      // Mono accepts any version string at init and may end the process on
      // some, so only the one runtime it really provides is offered.
      if (std::u16string_view(version) != kRuntimeVersion) {
        Report("CLR: runtime version " + Utf16ToUtf8(version) + " is not available");
        platform::clr::NoteRuntimeProblem(
            {platform::RuntimeProblem::Kind::VersionUnavailable, Utf16ToUtf8(version), {}});
        return CLR_E_SHIM_RUNTIMELOAD;
      }
      const HRESULT available = CheckRuntimeAvailable();
      if (FAILED(available)) return available;
      ICLRRuntimeInfo* info = new (std::nothrow) RuntimeInfo;
      if (info == nullptr) return E_OUTOFMEMORY;
      *out = info;
      return S_OK;
    } catch (...) {
      return E_FAIL;
    }
  }
};

}  // namespace

HRESULT CLRCreateInstance(CLSID clsid, IID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  const char* hosting = std::getenv("VELNOR_CLR_HOSTING");
  if (hosting != nullptr && std::strcmp(hosting, "0") == 0) {
    platform::clr::NoteRuntimeProblem({platform::RuntimeProblem::Kind::HostingOff, {}, {}});
    return HOST_E_CLRNOTAVAILABLE;
  }
  if (clsid != CLSID_CLRMetaHost || iid != IID_ICLRMetaHost) return E_NOINTERFACE;
  ICLRMetaHost* host = new (std::nothrow) MetaHost;
  if (host == nullptr) return E_OUTOFMEMORY;
  *out = host;
  return S_OK;
}

}  // namespace win
