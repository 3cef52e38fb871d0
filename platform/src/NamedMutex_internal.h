// What the shared CloseHandle needs of the named mutexes.
#pragma once

#include "platform/WinTypes.h"

namespace win::detail {

// Closes the handle when it is a named mutex's (letting go of it); false when
// it is not one.
bool CloseNamedMutex(HANDLE handle);

}  // namespace win::detail
