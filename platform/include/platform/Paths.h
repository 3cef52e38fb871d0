// Relative paths of the package ("plugins/VelnorMusic/Cantorel.dll") are
// relative to the host folder: $VELNOR_BASE_DIR when it is set (a host whose
// current directory is not the package's, such as the OBS Studio bridge, sets
// it before loading the plugin), else the current directory.
#pragma once

#include <string>

namespace platform {

// "\" is read as "/"; an absolute path is returned as it is.
std::string ResolvePath(const std::string& path);
// ResolvePath made absolute against the current directory, for messages
// that name a file the user is to look for.
std::string FullPath(const std::string& path);

// The package's folder among the user's own files, where what a user edits
// or keeps lives (the package itself may be installed read-only):
// $XDG_CONFIG_HOME/velnor-music, else ~/.config/velnor-music, and
// $XDG_STATE_HOME/velnor-music, else ~/.local/state/velnor-music. A relative
// $XDG_* value is ignored. Empty when no absolute folder is known.
std::string UserConfigFolder();
std::string UserStateFolder();

// The full path of the first executable regular file of that name in the
// folders of $PATH (a standard one when it is unset), or empty.
std::string FindProgramInPath(const char* program);

}  // namespace platform
