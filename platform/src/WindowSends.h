// Sends: to a window of the sender's thread, of another thread, or of
// another process through the transport.
#pragma once

#include <string>

#include "WindowDirectory.h"

namespace win::detail {

// True when the entry's window still lives in its process; a dead entry is
// removed on the way.
bool VerifyRemote(const std::string& runtime, const DirectoryEntry& e);

}  // namespace win::detail
