// The .NET 4 hosting interfaces, served by Mono.
//
// libmono is opened at run time (dlopen), so a process without Mono still
// loads; the library searched for is $VELNOR_MONO_LIBRARY, by default
// "libmonosgen-2.0.so.1". $VELNOR_CLR_HOSTING=0 makes CLRCreateInstance fail
// as if the hosting layer were not installed.
//
// Statuses are HRESULTs: 0 (S_OK) or 1 (S_FALSE) succeed, negative values fail.
// Threads: every method may be called from any thread; threads that call in
// are attached to the runtime as needed.
#pragma once

#include <string>

#include "platform/WinTypes.h"

namespace win {

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
constexpr HRESULT HOST_E_CLRNOTAVAILABLE = static_cast<HRESULT>(0x80131023);
constexpr HRESULT CLR_E_SHIM_RUNTIMELOAD = static_cast<HRESULT>(0x80131700);
constexpr HRESULT COR_E_FILENOTFOUND = static_cast<HRESULT>(0x80070002);
constexpr HRESULT COR_E_TYPELOAD = static_cast<HRESULT>(0x80131522);
constexpr HRESULT COR_E_MISSINGMETHOD = static_cast<HRESULT>(0x80131513);
constexpr HRESULT COR_E_EXCEPTION = static_cast<HRESULT>(0x80131500);
constexpr HRESULT COR_E_TARGETINVOCATION = static_cast<HRESULT>(0x80131604);

inline bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline bool FAILED(HRESULT hr) { return hr < 0; }

// Class and interface ids, named as on Windows.
enum class CLSID { CLRMetaHost, CLRRuntimeHost };
enum class IID { ICLRMetaHost, ICLRRuntimeInfo, ICLRRuntimeHost };
inline constexpr CLSID CLSID_CLRMetaHost = CLSID::CLRMetaHost;
inline constexpr CLSID CLSID_CLRRuntimeHost = CLSID::CLRRuntimeHost;
inline constexpr IID IID_ICLRMetaHost = IID::ICLRMetaHost;
inline constexpr IID IID_ICLRRuntimeInfo = IID::ICLRRuntimeInfo;
inline constexpr IID IID_ICLRRuntimeHost = IID::ICLRRuntimeHost;

class ICLRMetaHost {
 public:
  // The runtime of that version: only "v4.0.30319", and only when the Mono
  // library opens, has the embedding API and finds mscorlib 4.5 under its
  // assembly root. Decided before any runtime init. Fails with a negative
  // status and *out null otherwise.
  virtual HRESULT GetRuntime(const char16_t* version, IID iid, void** out) = 0;
  virtual ULONG Release() = 0;

 protected:
  virtual ~ICLRMetaHost() = default;
};

class ICLRRuntimeInfo {
 public:
  // The runtime host (CLSID_CLRRuntimeHost, IID_ICLRRuntimeHost). Initialises
  // Mono once per process (preemptive suspend, legacy exception policy, signal
  // chaining, no crash files; a runtime already running in the process is
  // used as it is) and pins the library that holds this layer so it is never
  // unmapped. Negative status and *out null when that fails.
  virtual HRESULT GetInterface(CLSID clsid, IID iid, void** out) = 0;
  virtual ULONG Release() = 0;

 protected:
  virtual ~ICLRRuntimeInfo() = default;
};

class ICLRRuntimeHost {
 public:
  // Makes a new child application domain for the engine; Start after Stop
  // works. Start on a started host is S_FALSE.
  virtual HRESULT Start() = 0;
  // Unloads the engine's domain. Stop on a stopped host is S_FALSE.
  virtual HRESULT Stop() = 0;
  // Calls the public static method `int Method(string)` of typeName
  // ("Namespace.Type") in the assembly at assemblyPath (relative paths
  // against the current directory) inside the engine's domain. *returnValue
  // receives the method's result on success and is left alone on failure.
  // Failure statuses: COR_E_FILENOTFOUND (no assembly), COR_E_TYPELOAD,
  // COR_E_MISSINGMETHOD (also for a wrong signature), COR_E_EXCEPTION (the
  // method threw; its text goes to the diagnostic sink), HOST_E_CLRNOTAVAILABLE
  // (not started). Never lets a managed exception end the process.
  virtual HRESULT ExecuteInDefaultAppDomain(const char16_t* assemblyPath, const char16_t* typeName,
                                            const char16_t* methodName, const char16_t* argument,
                                            DWORD* returnValue) = 0;
  virtual ULONG Release() = 0;

 protected:
  virtual ~ICLRRuntimeHost() = default;
};

// Makes the meta host (CLSID_CLRMetaHost, IID_ICLRMetaHost). Negative status
// and *out null when the hosting layer is switched off.
HRESULT CLRCreateInstance(CLSID clsid, IID iid, void** out);

}  // namespace win

namespace platform {

// Why the runtime is not available, for a message that says what to
// install: what was missing and the system's words for it. Set by a failed
// GetRuntime or GetInterface; kind None while neither failed. Any thread.
struct RuntimeProblem {
  enum class Kind {
    None,
    HostingOff,           // $VELNOR_CLR_HOSTING=0
    LibraryNotLoaded,     // subject: the library's name; detail: the loader's words
    LibraryIncomplete,    // subject: the library's name; detail: the functions it lacks
    ClassLibraryMissing,  // subject: the full path of mscorlib.dll
    VersionUnavailable,   // subject: the version asked for
    DidNotStart,          // the runtime's init failed
  };
  Kind kind = Kind::None;
  std::string subject;
  std::string detail;
};
RuntimeProblem LastRuntimeProblem();

}  // namespace platform
