// The per-user runtime directory: $XDG_RUNTIME_DIR when it is set, a directory
// owned by the user and not writable by others; otherwise
// <tmp>/velnor-<uid>, made with mode 0700 and checked to be the user's own.
// Should another user have taken that name, the process uses a folder of an
// unguessable name beside it (<tmp>/velnor-<uid>-XXXXXX, made with mkdtemp)
// for its life, and hands it to the programs it starts
// (platform/ChildEnvironment.h). $VELNOR_RUNTIME_DIR overrides all of these,
// with the same checks.
#pragma once

#include <sys/types.h>

#include <string>

namespace platform {

// The process's effective user, asked once: the directory and the records in
// it are checked against it on every open, once per frame, and no program
// here changes its user.
uid_t EffectiveUser();

// The directory, without a trailing "/"; empty when no safe one can be had.
std::string RuntimeDirectory();

// What a user must know once the name was taken: which folder is used
// instead (or that none could be had) and what to set. Empty otherwise.
std::string RuntimeDirectoryWarning();

}  // namespace platform
