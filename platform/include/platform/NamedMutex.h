// Named mutexes between the processes of the user, as Windows' named
// mutexes: a named mutex is a lock file of the user in the runtime directory
// ("<name>.lock", mode 0600) held with flock. The system lets go of it when
// its holder's process ends, however it ends (kill -9 too), so a process that
// waits for it takes over at once. A file that is a symbolic link, not a
// regular file or owned by another user is refused with ERROR_ACCESS_DENIED.
// Failures set the last error code; every function may be called from any
// thread.
#pragma once

#include "platform/WinTypes.h"

namespace win {

constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD ERROR_NOT_OWNER = 288;

// Opens the named mutex, making it when there is none (the last error is
// then ERROR_SUCCESS, else ERROR_ALREADY_EXISTS); with initialOwner the
// caller holds it when it was free. Null on failure; a mutex needs a name.
HANDLE CreateMutexW(void* securityAttributes, BOOL initialOwner, const char16_t* name);
// Not a Windows function: the same mutex for a lock file at an absolute
// path, for what is shared by something other than the runtime directory
// (the engine's saved list in the user's state folder). The same checks on
// the file; the folder must exist.
HANDLE CreateFileMutexW(BOOL initialOwner, const char16_t* path);
// Not a Windows function: the process that holds the named mutex now, from
// the system's table of locks; 0 when none does (or it cannot be told).
DWORD GetMutexOwnerProcessId(const char16_t* name);
// Takes the mutex, waiting at most the milliseconds (INFINITE: no limit):
// WAIT_OBJECT_0 when the handle holds it (also when it did already),
// WAIT_TIMEOUT when another handle kept it, WAIT_FAILED on an error.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// Lets go of a mutex the handle holds; ERROR_NOT_OWNER when it holds none.
BOOL ReleaseMutex(HANDLE handle);
// CloseHandle (SharedMemory.h) closes a mutex handle too, letting go of it.

}  // namespace win
