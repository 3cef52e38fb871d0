// The platform's named objects (shared memory, mutexes) are files of the
// user in the runtime directory: one rule for what a name may be.
#pragma once

#include <string>

#include "platform/WinTypes.h"

namespace win::detail {

// The file of the name with the suffix, or empty with *error set when the
// name cannot be one (empty, ".", "..", a "/" or "\", over 200 bytes) or there
// is no runtime directory. The session prefixes of Windows names ("Local\",
// "Global\") are accepted and mean the user's directory.
std::string NamedObjectPath(const char16_t* name, const char* suffix, DWORD* error);

}  // namespace win::detail
