// The user's window directory (internal).
//
// <runtime dir>/velnor-windows/ holds one file per live window, named by the
// window value in 8 hex digits. Reserving a value is creating its file
// (link of a finished file, so a reader never sees half an entry); a value
// whose file exists is taken, which keeps values unique across processes.
// The file says which process serves the window: its pid and the token of
// its socket <runtime dir>/velnor-sockets/<pid>-<token>.sock. Creating and
// removing entries happen under a lock file, and a remover checks that the
// file is still the one it judged, so a value freed and taken again in
// between is never removed by mistake.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace win::detail {

struct DirectoryEntry {
  HWND window = 0;
  pid_t pid = 0;
  std::string token;  // 16 hex digits
  bool topLevel = true;
  std::u16string className;
  std::u16string title;
  ino_t inode = 0;  // of the entry's file, for removal
};

// "<runtime>/velnor-windows" and "<runtime>/velnor-sockets", made (0700) and
// checked to be the user's own; false when they cannot be had.
bool PrepareDirectories(const std::string& runtime);
std::string SocketPath(const std::string& runtime, pid_t pid, const std::string& token);

// Writes the entry of a new window; false (errno EEXIST) when the value is
// taken. Sets entry.inode.
bool ReserveEntry(const std::string& runtime, DirectoryEntry& entry);
// Removes the entry of the window when its file is still the given one.
void RemoveEntry(const std::string& runtime, HWND window, ino_t inode);
std::optional<DirectoryEntry> ReadEntry(const std::string& runtime, HWND window);
// The entry a file's text describes, when it is one that Serialize writes
// (the token 16 lowercase hex digits); none otherwise.
std::optional<DirectoryEntry> ParseEntry(const std::string& text, HWND window);
std::vector<DirectoryEntry> ListEntries(const std::string& runtime);

}  // namespace win::detail
