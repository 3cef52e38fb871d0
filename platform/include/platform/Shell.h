// Launching programs, as the shell's "open" does.
#pragma once

#include "platform/WinTypes.h"

namespace win {

constexpr int SW_SHOW = 5;

// Starts `file` (a path relative to the current directory, "\" read as "/")
// with `parameters` split at blanks, without a shell: a .NET executable (a PE
// file) under mono, a native executable directly. The child is detached
// (its own session), reaped, inherits no descriptors but 0-2, and gets the
// environment of platform::ChildEnvironment (no secrets; this process's
// runtime directory).
// Returns a value above 32 on success; otherwise an error value not above 32
// (2 with ERROR_FILE_NOT_FOUND for a missing file, 3 with
// ERROR_PATH_NOT_FOUND when its folder is missing, 5 with ERROR_ACCESS_DENIED
// when it cannot be run, 11 with ERROR_BAD_FORMAT for an unknown format) and
// the last error set; 31 with ERROR_NO_ASSOCIATION for another verb, or a
// .NET executable when no mono is on PATH. Only the verb "open" (or null)
// is known. A relative path is resolved as platform::ResolvePath does.
intptr_t ShellExecuteA(HWND owner, const char* verb, const char* file, const char* parameters,
                       const char* directory, int showCommand);

DWORD GetCurrentProcessId();

}  // namespace win
