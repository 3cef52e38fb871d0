// The native functions that managed code reaches through P/Invoke under their
// Windows names. Each is exported from the module that holds this layer as
// VelnorPInvoke_<Name>; the runtime maps "<library>"/<Name> onto it.
#pragma once

#include <cstddef>

namespace platform::clr {

struct ManagedExport {
  const char* library;  // the Windows library name managed code imports from
  const char* name;     // the entry point's Windows name
  const char* symbol;   // the exported symbol that serves it
  void* address;        // the symbol's address (keeps the exports linked in)
};

extern const ManagedExport kManagedExports[];
extern const size_t kManagedExportCount;

}  // namespace platform::clr
