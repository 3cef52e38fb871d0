// Named shared memory, as the Windows paging-file mappings: a named mapping is
// a regular file of the user in the runtime directory ("<name>.shm", mode
// 0600). A file that is a symbolic link, not a regular file or owned by
// another user is refused with ERROR_ACCESS_DENIED (nothing is changed).
// Failures set the last error code.
//
// Any process of the user can shorten the file, and touching a mapped view
// past the file's new end faults (SIGBUS) in whoever touches it. A named
// record is therefore read and written through its descriptor
// (ReadMappingBytes, WriteMappingBytes), which cannot fault whatever the
// file's size becomes; views are for unnamed mappings and for tests.
#pragma once

#include "platform/WinTypes.h"

namespace win {

constexpr DWORD PAGE_READWRITE = 0x04;
constexpr DWORD FILE_MAP_ALL_ACCESS = 0x000F001F;
constexpr DWORD FILE_MAP_READ = 0x0004;
constexpr DWORD FILE_MAP_WRITE = 0x0002;

// Opens the named mapping, or creates it zero-filled with the given size.
// hFile must be INVALID_HANDLE_VALUE. Null on failure. When it existed
// already the last error is ERROR_ALREADY_EXISTS.
HANDLE CreateFileMappingW(HANDLE hFile, void* securityAttributes, DWORD protect,
                          DWORD maximumSizeHigh, DWORD maximumSizeLow, const char16_t* name);
// Opens an existing named mapping; null (ERROR_FILE_NOT_FOUND) when none.
HANDLE OpenFileMappingW(DWORD desiredAccess, BOOL inheritHandle, const char16_t* name);
// Maps bytes (0 = the whole mapping) from the offset. Null on failure.
void* MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow,
                    size_t bytes);
BOOL UnmapViewOfFile(const void* view);
// Reads the mapping's first `bytes` from the file, not through a view: what
// the file no longer holds (someone shortened it) reads as zeros.
// *fromFile, when given, is how many bytes the file held. FALSE on failure.
BOOL ReadMappingBytes(HANDLE mapping, void* into, size_t bytes, size_t* fromFile);
// Writes bytes at the offset (within the mapping's size) into the file, then
// gives a file someone shortened or extended the mapping's size again.
BOOL WriteMappingBytes(HANDLE mapping, size_t offset, const void* from, size_t bytes);
// Closes a mapping. A mapping whose last handle is closed while no other
// process holds it is removed, as the paging-file mapping vanishes.
BOOL CloseHandle(HANDLE handle);

// Owns a mapping handle: closed when its owner goes, on every path.
class UniqueMapping {
 public:
  explicit UniqueMapping(HANDLE handle) noexcept : handle_(handle) {}
  ~UniqueMapping() {
    if (handle_) CloseHandle(handle_);
  }
  UniqueMapping(const UniqueMapping&) = delete;
  UniqueMapping& operator=(const UniqueMapping&) = delete;
  HANDLE Get() const noexcept { return handle_; }
  explicit operator bool() const noexcept { return handle_ != nullptr; }

 private:
  HANDLE handle_;
};

}  // namespace win
