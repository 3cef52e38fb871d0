// The per-user runtime directory: $XDG_RUNTIME_DIR when it is set, a directory
// owned by the user and not writable by others; otherwise
// <tmp>/velnor-<uid>, made with mode 0700 and checked to be the user's own.
// $VELNOR_RUNTIME_DIR overrides both (tests), with the same checks.
#pragma once

#include <string>

namespace platform {

// The directory, without a trailing "/"; empty when no safe one can be had.
std::string RuntimeDirectory();

}  // namespace platform
