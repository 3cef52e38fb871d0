// The process-wide Mono runtime: its availability check, its one init, and
// the attachment of calling threads.
#pragma once

#include <string>

#include "MonoApi.h"
#include "platform/WinTypes.h"

namespace platform::clr {

// Whether the .NET 4 runtime can be started without risk: the library opens
// with every function needed and mscorlib 4.5 exists under its assembly root.
// Runs no runtime init. S_OK or a failure status with the reason reported.
win::HRESULT CheckRuntimeAvailable();

// Initialises Mono once per process (later calls return the first outcome)
// and pins the module that holds this layer. S_OK or a failure status.
win::HRESULT StartRuntime();

// Records why the runtime is not available (platform::LastRuntimeProblem).
void NoteRuntimeProblem(RuntimeProblem problem);

// The runtime's functions and root domain; valid only after StartRuntime
// succeeded.
const MonoApi& Mono();
MonoDomain* RootDomain();

// Attaches the calling thread to the runtime when it is not yet attached and
// switches it into `domain`; the destructor switches it back to the domain it
// was in. entered() is false when the domain cannot be entered (being unloaded).
class DomainScope {
 public:
  explicit DomainScope(MonoDomain* domain);
  ~DomainScope();
  DomainScope(const DomainScope&) = delete;
  DomainScope& operator=(const DomainScope&) = delete;
  bool entered() const { return entered_; }

 private:
  MonoDomain* previous_ = nullptr;
  bool entered_ = false;
};

// The text of a managed exception from its virtual ToString, or its type name
// when ToString throws too. The calling thread must be attached.
std::string DescribeException(MonoObject* exception);

// A managed string as UTF-8.
std::string ManagedStringToUtf8(MonoString* text);

}  // namespace platform::clr
